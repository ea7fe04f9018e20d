#pragma once
// Real drives for the tests, in this process's own mount table: an ext4 stick in an image
// file that can be pulled and plugged back as another block device, a FAT stick served by
// FUSE, and the tests' FUSE folder (tests/helpers/fuse_folder). Each says why not
// (`skipReason`) where it cannot be made here, and leaves nothing mounted or attached when it
// goes.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <utility>

#include "core/DriveLook.h"
#include "support/TestEnv.h"

namespace TestDrives {

// Runs a tool with an argument list; its output (both streams) into `out`.
inline bool run(const QString& program, const QStringList& args, QString* out = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    const bool done = p.waitForFinished(60000);
    if (!done) {
        p.kill();
        p.waitForFinished(5000);
    }
    if (out) *out = QString::fromLocal8Bit(p.readAll()).trimmed();
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Whether something is mounted at `point` in this process's mount table.
inline bool mountedAt(const QString& point) {
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(point));
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // Spaces in a mount point are written as \040.
        if (fields.size() > 4 && QByteArray(fields[4]).replace("\\040", " ") == wanted) return true;
    }
    return false;
}

inline bool waitFor(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

inline void unmount(const QString& point) {
    const QByteArray p = QFile::encodeName(point);
    if (!mountedAt(point)) return;
    if (!waitFor([&] { return ::umount2(p.constData(), 0) == 0; }, 10000)) ::umount2(p.constData(), MNT_DETACH);
}

inline quint64 deviceOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_dev) : 0;
}

// A tmpfs mounted over a folder until the object goes: another stick at the folder's path.
class TmpfsStick {
public:
    explicit TmpfsStick(const QString& folder) : folder_(QFile::encodeName(folder)) {
        // The size is a cap: above the room a copy keeps free on its target.
        ok_ = TestEnv::mountsArePrivate() &&
              ::mount("ferrylark-test-stick", folder_.constData(), "tmpfs", 0, "size=4g") == 0;
    }
    ~TmpfsStick() {
        if (ok_) ::umount2(folder_.constData(), MNT_DETACH);
    }
    TmpfsStick(const TmpfsStick&) = delete;
    TmpfsStick& operator=(const TmpfsStick&) = delete;
    bool ok() const { return ok_; }

private:
    QByteArray folder_;
    bool ok_ = false;
};

// A stick's image, made for a stick to be mounted at `point` in this process's own mount table:
// a sparse file of 1 GiB (above the room a copy keeps free on its target) given a file system by
// `mkfs` with `options`. Why not, empty when made.
inline QString stickImage(const QString& image, const QString& point, const QString& mkfs, const QStringList& options) {
    if (!TestEnv::mountsArePrivate()) return QString::fromLatin1(TestEnv::kNoPrivateMounts);
    QDir().mkpath(point);
    QFile f(image);
    if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(1) << 30))
        return QStringLiteral("cannot make the image file ") + image;
    f.close();
    QString out;
    if (!run(mkfs, options + QStringList{image}, &out)) return mkfs + QStringLiteral(" is missing or failed: ") + out;
    return {};
}

// An ext4 stick (or one of another kernel file system: "xfs", "btrfs"): a sparse image
// (above the room a copy keeps free on its target), a loop device, mounted at `point`. plugBack() pulls it and plugs it in again as another loop
// device, as a disk that comes back as sdc instead of sdb; swapFor() pulls it and plugs a
// stick of its own (another file system) in at the same point.
class Ext4Stick {
public:
    Ext4Stick(const QString& image, const QString& point, const QString& type = QStringLiteral("ext4"))
        : image_(image), point_(point), type_(type) {
        const QString force = type_ == QLatin1String("ext4") ? QStringLiteral("-F") : QStringLiteral("-f");
        skipReason = stickImage(image_, point_, QStringLiteral("mkfs.") + type_, {QStringLiteral("-q"), force});
        if (ok()) plugIn();
    }
    ~Ext4Stick() { pull(); }
    Ext4Stick(const Ext4Stick&) = delete;
    Ext4Stick& operator=(const Ext4Stick&) = delete;

