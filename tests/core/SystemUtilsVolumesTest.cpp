/*
 * Checks which mounts SystemUtils lists as volumes and what ejecting answers, without touching
 * real devices. A fake mount table supplies the rows and a fake ejector returns a preset result
 * while recording the requests it gets. The tests compare the answer text and, for ejecting, those
 * records too.
 */
#include <gtest/gtest.h>

#include "core/SystemUtils.h"
#include "platform/udisks/VolumeEjector.h"
#include "platform/volumes/MountTable.h"

namespace {

class VolumeOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The rows mix mounts to keep with ones to drop, and the iPod's row stands twice to show
        // that a mount point is listed once. Its name has a blank and a semicolon, which must
        // survive unchanged.
        MountTable::setCurrent(std::make_shared<FakeMountTable>(QList<MountEntry>{
            {"overlay", "/", "overlay"},
            {"proc", "/proc", "proc"},
            {"tmpfs", "/run", "tmpfs"},
            {"/dev/sda1", "/boot", "ext4"},
            {"server:/export", "/mnt/share", "nfs4"},
            {"/dev/loop3", "/snap/core/1", "squashfs"},
            {"/dev/sdb1", "/media/me/My iPod; x", "vfat"},
            {"/dev/sdb1", "/media/me/My iPod; x", "vfat"},
        }));
        ejector = std::make_shared<FakeVolumeEjector>();
        VolumeEjector::setCurrent(ejector);
    }
    void TearDown() override {
        MountTable::setCurrent(nullptr);
        VolumeEjector::setCurrent(nullptr);
    }
    std::shared_ptr<FakeVolumeEjector> ejector;
};

// The root stays although its source is "overlay" and no device path, while the loop-mounted
// squashfs is left out despite its /dev source.
TEST_F(VolumeOpsTest, ListHoldsBlockDeviceVolumesOnce) {
    QStringList paths;
    for (const FolderItem& v : SystemUtils::volumes_list()) paths << v.posixPath();
    EXPECT_EQ(paths, (QStringList{"/", "/boot", "/media/me/My iPod; x"}));
}

// A folder inside a volume doesn't stand for the volume, and the root is refused although it is
// listed. Refusals answer with code 1 before the ejector is asked.
TEST_F(VolumeOpsTest, EjectRefusesWhatIsNoMountedVolume) {
    const QVariant targets[] = {
        QVariant(QStringLiteral("/media/me/My iPod; x/iPod_Control")),
        QVariant(QStringLiteral("/media/me/Gone")),
        QVariant(QStringLiteral("/")),
        QVariant(QString()),
        QVariant(42),
    };
    for (const QVariant& t : targets) {
        const QString answer = SystemUtils::volume_eject(t);
        EXPECT_TRUE(answer.startsWith("Error: 1 ")) << answer.toStdString();
    }
    EXPECT_TRUE(ejector->ejected.isEmpty());
}

TEST_F(VolumeOpsTest, EjectAnswersOkOrTheErrorText) {
    struct Case {
        EjectResult result;
        const char* answer;
    };
    const Case cases[] = {
        {{0, ""}, "ok"},
        {{1, "Error unmounting /dev/sdb1: target is busy"}, "Error: 1 Error unmounting /dev/sdb1: target is busy"},
        {{127, "udisksctl could not be run"}, "Error: 127 udisksctl could not be run"},
    };
    for (const Case& c : cases) {
        ejector->answer = c.result;
        // The trailing slash must not keep the path from matching its mount point.
        EXPECT_EQ(SystemUtils::volume_eject(QStringLiteral("/media/me/My iPod; x/")), QString::fromUtf8(c.answer));
    }
    ejector->answer = {};
    EXPECT_EQ(SystemUtils::volume_eject(QVariant::fromValue(FolderItem("/media/me/My iPod; x"))), "ok");
    // Three requests from the loop and one by item; failed ones are recorded too.
    ASSERT_EQ(ejector->ejected.size(), 4);
    EXPECT_EQ(ejector->ejected.last().source, "/dev/sdb1");
}

}  // namespace
