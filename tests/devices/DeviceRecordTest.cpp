// The device record: Cancel waits for the device's threads and the done timers (and only
// those), Database_read starts afresh, the category playlists' keys and names, the
// comparison the installed hook gives each new device.
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
#include <thread>

#include "core/AppConstants.h"
#include "core/AppTimer.h"
#include "compare/ComparisonSetup.h"
#include "compare/LibraryDifferences.h"
#include "core/Services.h"
#include "core/Threads.h"
#include "core/Work.h"
#include "devices/MediaDevice.h"
#include "model/Playlist.h"
#include "support/TestEnv.h"

namespace {

class DeviceRecord : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::constants();
        doneTimer = std::make_unique<AppTimer>("DatabaseDoneTimer", 1, [this](AppTimer&) { ++doneRuns; });
        MediaDevice::DatabaseDoneTimer = doneTimer.get();
        ComparisonSetup::install(layer);  // as the program composes its layer
        device = std::make_shared<MediaDevice>(layer);
    }
    void TearDown() override { MediaDevice::DatabaseDoneTimer = nullptr; }
    // The test's own layer: what the tests install in it stays theirs.
    DeviceLayer layer{Services::program()};
    std::unique_ptr<AppTimer> doneTimer;
    std::atomic<int> doneRuns{0};
    std::shared_ptr<MediaDevice> device;
};

}  // namespace

TEST_F(DeviceRecord, CancelWithNothingRunningReturnsAtOnceWithFlagsCleared) {
    device->Cancel();
    EXPECT_FALSE(device->ReadCancelF);
    EXPECT_FALSE(device->syncCancelPleaseF);
    EXPECT_EQ(doneRuns, 0);
}

TEST_F(DeviceRecord, CancelDuringAReadWaitsForTheThreadAndTheDoneTimer) {
    std::atomic<bool> bodyFinished{false};
    std::atomic<bool> nestedReturned{false};
    device->ReadingF = true;
    MediaDevice* d = device.get();
    device->AdoptWorker(Work::runLong(QStringLiteral("fake reader"), [d, this, &bodyFinished] {
        MediaDevice::WorkerScope alive(*d);
        while (!d->ReadCancelF) Threads::sleepMs(1);
        d->ReadingF = false;  // the flag clears first ...
        doneTimer->setMode(AppTimer::ModeSingle);
        Threads::sleepMs(100);  // ... the thread still has work to finish
        bodyFinished = true;
    }));
    // A second Cancel reached through the event loop while the first waits returns at once.
    QTimer::singleShot(0, [this, &nestedReturned] {
        device->Cancel();
        nestedReturned = true;
    });

    device->Cancel();
    EXPECT_TRUE(nestedReturned);
    EXPECT_TRUE(bodyFinished);
    EXPECT_EQ(device->WorkersAlive.load(), 0);
    EXPECT_EQ(doneRuns, 1);
    EXPECT_EQ(doneTimer->mode(), AppTimer::ModeOff);
    EXPECT_FALSE(device->ReadCancelF);
    EXPECT_FALSE(device->syncCancelPleaseF);
}

TEST_F(DeviceRecord, DatabaseReadTwiceGivesFreshListsAndTenNewCategoryPlaylists) {
    int started = 0;
    layer.setReaderStarter("iPod, binär DB", [&](const std::shared_ptr<MediaDevice>& d) {
        ++started;
        d->addMediaItem(std::make_shared<MediaItem>(false));
        d->replacePlaylists({std::make_shared<Playlist>()});
        d->ReadingF = false;  // the fake reader is done at once
    });
    device->setDatabaseKind("iPod, binär DB");
    device->Database_read();
    ASSERT_EQ(started, 1);
    const auto firstAll = device->PlaylistByKey("200 categoryPlaylist: All Media");
    ASSERT_TRUE(firstAll);
    const auto firstItem = device->MediaItemAt(0);

    device->Database_read();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(device->MediaItemsCount(), 1u);
    EXPECT_NE(device->MediaItemAt(0), firstItem);
    EXPECT_EQ(device->PlaylistsCount(), 1u);
    EXPECT_EQ(device->PlaylistsByKeyCount(), 10);
    EXPECT_NE(device->PlaylistByKey("200 categoryPlaylist: All Media"), firstAll);
}

TEST_F(DeviceRecord, DatabaseReadOfAnUnreadableKindLeavesNothingReading) {
    // A kind no reader is registered for, whatever other tests of this process registered.
    device->setDatabaseKind("iPod, unknown DB");
    device->Database_read();
    EXPECT_FALSE(device->ReadingF);
    EXPECT_EQ(device->PlaylistsByKeyCount(), 10);
}

