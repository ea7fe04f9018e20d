// The reader thread of the iOS media-library reader with a fake main window, over a
// simulated iOS device: the order of its messages and reports, the library step, and
// cancelling or deselecting at each stage.
#include "fixtures/medialibrary/MediaLibraryTestFixture.h"

#include "core/App.h"
#include "core/Exceptions.h"
#include "settings/Prefs.h"
#include "fixtures/ModelBuilder.h"

using namespace mltest;
namespace MLF = MediaLibraryFixture;

namespace {

class MediaLibraryFlow : public MediaLibraryTest {
protected:
    void SetUp() override {
        MediaLibraryTest::SetUp();
        MediaDevice::DatabaseDoneTimer = &doneTimer;
        // The closing step asks the settings whether to come to the front (default: no).
        prefs = std::make_shared<Prefs>();
        prefs->PrefsRead(TestEnv::constants().prefsFile, TestEnv::constants().prefsVersion);
        App::setPrefs(prefs);
        Globals::setITunes(bridge);
        bridge->duringRead = [this] { readingDuringLibraryStep << device->ReadingF.load(); };
    }
    void TearDown() override {
        Globals::setITunes(nullptr);
        MediaDevice::DatabaseDoneTimer = nullptr;
        App::setPrefs(nullptr);
        MediaLibraryTest::TearDown();
    }
    // Three items (the third only in the cloud) and one playlist of two entries.
    QMap<QString, QByteArray> files(const QString& extra = {}) {
        const QString work = TestEnv::freshFolder(QStringLiteral("lib")).child(QStringLiteral("MediaLibrary.sqlitedb")).posixPath();
        return MLF::withWal(work,
                            itemSql(1, 1, QStringLiteral("a")) + itemSql(2, 2, QStringLiteral("b")) + extra,
                            // Item 3 has no base location: no file on the device.
                            QStringLiteral("INSERT INTO item (item_pid) VALUES (3);"
                                           "INSERT INTO item_extra (item_pid, title, media_kind, location) "
                                           "VALUES (3, 'c', 1, 'F00/C.mp3');"
                                           "INSERT INTO container (container_pid, name) VALUES (9, 'List');"
                                           "INSERT INTO container_items VALUES (9, ") +
                                MLF::blobLiteral(MLF::pidBlob({1, 3, 2})) + QStringLiteral(", 0);"));
    }
    QStringList gridTexts() {
        drainDisplay();
        QStringList out;
        for (const auto& r : grid.rows) out << r.text;
        return out;
    }
    QStringList usageReports() {
        QStringList out;
        for (const QString& t : reportTexts())
            if (t.startsWith(QStringLiteral("DeviceMediaCount(")) || t.startsWith(QStringLiteral("CloudRemoved"))) out << t;
        return out;
    }
    std::shared_ptr<MediaLibraryReader> start() {
        device->ReadingF = true;
        auto r = reader;
        reader->Start(device);
        return r;
    }

    std::shared_ptr<Prefs> prefs;
    AppTimer doneTimer{QStringLiteral("test.done"), 0, [](AppTimer&) {}};
    std::shared_ptr<fixtures::FakeBridge> bridge = std::make_shared<fixtures::FakeBridge>();
    QList<bool> readingDuringLibraryStep;
};

const QString kItemsLabel = QStringLiteral("Reading media items...") + QString(15, QLatin1Char(' ')) + QStringLiteral("|busy");
const QString kPlaylistsLabel = QStringLiteral("Reading playlists...") + QString(15, QLatin1Char(' ')) + QStringLiteral("|busy");

}  // namespace

TEST_F(MediaLibraryFlow, AFullReadingInOrder) {
    ASSERT_TRUE(connectSimulated(files()));
    ASSERT_TRUE(waitDone(start()));
    EXPECT_EQ(gridTexts(), QStringList({"Reading media items...", "Got 3 media items.", "Reading playlists...",
                                        "Got 1 playlists with 3 playlist entries.",
                                        "1 media items are in the iTunes Cloud only.",
                                        "They, and their playlist entries will not be displayed as they are not physically on the iPhone.",
                                        // the comparison, which does nothing while the device is being read
                                        "Comparing media data...",
                                        "Missing in iTunes: 2 media items, 1 playlists, 2 playlist entries."}));
    EXPECT_EQ(usageReports(), QStringList({"DeviceMediaCount(3) PlaylistCount(1) PlaylistEntryCount(3)",
                                           "CloudRemovedDeviceMediaCount(1)"}));
    EXPECT_EQ(names(), QStringList({"a", "b"}));
    ASSERT_EQ(device->PlaylistsCount(), 1u);
    EXPECT_EQ(device->PlaylistAt(0)->entries.size(), 2u);
    // The library step sees a device that is no longer being read.
    EXPECT_EQ(readingDuringLibraryStep, QList<bool>({false}));
    EXPECT_EQ(display->labels, QStringList({kItemsLabel, kPlaylistsLabel, QString()}));
    ASSERT_FALSE(display->progress.isEmpty());
    EXPECT_EQ(display->progress.last(), 100);
    EXPECT_EQ(display->sidebars, 1);
    EXPECT_EQ(doneTimer.mode(), AppTimer::ModeMultiple);
    EXPECT_FALSE(device->ReadingF.load());
    EXPECT_FALSE(log().contains(QStringLiteral("exc:")));
}

