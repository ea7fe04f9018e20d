// The iPod SQLite reader: opening, the item pass, kinds and paths, the playlist pass and
// the reader thread, over databases built from SQL text.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QProcess>

#include "core/AppTimer.h"
#include "core/Globals.h"
#include "core/LoggerTestFakes.h"
#include "core/Threads.h"
#include "devices/IPodDiskDevice.h"
#include "fixtures/ModelBuilder.h"
#include "fixtures/ipodsqlite/IPodSqliteFixture.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "readers/IPodSqliteReader.h"
#include "readers/ReaderCommon.h"

using IPodSqliteFixture::Volume;

namespace {

// The title is pasted between single quotes without escaping, so it must not contain an
// apostrophe. It is also the last argument filled in, so a percent sign in it is not taken for a
// placeholder.
QString itemRow(qint64 pid, qint32 kind, const QString& title = QStringLiteral("T")) {
    return QStringLiteral("INSERT INTO item (pid, media_kind, title) VALUES (%1, %2, '%3');").arg(pid).arg(kind).arg(title);
}

// Holds one device and one reader, new for each test because googletest builds a fresh fixture
// object per test. Tests here call the passes directly on the test's own thread; the derived
// thread fixture goes through Start instead.
class IPodSqlite : public LoggerFixture {
protected:
    void SetUp() override {
        LoggerFixture::SetUp();
        device = std::make_shared<IPodDiskDevice>(DeviceLayer::program());
        device->setDeviceName(QStringLiteral("Nano"));
        device->setDatabaseKind(QStringLiteral("iPod, SQLite DB"));
        // The item pass files its rows into category playlists that must already exist. Without
        // them it stops before the first row, as EmptyItemTableAndMissingCategory shows by
        // removing a single one.
        device->CategoryPlaylists_create();
        Globals::setSelectedDevice(device);
        reader->setDevice(device);
        reader->setOptions({/*pauses*/ false, /*libraryStep*/ true, /*logFailures*/ true});
    }
    void TearDown() override {
        // The selected device is global state, so it is cleared here; otherwise the next test
        // would start with this test's device still selected.
        Globals::setSelectedDevice(nullptr);
        LoggerFixture::TearDown();
    }
    // Points the device at a volume. DatabaseFile receives the folder that holds Library.itdb,
    // Locations.itdb and Dynamic.itdb, not one of those files. The volume is handed back so that a
    // test can reach the files and spoil them.
    Volume use(const Volume& v) {
        device->DatabaseFile = v.itlp;
        device->MusicFolder = v.music;
        return v;
    }
    // Takes SQL text for the three databases in the order library, locations, dynamic. A test may
    // call it repeatedly: the device is then pointed at the newest volume.
    Volume volume(const QString& lib, const QString& loc = {}, const QString& dyn = {}) {
        return use(IPodSqliteFixture::makeVolume(TestEnv::freshFolder(QStringLiteral("vol")), lib, loc, dyn));
    }
    // The order matters: a playlist entry is resolved against the items the first pass has put
    // into the device, and an entry whose item is not there is dropped with a log line. No open
    // call is needed first, since the item pass opens the databases itself.
    void read() {
        reader->MediaItems_read();
        reader->Playlists_read();
    }
    // Callers dereference the result at once, so the key must be one of the existing category
    // keys, spelled in full with its leading number.
    std::shared_ptr<Playlist> category(const char* key) const { return device->PlaylistByKey(QString::fromLatin1(key)); }
    // Gives the music folder with one colon at its end, whether or not absolutePath already
    // supplies it, so that a relative colon path such as F12:QWER.mp3 can be appended directly.
    QString musicPrefix() const {
        QString p = device->MusicFolder.absolutePath();
        return p.endsWith(':') ? p : p + ':';
    }

    std::shared_ptr<IPodDiskDevice> device;
    std::shared_ptr<IPodSQLiteReader> reader = std::make_shared<IPodSQLiteReader>();
};

}  // namespace

// --- opening ---