    bool ok() const { return skipReason.isEmpty(); }
    QString loop() const { return loop_; }

    // Unmounted and attached again as another loop device (the old one is held while the
    // new one is taken, so the number differs), then mounted at the same point.
    bool plugBack() {
        const QString old = loop_;
        unmount(point_);
        loop_.clear();
        const bool in = plugIn();
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), old});
        return in && loop_ != old;
    }
    // This stick pulled and `other` plugged in at its point, as the same block device where
    // it is free again at once (as a second stick that comes up as sdb too).
    bool swapFor(Ext4Stick& other) {
        const QString loop = loop_;
        pull();
        return other.moveTo(loop, point_);
    }
    void pull() {
        unmount(point_);
        if (!loop_.isEmpty()) run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop_});
        loop_.clear();
    }
    // Pulled as a desktop's automounter leaves it: the mount point removed too.
    bool pullWithItsMountPoint() {
        pull();
        return QDir().rmdir(point_);
    }
    // Plugged in again after a pull, its mount point made anew where it went.
    bool plugInAgain() { return QDir().mkpath(point_) && plugIn(); }
    // While pulled: plugged in at `point` instead (another computer, another port), `change`
    // done to it there, and pulled again; plugInAgain() brings it back to its own point.
    bool changedElsewhere(const QString& point, const std::function<bool(const QString& point)>& change) {
        const QString own = std::exchange(point_, point);
        const bool changed = QDir().mkpath(point_) && plugIn() && change(point_);
        pull();
        point_ = own;
        return changed;
    }
    // Unmounted, its mount point left behind as an empty folder (a stick pulled after
    // `umount`, or mounted by hand or by fstab), still attached: mountAgain() brings it back.
    bool unmountLeavingItsPoint() {
        unmount(point_);
        return !mountedAt(point_) && QFileInfo(point_).isDir();
    }
    // Unmounted lazily (`umount -l`): gone from its path at once, still there for whoever
    // holds a folder of it open, until the last lets go.
    bool detach() { return ::umount2(QFile::encodeName(point_).constData(), MNT_DETACH) == 0; }
    // Mounted again at its point from the same block device, after either of those.
    bool mountAgain() {
        return !loop_.isEmpty() && ::mount(QFile::encodeName(loop_).constData(), QFile::encodeName(point_).constData(),
                                           type_.toLatin1().constData(), 0, nullptr) == 0;
    }

    QString skipReason;

private:
    bool plugIn() {
        QString out;
        if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image_}, &out)) {
            skipReason = QStringLiteral("no loop device: ") + out;
            return false;
        }
        loop_ = out;
        if (::mount(QFile::encodeName(loop_).constData(), QFile::encodeName(point_).constData(),
                    type_.toLatin1().constData(), 0, nullptr) != 0) {
            skipReason = type_ + QStringLiteral(" does not mount here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

    bool moveTo(const QString& loop, const QString& point) {
        pull();
        point_ = point;
        QString out;
        if (run(QStringLiteral("losetup"), {loop, image_}, &out)) loop_ = loop;
        else if (run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image_}, &out)) loop_ = out;
        else return false;
        return ::mount(QFile::encodeName(loop_).constData(), QFile::encodeName(point_).constData(),
                       type_.toLatin1().constData(), 0, nullptr) == 0;
    }

    QString image_, point_, type_, loop_;
};

// A FUSE daemon of this process, started in the foreground with `args`: true once its drive is
// mounted at `point`; else it has ended (or never started) and `said` tells what it said.
inline bool startFuseDaemon(std::unique_ptr<QProcess>& daemon, const QString& program, const QStringList& args,
                            const QString& point, QString* said) {
    daemon = std::make_unique<QProcess>();
    daemon->setProcessChannelMode(QProcess::MergedChannels);
    daemon->start(program, args);
    waitFor([&] { return mountedAt(point) || daemon->state() == QProcess::NotRunning; }, 10000);
    if (mountedAt(point)) return true;
    daemon->waitForFinished(100);
    *said = QString::fromLocal8Bit(daemon->readAll()).trimmed();
    if (said->isEmpty()) *said = daemon->errorString();  // not started: the program is not here
    daemon.reset();
    return false;
}

