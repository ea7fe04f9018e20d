// The item pass below iOS 7: the nine joined tables, the column mapping, locations and
// cloud-only items, kinds and categories, and its failures.
#include "fixtures/medialibrary/MediaLibraryTestFixture.h"

#include <functional>

#include "readers/IOSItemReader.h"
#include "readers/IPodSqliteReader.h"

using namespace mltest;

namespace {

// One item whose nine joined rows are all present, with unlisted columns in most tables.
const char* const kRichItem = R"SQL(
INSERT INTO base_location VALUES (3, 'iTunes_Control/Music');
INSERT INTO location_kind VALUES (4, 'MPEG audio file');
INSERT INTO album VALUES (-5, 'Kind of Blue', 'Kind of Blue (sort)', 77, 1959);
INSERT INTO album_artist VALUES (77, 'Miles Davis Sextet', 'Davis Sextet');
INSERT INTO item_artist VALUES (6, 'Miles Davis', 'Davis, Miles', 'Series', 'Series (sort)');
INSERT INTO composer VALUES (8, 'Miles Davis', 'Davis, M.');
INSERT INTO genre VALUES (9, 'Jazz', 3);
INSERT INTO item (item_pid, media_type, album_pid, album_artist_pid, item_artist_pid, composer_pid, genre_id,
                  base_location_id, location_kind_id, disc_number, track_number, exclude_from_shuffle, episode_sort_id)
VALUES (-8070450532247928831, 8, -5, 77, 6, 8, 9, 3, 4, 1, 1, 1, '12');
INSERT INTO item_extra (item_pid, title, sort_title, disc_count, track_count, total_time_ms, year, location, file_size,
                        integrity, is_rental, date_created, date_modified, date_released, media_kind, bpm, bit_rate,
                        sample_rate, comment, grouping, description, description_long, copyright, is_compilation,
                        episode_id, eq_preset, file_type, is_temporary_cloud_download, remember_bookmark,
                        season_number, start_time_ms, stop_time_ms, relative_volume)
VALUES (-8070450532247928831, 'So What', 'So What (sort)', 0, 5, 3725000, 1959, 'F12/QWER.mp3', 5368709120,
        x'00', 0, 400000000, 86400, -1, 1, 136, 256, 44100, 'It''s a classic', 'Side A', 'short', 'Modal jazz',
        '(c) 1959', 1, 'E1', 'Jazz EQ', 'MPEG audio file', 0, 1, 2, 30000, 5000000, -20);
INSERT INTO item_stats VALUES (-8070450532247928831, 1, 2147483647, 12, 3, 80, 2, 1, 1234.5, 1);
)SQL";

}  // namespace

