// The mounts a placed file records: those of the target folder its copy went into and, where
// the file's folder is on a drive mounted inside that folder, that drive's too. A run reads the
// mount table once for the folder and once for each drive inside it, not once per file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <memory>
#include <set>
#include <unistd.h>

#include "model/PlacedFile.h"
#include "platform/volumes/MountTable.h"
#include "support/TestDrives.h"
#include "support/TestEnv.h"

namespace {

// The kernel's table, its reads counted.
class CountedTable : public MountTable {
public:
    QList<MountEntry> mounts() const override {
        ++reads;
        return LinuxMountTable().mounts();
    }
    mutable int reads = 0;
};

TEST(PlacedFileMounts, AFileOnADriveInsideTheFolderRecordsThatDriveAndEachDriveIsLookedUpOnce) {
    if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    const QString a = TestEnv::freshFolder(QStringLiteral("placedmounts")).posixPath() + QStringLiteral("/A");
    ASSERT_TRUE(QDir().mkpath(a + QStringLiteral("/Music")) && QDir().mkpath(a + QStringLiteral("/Video")));
    TestDrives::TmpfsStick music(a + QStringLiteral("/Music"));
    TestDrives::TmpfsStick video(a + QStringLiteral("/Video"));
    ASSERT_TRUE(music.ok() && video.ok());
    const QList<MountRecord> ofA = MountTable::mountsOf(a, LinuxMountTable().mounts());
    ASSERT_FALSE(ofA.isEmpty());
    const auto with = [&ofA](const QString& point) { return ofA + QList<MountRecord>{{point, QStringLiteral("tmpfs")}}; };

    auto table = std::make_shared<CountedTable>();
    MountTable::setCurrent(table);
    struct Restore {
        ~Restore() { MountTable::setCurrent(nullptr); }
    } restore;
    const int fd = ::open(QFile::encodeName(a).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PlacedFile::Drives run;
    // Folder by folder, as a run goes: on A, on each drive inside it, on A again.
    struct Folder {
        const char* below;
        QList<MountRecord> mounts;
    };
    const Folder folders[] = {
        {"Podcasts/Show", ofA},
        {"Music/Artist One/Album", with(a + QStringLiteral("/Music"))},
        {"Music/Artist Two/Album", with(a + QStringLiteral("/Music"))},
        {"Video/Film", with(a + QStringLiteral("/Video"))},
        {"Podcasts/Another Show", ofA},
    };
    std::set<const QList<MountRecord>*> records;
    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.below);
        for (int k = 0; k < 20; ++k) {
            const QString below = QStringLiteral("%1/%2.mp3").arg(QLatin1String(folder.below)).arg(k);
            const QString path = a + QLatin1Char('/') + below;
            ASSERT_TRUE(QDir().mkpath(path.section(QLatin1Char('/'), 0, -2)) && TestEnv::putFile(path, "song bytes"));
            const auto file = PlacedFile::placed(fd, QFile::encodeName(below), path, 10, run);
            ASSERT_TRUE(file && file->targetMounts);
            EXPECT_EQ(MountTable::recordsText(*file->targetMounts).toStdString(),
                      MountTable::recordsText(folder.mounts).toStdString());
            records.insert(file->targetMounts.get());
        }
    }
    ::close(fd);
    // The folder's mounts, then Music's and Video's: one record each, shared by their files.
    EXPECT_EQ(table->reads, 3);
    EXPECT_EQ(records.size(), 3u);
}

}  // namespace
