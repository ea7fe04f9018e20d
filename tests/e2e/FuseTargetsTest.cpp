// transfer_device onto FUSE folders, whose daemons a sync of the whole drive neither asks to
// write nor hears an error from: each copy is synced by itself, and again under its new
// name, before it counts. The tests' own FUSE folder (tests/helpers/fuse_folder: every
// naming and sync noted, and failed when asked) shows both ends: a daemon that cannot keep
// the copies, or only their names, fails every one of them, named in one red line, and a
// healthy one was asked to sync every file and every name after it was given, also one
// without RENAME_NOREPLACE that syncs by path (names given by link and unlink: the file
// synced under its new name, never through the name unlinked). bindfs and
// fusefat (FUSE without a block device) are synced file by file too; the ordinary file
// system and a fuseblk drive keep the one sync of the whole drive per run (counted with
// strace); the run's end syncs the drive below a FUSE folder once, for the files a daemon
// writes there of its own (read back from an ext4 image the instant the run counts), or
// the whole computer where that drive is FUSE again; it holds nothing of it open after.
// Folder runs of an iPod (two threads) and of a phone (one thread), and the iTunes target
// with its media folder on the FUSE folder. Everything is mounted in this program's own
// mount table; rows that cannot be mounted here are left out, saying why.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LoopVolume.h"
#include "fixtures/itunesdb/ITunesDBBuilder.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "support/TestEnv.h"
#include "transfer/TransferFakes.h"