// One fully populated library row is read and compared field by field. The values differ between
// tables that are easy to mix up: the album artist is a sextet, the item artist is one person, and
// the sort forms differ from the plain ones, so a column mapped to the wrong field shows up as a
// wrong text.
TEST_F(MediaLibraryTest, RichRowFillsEveryField) {
    library(QString::fromUtf8(kRichItem));
    reader->MediaItems_read();
    // A fatal check, because the next line dereferences the first item; with an empty list the
    // test has to end here instead of reading past it.
    ASSERT_EQ(device->MediaItemsCount(), 1u);
    const MediaItem& it = *device->MediaItemAt(0);
    // The key is kept as text. This pid is odd and far above 2^53, so a detour through a double
    // would change its last digits, and the leading minus sign has to survive as well.
    EXPECT_EQ(it.itemKey, QStringLiteral("-8070450532247928831"));
    EXPECT_EQ(it.kindText, QStringLiteral("MPEG audio file"));
    // item
    EXPECT_EQ(it.discNumber, 1u);
    EXPECT_EQ(it.excludeFromShuffle, 1u);
    EXPECT_EQ(it.episodeSortID, QStringLiteral("12"));
    EXPECT_EQ(it.trackNumber, 1u);
    // base_location and item_extra's location
    EXPECT_EQ(it.sourcePath, QStringLiteral("iTunes_Control/Music/F12/QWER.mp3"));
    // The extension comes without its dot, taken from the file name 'QWER.mp3'.
    EXPECT_EQ(it.fileExtension, QStringLiteral("mp3"));
    EXPECT_FALSE(it.cloudOnly);
    // album, album_artist, item_artist, composer, genre
    EXPECT_EQ(it.album, QStringLiteral("Kind of Blue"));
    EXPECT_EQ(it.sortAlbum, QStringLiteral("Kind of Blue (sort)"));
    EXPECT_EQ(it.albumArtist, QStringLiteral("Miles Davis Sextet"));
    EXPECT_EQ(it.sortAlbumArtist, QStringLiteral("Davis Sextet"));
    EXPECT_EQ(it.artist, QStringLiteral("Miles Davis"));
    EXPECT_EQ(it.sortArtist, QStringLiteral("Davis, Miles"));
    EXPECT_EQ(it.show, QStringLiteral("Series"));
    EXPECT_EQ(it.sortShow, QStringLiteral("Series (sort)"));
    EXPECT_EQ(it.composer, QStringLiteral("Miles Davis"));
    EXPECT_EQ(it.sortComposer, QStringLiteral("Davis, M."));
    EXPECT_EQ(it.genre, QStringLiteral("Jazz"));
    // item_stats
    EXPECT_EQ(it.bookmarkTime, 1234.5);
    // Dates are stored as seconds counted from 2001-01-01 00:00:00, so the stored 1 is one second
    // into that day.
    EXPECT_EQ(it.datePlayed, QStringLiteral("2001.01.01 00:00:01"));
    // The stored 2147483647 is the largest signed 32-bit second count; it lands in January 2069
    // and must not wrap to a date before 2001.
    EXPECT_EQ(it.dateSkipped, QStringLiteral("2069.01.19 03:14:07"));
    EXPECT_EQ(it.playCount, 12u);
    EXPECT_EQ(it.playCountRecent, 3u);
    EXPECT_EQ(it.rating, 80u);
    EXPECT_EQ(it.skipCount, 2u);
    EXPECT_EQ(it.skipCountRecent, 1u);
    // item_extra
    EXPECT_EQ(it.bpm, 136u);
    EXPECT_EQ(it.bitRate, 256u);
    // The doubled quote in the SQL literal is one apostrophe in the stored text, and that single
    // apostrophe is what the field must hold.
    EXPECT_EQ(it.comment, QStringLiteral("It's a classic"));
    EXPECT_EQ(it.compilation, 1u);
    // 400000000 seconds are 4629 whole days and 54400 seconds. The days lead from 2001-01-01 to
    // 2013-09-04, the rest is 15:06:40.
    EXPECT_EQ(it.dateAdded, QStringLiteral("2013.09.04 15:06:40"));
    EXPECT_EQ(it.dateModified, QStringLiteral("2001.01.02 00:00:00"));
    // The stored -1 is a valid date one second before the epoch, so the count has to be treated as
    // signed.
    EXPECT_EQ(it.dateReleased, QStringLiteral("2000.12.31 23:59:59"));
    EXPECT_EQ(it.description, QStringLiteral("Modal jazz"));  // description_long, not description
    EXPECT_EQ(it.discCount, 1u);                                // completed from the disc number
    EXPECT_EQ(it.episodeID, QStringLiteral("E1"));
    EXPECT_EQ(it.eqPreset, QStringLiteral("Jazz EQ"));
    EXPECT_EQ(it.fileType, QStringLiteral("MPEG audio file"));
    EXPECT_EQ(it.grouping, QStringLiteral("Side A"));
    // The kind is taken from media_kind in item_extra. The item table's media_type holds 8 in this
    // row, so reading the wrong column would give 8 here and move the item out of All Music
    // further down.
    EXPECT_EQ(it.mediaKind, 1);
    EXPECT_EQ(it.name, QStringLiteral("So What"));
    EXPECT_EQ(it.rememberBookmark, 1u);
    EXPECT_EQ(it.sampleRate, 44100u);
    EXPECT_EQ(it.seasonNumber, 2u);
    EXPECT_EQ(it.size, 5368709120ull);  // above 2^32, kept whole
    EXPECT_EQ(it.sortName, QStringLiteral("So What (sort)"));
    // 3725000 ms are 3725 seconds, that is 1 hour, 2 minutes and 5 seconds; minutes and seconds
    // are padded to two digits once an hour is shown.
    EXPECT_EQ(it.totalTimeText, QStringLiteral("1:02:05"));
    // Start and stop times are held in microseconds: 30000 ms times 1000.
    EXPECT_EQ(it.startTime, 30000000ull);
    EXPECT_EQ(it.stopTime, 5000000000ull);  // past 71.6 minutes: kept whole
    EXPECT_EQ(it.trackCount, 5u);
    // The field is unsigned, so the negative adjustment is kept as its bit pattern: -20 becomes
    // 4294967276. It is not clamped to zero, and a consumer has to cast it back to a signed type.
    EXPECT_EQ(it.volume, static_cast<quint32>(-20));
    EXPECT_EQ(it.year, 1959u);
    // never set by this reader
    EXPECT_EQ(it.episodeNumber, 0u);
    EXPECT_EQ(it.pid, QString());
    EXPECT_EQ(it.hasLyrics, 0u);

    // Compares addresses, not contents: the lookup by key must lead to the same object as the
    // list, not to an equal copy.
    EXPECT_EQ(device->MediaItemById(it.itemKey).get(), &it);
    EXPECT_EQ(category("300 categoryPlaylist: All Music")->items.size(), 1u);
    // itemCount is the number of rows the pass expects, itemsRead the number it has finished. They
    // agree after a complete pass and drift apart when a pass fails or is cancelled.
    EXPECT_EQ(reader->itemCount.load(), 1);
    EXPECT_EQ(reader->itemsRead.load(), 1);
    EXPECT_FALSE(reader->database().isOpen());
}

