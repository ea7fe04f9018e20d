// The look at a folder's copy marks on a share (the tests' FUSE folder over a folder of this
// computer, its other side): songs gone there are found gone whatever the kernel still
// keeps of them, and however the stats in flight end.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <fcntl.h>
#include <unistd.h>

#include "devices/MediaDevice.h"
#include "fixtures/ModelBuilder.h"
#include "model/PlacedFile.h"
#include "support/TestDrives.h"
#include "support/TestEnv.h"

namespace {

// A share at `point` showing `below`, its other side.
struct Share {
    QString root, below, point;
    explicit Share(const QString& name)
        : root(TestEnv::freshFolder(name).posixPath()),
          below(root + QStringLiteral("/other side")),
          point(root + QStringLiteral("/share")) {}
    std::unique_ptr<TestDrives::FuseFolder> mount(const QStringList& options) const {
        return std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, point,
                                                        options);
    }
};

// A song copied to each of `names` below `folder`, recorded through the folder held open as a
// copy run records it; the songs in the marks' order.
std::vector<std::shared_ptr<MediaItem>> copiedSongs(fixtures::DeviceBuilder& b, const QString& folder,
                                                    const QStringList& names) {
    std::vector<std::shared_ptr<MediaItem>> songs;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    PlacedFile::Drives run;
    for (const QString& name : names) {
        auto song = b.item(name, "x");
        const QString path = folder + '/' + name;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()) && TestEnv::putFile(path, "song bytes"));
        song->copyStatus = QStringLiteral("copied");
        song->placedFile.set(PlacedFile::placed(fd, QFile::encodeName(name), path, 10, run));
        EXPECT_TRUE(song->placedFile.get()) << name.toStdString();
        songs.push_back(std::move(song));
    }
    if (fd >= 0) ::close(fd);
    return songs;
}

// The names of the songs a look found gone, in its order.
QStringList goneIn(const MediaDevice::CopyMarksLook& look) {
    QStringList out;
    for (const auto& [item, placed] : look.gone) out << item->name.toString();
    return out;
}

// Songs deleted, replaced or moved away on the share's other side while the kernel still keeps
// its answers of them (for ten minutes here): the look asks the share itself and finds them gone.
TEST(CopyMarksOnAShare, SongsChangedOnItsOtherSideAreFoundGoneWhileTheKernelKeepsItsAnswers) {
    const Share share(QStringLiteral("copymarkskept"));
    const auto mounted = share.mount({QStringLiteral("--keep-answers"), QStringLiteral("600")});
    if (!mounted->ok()) GTEST_SKIP() << mounted->skipReason.toStdString();
    fixtures::DeviceBuilder b;
    (void)copiedSongs(b, share.point,
                      {"One/1.mp3", "One/2.mp3", "One/3.mp3", "Two/4.mp3", "Two/5.mp3", "Three/6.mp3"});
    const QString other = share.below;
    ASSERT_TRUE(QFile::remove(other + "/One/1.mp3"));
    ASSERT_TRUE(QFile::remove(other + "/One/2.mp3") && TestEnv::putFile(other + "/One/2.mp3", "another song"));
    ASSERT_TRUE(QDir().rename(other + "/Two", other + "/Two moved"));
    // The kernel still answers for them as they were.
    for (const char* name : {"/One/1.mp3", "/Two/4.mp3"})
        EXPECT_TRUE(QFileInfo::exists(share.point + name)) << name << ": the kernel asked the share, the row shows less";

    const MediaDevice::CopyMarksLook look = b.device->CopyMarks_look(share.point);
    EXPECT_TRUE(look.answered);
    EXPECT_EQ(look.looked, 6u);
    EXPECT_EQ(goneIn(look).join(", ").toStdString(), "One/1.mp3, One/2.mp3, Two/4.mp3, Two/5.mp3");
}

// A share far away answering several stats at once, each after a round trip (a missing name's
// slower than a found one's), 296 songs in 37 albums, the last two songs of each album deleted
// on its other side: every look waits for each stat it sent, so every one finds exactly those 74.
TEST(CopyMarksOnAShare, EveryLookAtAFarShareFindsEverySongGone) {
    constexpr int kAlbums = 37, kPerAlbum = 8, kDeletedPerAlbum = 2, kLooks = 4;
    const Share share(QStringLiteral("copymarksfar"));
    QStringList names, deleted;
    for (int a = 0; a < kAlbums; ++a)
        for (int k = 0; k < kPerAlbum; ++k) {
            names << QStringLiteral("Album %1/%2.mp3").arg(a, 2, 10, QLatin1Char('0')).arg(k);
            if (k >= kPerAlbum - kDeletedPerAlbum) deleted << names.back();
        }
    fixtures::DeviceBuilder b;
    {
        const auto near = share.mount({});  // placed while the share answers at once
        if (!near->ok()) GTEST_SKIP() << near->skipReason.toStdString();
        (void)copiedSongs(b, share.point, names);
    }
    for (const QString& name : deleted) ASSERT_TRUE(QFile::remove(share.below + '/' + name));
    const auto far = share.mount({QStringLiteral("--threads"), QStringLiteral("--delay"), QStringLiteral("5"),
                                  QStringLiteral("--delay-missing"), QStringLiteral("40")});
    ASSERT_TRUE(far->ok()) << far->skipReason.toStdString();
    for (int n = 1; n <= kLooks; ++n) {
        SCOPED_TRACE(QStringLiteral("look %1").arg(n).toStdString());
        const MediaDevice::CopyMarksLook look = b.device->CopyMarks_look(share.point, std::chrono::seconds(30));
        ASSERT_TRUE(look.answered);
        EXPECT_EQ(look.looked, size_t(names.size()));
        const QStringList gone = goneIn(look);
        EXPECT_EQ(gone.size(), deleted.size());
        EXPECT_TRUE(gone == deleted) << "found gone: " << gone.join(", ").toStdString();
    }
}

}  // namespace
