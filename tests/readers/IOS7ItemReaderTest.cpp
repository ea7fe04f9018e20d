// The iOS 7 and iOS 8 item passes over small media libraries: the row frame, the joined
// rows, registration and categories, failures, cancel and progress.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>

#include "core/Globals.h"
#include "core/LoggerTestFakes.h"
#include "devices/MediaDevice.h"
#include "fixtures/ios7library/IOS7LibraryFixture.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "readers/IOS7ItemReader.h"
#include "readers/MediaLibraryReader.h"
#include "readers/ReaderCommon.h"

using IOS7LibraryFixture::Schema;

namespace {

// Full key texts, number included, because PlaylistByKey looks playlists up by the whole string.
// They have to match the keys in Playlist::categoryTable() exactly: category() hands the lookup
// result straight to in() and count(), which dereference it.
const char* kAllMedia = "200 categoryPlaylist: All Media";
const char* kMusic = "300 categoryPlaylist: All Music";
const char* kUnknown = "990 categoryPlaylist: All Unknown";

// One item: its item row, item_extra row (with the location kind on iOS 7) and stats row.
struct Row {
    // Also shapes the title and the file name, so expected values follow from it: pid 42 is stored
    // as 'Song 42' in 'F42.m4a'.
    qint64 pid;
    qint32 kind = 1;
    qint64 base = 10;       // 0: no base location (the file is in the cloud)
    // Written only for the iOS 7 schema. joinedRowsSql supplies kinds 1 to 3, so another number
    // gives an item whose kind row does not exist.
    qint64 locationKind = 1;
    // When false, no item_extra row is written and kind and locationKind have no effect.
    bool extra = true;
    // Text rather than a number so that a test can store a key that is not numeric. It is pasted
    // between single quotes, so quotes inside it must already be doubled.
    QString genreId = QStringLiteral("1");
};

// Builds the inserts for one item. The keys 100, 200, 300 and 400 are the ones joinedRowsSql
// inserts, so an item made here finds its album, artists and composer unless a test changes the
// key or drops the table.
QString rowSql(const Row& r, Schema schema) {
    QString sql = QStringLiteral(
                      "INSERT INTO item (item_pid, album_pid, album_artist_pid, item_artist_pid, composer_pid, genre_id, "
                      "base_location_id, disc_number, track_number) VALUES (%1, 100, 200, 300, 400, '%2', %3, 1, 5);\n")
                      .arg(r.pid)
                      .arg(r.genreId)
                      .arg(r.base);
    // The iOS 8 statement leaves location_kind_id out, just as joinedRowsSql fills location_kind
    // for iOS 7 only.
    if (r.extra) {
        if (schema == Schema::IOS7)
            sql += QStringLiteral("INSERT INTO item_extra (item_pid, title, media_kind, location, location_kind_id) "
                                  "VALUES (%1, 'Song %1', %2, 'F%1.m4a', %3);\n")
                       .arg(r.pid)
                       .arg(r.kind)
                       .arg(r.locationKind);
        else
            sql += QStringLiteral("INSERT INTO item_extra (item_pid, title, media_kind, location) "
                                  "VALUES (%1, 'Song %1', %2, 'F%1.m4a');\n")
                       .arg(r.pid)
                       .arg(r.kind);
    }
    // 86400 seconds is one day, and the pass is expected to show it as 2001.01.02 00:00:00, so
    // times count from the start of 2001.
    sql += QStringLiteral("INSERT INTO item_stats (item_pid, play_count_user, date_played) VALUES (%1, 3, 86400);\n").arg(r.pid);
    return sql;
}

// One row for each table an item points to, shared by all items of a library. Change a key here
// and the matching literal in rowSql must change too, or the join silently finds nothing.
QString joinedRowsSql(Schema schema) {
    QString sql = QStringLiteral(
        "INSERT INTO base_location VALUES (10, 'iTunes_Control/Music/F01');\n"
        "INSERT INTO album (album_pid, album, sort_album) VALUES (100, 'Blue Train', 'blue train');\n"
        "INSERT INTO album_artist (album_artist_pid, album_artist, sort_album_artist) VALUES (200, 'Coltrane', 'coltrane');\n"
        "INSERT INTO item_artist (item_artist_pid, item_artist, sort_item_artist, series_name) VALUES (300, 'John', 'john', '');\n"
        "INSERT INTO composer (composer_pid, composer, sort_composer) VALUES (400, 'Bach', 'bach');\n"
        "INSERT INTO genre (genre_id, genre) VALUES (1, 'Jazz');\n");
    // Kind 3 is in lower case on purpose: the protection test expects it to count as protected
    // although its text does not contain the word.
    if (schema == Schema::IOS7)
        sql += QStringLiteral(
            "INSERT INTO location_kind VALUES (1, 'AAC audio file'), (2, 'Protected AAC audio file'), (3, 'audible file');\n");
    return sql;
}

// Opens the window hooks the passes consult once per row, so a test can act at row N.
class RowHookDisplay : public ReadDisplay {
public:
    AppTimer* DatabaseReadTimer() override { return nullptr; }
    void DeviceReadProgress_set(int) override {}
    void BuildSidebar(const QString&) override {}
    void CountLabel_SetText(const QString&, bool) override {}
    // The counter goes up before the hook runs, so the hook sees 1 for the first row. The result
    // is false on each call, which leaves the hook's own side effects as the way a test influences
    // the pass.
    bool UpdateWindowOpen() const override {
        const int n = ++rows;
        if (onRow) onRow(n);
        return false;
    }
    // Mutable because UpdateWindowOpen is const in the interface and still has to count.
    mutable std::atomic<int> rows{0};
    std::function<void(int)> onRow;
};

// Gives each test its own device, reader and database path. A test writes a library with
// makeLibrary, runs one pass with read, then looks at the device through item, category, in and
// count. Some tests call TearDown and SetUp themselves to start over inside a loop; dir belongs to
// the fixture object, so the folder and path stay the same across such a restart.
class IOSItemPass : public LoggerFixture {
protected:
    void SetUp() override {
        LoggerFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        device = std::make_shared<MediaDevice>(DeviceLayer::program());
        // The categories have to exist before a pass files items into them. Tests that call
        // clearMedia create them again for the same reason.
        device->CategoryPlaylists_create();
        // A pass stops when its device is no longer the selected one, so without this line no rows
        // would be read.
        Globals::setSelectedDevice(device);
        reader = std::make_shared<MediaLibraryReader>();
        reader->setDevice(device);
        dbPath = dir.filePath(QStringLiteral("MediaLibrary.sqlitedb"));
        // Only the path is set here; the database appears when a test calls makeLibrary or one of
        // the fixture functions.
        reader->setDatabaseFile(FolderItem(dbPath));
        // Kept so that TearDown can undo a test's change to this global level.
        savedLevel = Globals::debugLevelReader.load();
    }
    void TearDown() override {
        // A display hook may capture the fixture, as the cancel test does, so it is removed from
        // the global slot before the fixture goes away.
        ReaderCommon::setReadDisplay(nullptr);
        Globals::setSelectedDevice(nullptr);
        Globals::debugLevelReader = savedLevel;
        LoggerFixture::TearDown();
    }

