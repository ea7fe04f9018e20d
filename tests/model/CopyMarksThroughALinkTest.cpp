// Copy marks of a run into a target folder chosen as a link to a share's top folder: the run
// holds the folder the link leads to, and its marks know that folder's mounts, not those of
// the drive the link is on. With the share ended, the bare mount point says nothing of them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <unistd.h>

#include "devices/MediaDevice.h"
#include "fixtures/ModelBuilder.h"
#include "model/PlacedFile.h"
#include "platform/volumes/MountTable.h"
#include "support/TestEnv.h"

namespace {

TEST(CopyMarksThroughALink, TheMarksKnowTheShareTheLinkLeadsTo) {
    const QString base = QFileInfo(TestEnv::freshFolder(QStringLiteral("copymarkslink")).posixPath()).canonicalFilePath();
    const QString nas = base + QStringLiteral("/nas");
    const QString link = base + QStringLiteral("/music");
    ASSERT_TRUE(QDir().mkpath(nas + QStringLiteral("/Album")) && QFile::link(nas, link));
    const MountEntry root{QStringLiteral("/dev/vda1"), QStringLiteral("/"), QStringLiteral("ext4")};
    const MountEntry share{QStringLiteral("nas:/music"), nas, QStringLiteral("fuse.sshfs")};
    const auto table = std::make_shared<FakeMountTable>(QList<MountEntry>{root, share});
    MountTable::setCurrent(table);
    const std::shared_ptr<void> restore(nullptr, [](void*) { MountTable::setCurrent(nullptr); });

    // Copied as a run copies: through the folder it holds, named by the path the user chose.
    fixtures::DeviceBuilder b;
    const int fd = ::open(QFile::encodeName(link).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PlacedFile::Drives run;
    for (const char* name : {"Album/1.mp3", "Album/2.mp3"}) {
        auto song = b.item(QString::fromLatin1(name), QStringLiteral("x"));
        ASSERT_TRUE(TestEnv::putFile(link + '/' + name, "song bytes"));
        song->copyStatus = QStringLiteral("copied");
        song->placedFile.set(PlacedFile::placed(fd, name, link + '/' + name, 10, run));
        ASSERT_TRUE(song->placedFile.get());
        EXPECT_EQ(*song->placedFile.get()->targetMounts, (QList<MountRecord>{{nas, QStringLiteral("fuse.sshfs")}}));
    }
    ::close(fd);
    // The share's files out of sight, as its bare mount point shows none.
    ASSERT_TRUE(QDir(nas + QStringLiteral("/Album")).removeRecursively());

    using Folder = MediaDevice::CopyMarksLook::Folder;
    const struct Case {
        const char* name;
        QList<MountEntry> table;
        Folder folder;
        size_t gone;
    } cases[] = {
        {"the share ended", {root}, Folder::DriveGone, 0},
        // Mounted again, the folder is what it shows: the songs are not there.
        {"the share back without the songs", {root, share}, Folder::Answered, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        table->entries_ = c.table;
        const MediaDevice::CopyMarksLook look = b.device->CopyMarks_look(nas);
        EXPECT_EQ(look.answered, c.folder == Folder::Answered);
        EXPECT_EQ(int(look.folder), int(c.folder));
        EXPECT_EQ(look.gone.size(), c.gone);
    }
}

}  // namespace