TEST_F(IPodSqlite, OpenFailuresAreReportedPerFile) {
    struct Case {
        const char* file;
        bool junk;  // present but no database, else missing
        const char* message;
    };
    // A missing file and a damaged one carry different tags for Dynamic.itdb, sq3 and sq4, while
    // the other two files keep the same tag in both situations. The 26 is SQLite's result code for
    // a file that is not a database.
    const Case cases[] = {
        {"Library.itdb", false, "iPod DB file not found (sq1)."},
        {"Locations.itdb", false, "iPod DB file not found (sq2)."},
        {"Dynamic.itdb", false, "iPod DB file not found (sq3)."},
        {"Library.itdb", true, "Could not open device database (sq1): file is not a database: 26"},
        {"Locations.itdb", true, "Could not open device database (sq2): file is not a database: 26"},
        {"Dynamic.itdb", true, "Could not open device database (sq4): file is not a database: 26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Starts the logger over for each case, so that the two queued reports counted at the end
        // belong to this case. The sender is replaced by one that drops the text, so reports stay
        // in the queue's record and go nowhere.
        Logger::resetForTests();
        Logger::setOnlineCheck([] { return true; });
        Logger::setReportSender([](const QString&) {});
        // Begins with a complete, readable volume and then spoils one file, so the failure can
        // come from that file alone.
        const Volume v = volume(itemRow(1, 1));
        const FolderItem f = v.itlp.child(QString::fromLatin1(c.file));
        QFile::remove(f.posixPath());
        // writeFile expects a path relative to the test root, hence the cut of the root path plus
        // one slash. 2048 bytes of 'j' lack the header text that SQLite looks for at the start of
        // a database, which leads to code 26.
        if (c.junk) TestEnv::writeFile(f.posixPath().mid(TestEnv::root().posixPath().size() + 1), QByteArray(2048, 'j'));
        // Remembering the log size lets the exact comparison below see just the lines written from
        // here on, not those of earlier cases.
        const qint64 start = logSize();
        EXPECT_FALSE(reader->Databases_open());
        EXPECT_FALSE(reader->databasesOpen());
        // With no database open, the pass tries to open them again and fails in the same way. That
        // is the second copy of the message expected in the log and in the queue.
        reader->MediaItems_read();
        EXPECT_EQ(device->MediaItemsCount(), 0u);
        QFile log(TestEnv::constants().logFile.posixPath());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        log.seek(start);
        const QString text = withoutStamps(QString::fromUtf8(log.readAll()));
        EXPECT_EQ(text, QString::fromLatin1(c.message) + '\n' + QString::fromLatin1(c.message) + '\n');
        EXPECT_EQ(queuedTexts().count(QString::fromLatin1(c.message)), 2);  // sent as error reports
    }
}

// --- the item pass ---

TEST_F(IPodSqlite, RichRowFillsEveryField) {
    use(IPodSqliteFixture::makeVolumeFromSample(TestEnv::freshFolder("rich"), QStringLiteral("RichItem.sql")));
    read();
    ASSERT_EQ(device->MediaItemsCount(), 1u);
    const MediaItem& it = *device->MediaItemAt(0);
    // The pid is kept as signed 64-bit decimal text. Read as unsigned, the same bits would give
    // 10376293541461622785, and lookups by key would miss the item.
    EXPECT_EQ(it.itemKey, QStringLiteral("-8070450532247928831"));
    EXPECT_EQ(it.pid, it.itemKey);
    EXPECT_EQ(it.kindText, QStringLiteral("MPEG audio file"));
    EXPECT_EQ(it.album, QStringLiteral("Kind of Blue"));
    EXPECT_EQ(it.albumArtist, QStringLiteral("Miles Davis Sextet"));
    EXPECT_EQ(it.artist, QStringLiteral("Miles Davis"));
    EXPECT_EQ(it.bpm, 136u);
    EXPECT_EQ(it.bitRate, 256u);
    EXPECT_EQ(it.bookmarkTime, 1234.5);
    EXPECT_EQ(it.comment, QStringLiteral("It's a classic"));
    EXPECT_EQ(it.compilation, 1u);
    EXPECT_EQ(it.composer, QStringLiteral("Miles Davis"));
    // Measured from 2001-01-01 00:00:00, the four dates lie 1, 2147483647, 86400 and -1 seconds
    // away. They cover the largest signed 32-bit value and a moment before the starting point.
    EXPECT_EQ(it.datePlayed, QStringLiteral("2001.01.01 00:00:01"));
    EXPECT_EQ(it.dateSkipped, QStringLiteral("2069.01.19 03:14:07"));
    EXPECT_EQ(it.dateModified, QStringLiteral("2001.01.02 00:00:00"));
    EXPECT_EQ(it.dateReleased, QStringLiteral("2000.12.31 23:59:59"));
    EXPECT_EQ(it.description, QStringLiteral("Modal jazz"));
    EXPECT_EQ(it.discNumber, 1u);
    EXPECT_EQ(it.discCount, 1u);  // completed from the disc number
    EXPECT_EQ(it.episodeID, QStringLiteral("E1"));
    EXPECT_EQ(it.eqPreset, QStringLiteral("Jazz EQ"));
    EXPECT_EQ(it.genre, QStringLiteral("Jazz"));
    EXPECT_EQ(it.grouping, QStringLiteral("Side A"));
    EXPECT_EQ(it.mediaKind, 1);
    EXPECT_EQ(it.sourcePath, musicPrefix() + QStringLiteral("F12:QWER.mp3"));
    EXPECT_EQ(it.fileExtension, QStringLiteral("mp3"));
    EXPECT_EQ(it.hasLyrics, 1u);
    EXPECT_EQ(it.isMovie, 0);
    EXPECT_EQ(it.name, QStringLiteral("So What"));
    EXPECT_EQ(it.playCount, 12u);
    EXPECT_EQ(it.playCountRecent, 3u);
    EXPECT_EQ(it.rating, 80u);
    EXPECT_EQ(it.rememberBookmark, 1u);
    EXPECT_EQ(it.sampleRate, 44100u);
    EXPECT_EQ(it.show, QStringLiteral("Series"));
    // 5368709120 is 5 times 2^30, above the 4294967295 that 32 bits can hold, so a size narrowed
    // on its way from the database would show here.
    EXPECT_EQ(it.size, 5368709120ull);
    EXPECT_EQ(it.skipCount, 2u);
    EXPECT_EQ(it.skipCountRecent, 1u);
    EXPECT_EQ(it.excludeFromShuffle, 1u);
    EXPECT_EQ(it.sortAlbum, QStringLiteral("Kind of Blue (sort)"));
    EXPECT_EQ(it.sortAlbumArtist, QStringLiteral("Davis Sextet"));
    EXPECT_EQ(it.sortArtist, QStringLiteral("Davis, Miles"));
    EXPECT_EQ(it.sortComposer, QStringLiteral("Davis, M."));
    EXPECT_EQ(it.episodeSortID, QStringLiteral("12"));
    EXPECT_EQ(it.sortName, QStringLiteral("So What (sort)"));
    EXPECT_EQ(it.sortShow, QStringLiteral("Series (sort)"));
    // One hour, two minutes and five seconds, 3725 seconds in total: the hour part appears and the
    // minutes are padded to two digits. An item without a time gives 0:00 in the next test.
    EXPECT_EQ(it.totalTimeText, QStringLiteral("1:02:05"));
    // Start and stop times are in microseconds: this is 30 seconds, and the stop time below is
    // 5000 seconds, or 83 minutes 20 seconds.
    EXPECT_EQ(it.startTime, 30000000ull);
    EXPECT_EQ(it.stopTime, 5000000000ull);  // past 71.6 minutes: kept whole
    EXPECT_EQ(it.trackNumber, 1u);
    EXPECT_EQ(it.trackCount, 5u);
    EXPECT_EQ(it.volume, 25u);
    EXPECT_EQ(it.year, 1959u);
    // Compares addresses, not contents: the index by key must lead to the same object that stands
    // in the item list.
    EXPECT_EQ(device->MediaItemById(it.itemKey).get(), &it);
    EXPECT_EQ(category("300 categoryPlaylist: All Music")->items.size(), 1u);
    EXPECT_EQ(reader->ItemCount.load(), 1);
    EXPECT_EQ(reader->ItemsRead.load(), 1);
}

TEST_F(IPodSqlite, NullsAndMissingRowsGiveEmptyTextsAndZeros) {
    // The row sets nothing but the pid, and no location row goes with it, so lookups for this item
    // find nulls, defaults or no row at all. The genre map does have an entry for 0, whose text
    // counts as no genre.
    volume(QStringLiteral("INSERT INTO item (pid) VALUES (42);"
                          "INSERT INTO genre_map VALUES (0, 'unknown GENRE');"));
    reader->MediaItems_read();
    ASSERT_EQ(device->MediaItemsCount(), 1u);
    const MediaItem& it = *device->MediaItemAt(0);
    EXPECT_EQ(it.itemKey, QStringLiteral("42"));
    EXPECT_EQ(it.genre, QString());  // "Unknown Genre" in any case
    for (const CompactText* t : {&it.name, &it.album, &it.kindText, &it.sourcePath, &it.fileExtension, &it.datePlayed,
                             &it.dateModified, &it.show, &it.episodeSortID})
        EXPECT_TRUE(t->isEmpty()) << t->toStdString();
    EXPECT_EQ(it.size, 0u);
    EXPECT_EQ(it.playCount, 0u);
    EXPECT_EQ(it.bookmarkTime, 0.0);
    EXPECT_EQ(it.totalTimeText, QStringLiteral("0:00"));
    EXPECT_EQ(category("990 categoryPlaylist: All Unknown")->items.size(), 1u);
}

// A per-item query that fails at the fifth row ends the pass there; the playlists are
// still read.
TEST_F(IPodSqlite, AFailingRowStopsTheItemPassButNotThePlaylists) {
    QString lib, loc;
    for (int pid = 1; pid <= 6; ++pid) {
        lib += itemRow(pid, 1);
        // The text holds %1 twice, and a single arg call fills both, so item 2 gets the location
        // F00/A2.mp3. The rows go into location_data, which the view defined below reads.
        loc += QStringLiteral("INSERT INTO location_data VALUES (%1, 'F00/A%1.mp3', 10);").arg(pid);
    }
    // The playlist refers to item 2, which is filed before the failure at item 5, so its entry can
    // still be resolved.
    lib += QStringLiteral("INSERT INTO container (pid, name) VALUES (900, 'List');"
                          "INSERT INTO item_to_container VALUES (2, 900, 0);");
    // A view takes the place of the location table to make one row fail while it is being read.
    // SQLite's abs raises an integer overflow for -9223372036854775808, as the positive value does
    // not fit 64 bits, and CASE evaluates it for item 5 alone. The setup is put in front of the
    // collected inserts because they need location_data to exist.
    loc = QStringLiteral("DROP TABLE location; CREATE TABLE location_data (item_pid INTEGER PRIMARY KEY, location TEXT, file_size INTEGER);"
                         "CREATE VIEW location AS SELECT item_pid, location, file_size + CASE WHEN item_pid = 5 "
                         "THEN abs(-9223372036854775808) ELSE 0 END AS file_size FROM location_data;") + loc;
    volume(lib, loc);
    read();
    EXPECT_EQ(device->MediaItemsCount(), 4u);
    // ItemsRead stops with the four filed rows, whereas ItemCount keeps the size of the whole
    // table, 6, which is determined independently of how far the pass gets.
    EXPECT_EQ(reader->ItemsRead.load(), 4);
    EXPECT_EQ(reader->ItemCount.load(), 6);
    EXPECT_TRUE(withoutStamps(newLog()).contains(QStringLiteral("DB 23iPod get: integer overflow: 1\n")));
    EXPECT_TRUE(queuedTexts().contains(QStringLiteral("DB 23iPod get: integer overflow: 1")));
    ASSERT_EQ(device->PlaylistsCount(), 1u);
    EXPECT_EQ(device->PlaylistAt(0)->entries.size(), 1u);
}

TEST_F(IPodSqlite, EmptyItemTableAndMissingCategory) {
    volume(QString());
    reader->MediaItems_read();
    // An empty table is a valid result, not a failure: the count is zero and the failure text
    // stays empty.
    EXPECT_EQ(reader->ItemCount.load(), 0);
    EXPECT_EQ(reader->lastFailure(), QString());

    volume(itemRow(1, 1));
    // The one item is music, so no row needs the podcast category. The pass still ends with
    // nothing added, which shows that the categories are checked at the start and not when a row
    // first needs one.
    device->removePlaylistByKey(QStringLiteral("700 categoryPlaylist: All Podcasts"));
    reader->MediaItems_read();
    EXPECT_EQ(device->MediaItemsCount(), 0u);
    EXPECT_TRUE(reader->lastFailure().startsWith(QStringLiteral("MediaItems_read SQL(start): Category playlist missing")))
        << reader->lastFailure().toStdString();
}

// --- kinds, categories and paths ---

TEST_F(IPodSqlite, KindsFileIntoOneCategoryAndUnknownKindsAreReported) {
    struct Case {
        qint32 kind;
        const char* key;
    };
    // The kind is matched as a whole number, not bit by bit. 33, which is 32 + 1, is a music
    // video, but 3, which is 2 + 1, is unknown although 1 and 2 are both known. -1, with every bit
    // set, is unknown as well.
    const Case cases[] = {
        {1, "300 categoryPlaylist: All Music"},        {256, "300 categoryPlaylist: All Music"},
        {173531, "300 categoryPlaylist: All Music"},   {2, "500 categoryPlaylist: All Movies"},
        {1024, "700 categoryPlaylist: All Podcasts"},   {8198, "700 categoryPlaylist: All Podcasts"},
        {8, "900 categoryPlaylist: All Books"},         {33, "400 categoryPlaylist: All Music Videos"},
        {64, "600 categoryPlaylist: All TV Shows"},     {2097154, "800 categoryPlaylist: All iTunes U"},
        {2105346, "800 categoryPlaylist: All iTunes U"}, {1048577, "950 categoryPlaylist: All Voice Memos"},
        {0, "990 categoryPlaylist: All Unknown"},       {3, "990 categoryPlaylist: All Unknown"},
        {37, "990 categoryPlaylist: All Unknown"},      {8228, "990 categoryPlaylist: All Unknown"},
        {-1, "990 categoryPlaylist: All Unknown"},
    };
    QString lib;
    int pid = 100;
    // Gives the items pids 101 to 117 in table order. The checks below rely on this when they pair
    // case i with the item at index i.
    for (const Case& c : cases) lib += itemRow(++pid, c.kind);
    volume(lib);
    reader->MediaItems_read();
    ASSERT_EQ(device->MediaItemsCount(), std::size(cases));
    EXPECT_EQ(category("200 categoryPlaylist: All Media")->items.size(), std::size(cases));
    // Adds up the sizes of the categories other than All Media. A sum equal to the number of
    // cases, together with the key check in the loop below, means that no item was filed into two
    // of them.
    size_t others = 0;
    for (const auto& cat : Playlist::categoryTable())
        if (cat.key != QStringLiteral("200 categoryPlaylist: All Media")) others += device->PlaylistByKey(cat.key)->items.size();
    EXPECT_EQ(others, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(IPodSQLiteReader::categoryKeyFor(cases[i].kind), QString::fromLatin1(cases[i].key)) << cases[i].kind;
        EXPECT_TRUE(category(cases[i].key)->itemKeys.hasKey(device->MediaItemAt(i)->itemKey)) << cases[i].kind;
    }
    int reports = 0;
    // Five cases are unknown: 0, 3, 37, 8228 and -1. Each gives its own report; they are not
    // merged although they start alike.
    for (const QString& t : queuedTexts()) reports += t.startsWith(QStringLiteral("Unknown category, iPod s: kind i:'"));
    EXPECT_EQ(reports, 5);
}

TEST_F(IPodSqlite, UnknownKindReportLine) {
    volume(QStringLiteral("INSERT INTO genre_map VALUES (3, 'Rock'); INSERT INTO location_kind_map VALUES (0, 'MPEG audio file');"
                          "INSERT INTO item (pid, media_kind, genre_id, title, artist, album) VALUES (9, 0, 3, 'Song', 'A', 'B');"),
           QStringLiteral("INSERT INTO location VALUES (9, 'F00/ABCD.mp3', 4096);"));
    reader->MediaItems_read();
    // Compares the complete text, so a changed label, order or quote fails here. The genre and the
    // kind text come resolved through their map tables, the path is already in colon form, and
    // fields without a value appear as empty quotes.
    EXPECT_EQ(queuedTexts(), QStringList({QStringLiteral(
        "Unknown category, iPod s: kind i:'0' genre:'Rock' fileType:'' mediaKind_str:'MPEG audio file' name:'Song' "
        "artist:'A' album:'B' season:'' show:'' size:'4096' path:'") + musicPrefix() +
        QStringLiteral("F00:ABCD.mp3' composer:''")}));
}

TEST(IPodSqlitePaths, LocationsBecomeColonPathsInsideTheMusicFolder) {
    struct Case {
        const char* location;
        const char* path;  // after the music folder; nullptr: no path
        const char* extension;
    };
    // A path is refused when the location is empty, starts with a slash, climbs with two dots, or
    // contains a colon or backslash. The colon is refused because it becomes the separator in the
    // result. The extension is worked out separately, from the last dot on, so a refused location
    // can still yield mp3.
    const Case cases[] = {
        {"F12/QWER.mp3", "F12:QWER.mp3", "mp3"},
        {"F12/AB.CD.mp3", "F12:AB.CD.mp3", "mp3"},
        {"F12/NOEXT", "F12:NOEXT", ""},
        {"", nullptr, ""},
        {"/etc/passwd", nullptr, ""},
        {"F12/../../x.mp3", nullptr, "mp3"},
        {"F12:..:x.mp3", nullptr, "mp3"},
        {"F12\\x.mp3", nullptr, "mp3"},
    };
    const QString music = QStringLiteral("J.B. Nano:iPod_Control:Music:");
    for (const Case& c : cases) {
        const QString location = QString::fromLatin1(c.location);
        EXPECT_EQ(IPodSQLiteReader::sourcePathFor(music, location), c.path ? music + QString::fromLatin1(c.path) : QString())
            << c.location;
        EXPECT_EQ(MediaItem::extensionFromLocation(location), QString::fromLatin1(c.extension)) << c.location;
    }
    // A NUL character cannot be part of the table above, since fromLatin1 ends a C string at the
    // first NUL, so this location is put together from QStrings.
    EXPECT_FALSE(IPodSQLiteReader::locationIsSafe(QStringLiteral("F00/a") + QChar(0) + QStringLiteral(".mp3")));
}

TEST_F(IPodSqlite, DiscCountsAndDuplicatePids) {
    // Pid 1 has to come up twice, so a copy titled 'later' goes into a second table, and a view
    // named item joins both. The copy arrives fifth, after the four original rows.
    volume(QStringLiteral("INSERT INTO item (pid, media_kind, disc_number, disc_count) VALUES (1, 1, 2, 0), (2, 1, 0, 0), (3, 1, 1, 3), (4, 1, 3, 1);") +
           QStringLiteral("CREATE TABLE dup AS SELECT * FROM item WHERE pid = 1; UPDATE dup SET title = 'later';"
                          "ALTER TABLE item RENAME TO item_t; CREATE VIEW item AS SELECT * FROM item_t UNION ALL SELECT * FROM dup;"));
    reader->MediaItems_read();
    ASSERT_EQ(device->MediaItemsCount(), 5u);
    // A count of 0 is completed from the disc number, so disc 2 of 0 becomes 2, and 0 of 0 stays
    // 0. A count that is present is kept, even when smaller than the number: disc 3 of 1 stays 1.
    // The last value is the copy of the first row.
    const quint32 counts[] = {2, 0, 3, 1, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(device->MediaItemAt(i)->discCount, counts[i]) << i;
    // With a repeated pid, both items stay in the lists but the index by key leads to the later
    // one. Hence the music category has 5 items and just 4 keys.
    EXPECT_EQ(device->MediaItemById(QStringLiteral("1"))->name, QStringLiteral("later"));
    EXPECT_EQ(category("300 categoryPlaylist: All Music")->items.size(), 5u);
    EXPECT_EQ(category("300 categoryPlaylist: All Music")->itemKeys.count(), 4);
}

// --- the playlist pass ---

TEST_F(IPodSqlite, PlaylistFiltersSmartMarksAndEntries) {
    // Four of the eight containers must be left out: the hidden one, the Genius one and those with
    // distinguished kinds 11 and 34. Smart has criteria of one byte and EmptyCriteria a blob of
    // length zero, which does not make a playlist smart. Item 777 does not exist.
    volume(itemRow(1, 1) + itemRow(2, 1) + QStringLiteral(
        "INSERT INTO container (pid, name, is_hidden, smart_is_genius, distinguished_kind, smart_criteria, parent_pid) VALUES"
        " (10, 'Plain', 0, 0, 0, NULL, 0), (11, 'Hidden', 1, 0, 0, NULL, 0), (12, 'Genius', 0, 1, 0, NULL, 0),"
        " (13, 'Kind11', 0, 0, 11, NULL, 0), (14, 'Kind34', 0, 0, 34, NULL, 0), (15, 'Smart', 0, 0, 0, x'01', 10),"
        " (16, 'EmptyCriteria', 0, 0, 0, x'', 0), (17, 'NoEntries', 0, 0, 0, NULL, 0);"
        "INSERT INTO item_to_container VALUES (1, 10, 0), (2, 10, 1), (1, 10, 2), (1, 15, 0), (777, 16, 0), (2, 16, 1);"));
    read();
    QStringList names;
    for (const auto& p : device->PlaylistsSnapshot()) names << p->name.get();
    EXPECT_EQ(names, QStringList({"Plain", "Smart", "EmptyCriteria", "NoEntries"}));
    const auto& plain = *device->PlaylistAt(0);
    ASSERT_EQ(plain.entries.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(plain.entries[i]->position, i + 1);
    // Plain lists items 1, 2, 1. The repeated track gets an entry and position of its own, but
    // both entries share one item object.
    EXPECT_EQ(plain.entries[0]->item, plain.entries[2]->item);
    EXPECT_EQ(plain.itemKey, QStringLiteral("10"));
    EXPECT_EQ(plain.databaseID, QStringLiteral("10"));
    EXPECT_FALSE(plain.isSmart);
    const auto& smart = *device->PlaylistAt(1);
    EXPECT_TRUE(smart.isSmart);
    EXPECT_EQ(smart.parentID, QStringLiteral("10"));
    EXPECT_EQ(smart.entries.size(), 1u);
    const auto& unknown = *device->PlaylistAt(2);
    EXPECT_FALSE(unknown.isSmart);
    ASSERT_EQ(unknown.entries.size(), 1u);
    // The entry for item 777 came first and was dropped. Positions are given to entries that are
    // kept, so item 2 takes position 1 and no gap is left.
    EXPECT_EQ(unknown.entries[0]->position, 1);
    EXPECT_TRUE(device->PlaylistAt(3)->entries.empty());
    EXPECT_EQ(device->PlaylistByKey(QStringLiteral("15")).get(), &smart);
    EXPECT_TRUE(withoutStamps(newLog()).contains(QStringLiteral("ID not found. This was likely a protected book (old scool): 777\n")));
    // Counts the rows met, not the entries kept: 3 in Plain, 1 in Smart and 2 in EmptyCriteria,
    // including the one for the absent item 777.
    EXPECT_EQ(reader->EntryCount.load(), 6);
    EXPECT_EQ(reader->PlaylistCount.load(), 8);
    // Containers that are filtered out count as read too; otherwise the progress of this pass
    // would stop short of 100.
    EXPECT_EQ(reader->PlaylistsRead.load(), 8);
    EXPECT_EQ(reader->Progress(), 100);
}

TEST_F(IPodSqlite, EmptyContainerTableShowsSeventyPerCent) {
    volume(itemRow(1, 1));
    read();
    EXPECT_EQ(device->PlaylistsCount(), 0u);
    EXPECT_EQ(reader->PlaylistCount.load(), 0);
    // PlaylistsRead becomes 1 although there is nothing to read, while PlaylistCount stays 0.
    // Progress then shows the full share of the item pass, 70, and must not divide by the zero
    // count.
    EXPECT_EQ(reader->PlaylistsRead.load(), 1);
    EXPECT_EQ(reader->Progress(), 70);
}

TEST_F(IPodSqlite, EntriesQueryErrorKeepsTheEarlierPlaylists) {
    // The view makes the entries query overflow for container 3 alone. A and B are complete by
    // then; C is not added, and D is not reached.
    volume(itemRow(1, 1) + QStringLiteral(
        "INSERT INTO container (pid, name) VALUES (1, 'A'), (2, 'B'), (3, 'C'), (4, 'D');"
        "ALTER TABLE item_to_container RENAME TO itc;"
        "INSERT INTO itc VALUES (1, 1, 0), (1, 2, 0), (1, 3, 0);"
        "CREATE VIEW item_to_container AS SELECT item_pid + CASE WHEN container_pid = 3 THEN abs(-9223372036854775808) ELSE 0 END"
        " AS item_pid, container_pid FROM itc;"));
    read();
    ASSERT_EQ(device->PlaylistsCount(), 2u);
    EXPECT_EQ(reader->PlaylistsRead.load(), 2);
    EXPECT_TRUE(queuedTexts().contains(QStringLiteral("DB p23iPod get: integer overflow: 1")));
}

TEST(IPodSqliteProgress, FiguresOfThePasses) {
    IPodSQLiteReader r;
    EXPECT_EQ(r.Progress(), 0);
    r.ItemCount = 3;
    r.ItemsRead = 1;
    // The item pass has 70 points: 70 * 1 / 3 is 23.3, cut to 23.
    EXPECT_EQ(r.Progress(), 23);
    r.PlaylistCount = 7;
    r.PlaylistsRead = 2;
    // Once there is a playlist count, the item share is taken as a full 70 even though the item
    // counters still say 1 of 3. The playlists add 30 * 2 / 7, which is 8.57, and 78.57 is cut to
    // 78.
    EXPECT_EQ(r.Progress(), 78);
}

// --- the reader thread ---

namespace {

// Takes the place of the window during a threaded read. It records the progress, labels and
// sidebar builds it is given, and offers two ways to steer the read: holding it in the wait for
// the window, and a hook called from inside the item pass.
class FakeDisplay : public ReadDisplay {
public:
    // The reader starts this timer and waits for its mode to become off. The action switches it
    // off at the first tick, so by default the wait is short.
    AppTimer readTimer{QStringLiteral("test.read"), 10, [](AppTimer& t) { t.setMode(AppTimer::ModeOff); }};
    std::atomic<bool> holdWindow{false};
    std::atomic<int> updateWindowCalls{0};
    // Set this before Start: the read calls it while running, and nothing guards the assignment.
    std::function<void(int)> onUpdateWindowCall;
    std::mutex m;
    QStringList labels;
    QList<int> progress;
    int sidebars = 0;

    AppTimer* DatabaseReadTimer() override {
        // An empty action leaves the timer running, so the wait lasts until the read is cancelled
        // or the device is deselected. holdWindow must therefore be set before Start.
        if (holdWindow) readTimer.setAction([](AppTimer&) {});
        return &readTimer;
    }
    // True once the reader is inside its wait for the window: it has started the read timer.
    bool reachedWindowWait() const {
        // Gives up after about 30 seconds, 6000 rounds of 5 ms, so a reader that does not reach
        // the wait gives a failed assertion and not a hanging test.
        for (int i = 0; i < 6000 && readTimer.mode() != AppTimer::ModeMultiple; ++i) Threads::sleepMs(5);
        return readTimer.mode() == AppTimer::ModeMultiple;
    }
    void DeviceReadProgress_set(int value) override { progress << value; }
    void BuildSidebar(const QString&) override { ++sidebars; }
    void CountLabel_SetText(const QString& text, bool) override {
        std::lock_guard<std::mutex> lock(m);
        labels << text;
    }
    // The number of calls tells the hook which row is being read. The interface makes the method
    // const, hence the cast to raise the counter. False reports that no update window is open.
    bool UpdateWindowOpen() const override {
        const int n = ++const_cast<FakeDisplay*>(this)->updateWindowCalls;
        if (onUpdateWindowCall) onUpdateWindowCall(n);
        return false;
    }
};

class IPodSqliteThread : public IPodSqlite {
protected:
    void SetUp() override {
        IPodSqlite::SetUp();
        ReaderCommon::setReadDisplay(display);
        // Replaces the options set by the base fixture, so it must come after its SetUp. The
        // library step is off here; the test that needs it switches it on again.
        reader->setOptions({/*pauses*/ true, /*libraryStep*/ false, /*logFailures*/ true});
    }
    void TearDown() override {
        ReaderCommon::setReadDisplay(nullptr);
        IPodSqlite::TearDown();
    }
    // Runs the event loop until the reader is finished with its timer, or 20 s.
    bool waitDone(std::weak_ptr<IPodSQLiteReader> weak) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            // The reader hands work to the main thread through timers and queued calls, so the
            // loop has to process events; merely sleeping here would leave that work undone.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            auto r = weak.lock();
            if (!r) return true;
            // All of these must hold: the thread has ended, the progress timer was not started or
            // is off again, ReadingF is cleared, and no worker is alive. Checking the thread alone
            // would let a test look at the results while closing steps are still pending.
            if (!r->threadRunning() && (!r->progressTimerStarted() || r->progressTimer()->mode() == AppTimer::ModeOff) &&
                !device->ReadingF.load() && device->WorkersAlive.load() == 0)
                return true;
        }
        return false;
    }
    std::shared_ptr<FakeDisplay> display = std::make_shared<FakeDisplay>();
};

}  // namespace

TEST_F(IPodSqliteThread, AFullReadEndsAtOneHundredWithTheTreeBuilt) {
    volume(itemRow(1, 1) + itemRow(2, 2) + QStringLiteral("INSERT INTO container (pid, name) VALUES (5, 'L');"
                                                          "INSERT INTO item_to_container VALUES (2, 5, 0);"));
    // The test raises the flag itself before Start. The read has to clear it when it closes, and
    // waitDone does not succeed until that has happened.
    device->ReadingF = true;
    reader->Start(device);
    ASSERT_TRUE(waitDone(reader));
    EXPECT_EQ(device->MediaItemsCount(), 2u);
    EXPECT_EQ(device->PlaylistsCount(), 1u);
    EXPECT_FALSE(reader->databasesOpen());
    ASSERT_FALSE(display->progress.isEmpty());
    EXPECT_EQ(display->progress.last(), 100);
    EXPECT_EQ(display->sidebars, 1);
    // An empty text last means the label was cleared after the counts had been shown.
    EXPECT_EQ(display->labels.last(), QString());
    const QString log = withoutStamps(newLog());
    EXPECT_TRUE(log.contains(QStringLiteral("Got 2 media items.\n"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Got 1 playlists with 1 playlist entries.\n"))) << log.toStdString();
}

TEST_F(IPodSqliteThread, CancelDuringTheWindowWaitStartsNoTimer) {
    volume(itemRow(1, 1));
    display->holdWindow = true;
    device->ReadingF = true;
    reader->Start(device);
    ASSERT_TRUE(display->reachedWindowWait());
    // Cancelling after reachedWindowWait makes sure that the reader is inside the wait. Set
    // earlier, the flag could be noticed before the wait and the test would cover another path.
    device->ReadCancelF = true;
    ASSERT_TRUE(waitDone(reader));
    EXPECT_FALSE(reader->progressTimerStarted());
    EXPECT_EQ(device->MediaItemsCount(), 0u);
    EXPECT_EQ(display->sidebars, 0);
    // The single label is the empty one from the closing steps, which run for a cancelled read as
    // well; no count was shown before it.
    EXPECT_EQ(display->labels, QStringList({QString()}));
    device->ReadCancelF = false;
}

// The read-display wait also ends when another device is selected.
TEST_F(IPodSqliteThread, DeselectingTheDeviceEndsTheWindowWait) {
    volume(itemRow(1, 1));
    display->holdWindow = true;
    device->ReadingF = true;
    reader->Start(device);
    ASSERT_TRUE(display->reachedWindowWait());
    Globals::setSelectedDevice(nullptr);
    ASSERT_TRUE(waitDone(reader));
    EXPECT_EQ(device->MediaItemsCount(), 0u);
}

// Cancel while the tenth row is read: that row is filed, the pass stops before the eleventh.
TEST_F(IPodSqliteThread, CancelStopsAtTheNextRowBoundary) {
    QString lib;
    for (int pid = 1; pid <= 20; ++pid) lib += itemRow(pid, 1);
    volume(lib);
    // The read asks for the update window once per row, so the tenth call falls within the tenth
    // row and the cancel arrives while that row is being handled.
    display->onUpdateWindowCall = [this](int n) {
        if (n == 10) device->ReadCancelF = true;
    };
    device->ReadingF = true;
    reader->Start(device);
    ASSERT_TRUE(waitDone(reader));
    EXPECT_EQ(reader->ItemsRead.load(), 10);
    EXPECT_EQ(device->MediaItemsCount(), 10u);
    EXPECT_EQ(device->PlaylistsCount(), 0u);
    // A cancelled read puts the progress back to 0 and does not leave it at the point it had
    // reached.
    EXPECT_EQ(display->progress.last(), 0);
    device->ReadCancelF = false;
}

// A failure that escapes the thread's own steps still runs the closing steps.
// A finished read lets its reader go through a queued call. When the program ends before
// that call has run, Qt drops it while it clears the event queue under its own lock; the
// reader going then must post nothing, or the program never ends.
TEST(ReaderAtExit, AReleaseLeftInTheEventQueueLetsTheProgramEnd) {
    // The test program runs itself a second time, and the variable tells the child which half to
    // execute. The child queues the release and returns without running the event loop, so the
    // call is still waiting when the program ends.
    if (qEnvironmentVariableIsSet("FL_READER_EXIT_CHILD")) {
        auto reader = std::make_shared<IPodSQLiteReader>();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [reader] {}, Qt::QueuedConnection);
        return;  // the queued call now holds the last reference
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FL_READER_EXIT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // The filter limits the child to this one test, so it goes straight to the branch above.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=ReaderAtExit.*")});
    // A child that hangs at exit shows up here as false after 60 seconds.
    const bool ended = child.waitForFinished(60000);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_TRUE(ended) << "the program did not end: " << out.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // An exit code of 0 would also result if the filter matched no test, so the output must
    // confirm that one test ran and passed.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

TEST_F(IPodSqliteThread, AnEscapingFailureStillClosesAndClearsReading) {
    volume(itemRow(1, 1));
    // Turns the library step on, as this is where the reader calls the bridge whose exception has
    // to escape.
    reader->setOptions({/*pauses*/ true, /*libraryStep*/ true, /*logFailures*/ true});
    auto bridge = std::make_shared<fixtures::FakeBridge>();
    bridge->duringRead = [] { throw IOException(QStringLiteral("library went away")); };
    Globals::setITunes(bridge);
    device->ReadingF = true;
    reader->Start(device);
    // The result is stored and the global bridge removed before the assertion, because a failing
    // ASSERT_TRUE returns at once and would leave the bridge in place for later tests.
    const bool done = waitDone(reader);
    Globals::setITunes(nullptr);
    ASSERT_TRUE(done);
    // Shows that the bridge was really reached, so the closing steps checked below followed its
    // exception and not an earlier stop.
    EXPECT_EQ(bridge->reads, 1);
    EXPECT_FALSE(reader->databasesOpen());
    EXPECT_EQ(display->labels.last(), QString());
    EXPECT_EQ(display->sidebars, 1);
    EXPECT_TRUE(withoutStamps(newLog()).contains(QStringLiteral("library went away")));
}
