// The Linux stand-in for the iPod framework: which volumes it lists, the ids and names it
// gives, the in-process lock, and a real tmpfs mount where the system allows one.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/ipod/IPodFramework.h"
#include "platform/volumes/MountTable.h"
#include "support/TestEnv.h"

namespace {

// Creates missing parent folders first. ASSERT_TRUE leaves only this helper on failure, so the
// calling test is marked failed but runs on.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The iTunes folder is made in both cases, so volumes built with and without a device differ in
// the Device folder alone.
QString makeVolume(const QTemporaryDir& root, const QString& name, bool withDevice) {
    const QString mp = root.filePath(name);
    QDir().mkpath(mp + "/iPod_Control/iTunes");
    if (withDevice) QDir().mkpath(mp + "/iPod_Control/Device");
    return mp;
}

// The mount points listed; with `among`, of those the caller found holding the folder.
QStringList listedMountPoints(LinuxIPodFramework& fw, const std::optional<QSet<QString>>& among = std::nullopt) {
    std::optional<QList<IPodRef>> list;
    EXPECT_EQ(among ? fw.iPodCopyConnectedAmong(list, *among) : fw.iPodCopyConnected(list), 0);
    QStringList out;
    if (list)
        for (const IPodRef& r : *list) out << fw.iPodCopyMountpoint(r).value_or(QString());
    return out;
}

// Gives each test its own temporary folder to build volumes in, and takes back the process-wide
// settings the tests change.
class LinuxIPods : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(root.isValid()); }
    // The mount table and the disk links folder are static and outlive the fixture. Left in place,
    // they would feed a later test with paths that are already deleted.
    void TearDown() override {
        MountTable::setCurrent(nullptr);
        LinuxIPodFramework::setDiskLinksRoot(QStringLiteral("/dev/disk"));
    }
    QTemporaryDir root;
};

}  // namespace

TEST_F(LinuxIPods, ListsOnlyVolumesWithADeviceFolder) {
    const QString ipod = makeVolume(root, "IPOD", true);
    const QString shuffle = makeVolume(root, "SHUFFLE", false);
    // It has the Device folder like a real iPod, so only its file system type can keep it off the
    // list.
    const QString proc = makeVolume(root, "PROCLIKE", true);
    const QString unseen = root.filePath("UNSEEN");  // mounted, and no folder of it to be seen
    MountTable::setCurrent(std::make_shared<FakeMountTable>(QList<MountEntry>{
        {"/dev/sdz1", ipod, "vfat"},
        {"/dev/sdz1", ipod, "vfat"},  // a second line for the same mount point
        {"/dev/sdy1", shuffle, "vfat"},
        {"proc", proc, "proc"},
        {"/dev/root", "/", "ext4"},
        {"/dev/sdx1", unseen, "vfat"},
    }));
    LinuxIPodFramework fw;
    // Of six mount lines one path remains: the repeated line for it is merged, and the others lack
    // the folder or are ruled out.
    EXPECT_EQ(listedMountPoints(fw), QStringList{ipod});
    // Given the mount points the caller found holding the folder, it looks at no volume
    // itself, and still lists neither a kernel file system nor "/".
    EXPECT_EQ(listedMountPoints(fw, QSet<QString>{unseen, proc, QStringLiteral("/"), ipod}), (QStringList{ipod, unseen}));
}

// The id is derived from the GUID the device stores about itself, and from the mount source when
// there is none.
TEST_F(LinuxIPods, UniqueIdComesFromTheDeviceOwnIdentityFirst) {
    const QString a = makeVolume(root, "A", true);
    const QString b = makeVolume(root, "B", true);
    const QString c = makeVolume(root, "C", true);
    writeFile(a + "/iPod_Control/Device/SysInfoExtended",
              "<plist><dict><key>FireWireGUID</key><string>000A27001234ABCD</string></dict></plist>");
    // The plain text file spells the key differently and puts 0x before the number. deviceIdentity
    // returns the value as written, so the prefix stays in the result below.
    writeFile(b + "/iPod_Control/Device/SysInfo", "BoardHwName: iPod Q98\nFirewireGuid: 0x000A27001234ABCD\n");

    EXPECT_EQ(LinuxIPodFramework::deviceIdentity(a), "000A27001234ABCD");
    EXPECT_EQ(LinuxIPodFramework::deviceIdentity(b), "0x000A27001234ABCD");
    EXPECT_EQ(LinuxIPodFramework::deviceIdentity(c), "");

    MountTable::setCurrent(std::make_shared<FakeMountTable>(QList<MountEntry>{
        {"/dev/sdz1", a, "vfat"}, {"/dev/sdz2", c, "vfat"}}));
    LinuxIPodFramework fw;
    std::optional<QList<IPodRef>> list;
    ASSERT_EQ(fw.iPodCopyConnected(list), 0);
    // Stops here on a wrong count, because at() must not be called with an index outside the list.
    ASSERT_EQ(list->size(), 2);
    // The GUID, not the mount source, decides: the same iPod keeps its id when remounted elsewhere.
    EXPECT_EQ(fw.iPodGetUniqueID(list->at(0)), LinuxIPodFramework::stableId("000A27001234ABCD"));
    // This volume has a Device folder but no identity file in it, so its mount source is what gets
    // hashed into the id.
    EXPECT_EQ(fw.iPodGetUniqueID(list->at(1)), LinuxIPodFramework::stableId("/dev/sdz2"));
    EXPECT_EQ(fw.iPodGetUniqueID(list->at(0)), fw.iPodGetUniqueID(list->at(0)));
    EXPECT_EQ(LinuxIPodFramework::stableId("abc"), LinuxIPodFramework::stableId("abc"));
    // One differing letter has to be enough to give another id.
    EXPECT_NE(LinuxIPodFramework::stableId("abc"), LinuxIPodFramework::stableId("abd"));
}

