// The reader's run on its worker thread with the main window's timers and labels: the
// handshake, the labels, the progress display, cancel, the iOS copy and the locations.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <mutex>

#include "core/App.h"
#include "core/AppTimer.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"
#include "readers/ITunesDBReaderSupport.h"
#include "readers/ReaderCommon.h"
#include "support/TestEnv.h"

namespace fx = ITunesDBFixture;

namespace {

// The umlaut is written as an escape, so the text does not depend on the encoding assumed for the
// source file.
const QString kIPodKind = QStringLiteral("iPod, bin\u00E4r DB");
const QString kIOSKind = QStringLiteral("iOS Device, bin\u00E4r DB");

// The window side of a read: its read timer prepares and switches itself off (unless held),
// the done timer runs once; everything shown is recorded.
class FakeWindow : public ReadDisplay {
public:
    FakeWindow()
        : readTimer(QStringLiteral("DatabaseReadTimer"), 2,
                    [this](AppTimer& t) {
                        // Switching the timer off is the window's answer that it is ready. While
                        // holdHandshake is set the mode stays as it is and the reader goes on
                        // waiting.
                        if (!holdHandshake) t.setMode(AppTimer::ModeOff);
                    }),
          doneTimer(QStringLiteral("DatabaseDoneTimer"), 1, [this](AppTimer& t) {
              // Counts the runs instead of setting a flag, so that waitDone can also notice a
              // second run.
              ++doneRuns;
              t.setMode(AppTimer::ModeOff);
          }) {}

    AppTimer* DatabaseReadTimer() override { return &readTimer; }
    void DeviceReadProgress_set(int value) override { progress.push_back(value); }
    void BuildSidebar(const QString&) override { ++sidebarBuilds; }
    void CountLabel_SetText(const QString& text, bool busy) override {
        std::lock_guard<std::mutex> lock(mutex);
        // The busy state is joined to the text, so one list comparison checks the wording, the
        // state and the order. The mutex is shared with shownLabels, which lets one thread write
        // while another reads.
        labels << text + (busy ? QStringLiteral("|busy") : QString());
    }
    QStringList shownLabels() {
        std::lock_guard<std::mutex> lock(mutex);
        return labels;
    }

