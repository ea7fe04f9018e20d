// transfer_device, run as a process with a home of its own, on a small iPod volume and on a
// simulated phone built from one table of varied items.
//  --to: the folder tree holds one copy of every device file.
//  --itunes: the stand-in's --dump holds every device item once, as a copy of its device
//  file with its texts, counts and dates, and every device playlist the window lists once
//  with its entries in order; a second run adds nothing. The stand-in the tool launched is stopped on every
//  path.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <thread>

#include "fixtures/itunesdb/ITunesDBBuilder.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "support/TestEnv.h"

namespace {

const QString Tool = QStringLiteral(FL_BINARY_DIR "/transfer_device");
const QString StandIn = QStringLiteral(FL_BINARY_DIR "/ferrylark-itunes");

// What a device holds of one item and what iTunes must show of it afterwards.
struct ItemCase {
    const char* name;
    const char* artist;
    const char* album;
    const char* genre;
    const char* composer;
    const char* comment;
    int year, trackNumber, trackCount;
    int rating;  // 0..100
    int plays, skips;
    const char* playedDate;  // "" when never played; UTC
    quint32 macPlayed;       // the same moment in the iPod's count (seconds since 1904)
    qint64 iosPlayed;        // and in the phone's (seconds since 2001)
    quint32 mediaKind;
    const char* show;
    int season, episode;
    const char* file;  // below the music folder
};

const ItemCase Items[] = {
    {"So What", "Miles Davis", "Kind of Blue", "Jazz", "Miles Davis", "A classic", 1959, 1, 5, 80, 12, 2,
     "2010.02.05 00:30:40", 3348174640u, 287022640, 1, "", 0, 0, "F00/AAAA.m4a"},
    {"Été: à l'ombre", "AC/DC", "Live / Unplugged", "Rock", "Angus Young", "", 1992, 7, 14, 100, 0, 5, "", 0, 0, 1,
     "", 0, 0, "F01/BBBB.mp3"},
    {"Pilot", "Studio Nine", "The Harbour, Season 2", "Drama", "", "First of the season", 2019, 1, 10, 0, 3, 0,
     "2019.11.23 18:05:09", 3657377109u, 596225109, 64, "The Harbour", 2, 5, "F02/CCCC.m4v"},
    {"Episode 40", "Talk Radio", "Morning Talk", "Podcast", "", "", 2021, 40, 0, 20, 1, 1, "2010.02.05 00:30:40",
     3348174640u, 287022640, 4, "", 0, 0, "F03/DDDD.mp3"},
    {"Tiny", "", "", "", "", "", 0, 0, 0, 40, 0, 0, "", 0, 0, 1, "", 0, 0, "F04/EEEE.m4a"},
};
constexpr int ItemCount = int(std::size(Items));

// Device playlists by item index: a repeated entry and an order unlike the items'.
// A smart one is not listed with default options, so it is not transferred.
struct PlaylistCase {
    const char* name;
    std::vector<int> items;
    bool smart = false;
};
const PlaylistCase Playlists[] = {
    {"Road trip", {3, 0, 0, 4, 1}},
    {"Évening", {2, 1}},
    {"Top rated", {1, 0}, true},
};

// Each file's bytes differ, so a copy can be told from the others.
QByteArray fileBytes(int i) { return QByteArray(2000 + 97 * i, char('a' + i)) + QByteArray::number(i); }

QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
    return path;
}

