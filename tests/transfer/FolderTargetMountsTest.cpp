// The folder target's check against the mounts recorded for it: a folder whose share is not
// mounted is not there, whatever the bare mount point holds; the same share or any other
// drive mounted there again is the folder; a record belongs to the folder it was taken for.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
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

// A folder chosen as a link to a share's top folder lies on the share, not on the drive that
// holds the link: with the share ended, the bare mount point the link leads to is not the folder.
TEST(FolderTargetMounts, AFolderReachedThroughALinkLiesOnTheMountsWhereItLeads) {
    const QString base = QFileInfo(TestEnv::freshFolder(QStringLiteral("foldermountslink")).posixPath()).canonicalFilePath();
    const QString nas = base + QStringLiteral("/nas");
    const QString link = base + QStringLiteral("/music");
    ASSERT_TRUE(QDir().mkpath(nas) && QFile::link(nas, link));
    const MountEntry root{QStringLiteral("/dev/vda1"), QStringLiteral("/"), QStringLiteral("ext4")};
    const MountEntry share{QStringLiteral("nas:/music"), nas, QStringLiteral("fuse.sshfs")};
    const QString stored = Paths::posixToColon(link, true);
    QString record;
    {
        TableScope table({root, share});
        const CopyQueue::FolderTarget found = CopyQueue::checkFolderTarget(stored);
        ASSERT_TRUE(found.exists);
        EXPECT_EQ(found.leadsTo().toStdString(), nas.toStdString());
        EXPECT_EQ(found.mounts, (QList<MountRecord>{{nas, QStringLiteral("fuse.sshfs")}}));
        record = CopyQueue::mountRecordOf(stored, found.mounts);
    }
    TableScope table({root});
    const CopyQueue::FolderTarget found = CopyQueue::checkFolderTarget(stored, record);
    EXPECT_FALSE(found.known);
    EXPECT_FALSE(found.exists);
    EXPECT_EQ(found.unmounted.toStdString(), nas.toStdString());
}

// The record names its folder by the folder's whole path, whatever the path holds: blanks
// (the record's own separator), a percent sign, letters beyond ASCII; a folder of a longer
// name has no record.
TEST(FolderTargetMounts, ARecordBelongsToItsFolderWhateverItsPathHolds) {
    const QList<MountRecord> mounts = {{QStringLiteral("/media/u/My Music – Zoë"), QStringLiteral("fuse.sshfs")},
                                       {QStringLiteral("/"), QStringLiteral("ext4")}};
    for (const char* path : {"Root:home:u:nas:Out:", "Root:home:u:My Music:", "Root:home:u:My Music – Zoë:Out:",
                             "Root:home:u:100% Songs:", "Root:home:u:a  b :"}) {
        SCOPED_TRACE(path);
        const QString stored = QString::fromUtf8(path);
        const QString record = CopyQueue::mountRecordOf(stored, mounts);
        EXPECT_EQ(CopyQueue::mountsRecordedFor(stored, record), mounts) << record.toStdString();
        EXPECT_TRUE(CopyQueue::mountsRecordedFor(stored.chopped(1) + QStringLiteral(" 2:"), record).isEmpty());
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
