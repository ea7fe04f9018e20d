// The iOS media-library reader: fetching the database over the simulated AFC, opening
// it, time stamps, the version choice, progress and the cloud-only report.
#include "fixtures/medialibrary/MediaLibraryTestFixture.h"

#include <QDir>
#include <QFileInfo>
#include <random>

#include "readers/SqliteDbReaderCommon.h"

using namespace mltest;
namespace MLF = MediaLibraryFixture;

namespace {

// Base library with one item; the write-ahead log adds a second one.
QMap<QString, QByteArray> libraryWithWal(const QString& name) {
    // A folder for each name keeps the libraries of one test apart, so the files of one cannot end
    // up beside another.
    const QString work = TestEnv::freshFolder(name).child(QStringLiteral("MediaLibrary.sqlitedb")).posixPath();
    return MLF::withWal(work, itemSql(1, 1, QStringLiteral("In main")), itemSql(2, 1, QStringLiteral("Only in log")));
}

// The result has the same form as that of libraryWithWal(): the key is what follows the library's
// file name, so the main file has the empty key. With no side file in the map, the phone has none
// either.
QMap<QString, QByteArray> plainLibrary(const QString& name, const QString& sql) {
    const QString work = TestEnv::freshFolder(name).child(QStringLiteral("MediaLibrary.sqlitedb")).posixPath();
    MLF::makeDatabase(work, sql);
    return {{QString(), MLF::fileBytes(work)}};
}

}  // namespace

// --- fetching and opening ---

TEST_F(MediaLibraryTest, FetchCopiesTheThreeFilesAndRowsOnlyInTheLogAreRead) {
    const auto files = libraryWithWal(QStringLiteral("wal"));
    // Without a log the second item would have nowhere to be, and the rest of the test would prove
    // nothing.
    ASSERT_TRUE(files.contains(QStringLiteral("-wal")));
    ASSERT_TRUE(connectSimulated(files));
    ASSERT_TRUE(reader->DB_copyFromDevice());
    const FolderItem folder = TestEnv::constants().tempFolder.child(QStringLiteral("SIM-0001"));
    EXPECT_EQ(reader->databaseFile(), folder.child(QStringLiteral("MediaLibrary.sqlitedb")));
    // The copies are compared before read() opens them, since SQLite may change or remove the side
    // files once it works on the database.
    for (const char* s : {"", "-wal", "-shm"})
        EXPECT_EQ(MLF::fileBytes(folder.child(QStringLiteral("MediaLibrary.sqlitedb") + s).posixPath()), files.value(s)) << s;
    read();
    EXPECT_EQ(names(), QStringList({"In main", "Only in log"}));
    EXPECT_EQ(reader->lastFailure(), QString());
}