// An iPod volume holding the table's items; answers the device file of each item.
QString makeIPod(QStringList* deviceFiles) {
    using namespace ITunesDBFixture;
    const QString volume = TestEnv::freshFolder("ipod").posixPath();
    Database db;
    PlaylistRec master;
    master.set("flag20", 1).set("key", 1).name(QStringLiteral("iPod"));
    for (int i = 0; i < ItemCount; ++i) {
        const ItemCase& c = Items[i];
        Track t;
        t.set("trackID", 100 + i)
            .set("rating", quint64(c.rating))
            .set("size", quint64(fileBytes(i).size()))
            .set("trackNumber", quint64(c.trackNumber))
            .set("trackCount", quint64(c.trackCount))
            .set("year", quint64(c.year))
            .set("playCount", quint64(c.plays))
            .set("datePlayed", c.macPlayed)
            .set("skipCount", quint64(c.skips))
            .set("persistentID", 0x1000200030004000ull + quint64(i))
            .set("mediaKind", c.mediaKind)
            .set("seasonNumber", quint64(c.season))
            .set("episodeNumber", quint64(c.episode));
        t.text(1, QString::fromUtf8(c.name))
            .text(2, QStringLiteral(":iPod_Control:Music:") + QString::fromLatin1(c.file).replace('/', ':'))
            .text(3, QString::fromUtf8(c.album))
            .text(4, QString::fromUtf8(c.artist))
            .text(5, QString::fromUtf8(c.genre))
            .text(8, QString::fromUtf8(c.comment))
            .text(12, QString::fromUtf8(c.composer));
        if (*c.show) t.text(19, QString::fromUtf8(c.show));
        db.tracks.push_back(std::move(t));
        master.track(100 + i);
        deviceFiles->append(writeFile(volume + "/iPod_Control/Music/" + c.file, fileBytes(i)));
    }
    db.playlists.push_back(std::move(master));
    int key = 2;
    for (const PlaylistCase& p : Playlists) {
        PlaylistRec pl;
        pl.set("key", quint64(key++)).name(QString::fromUtf8(p.name));
        if (p.smart) pl.strings.push_back(Mhod::ofData(50, 72));
        for (int i : p.items) pl.track(quint32(100 + i));
        db.playlists.push_back(std::move(pl));
    }
    writeFile(volume + "/iPod_Control/iTunes/iTunesDB", db.bytes());
    return volume;
}

QString sqlText(const char* text) { return QStringLiteral("'") + QString::fromUtf8(text).replace('\'', "''") + '\''; }

// A simulated phone (media library below iOS 7) holding the table's items.
QString makePhone(QStringList* deviceFiles) {
    QString sql = QStringLiteral("INSERT INTO base_location VALUES (1, 'iTunes_Control/Music');"
                                 "INSERT INTO location_kind VALUES (1, 'MPEG audio file');");
    for (int i = 0; i < ItemCount; ++i) {
        const ItemCase& c = Items[i];
        const int id = i + 1;
        sql += QStringLiteral("INSERT INTO album VALUES (%1, %2, NULL, 0, 0);").arg(id).arg(sqlText(c.album));
        sql += QStringLiteral("INSERT INTO item_artist VALUES (%1, %2, NULL, %3, NULL);")
                   .arg(id)
                   .arg(sqlText(c.artist), *c.show ? sqlText(c.show) : QStringLiteral("NULL"));
        sql += QStringLiteral("INSERT INTO composer VALUES (%1, %2, NULL);").arg(id).arg(sqlText(c.composer));
        sql += QStringLiteral("INSERT INTO genre VALUES (%1, %2, 0);").arg(id).arg(sqlText(c.genre));
        sql += QStringLiteral("INSERT INTO item (item_pid, album_pid, item_artist_pid, composer_pid, genre_id, "
                              "base_location_id, location_kind_id, track_number) VALUES (%1, %2, %2, %2, %2, 1, 1, %3);")
                   .arg(7000 + id)
                   .arg(id)
                   .arg(c.trackNumber);
        sql += QStringLiteral("INSERT INTO item_extra (item_pid, title, track_count, year, location, file_size, "
                              "media_kind, comment, season_number) VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9);")
                   .arg(7000 + id)
                   .arg(sqlText(c.name))
                   .arg(c.trackCount)
                   .arg(c.year)
                   .arg(sqlText(c.file))
                   .arg(fileBytes(i).size())
                   .arg(c.mediaKind)
                   .arg(sqlText(c.comment))
                   .arg(c.season);
        sql += QStringLiteral("INSERT INTO item_stats (item_pid, date_played, play_count_user, user_rating, "
                              "skip_count_user) VALUES (%1, %2, %3, %4, %5);")
                   .arg(7000 + id)
                   .arg(c.iosPlayed)
                   .arg(c.plays)
                   .arg(c.rating)
                   .arg(c.skips);
    }
    qint64 container = 900;
    for (const PlaylistCase& p : Playlists) {
        std::vector<qint64> pids;
        for (int i : p.items) pids.push_back(7001 + i);
        sql += QStringLiteral("INSERT INTO container (container_pid, name, parent_pid, smart_criteria) "
                              "VALUES (%1, %2, 0, %3);")
                   .arg(container)
                   .arg(sqlText(p.name), p.smart ? QStringLiteral("X'0102'") : QStringLiteral("NULL"));
        sql += QStringLiteral("INSERT INTO container_items VALUES (%1, %2, 0);")
                   .arg(container++)
                   .arg(MediaLibraryFixture::blobLiteral(MediaLibraryFixture::pidBlob(pids)));
    }
    const QString work = TestEnv::freshFolder("phone-db").posixPath() + "/MediaLibrary.sqlitedb";
    MediaLibraryFixture::makeDatabase(work, sql);
    const QString root = TestEnv::freshFolder("sim").posixPath();
    const QString folder = MediaLibraryFixture::writeDevice(root, "phone", "SIM-T-0001", "6.1.6",
                                                            {{QString(), MediaLibraryFixture::fileBytes(work)}});
    for (int i = 0; i < ItemCount; ++i)
        deviceFiles->append(writeFile(folder + "/afc/iTunes_Control/Music/" + Items[i].file, fileBytes(i)));
    return folder;
}

