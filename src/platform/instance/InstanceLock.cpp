#include "platform/instance/InstanceLock.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QSysInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/instance/UserFolders.h"

namespace {

QString errnoWords(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether the open file is still the one the path names: a holder removes its file as it
// lets go, so a lock taken on a file the path no longer names holds nothing.
bool stillAt(int fd, const QByteArray& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(opened, named);
}

// The text a holder writes (the lines Qt's lock file writes, so the first line names the
// holder): PID, program name, host, machine and boot ids.
QByteArray holderText() {
    const QString program = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    return QByteArray::number(qint64(::getpid())) + '\n' + program.toUtf8() + '\n' +
           QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
           QSysInfo::bootUniqueId() + '\n';
}

// A name beside `path` for a file on its way in or out. Random, not the PID: copies in PID
// namespaces of their own share PIDs, and one killed hard may have left such a name.
QByteArray besideName(const QByteArray& path, const char* what) {
    return path + '.' + what + '-' + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
}

bool writeAll(int fd, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

// Moves what lies in the lock's place out of the way (it holds no live lock: the caller
// made sure), then deletes it; a folder with something in it stays beside under its new
// name. False, with the reason, when it cannot be moved.
bool setAside(const QByteArray& path, const struct stat& judged, QString* why) {
    const QByteArray aside = besideName(path, "stale");
    if (::rename(path.constData(), aside.constData()) != 0) {
        if (errno == ENOENT) return true;  // gone already
        *why = errnoWords(errno);
        return false;
    }
    struct stat moved {};
    if (::lstat(aside.constData(), &moved) != 0) return true;
    if (!sameFile(moved, judged)) {
        // Another start replaced it since it was looked at: that one is theirs, put it back.
        ::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE);
        return true;
    }
    if (S_ISDIR(moved.st_mode)) ::rmdir(aside.constData());
    else ::unlink(aside.constData());
    return true;
}

// A new lock file at `path`, already locked and holding this process's text, or -1 (with
// `why` set, or empty when something else took the place first).
int lockedNewFile(const QByteArray& path, QString* why) {
    const QByteArray made = besideName(path, "new");
    const int fd = ::open(made.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = errnoWords(errno);
        return -1;
    }
    bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && writeAll(fd, holderText());
    if (ok) {
        // For those who only look (holder()): a lock they can test without taking one.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ::fcntl(fd, F_OFD_SETLK, &whole);
        ok = ::renameat2(AT_FDCWD, made.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0;
        if (!ok && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without that rename: a hard link does the same.
            ok = ::link(made.constData(), path.constData()) == 0;
            if (ok) ::unlink(made.constData());
        }
        if (!ok && errno == EEXIST) errno = 0;
    }
    if (ok) return fd;
    const int e = errno;
    ::unlink(made.constData());
    ::close(fd);
    *why = e == 0 ? QString() : errnoWords(e);
    return -1;
}

enum class Outcome { Acquired, Held, Cannot };

// One place's lock file. flock(2) on the file decides; its text is only a name for
// others to read. A round starts over whenever the place changed under the look.
Outcome lockIn(const QByteArray& path, int* heldFd, QString* why) {
    for (int round = 0; round < 16; ++round) {
        struct stat there {};
        if (::lstat(path.constData(), &there) != 0) {
            if (errno != ENOENT) {
                *why = errnoWords(errno);
                return Outcome::Cannot;
            }
            // Made whole under another name, locked and named, then put in place: no start
            // ever meets it there unlocked or empty.
            const int fd = lockedNewFile(path, why);
            if (fd < 0) {
                if (why->isEmpty()) continue;  // another start put its own in place first
                return Outcome::Cannot;
            }
            if (!stillAt(fd, path)) {
                ::close(fd);
                continue;
            }
            *heldFd = fd;
            return Outcome::Acquired;
        }
        if (!S_ISREG(there.st_mode)) {
            // A folder, a link, a FIFO, a socket: no holder's file; never opened.
            if (!setAside(path, there, why)) return Outcome::Cannot;
            continue;
        }
        // Read-only and non-blocking: a copy that finds the lock held holds nothing open for
        // writing (SingleInstance tells a running copy by that).
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ELOOP) continue;  // replaced since the look
            if (errno != EACCES && errno != EPERM) {
                *why = errnoWords(errno);
                return Outcome::Cannot;
            }
            // Unreadable. Another user's file is no lock of a copy of ours; our own file is
            // made readable again, so that its lock decides.
            if (there.st_uid != ::geteuid()) {
                if (!setAside(path, there, why)) return Outcome::Cannot;
            } else if (::fchmodat(AT_FDCWD, path.constData(), 0644, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
                *why = errnoWords(errno);
                return Outcome::Cannot;
            }
            continue;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, there)) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            if (e == EWOULDBLOCK) return Outcome::Held;
            *why = errnoWords(e);
            return Outcome::Cannot;
        }
        // No live process holds it, whatever its text names. While this lock keeps every
        // other start out, the file goes and a new one of ours takes its place.
        const bool moved = !stillAt(fd, path) || setAside(path, opened, why);
        ::close(fd);
        if (!moved) return Outcome::Cannot;
    }
    *why = QStringLiteral("the lock file kept changing");
    return Outcome::Cannot;
}

