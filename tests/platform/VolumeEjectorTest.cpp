/*
 * Checks how ejecting a mounted volume becomes udisksctl commands, and how their outcome becomes
 * an exit code and a text for the caller. The static helpers are called directly, while the
 * fixture runs whole ejects against a fake /sys tree and a command runner that hands out prepared
 * answers and records its calls. Answers have to be queued before eject() runs; the recorded calls
 * are compared afterwards.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/udisks/VolumeEjector.h"

namespace {

// The mount path holds spaces and a shell command, yet the calls expected below carry only
// /dev/sdz1: the path must not reach a command line.
const MountEntry kIPod{"/dev/sdz1", "/media/me/My iPod; rm -rf ~", "vfat"};

TEST(UDisksEjector, UdisksctlGetsTheDeviceAsOneArgument) {
    const auto calls = UDisksEjector::udisksctlArguments("/dev/disk/by-label/My iPod;x", "/dev/sdz");
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], (QStringList{"unmount", "--block-device", "/dev/disk/by-label/My iPod;x", "--no-user-interaction"}));
    EXPECT_EQ(calls[1], (QStringList{"power-off", "--block-device", "/dev/sdz", "--no-user-interaction"}));
    // Without a disk name there is nothing to power off, so only the unmount call is left.
    EXPECT_EQ(UDisksEjector::udisksctlArguments("/dev/sdz1", QString()).size(), 1);
}

// A fake /sys where sdz1 is a partition of sdz.
class EjectCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString disk = sys_.path() + "/sys/devices/usb/block/sdz";
        QDir().mkpath(disk + "/sdz1");
        // Opening for writing creates the empty file. In sysfs a partition's folder has a
        // `partition` file and a whole disk's has none.
        QFile(disk + "/sdz1/partition").open(QIODevice::WriteOnly);
        QDir().mkpath(sys_.path() + "/sys/class/block");
        QFile::link(disk, sys_.path() + "/sys/class/block/sdz");
        // Following this link ends in .../block/sdz/sdz1, whose parent folder carries the disk's
        // name.
        QFile::link(disk + "/sdz1", sys_.path() + "/sys/class/block/sdz1");
        runner = std::make_shared<FakeCommandRunner>();
    }
    // Built anew from the current `runner` on each call, so a test can swap the runner first.
    UDisksEjector ejector() { return UDisksEjector(UDisksEjector::Route::CommandOnly, runner, sys_.path()); }

    QTemporaryDir sys_;
    std::shared_ptr<FakeCommandRunner> runner;
};

TEST_F(EjectCommandTest, WholeDiskOfAPartition) {
    EXPECT_EQ(UDisksEjector::wholeDisk("/dev/sdz1", sys_.path()), "/dev/sdz");
    EXPECT_EQ(UDisksEjector::wholeDisk("/dev/sdz", sys_.path()), "/dev/sdz");
    EXPECT_EQ(UDisksEjector::wholeDisk("/dev/nosuch", sys_.path()), "");
}

TEST_F(EjectCommandTest, UnmountsThenPowersOffWithArgumentLists) {
    runner->answer({true, false, 0, "Unmounted /dev/sdz1.\n"});
    runner->answer({true, false, 0, ""});
    const EjectResult r = ejector().eject(kIPod);
    EXPECT_EQ(r.code, 0);
    const auto calls = runner->calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].program, "udisksctl");
    EXPECT_EQ(calls[0].arguments, (QStringList{"unmount", "--block-device", "/dev/sdz1", "--no-user-interaction"}));
    EXPECT_EQ(calls[1].arguments, (QStringList{"power-off", "--block-device", "/dev/sdz", "--no-user-interaction"}));
}

TEST_F(EjectCommandTest, FailuresKeepCodeAndOutputAndStopBeforePowerOff) {
    struct Case {
        CommandResult answer;
        int code;
        const char* output;
    };
    // A false first flag gives 127 and a true second flag gives 1, each with its own text;
    // otherwise the exit code passes through and the output loses its final newline.
    const Case cases[] = {
        {{true, false, 1, "Error unmounting /dev/sdz1: target is busy\n"}, 1, "Error unmounting /dev/sdz1: target is busy"},
        {{false, false, -1, "No such file"}, 127, "udisksctl could not be run: No such file"},
        {{true, true, -1, ""}, 1, "udisksctl timed out"},
    };
    for (const Case& c : cases) {
        auto fresh = std::make_shared<FakeCommandRunner>();
        runner = fresh;
        fresh->answer(c.answer);
        const EjectResult r = ejector().eject(kIPod);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.output, QString::fromUtf8(c.output));
        // Exactly one call means that the power-off was not tried after the failed unmount.
        EXPECT_EQ(fresh->calls().size(), 1);
    }
}

TEST_F(EjectCommandTest, ASourceThatIsNoDeviceIsRefused) {
    const EjectResult r = ejector().eject(MountEntry{"tmpfs", "/media/me/x", "tmpfs"});
    EXPECT_NE(r.code, 0);
    EXPECT_TRUE(runner->calls().isEmpty());
}

TEST(UDisksEjector, ObjectNames) {
    EXPECT_EQ(UDisksEjector::objectName("/dev/sdb1"), "sdb1");
    // The hyphen is byte 0x2d, hence dm_2d0; letters and digits stay as they are.
    EXPECT_EQ(UDisksEjector::objectName("/dev/dm-0"), "dm_2d0");
    EXPECT_EQ(UDisksEjector::objectName("/dev/mmcblk0p1"), "mmcblk0p1");
}

}  // namespace