bool running(qint64 pid) {
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray s = stat.readAll();
    const qsizetype close = s.lastIndexOf(')');
    return close < 0 || s.mid(close + 2, 1) != "Z";  // a zombie has ended
}

// A home of its own for the tool and the stand-in it launches; stops that stand-in when
// the run is over, whichever way the test leaves.
class ITunesHome {
public:
    ITunesHome() : root_(TestEnv::freshFolder("home").posixPath()) {
        env_ = QProcessEnvironment::systemEnvironment();
        env_.remove(QStringLiteral("FERRYLARK_SIMULATED_DEVICES"));
        env_.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
        env_.insert(QStringLiteral("HOME"), root_);
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString dir = root_ + '/' + QString::fromLatin1(var).toLower();
            QDir().mkpath(dir);
            env_.insert(QString::fromLatin1(var), dir);
        }
        QFile::setPermissions(env_.value("XDG_RUNTIME_DIR"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~ITunesHome() { stopStandIn(); }

    struct Run {
        int exitCode = -1;
        QString out, err;
    };
    // Output goes to files: the stand-in the tool launches keeps the tool's streams open.
    Run run(const QString& program, const QStringList& args, int timeoutMs = 120000) {
        const QString out = root_ + "/out.txt", err = root_ + "/err.txt";
        QProcess p;
        p.setProcessEnvironment(env_);
        p.setStandardOutputFile(out);
        p.setStandardErrorFile(err);
        p.start(program, args);
        Run r;
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished(5000);
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(MediaLibraryFixture::fileBytes(out));
        r.err = QString::fromUtf8(MediaLibraryFixture::fileBytes(err));
        return r;
    }
    qint64 standInPid() const {
        QFile lock(env_.value("XDG_RUNTIME_DIR") + "/ferrylark-itunes.lock");
        return lock.open(QIODevice::ReadOnly) ? lock.readLine().trimmed().toLongLong() : 0;
    }
    // SIGTERM lets it write its library and go; SIGKILL when it does not within 10 s.
    bool stopStandIn() {
        const qint64 pid = standInPid();
        if (!running(pid)) return true;
        ::kill(pid_t(pid), SIGTERM);
        for (int i = 0; i < 500 && running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!running(pid)) return true;
        ::kill(pid_t(pid), SIGKILL);
        return false;
    }
    QString libraryFolder() const { return env_.value("XDG_DATA_HOME") + "/ferrylark-itunes"; }
    // The stand-in's first start (its library made), then stopped unless `keepRunning`; false
    // when it never listened.
    bool firstStart(bool keepRunning = false) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.setProgram(StandIn);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        if (!p.startDetached()) return false;
        const QString socket = env_.value("XDG_RUNTIME_DIR") + "/ferrylark-itunes.socket";
        for (int i = 0; i < 1500 && !QFileInfo::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return QFileInfo::exists(socket) && (keepRunning || stopStandIn());
    }

private:
    QString root_;
    QProcessEnvironment env_;
};

struct LastLine {
    int copied = -1, skipped = -1, failed = -1;
};
LastLine lastLine(const QString& out) {
    const QRegularExpression re("copied=(\\d+) skipped=(\\d+) failed=(\\d+) bytes=\\d+ seconds=[0-9.]+$");
    const auto m = re.match(out.trimmed().split('\n').last());
    if (!m.hasMatch()) return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
}

// Checks the dump against the table: every item once with its values and a copy of its
// device file inside the library, every playlist once with its entries in order.
void expectLibraryHoldsTheDevice(const QJsonObject& dump, const QStringList& deviceFiles, const QString& library,
                                 bool deviceKnowsEpisodes) {
    const QJsonArray tracks = dump.value("tracks").toArray();
    ASSERT_EQ(tracks.size(), ItemCount) << QJsonDocument(dump).toJson().toStdString();
    QMap<QString, QString> nameOfTrack;  // persistent id -> name
    for (int i = 0; i < ItemCount; ++i) {
        const ItemCase& c = Items[i];
        SCOPED_TRACE(c.name);
        QJsonObject t;
        int found = 0;
        for (const auto& v : tracks)
            if (v.toObject().value("name").toString() == QString::fromUtf8(c.name)) t = v.toObject(), ++found;
        ASSERT_EQ(found, 1);
        nameOfTrack.insert(t.value("persistentId").toString(), t.value("name").toString());
        const std::pair<const char*, const char*> texts[] = {
            {"artist", c.artist}, {"album", c.album}, {"genre", c.genre}, {"composer", c.composer},
            {"comment", c.comment}, {"played date", c.playedDate}, {"show", c.show}};
        for (const auto& [key, want] : texts) {
            EXPECT_EQ(t.value(key).toString().toStdString(), want) << key;
        }
        const std::pair<const char*, int> numbers[] = {
            {"year", c.year},     {"track number", c.trackNumber}, {"track count", c.trackCount},
            {"rating", c.rating}, {"played count", c.plays},       {"skipped count", c.skips},
            {"season number", c.season}};
        for (const auto& [key, want] : numbers) {
            EXPECT_EQ(t.value(key).toInt(), want) << key;
        }
        if (deviceKnowsEpisodes) {
            EXPECT_EQ(t.value("episode number").toInt(), c.episode);
        }
        const QString location = t.value("location").toString();
        EXPECT_TRUE(location.startsWith(library + '/')) << location.toStdString();
        EXPECT_NE(location, deviceFiles[i]);
        EXPECT_EQ(MediaLibraryFixture::fileBytes(location), fileBytes(i)) << location.toStdString();
    }
    QStringList userPlaylists;
    for (const auto& v : dump.value("playlists").toArray()) {
        const QJsonObject p = v.toObject();
        if (p.value("kind").toString() != "user") continue;
        userPlaylists << p.value("name").toString();
        for (const PlaylistCase& want : Playlists) {
            if (p.value("name").toString() != QString::fromUtf8(want.name)) continue;
            QStringList entries, expected;
            for (const auto& id : p.value("trackIds").toArray()) entries << nameOfTrack.value(id.toString(), "?");
            for (int i : want.items) expected << QString::fromUtf8(Items[i].name);
            EXPECT_EQ(entries.join(" | ").toStdString(), expected.join(" | ").toStdString()) << want.name;
        }
    }
    QStringList expectedPlaylists;
    for (const PlaylistCase& p : Playlists)
        if (!p.smart) expectedPlaylists << QString::fromUtf8(p.name);
    userPlaylists.sort();
    expectedPlaylists.sort();
    EXPECT_EQ(userPlaylists.join(" | ").toStdString(), expectedPlaylists.join(" | ").toStdString());
}

struct DeviceCase {
    const char* label;
    QString (*make)(QStringList*);
    bool knowsEpisodes;  // the phone's media library keeps no episode number the reader takes
};

class TransferDeviceKinds : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(TransferDeviceKinds, FolderTreeHoldsOneCopyOfEveryDeviceFile) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    QStringList deviceFiles;
    const QString device = GetParam().make(&deviceFiles);
    const QString target = TestEnv::freshFolder("target").posixPath();
    ITunesHome home;
    const ITunesHome::Run r = home.run(Tool, {device, "--to", target});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const LastLine last = lastLine(r.out);
    EXPECT_EQ(last.copied, ItemCount) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(last.skipped, 0);
    EXPECT_EQ(last.failed, 0);
    QList<QByteArray> copies, expected;
    QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) copies << MediaLibraryFixture::fileBytes(it.next());
    for (int i = 0; i < ItemCount; ++i) expected << fileBytes(i);
    std::sort(copies.begin(), copies.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(copies, expected);
    EXPECT_EQ(home.standInPid(), 0);  // a folder transfer leaves iTunes alone
}

TEST_P(TransferDeviceKinds, LibraryHoldsEveryItemAndPlaylistOnceAfterTwoRuns) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    ASSERT_TRUE(QFileInfo(StandIn).isExecutable()) << "build the ferrylark-itunes target";
    QStringList deviceFiles;
    const QString device = GetParam().make(&deviceFiles);
    ITunesHome home;