// Its drive unmounted and the daemon waited for, all it held written (killed where it does not end).
inline void stopFuseDaemon(std::unique_ptr<QProcess>& daemon, const QString& point) {
    unmount(point);
    if (daemon && !daemon->waitForFinished(10000)) {
        daemon->kill();
        daemon->waitForFinished(5000);
    }
    daemon.reset();
}

// The tests' FUSE folder showing `backing` at `point`, with the daemon's `options`
// (e.g. "--renumber"). remount() ends the daemon and starts a new one: a drive that
// numbers its files anew shows them under other numbers then.
class FuseFolder {
public:
    FuseFolder(const QString& program, const QString& backing, const QString& point, const QStringList& options)
        : program_(program), backing_(backing), point_(point), options_(options) {
        if (!TestEnv::mountsArePrivate()) {
            skipReason = QString::fromLatin1(TestEnv::kNoPrivateMounts);
            return;
        }
        if (!QFileInfo(program_).isExecutable()) {
            skipReason = QStringLiteral("fuse_folder is not built (libfuse3's headers are missing)");
            return;
        }
        QDir().mkpath(backing_);
        QDir().mkpath(point_);
        start();
    }
    ~FuseFolder() { stop(); }
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    bool ok() const { return skipReason.isEmpty(); }
    bool remount() {
        stop();
        return start();
    }
    // Mounted again with other options of the daemon (e.g. "--delay", "30").
    bool remount(const QStringList& options) {
        options_ = options;
        return remount();
    }
    // The daemon killed: the mount stays, every call into it fails ("Transport endpoint is
    // not connected"), as when sshfs or an encrypting driver dies.
    bool killDaemon() {
        if (!daemon_ || daemon_->state() == QProcess::NotRunning) return false;
        daemon_->kill();
        return daemon_->waitForFinished(10000) && mountedAt(point_);
    }
    // The daemon's process (to stop it: StoppedProcess), 0 when none runs.
    qint64 daemonPid() const { return daemon_ ? daemon_->processId() : 0; }
    // Unmounted and the daemon ended, the mount point left behind as an empty folder, as
    // sshfs leaves it when its link drops; mountAgain() brings it back with the same options.
    bool unmountLeavingItsPoint() {
        stop();
        return !mountedAt(point_) && QFileInfo(point_).isDir();
    }
    bool mountAgain() { return start(); }
    // Unmounted lazily: gone from its path at once while calls under way finish; the daemon
    // ends once nothing holds the drive any more.
    bool detach() { return ::umount2(QFile::encodeName(point_).constData(), MNT_DETACH) == 0; }

    QString skipReason;

private:
    bool start() {
        QString said;
        const QStringList args = options_ + QStringList{backing_, point_, backing_ + QStringLiteral(".log")};
        if (startFuseDaemon(daemon_, program_, args, point_, &said)) return true;
        skipReason = QStringLiteral("the FUSE folder did not mount: ") + said;
        return false;
    }
    void stop() { stopFuseDaemon(daemon_, point_); }

    QString program_, backing_, point_;
    QStringList options_;
    std::unique_ptr<QProcess> daemon_;
};

// A FAT32 stick served by FUSE (fusefat), as it is mounted where the kernel's FAT driver is not
// used: a sparse image on a loop device, mounted at `point` by a daemon of this process. Like
// any FUSE drive of libfuse 2, it refuses a mount point that is not empty.
class FatFuseStick {
public:
    FatFuseStick(const QString& image, const QString& point) : image_(image), point_(point) {
        skipReason = stickImage(image_, point_, QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32")});
        if (!ok()) return;
        QString out;
        if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image_}, &out)) {
            skipReason = QStringLiteral("no loop device: ") + out;
            return;
        }
        loop_ = out;
        if (!mountAgain()) skipReason = QStringLiteral("fusefat did not mount: ") + said;
    }
    ~FatFuseStick() {
        stop();
        if (!loop_.isEmpty()) run(QStringLiteral("losetup"), {QStringLiteral("-d"), loop_});
    }
    FatFuseStick(const FatFuseStick&) = delete;
    FatFuseStick& operator=(const FatFuseStick&) = delete;

    bool ok() const { return skipReason.isEmpty(); }
    // Unmounted and its daemon ended (all it held written), the mount point left behind.
    bool unmountLeavingItsPoint() {
        stop();
        return !mountedAt(point_) && QFileInfo(point_).isDir();
    }
    // Mounted again at its point; false where the daemon refused (`said` tells why).
    bool mountAgain() {
        const QStringList args{QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("rw+"), loop_, point_};
        return startFuseDaemon(daemon_, QStringLiteral("fusefat"), args, point_, &said);
    }

    QString skipReason;
    QString said;  // what the daemon said when it last refused to mount