    // Runs the joined rows first, then the items, then the extra statements, so that those can
    // update, rename or drop what was just inserted.
    void makeLibrary(Schema schema, const std::vector<Row>& rows, const QString& more = {}) {
        QString sql = joinedRowsSql(schema);
        for (const Row& r : rows) sql += rowSql(r, schema);
        IOS7LibraryFixture::makeDatabase(dbPath, schema, sql + more);
    }
    // The argument picks the reader, not the file format. The two may differ: several tests run
    // the iOS 8 pass over an iOS 7 library.
    void read(Schema variant) {
        if (variant == Schema::IOS7) IOS7ItemReader().readItems(*reader);
        else IOS8ItemReader().readItems(*reader);
    }
    std::shared_ptr<MediaItem> item(const QString& key) { return device->MediaItemById(key); }
    std::shared_ptr<Playlist> category(const char* key) { return device->PlaylistByKey(QString::fromLatin1(key)); }
    // Looks in the playlist's key set, while count() measures its item list; together they cover
    // both containers that filing has to fill.
    bool in(const char* key, const QString& itemKey) { return category(key)->itemKeys.contains(itemKey); }
    int count(const char* key) { return static_cast<int>(category(key)->items.size()); }

    QTemporaryDir dir;
    QString dbPath;
    std::shared_ptr<MediaDevice> device;
    std::shared_ptr<MediaLibraryReader> reader;
    int savedLevel = 0;
};

TEST_F(IOSItemPass, RowIsFilledFromEveryJoinedTable) {
    // Numbers as the library stores them: REAL times, a NULL volume, a 64-bit size.
    makeLibrary(Schema::IOS7, {{42}},
                QStringLiteral("UPDATE item_extra SET total_time_ms = 245000.9, start_time_ms = 1500, "
                               "stop_time_ms = 4294968, relative_volume = NULL, file_size = 5000000000, "
                               "date_created = 86400 WHERE item_pid = 42;"
                               "UPDATE item_stats SET bookmark_time_ms = 12345.5 WHERE item_pid = 42;"));
    read(Schema::IOS7);
    const auto it = item(QStringLiteral("42"));
    ASSERT_TRUE(it);
    // 245000.9 ms is a REAL; cut to 245 seconds it reads as 4 minutes and 5 seconds.
    EXPECT_EQ(it->totalTimeText, QStringLiteral("4:05"));
    // Start and stop times are held at a thousand times the stored milliseconds: 1500 becomes
    // 1500000.
    EXPECT_EQ(it->startTime, 1500000u);
    // 4294968 * 1000 is 4294968000, just above the 32-bit limit of 4294967295, so the product
    // would wrap if it were computed in 32 bits.
    EXPECT_EQ(it->stopTime, 4294968000u);
    EXPECT_EQ(it->volume, 0u);
    // Five billion bytes also needs more than 32 bits and would come back smaller if narrowed on
    // the way.
    EXPECT_EQ(it->size, 5000000000u);
    EXPECT_EQ(it->dateAdded, QStringLiteral("2001.01.02 00:00:00"));
    // Unlike the start and stop times, the bookmark is not scaled and keeps its fraction.
    EXPECT_DOUBLE_EQ(it->bookmarkTime, 12345.5);
    EXPECT_EQ(it->name, QStringLiteral("Song 42"));
    EXPECT_EQ(it->album, QStringLiteral("Blue Train"));
    EXPECT_EQ(it->sortAlbum, QStringLiteral("blue train"));
    EXPECT_EQ(it->albumArtist, QStringLiteral("Coltrane"));
    EXPECT_EQ(it->artist, QStringLiteral("John"));
    EXPECT_EQ(it->composer, QStringLiteral("Bach"));
    EXPECT_EQ(it->genre, QStringLiteral("Jazz"));
    EXPECT_EQ(it->playCount, 3u);
    EXPECT_EQ(it->datePlayed, QStringLiteral("2001.01.02 00:00:00"));
    // Joined from the base_location path, a slash and the location column of item_extra.
    EXPECT_EQ(it->sourcePath, QStringLiteral("iTunes_Control/Music/F01/F42.m4a"));
    EXPECT_EQ(it->fileExtension, QStringLiteral("m4a"));
    EXPECT_EQ(it->trackNumber, 5u);
    EXPECT_EQ(it->discCount, 1u);  // completed from the disc number
    EXPECT_EQ(it->kindText, QStringLiteral("AAC audio file"));
    EXPECT_EQ(it->isProtected, 0u);
    EXPECT_TRUE(in(kAllMedia, QStringLiteral("42")) && in(kMusic, QStringLiteral("42")));
    EXPECT_EQ(reader->itemCount.load(), 1);
    EXPECT_EQ(reader->itemsRead.load(), 1);
    // The pass closes the database itself, on success as well as on the failures tested further
    // down.
    EXPECT_FALSE(reader->database().isOpen());
}

TEST_F(IOSItemPass, LocationKindSetsKindTextAndProtectionOnIOS7Only) {
    // location kinds: 1 plain AAC, 2 protected, 3 audible in lower case, 9 no such row
    makeLibrary(Schema::IOS7, {{1, 1, 10, 1}, {2, 1, 10, 2}, {3, 1, 10, 3}, {4, 1, 10, 9}});
    read(Schema::IOS7);
    // A missing location_kind row is no error: item 4 is still read, with an empty kind text and
    // no protection.
    const struct {
        const char* key;
        const char* kind;
        quint32 isProtected;
    } expected[] = {{"1", "AAC audio file", 0}, {"2", "Protected AAC audio file", 1}, {"3", "audible file", 1}, {"4", "", 0}};
    for (const auto& e : expected) {
        const auto it = item(QString::fromLatin1(e.key));
        ASSERT_TRUE(it) << e.key;
        EXPECT_EQ(it->kindText, QString::fromLatin1(e.kind)) << e.key;
        EXPECT_EQ(it->isProtected, e.isProtected) << e.key;
        // protected items are filed like any other
        EXPECT_TRUE(in(kMusic, it->itemKey));
    }
}

TEST_F(IOSItemPass, SameLibraryReadAsIOS8DiffersOnlyInKindTextAndProtection) {
    // Row fields are pid, kind, base and location kind: a protected song, a plain movie and a
    // cloud-only item of kind 8228.
    makeLibrary(Schema::IOS7, {{1, 1, 10, 2}, {2, 2, 10, 1}, {3, 8228, 0, 3}});
    read(Schema::IOS7);
    // The snapshot holds shared pointers, so these items outlive the clearMedia call below and can
    // be compared with the second reading.
    std::vector<std::shared_ptr<MediaItem>> ios7 = device->MediaItemsSnapshot();
    std::vector<int> ios7Counts;
    // Sizes are gathered in table order, so the two vectors can be compared position by position
    // at the end.
    for (const auto& c : Playlist::categoryTable()) ios7Counts.push_back(int(device->PlaylistByKey(c.key)->items.size()));

    device->clearMedia();
    device->CategoryPlaylists_create();
    // A fresh reader keeps the counters and state of the first pass out of the second.
    reader = std::make_shared<MediaLibraryReader>();
    reader->setDevice(device);
    reader->setDatabaseFile(FolderItem(dbPath));
    read(Schema::IOS8);
    ASSERT_EQ(device->MediaItemsCount(), ios7.size());
    for (size_t n = 0; n < ios7.size(); ++n) {
        const MediaItem& a = *ios7[n];
        // Compares by position, so both passes must also deliver the items in the same order.
        const MediaItem& b = *device->MediaItemAt(n);
        EXPECT_EQ(a.itemKey, b.itemKey);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.sourcePath, b.sourcePath);
        EXPECT_EQ(a.mediaKind, b.mediaKind);
        EXPECT_EQ(a.cloudOnly, b.cloudOnly);
        EXPECT_TRUE(b.kindText.isEmpty());
        EXPECT_EQ(b.isProtected, 0u);
    }
    // Shows that the iOS 7 pass did set protection; without this the comparison would also hold if
    // neither pass ever read the location kind.
    EXPECT_EQ(ios7[0]->isProtected, 1u);
    std::vector<int> ios8Counts;
    for (const auto& c : Playlist::categoryTable()) ios8Counts.push_back(int(device->PlaylistByKey(c.key)->items.size()));
    EXPECT_EQ(ios7Counts, ios8Counts);
}