namespace {

const QString Tool = QStringLiteral(FL_BINARY_DIR "/transfer_device");
const QString FuseFolderProgram = QStringLiteral(FL_BINARY_DIR "/fuse_folder");
constexpr int Tracks = 8;

QByteArray songBytes(int i) { return QByteArray(150000 + i, char('a' + i)); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// An iPod volume (copied on two threads) of Tracks songs, one album.
QString makeIPod(const QString& at) {
    using namespace ITunesDBFixture;
    const QString folder = at + "/ipod";
    Database db;
    PlaylistRec master;
    master.set("flag20", 1).set("key", 1).name(QStringLiteral("iPod"));
    for (int i = 0; i < Tracks; ++i) {
        Track t;
        t.set("trackID", 100 + i).set("size", quint64(songBytes(i).size())).set("mediaKind", 1)
            .set("persistentID", 0x2000ull + quint64(i));
        t.text(1, QStringLiteral("Song %1").arg(i))
            .text(2, QStringLiteral(":iPod_Control:Music:F00:T%1.m4a").arg(i))
            .text(3, QStringLiteral("Album"))
            .text(4, QStringLiteral("Artist"));
        db.tracks.push_back(std::move(t));
        master.track(quint32(100 + i));
        writeFile(folder + QStringLiteral("/iPod_Control/Music/F00/T%1.m4a").arg(i), songBytes(i));
    }
    db.playlists.push_back(std::move(master));
    writeFile(folder + "/iPod_Control/iTunes/iTunesDB", db.bytes());
    return folder;
}

// A simulated phone (copied on one thread) holding the same songs.
QString makePhone(const QString& at) {
    QString sql = QStringLiteral("INSERT INTO base_location VALUES (1, 'iTunes_Control/Music');"
                                 "INSERT INTO location_kind VALUES (1, 'MPEG audio file');"
                                 "INSERT INTO album VALUES (1, 'Album', NULL, 0, 0);"
                                 "INSERT INTO item_artist VALUES (1, 'Artist', NULL, NULL, NULL);"
                                 "INSERT INTO composer VALUES (1, '', NULL);"
                                 "INSERT INTO genre VALUES (1, '', 0);");
    for (int i = 0; i < Tracks; ++i) {
        sql += QStringLiteral("INSERT INTO item (item_pid, album_pid, item_artist_pid, composer_pid, genre_id, "
                              "base_location_id, location_kind_id, track_number) VALUES (%1, 1, 1, 1, 1, 1, 1, 0);"
                              "INSERT INTO item_extra (item_pid, title, location, file_size, media_kind) "
                              "VALUES (%1, 'Song %2', 'F00/T%2.m4a', %3, 1);"
                              "INSERT INTO item_stats (item_pid) VALUES (%1);")
                   .arg(8000 + i)
                   .arg(i)
                   .arg(songBytes(i).size());
    }
    const QString work = at + "/db/MediaLibrary.sqlitedb";
    MediaLibraryFixture::makeDatabase(work, sql);
    const QString folder = MediaLibraryFixture::writeDevice(at, "phone", "SIM-FUSE-0001", "6.1.6",
                                                            {{QString(), MediaLibraryFixture::fileBytes(work)}});
    QDir(at + "/db").removeRecursively();
    for (int i = 0; i < Tracks; ++i)
        writeFile(folder + QStringLiteral("/afc/iTunes_Control/Music/F00/T%1.m4a").arg(i), songBytes(i));
    return folder;
}

// A FUSE folder mounted at `point` showing `backing`: the tests' own (its namings and syncs
// noted in `log`, with the daemon's `options`: "--fsync-fails", "--name-sync-fails",
// "--no-rename-flags", ...; a file of its own named `ownFile` written into each folder it
// makes) or bindfs. Unmounted when it goes.
struct FuseFolder {
    QString point, skipReason;
    std::unique_ptr<QProcess> daemon;

    FuseFolder(const QString& backing, const QString& at, bool bindfs, const QStringList& options, const QString& log,
               const QString& ownFile = QString())
        : point(at) {
        QDir().mkpath(point);
        QString out;
        if (bindfs) {
            if (!LoopVolume::run(QStringLiteral("bindfs"), {backing, point}, &out)) {
                skipReason = QStringLiteral("bindfs is missing or refused: ") + out;
                return;
            }
        } else {
            if (!QFileInfo(FuseFolderProgram).isExecutable()) {
                skipReason = QStringLiteral("fuse_folder is not built (libfuse3's headers are missing)");
                return;
            }
            daemon = std::make_unique<QProcess>();
            daemon->setProcessChannelMode(QProcess::MergedChannels);
            QStringList args = options + QStringList{backing, point, log};
            if (!ownFile.isEmpty()) args = QStringList{"--own-file", ownFile} + args;
            daemon->start(FuseFolderProgram, args);
            E2E::waitUntil([&] { return Road::mountPoints().contains(point) || daemon->state() == QProcess::NotRunning; },
                           10000);
        }
        if (!Road::mountPoints().contains(point))
            skipReason = QStringLiteral("the FUSE folder did not mount: ") + out +
                         (daemon ? QString::fromLocal8Bit(daemon->readAll()) : QString());
    }
    ~FuseFolder() {
        if (Road::mountPoints().contains(point)) {
            E2E::waitUntil([&] { return ::umount2(QFile::encodeName(point).constData(), 0) == 0; }, 10000);
            if (Road::mountPoints().contains(point)) ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        }
        if (daemon && !daemon->waitForFinished(10000)) {
            daemon->kill();
            daemon->waitForFinished(5000);
        }
    }
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;
};

// Runs the tool with HOME and XDG_* of its own below `home` (the iTunes stand-in it starts
// keeps its library there); under strace when `traced` (fsync and syncfs calls into
// `trace`). Output goes to files: a stand-in the tool starts keeps the tool's streams open.
struct ToolRun {
    int exitCode = -1;
    QString out, err;
};
ToolRun runTool(const QString& home, const QStringList& args, const QString& trace) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = home + '/' + QString::fromLatin1(var).toLower();
        QDir().mkpath(dir);
        env.insert(QString::fromLatin1(var), dir);
    }
    QFile::setPermissions(env.value("XDG_RUNTIME_DIR"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(home + "/out.txt");
    p.setStandardErrorFile(home + "/err.txt");
    if (trace.isEmpty()) p.start(Tool, args);
    else p.start("strace", QStringList{"-f", "-qq", "-y", "-e", "trace=fsync,fdatasync,syncfs,sync", "-o", trace, Tool} + args);
    ToolRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(5000);
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.exitCode = p.exitCode();
    }
    r.out = QString::fromUtf8(E2E::readAll(home + "/out.txt"));
    r.err = QString::fromUtf8(E2E::readAll(home + "/err.txt"));
    return r;
}

// Ends the stand-in a run started in `home` (its lock file names it).
void stopStandIn(const QString& home) {
    // The lock names its holder on its first line.
    const pid_t pid = pid_t(E2E::readAll(home + "/xdg_runtime_dir/ferrylark-itunes.lock").split('\n').value(0).trimmed().toLongLong());
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return;
    if (!E2E::waitUntil([pid] { return ::kill(pid, 0) != 0 || E2E::readAll(QStringLiteral("/proc/%1/stat").arg(pid)).contains(") Z"); },
                        10000))
        ::kill(pid, SIGKILL);
}

// Whether strace can follow a program here (ptrace may be refused).
QString straceRefusal() {
    QString out;
    if (!LoopVolume::run("strace", {"-f", "-qq", "-o", "/dev/null", "true"}, &out))
        return QStringLiteral("strace is missing or cannot trace here: ") + out.trimmed();
    return {};
}

// The calls of `name` in the trace on files or folders below `folder` (the program's own
// settings are synced too).
int calls(const QString& trace, const char* name, const QString& folder) {
    const QString below = QStringLiteral("\\b%1\\(\\d+<").arg(QString::fromLatin1(name)) +
                          QRegularExpression::escape(folder) + QStringLiteral("[/>]");
    return int(QString::fromUtf8(E2E::readAll(trace)).count(QRegularExpression(below)));
}

// The syncs of the whole computer in the trace. One that another thread's traced call
// interrupts is written "sync( <unfinished ...>", its end "<... sync resumed>": counted by
// its start alone.
int wholeSyncs(const QString& trace) {
    static const QRegularExpression sync("\\bsync\\(");
    return int(QString::fromUtf8(E2E::readAll(trace)).count(sync));
}

struct LastLine {
    int copied = -1, skipped = -1, failed = -1;
};
LastLine lastLine(const QString& out) {
    static const QRegularExpression re("copied=(\\d+) skipped=(\\d+) failed=(\\d+) bytes=\\d+ seconds=[0-9.]+$");
    const auto m = re.match(out.trimmed().split('\n').last());
    if (!m.hasMatch()) return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
}

// What the tests' FUSE folder noted: the inodes it synced, and the names (paths from the
// mount's root) synced after they were given, by an fsync of the file under the name or an
// fsyncdir of its folder.
struct FuseCalls {
    int fsyncs = 0;
    int links = 0;  // names given by a link
    QSet<quint64> syncedInodes;
    QSet<QString> namesSynced;
};
FuseCalls fuseCalls(const QString& log) {
    FuseCalls out;
    QSet<QString> given;  // named and not synced since
    for (const QByteArray& line : E2E::readAll(log).split('\n')) {
        const QStringList f = QString::fromUtf8(line).split('\t');
        if ((f[0] == "rename" || f[0] == "link") && f.size() == 3) {
            given.insert(f[2]);
            out.namesSynced.remove(f[2]);
            out.links += f[0] == "link";
        } else if (f[0] == "fsync" && f.size() == 3) {
            ++out.fsyncs;
            out.syncedInodes.insert(f[1].toULongLong());
            if (given.remove(f[2])) out.namesSynced.insert(f[2]);
        } else if (f[0] == "fsyncdir" && f.size() == 2) {
            const QString folder = f[1] == "/" ? QString() : f[1];
            for (auto it = given.begin(); it != given.end();) {
                if (it->section('/', 0, -2) == folder) {
                    out.namesSynced.insert(*it);
                    it = given.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    return out;
}

// FuseLinks: the tests' FUSE folder without RENAME_NOREPLACE (names are given by link and
// unlink) that syncs a file by the name it has, as an encrypted folder on sshfs does.
// FuseOverFuse: a healthy one showing a folder inside another (the drive below is FUSE too).
enum class Drive { FuseFails, FuseNamesFail, FuseKeeps, FuseLinks, FuseOverFuse, Bindfs, Fusefat, Kernel, Fuseblk };
enum class From { IPod, Phone, IPodToITunes };

struct Row {
    const char* label;
    Drive drive;
    From from;
    bool keeps;      // every copy counts; else every one fails with the drive's line
    // The fsyncs each copy is given: before its naming and again under its name (one where
    // the first fails); 0: one sync of the drive per run.
    int syncs;
    const char* below = nullptr;  // the FUSE folder mounted at this folder of the target
};

const Row Rows[] = {
    {"FUSE folder that cannot keep the copies, iPod on two threads", Drive::FuseFails, From::IPod, false, 1},
    {"FUSE folder that cannot keep the copies, phone on one thread", Drive::FuseFails, From::Phone, false, 1},
    {"FUSE folder that cannot keep the copies, iTunes' media folder", Drive::FuseFails, From::IPodToITunes, false, 1},
    {"FUSE folder below the target (Music) that cannot keep the copies, iPod", Drive::FuseFails, From::IPod, false, 1,
     "Music"},
    {"FUSE folder that cannot keep the names, iPod on two threads", Drive::FuseNamesFail, From::IPod, false, 2},
    {"FUSE folder that cannot keep the names, phone on one thread", Drive::FuseNamesFail, From::Phone, false, 2},
    {"FUSE folder that cannot keep the names, iTunes' media folder", Drive::FuseNamesFail, From::IPodToITunes, false, 2},
    {"healthy FUSE folder, iPod on two threads", Drive::FuseKeeps, From::IPod, true, 2},
    {"healthy FUSE folder, phone on one thread", Drive::FuseKeeps, From::Phone, true, 2},
    {"healthy FUSE folder, iTunes' media folder", Drive::FuseKeeps, From::IPodToITunes, true, 2},
    {"FUSE folder naming by link that syncs by path, iPod on two threads", Drive::FuseLinks, From::IPod, true, 2},
    {"FUSE folder naming by link that syncs by path, phone on one thread", Drive::FuseLinks, From::Phone, true, 2},
    {"FUSE folder naming by link that syncs by path, iTunes' media folder", Drive::FuseLinks, From::IPodToITunes, true,
     2},
    {"FUSE folder over a folder of another FUSE folder, iPod", Drive::FuseOverFuse, From::IPod, true, 2},
    {"bindfs folder, iPod", Drive::Bindfs, From::IPod, true, 2},
    {"FAT32 through fusefat, iPod", Drive::Fusefat, From::IPod, true, 2},
    {"the ordinary file system, iPod", Drive::Kernel, From::IPod, true, 0},
    {"the ordinary file system, phone", Drive::Kernel, From::Phone, true, 0},
    {"exFAT through its fuseblk driver, iPod", Drive::Fuseblk, From::IPod, true, 0},
};

TEST(FuseTargets, EachCopyIsSyncedByItselfWhereTheDriveSyncWouldNotReachIt) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    if (!Road::privateMountTable()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    const QString noStrace = straceRefusal();
    QStringList leftOut;
    for (const Row& row : Rows) {
        SCOPED_TRACE(row.label);
        const QString at = TestEnv::freshFolder("fuse-target").posixPath();
        const QString home = at + "/home", log = at + "/fsyncs.txt";
        const bool toITunes = row.from == From::IPodToITunes;
        const QString device = row.from == From::Phone ? makePhone(at + "/devices") : makeIPod(at + "/devices");
        // Below the FUSE folder over FUSE: a folder inside another FUSE folder, gone after it.
        std::unique_ptr<FuseFolder> outer;
        if (row.drive == Drive::FuseOverFuse) {
            QDir().mkpath(at + "/outer backing");
            outer = std::make_unique<FuseFolder>(at + "/outer backing", at + "/outer", false, QStringList(),
                                                 at + "/outer.txt");
            if (!outer->skipReason.isEmpty()) {
                leftOut << QStringLiteral("%1 (%2)").arg(row.label, outer->skipReason);
                continue;
            }
        }
        const QString backing = outer ? at + "/outer/backing" : at + "/backing";
        QDir().mkpath(backing);
        // The folder the copies go to: the target, or the stand-in's media folder.
        const QString mediaFolder = home + "/xdg_data_home/ferrylark-itunes/iTunes Media";
        const QString point = toITunes ? mediaFolder : row.below ? at + "/target/" + row.below : at + "/mnt";
        std::unique_ptr<FuseFolder> fuse;
        std::unique_ptr<LoopVolume> volume;
        QString drive;  // the drive as the red line names it
        switch (row.drive) {
        case Drive::FuseFails:
        case Drive::FuseNamesFail:
        case Drive::FuseKeeps:
        case Drive::FuseLinks:
        case Drive::FuseOverFuse:
        case Drive::Bindfs:
            fuse = std::make_unique<FuseFolder>(backing, point, row.drive == Drive::Bindfs,
                                                row.drive == Drive::FuseFails       ? QStringList{"--fsync-fails"}
                                                : row.drive == Drive::FuseNamesFail ? QStringList{"--name-sync-fails"}
                                                : row.drive == Drive::FuseLinks
                                                    ? QStringList{"--no-rename-flags", "--sync-by-path"}
                                                    : QStringList(),
                                                log);
            drive = backing + " at " + point;
            break;
        case Drive::Fusefat:
        case Drive::Fuseblk:
            volume = std::make_unique<LoopVolume>(row.drive == Drive::Fusefat ? "vfat" : "exfat", at, true);
            if (volume->skipReason.isEmpty() && volume->how != (row.drive == Drive::Fusefat ? "fusefat" : "mount.exfat-fuse"))
                volume->skipReason = "mounted by " + volume->how;
            break;
        case Drive::Kernel: QDir().mkpath(point); break;
        }
        const QString refused = fuse ? fuse->skipReason : volume ? volume->skipReason : QString();
        if (!refused.isEmpty()) {
            leftOut << QStringLiteral("%1 (%2)").arg(row.label, refused);
            continue;
        }
        const QString target = volume     ? volume->point + "/target"
                               : toITunes ? point
                               : row.below ? at + "/target"
                                          : point + "/target";
        ASSERT_TRUE(QDir().mkpath(target));
        // The stand-in the tool starts would keep strace waiting: its runs go untraced.
        const QString trace = toITunes || !noStrace.isEmpty() ? QString() : at + "/trace.txt";
        const ToolRun r = runTool(home, toITunes ? QStringList{device, "--itunes"} : QStringList{device, "--to", target}, trace);
        if (toITunes) stopStandIn(home);
        const LastLine last = lastLine(r.out);
        const std::string said = r.err.toStdString();

        EXPECT_EQ(last.skipped, 0) << r.out.toStdString() << said;
        if (row.keeps) {
            EXPECT_EQ(r.exitCode, 0) << said;
            EXPECT_EQ(last.copied, Tracks) << said;
            EXPECT_EQ(last.failed, 0) << said;
            EXPECT_FALSE(r.err.contains("could not keep the copies")) << said;
            EXPECT_TRUE(r.err.contains(QStringLiteral("Media Files copied: %1").arg(Tracks))) << said;
            EXPECT_FALSE(r.err.contains("Media Files failed")) << said;
        } else {
            EXPECT_EQ(r.exitCode, 1) << said;
            EXPECT_EQ(last.copied, 0) << said;
            EXPECT_EQ(last.failed, Tracks) << said;
            // One line for the run, naming the drive and the daemon's answer.
            EXPECT_EQ(r.err.count("could not keep the copies"), 1) << said;
            EXPECT_TRUE(r.err.contains("The drive " + drive + " could not keep the copies: Input/output error")) << said;
            EXPECT_TRUE(r.err.contains(QStringLiteral("Media Files failed: %1").arg(Tracks))) << said;
            EXPECT_FALSE(r.err.contains("Media Files copied")) << said;
        }

        // What the drive holds: every copy whole under its song's name, or nothing at all.
        const QString held = fuse ? (toITunes || row.below ? backing : backing + "/target") : target;
        QSet<quint64> copies;
        QStringList copiesAt;
        for (QDirIterator it(held, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
            const QString f = it.next();
            copiesAt << f;
            static const QRegularExpression song("/Song (\\d+)\\.m4a$");
            const auto m = song.match(f);
            ASSERT_TRUE(m.hasMatch()) << f.toStdString();
            EXPECT_EQ(E2E::readAll(f), songBytes(m.captured(1).toInt())) << f.toStdString();
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0);
            copies.insert(quint64(st.st_ino));
        }
        EXPECT_EQ(copies.size(), row.keeps ? Tracks : 0);

        // The tests' own FUSE folder: each copy synced by itself, and each name after it was
        // given; where the names cannot be kept, every copy got as far as asking.
        if (fuse && row.drive != Drive::Bindfs) {
            const FuseCalls noted = fuseCalls(log);
            // Where the daemon has no RENAME_NOREPLACE, every name was given by a link.
            EXPECT_EQ(noted.links, row.drive == Drive::FuseLinks ? Tracks : 0);
            EXPECT_GE(noted.fsyncs, Tracks);  // a failed copy's inode may be taken again by the next one
            for (const quint64 ino : copies) EXPECT_TRUE(noted.syncedInodes.contains(ino)) << "a copy never synced: inode " << ino;
            for (const QString& f : copiesAt)
                EXPECT_TRUE(noted.namesSynced.contains(f.mid(backing.size())))
                    << "a name never synced after it was given: " << f.toStdString();
            if (row.drive == Drive::FuseNamesFail) { EXPECT_GE(noted.namesSynced.size(), Tracks); }
        }
        if (!trace.isEmpty()) {
            const QString traced = QFileInfo(target).canonicalFilePath();  // as strace names the files
            EXPECT_EQ(calls(trace, "fsync", traced) + calls(trace, "fdatasync", traced), row.syncs * Tracks);
            if (row.syncs == 0) { EXPECT_EQ(calls(trace, "syncfs", traced), 1); }
            // The run's end syncs the drive below a FUSE folder once (what the daemon wrote of
            // its own); below fusefat is a device, not known to be one drive, and below a FUSE
            // folder over FUSE no drive of the kernel's: the whole computer.
            const bool belowKnown = fuse && row.drive != Drive::FuseOverFuse;
            if (fuse) { EXPECT_EQ(calls(trace, "syncfs", QFileInfo(backing).canonicalFilePath()), belowKnown ? 1 : 0); }
            EXPECT_EQ(wholeSyncs(trace), row.drive == Drive::Fusefat || row.drive == Drive::FuseOverFuse ? 1 : 0);
        } else if (!toITunes) {
            leftOut << QStringLiteral("%1: syncs not counted (%2)").arg(row.label, noStrace);
        }
    }
    // A machine that could not run every row says so: the test ends skipped, naming them.
    if (!leftOut.isEmpty()) GTEST_SKIP() << "rows not run here: " << leftOut.join("; ").toStdString();
}

// The file the tests' FUSE folder writes of its own into a folder it made (`folder`: the
// folder's path from the mount's root).
const QString OwnFile = QStringLiteral("own.key");
QByteArray ownBytes(const QString& folder) {
    QByteArray bytes;
    while (bytes.size() < (1 << 20)) bytes += folder.toUtf8() + '\n';
    return bytes.left(1 << 20);
}

// What an ext4 image holds below `folder` as it would be found after the drive is pulled
// now: the image copied as it lies, the copy's journal replayed, the folder's tree dumped
// into `out` (debugfs). Empty, or what failed.
QString pulledNow(const QString& image, const QString& folder, const QString& out) {
    const QString copy = out + ".img";
    QString said;
    QDir().mkpath(out);
    if (!LoopVolume::run("cp", {"--sparse=always", image, copy}, &said)) return "cp: " + said;
    if (!LoopVolume::run("e2fsck", {"-y", "-E", "journal_only", copy}, &said)) return "e2fsck: " + said;
    if (!LoopVolume::run("debugfs", {"-R", QStringLiteral("rdump \"%1\" \"%2\"").arg(folder, out), copy}, &said))
        return "debugfs: " + said;
    QFile::remove(copy);
    return {};
}

// A FUSE folder whose daemon writes files of its own onto the drive below, unsynced, as an
// encrypted folder writes the key of each folder it makes: without them that drive holds
// the copies, but nothing can read them. The drive below is an ext4 image that writes
// nothing out by itself during the test (commit=600); the instant the tool has said what it
// copied, the image is read as a pulled drive would be: every copy and every file the daemon
// wrote is there, whole. A drive below that cannot take the daemon's files fails the run.
TEST(FuseTargets, WhatTheDaemonWroteOfItsOwnIsOnTheDriveBelowWhenTheCopiesCount) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    if (!Road::privateMountTable()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    if (!QFileInfo(FuseFolderProgram).isExecutable()) GTEST_SKIP() << "fuse_folder is not built";
    qint64 songPages = 0;
    for (int i = 0; i < Tracks; ++i) songPages += (songBytes(i).size() + 4095) / 4096;
    struct Case {
        const char* label;
        From from;
        bool keeps;
    };
    const Case cases[] = {
        {"iPod on two threads", From::IPod, true},
        {"phone on one thread", From::Phone, true},
        {"iTunes' media folder", From::IPodToITunes, true},
        // Room for the copies, each synced through the daemon, and their journal with 2 MiB
        // to spare, left once the target is made: the daemon's files of 1 MiB for the
        // folders the run makes (kind, artist, album) do not fit.
        {"a drive below with no room for the daemon's files, iPod", From::IPod, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QString at = TestEnv::freshFolder("fuse-own-files").posixPath();
        const QString home = at + "/home";
        const bool toITunes = c.from == From::IPodToITunes;
        const QString device = c.from == From::Phone ? makePhone(at + "/devices") : makeIPod(at + "/devices");
        ShortDrive below(at + "/drive", c.keeps ? qint64(64) << 20 : -1, "commit=600");
        if (!below.skipReason.isEmpty()) GTEST_SKIP() << qPrintable(below.skipReason);
        const QString backing = below.point + "/shown";
        ASSERT_TRUE(QDir().mkpath(backing));
        const QString point = toITunes ? home + "/xdg_data_home/ferrylark-itunes/iTunes Media" : at + "/mnt";
        const FuseFolder fuse(backing, point, false, QStringList(), at + "/calls.txt", OwnFile);
        if (!fuse.skipReason.isEmpty()) GTEST_SKIP() << qPrintable(fuse.skipReason);
        const QString target = toITunes ? point : point + "/target";
        ASSERT_TRUE(QDir().mkpath(target));
        // What the test made is on the drive before its room is cut: a sync by other work
        // meanwhile fails nothing before the run.
        if (!c.keeps && !below.leaveRoom(songPages * 4096 + (2 << 20))) GTEST_SKIP() << qPrintable(below.skipReason);

        const ToolRun r = runTool(home, toITunes ? QStringList{device, "--itunes"} : QStringList{device, "--to", target}, {});
        const QString out = at + "/pulled";
        const QString read = c.keeps ? pulledNow(below.image, "/shown", out) : QString();
        if (toITunes) stopStandIn(home);
        const LastLine last = lastLine(r.out);
        const std::string said = r.out.toStdString() + r.err.toStdString();
        if (!c.keeps) {
            EXPECT_EQ(r.exitCode, 1) << said;
            EXPECT_EQ(last.copied, 0) << said;
            EXPECT_EQ(last.failed, Tracks) << said;
            EXPECT_EQ(r.err.count("could not keep the copies"), 1) << said;
            EXPECT_TRUE(r.err.contains("The drive " + backing + " at " + point + " could not keep the copies: ")) << said;
            EXPECT_FALSE(r.err.contains("Media Files copied")) << said;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << said;
        ASSERT_EQ(last.copied, Tracks) << said;
        ASSERT_TRUE(read.isEmpty()) << qPrintable(read);

        const QString shown = out + "/shown";
        QSet<int> songs;
        int folders = 0;
        for (QDirIterator it(shown, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
            const QString folder = it.next().mid(shown.size());
            ++folders;
            const QByteArray own = E2E::readAll(shown + folder + '/' + OwnFile);
            EXPECT_TRUE(own == ownBytes(folder))
                << "the daemon's file of " << folder.toStdString() << " holds " << own.size() << " bytes of its own";
        }
        for (QDirIterator it(shown, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            static const QRegularExpression song("/Song (\\d+)\\.m4a$");
            const QString f = it.next();
            const auto m = song.match(f);
            if (!m.hasMatch()) continue;
            songs.insert(m.captured(1).toInt());
            EXPECT_EQ(E2E::readAll(f), songBytes(m.captured(1).toInt())) << f.toStdString();
        }
        EXPECT_EQ(songs.size(), Tracks);
        EXPECT_GE(folders, toITunes ? 2 : 3);  // a folder for the kind, the artist and the album
    }
}

// The descriptors of this process open on files or folders below `folder`.
int descriptorsInto(const QString& folder) {
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString to = fd.symLinkTarget();
        n += to == folder || to.startsWith(folder + '/');
    }
    return n;
}

// A second transfer onto a FUSE drive that cannot keep the copies, in one session of the
// copy queue as the window runs it: the drive is named again, its red line told once each
// run, not once for the session. The FUSE folder is the base itself or a folder below it,
// or the base over a folder of another FUSE folder (whose drive below is refused); either
// way nothing of the drive below it, nor of the other FUSE folder, is held open once a run
// has ended.
TEST(FuseTargets, EachRunOntoADriveThatCannotKeepTheCopiesNamesItOnce) {
    using namespace transferfakes;
    if (!Road::privateMountTable()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    // Settings of its own, given back when the test ends.
    const std::shared_ptr<Prefs> savedPrefs = App::Prefs();
    const std::shared_ptr<Prefs> prefs = freshPrefs("fuse-runs-settings");
    ASSERT_TRUE(prefs);
    App::setPrefs(prefs);
    struct Restore {
        std::shared_ptr<Prefs> prefs;
        ~Restore() {
            TransferDisplay::install(nullptr);
            App::setPrefs(prefs);
        }
    } restore{savedPrefs};

    struct Case {
        const char* label;
        const char* below;  // the FUSE folder mounted at this folder of the base ("": the base)
        bool overFuse;      // its folder lies in another FUSE folder
    };
    const Case cases[] = {
        {"a FUSE folder below the base", "Music", false},
        {"a FUSE folder as the base", "", false},
        {"a FUSE folder over a folder of another FUSE folder as the base", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const char* below = c.below;
        Rig rig;
        const auto display = rig.copyToBase(*prefs);
        const QString at = TestEnv::freshFolder("fuse-runs").posixPath();
        std::unique_ptr<FuseFolder> outer;
        if (c.overFuse) {
            QDir().mkpath(at + "/outer backing");
            outer = std::make_unique<FuseFolder>(at + "/outer backing", at + "/outer", false, QStringList(),
                                                 at + "/outer.txt");
            if (!outer->skipReason.isEmpty()) GTEST_SKIP() << qPrintable(outer->skipReason);
        }
        const QString backing = at + (c.overFuse ? "/outer/backing" : "/backing");
        QDir().mkpath(backing);
        const QString point = *below ? rig.base.posixPath() + '/' + below : rig.base.posixPath();
        const FuseFolder fuse(backing, point, false, {"--fsync-fails"}, at + "/fsyncs.txt");
        if (!fuse.skipReason.isEmpty()) GTEST_SKIP() << qPrintable(fuse.skipReason);

        const QString said = "The drive " + backing + " at " + point + " could not keep the copies: Input/output error";
        const QString drive = QFileInfo(backing).canonicalFilePath();
        // Every folder a run could leave a descriptor in: the drive below, the FUSE folder and,
        // over FUSE, the other FUSE folder and what it shows.
        QStringList held{drive, point};
        if (c.overFuse) held << at + "/outer" << at + "/outer backing";
        const auto descriptorsLeft = [&] {
            QStringList out;
            for (const QString& folder : held)
                if (const int n = descriptorsInto(folder); n > 0)
                    out << QStringLiteral("%1 into %2").arg(n).arg(folder);
            return out;
        };
        ASSERT_EQ(descriptorsLeft(), QStringList());
        LogTail log;
        // Lines of their own (not the log display's late note about one).
        const auto told = [&] {
            int n = 0;
            for (const QString& line : log.lines()) n += line.startsWith("The drive ") && line.contains("could not keep the copies");
            return n;
        };
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            std::vector<std::shared_ptr<MediaItem>> items;
            for (int i = 0; i < 3; ++i) items.push_back(rig.item(QStringLiteral("Run %1 song %2").arg(run).arg(i)));
            rig.queue->AddJobList(rig.categoryJob(items), "Button");
            ASSERT_TRUE(E2E::waitUntil([&] { return display->start->mode() != AppTimer::ModeOff; }, 30000));
            display->start->fireNow();
            ASSERT_TRUE(E2E::waitUntil([&] { return !rig.queue->workerRunning(); }, 60000));
            rig.queue->monitorTimer()->fireNow();  // the run's summary
            EXPECT_EQ(told(), run);
            EXPECT_TRUE(log.hasLineStarting(said));
            EXPECT_EQ(rig.queue->lastSummary().itemsFailed, 3);
            EXPECT_EQ(rig.queue->lastSummary().itemsCopied, 0);
            EXPECT_TRUE(rig.queue->flushFailed());
            EXPECT_EQ(descriptorsLeft(), QStringList()) << "still held after the run";
        }
    }
}

}  // namespace