private:
    void stop() { stopFuseDaemon(daemon_, point_); }

    QString image_, point_, loop_;
    std::unique_ptr<QProcess> daemon_;
};

// A drive that went from `point` mounted there again by `mountAgain` under another device
// number than `before`: the number it had is taken first by tmpfs drives of a moment (mounted
// below `aside`), as it would be by any drive mounted meanwhile (a freed number is handed out
// again, lowest first). Other tests take and free numbers too: where the drive still got its
// old one, `unmountAgain` takes it away and it comes again.
inline bool mountedAgainAsAnotherDevice(const QString& aside, const QString& point, quint64 before,
                                        const std::function<bool()>& mountAgain,
                                        const std::function<bool()>& unmountAgain) {
    QList<QByteArray> meanwhile;
    const auto holdANumber = [&]() -> quint64 {
        const QString folder = aside + QStringLiteral("/meanwhile/%1").arg(meanwhile.size());
        const QByteArray held = QFile::encodeName(folder);
        if (!QDir().mkpath(folder) || ::mount("ferrylark-test-meanwhile", held.constData(), "tmpfs", 0, "size=1m") != 0)
            return 0;
        meanwhile << held;
        return deviceOf(folder);
    };
    bool back = false;
    for (int round = 0; round < 8 && !back; ++round) {
        // At or past the old number: it is held now (or still, by a drive over this one).
        for (quint64 held = holdANumber(); held != 0 && held < before && meanwhile.size() < 256; held = holdANumber()) {
        }
        if (!mountAgain()) break;
        back = deviceOf(point) != before;
        if (!back) unmountAgain();
    }
    for (const QByteArray& held : meanwhile) ::umount2(held.constData(), MNT_DETACH);
    return back;
}

// An sshfs share at `point`, as music is kept on a NAS: sshfs talks to this computer's own
// sftp-server through a command of the test's (no network, no ssh server); the server's folder
// is `root`/"on the server". Unmounted when it goes; `skipReason` where a tool is missing.
class SshfsShare {
public:
    SshfsShare(const QString& root, const QString& point, const QStringList& tools = {})
        : point_(point), below_(root + QStringLiteral("/on the server")), command_(root + QStringLiteral("/sftp")) {
        if (!TestEnv::mountsArePrivate()) {
            skipReason = QString::fromLatin1(TestEnv::kNoPrivateMounts);
            return;
        }
        const QString sftpServer = QStringLiteral("/usr/lib/openssh/sftp-server");
        for (const QString& tool : QStringList{QStringLiteral("/usr/bin/sshfs"), sftpServer} + tools) {
            if (!QFileInfo(tool).isExecutable()) {
                skipReason = tool + QStringLiteral(" is not installed");
                return;
            }
        }
        QDir().mkpath(below_);
        QDir().mkpath(point_);
        // sshfs runs its command with ssh's arguments: the server needs none.
        QFile script(command_);
        if (!script.open(QIODevice::WriteOnly) || script.write("#!/bin/sh\nexec " + QFile::encodeName(sftpServer) + "\n") < 0) {
            skipReason = QStringLiteral("cannot write ") + command_;
            return;
        }
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        mountAgain();
    }
    ~SshfsShare() { unmount(point_); }
    SshfsShare(const SshfsShare&) = delete;
    SshfsShare& operator=(const SshfsShare&) = delete;
    bool ok() const { return skipReason.isEmpty(); }
    // The server's side of the share.
    QString onTheServer() const { return below_; }