TEST_F(IOSItemPass, IOS8LibraryWithoutLocationKindReadsEveryRow) {
    makeLibrary(Schema::IOS8, {{1}, {2}, {3}});
    read(Schema::IOS8);
    EXPECT_EQ(device->MediaItemsCount(), 3u);
    EXPECT_EQ(reader->itemsRead.load(), 3);
    // Failing selects log a line beginning with 'DB ', so its absence shows that the iOS 8 pass
    // got by without the location kind rows.
    EXPECT_FALSE(newLog().contains(QStringLiteral("DB ")));
}

// A media kind, the one category besides All Media expected to hold it, and whether an 'Unknown
// category' report is expected.
struct KindCase {
    qint32 kind;
    const char* category;
    bool reported;
};

TEST_F(IOSItemPass, KindsAreFiledUnderAllMediaAndTheirOneCategory) {
    const KindCase cases[] = {
        {1, kMusic, false}, {256, kMusic, false}, {173531, kMusic, false},
        {2, "500 categoryPlaylist: All Movies", false},
        {6, "700 categoryPlaylist: All Podcasts", false}, {8198, "700 categoryPlaylist: All Podcasts", false},
        {37, "700 categoryPlaylist: All Podcasts", false}, {1024, "700 categoryPlaylist: All Podcasts", false},
        {8, "900 categoryPlaylist: All Books", false},
        {32, "400 categoryPlaylist: All Music Videos", false}, {33, "400 categoryPlaylist: All Music Videos", false},
        {64, "600 categoryPlaylist: All TV Shows", false},
        {2097152, "800 categoryPlaylist: All iTunes U", false}, {2105345, "800 categoryPlaylist: All iTunes U", false},
        {2105346, "800 categoryPlaylist: All iTunes U", false},
        {1048576, "950 categoryPlaylist: All Voice Memos", false}, {1048577, "950 categoryPlaylist: All Voice Memos", false},
        // whole numbers, never bits: 3 is neither music nor movie; 8228 is no podcast here
        {3, kUnknown, true}, {8228, kUnknown, true}, {0, kUnknown, true}, {-1, kUnknown, true},
    };
    std::vector<Row> rows;
    // The pid is the case's position plus one, which ties each item back to its case: the last
    // one, kind -1, is pid 21.
    for (size_t n = 0; n < std::size(cases); ++n) rows.push_back({qint64(n + 1), cases[n].kind});
    makeLibrary(Schema::IOS8, rows);
    read(Schema::IOS8);

    int unknown = 0;
    for (size_t n = 0; n < std::size(cases); ++n) {
        const QString key = QString::number(n + 1);
        SCOPED_TRACE(cases[n].kind);
        EXPECT_TRUE(in(kAllMedia, key));
        // Counts the categories other than All Media that hold the item. Exactly one may, so an
        // item filed both in the right place and in a second one is caught as well.
        int holders = 0;
        for (const auto& c : Playlist::categoryTable())
            if (c.key != QLatin1String(kAllMedia) && device->PlaylistByKey(c.key)->itemKeys.contains(key)) ++holders;
        EXPECT_EQ(holders, 1);
        EXPECT_TRUE(in(cases[n].category, key));
        if (cases[n].reported) ++unknown;
    }
    const QStringList reports = queuedTexts().filter(QStringLiteral("Unknown category, ios"));
    // One report for each item filed under All Unknown, four here, and none for the recognised
    // kinds.
    EXPECT_EQ(reports.size(), unknown);
    // Kind -1 is the 21st case, hence 'Song 21' and F21.m4a. The size is 0 because rowSql stores
    // no file size.
    EXPECT_TRUE(reports.join("\n").contains(
        QStringLiteral("Unknown category, ios: kind i:'-1' genre:'Jazz' fileType:'0' mediaKind_str:'' name:'Song 21' "
                       "artist:'John' album:'Blue Train' season:'' show:'' size:'0' "
                       "path:'iTunes_Control/Music/F01/F21.m4a' composer:'Bach'")))
        << reports.join("\n").toStdString();
}