TEST_F(DeviceRecord, CategoryPlaylistKeysAndNames) {
    device->CategoryPlaylists_create();
    const std::pair<const char*, const char*> table[] = {
        {"200 categoryPlaylist: All Media", "All Media"},
        {"300 categoryPlaylist: All Music", "Music"},
        {"400 categoryPlaylist: All Music Videos", "Music Videos"},
        {"500 categoryPlaylist: All Movies", "Movies"},
        {"600 categoryPlaylist: All TV Shows", "TV Shows"},
        {"700 categoryPlaylist: All Podcasts", "Podcasts"},
        {"800 categoryPlaylist: All iTunes U", "iTunes U"},
        {"900 categoryPlaylist: All Books", "Audiobooks"},
        {"950 categoryPlaylist: All Voice Memos", "Voice Memos"},
        {"990 categoryPlaylist: All Unknown", "Unknown"},
    };
    EXPECT_EQ(device->PlaylistsByKeyCount(), 10);
    for (const auto& [key, name] : table) {
        const auto p = device->PlaylistByKey(QString::fromUtf8(key));
        ASSERT_TRUE(p) << key;
        EXPECT_EQ(p->itemKey, QString::fromUtf8(key));
        EXPECT_EQ(p->name, QString::fromUtf8(name));
        EXPECT_TRUE(p->items.empty());
    }
    EXPECT_EQ(device->PlaylistsCount(), 0u);
}

TEST_F(DeviceRecord, ANewDeviceGetsItsComparisonFromTheInstalledHookWhichAlsoRunsIt) {
    std::vector<MediaDevice*> made;
    std::vector<LibraryDifferences*> runs;
    layer.setComparison({[&](MediaDevice* d) {
                             made.push_back(d);
                             return std::make_shared<LibraryDifferences>(d);
                         },
                         [&](LibraryDifferences& c) { runs.push_back(&c); }});
    auto hooked = std::make_shared<MediaDevice>(layer);
    ASSERT_TRUE(hooked->LibraryDifferences);
    hooked->CompareWithLibrary();
    EXPECT_EQ(made, std::vector<MediaDevice*>{hooked.get()});
    EXPECT_EQ(runs, std::vector<LibraryDifferences*>{hooked->LibraryDifferences.get()});

    // Without a hook a device has no comparison, and running one does nothing.
    layer.setComparison({});
    auto bare = std::make_shared<MediaDevice>(layer);
    EXPECT_FALSE(bare->LibraryDifferences);
    bare->CompareWithLibrary();
    hooked->CompareWithLibrary();
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(runs.size(), 1u);
}

// A device starts the reader of the layer it was made in and reaches that layer's
// services; the device placeholders of those services name the layer's chosen device.
// Another layer's readers and choice are none of its business.
TEST_F(DeviceRecord, ADeviceWorksThroughTheLayerItWasMadeIn) {
    Services own;
    own.setConstants(std::make_shared<AppConstants>());
    DeviceLayer other(own);
    int started = 0;
    layer.setReaderStarter("iPod, binär DB", [&](const std::shared_ptr<MediaDevice>& d) {
        ++started;
        d->ReadingF = false;
    });
    auto stranger = std::make_shared<MediaDevice>(other);
    EXPECT_EQ(&stranger->services(), &own);
    stranger->setDatabaseKind("iPod, binär DB");
    stranger->Database_read();
    EXPECT_EQ(started, 0);
    EXPECT_FALSE(stranger->ReadingF);
    device->setDatabaseKind("iPod, binär DB");
    device->Database_read();
    EXPECT_EQ(started, 1);

    MediaDevice::installPlaceholders(other);
    stranger->setDeviceName("Blue");
    stranger->setDeviceClass("iPod");
    EXPECT_TRUE(other.anyDeviceChosen());  // nobody answers: a tool's read goes on
    other.setChosenDevice([] { return std::shared_ptr<MediaDevice>(); });
    EXPECT_FALSE(other.anyDeviceChosen());
    EXPECT_EQ(own.expandPlaceholders("#DeviceType# #DeviceName#"), "#DeviceType# #DeviceName#");
    other.setChosenDevice([&] { return stranger; });
    EXPECT_EQ(own.expandPlaceholders("#devicetype# #DeviceName#: x"), "iPod Blue: x");
}