// Conversions of single item_extra values.
TEST_F(MediaLibraryTest, ValueConversions) {
    // Each case overwrites one column of an otherwise ordinary item and reads one field back as
    // text. Because the value is an SQL literal, text brings its own quotes while NULL and numbers
    // stand bare. The rows cover truncation to whole seconds (999 ms gives 0:00), leading digits
    // of a text ('12 bytes' gives 12), and a date of 0, which like NULL gives an empty text.
    const struct {
        const char* column;
        const char* value;  // SQL literal
        std::function<QString(const MediaItem&)> field;
        const char* expected;
    } cases[] = {
        {"total_time_ms", "245000", [](const MediaItem& i) { return i.totalTimeText; }, "4:05"},
        {"total_time_ms", "3600000", [](const MediaItem& i) { return i.totalTimeText; }, "1:00:00"},
        {"total_time_ms", "61000", [](const MediaItem& i) { return i.totalTimeText; }, "1:01"},
        {"total_time_ms", "999", [](const MediaItem& i) { return i.totalTimeText; }, "0:00"},
        {"total_time_ms", "NULL", [](const MediaItem& i) { return i.totalTimeText; }, "0:00"},
        {"start_time_ms", "0", [](const MediaItem& i) { return QString::number(i.startTime); }, "0"},
        {"file_size", "4294967296", [](const MediaItem& i) { return QString::number(i.size); }, "4294967296"},
        {"file_size", "'12 bytes'", [](const MediaItem& i) { return QString::number(i.size); }, "12"},
        {"bpm", "'fast'", [](const MediaItem& i) { return QString::number(i.bpm); }, "0"},
        {"comment", "NULL", [](const MediaItem& i) { return i.comment; }, ""},
        {"date_created", "NULL", [](const MediaItem& i) { return i.dateAdded; }, ""},
        {"date_created", "0", [](const MediaItem& i) { return i.dateAdded; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "=" + c.value);
        // A new reader and device for every case, so that the item at index 0 is the one of this
        // case and nothing carries over from the one before.
        reader = std::make_shared<MediaLibraryReader>();
        useDevice(std::make_shared<MediaDevice>(DeviceLayer::program()));
        // The UPDATE has no WHERE clause; that is enough because the library holds a single item.
        library(itemSql(1, 1) + QStringLiteral("UPDATE item_extra SET %1 = %2;").arg(QString::fromLatin1(c.column),
                                                                                     QString::fromLatin1(c.value)));
        reader->MediaItems_read();
        ASSERT_EQ(device->MediaItemsCount(), 1u);
        EXPECT_EQ(c.field(*device->MediaItemAt(0)), QString::fromLatin1(c.expected));
    }
}

// The location, the base path and the cloud-download column decide the path and the
// cloud-only mark; the mark is never cleared again.
TEST_F(MediaLibraryTest, LocationsAndCloudOnlyItems) {
    // Two independent conditions set the mark: an empty or absent base path, or a cloud-download
    // value other than 0, with NULL and the text 'yes' counting as such. In the second situation
    // the path is still built. A location that is refused loses its path but does not become
    // cloud-only, and its extension is still read, so '/etc/passwd.txt' gives txt.
    const struct {
        const char* basePath;      // nullptr: no base_location row
        const char* location;      // SQL literal
        const char* cloudDownload;  // SQL literal
        const char* sourcePath;
        const char* extension;
        bool cloudOnly;
    } cases[] = {
        {"B", "'F07/QWER.mp3'", "0", "B/F07/QWER.mp3", "mp3", false},
        {"B", "'F07/a.b.mp3'", "0", "B/F07/a.b.mp3", "mp3", false},
        {"B", "'F07/NOEXT'", "0", "B/F07/NOEXT", "", false},
        {"", "'F07/QWER.mp3'", "0", "", "", true},
        {nullptr, "'F07/QWER.mp3'", "0", "", "", true},
        {"B", "'F07/QWER.mp3'", "NULL", "B/F07/QWER.mp3", "mp3", true},
        {"B", "'F07/QWER.mp3'", "1", "B/F07/QWER.mp3", "mp3", true},
        {"B", "'F07/QWER.mp3'", "'yes'", "B/F07/QWER.mp3", "mp3", true},
        // Locations that would leave the base folder give no path.
        {"B", "'../../etc/passwd'", "0", "", "", false},
        {"B", "'/etc/passwd.txt'", "0", "", "txt", false},
        {"B/../..", "'F07/x.mp3'", "0", "", "mp3", false},
        {"B", "'F07\\x.mp3'", "0", "", "mp3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.basePath ? c.basePath : "(none)") + " " + c.location + " " + c.cloudDownload);
        reader = std::make_shared<MediaLibraryReader>();
        useDevice(std::make_shared<MediaDevice>(DeviceLayer::program()));
        // The item points at base location 5 in all cases. Whether a row with that key exists is
        // decided below, which is how the absent join is produced.
        QString sql = QStringLiteral(
                          "INSERT INTO item (item_pid, base_location_id) VALUES (1, 5);"
                          "INSERT INTO item_extra (item_pid, media_kind, location, is_temporary_cloud_download) VALUES (1, 1, %1, %2);")
                          .arg(QString::fromLatin1(c.location), QString::fromLatin1(c.cloudDownload));
        // A null base path adds no row, while an empty one adds a row with an empty path. Both
        // must end as cloud-only, although they reach the reader in different ways.
        if (c.basePath) sql += QStringLiteral("INSERT INTO base_location VALUES (5, '%1');").arg(QString::fromLatin1(c.basePath));
        library(sql);
        reader->MediaItems_read();
        ASSERT_EQ(device->MediaItemsCount(), 1u);
        const MediaItem& it = *device->MediaItemAt(0);
        EXPECT_EQ(it.sourcePath, QString::fromLatin1(c.sourcePath));
        EXPECT_EQ(it.fileExtension, QString::fromLatin1(c.extension));
        EXPECT_EQ(it.cloudOnly, c.cloudOnly);
        // Registered either way; filed only when it is on the device.
        EXPECT_EQ(device->MediaItemsByIdCount(), 1);
        // Cloud-only items stay out of the categories, so All Media holds one entry or none
        // depending on the mark.
        EXPECT_EQ(category("200 categoryPlaylist: All Media")->items.size(), c.cloudOnly ? 0u : 1u);
        // The counter includes cloud-only items too; it counts handled rows, not filed ones.
        EXPECT_EQ(reader->itemsRead.load(), 1);
    }
}

TEST_F(MediaLibraryTest, MissingJoinedRowsKeepTheItemWithEmptyFields) {
    // Item 42 has no album, genre, artist, statistics or location-kind row; item 43 has
    // no item_extra row at all: as in the later passes it keeps its defaults (no path,
    // kind 0) and is filed under All Unknown, not dropped as cloud-only.
    library(itemSql(42, 1, QStringLiteral("Kept")) + itemSql(43, 1) +
            QStringLiteral("UPDATE item SET album_pid = 999, genre_id = 7, location_kind_id = 3;"
                           "DELETE FROM item_extra WHERE item_pid = 43;"));
    reader->MediaItems_read();
    ASSERT_EQ(device->MediaItemsCount(), 2u);
    // Items come in the order of their rows, so index 0 is item 42 and index 1 is item 43.
    const MediaItem& it = *device->MediaItemAt(0);
    EXPECT_EQ(it.itemKey, QStringLiteral("42"));
    EXPECT_EQ(it.name, QStringLiteral("Kept"));
    for (const CompactText* t : {&it.album, &it.sortAlbum, &it.genre, &it.kindText, &it.artist, &it.composer, &it.datePlayed})
        EXPECT_TRUE(t->isEmpty()) << t->toStdString();
    EXPECT_EQ(it.playCount, 0u);
    EXPECT_EQ(it.bookmarkTime, 0.0);
    EXPECT_FALSE(it.cloudOnly);
    // Item 42 has kind 1 and keeps its own item_extra row, so the gaps in the other tables do not
    // stop it from being filed as music.
    EXPECT_EQ(category("300 categoryPlaylist: All Music")->items.size(), 1u);

    const MediaItem& bare = *device->MediaItemAt(1);
    EXPECT_EQ(bare.name, QString());
    // Compared with a newly built item instead of a literal, so the check follows the default of
    // the model if that ever changes.
    EXPECT_EQ(bare.totalTimeText, MediaItem(false).totalTimeText);
    EXPECT_EQ(bare.sourcePath, QString());
    EXPECT_EQ(bare.mediaKind, 0);
    EXPECT_FALSE(bare.cloudOnly);
    const auto unknown = category("990 categoryPlaylist: All Unknown");
    // Fatal, since the next line reads the first entry of the list.
    ASSERT_EQ(unknown->items.size(), 1u);
    EXPECT_EQ(unknown->items[0].get(), &bare);
    EXPECT_EQ(reader->itemsRead.load(), 2);
}

// Keys from the database are bound: a key text written as SQL finds nothing.
TEST_F(MediaLibraryTest, KeysAreBoundNotPastedIntoTheQueries) {
    // The doubled quotes make the stored key of item 1 the text 0' OR '1'='1. Pasted between
    // quotes, it would turn the condition into one that is true for every album, and the item
    // would pick up an album title. Bound as a value it equals no album_pid, so the album stays
    // empty.
    library(itemSql(1, 1) +
            QStringLiteral("INSERT INTO album VALUES (7, 'Seven', '', 0, 0), (8, 'Eight', '', 0, 0);"
                           "UPDATE item SET album_pid = '0'' OR ''1''=''1';"
                           "INSERT INTO item (item_pid, album_pid) VALUES (2, '0008');"));
    reader->MediaItems_read();
    ASSERT_EQ(device->MediaItemsCount(), 2u);
    EXPECT_EQ(device->MediaItemAt(0)->album, QString());
    // A numeric text key compares as its number, as it would in the quoted statement.
    EXPECT_EQ(device->MediaItemAt(1)->album, QStringLiteral("Eight"));
}

// A failing joined query at the third of five rows: two items stay, the pass ends there.
TEST_F(MediaLibraryTest, AFailureAtRowNEndsThePass) {
    QString sql;
    // Every item gets the album with its own number, so the row at which the album query fails can
    // be chosen by album key.
    for (int pid = 1; pid <= 5; ++pid)
        sql += itemSql(pid, 1, QStringLiteral("T%1").arg(pid)) + QStringLiteral("UPDATE item SET album_pid = %1 WHERE item_pid = %1;").arg(pid);
    // The album table is replaced by a view of the same name with an additional computed column.
    // For album 3 that column asks for abs(-9223372036854775808), which has no positive 64-bit
    // counterpart, so SQLite reports an integer overflow while stepping. The other albums take the
    // ELSE branch and read normally; the query is valid and fails only on its data.
    sql += QStringLiteral(
        "ALTER TABLE album RENAME TO album_data;"
        "INSERT INTO album_data (album_pid, album) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e');"
        "CREATE VIEW album AS SELECT album_pid, album, sort_album, album_pid + CASE WHEN album_pid = 3 "
        "THEN abs(-9223372036854775808) ELSE 0 END AS extra FROM album_data;");
    library(sql);
    read();
    // T3 is absent although its item row was read: an item whose joined query fails is not added
    // to the device.
    EXPECT_EQ(names(), QStringList({"T1", "T2"}));
    // The total was taken before the rows were handled, so it still says 5 after the stop at the
    // third.
    EXPECT_EQ(reader->itemCount.load(), 5);
    EXPECT_EQ(reader->itemsRead.load(), 2);
    // The whole list is compared, so one failure must give exactly one red line; rows 4 and 5 add
    // none because they are not tried.
    EXPECT_EQ(gridLines(red()), QStringList({"DB album get: integer overflow: 1"}));
    EXPECT_TRUE(queuedTexts().contains(QStringLiteral("DB album get: integer overflow: 1")));
    // The database is closed on the failure path as well, not just after a complete pass.
    EXPECT_FALSE(reader->database().isOpen());
}

TEST_F(MediaLibraryTest, EmptyAndMissingItemTablesAndMissingCategory) {
    // The same reader and device go through three libraries in turn. The first has the tables but
    // no items, which counts as a normal pass: both counters are 0 and no failure is recorded.
    library(QString());
    reader->MediaItems_read();
    EXPECT_EQ(reader->itemCount.load(), 0);
    EXPECT_EQ(reader->itemsRead.load(), 0);
    EXPECT_EQ(reader->lastFailure(), QString());

    // A missing table is different from an empty one: the query itself fails, and the message
    // names the table.
    library(QStringLiteral("DROP TABLE item;"));
    reader->MediaItems_read();
    EXPECT_EQ(gridLines(red()), QStringList({"DB 22 get: no such table: item: 1"}));

    library(itemSql(1, 1));
    // The only item is music, yet a missing podcast category is enough to stop the pass. The
    // categories are checked at the start, before a row is handled, so no item is added at all.
    device->removePlaylistByKey(QStringLiteral("700 categoryPlaylist: All Podcasts"));
    reader->MediaItems_read();
    EXPECT_EQ(device->MediaItemsCount(), 0u);
    EXPECT_TRUE(reader->lastFailure().startsWith(
        QStringLiteral("MediaItems_read iOS SQL(start): Category playlist missing")))
        << reader->lastFailure().toStdString();
    EXPECT_FALSE(reader->database().isOpen());
}

// --- kinds and categories ---

// One table for the readers of the devices' SQLite databases; the columns differ where
// their kind lists do (the iPod's podcasts lack 37).
TEST_F(MediaLibraryTest, KindsFileIntoOneCategoryPerReader) {
    // The two key columns hold the expected category for the same kind in each reader. The iOS
    // column is checked twice below, through the mapping function and through the real filing; the
    // iPod column through its function alone, because the library built here is an iOS one.
    const struct {
        qint32 kind;
        const char* iOS;
        const char* iPod;
    } cases[] = {
        {1, "300 categoryPlaylist: All Music", "300 categoryPlaylist: All Music"},
        {256, "300 categoryPlaylist: All Music", "300 categoryPlaylist: All Music"},
        {173531, "300 categoryPlaylist: All Music", "300 categoryPlaylist: All Music"},
        {2, "500 categoryPlaylist: All Movies", "500 categoryPlaylist: All Movies"},
        {4, "700 categoryPlaylist: All Podcasts", "700 categoryPlaylist: All Podcasts"},
        {37, "700 categoryPlaylist: All Podcasts", "990 categoryPlaylist: All Unknown"},
        {1024, "700 categoryPlaylist: All Podcasts", "700 categoryPlaylist: All Podcasts"},
        {8198, "700 categoryPlaylist: All Podcasts", "700 categoryPlaylist: All Podcasts"},
        {8228, "990 categoryPlaylist: All Unknown", "990 categoryPlaylist: All Unknown"},
        {8, "900 categoryPlaylist: All Books", "900 categoryPlaylist: All Books"},
        {33, "400 categoryPlaylist: All Music Videos", "400 categoryPlaylist: All Music Videos"},
        {64, "600 categoryPlaylist: All TV Shows", "600 categoryPlaylist: All TV Shows"},
        {2097154, "800 categoryPlaylist: All iTunes U", "800 categoryPlaylist: All iTunes U"},
        {2105346, "800 categoryPlaylist: All iTunes U", "800 categoryPlaylist: All iTunes U"},
        {1048577, "950 categoryPlaylist: All Voice Memos", "950 categoryPlaylist: All Voice Memos"},
        {0, "990 categoryPlaylist: All Unknown", "990 categoryPlaylist: All Unknown"},
        {3, "990 categoryPlaylist: All Unknown", "990 categoryPlaylist: All Unknown"},
        {-1, "990 categoryPlaylist: All Unknown", "990 categoryPlaylist: All Unknown"},
    };
    QString sql;
    int pid = 100;
    // The pids run upward from 101 in the order of the cases, so that item i on the device belongs
    // to case i. The membership check below depends on this.
    for (const auto& c : cases) sql += itemSql(++pid, c.kind);
    library(sql);
    reader->MediaItems_read();
    ASSERT_EQ(device->MediaItemsCount(), std::size(cases));
    EXPECT_EQ(category("200 categoryPlaylist: All Media")->items.size(), std::size(cases));
    // Adds up the sizes of every category except All Media. If the sum equals the number of cases
    // and each item is found in its expected category, no item can be filed in two of them or in
    // none.
    size_t others = 0;
    for (const auto& cat : Playlist::categoryTable())
        if (cat.key != QStringLiteral("200 categoryPlaylist: All Media")) others += device->PlaylistByKey(cat.key)->items.size();
    EXPECT_EQ(others, std::size(cases));
    int unknown = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(IOSItemReader::categoryKeyFor(cases[i].kind), QString::fromLatin1(cases[i].iOS)) << cases[i].kind;
        EXPECT_EQ(IPodSQLiteReader::categoryKeyFor(cases[i].kind), QString::fromLatin1(cases[i].iPod)) << cases[i].kind;
        EXPECT_TRUE(category(cases[i].iOS)->itemKeys.hasKey(device->MediaItemAt(i)->itemKey)) << cases[i].kind;
        // The comparison yields 0 or 1 and is added up. Kinds 8228, 0, 3 and -1 map to the
        // category starting with 990, which makes 4, and the reader must have queued that many
        // reports.
        unknown += QString::fromLatin1(cases[i].iOS).startsWith(QStringLiteral("990"));
    }
    int reports = 0;
    for (const QString& t : queuedTexts()) reports += t.startsWith(QStringLiteral("Unknown category, ios: kind i:'"));
    EXPECT_EQ(reports, unknown);
}

TEST_F(MediaLibraryTest, UnknownKindReportLineAndCloudOnlyItemsAreNotReported) {
    // Both items have kind 0 and share genre, artist and album. They differ in the base location:
    // item 9 finds row 1, item 10 points at 0, which has no row, and so becomes cloud-only.
    library(QStringLiteral(
        "INSERT INTO base_location VALUES (1, 'Music');"
        "INSERT INTO genre VALUES (3, 'Rock', 0); INSERT INTO item_artist VALUES (4, 'A', '', '', '');"
        "INSERT INTO album VALUES (5, 'B', '', 0, 0);"
        "INSERT INTO item (item_pid, base_location_id, genre_id, item_artist_pid, album_pid) VALUES (9, 1, 3, 4, 5), (10, 0, 3, 4, 5);"
        "INSERT INTO item_extra (item_pid, title, media_kind, location, file_size) VALUES"
        " (9, 'Song', 0, 'F00/ABCD.mp3', 4096), (10, 'Cloud', 0, 'F00/X.mp3', 1);"));
    reader->MediaItems_read();
    EXPECT_EQ(device->MediaItemsCount(), 2u);
    // The full list is compared, so the single entry proves two things: the exact wording for item
    // 9 and the silence about item 10. Fields without a value appear as empty quotes and are not
    // left out.
    EXPECT_EQ(queuedTexts(), QStringList({QStringLiteral(
                                 "Unknown category, ios: kind i:'0' genre:'Rock' fileType:'' mediaKind_str:'' name:'Song' "
                                 "artist:'A' album:'B' season:'' show:'' size:'4096' path:'Music/F00/ABCD.mp3' composer:''")}));
}

TEST_F(MediaLibraryTest, DiscCountsAndDuplicatePids) {
    // The four items pair a disc number with a disc count: 2 with 0, 0 with 0, 1 with 3, and 3
    // with 1. The item table is then replaced by a view that appends item 1 again, so the pass
    // sees five rows with one pid twice.
    library(QStringLiteral(
        "INSERT INTO base_location VALUES (1, 'M');"
        "INSERT INTO item (item_pid, disc_number, base_location_id) VALUES (1, 2, 1), (2, 0, 1), (3, 1, 1), (4, 3, 1);"
        "INSERT INTO item_extra (item_pid, media_kind, disc_count, title, location) VALUES"
        " (1, 1, 0, 'a', 'x.mp3'), (2, 1, 0, 'b', 'x.mp3'), (3, 1, 3, 'c', 'x.mp3'), (4, 1, 1, 'd', 'x.mp3');"
        "ALTER TABLE item RENAME TO item_t; CREATE VIEW item AS SELECT * FROM item_t UNION ALL SELECT * FROM item_t WHERE item_pid = 1;"));
    reader->MediaItems_read();
    ASSERT_EQ(device->MediaItemsCount(), 5u);
    // A count of 0 is filled from the disc number, giving 2 for the first item and 0 for the
    // second. A count above 0 is kept, even in the fourth item, where it is smaller than the disc
    // number 3. The fifth value is the repeated first item.
    const quint32 counts[] = {2, 0, 3, 1, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(device->MediaItemAt(i)->discCount, counts[i]) << i;
    // For a repeated pid the later row wins the lookup by key, while the earlier item stays in the
    // list.
    EXPECT_EQ(device->MediaItemById(QStringLiteral("1")), device->MediaItemAt(4));
    EXPECT_EQ(category("300 categoryPlaylist: All Music")->items.size(), 5u);
    // The category list grows with each row, but its key index counts distinct pids: five entries,
    // four keys.
    EXPECT_EQ(category("300 categoryPlaylist: All Music")->itemKeys.count(), 4);
}

// At debug level 10 each unlisted column gives one log line; otherwise none.
TEST_F(MediaLibraryTest, UnlistedColumnsAreLoggedOnlyAtLevelTen) {
    library(itemSql(1, 1) + QStringLiteral("UPDATE item_extra SET is_rental = 1;"));
    reader->MediaItems_read();
    EXPECT_FALSE(log().contains(QStringLiteral("Not read(")));

    reader = std::make_shared<MediaLibraryReader>();
    useDevice(std::make_shared<MediaDevice>(DeviceLayer::program()));
    library(itemSql(1, 1) + QStringLiteral("UPDATE item_extra SET is_rental = 1;"));
    // Set after the library is built and right before the pass, so the level applies to this
    // second read and not to the first one above.
    Globals::debugLevelReader = 10;
    reader->MediaItems_read();
    // The line break in front lets the patterns below, which begin with one, match the first line
    // of the log too and so anchor each message to a line start.
    const QString text = QLatin1Char('\n') + log();
    EXPECT_TRUE(text.contains(QStringLiteral("\nNot read(rsTableItemExtra): is_rental: 1: 8\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nNot read(rsTableItem): item_pid: 1: 8\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nNot read(rsTableBaseLocation): base_location_id: 1: 8\n")));
    // The counterpart: title is a listed column, so it must not be reported even at this level.
    EXPECT_FALSE(text.contains(QStringLiteral("Not read(rsTableItemExtra): title")));
}

// Cancelling while row 40 of 100 is handled: row 40 completes, row 41 is not started.
TEST_F(MediaLibraryTest, CancelStopsBeforeTheNextRow) {
    QString sql;
    for (int pid = 1; pid <= 100; ++pid) sql += itemSql(pid, 1);
    library(sql);
    // The display hook serves as a clock: it receives a running call number, and at 40 it raises
    // the cancel flag from inside the pass, at a point that does not depend on timing.
    display->onUpdateWindowCall = [this](int n) {
        if (n == 40) device->ReadCancelF = true;
    };
    reader->MediaItems_read();
    // Cancelling leaves the expected total at 100; only the count of finished rows shows where the
    // pass stopped.
    EXPECT_EQ(reader->itemCount.load(), 100);
    EXPECT_EQ(reader->itemsRead.load(), 40);
    EXPECT_EQ(device->MediaItemsCount(), 40u);
    EXPECT_FALSE(reader->database().isOpen());
    device->ReadCancelF = false;
}