    // Has to be set before the reader starts, otherwise the first tick of the read timer may
    // already have ended the handshake.
    bool holdHandshake = false;
    AppTimer readTimer;
    AppTimer doneTimer;
    std::vector<int> progress;
    int sidebarBuilds = 0;
    int doneRuns = 0;
    std::mutex mutex;
    QStringList labels;
};

// Registers the window and the done timer for one test.
struct WindowScope {
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    WindowScope() {
        TestEnv::constants();  // the log file the run writes to
        ReaderCommon::setReadDisplay(window);
        // This is a plain pointer into the window object, so it is valid only while this scope
        // holds the window.
        MediaDevice::DatabaseDoneTimer = &window->doneTimer;
    }
    ~WindowScope() {
        // The destructor body runs before the window member is released, so the global pointer is
        // gone before the timer it points to.
        MediaDevice::DatabaseDoneTimer = nullptr;
        ReaderCommon::setReadDisplay(nullptr);
        // The copy function set by a test captures that test's locals by reference and must not
        // stay registered after it.
        ReaderCommon::setIOSDatabaseCopy(nullptr);
    }
    // Lets the event loop run until the done timer has run (a wait limit, not a timing test).
    bool waitDone() {
        QDeadlineTimer limit(30000);
        while (window->doneRuns == 0 && !limit.hasExpired()) {
            // The timers only fire while events are processed, so simply sleeping here would never
            // let the handshake or the done timer run.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        // Fails both on a timeout, with 0 runs, and when the done timer ran more than once.
        return window->doneRuns == 1;
    }
};

fx::Database smallDatabase() {
    fx::Database db;
    // Locations are stored with colons. The tests below expect them with the volume name in front
    // on a disk iPod and with slashes on an iOS device.
    db.tracks.push_back(fx::Track().set("trackID", 1).set("mediaKind", 1).text(2, ":iPod_Control:Music:F00:A.mp3"));
    db.tracks.push_back(fx::Track().set("trackID", 2).set("mediaKind", 2).text(2, ":iPod_Control:Music:F01:B.m4v"));
    db.playlists.push_back(fx::PlaylistRec().set("key", 3).name("Mix").track(2).track(1));
    return db;
}

std::shared_ptr<ITunesDBReader> startReader(const std::shared_ptr<MediaDevice>& device) {
    // Set before the worker starts, because the reader clears it at the end and the tests take
    // that as the sign of a finished read.
    device->ReadingF = true;
    device->CategoryPlaylists_create();
    Globals::setSelectedDevice(device);
    auto reader = std::make_shared<ITunesDBReader>();
    // Options must be in place before Start, which sets the worker going. Unlike ReaderBench, the
    // third one is on here.
    reader->setOptions({false, false, true});
    reader->Start(device);
    return reader;
}

}  // namespace

TEST(ITunesDBRun, ReadsADiskModeIPodAndHandsTheResultToTheWindow) {
    WindowScope scope;
    auto ipod = std::make_shared<IPodDiskDevice>(DeviceLayer::program());
    ipod->setDatabaseKind(kIPodKind);
    ipod->DatabaseFile = TestEnv::writeFile(QStringLiteral("run/Blue/iPod_Control/iTunes/iTunesDB"), smallDatabase().bytes());
    // The last part of this path, "Blue", becomes the volume name at the front of sourcePath.
    ipod->Volume = FolderItem(TestEnv::root().posixPath() + QStringLiteral("/run/Blue"));
    // Only a weak pointer is kept, so the run must keep its reader alive by itself, and the check
    // for expiry further down can show that it lets go.
    std::weak_ptr<ITunesDBReader> reader = startReader(ipod);
    ASSERT_TRUE(scope.waitDone());

    EXPECT_FALSE(ipod->ReadingF.load());
    EXPECT_EQ(scope.window->readTimer.mode(), AppTimer::ModeOff);
    // The closing empty label comes without the busy mark and replaces the two reading labels.
    EXPECT_EQ(scope.window->shownLabels(),
              (QStringList{"Reading media items...               |busy", "Reading playlists...               |busy", ""}));
    ASSERT_FALSE(scope.window->progress.empty());
    EXPECT_EQ(scope.window->progress.back(), 100);
    EXPECT_EQ(scope.window->sidebarBuilds, 1);
    ASSERT_EQ(ipod->MediaItemsCount(), 2u);
    EXPECT_EQ(ipod->MediaItemAt(0)->sourcePath, "Blue:iPod_Control:Music:F00:A.mp3");
    EXPECT_EQ(ipod->MediaItemAt(1)->fileExtension, "m4v");
    ASSERT_EQ(ipod->PlaylistsCount(), 1u);
    EXPECT_EQ(ipod->PlaylistAt(0)->entries.size(), 2u);

    // After its last tick nothing holds the reader any more.
    QDeadlineTimer limit(5000);
    while (!reader.expired() && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(reader.expired());
    ipod->Cancel();  // joins the adopted worker
    Globals::setSelectedDevice(nullptr);
}

TEST(ITunesDBRun, CancelDuringTheWindowHandshakeStillEndsWithTheDoneTimer) {
    WindowScope scope;
    scope.window->holdHandshake = true;  // the window never gets ready
    auto ipod = std::make_shared<IPodDiskDevice>(DeviceLayer::program());
    ipod->setDatabaseKind(kIPodKind);
    ipod->DatabaseFile = TestEnv::writeFile(QStringLiteral("run/Held/iPod_Control/iTunes/iTunesDB"), smallDatabase().bytes());
    startReader(ipod);
    // Gives the run a short time to reach the handshake before the cancel flag is set.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ipod->ReadCancelF = true;
    ASSERT_TRUE(scope.waitDone());

    EXPECT_FALSE(ipod->ReadingF.load());
    EXPECT_EQ(ipod->MediaItemsCount(), 0u);
    // A cancelled read leaves the display at 0, not 100, while the sidebar is still built once.
    EXPECT_EQ(scope.window->progress.back(), 0);
    EXPECT_EQ(scope.window->sidebarBuilds, 1);
    // Neither reading label was shown, so the cancel took effect before the first pass.
    EXPECT_EQ(scope.window->shownLabels(), QStringList{""});
    // The held timer never switched itself off, so the test does it before the window goes away.
    scope.window->readTimer.setMode(AppTimer::ModeOff);
    ipod->Cancel();
    // Cancel also resets the flag, so that a later read of this device is not stopped at once.
    EXPECT_FALSE(ipod->ReadCancelF.load());
    Globals::setSelectedDevice(nullptr);
}

TEST(ITunesDBRun, AnIOSDatabaseIsCopiedIntoTheTemporaryFolderUnderItsSafeName) {
    TestEnv::constants();
    const FolderItem temp = App::Constants()->tempFolder;
    QDir().mkpath(temp.posixPath());  // made at launch
    // Slashes in the ID turn into colons, so "../../outside" becomes the single file name
    // "..:..:outside". An ID of ".." or an empty one gives no usable name, and the copy function
    // is then not called.
    struct Case {
        const char* uniqueId;
        bool copied;
        QString expectedName;
    } cases[] = {
        {"00008030-001A", true, "00008030-001A"},
        {"../../outside", true, "..:..:outside"},
        {"..", false, ""},
        {"", false, ""},
    };
    const QByteArray bytes = smallDatabase().bytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uniqueId);
        WindowScope scope;
        QStringList targets;
        ReaderCommon::setIOSDatabaseCopy([&](IOSDevice&, const FolderItem& target) {
            // Recorded before the file is opened, so the list shows each call and its target even
            // if writing fails.
            targets << target.posixPath();
            QFile f(target.posixPath());
            if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("Error: cannot write");
            f.write(bytes);
            return QStringLiteral("copied");
        });
        auto device = std::make_shared<IOSDevice>(DeviceLayer::program());
        device->setDatabaseKind(kIOSKind);
        device->setUniqueDeviceID(QString::fromLatin1(c.uniqueId));
        startReader(device);
        ASSERT_TRUE(scope.waitDone());
        if (c.copied) {
            ASSERT_EQ(targets.size(), 1);
            EXPECT_EQ(targets[0], temp.posixPath() + QLatin1Char('/') + c.expectedName);
            ASSERT_EQ(device->MediaItemsCount(), 2u);
            // The same stored location as on the disk iPod, here with slashes and no volume name.
            EXPECT_EQ(device->MediaItemAt(0)->sourcePath, "/iPod_Control/Music/F00/A.mp3");
        } else {
            EXPECT_TRUE(targets.isEmpty());
            EXPECT_EQ(device->MediaItemsCount(), 0u);
        }
        EXPECT_EQ(scope.window->progress.back(), 100);  // a failed copy is no cancel
        // Ends the worker before the next case replaces the window, the copy function and the
        // selected device.
        device->Cancel();
        Globals::setSelectedDevice(nullptr);
    }
}