// The version is the reader's own device's, even when another device is selected by then.
TEST_F(MediaLibraryFlow, TheVersionIsTakenFromTheDeviceBeingRead) {
    ASSERT_TRUE(connectSimulated(files(), QStringLiteral("SIM-0001"), QStringLiteral("6.1.6")));
    auto other = std::make_shared<MediaDevice>(DeviceLayer::program());
    other->setProductVersion(QStringLiteral("10.3.3"));
    Globals::setSelectedDevice(other);
    ASSERT_TRUE(waitDone(start()));
    EXPECT_EQ(names(), QStringList({"a", "b"}));
    EXPECT_FALSE(reader->lastFailure().startsWith(QStringLiteral("No media item reader")));
}

TEST_F(MediaLibraryFlow, CancelDuringTheWindowWait) {
    ASSERT_TRUE(connectSimulated(files()));
    display->holdWindow = true;
    auto r = start();
    ASSERT_TRUE(display->reachedWindowWait());
    device->ReadCancelF = true;
    ASSERT_TRUE(waitDone(r));
    EXPECT_FALSE(r->progressTimerStarted());
    EXPECT_EQ(device->MediaItemsCount(), 0u);
    EXPECT_EQ(display->labels, QStringList({QString()}));
    EXPECT_TRUE(display->progress.isEmpty());
    EXPECT_EQ(display->sidebars, 0);
    EXPECT_EQ(doneTimer.mode(), AppTimer::ModeOff);
    EXPECT_FALSE(device->ReadingF.load());
    device->ReadCancelF = false;
}

// The window wait also ends when the device is no longer selected (after an unplug).
TEST_F(MediaLibraryFlow, DeselectingEndsTheWindowWait) {
    ASSERT_TRUE(connectSimulated(files()));
    display->holdWindow = true;
    auto r = start();
    ASSERT_TRUE(display->reachedWindowWait());
    Globals::setSelectedDevice(nullptr);
    ASSERT_TRUE(waitDone(r));
    EXPECT_FALSE(r->progressTimerStarted());
    EXPECT_FALSE(r->databaseFile().exists());
    EXPECT_EQ(device->MediaItemsCount(), 0u);
    EXPECT_FALSE(device->ReadingF.load());
}

// Deselected once the window is ready, before the fetch: the copy is made, no item is
// read and nothing is counted or reported; the window still finishes its side.
TEST_F(MediaLibraryFlow, DeselectingDuringTheFetch) {
    ASSERT_TRUE(connectSimulated(files()));
    display->readTimer.setAction([](AppTimer& t) {
        Globals::setSelectedDevice(nullptr);
        t.setMode(AppTimer::ModeOff);
    });
    ASSERT_TRUE(waitDone(start()));
    EXPECT_TRUE(reader->databaseFile().exists());
    EXPECT_EQ(device->MediaItemsCount(), 0u);
    EXPECT_EQ(gridTexts(), QStringList({"Reading media items..."}));
    EXPECT_TRUE(usageReports().isEmpty());
    EXPECT_EQ(bridge->reads, 0);
    EXPECT_EQ(display->progress.last(), 100);
    EXPECT_EQ(display->sidebars, 1);
    EXPECT_FALSE(device->ReadingF.load());
}

TEST_F(MediaLibraryFlow, CancelDuringTheItems) {
    QString more;
    for (int pid = 10; pid < 30; ++pid) more += itemSql(pid, 1);
    ASSERT_TRUE(connectSimulated(files(more)));
    display->onUpdateWindowCall = [this](int n) {
        if (n == 5) device->ReadCancelF = true;
    };
    ASSERT_TRUE(waitDone(start()));
    EXPECT_EQ(device->MediaItemsCount(), 5u);
    EXPECT_EQ(gridTexts(), QStringList({"Reading media items..."}));
    EXPECT_TRUE(usageReports().isEmpty());
    EXPECT_EQ(bridge->reads, 0);
    EXPECT_EQ(display->progress.last(), 0);
    EXPECT_EQ(display->sidebars, 1);
    device->ReadCancelF = false;
}

TEST_F(MediaLibraryFlow, AFailedFetchEndsAtOneHundredWithEmptyCategories) {
    ASSERT_TRUE(connectSimulated(files()));
    setDeviceFiles({});
    ASSERT_TRUE(waitDone(start()));
    EXPECT_EQ(gridTexts(), QStringList({QStringLiteral("Error reading(85db): Error: File does not exist: ") + MLF::kDevicePath}));
    EXPECT_EQ(display->progress.last(), 100);
    EXPECT_EQ(display->sidebars, 1);
    EXPECT_EQ(display->labels, QStringList({QString()}));
}

// A failure that escapes the thread's own steps still runs the closing steps.
TEST_F(MediaLibraryFlow, AnEscapingFailureStillClearsReading) {
    ASSERT_TRUE(connectSimulated(files()));
    bridge->duringRead = [] { throw IOException(QStringLiteral("library went away")); };
    ASSERT_TRUE(waitDone(start()));
    EXPECT_EQ(bridge->reads, 1);
    EXPECT_FALSE(device->ReadingF.load());
    EXPECT_EQ(display->labels.last(), QString());
    EXPECT_EQ(display->sidebars, 1);
    EXPECT_TRUE(log().contains(QStringLiteral("library went away")));
}