TEST_F(IOSItemPass, CloudOnlyItemsAreRegisteredButFiledNowhere) {
    // 1: kind 1 without base location; 2: kind 0 without base location; 3: kind 1 on the device
    makeLibrary(Schema::IOS7, {{1, 1, 0}, {2, 0, 0}, {3, 1, 10}});
    read(Schema::IOS7);
    EXPECT_EQ(device->MediaItemsCount(), 3u);
    // The list and the lookup by key are separate containers, and cloud-only items must be in
    // both.
    EXPECT_EQ(device->MediaItemsByIdCount(), 3);
    EXPECT_TRUE(item(QStringLiteral("1"))->cloudOnly);
    // Empty although item_extra does name a file: without a base location no path is built.
    EXPECT_TRUE(item(QStringLiteral("1"))->sourcePath.isEmpty());
    EXPECT_EQ(count(kAllMedia), 1);
    EXPECT_EQ(count(kMusic), 1);
    // Kind 0 would land in All Unknown if item 2 were on the device. Cloud-only items skip filing
    // altogether, which is also why no report is queued.
    EXPECT_EQ(count(kUnknown), 0);
    EXPECT_TRUE(queuedTexts().filter(QStringLiteral("Unknown category")).isEmpty());
    // Cloud-only rows count as read, so the counter can still reach the item count.
    EXPECT_EQ(reader->itemsRead.load(), 3);
}