TEST(ITunesDBRun, TemporaryCopyNamesStayInsideTheFolder) {
    const FolderItem temp(QStringLiteral("/tmp/ferrylark-temp"));
    EXPECT_EQ(ITunesDBReader::temporaryCopyFor(temp, "abc").posixPath(), "/tmp/ferrylark-temp/abc");
    // Without its slashes, ".." is just part of one longer name and no longer a step up.
    EXPECT_EQ(ITunesDBReader::temporaryCopyFor(temp, "a/../b").posixPath(), "/tmp/ferrylark-temp/a:..:b");
    // There is no slash to replace in "..", and as a name it would mean the parent folder, so the
    // result is null.
    EXPECT_TRUE(ITunesDBReader::temporaryCopyFor(temp, "..").isNull());
    EXPECT_TRUE(ITunesDBReader::temporaryCopyFor(FolderItem(), "abc").isNull());
}

TEST(ITunesDBRun, LoadFailuresOfTheDatabaseFile) {
    struct Case {
        const char* what;
        // A function, so that a file is written only when its case runs.
        std::function<FolderItem()> file;
        const char* message;
    } cases[] = {
        {"missing", [] { return FolderItem(TestEnv::root().posixPath() + "/nothing/iTunesDB"); },
         "The iPod database file could not be found."},
        {"nil", [] { return FolderItem(); }, "The iPod database file could not be found."},
        {"empty", [] { return TestEnv::writeFile("load/empty", QByteArray()); }, "The iPod database file is empty."},
        {"no marker", [] { return TestEnv::writeFile("load/nomarker", QByteArray(64, 'x')); },
         "The iPod database is corrupted (marker missing). Aborting."},
        {"wrong size",
         [] {
             // Marker and content are present here; only the size does not agree with the file,
             // which separates this check from the marker check.
             fx::Database db;
             db.sizeAdjust = 4;
             return TestEnv::writeFile("load/size", db.bytes());
         },
         "The iPod database is corrupted (wrong file size). Aborting."},
    };
    for (const auto& c : cases) {
        ReaderBench b;
        b.reader->setDatabaseFile(c.file());
        b.reader->MediaItems_readBinary();
        EXPECT_EQ(b.reader->lastFailure(), c.message) << c.what;
        // The playlist pass is run on its own after the failed item pass and must end with the
        // same message, not a later parsing error.
        b.reader->Playlists_readBinary();
        EXPECT_EQ(b.reader->lastFailure(), c.message) << c.what;
        EXPECT_EQ(b.device->MediaItemsCount(), 0u) << c.what;
        EXPECT_EQ(b.reader->Progress(), 0) << c.what;
    }
}

TEST(ITunesDBRun, ProgressArithmetic) {
    // Items fill 0 to 70 and playlists the remaining 30: 35 of 50 items give 49, and 1 of 3
    // playlists after a full item pass gives 80. A started playlist pass with both counts 0 gives
    // 70, and a negative count gives 0. Two billion times 70 does not fit in 32 bits, so the sums
    // need 64.
    struct Case {
        qint64 itemsRead, itemCount, playlistsRead, playlistCount;
        int progress;
    } cases[] = {
        {0, 0, 0, 0, 0},     {35, 50, 0, 0, 49},    {50, 50, 0, 0, 70},  {50, 50, 1, 3, 80},
        {50, 50, 3, 3, 100}, {0, 0, 1, 0, 70},      {0, -5, 0, 0, 0},    {2000000000, 2000000000, 0, 0, 70},
        {1, 1, 2000000000, 2000000000, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReaderCommon::progress(c.itemsRead, c.itemCount, c.playlistsRead, c.playlistCount), c.progress)
            << c.itemsRead << "/" << c.itemCount << " " << c.playlistsRead << "/" << c.playlistCount;
    }
    // The label text is followed by exactly 15 spaces, which the label lists compared above
    // contain too.
    EXPECT_EQ(ReaderCommon::countLabelText("Reading playlists..."), QString("Reading playlists...") + QString(15, ' '));
}
