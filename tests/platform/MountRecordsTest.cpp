// The mounts a folder lies on, read from a mount table, and whether they are all mounted now.
#include <gtest/gtest.h>

#include "platform/volumes/MountTable.h"

namespace {

const QList<MountEntry> kTable = {
    {"/dev/vda1", "/", "ext4"},
    {"/dev/vda2", "/home", "ext4"},
    {"/dev/sdb1", "/media/u/STICK", "vfat"},
    {"/dev/sdc1", "/media/u/STICK 2", "exfat"},
    {"nas:/music", "/home/u/nas", "fuse.sshfs"},
    {"/home/u/nas/cipher", "/home/u/plain", "fuse.gocryptfs"},
    {"/home/u/Music", "/home/u/view", "fuse"},
    {"encfs", "/home/u/secret", "fuse.encfs"},
    {"/dev/sdd1", "/mnt/x", "ext4"},
    {"tmpfs", "/mnt/x", "tmpfs"},  // mounted over the stick at the same point
    {"/home/u/view/inner", "/home/u/deep", "fuse.bindfs"},
};

TEST(MountRecords, AFolderLiesOnItsInnermostMountAndAFuseFolderAlsoOnTheMountsBelowIt) {
    using M = QList<MountRecord>;
    const struct Case {
        const char* folder;
        M mounts;
    } cases[] = {
        {"/srv/music", M{{"/", "ext4"}}},
        {"/home/u/Music/Out", M{{"/home", "ext4"}}},
        {"/media/u/STICK/Music", M{{"/media/u/STICK", "vfat"}}},
        // A name that only begins as a mount point does is not in it.
        {"/media/u/STICK 2", M{{"/media/u/STICK 2", "exfat"}}},
        {"/media/u/STICKS", M{{"/", "ext4"}}},
        {"/home/u/nas", M{{"/home/u/nas", "fuse.sshfs"}}},
        {"/home/u/nas/Music/Out/", M{{"/home/u/nas", "fuse.sshfs"}}},
        // An encrypted folder over a share, a view of a folder, and a view of a view.
        {"/home/u/plain/Music", M{{"/home/u/plain", "fuse.gocryptfs"}, {"/home/u/nas", "fuse.sshfs"}}},
        {"/home/u/view", M{{"/home/u/view", "fuse"}, {"/home", "ext4"}}},
        {"/home/u/deep/x", M{{"/home/u/deep", "fuse.bindfs"}, {"/home/u/view", "fuse"}, {"/home", "ext4"}}},
        // A FUSE drive whose source names no folder: only its own mount is known.
        {"/home/u/secret/a", M{{"/home/u/secret", "fuse.encfs"}}},
        // The last of two mounts at one point hides the first.
        {"/mnt/x/y", M{{"/mnt/x", "tmpfs"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(MountTable::mountsOf(QString::fromUtf8(c.folder), kTable), c.mounts);
    }
    // A drive that shows itself (a loop in a broken table) ends the walk.
    const QList<MountEntry> loop = {{"/", "/", "ext4"}, {"/a", "/a", "fuse"}};
    EXPECT_EQ(MountTable::mountsOf(QStringLiteral("/a/b"), loop), (M{{"/a", "fuse"}}));
}

TEST(MountRecords, AMountIsThereWhileAnythingIsMountedAtItsPoint) {
    const QList<MountRecord> share = {{"/home/u/plain", "fuse.gocryptfs"}, {"/home/u/nas", "fuse.sshfs"}};
    EXPECT_FALSE(MountTable::notMounted(share, kTable).has_value());
    // The share ended below the encrypted folder, which stays mounted.
    QList<MountEntry> shareEnded = kTable;
    shareEnded.removeAt(4);
    const auto away = MountTable::notMounted(share, shareEnded);
    ASSERT_TRUE(away.has_value());
    EXPECT_EQ(away->mountPoint.toStdString(), "/home/u/nas");
    // Mounted again, or another drive of another kind there: mounted.
    QList<MountEntry> another = shareEnded;
    another.append({"/dev/sde1", "/home/u/nas", "ext4"});
    EXPECT_FALSE(MountTable::notMounted(share, another).has_value());
    // The root always is; nothing recorded asks nothing.
    EXPECT_FALSE(MountTable::notMounted({{"/", "ext4"}}, {}).has_value());
    EXPECT_FALSE(MountTable::notMounted({}, {}).has_value());
}

TEST(MountRecords, RecordsGoThroughTheirTextAndAnythingElseIsNoRecord) {
    const QList<MountRecord> mounts = {{"/media/u/My Music 100%", "fuse.gocryptfs"}, {"/home/u/nas\nx", "fuse.sshfs"}};
    const QString text = MountTable::recordsText(mounts);
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    EXPECT_EQ(MountTable::recordsFromText(text), mounts);
    for (const char* bad : {"", "ext4", "ext4 relative/path", "ext4 /a fuse", " /a"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(MountTable::recordsFromText(QString::fromUtf8(bad)).isEmpty());
    }
}

}  // namespace