// A library closed cleanly has no "-wal" or "-shm" beside it: a side file the phone does
// not have is neither copied nor reported. One that is there but cannot be copied keeps
// its red line, and the read goes on without it.
TEST_F(MediaLibraryTest, SideFilesThePhoneLacksAreNoErrorAndFailedOnesAre) {
    const QString wal = QStringLiteral("-wal"), shm = QStringLiteral("-shm");
    // Both side files fail with the same inner text; only the code in front, 85wa or 85sh, tells
    // which of them it was.
    const QString readFailure = QStringLiteral("Error: Buffer write failure: ") + QString::number(MobileDevice::ErrIO);
    const QString walFailed = QStringLiteral("Error reading(85wa): ") + readFailure;
    const QString shmFailed = QStringLiteral("Error reading(85sh): ") + readFailure;
    const struct Case {
        const char* what;
        QStringList onPhone;  // side files the phone has beside the library
        int failFile;         // the file (in copy order, from 1) whose read fails; 0: none
        QStringList copied;   // side files beside the local copy
        QStringList red;
        QStringList names;
    } cases[] = {
        {"none", {}, 0, {}, {}, {"In main"}},
        {"only -wal", {wal}, 0, {wal}, {}, {"In main", "Only in log"}},
        {"only -shm", {shm}, 0, {shm}, {}, {"In main"}},
        {"both", {wal, shm}, 0, {wal, shm}, {}, {"In main", "Only in log"}},
        {"-wal there but unreadable", {wal, shm}, 2, {shm}, {walFailed}, {"In main"}},
        {"-shm there but unreadable", {wal, shm}, 3, {wal}, {shmFailed}, {"In main", "Only in log"}},
        {"-shm there but unreadable, no -wal", {shm}, 2, {}, {shmFailed}, {"In main"}},
    };
    const auto all = libraryWithWal(QStringLiteral("sides"));
    // The map sorts its keys, so -shm stands before -wal here. The copy order is another one:
    // library, -wal, -shm, which is what failFile counts in.
    ASSERT_EQ(all.keys(), QStringList({"", "-shm", "-wal"}));
    ASSERT_TRUE(connectSimulated(all));
    const FolderItem folder = TestEnv::constants().tempFolder.child(QStringLiteral("SIM-0001"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QMap<QString, QByteArray> files{{QString(), all.value(QString())}};
        for (const QString& s : c.onPhone) files.insert(s, all.value(s));
        setDeviceFiles(files);
        // Only files the phone has take a number. With both side files there the -shm is number 3,
        // but in the last case, without a -wal, it is number 2.
        sim->failFirstReadOfFile(c.failFile);
        // The red lines and the queue are compared as a whole below, so each round starts with an
        // empty log and grid, and the two hooks are set again after the reset.
        Logger::resetForTests();
        Logger::setOnlineCheck([] { return true; });
        Logger::setReportSender([](const QString&) {});
        grid.rows.clear();
        // The device is kept through all rounds, so its items have to go or names() would also
        // list those of the round before.
        device->clearMedia();
        reader = std::make_shared<MediaLibraryReader>();
        useDevice(device);

        ASSERT_TRUE(reader->DB_copyFromDevice());
        // Every round copies into the same folder, so a false here also means that no older copy
        // was left behind: "only -shm" comes right after "only -wal" and must find no -wal.
        for (const QString& s : {wal, shm})
            EXPECT_EQ(folder.child(QStringLiteral("MediaLibrary.sqlitedb") + s).exists(), c.copied.contains(s)) << s.toStdString();
        read();
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(gridLines(red()), c.red);
        for (const QString& text : c.red) EXPECT_TRUE(queuedTexts().contains(text)) << text.toStdString();
        EXPECT_EQ(reader->lastFailure(), c.red.isEmpty() ? QString() : c.red.last());
        // A side file that fails is reported, but it does not make the reading a failed one; that
        // is why lastFailure() can hold a text while this one stays empty.
        EXPECT_EQ(reader->readFailure(), QString());
    }
}

TEST_F(MediaLibraryTest, MissingMainFileFailsTheFetch) {
    ASSERT_TRUE(connectSimulated(plainLibrary(QStringLiteral("gone"), itemSql(1, 1))));
    // The phone connects with a library and has it taken away afterwards, so the copy is what
    // fails and not the connection.
    setDeviceFiles({});
    EXPECT_FALSE(reader->DB_copyFromDevice());
    // For the main file "not found" is an error with a red line, unlike for the side files,
    // because without it there is nothing to read.
    const QString text = QStringLiteral("Error reading(85db): Error: File does not exist: ") + MLF::kDevicePath;
    EXPECT_EQ(gridLines(red()), QStringList({text}));
    EXPECT_TRUE(queuedTexts().contains(text));
}

// A log left by the first reading must not be applied to the second reading's copy when
// the device no longer has one: it would bring back the deleted item and hide the new one.
TEST_F(MediaLibraryTest, ALogFromAnEarlierReadingIsNotAppliedToANewCopy) {
    ASSERT_TRUE(connectSimulated(libraryWithWal(QStringLiteral("first"))));
    ASSERT_TRUE(reader->DB_copyFromDevice());
    reader->MediaItems_read();
    ASSERT_EQ(names(), QStringList({"In main", "Only in log"}));

    setDeviceFiles(plainLibrary(QStringLiteral("second"), itemSql(3, 1, QStringLiteral("New"))));
    // A new reader with the same device gets the same temporary folder, which is where the first
    // reading left its files.
    reader = std::make_shared<MediaLibraryReader>();
    useDevice(device);
    ASSERT_TRUE(reader->DB_copyFromDevice());
    const FolderItem folder = TestEnv::constants().tempFolder.child(QStringLiteral("SIM-0001"));
    EXPECT_FALSE(folder.child(QStringLiteral("MediaLibrary.sqlitedb-wal")).exists());
    // The items of the first reading are still on the device object; without this they would mix
    // with the new one and hide the result.
    device->clearMedia();
    reader->MediaItems_read();
    EXPECT_EQ(names(), QStringList({"New"}));
}

TEST_F(MediaLibraryTest, AHostileDeviceIdStaysInsideTheTemporaryFolder) {
    ASSERT_TRUE(connectSimulated(plainLibrary(QStringLiteral("udid"), itemSql(1, 1)), QStringLiteral("../x")));
    ASSERT_EQ(device->UniqueDeviceID(), QStringLiteral("../x"));
    ASSERT_TRUE(reader->DB_copyFromDevice());
    // The slash at the end matters: without it a neighbouring folder whose name merely begins like
    // the temporary folder's would pass too.
    const QString temp = TestEnv::constants().tempFolder.posixPath() + QLatin1Char('/');
    const QString copy = reader->databaseFile().posixPath();
    EXPECT_TRUE(copy.startsWith(temp)) << copy.toStdString();
    // The prefix test alone would accept a path that goes through "..", so this one asks for
    // exactly one folder between the temporary folder and the file.
    EXPECT_EQ(reader->databaseFile().parent().parent(), TestEnv::constants().tempFolder);
    // This is where the id "../x" would lead if it were used as a path unchanged.
    EXPECT_FALSE(QFileInfo::exists(TestEnv::constants().tempFolder.parent().child(QStringLiteral("x")).posixPath()));
    reader->MediaItems_read();
    EXPECT_EQ(device->MediaItemsCount(), 1u);
}

// A missing temporary folder is made; one that cannot be made fails the fetch with a
// message naming it, and nothing is written anywhere else.
TEST_F(MediaLibraryTest, TemporaryFolderIsMadeOrTheFetchFailsClearly) {
    ASSERT_TRUE(connectSimulated(plainLibrary(QStringLiteral("notemp"), itemSql(1, 1))));
    const FolderItem made = TestEnv::root().child(QStringLiteral("no such folder"));
    reader->setTempFolder(made);
    EXPECT_TRUE(reader->DB_copyFromDevice());
    EXPECT_TRUE(made.isDirectory());
    EXPECT_EQ(reader->databaseFile().parent().parent(), made);

    // A plain file stands where a parent folder would be needed, so no folder can be made below
    // it.
    const FolderItem blocker = TestEnv::writeFile(QStringLiteral("a file/not a folder"), "x");
    const FolderItem impossible = blocker.child(QStringLiteral("temp"));
    reader->setTempFolder(impossible);
    EXPECT_FALSE(reader->DB_copyFromDevice());
    const QString text = QStringLiteral("Could not make the temporary folder: ") + impossible.posixPath();
    EXPECT_EQ(gridLines(red()).last(), text);
    // Here the whole fetch has failed, so readFailure() is set as well, which a failed side file
    // does not do.
    EXPECT_EQ(reader->readFailure(), text);
    EXPECT_EQ(QDir(blocker.parent().posixPath()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList({QStringLiteral("not a folder")}));
}

TEST_F(MediaLibraryTest, OpenFailuresGiveTheirTexts) {
    struct Case {
        const char* what;
        // Null and empty must stay apart: QByteArray() is null and means no file is written, while
        // QByteArray("") is empty but not null and writes a file of zero bytes.
        QByteArray content;  // null: the file is missing; "unset": no database file at all
        const char* message;
    };
    // The junk is long enough to be read as a header but does not start like an SQLite file, for
    // which SQLite gives code 26. "unset" and "missing" share one text: no path and a path to
    // nothing look the same to the user.
    const Case cases[] = {
        {"unset", QByteArray("unset"), "DB file not found (io1)."},
        {"missing", QByteArray(), "DB file not found (io1)."},
        {"junk", QByteArray(4096, 'j'), "Could not open device database (io1): file is not a database: 26"},
        {"empty file", QByteArray(""), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Logger::resetForTests();
        Logger::setOnlineCheck([] { return true; });
        Logger::setReportSender([](const QString&) {});
        grid.rows.clear();
        reader = std::make_shared<MediaLibraryReader>();
        useDevice(device);
        const FolderItem f = TestEnv::freshFolder(QStringLiteral("open")).child(QStringLiteral("MediaLibrary.sqlitedb"));
        if (c.content == "unset") {
        } else {
            // writeFile() is given a path relative to the test root, so the root and the slash
            // after it are cut off: with the root /t, /t/open/MediaLibrary.sqlitedb becomes
            // open/MediaLibrary.sqlitedb.
            if (!c.content.isNull()) TestEnv::writeFile(f.posixPath().mid(TestEnv::root().posixPath().size() + 1), c.content);
            reader->setDatabaseFile(f);
        }
        const bool opened = reader->DB_open();
        if (!c.message) {
            // An empty file is a valid empty database; the item query then fails.
            EXPECT_TRUE(opened);
            reader->MediaItems_read();
            EXPECT_EQ(gridLines(red()), QStringList({"DB 22 get: no such table: item: 1"}));
            continue;
        }
        EXPECT_FALSE(opened);
        EXPECT_FALSE(reader->database().isOpen());
        EXPECT_EQ(gridLines(red()), QStringList({QString::fromLatin1(c.message)}));
        EXPECT_TRUE(queuedTexts().contains(QString::fromLatin1(c.message)));
    }
}

// --- time stamps ---

TEST(MediaLibraryDates, SecondsSince2001BecomeDateTexts) {
    // Zero means no date and gives an empty text, not the first moment of 2001; negative values
    // count back from there. 5097600 is 59 days, January and February of a common year, so it
    // lands on 1 March. 99705600 is 1154 days: 1095 for three common years and the same 59, which
    // in 2004 is 29 February.
    const struct {
        qint32 seconds;
        const char* text;
    } cases[] = {
        {0, ""},
        {1, "2001.01.01 00:00:01"},
        {3600, "2001.01.01 01:00:00"},
        {86400, "2001.01.02 00:00:00"},
        {400000000, "2013.09.04 15:06:40"},
        {-1, "2000.12.31 23:59:59"},
        {2147483647, "2069.01.19 03:14:07"},
        {-2147483647 - 1, "1932.12.13 20:45:52"},
        {5097600, "2001.03.01 00:00:00"},  // 2001 is no leap year
        {99705600, "2004.02.29 00:00:00"},
    };
    MediaLibraryReader r;
    for (const auto& c : cases) EXPECT_EQ(r.Date_toText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    // The same texts as the readers' shared conversion, over the whole range.
    std::mt19937 rng(7);
    // The seed is fixed, so each run tries the same values. The generator gives 32 unsigned bits,
    // and the cast turns about half of them into negative seconds.
    for (int i = 0; i < 20000; ++i) {
        const qint32 s = static_cast<qint32>(rng());
        ASSERT_EQ(r.Date_toText(s), SqliteReaderCommon::cocoaDateText(s)) << s;
    }
}

// --- the item reader by version ---

TEST(MediaLibraryVersions, TheLeadingNumberChoosesTheItemReader) {
    using MediaLibraryItemReaders::Generation;
    // Reading stops at the second dot or at the first letter, so 8.4.1 gives 8.4 and 12beta gives
    // 12. A text without a leading number gives 0 and thus the oldest reader. The choice must
    // compare numbers: as text, 10.3.3 would sort before 7.0.
    const struct {
        const char* version;
        double number;
        Generation generation;
    } cases[] = {
        {"6.1.6", 6.1, Generation::BelowIOS7},   {"7.0", 7.0, Generation::IOS7},
        {"7.1.2", 7.1, Generation::IOS7},         {"8.0", 8.0, Generation::IOS8AndLater},
        {"8.4.1", 8.4, Generation::IOS8AndLater}, {"10.3.3", 10.3, Generation::IOS8AndLater},
        {"", 0, Generation::BelowIOS7},           {"n/a", 0, Generation::BelowIOS7},
        {"6.", 6, Generation::BelowIOS7},         {"12beta", 12, Generation::IOS8AndLater},
    };
    for (const auto& c : cases) {
        const double v = MediaLibraryItemReaders::leadingVersion(QString::fromLatin1(c.version));
        EXPECT_DOUBLE_EQ(v, c.number) << c.version;
        EXPECT_EQ(MediaLibraryItemReaders::generationFor(v), c.generation) << c.version;
    }
}

// --- progress ---

TEST(MediaLibraryProgress, ItemsFillSeventyAndPlaylistsTheRest) {
    // Items are worth 70 and playlists 30, each by the share read, with fractions cut off: 1 of 3
    // items is 23.3 and shows 23, and 5 of 10 playlists add 15 to 70. A count of zero adds
    // nothing, even when the read counter is already 1.
    const struct {
        qint32 itemCount, itemsRead, playlistCount, playlistsRead;
        int progress;
    } cases[] = {
        {200, 100, 0, 0, 35}, {0, 0, 0, 0, 0},     {10, 10, 10, 5, 85},
        {10, 10, 10, 10, 100}, {10, 10, 0, 1, 70}, {3, 1, 0, 0, 23},
    };
    for (const auto& c : cases) {
        MediaLibraryReader r;
        r.itemCount = c.itemCount;
        r.itemsRead = c.itemsRead;
        r.playlistCount = c.playlistCount;
        r.playlistsRead = c.playlistsRead;
        EXPECT_EQ(r.Progress_get(), c.progress) << c.itemCount << " " << c.itemsRead << " " << c.playlistsRead;
    }
}

// --- cloud-only items ---

TEST_F(MediaLibraryTest, CloudOnlyItemsAreDroppedInOnePassAndCounted) {
    for (int i = 0; i < 100; ++i) {
        auto item = std::make_shared<MediaItem>();
        item->itemKey = QString::number(1000 + i);
        item->name = QString::number(i);
        // The first, a middle and the last of the hundred, the places where removing while walking
        // the list goes wrong most easily.
        item->cloudOnly = i == 0 || i == 50 || i == 99;
        device->addMediaItem(item);
    }
    // A later item of the same key as a cloud-only one keeps its index entry.
    auto later = std::make_shared<MediaItem>();
    later->itemKey = QStringLiteral("1050");
    later->name = QStringLiteral("later");
    device->addMediaItem(later);

    reader->CloudOnlyItems_report();
    // 101 items were added, with the later one, and three are gone.
    ASSERT_EQ(device->MediaItemsCount(), 98u);
    EXPECT_EQ(device->MediaItemAt(0)->name, QStringLiteral("1"));
    // Items 0 and 50 are gone from before this place: names 1 to 49 fill places 0 to 48, so place
    // 49 holds 51. The order of those that stay is kept.
    EXPECT_EQ(device->MediaItemAt(49)->name, QStringLiteral("51"));
    EXPECT_EQ(device->MediaItemsSnapshot().back(), later);
    EXPECT_FALSE(device->MediaItemById(QStringLiteral("1000")));
    EXPECT_FALSE(device->MediaItemById(QStringLiteral("1099")));
    // Removing by key alone would take this entry away together with item 50, which has the same
    // key.
    EXPECT_EQ(device->MediaItemById(QStringLiteral("1050")), later);
    EXPECT_EQ(gridLines(blue()),
              QStringList({"3 media items are in the iTunes Cloud only.",
                           "They, and their playlist entries will not be displayed as they are not physically on the iPhone."}));
    EXPECT_TRUE(queuedTexts().contains(QStringLiteral("CloudRemovedDeviceMediaCount(3)")));

    // Nothing cloud-only: no line and no report.
    Logger::resetForTests();
    grid.rows.clear();
    reader->CloudOnlyItems_report();
    EXPECT_EQ(device->MediaItemsCount(), 98u);
    EXPECT_TRUE(gridLines(blue()).isEmpty());
    EXPECT_TRUE(queuedTexts().isEmpty());
}