TEST_F(IOSItemPass, MissingJoinedRowsContributeNothing) {
    // 1: no item_extra row; 2: album, artists, composer, genre and base location all missing
    makeLibrary(Schema::IOS7, {{1, 1, 10, 1, false}},
                QStringLiteral("INSERT INTO item (item_pid, album_pid, album_artist_pid, item_artist_pid, composer_pid, "
                               "genre_id, base_location_id) VALUES (2, 7, 7, 7, 7, 7, 7);"
                               "INSERT INTO item_extra (item_pid, title, media_kind, location, location_kind_id) "
                               "VALUES (2, 'Lost', 1, 'x.mp3', 1);"));
    read(Schema::IOS7);
    ASSERT_EQ(device->MediaItemsCount(), 2u);
    const auto a = item(QStringLiteral("1"));
    EXPECT_TRUE(a->name.isEmpty());
    // Without item_extra the kind stays 0, which is why the item ends up under All Unknown.
    EXPECT_EQ(a->mediaKind, 0);
    // The base location comes from the item row, so a missing item_extra row does not make the
    // item cloud-only.
    EXPECT_FALSE(a->cloudOnly);
    EXPECT_TRUE(a->kindText.isEmpty());
    EXPECT_EQ(a->album, QStringLiteral("Blue Train"));  // the other rows still count
    EXPECT_TRUE(in(kUnknown, QStringLiteral("1")));
    const auto b = item(QStringLiteral("2"));
    EXPECT_EQ(b->name, QStringLiteral("Lost"));
    EXPECT_TRUE(b->album.isEmpty() && b->albumArtist.isEmpty() && b->artist.isEmpty() && b->composer.isEmpty() &&
                b->genre.isEmpty());
    EXPECT_TRUE(b->cloudOnly);  // no base location: no file on the device
    EXPECT_TRUE(b->sourcePath.isEmpty());
}

TEST_F(IOSItemPass, KeyValuesAreBoundNeverPastedIntoTheSelect) {
    Row r{1};
    // With its doubled quotes resolved, the stored key is x' OR '1'='1. Pasted between quotes into
    // a select, it would turn the condition into one that matches every genre and yield 'Jazz'.
    // Bound as a value it matches no row, so the genre stays empty and no error is logged.
    r.genreId = QStringLiteral("x'' OR ''1''=''1");
    makeLibrary(Schema::IOS7, {r});
    read(Schema::IOS7);
    ASSERT_TRUE(item(QStringLiteral("1")));
    EXPECT_TRUE(item(QStringLiteral("1"))->genre.isEmpty());
    EXPECT_FALSE(newLog().contains(QStringLiteral("DB genre get")));
}