// The PID a live lock file names; 0 when none is there or no live process holds it. It
// tests the lock without taking one, so a start at this moment is never refused by it.
qint64 liveHolder(const QByteArray& path) {
    struct stat there {};
    if (::lstat(path.constData(), &there) != 0 || !S_ISREG(there.st_mode)) return 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    qint64 pid = 0;
    struct stat opened {};
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::fcntl(fd, F_OFD_GETLK, &whole) == 0 &&
        whole.l_type != F_UNLCK) {
        char first[32] = {};
        const ssize_t n = ::pread(fd, first, sizeof first - 1, 0);
        if (n > 0) pid = QByteArray(first, int(n)).split('\n').value(0).trimmed().toLongLong();
    }
    ::close(fd);
    return pid > 0 ? pid : 0;
}

}  // namespace

QString InstanceLock::fileName(const QString& name) {
    QString safe = name;
    safe.replace('/', '_');
    return safe + QStringLiteral(".lock");
}

InstanceLock::InstanceLock(const QString& name, const QString& folder) : name_(name), folder_(folder) {
    const QString first = folder.isEmpty() ? runtimeFolder() : folder;
    path_ = (first.isEmpty() ? QStringLiteral("/nonexistent") : first) + '/' + fileName(name);
}

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release() {
    if (fd_ < 0) return;
    // Removed while still locked: a start that opened it meanwhile sees it gone and tries again.
    const QByteArray native = QFile::encodeName(path_);
    if (stillAt(fd_, native)) ::unlink(native.constData());
    ::close(fd_);
    fd_ = -1;
}

InstanceLock::Result InstanceLock::tryAcquire() {
    if (fd_ >= 0) return Result::Acquired;
    QStringList why;
    QStringList tried;
    // The later places are made only when the earlier ones cannot hold the lock.
    for (const bool all : {false, true}) {
        QList<UserFolders::Place> places;
        if (!folder_.isEmpty()) places.append({folder_, QString()});
        else places = UserFolders::runtimePlaces(all);
        for (const UserFolders::Place& place : places) {
            if (tried.contains(place.folder)) continue;
            tried << place.folder;
            if (!place.why.isEmpty()) {
                why << place.folder + QStringLiteral(": ") + place.why;
                continue;
            }
            const QString path = place.folder + '/' + fileName(name_);
            QString reason;
            switch (lockIn(QFile::encodeName(path), &fd_, &reason)) {
            case Outcome::Acquired:
                path_ = path;
                whyNot_.clear();
                return Result::Acquired;
            case Outcome::Held: path_ = path; return Result::HeldElsewhere;
            case Outcome::Cannot: why << place.folder + QStringLiteral(": ") + reason; break;
            }
        }
        if (!folder_.isEmpty()) break;
    }
    whyNot_ = why.isEmpty() ? QStringLiteral("no runtime folder") : why.join(QStringLiteral("; "));
    return Result::CannotCreate;
}

QString InstanceLock::clearPlace(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat there {};
    if (::lstat(native.constData(), &there) != 0) return errno == ENOENT ? QString() : errnoWords(errno);
    QString why;
    setAside(native, there, &why);
    return why;
}

QString InstanceLock::runtimeFolder() { return UserFolders::runtimeFolder(); }

qint64 InstanceLock::holder(const QString& name) {
    for (const UserFolders::Place& place : UserFolders::runtimePlaces(true, UserFolders::Making::LookOnly)) {
        if (!place.why.isEmpty()) continue;
        if (const qint64 pid = liveHolder(QFile::encodeName(place.folder + '/' + fileName(name)))) return pid;
    }
    return 0;
}