TEST_F(LinuxIPods, NameIsTheLabelElseTheMountPointName) {
    // The folder name differs from the label on purpose, so the test can tell which of the two was
    // used.
    const QString labelled = makeVolume(root, "sdz1mount", true);
    const QString plain = makeVolume(root, "Johns iPod", true);
    // A fake device file and /dev/disk/by-label and by-uuid folders pointing at it.
    writeFile(root.filePath("dev/sdz1"), "");
    QDir().mkpath(root.filePath("disk/by-label"));
    QDir().mkpath(root.filePath("disk/by-uuid"));
    // The link name contains a literal backslash followed by x20, the way udev writes a space in a
    // label. The name read back must have the space again.
    ASSERT_TRUE(QFile::link(root.filePath("dev/sdz1"), root.filePath("disk/by-label/Blue\\x20iPod")));
    ASSERT_TRUE(QFile::link(root.filePath("dev/sdz1"), root.filePath("disk/by-uuid/1234-ABCD")));
    // Redirects the label and uuid lookups from /dev/disk to the folders built above.
    LinuxIPodFramework::setDiskLinksRoot(root.filePath("disk"));
    MountTable::setCurrent(std::make_shared<FakeMountTable>(QList<MountEntry>{
        {root.filePath("dev/sdz1"), labelled, "vfat"}, {"/dev/nothing", plain, "vfat"}}));

    LinuxIPodFramework fw;
    std::optional<QList<IPodRef>> list;
    ASSERT_EQ(fw.iPodCopyConnected(list), 0);
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(fw.iPodCopyName(list->at(0)).value_or("?"), "Blue iPod");
    EXPECT_EQ(fw.iPodCopyName(list->at(1)).value_or("?"), "Johns iPod");
    // Without an identity file, the volume's uuid is preferred to its mount source.
    EXPECT_EQ(fw.iPodGetUniqueID(list->at(0)), LinuxIPodFramework::stableId("1234-ABCD"));
    EXPECT_TRUE(fw.iPodCopyRevision(list->at(1)).has_value());  // works without udev
}

TEST_F(LinuxIPods, LockIsHeldInProcessOnly) {
    const QString mp = makeVolume(root, "IPOD", true);
    MountTable::setCurrent(std::make_shared<FakeMountTable>(QList<MountEntry>{{"/dev/sdz1", mp, "vfat"}}));
    LinuxIPodFramework fw;
    std::optional<QList<IPodRef>> list;
    ASSERT_EQ(fw.iPodCopyConnected(list), 0);
    const IPodRef r = list->at(0);
    // Taken before locking, hidden entries included, so that a lock file left on the volume would
    // show in the comparison at the end.
    const QStringList before = QDir(mp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(fw.iPodAquireLock(r), 0);
    // The lock does not nest: a second request fails even from the same object, and one release is
    // enough to free it.
    EXPECT_NE(fw.iPodAquireLock(r), 0);
    EXPECT_TRUE(fw.isLocked(r));
    EXPECT_EQ(fw.iPodReleaseLock(r), 0);
    EXPECT_NE(fw.iPodReleaseLock(r), 0);
    EXPECT_FALSE(fw.isLocked(r));
    EXPECT_EQ(QDir(mp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

TEST_F(LinuxIPods, RealTmpfsMountIsListedAndGoneAfterUnmount) {
    if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    const QString mp = root.filePath("tmpfs-ipod");
    ASSERT_TRUE(QDir().mkpath(mp));
    QProcess mount;
    mount.start(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=1m", "ferrylark-test", mp});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        GTEST_SKIP() << "mounting is not permitted here";
    // The folders are made after mounting, since any made earlier would be covered by the new file
    // system.
    ASSERT_TRUE(QDir().mkpath(mp + "/iPod_Control/Device"));
    ASSERT_TRUE(QDir().mkpath(mp + "/iPod_Control/iTunes"));

    // Drops any fake table, so that the listing sees the mount just made.
    MountTable::setCurrent(nullptr);
    LinuxIPodFramework fw;
    // The temporary folder may be reached through a symbolic link, while a mount is listed under
    // its resolved path.
    const QString canonical = QFileInfo(mp).canonicalFilePath();
    EXPECT_TRUE(listedMountPoints(fw).contains(canonical));

    QProcess umount;
    umount.start(QStringLiteral("umount"), {mp});
    ASSERT_TRUE(umount.waitForFinished(10000));
    ASSERT_EQ(umount.exitCode(), 0);
    EXPECT_FALSE(listedMountPoints(fw).contains(canonical));
}

TEST(FakeIPods, NameFailuresThenAnswer) {
    FakeIPodFramework fw;
    // The 2 is the number of name requests that fail before "Blue" is given, and 7 is the id
    // returned at the end.
    fw.ipods = {{7, "Blue", 2, QStringLiteral("1.2"), 0, "/media/Blue"}};
    std::optional<QList<IPodRef>> list;
    ASSERT_EQ(fw.iPodCopyConnected(list), 0);
    const IPodRef r = list->at(0);
    EXPECT_FALSE(fw.iPodCopyName(r).has_value());
    EXPECT_FALSE(fw.iPodCopyName(r).has_value());
    EXPECT_EQ(fw.iPodCopyName(r).value_or("?"), "Blue");
    EXPECT_EQ(fw.iPodGetUniqueID(r), 7);
}