TEST_F(IOSItemPass, DiscCountIsCompletedFromTheDiscNumber) {
    // The disc number fills in only a count of 0: disc 2 with count 0 gives 2, while disc 1 with
    // count 3 keeps 3. If both are 0 the count stays 0.
    const struct {
        int number, count, expectedCount;
    } cases[] = {{2, 0, 2}, {1, 3, 3}, {0, 0, 0}, {0, 4, 4}};
    QString sql;
    for (int n = 0; n < 4; ++n)
        sql += QStringLiteral("UPDATE item SET disc_number = %1 WHERE item_pid = %2; UPDATE item_extra SET disc_count = %3 "
                              "WHERE item_pid = %2;")
                   .arg(cases[n].number)
                   .arg(n + 1)
                   .arg(cases[n].count);
    makeLibrary(Schema::IOS7, {{1}, {2}, {3}, {4}}, sql);
    read(Schema::IOS7);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(item(QString::number(n + 1))->discNumber, quint32(cases[n].number));
        EXPECT_EQ(item(QString::number(n + 1))->discCount, quint32(cases[n].expectedCount));
    }
}

// --- failures ---

struct SelectFailure {
    const char* table;
    const char* prefix;
    bool ios8Too;
};

TEST_F(IOSItemPass, FailingSelectStopsTheRowsWithItsMessageAndClosesTheDatabase) {
    const SelectFailure cases[] = {
        {"item_extra", "DB item extra get: ", true},   {"album", "DB album get: ", true},
        {"album_artist", "DB album artist get: ", true}, {"item_artist", "DB item artist get: ", true},
        {"composer", "DB composer get: ", true},       {"item_stats", "DB item stats get: ", true},
        {"genre", "DB genre get: ", true},             {"base_location", "DB base location get: ", true},
        {"location_kind", "DB location kind get: ", false},
    };
    for (const SelectFailure& c : cases) {
        for (Schema variant : {Schema::IOS7, Schema::IOS8}) {
            SCOPED_TRACE(std::string(c.table) + (variant == Schema::IOS7 ? " ios7" : " ios8"));
            // Restarting by hand gives each combination a new device and reader, so counts and
            // messages from the previous one cannot satisfy the checks.
            TearDown();
            SetUp();
            // The library has the iOS 7 schema for both passes, so location_kind is there to be
            // dropped and the reader is the only difference between the two runs.
            makeLibrary(Schema::IOS7, {{1}, {2}}, QStringLiteral("DROP TABLE %1;").arg(QString::fromLatin1(c.table)));
            read(variant);
            const QString message = QString::fromLatin1(c.prefix) + QStringLiteral("no such table: ") +
                                    QString::fromLatin1(c.table) + QStringLiteral(": 1");
            // Only the location_kind case under iOS 8 is expected to succeed: that pass never asks
            // for the table, so both items are read.
            const bool fails = variant == Schema::IOS7 || c.ios8Too;
            EXPECT_EQ(newLog().contains(message), fails);
            EXPECT_EQ(queuedTexts().contains(message), fails);
            // The item count does not depend on the dropped table, so it is 2 even when no row can
            // be read.
            EXPECT_EQ(reader->itemCount.load(), 2);
            EXPECT_EQ(reader->itemsRead.load(), fails ? 0 : 2);
            EXPECT_EQ(device->MediaItemsCount(), fails ? 0u : 2u);
            EXPECT_FALSE(reader->database().isOpen());
        }
    }
}

TEST_F(IOSItemPass, SelectFailingAtRowFiveKeepsTheFourRowsBefore) {
    // The album table becomes a view whose fifth album raises an SQL error when read.
    makeLibrary(Schema::IOS7, {{1}, {2}, {3}, {4}, {5}, {6}},
                QStringLiteral("ALTER TABLE album RENAME TO album_rows;"
                               "INSERT INTO album_rows (album_pid, album) VALUES (105, 'Bad');"
                               "UPDATE item SET album_pid = 105 WHERE item_pid = 5;"
                               "CREATE VIEW album AS SELECT album_pid, CASE WHEN album_pid = 105 THEN "
                               "abs(-9223372036854775808) ELSE album END AS album, sort_album FROM album_rows;"));
    read(Schema::IOS7);
    EXPECT_EQ(reader->itemCount.load(), 6);
    // Row 5 points to album 105, where abs() of the smallest 64-bit integer overflows. Rows 1 to 4
    // are complete by then and stay registered; row 6 is intact but is no longer tried.
    EXPECT_EQ(reader->itemsRead.load(), 4);
    ASSERT_EQ(device->MediaItemsCount(), 4u);
    EXPECT_EQ(device->MediaItemsSnapshot().back()->itemKey, QStringLiteral("4"));
    EXPECT_FALSE(item(QStringLiteral("5")));
    // The message must appear once, which also shows that the pass did not go on and meet the
    // error again.
    EXPECT_EQ(newLog().count(QStringLiteral("DB album get: integer overflow: 1")), 1);
    drainDisplay();
    EXPECT_TRUE(grid.texts().join('\n').contains(QStringLiteral("DB album get: integer overflow: 1")));
    EXPECT_FALSE(reader->database().isOpen());
}

