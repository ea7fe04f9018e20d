// A simulated device folder under the simulator's root appears in the device list with its
// name, capacity and database kind, and goes again when its folder is removed.
#include "fixtures/simdevice/IOSFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include "fixtures/simdevice/SimDevice.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"

using namespace MobileDevice;

TEST_F(IOSFixture, SimulatedDeviceAppearsAndDisappears) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    auto sim = std::make_shared<SimulatedDeviceProvider>(root.path());
    // The provider is set before launch while its root is still empty, so the phone written
    // afterwards has to be found by the rescan.
    setCurrentProvider(sim);
    launch();
    SimDevice::write(root.path(), "phone", SimDevice::phoneValues("Sim Phone", "SIM-0001"),
                     {{"/iTunes_Control/iTunes/MediaLibrary.sqlitedb", "SQLite format 3"},
                      {"/iTunes_Control/Music/F00/x.m4a", QByteArray(1000, 'x')}});
    sim->rescan();
    ASSERT_EQ(MediaDevice::Devices.size(), 1u);
    auto d = listed(0);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->DeviceName(), "Sim Phone");
    EXPECT_EQ(d->UniqueDeviceID(), "SIM-0001");
    EXPECT_EQ(d->DatabaseKind(), "iOS Device, SQLite DB");
    // GB here are units of 2^30 bytes: 16000000000 / 1073741824 is 14.90, and 12000000000 used
    // bytes give 11.18.
    EXPECT_DOUBLE_EQ(d->CapacityGB, 14.901161193847656);
    EXPECT_DOUBLE_EQ(d->UsedGB, 11.175870895385742);

    const FolderItem target = TestEnv::freshFolder("sim-copy").child("x.m4a");
    EXPECT_EQ(d->MediaItem_copyFromDevice("/iTunes_Control/Music/F00/x.m4a", target, false, nullptr), "copied");
    EXPECT_EQ(target.length(), 1000);
    // A path that climbs out of the device's root is answered like a missing file, not with a
    // refusal of its own.
    EXPECT_EQ(d->MediaItem_copyFromDevice("/../device.json", target.parent().child("y"), false, nullptr),
              "Error: File does not exist: /../device.json");

    ASSERT_TRUE(QDir(root.path() + "/phone").removeRecursively());
    sim->rescan();
    MobileDeviceLink::Timed_Callback();
    EXPECT_TRUE(MediaDevice::Devices.empty());
    // The test's own reference keeps the record alive after the list has dropped it, so its state
    // can still be asked.
    EXPECT_FALSE(d->IsConnected());
}
