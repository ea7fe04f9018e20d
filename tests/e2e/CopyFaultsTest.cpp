// transfer_device against a hostile world, one table: device files cut, grown, replaced by a
// FIFO or a link or failing to read, ".." locations, links and files planted in the target, a
// read-only target or folder in it, a target volume unmounted mid-run and a phone gone
// mid-file, on a generated iPod volume and a simulated phone.
// Every row checks the summary, the message, that nothing appears outside the target and
// that every file in the target is a whole copy. Rows that mount (a device file bound over
// by a kernel file whose size lies, a read-only or tmpfs target) run in this program's own
// mount table; where mounting is refused they are left out and the test ends skipped.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "E2ESupport.h"
#include "LoopVolume.h"
#include "core/FolderItem.h"
#include "fixtures/itunesdb/ITunesDBBuilder.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "support/SkippedRows.h"
#include "support/TestEnv.h"

namespace {

const QString Tool = QStringLiteral(FL_BINARY_DIR "/transfer_device");

QByteArray songBytes(int i, int size) { return QByteArray(size, char('a' + i % 26)) + QByteArray::number(i); }

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

struct Device {
    QString folder;
    QStringList files;        // the device file of each track
    QList<QByteArray> bytes;  // what each held when made
};

// An iPod volume of `tracks` songs (Song N by Artist on Album, or as `title` names song N and
// by `artist`); the first song's location is `firstLocation` when given, and it has no title
// when `firstNameless`.
Device makeIPod(const QString& at, int tracks, int size, const QString& firstLocation, bool firstNameless = false,
                const std::function<QString(int)>& title = {}, const QString& artist = QStringLiteral("Artist")) {
    using namespace ITunesDBFixture;
    Device d;
    d.folder = at + "/ipod";
    Database db;
    PlaylistRec master;
    master.set("flag20", 1).set("key", 1).name(QStringLiteral("iPod"));
    for (int i = 0; i < tracks; ++i) {
        const QString file = QStringLiteral("F%1/T%2.m4a").arg(i % 10, 2, 10, QLatin1Char('0')).arg(i);
        Track t;
        t.set("trackID", 100 + i).set("size", quint64(size)).set("mediaKind", 1).set("persistentID", 0x1000ull + quint64(i));
        t.text(1, i == 0 && firstNameless ? QString() : title ? title(i) : QStringLiteral("Song %1").arg(i))
            .text(2, i == 0 && !firstLocation.isEmpty() ? firstLocation
                                                        : QStringLiteral(":iPod_Control:Music:") + QString(file).replace('/', ':'))
            .text(3, QStringLiteral("Album"))
            .text(4, artist);
        db.tracks.push_back(std::move(t));
        master.track(quint32(100 + i));
        d.files << d.folder + "/iPod_Control/Music/" + file;
        d.bytes << songBytes(i, size);
        writeFile(d.files.last(), d.bytes.last());
    }
    db.playlists.push_back(std::move(master));
    writeFile(d.folder + "/iPod_Control/iTunes/iTunesDB", db.bytes());
    return d;
}

// A simulated phone holding the same songs; the first without a title when `firstNameless`.
Device makePhone(const QString& at, int tracks, int size, const QString& firstLocation, bool firstNameless = false) {
    Device d;
    QString sql = QStringLiteral("INSERT INTO base_location VALUES (1, 'iTunes_Control/Music');"
                                 "INSERT INTO location_kind VALUES (1, 'MPEG audio file');"
                                 "INSERT INTO album VALUES (1, 'Album', NULL, 0, 0);"
                                 "INSERT INTO item_artist VALUES (1, 'Artist', NULL, NULL, NULL);"
                                 "INSERT INTO composer VALUES (1, '', NULL);"
                                 "INSERT INTO genre VALUES (1, '', 0);");
    QStringList files;
    for (int i = 0; i < tracks; ++i) {
        const QString file = QStringLiteral("F%1/T%2.m4a").arg(i % 10, 2, 10, QLatin1Char('0')).arg(i);
        files << file;
        sql += QStringLiteral("INSERT INTO item (item_pid, album_pid, item_artist_pid, composer_pid, genre_id, "
                              "base_location_id, location_kind_id, track_number) VALUES (%1, 1, 1, 1, 1, 1, 1, 0);")
                   .arg(7000 + i);
        sql += QStringLiteral("INSERT INTO item_extra (item_pid, title, location, file_size, media_kind) "
                              "VALUES (%1, '%2', '%3', %4, 1);")
                   .arg(7000 + i)
                   .arg(i == 0 && firstNameless ? QString() : QStringLiteral("Song %1").arg(i))
                   .arg(i == 0 && !firstLocation.isEmpty() ? firstLocation : file)
                   .arg(size);
        sql += QStringLiteral("INSERT INTO item_stats (item_pid) VALUES (%1);").arg(7000 + i);
    }
    const QString work = at + "/db/MediaLibrary.sqlitedb";
    MediaLibraryFixture::makeDatabase(work, sql);
    d.folder = MediaLibraryFixture::writeDevice(at, "phone", "SIM-F-0001", "6.1.6",
                                                {{QString(), MediaLibraryFixture::fileBytes(work)}});
    QDir(at + "/db").removeRecursively();
    for (int i = 0; i < tracks; ++i) {
        d.files << d.folder + "/afc/iTunes_Control/Music/" + files[i];
        d.bytes << songBytes(i, size);
        writeFile(d.files.last(), d.bytes.last());
    }
    return d;
}

bool bindOver(const QString& from, const QString& onto, unsigned long extra = 0) {
    if (::mount(QFile::encodeName(from).constData(), QFile::encodeName(onto).constData(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    if (extra && ::mount(nullptr, QFile::encodeName(onto).constData(), nullptr, MS_REMOUNT | MS_BIND | extra, nullptr) != 0) {
        ::umount2(QFile::encodeName(onto).constData(), MNT_DETACH);
        return false;
    }
    return true;
}

// A kernel file that says it is larger than what it gives (a source cut short), and one
// that says it is empty and gives more (a source that grows).
QString shortKernelFile() {
    for (const char* f : {"/sys/devices/system/cpu/online", "/sys/kernel/uevent_seqnum", "/sys/kernel/address_bits"}) {
        QFile k(QString::fromLatin1(f));
        if (QFileInfo(k).size() > 64 && k.open(QIODevice::ReadOnly) && k.readAll().size() < QFileInfo(k).size())
            return k.fileName();
    }
    return {};
}

enum class Kind { IPod, Phone };
enum class Fault {
    Cut, Grows, Fifo, LinkOff, DotDot, MusicLink, FileForFolder, ReadOnly, TargetIsFile, Unmounted,
    PhoneGone, ReadError, MusicReadOnly
};

struct Row {
    const char* label;
    Kind kind;
    Fault fault;
    int tracks;
    int exitCode;
    int copied;  // -1: some
    int failed;  // -1: at least one
    const char* message;
    const char* also = nullptr;  // a second text the messages hold
};

const Row Rows[] = {
    {"iPod source cut short", Kind::IPod, Fault::Cut, 4, 0, 3, 1, "Error: The device file ended early: "},
    {"phone source cut short", Kind::Phone, Fault::Cut, 4, 0, 3, 1, "Error: The device file ended early: "},
    {"iPod source grows", Kind::IPod, Fault::Grows, 4, 0, 3, 1, "Error: The device file grew while it was copied: "},
    {"phone source grows", Kind::Phone, Fault::Grows, 4, 0, 3, 1, "Error: The device file grew while it was copied: "},
    {"iPod FIFO", Kind::IPod, Fault::Fifo, 4, 0, 3, 1, "Error: Not a regular file: "},
    {"phone FIFO", Kind::Phone, Fault::Fifo, 4, 0, 3, 1, "Error: Not a regular file: "},
    {"iPod link off the device", Kind::IPod, Fault::LinkOff, 4, 0, 3, 1, "Error: Refused path: "},
    {"iPod .. location", Kind::IPod, Fault::DotDot, 4, 0, 3, 1, "Error: Refused path: "},
    {"phone .. location", Kind::Phone, Fault::DotDot, 4, 0, 3, 1, "Error: Refused path: "},
    {"Music is a link", Kind::IPod, Fault::MusicLink, 4, 0, 0, 4, "Error; outside the target folder: "},
    {"a file where a folder goes", Kind::IPod, Fault::FileForFolder, 4, 0, 0, 4, "Error; cannot make folder ",
     ":target:Music: Not a directory"},
    {"read-only target", Kind::IPod, Fault::ReadOnly, 4, 1, 0, 4, "Cannot write to the target folder ",
     "Media Files failed: 4"},
    {"a file as the target", Kind::IPod, Fault::TargetIsFile, 4, 1, 0, 4, "Cannot write to the target folder ",
     "Media Files failed: 4"},
    {"target unmounted mid-run", Kind::IPod, Fault::Unmounted, 1000, 0, -1, -1, "The target folder is gone: "},

    // Failures that say what happened.
    {"phone folder renamed mid-file, its song nameless", Kind::Phone, Fault::PhoneGone, 1, 0, 0, 1,
     "Error: The device is no longer connected: ", "(Media Item: iTunes_Control/Music/F00/T0.m4a)"},
    {"iPod read error, its song nameless", Kind::IPod, Fault::ReadError, 4, 0, 3, 1,
     "Error copying file: ipod:iPod_Control:Music:F00:T0.m4a (reading source file: Input/output error)",
     "(Media Item: ipod:iPod_Control:Music:F00:T0.m4a)"},
    {"a read-only folder in the tree", Kind::IPod, Fault::MusicReadOnly, 4, 0, 0, 4, "Error; cannot make folder ",
     "Music:Artist: Read-only file system"},
};

struct LastLine {
    bool ok = false;
    int copied = -1, skipped = -1, failed = -1;
};
LastLine lastLine(const QString& out) {
    static const QRegularExpression re("^copied=(\\d+) skipped=(\\d+) failed=(\\d+) bytes=\\d+ seconds=[0-9.]+$");
    const auto m = re.match(out.trimmed().split('\n').last());
    if (!m.hasMatch()) return {};
    return {true, m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt()};
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

TEST(CopyFaults, EveryFaultFailsItsItemsAndNothingLandsOutsideOrShort) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    const QString shortFile = shortKernelFile();
    SkippedRows skipped;
    for (const Row& row : Rows) {
        SCOPED_TRACE(row.label);
        const QString at = TestEnv::freshFolder("fault").posixPath();
        const QString target = at + "/target", outside = at + "/outside";
        QDir().mkpath(target);
        QDir().mkpath(outside);
        QString firstLocation;
        if (row.fault == Fault::DotDot)
            firstLocation = row.kind == Kind::IPod ? QStringLiteral(":iPod_Control:Music:..:..:..:outside:x.m4a")
                                                   : QStringLiteral("../../../outside/x.m4a");
        const QString devices = at + "/devices";
        const int size = row.tracks > 10 ? 4000 : 200000;
        const bool nameless = row.fault == Fault::PhoneGone || row.fault == Fault::ReadError;
        const Device dev = row.kind == Kind::IPod ? makeIPod(devices, row.tracks, size, firstLocation, nameless)
                                                  : makePhone(devices, row.tracks, size, firstLocation, nameless);
        const QString first = dev.files[0];
        QStringList mounts;
        QString refused;
        const auto bound = [&](const QString& from, const QString& onto, unsigned long extra = 0) {
            if (bindOver(from, onto, extra)) mounts << onto;
            else refused = QString::fromLocal8Bit(std::strerror(errno));
        };
        switch (row.fault) {
        case Fault::Cut:
            if (shortFile.isEmpty()) refused = "no kernel file of a larger size than its bytes";
            else bound(shortFile, first);
            break;
        case Fault::Grows: bound("/proc/version", first); break;
        case Fault::Fifo:
            QFile::remove(first);
            ASSERT_EQ(::mkfifo(QFile::encodeName(first).constData(), 0600), 0);
            break;
        case Fault::LinkOff:
            writeFile(outside + "/elsewhere.m4a", "not from the device");
            QFile::remove(first);
            ASSERT_TRUE(QFile::link(outside + "/elsewhere.m4a", first));
            break;
        case Fault::DotDot: break;
        case Fault::MusicLink: ASSERT_TRUE(QFile::link(outside, target + "/Music")); break;
        case Fault::FileForFolder: writeFile(target + "/Music", "a file"); break;
        case Fault::ReadOnly:
            if (::geteuid() == 0) bound(target, target, MS_RDONLY);  // permissions do not stop root
            else QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner);
            break;
        case Fault::TargetIsFile:
            ASSERT_TRUE(QDir(target).removeRecursively());
            writeFile(target, "a file");
            break;
        case Fault::Unmounted:
            if (::mount("ferrylark-test-target", QFile::encodeName(target).constData(), "tmpfs", 0, "size=2g") == 0)
                mounts << target;
            else refused = QString::fromLocal8Bit(std::strerror(errno));
            break;
        case Fault::PhoneGone: {
            // Large (and sparse) enough to be in the middle of it when the phone goes.
            QFile big(first);
            ASSERT_TRUE(big.open(QIODevice::ReadWrite) && big.resize(qint64(1) << 30));
            break;
        }
        case Fault::ReadError:
            // Empty by its size, and a read at its start fails: this process's memory there
            // (which only root may read from another process).
            if (::geteuid() != 0) refused = "reading another process's memory needs root";
            else bound(QStringLiteral("/proc/%1/mem").arg(::getpid()), first);
            break;
        case Fault::MusicReadOnly:
            QDir().mkpath(target + "/Music");
            bound(target + "/Music", target + "/Music", MS_RDONLY);
            break;
        }
        if (!refused.isEmpty()) {
            skipped.add(row.label, refused);
            continue;
        }

        QProcess p;
        p.start(Tool, {dev.folder, "--to", target});
        ASSERT_TRUE(p.waitForStarted());
        if (row.fault == Fault::Unmounted) {
            // Gone once the first copy is there: the rest must not land on the disk beneath.
            const QByteArray album = QFile::encodeName(target + "/Music/Artist/Album");
            for (int ms = 0; ms < 60000 && ::access(album.constData(), F_OK) != 0; ++ms) ::usleep(1000);
            ASSERT_EQ(::umount2(QFile::encodeName(target).constData(), MNT_DETACH), 0);
            mounts.removeAll(target);
        }
        if (row.fault == Fault::PhoneGone) {
            // Gone once a temporary of the copy holds some of the file.
            const auto copying = [&] {
                QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
                while (it.hasNext())
                    if (it.next().endsWith(".part") && it.fileInfo().size() > 0) return true;
                return false;
            };
            for (int ms = 0; ms < 60000 && !copying(); ++ms) ::usleep(1000);
            ASSERT_TRUE(QDir().rename(dev.folder, dev.folder + "-gone"));
        }
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        for (const QString& m : mounts) ::umount2(QFile::encodeName(m).constData(), MNT_DETACH);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        EXPECT_EQ(p.exitCode(), row.exitCode) << err.toStdString();
        const LastLine last = lastLine(out);
        ASSERT_TRUE(last.ok) << out.toStdString();  // the summary line is printed last, whatever happened
        if (row.copied >= 0) { EXPECT_EQ(last.copied, row.copied) << err.toStdString(); }
        if (row.failed >= 0) { EXPECT_EQ(last.failed, row.failed) << err.toStdString(); }
        else EXPECT_GT(last.failed, 0) << err.toStdString();
        if (row.copied < 0) { EXPECT_EQ(last.copied + last.failed, row.tracks) << err.toStdString(); }
        EXPECT_TRUE(err.contains(QString::fromUtf8(row.message))) << err.toStdString();
        if (row.also) { EXPECT_TRUE(err.contains(QString::fromUtf8(row.also))) << err.toStdString(); }
        if (nameless) {
            // One line tells the failure: the item's, naming it by its location.
            EXPECT_EQ(err.split('\n').filter("T0.m4a").size(), 1) << err.toStdString();
            EXPECT_FALSE(err.contains("Buffer write failure")) << err.toStdString();
            EXPECT_FALSE(err.contains("Copy I/O Error")) << err.toStdString();
        }
        EXPECT_EQ(last.skipped, 0) << out.toStdString();  // every item copied or failed, none left uncounted
        if (row.fault == Fault::Unmounted || row.fault == Fault::ReadOnly || row.fault == Fault::TargetIsFile) {
            EXPECT_EQ(err.count(QString::fromUtf8(row.message)), 1) << err.toStdString();  // one line for the run
        }

        // Nothing outside: beside the target only what the test made, and "outside" as made.
        QStringList beside = entries(at);
        beside.sort();
        EXPECT_EQ(beside, QStringList({"devices", "outside", "target"}));
        const QStringList outsideNow = entries(outside);
        EXPECT_TRUE(outsideNow.isEmpty() || outsideNow == QStringList{"elsewhere.m4a"}) << outsideNow.join(", ").toStdString();
        if (row.fault == Fault::Unmounted) { EXPECT_TRUE(entries(target).isEmpty()) << entries(target).join(", ").toStdString(); }
        // Every file in the target is a whole copy of a device file, under its song's name.
        QDirIterator it(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (row.fault == Fault::FileForFolder && f == target + "/Music") continue;
            const QRegularExpression song("/Song (\\d+)\\.m4a$");
            const auto m = song.match(f);
            ASSERT_TRUE(m.hasMatch()) << f.toStdString();
            EXPECT_EQ(E2E::readAll(f), dev.bytes[m.captured(1).toInt()]) << f.toStdString();
        }
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// A drive that cannot keep the copies once they are in the file cache (pulled, or blocks it
// can no longer write): the run writes them out before it counts them, and then names the
// drive once, counts every copy failed and does not end cleanly. Both folder runs: an
// iPod's on two threads, a phone's on one; the drive mounted below the target, where the
// songs' folders go; and the same drive with room copies everything.
TEST(CopyFaults, ADriveThatCannotKeepTheCopiesFailsThemAllAndSaysSo) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    struct DriveRow {
        const char* label;
        Kind kind;
        qint64 room;  // what the drive can still write back
        bool keeps;
        const char* below = nullptr;  // the drive mounted at this folder of the target; none: the target is on it
    };
    const int tracks = 40;
    for (const DriveRow& row : {DriveRow{"iPod, two threads, the drive fails", Kind::IPod, 256 << 10, false},
                                DriveRow{"phone, one thread, the drive fails", Kind::Phone, 256 << 10, false},
                                DriveRow{"iPod, the drive below the target fails", Kind::IPod, 256 << 10, false, "Music"},
                                DriveRow{"iPod, the drive has room", Kind::IPod, qint64(64) << 20, true}}) {
        SCOPED_TRACE(row.label);
        const QString at = TestEnv::freshFolder("short-drive").posixPath();
        const Device dev = row.kind == Kind::IPod ? makeIPod(at + "/devices", tracks, 200000, QString())
                                                  : makePhone(at + "/devices", tracks, 200000, QString());
        ShortDrive drive(at, -1);
        if (!drive.skipReason.isEmpty()) GTEST_SKIP() << qPrintable(drive.skipReason);
        const QString target = row.below ? at + "/target" : drive.point + "/target";
        const QString mounted = row.below ? target + "/" + row.below : drive.point;
        ASSERT_TRUE(QDir().mkpath(target));
        struct Unbind {
            QByteArray at;
            ~Unbind() {
                if (!at.isEmpty()) ::umount2(at.constData(), MNT_DETACH);
            }
        } unbind;
        if (row.below) {
            ASSERT_TRUE(QDir().mkpath(mounted));
            ASSERT_TRUE(bindOver(drive.point, mounted)) << std::strerror(errno);
            unbind.at = QFile::encodeName(mounted);
        }
        // What the test made is on the drive before its room is cut: a sync by other work
        // meanwhile fails nothing before the run.
        if (!drive.leaveRoom(row.room)) GTEST_SKIP() << qPrintable(drive.skipReason);

        QProcess p;
        p.start(Tool, {dev.folder, "--to", target});
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const LastLine last = lastLine(out);
        ASSERT_TRUE(last.ok) << out.toStdString();
        EXPECT_EQ(last.skipped, 0);
        const QString said = QStringLiteral("The drive %1 at %2 could not keep the copies: ").arg(drive.loop, mounted);
        if (row.keeps) {
            EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
            EXPECT_EQ(last.copied, tracks) << err.toStdString();
            EXPECT_EQ(last.failed, 0) << err.toStdString();
            EXPECT_FALSE(err.contains("could not keep the copies")) << err.toStdString();
            continue;
        }
        EXPECT_EQ(p.exitCode(), 1) << err.toStdString();
        EXPECT_EQ(last.copied, 0) << err.toStdString();
        EXPECT_EQ(last.failed, tracks) << err.toStdString();
        EXPECT_EQ(err.count("could not keep the copies"), 1) << err.toStdString();
        // The write-back's own error (the loop device's full backing file), or the read-only
        // mount ext4 falls back to once its journal cannot be written (which comes first
        // depends on when the cache is written).
        EXPECT_TRUE(err.contains(said + "Input/output error") || err.contains(said + "No space left on device") ||
                    err.contains(said + "Read-only file system"))
            << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("Media Files failed: %1").arg(tracks))) << err.toStdString();
        EXPECT_FALSE(err.contains("Media Files copied")) << err.toStdString();
    }
}

// ---------------------------------------------------------------- neighbours, kills, same names
// Runs beside other runs into the same folder (one in a PID namespace of its own, where the
// other's process id means nothing), a run killed mid-file followed by a run of another
// device into the same base, and songs of one name on one album. Every run that is let
// finish copies everything; nothing hidden stays in the target (no temporary, no record of
// a run); every file is a whole copy of a device file.

// The first temporary of ours in the folder, or empty.
QString temporaryIn(const QByteArray& folder) {
    QString found;
    if (DIR* d = ::opendir(folder.constData())) {
        while (const dirent* e = ::readdir(d)) {
            const QByteArray name(e->d_name);
            if (name.startsWith(".ferrylark-") && name.endsWith(".part")) {
                found = QFile::decodeName(name);
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

// True once every thread of the process is stopped, or the process has ended.
bool allStopped(pid_t pid) {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        const QByteArray stat = E2E::readAll(tasks + "/" + id + "/stat");
        const qsizetype close = stat.lastIndexOf(')');
        if (close < 0 || close + 2 >= stat.size()) continue;  // gone meanwhile
        const char state = stat[close + 2];
        if (state == 'Z' || state == 'X') return true;
        if (state != 'T' && state != 't') return false;
    }
    return true;
}

// Whether the copy writes the file: bytes are in it, or a lock is held on it.
bool beingWritten(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool written = (::fstat(fd, &st) == 0 && st.st_size > 0) ||
                         (::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK);
    ::close(fd);
    return written;
}

// Stops the run while it writes a temporary in `folder` (there and being written once the
// run is stopped): that temporary's name, or empty when the run ended first.
QString stopMidFile(QProcess& p, const QString& folder) {
    const QByteArray dir = QFile::encodeName(folder);
    const pid_t pid = pid_t(p.processId());
    for (long polls = 0;; ++polls) {
        if (polls % 256 == 0 && p.waitForFinished(0)) return {};
        const QString part = temporaryIn(dir);
        if (part.isEmpty()) continue;
        ::kill(pid, SIGSTOP);
        while (!allStopped(pid)) ::usleep(100);
        if (beingWritten(folder + "/" + part)) return part;
        ::kill(pid, SIGCONT);
    }
}

enum class Neighbour { PidNamespaceBeside, KilledThenAnotherDevice, SameNames };

struct NeighbourRow {
    const char* label;
    Neighbour scenario;
    int tracks;
    int size;
};

const NeighbourRow NeighbourRows[] = {
    {"a run in another PID namespace beside a run into the same folder", Neighbour::PidNamespaceBeside, 40, 1000000},
    {"a run killed mid-file, then another device into the same base", Neighbour::KilledThenAnotherDevice, 40, 1000000},
    {"40 same-named songs on one album", Neighbour::SameNames, 40, 4000},
};

TEST(CopyFaults, NeighbourRunsKilledRunsAndSameNamesLoseNothingAndLeaveNothing) {
    ASSERT_TRUE(QFileInfo(Tool).isExecutable()) << "build the transfer_device target";
    SkippedRows skipped;
    for (const NeighbourRow& row : NeighbourRows) {
        SCOPED_TRACE(row.label);
        QStringList namespaceRun;
        if (row.scenario == Neighbour::PidNamespaceBeside && (namespaceRun = TestEnv::pidNamespaceRun()).isEmpty()) {
            skipped.add(row.label, QStringLiteral("PID namespaces refused"));
            continue;
        }
        // A run may end before a temporary of it is seen: then the row starts again afresh.
        bool caught = false;
        for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
            const QString at = TestEnv::freshFolder("neighbours").posixPath();
            const QString target = at + "/target", album = target + "/Music/Artist/Album";
            QDir().mkpath(target);
            const QString devices = at + "/devices";
            const Device first =
                row.scenario == Neighbour::SameNames
                    ? makeIPod(devices + "/a", row.tracks, row.size, {}, false, [](int) { return QStringLiteral("Same Song"); })
                    : makeIPod(devices + "/a", row.tracks, row.size, {});
            // The other run: more songs on the same album, or another artist's.
            const Device second =
                row.scenario == Neighbour::PidNamespaceBeside
                    ? makeIPod(devices + "/b", row.tracks, row.size, {}, false, [](int i) { return QStringLiteral("Tune %1").arg(i); })
                    : makeIPod(devices + "/b", row.tracks, row.size, {}, false, [](int i) { return QStringLiteral("Tune %1").arg(i); },
                               QStringLiteral("Other Artist"));
            QStringList errors;
            QList<LastLine> finished;
            const auto finish = [&](QProcess& p) {
                EXPECT_TRUE(p.waitForFinished(120000));
                EXPECT_EQ(p.exitCode(), 0);
                errors << QString::fromUtf8(p.readAllStandardError());
                finished << lastLine(QString::fromUtf8(p.readAllStandardOutput()));
            };

            QProcess a;
            a.start(Tool, {first.folder, "--to", target});
            ASSERT_TRUE(a.waitForStarted());
            if (row.scenario == Neighbour::SameNames) {
                caught = true;
                finish(a);
            } else {
                const QString part = stopMidFile(a, album);
                if (part.isEmpty()) {
                    a.waitForFinished(120000);
                    continue;
                }
                caught = true;
                QProcess b;
                if (row.scenario == Neighbour::PidNamespaceBeside) {
                    // The other run goes on meanwhile, its process id unknown there.
                    b.start("unshare", namespaceRun + QStringList{Tool, second.folder, "--to", target});
                    ASSERT_TRUE(b.waitForStarted());
                    finish(b);
                    EXPECT_TRUE(QFileInfo::exists(album + "/" + part)) << "the stopped run's temporary was taken";
                    ::kill(pid_t(a.processId()), SIGCONT);
                    finish(a);
                } else {
                    ::kill(pid_t(a.processId()), SIGKILL);
                    a.waitForFinished(120000);
                    ASSERT_TRUE(QFileInfo::exists(album + "/" + part));
                    b.start(Tool, {second.folder, "--to", target});
                    ASSERT_TRUE(b.waitForStarted());
                    finish(b);
                    EXPECT_FALSE(QFileInfo::exists(album + "/" + part)) << "the killed run's temporary is left";
                }
            }

            for (const LastLine& last : finished) {
                ASSERT_TRUE(last.ok);
                EXPECT_EQ(last.copied, row.tracks) << errors.join("\n").toStdString();
                EXPECT_EQ(last.failed, 0) << errors.join("\n").toStdString();
            }
            // Nothing hidden anywhere in the target, and every file a whole copy.
            QHash<QString, QByteArray> bytesOf;  // by song title
            for (int i = 0; i < row.tracks; ++i) {
                bytesOf.insert(QStringLiteral("Song %1").arg(i), first.bytes[i]);
                bytesOf.insert(QStringLiteral("Tune %1").arg(i), second.bytes[i]);
            }
            QStringList files;
            QDirIterator it(target, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QFileInfo f(it.next());
                EXPECT_FALSE(f.fileName().startsWith('.')) << f.filePath().toStdString();
                if (!f.isFile()) continue;
                files << f.filePath();
                if (row.scenario == Neighbour::SameNames) continue;
                EXPECT_EQ(E2E::readAll(f.filePath()), bytesOf.value(f.completeBaseName())) << f.filePath().toStdString();
            }
            if (row.scenario == Neighbour::SameNames) {
                // The first song keeps the name, the next the date stamp, those after it in the
                // same second the stamp and 2, 3, ...: in the list's order, each a whole copy.
                ASSERT_EQ(files.size(), row.tracks);
                EXPECT_EQ(E2E::readAll(album + "/Same Song.m4a"), first.bytes[0]);
                static const QRegularExpression stamped(
                    "^Same Song (\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d_\\d\\d_\\d\\d)(?: (\\d+))?\\.m4a$");
                QMap<QString, QMap<int, QByteArray>> byStamp;
                for (const QString& name : QDir(album).entryList(QDir::Files)) {
                    if (name == "Same Song.m4a") continue;
                    const auto m = stamped.match(name);
                    ASSERT_TRUE(m.hasMatch()) << name.toStdString();
                    byStamp[m.captured(1)].insert(m.captured(2).isEmpty() ? 1 : m.captured(2).toInt(),
                                                  E2E::readAll(album + "/" + name));
                }
                QList<QByteArray> inOrder;
                for (const auto& numbered : byStamp) {
                    EXPECT_EQ(numbered.firstKey(), 1);
                    EXPECT_EQ(numbered.lastKey(), numbered.size());  // 1, 2, 3, ... without a gap
                    inOrder += numbered.values();
                }
                EXPECT_EQ(inOrder, first.bytes.mid(1));
            }
        }
        EXPECT_TRUE(caught) << "no run was seen mid-file";
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

}  // namespace