TEST_F(IOSItemPass, MainQueryFailureReadsNothing) {
    IOS7LibraryFixture::makeDatabase(dbPath, Schema::IOS7, QStringLiteral("DROP TABLE item;"));
    read(Schema::IOS8);
    // With no item table the main query itself fails, so its message is expected and both counters
    // keep their starting value.
    EXPECT_TRUE(newLog().contains(QStringLiteral("DB 22 get: no such table: item: 1")));
    EXPECT_EQ(reader->itemCount.load(), 0);
    EXPECT_EQ(device->MediaItemsCount(), 0u);
    EXPECT_FALSE(reader->database().isOpen());
}

TEST_F(IOSItemPass, EmptyItemTableClosesTheDatabaseWithNoProgress) {
    makeLibrary(Schema::IOS7, {});
    read(Schema::IOS7);
    EXPECT_EQ(reader->itemCount.load(), 0);
    // Other tests expect the progress to be rows * 70 / item count. For a count of 0 that has no
    // value, and the progress must stay 0.
    EXPECT_EQ(reader->Progress_get(), 0);
    EXPECT_FALSE(reader->database().isOpen());
}

TEST_F(IOSItemPass, MissingDatabaseFileStopsBeforeAnyQuery) {
    // Replaces the path given in SetUp with one where no file exists.
    reader->setDatabaseFile(FolderItem(dir.filePath(QStringLiteral("absent.sqlitedb"))));
    read(Schema::IOS7);
    EXPECT_EQ(reader->itemCount.load(), 0);
    EXPECT_EQ(device->MediaItemsCount(), 0u);
}

TEST_F(IOSItemPass, ExceptionIsReportedOnceAndTheDatabaseClosed) {
    // An item table without genre_id: its key cannot be read for the first row.
    makeLibrary(Schema::IOS7, {{1}, {2}},
                QStringLiteral("CREATE TABLE item2 AS SELECT item_pid, album_pid, album_artist_pid, item_artist_pid, "
                               "composer_pid, base_location_id FROM item; DROP TABLE item; ALTER TABLE item2 RENAME TO item;"));
    read(Schema::IOS7);
    // This failure goes through lastFailure with the place it happened, unlike a failing select,
    // which is logged with a 'DB ... get' message.
    EXPECT_TRUE(reader->lastFailure().startsWith(QStringLiteral("MediaItems_read iOS SQL(start)")));
    EXPECT_TRUE(newLog().contains(QStringLiteral("MediaItems_read iOS SQL")));
    EXPECT_EQ(device->MediaItemsCount(), 0u);
    EXPECT_FALSE(reader->database().isOpen());
}

// --- cancel, deselection and progress ---

TEST_F(IOSItemPass, CancelStopsBeforeTheNextRowAndKeepsTheProgress) {
    std::vector<Row> rows;
    for (int n = 1; n <= 10; ++n) rows.push_back({n});
    makeLibrary(Schema::IOS7, rows);
    auto display = std::make_shared<RowHookDisplay>();
    display->onRow = [this](int row) {
        // The flag is set while row 3 is in progress. That row is still finished and registered;
        // the flag takes effect before row 4, so three items are expected rather than two.
        if (row == 3) device->ReadCancelF = true;
    };
    ReaderCommon::setReadDisplay(display);
    read(Schema::IOS7);
    EXPECT_EQ(reader->itemsRead.load(), 3);
    EXPECT_EQ(device->MediaItemsCount(), 3u);
    // 3 * 70 / 10 is 21: the item pass takes up the first 70 points of the progress, and a cancel
    // leaves it where it was.
    EXPECT_EQ(reader->Progress_get(), 3 * 70 / 10);
    // A cancel is not a failure, so nothing may be logged as a database error.
    EXPECT_FALSE(newLog().contains(QStringLiteral("DB ")));
    EXPECT_FALSE(reader->database().isOpen());
}

TEST_F(IOSItemPass, DeselectedDeviceStopsLikeACancel) {
    makeLibrary(Schema::IOS8, {{1}, {2}, {3}, {4}});
    auto display = std::make_shared<RowHookDisplay>();
    display->onRow = [](int row) {
        // Deselecting during row 2 lets that row finish, just as with the cancel flag, so two of
        // the four rows are read and the progress is 2 * 70 / 4 = 35.
        if (row == 2) Globals::setSelectedDevice(nullptr);
    };
    ReaderCommon::setReadDisplay(display);
    read(Schema::IOS8);
    EXPECT_EQ(reader->itemsRead.load(), 2);
    EXPECT_EQ(reader->Progress_get(), 2 * 70 / 4);
    EXPECT_FALSE(reader->database().isOpen());
}

