// The road of a user with a disk-mode iPod beside a phone: a volume mounted for the test
// holds an iTunesDB and the media files it names; the mount table and the iPod layer find
// it, both devices are listed, and the iPod is read, compared, copied into the iTunes
// stand-in and into a folder, and the program quits from the menu.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

#include "RoadSupport.h"
#include "fixtures/itunesdb/ITunesDBBuilder.h"
#include "support/TestEnv.h"

using namespace Road;

namespace {

// A tmpfs mounted for the test at `point`; unmounted on every path.
struct TestVolume {
    QString point;
    bool mounted = false;
    QString refused;
    explicit TestVolume(const QString& at) : point(at) {
        QDir().mkpath(point);
        mounted = ::mount("ferrylark-test-ipod", QFile::encodeName(point).constData(), "tmpfs", 0, "size=16m") == 0;
        if (!mounted) refused = QString::fromLocal8Bit(std::strerror(errno));
    }
    // Unmounts once nothing holds a file there any more.
    bool unmount(int timeoutMs) {
        if (mounted)
            E2E::waitUntil([&] { return ::umount2(QFile::encodeName(point).constData(), 0) == 0; }, timeoutMs);
        if (mounted && mountPoints().contains(point)) ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        mounted = mountPoints().contains(point);
        return !mounted;
    }
    ~TestVolume() { unmount(5000); }
};

struct PodSong {
    QString title, artist, album, genre, location;  // location: the iTunesDB's colon path
    quint32 rating, plays;
};

std::vector<PodSong> podSongs() {
    std::vector<PodSong> out;
    for (int i = 0; i < 8; ++i)
        out.push_back({QStringLiteral("Pod Song %1").arg(i + 1), i < 4 ? QStringLiteral("Eva Strand") : QStringLiteral("Tidewater"),
                       i < 4 ? QStringLiteral("Shoreline") : QStringLiteral("Ebb"), QStringLiteral("Folk"),
                       QStringLiteral(":iPod_Control:Music:F0%1:POD%2.mp3").arg(i % 3).arg(i + 1),
                       static_cast<quint32>((i % 6) * 20), static_cast<quint32>(i * 3)});
    return out;
}

// The volume's files: iPod_Control/Device, the iTunesDB (a hidden master playlist and two
// playlists) and each song's file. Answers the device path of each song's file by title.
QHash<QString, QString> writeIPod(const QString& volume, const std::vector<PodSong>& songs,
                                  const QList<QPair<QString, QList<int>>>& playlists) {
    using namespace ITunesDBFixture;
    QDir().mkpath(volume + QStringLiteral("/iPod_Control/Device"));
    QDir().mkpath(volume + QStringLiteral("/iPod_Control/iTunes"));
    QFile sysInfo(volume + QStringLiteral("/iPod_Control/Device/SysInfo"));
    if (sysInfo.open(QIODevice::WriteOnly)) sysInfo.write("pszSerialNumber: 8K0ROADPOD1\nModelNumStr: MA450\n");
    sysInfo.close();
    QHash<QString, QString> files;
    Database db;
    PlaylistRec master;
    master.set("flag20", 1).set("key", 1).name(QStringLiteral("ROADPOD"));
    for (size_t i = 0; i < songs.size(); ++i) {
        const PodSong& s = songs[i];
        const QByteArray bytes = DemoDevice::silentMp3({s.title, s.artist, s.album, s.genre}, static_cast<int>(i) + 1, 300);
        const QString path = volume + QString(s.location).replace(QLatin1Char(':'), QLatin1Char('/'));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
        files.insert(s.title, path);
        Track t;
        t.set("trackID", 100 + static_cast<quint32>(i))
            .set("mediaKind", 1)
            .set("size", static_cast<quint64>(bytes.size()))
            .set("durationMs", static_cast<quint64>(DemoDevice::durationMs(300)))
            .set("rating", s.rating)
            .set("playCount", s.plays)
            .set("trackNumber", static_cast<quint64>(i) + 1)
            .set("persistentID", 0x5EED000000000000ULL + i);
        t.text(1, s.title).text(4, s.artist).text(3, s.album).text(5, s.genre).text(2, s.location);
        db.tracks.push_back(std::move(t));
        master.track(100 + static_cast<quint32>(i));
    }
    db.playlists.push_back(std::move(master));
    quint64 key = 2;
    for (const auto& [name, members] : playlists) {
        PlaylistRec p;
        p.set("key", key++).name(name);
        for (int m : members) p.track(100 + static_cast<quint32>(m));
        db.playlists.push_back(std::move(p));
    }
    QFile f(volume + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
    if (f.open(QIODevice::WriteOnly)) f.write(db.bytes());
    return files;
}

}  // namespace

TEST_F(EndToEnd, MountedIPod) {
    if (!beginRoad()) return;
    if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    const QString point = root_ + QStringLiteral("/volumes/ROADPOD");
    TestVolume volume(point);
    if (!volume.mounted) GTEST_SKIP() << "mounting a tmpfs is refused here: " << qPrintable(volume.refused);
    ASSERT_TRUE(mountPoints().contains(point));
    const std::vector<PodSong> songs = podSongs();
    const QStringList playlists = {QStringLiteral("Pod Mix"), QStringLiteral("Pod Quiet")};
    const QHash<QString, QString> files =
        writeIPod(point, songs, {{playlists[0], {7, 0, 3, 5, 0}}, {playlists[1], {2, 6, 4}}});

    // The phone beside it; the library holds two of its songs and one of the iPod's.
    const DemoDevice::Written phone = writePhone(QStringLiteral("Road iPhone"), 6);
    std::vector<Seed> seeds;
    for (int i : {0, 1})
        seeds.push_back({phone.songs[i].title, phone.songs[i].artist, phone.songs[i].album, phone.songs[i].genre,
                         phone.folder + QStringLiteral("/afc") + phone.files[i]});
    seeds.push_back({songs[2].title, songs[2].artist, songs[2].album, songs[2].genre, files.value(songs[2].title)});
    QString why;
    ASSERT_TRUE(seedStandIn(seeds, &why)) << qPrintable(why);
    const QString preferencesBefore = standInPreferences();

    ASSERT_NO_FATAL_FAILURE(startProgram());
    if (IsSkipped()) return;
    const QString tempFolder = App::Constants()->tempFolder.posixPath();

    // Both listed; the iPod chosen, read and compared.
    auto* popup = control<PopupMenu>(QStringLiteral("DevicePopup"));
    ASSERT_NE(popup, nullptr);
    ROAD_WAIT(popup->findText(QStringLiteral("ROADPOD")) >= 0 && popup->findText(QStringLiteral("Road iPhone")) >= 0,
              60000);
    const auto device = pickDevice(QStringLiteral("ROADPOD"));
    ASSERT_TRUE(device);
    ASSERT_EQ(device->MediaItemsCount(), songs.size());
    EXPECT_TRUE(lastCompare_.startsWith(QStringLiteral("Missing in iTunes: %1 media items, 2 playlists")
                                            .arg(songs.size() - 1)))
        << qPrintable(lastCompare_);
    const QSet<QString> seeded = {songs[2].title};
    ASSERT_NO_FATAL_FAILURE(checkComparedRows(*device, seeded));

    const SourceOf sourceOf = [&](const MediaItem& item) { return files.value(item.name); };
    ASSERT_NO_FATAL_FAILURE(transferMissingToITunes(playlists, static_cast<int>(songs.size()) - 1));
    ASSERT_NO_FATAL_FAILURE(checkStandInHolds(*device, seeded, playlists, sourceOf, static_cast<int>(songs.size()) + 2));
    ASSERT_NO_FATAL_FAILURE(checkNothingMissing());
    ASSERT_NO_FATAL_FAILURE(transferAllToFolder(*device, sourceOf));
    ASSERT_NO_FATAL_FAILURE(quitAndCheck(tempFolder, preferencesBefore));

    // The volume is unmounted and gone from the mount table.
    EXPECT_TRUE(volume.unmount(30000)) << "a file on the iPod stays open after the quit";
    EXPECT_FALSE(mountPoints().contains(point));
}