    // The link dropped: sshfs without reconnect ends, its mount point left as an empty folder.
    // Unmounted lazily where a drive over it (an encrypted folder) still holds it.
    bool unmountLeavingItsPoint() {
        const QByteArray p = QFile::encodeName(point_);
        if (::umount2(p.constData(), 0) != 0) ::umount2(p.constData(), MNT_DETACH);
        return !mountedAt(point_) && QFileInfo(point_).isDir();
    }
    // Mounted again at its point: another sshfs, under another device number.
    bool mountAgain() {
        QString out;
        if (run(QStringLiteral("sshfs"), {QStringLiteral("-o"), QStringLiteral("ssh_command=") + command_,
                                          QStringLiteral("localhost:") + below_, point_},
                &out))
            return true;
        skipReason = QStringLiteral("sshfs did not mount: ") + out;
        return false;
    }

    QString skipReason;

private:
    QString point_, below_, command_;
};

// An encrypted folder (gocryptfs) on an sshfs share (`root`/"sshfs", the share's top folder
// as the encrypted folder): gocryptfs shows it decrypted at `point`. Unmounted when it goes;
// `skipReason` where a tool is missing.
class EncryptedShare {
public:
    EncryptedShare(const QString& root, const QString& point)
        : point_(point), share_(root, root + QStringLiteral("/sshfs"), {QStringLiteral("/usr/bin/gocryptfs")}) {
        skipReason = share_.skipReason;
        if (!ok()) return;
        QDir().mkpath(point_);
        QString out;
        const QString encrypted = root + QStringLiteral("/sshfs");
        const QStringList password{QStringLiteral("-extpass"), QStringLiteral("echo music")};
        if (!run(QStringLiteral("gocryptfs"), QStringList{QStringLiteral("-init"), QStringLiteral("-q")} + password + QStringList{encrypted}, &out) ||
            !run(QStringLiteral("gocryptfs"), QStringList{QStringLiteral("-q")} + password + QStringList{encrypted, point_}, &out))
            skipReason = QStringLiteral("gocryptfs did not mount: ") + out;
    }
    ~EncryptedShare() { unmount(point_); }
    EncryptedShare(const EncryptedShare&) = delete;
    EncryptedShare& operator=(const EncryptedShare&) = delete;
    bool ok() const { return skipReason.isEmpty(); }
    // The share below, which may end while the encrypted folder stays mounted.
    SshfsShare& share() { return share_; }

    QString skipReason;

private:
    QString point_;
    SshfsShare share_;
};

// The threads asking a drive now (DriveLook's): one blocked on a stopped drive stays counted.
inline int lookThreadsRunning() {
    DriveLook::detail::Running& r = DriveLook::detail::running();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.count;
}

// A process stopped (SIGSTOP) until goOn() or the object's end: a FUSE daemon stopped
// makes its drive stop answering, as an sshfs whose link dropped. Its rescue lets it go on
// by itself after `rescueMs`, so nothing waits on it for ever; a test that needed the
// rescue (rescued()) fails.
class StoppedProcess {
public:
    StoppedProcess(qint64 pid, int rescueMs) : pid_(pid_t(pid)) {
        if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return;
        stopped_ = true;
        rescue_ = std::thread([this, rescueMs] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(rescueMs), [this] { return wentOn_; })) return;
            rescued_ = true;
            wentOn_ = true;
            ::kill(pid_, SIGCONT);
        });
    }
    ~StoppedProcess() {
        goOn();
        if (rescue_.joinable()) rescue_.join();
    }
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    bool stopped() const { return stopped_; }
    bool rescued() const { return rescued_.load(); }
    void goOn() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_ && !wentOn_) ::kill(pid_, SIGCONT);
            wentOn_ = true;
        }
        changed_.notify_all();
    }

private:
    pid_t pid_ = 0;
    bool stopped_ = false;
    std::atomic<bool> rescued_{false};
    std::thread rescue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool wentOn_ = false;
};

}  // namespace TestDrives