    const ITunesHome::Run first = home.run(Tool, {device, "--itunes"});
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const LastLine one = lastLine(first.out);
    EXPECT_EQ(one.copied, ItemCount) << first.out.toStdString() << first.err.toStdString();
    EXPECT_EQ(one.skipped, 0);
    EXPECT_EQ(one.failed, 0);
    EXPECT_GT(home.standInPid(), 0);

    // What iTunes holds already is neither copied nor added again.
    const ITunesHome::Run second = home.run(Tool, {device, "--itunes"});
    ASSERT_EQ(second.exitCode, 0) << second.err.toStdString();
    const LastLine two = lastLine(second.out);
    EXPECT_EQ(two.copied, 0) << second.out.toStdString() << second.err.toStdString();
    EXPECT_EQ(two.skipped, ItemCount);
    EXPECT_EQ(two.failed, 0);

    ASSERT_TRUE(home.stopStandIn());
    const ITunesHome::Run dump = home.run(StandIn, {"--dump"}, 30000);
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    const QJsonDocument doc = QJsonDocument::fromJson(dump.out.toUtf8());
    ASSERT_TRUE(doc.isObject()) << dump.out.left(400).toStdString();
    expectLibraryHoldsTheDevice(doc.object(), deviceFiles, QFileInfo(home.libraryFolder()).canonicalFilePath(),
                                GetParam().knowsEpisodes);
    // The device is left as it was.
    for (int i = 0; i < ItemCount; ++i) {
        EXPECT_EQ(MediaLibraryFixture::fileBytes(deviceFiles[i]), fileBytes(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, TransferDeviceKinds,
                         ::testing::Values(DeviceCase{"IPodVolume", &makeIPod, true},
                                           DeviceCase{"SimulatedPhone", &makePhone, false}),
                         [](const auto& test) { return std::string(test.param.label); });

// The library's database on a full volume, its media folder on another with room: the
// copies succeed, the library refuses every add. The items fail and are counted failed,
// and the library stays whole: no track without its file, no media file without a track.
TEST(TransferIntoAFullLibrary, ItemsFailAndTheLibraryStaysConsistent) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    ASSERT_TRUE(QFileInfo(StandIn).isExecutable()) << "build the ferrylark-itunes target";
    if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    QStringList deviceFiles;
    const QString device = makeIPod(&deviceFiles);
    ITunesHome home;
    const QString library = home.libraryFolder();
    ASSERT_TRUE(QDir().mkpath(library));
    if (::mount("ferrylark-test-library", QFile::encodeName(library).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is refused here: " << std::strerror(errno);
    struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(library)};
    // Running before the volume fills: a start on a full volume could not open its library at
    // all, and the import would then never be asked.
    ASSERT_TRUE(home.firstStart(/*keepRunning=*/true));
    const QString media = library + "/iTunes Media";
    const QString roomy = TestEnv::freshFolder("roomy-media").posixPath();
    ASSERT_TRUE(QDir(media).removeRecursively());
    ASSERT_TRUE(QFile::link(roomy, media));
    QFile filler(library + "/filler");  // the volume filled to its last byte
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    const ITunesHome::Run r = home.run(Tool, {device, "--itunes"});
    const LastLine last = lastLine(r.out);
    EXPECT_EQ(last.failed, ItemCount) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(last.copied, 0);
    ASSERT_TRUE(home.stopStandIn());

    ASSERT_TRUE(filler.remove());  // room again, for the dump's read-only look
    const ITunesHome::Run dump = home.run(StandIn, {"--dump"}, 30000);
    ASSERT_EQ(dump.exitCode, 0) << dump.err.toStdString();
    QStringList locations, files;
    for (const auto& v : QJsonDocument::fromJson(dump.out.toUtf8()).object().value("tracks").toArray()) {
        const QString at = v.toObject().value("location").toString();
        EXPECT_TRUE(QFileInfo(at).isFile()) << "a track without its file: " << at.toStdString();
        locations << QFileInfo(at).canonicalFilePath();
    }
    for (QDirIterator it(roomy, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        files << QFileInfo(it.next()).canonicalFilePath();
    for (const QString& f : files) EXPECT_TRUE(locations.contains(f)) << "a file without a track: " << f.toStdString();
}

}  // namespace
