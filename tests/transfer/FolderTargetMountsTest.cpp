// The folder target's check against the mounts recorded for it: a folder whose share is not
// mounted is not there, whatever the bare mount point holds; the same share or any other
// drive mounted there again is the folder; a record belongs to the folder it was taken for.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "core/Paths.h"
#include "platform/volumes/MountTable.h"
#include "support/TestEnv.h"
#include "transfer/CopyQueue.h"

namespace {

struct TableScope {
    explicit TableScope(QList<MountEntry> entries) { MountTable::setCurrent(std::make_shared<FakeMountTable>(entries)); }
    ~TableScope() { MountTable::setCurrent(nullptr); }
    TableScope(const TableScope&) = delete;
    TableScope& operator=(const TableScope&) = delete;
};

TEST(FolderTargetMounts, AFolderIsThereOnlyWhileTheMountsRecordedForItAre) {
    const QString nas = QFileInfo(TestEnv::freshFolder(QStringLiteral("foldermounts")).posixPath()).canonicalFilePath();
    const QString out = nas + QStringLiteral("/Music/Out");
    ASSERT_TRUE(QDir().mkpath(out));
    const MountEntry root{QStringLiteral("/dev/vda1"), QStringLiteral("/"), QStringLiteral("ext4")};
    const MountEntry share{QStringLiteral("nas:/music"), nas, QStringLiteral("fuse.sshfs")};
    const MountEntry stick{QStringLiteral("/dev/sdb1"), nas, QStringLiteral("ext4")};
    QString stored, record;
    {
        TableScope table({root, share});
        stored = Paths::posixToColon(out, true);
        const CopyQueue::FolderTarget found = CopyQueue::checkFolderTarget(stored);
        ASSERT_TRUE(found.exists);
        EXPECT_EQ(found.mounts, (QList<MountRecord>{{nas, QStringLiteral("fuse.sshfs")}}));
        ASSERT_TRUE(CopyQueue::keepsNewMountRecord(stored, QString(), found));
        record = CopyQueue::mountRecordOf(stored, found.mounts);
        EXPECT_FALSE(CopyQueue::keepsNewMountRecord(stored, record, found));
    }
    struct Case {
        const char* name;
        QList<MountEntry> table;
        bool there;
    };
    const Case cases[] = {
        {"the share mounted", {root, share}, true},
        // The folders stand on the disk below as they would on a bare mount point.
        {"the share ended, its mount point left", {root}, false},
        {"another drive at its mount point", {root, stick}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableScope table(c.table);
        const CopyQueue::FolderTarget found = CopyQueue::checkFolderTarget(stored, record);
        EXPECT_EQ(found.known, c.there);
        EXPECT_EQ(found.exists, c.there);
        EXPECT_EQ(found.unmounted.toStdString(), c.there ? "" : nas.toStdString());
        // A record taken for another folder asks nothing of this one.
        EXPECT_TRUE(CopyQueue::checkFolderTarget(stored, CopyQueue::mountRecordOf(stored + QStringLiteral("x:"), {{nas, "ext4"}}))
                        .exists);
    }
}

TEST(FolderTargetMounts, ARecordTakenWhileADriveWasAwayGivesWayToTheDriveMountedAroundTheFolder) {
    const QString stored = QStringLiteral("Root:home:u:nas:Out:");
    const auto recordOf = [&](const QString& point) { return CopyQueue::mountRecordOf(stored, {{point, "x"}}); };
    const auto foundOn = [](const QString& point) {
        CopyQueue::FolderTarget found;
        found.known = found.exists = true;
        found.mounts = {{point, QStringLiteral("x")}};
        return found;
    };
    EXPECT_TRUE(CopyQueue::keepsNewMountRecord(stored, QString(), foundOn("/")));
    EXPECT_TRUE(CopyQueue::keepsNewMountRecord(stored, recordOf("/"), foundOn("/home/u/nas")));
    EXPECT_TRUE(CopyQueue::keepsNewMountRecord(stored, recordOf("/home"), foundOn("/home/u/nas")));
    EXPECT_FALSE(CopyQueue::keepsNewMountRecord(stored, recordOf("/home/u/nas"), foundOn("/home/u/nas")));
    EXPECT_FALSE(CopyQueue::keepsNewMountRecord(stored, recordOf("/home/u/nas"), foundOn("/home")));
    EXPECT_FALSE(CopyQueue::keepsNewMountRecord(stored, recordOf("/home/u"), foundOn("/home/u2")));
    CopyQueue::FolderTarget gone = foundOn("/");
    gone.exists = false;
    EXPECT_FALSE(CopyQueue::keepsNewMountRecord(stored, QString(), gone));
}

}  // namespace