TEST_F(IOSItemPass, CancelledBeforeTheFirstRowReadsNothing) {
    makeLibrary(Schema::IOS7, {{1}, {2}});
    device->ReadCancelF = true;
    read(Schema::IOS7);
    // The rows are counted before the first cancel check, so the count is known although no row is
    // read.
    EXPECT_EQ(reader->itemCount.load(), 2);
    EXPECT_EQ(reader->itemsRead.load(), 0);
    EXPECT_EQ(device->MediaItemsCount(), 0u);
}

// --- unread columns ---

TEST_F(IOSItemPass, UnreadColumnsAreLoggedOnlyAtDebugLevelTen) {
    makeLibrary(Schema::IOS7, {{42}});
    // 9 and 11 sit on either side of 10: the level has to match exactly, so a higher level does
    // not switch the messages on.
    for (int level : {0, 1, 9, 11}) {
        Globals::debugLevelReader = level;
        TearDown();
        SetUp();
        // TearDown restores the level saved by SetUp, so the wanted level has to be set after both
        // calls.
        Globals::debugLevelReader = level;
        makeLibrary(Schema::IOS7, {{42}});
        read(Schema::IOS7);
        EXPECT_FALSE(newLog().contains(QStringLiteral("Not read(")));
    }
    TearDown();
    SetUp();
    Globals::debugLevelReader = 10;
    makeLibrary(Schema::IOS7, {{42}});
    read(Schema::IOS7);
    const QString log = newLog();
    // Key columns that serve only for joining have no rule that stores them in the item, so they
    // show up as unread, with table, column and value.
    EXPECT_TRUE(log.contains(QStringLiteral("Not read(rsTableItem): item_pid: 42: 8")));
    EXPECT_TRUE(log.contains(QStringLiteral("Not read(rsTableItemExtra): location_kind_id: 1: 8")));
    EXPECT_TRUE(log.contains(QStringLiteral("Not read(rsTableGenre): genre_id: 1: 8")));
    // a column with a rule is never logged
    EXPECT_FALSE(log.contains(QStringLiteral("Not read(rsTableGenre): genre:")));
    EXPECT_FALSE(log.contains(QStringLiteral("Not read(rsTableItemExtra): title:")));
}

// --- statements and registration ---

TEST_F(IOSItemPass, EachStatementIsPreparedOncePerPass) {
    // With 300 items, preparing anything per row would push the count into the hundreds, so the
    // expected 2 proves that the statements are reused.
    IOS7LibraryFixture::generate(dbPath, Schema::IOS7, 300, 0, 7);
    IOS7ItemReader ios7;
    ios7.readItems(*reader);
    EXPECT_EQ(reader->itemsRead.load(), 300);
    EXPECT_EQ(ios7.prepareCount(), 2);  // the item rows joined to their nine tables, and their count

    device->clearMedia();
    device->CategoryPlaylists_create();
    reader = std::make_shared<MediaLibraryReader>();
    reader->setDevice(device);
    reader->setDatabaseFile(FolderItem(dbPath));
    IOS8ItemReader ios8;
    ios8.readItems(*reader);
    EXPECT_EQ(ios8.prepareCount(), 2);
    // The static counter is asked through IOS7ItemReader but reports the latest pass, which here
    // was the iOS 8 one.
    EXPECT_EQ(IOS7ItemReader::lastPrepareCount(), 2);
}

TEST_F(IOSItemPass, RegisteredReadersSwitchTheLocationKindByVersion) {
    // Has to run before create() below, which is expected to return the readers registered here.
    IOS7ItemReader::registerReaders();
    // One protected item in an iOS 7 library serves all versions, so a difference in kind text or
    // protection can come only from the reader chosen.
    makeLibrary(Schema::IOS7, {{1, 1, 10, 2}});
    const struct {
        const char* version;
        bool kindText;
    } cases[] = {{"7.0", true}, {"7.1.2", true}, {"8.0", false}, {"8.4.1", false}, {"12.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        device->clearMedia();
        device->CategoryPlaylists_create();
        // The version text is first cut to its leading number, then mapped to a generation. 7.x
        // must give the reader that uses the location kind; 8.0 and above, including the two-digit
        // 12.1, the one that does not.
        const auto generation =
            MediaLibraryItemReaders::generationFor(MediaLibraryItemReaders::leadingVersion(QString::fromLatin1(c.version)));
        auto pass = MediaLibraryItemReaders::create(generation);
        ASSERT_TRUE(pass);
        pass->readItems(*reader);
        ASSERT_TRUE(item(QStringLiteral("1")));
        EXPECT_EQ(!item(QStringLiteral("1"))->kindText.isEmpty(), c.kindText);
        EXPECT_EQ(item(QStringLiteral("1"))->isProtected, c.kindText ? 1u : 0u);
    }
}

}  // namespace
