#include "devices/MediaFileCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <limits>
#include <linux/openat2.h>
#include <mutex>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/SystemUtils.h"
#include "core/Threads.h"
#include "core/TransferPause.h"
#include "devices/TargetFileSize.h"

namespace MediaFileCopy {

qint64 chunkSize(quint64 sourceSize) {
    const quint64 tenth = sourceSize / 10;
    if (tenth > quint64(MaxChunk)) return MaxChunk;
    if (tenth < quint64(MinChunk)) return MinChunk;
    return qint64(tenth);
}

bool lowDiskSpace(qint64 freeBytes, quint64 sourceSize) {
    // A size beyond the signed range can never fit.
    if (sourceSize > quint64(std::numeric_limits<qint64>::max())) return true;
    const qint64 spareMB = (freeBytes - qint64(sourceSize)) / 1000 / 1000;  // cut toward zero
    return spareMB < MinSpareBytes / 1000 / 1000;
}

quint64 kernelSpanChunks(double bytesPerMs, qint64 chunk) {
    if (chunk <= 0 || !(bytesPerMs > 0)) return 1;
    const double chunks = bytesPerMs * KernelSpanMs / double(chunk);
    const double most = double(KernelSpanMaxBytes / quint64(chunk));
    if (chunks >= most) return std::max<quint64>(1, quint64(most));
    return std::max<quint64>(1, quint64(chunks));
}

int percent(quint64 copied, quint64 size) {
    if (size == 0) return 0;
    // copied * 100 could overflow near the top of the range; long double keeps it whole.
    return int((static_cast<long double>(copied) * 100.0L) / static_cast<long double>(size));
}

// ---------------------------------------------------------------- files

namespace {
constexpr char TempPrefix[] = ".ferrylark-";
constexpr char TempSuffix[] = ".part";
thread_local Placement* t_placement = nullptr;
thread_local SourceRootScope* t_sourceRoot = nullptr;
std::mutex g_fallbackRename;  // the look-then-rename form: one at a time in this process
}  // namespace

QByteArray temporaryName() {
    static std::atomic<quint64> next{QRandomGenerator::system()->generate()};
    static const QByteArray prefix = QByteArray(TempPrefix) + QByteArray::number(qint64(::getpid())) + '-';
    return prefix + QByteArray::number(++next) + TempSuffix;
}

pid_t temporaryOwner(const char* name) {
    const size_t len = std::strlen(name);
    const size_t tail = sizeof(NamesProbeTail) - 1;
    if (len > tail && std::strcmp(name + len - tail, NamesProbeTail) == 0)  // a names probe a killed run left
        return temporaryOwner(QByteArray(name, qsizetype(len - tail)).constData());
    const size_t pre = sizeof(TempPrefix) - 1, suf = sizeof(TempSuffix) - 1;
    if (len <= pre + suf || std::strncmp(name, TempPrefix, pre) != 0 || std::strcmp(name + len - suf, TempSuffix) != 0)
        return 0;
    const QByteArray middle(name + pre, qsizetype(len - pre - suf));
    const qsizetype dash = middle.indexOf('-');
    if (dash <= 0) return 0;
    bool pidOk = false, seqOk = false;
    const qint64 pid = middle.left(dash).toLongLong(&pidOk);
    middle.mid(dash + 1).toULongLong(&seqOk);
    return pidOk && seqOk && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
}

namespace {
// A lock over the whole file, of the open file description (not of the process: another
// descriptor of this process conflicts too, and closing one does not let the other's go).
int lockWhole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, F_OFD_SETLK, &lock) != 0)
        if (errno != EINTR) return errno == EACCES ? EAGAIN : errno;
    return 0;
}

// Whether `name` in the folder is the file open as `fd`.
bool namesFile(int folderFd, const char* name, int fd) {
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}
}  // namespace

int holdOwnFile(int folderFd, const char* name, int fd) {
    const int err = lockWhole(fd, F_WRLCK);
    if (err != 0) return err;
    // A sweep may have locked, removed and let go of it between its making and this lock.
    return namesFile(folderFd, name, fd) ? 0 : EAGAIN;
}

int openLeftFile(int folderFd, const char* name) {
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    bool left = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (left) {
        const int err = lockWhole(fd, F_RDLCK);
        // No locks on this file system: only what nothing has touched for a while.
        if (err != 0) left = err != EAGAIN && ::time(nullptr) - st.st_mtime >= LeftAgeSeconds;
    }
    if (left) return fd;
    ::close(fd);
    return -1;
}

bool removeOpenedFile(int folderFd, const char* name, int fd) {
    return namesFile(folderFd, name, fd) && ::unlinkat(folderFd, name, 0) == 0;
}

namespace {
// An exclusive lock of the folder's own descriptor, never waited for: 0, EAGAIN when another
// holds it, another errno when the file system keeps none.
int lockFolder(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return errno == EWOULDBLOCK ? EAGAIN : errno;
    return 0;
}

// Calls `each` with the name of every entry of the open folder (".", ".." included).
template <class F>
void eachEntry(int folderFd, F&& each) {
    const int scanFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scanFd < 0) return;
    DIR* dir = ::fdopendir(scanFd);
    if (!dir) {
        ::close(scanFd);
        return;
    }
    while (const dirent* e = ::readdir(dir)) each(e->d_name);
    ::closedir(dir);
}
}  // namespace

int holdOwnFolder(int folderFd, const char* name, int fd) {
    const int err = lockFolder(fd);
    if (err != 0) return err;
    return namesFile(folderFd, name, fd) ? 0 : EAGAIN;
}

namespace {
// A probe folder a run that has ended left (one no running probe holds, or without locks,
// one untouched for a while), held now by this descriptor; -1 otherwise.
int openLeftFolder(int folderFd, const char* name) {
    const int fd = ::openat(folderFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    const int err = lockFolder(fd);
    struct stat st {};
    if (err == 0 || (err != EAGAIN && ::fstat(fd, &st) == 0 && ::time(nullptr) - st.st_mtime >= LeftAgeSeconds))
        return fd;
    ::close(fd);
    return -1;
}

// Removes the probe folder open as `fd` and the plain files in it (all a probe makes); a
// folder holding anything else stays.
bool removeOpenedFolder(int folderFd, const char* name, int fd) {
    if (!namesFile(folderFd, name, fd)) return false;
    eachEntry(fd, [fd](const char* entry) {
        struct stat st {};
        if (::fstatat(fd, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ::unlinkat(fd, entry, 0);
    });
    return ::unlinkat(folderFd, name, AT_REMOVEDIR) == 0;
}
}  // namespace

int removeLeftTemporaries(int folderFd) {
    int removed = 0;
    eachEntry(folderFd, [folderFd, &removed](const char* name) {
        if (temporaryOwner(name) == 0) return;
        struct stat st {};
        if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            const int fd = openLeftFolder(folderFd, name);
            if (fd < 0) return;
            if (removeOpenedFolder(folderFd, name, fd)) ++removed;
            ::close(fd);
            return;
        }
        // A temporary a copy writes (in any process, this one included) is locked and stays.
        const int fd = openLeftFile(folderFd, name);
        if (fd < 0) return;
        if (removeOpenedFile(folderFd, name, fd)) ++removed;
        ::close(fd);
    });
    return removed;
}

namespace {
constexpr quint64 BeneathNoLinks = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
std::atomic<bool> g_noOpenat2{false};  // the kernel (or a filter) refuses openat2

// openat2 below `folderFd` as `resolve` allows; -1 with errno ENOSYS where it is refused
// (the callers then go their way without it).
int openat2Beneath(int folderFd, const QByteArray& relative, quint64 flags, quint64 mode, quint64 resolve) {
    if (g_noOpenat2.load()) {
        errno = ENOSYS;
        return -1;
    }
    open_how how{};
    how.flags = flags;
    how.mode = mode;
    how.resolve = resolve;
    const int fd = int(::syscall(SYS_openat2, folderFd, relative.constData(), &how, sizeof how));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        g_noOpenat2 = true;
        errno = ENOSYS;
    }
    return fd;
}
}  // namespace

int openFolderBeneath(int folderFd, const QByteArray& relative) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (relative.isEmpty()) return ::openat(folderFd, ".", flags);
    const int fd = openat2Beneath(folderFd, relative, flags, 0, BeneathNoLinks);
    if (fd >= 0 || errno != ENOSYS) return fd;
    // Without openat2: level by level, none of them a link.
    int at = folderFd;
    for (const QByteArray& level : relative.split('/')) {
        if (level.isEmpty()) continue;
        const int next = ::openat(at, level.constData(), flags | O_NOFOLLOW);
        const int err = errno;
        if (at != folderFd) ::close(at);
        if (next < 0) {
            errno = err;
            return -1;
        }
        at = next;
    }
    return at == folderFd ? ::openat(folderFd, ".", flags) : at;
}

int renameNoReplace(int folderFd, const char* from, const char* to, bool* linked) {
    if (linked) *linked = false;
    if (::renameat2(folderFd, from, folderFd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // No such rename here: a link never replaces either.
    if (::linkat(folderFd, from, folderFd, to, 0) == 0) {
        ::unlinkat(folderFd, from, 0);
        if (linked) *linked = true;
        return 0;
    }
    if (errno == EEXIST) return EEXIST;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
    // No links either (FAT, exFAT): look, then rename, with no other copy of ours between.
    std::lock_guard<std::mutex> lock(g_fallbackRename);
    struct stat st {};
    if (::fstatat(folderFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(folderFd, from, folderFd, to) == 0 ? 0 : errno;
}

SourceRootScope::SourceRootScope() : previous_(t_sourceRoot) { t_sourceRoot = this; }
SourceRootScope::~SourceRootScope() {
    t_sourceRoot = previous_;
    if (fd_ >= 0) ::close(fd_);
}

int SourceRootScope::folder(const QString& root) {
    if (fd_ >= 0) return root == root_ ? fd_ : -1;
    fd_ = ::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) root_ = root;
    return fd_;
}

PlacementScope::PlacementScope(Placement& placement) : previous_(t_placement) { t_placement = &placement; }
PlacementScope::~PlacementScope() { t_placement = previous_; }

namespace {
// Whether `path` is the placement's file (folderPosix/name), looked at in place: asked once
// or twice per copied file.
bool namesPlacement(const QString& path, const Placement& p) {
    const qsizetype folder = p.folderPosix.size();
    return path.size() == folder + 1 + p.name.size() && path.at(folder) == QLatin1Char('/') &&
           QStringView(path).first(folder) == p.folderPosix && QStringView(path).sliced(folder + 1) == p.name;
}
}  // namespace

FileSink::~FileSink() {
    if (fd_ >= 0) discard();
    releaseFolder();
}

void FileSink::releaseFolder() {
    if (ownFolder_ && folderFd_ >= 0) ::close(folderFd_);
    folderFd_ = -1;
    ownFolder_ = false;
}

void FileSink::create(const FolderItem& target) {
    releaseFolder();
    const QString path = target.posixPath();
    Placement* p = t_placement;
    below_.clear();
    if (p && p->folderFd >= 0 && namesPlacement(path, *p)) {
        placement_ = p;
        folderFd_ = p->folderFd;
        below_ = p->folderRelative;
        folderPosix_ = p->folderPosix;
        name_ = p->name;
    } else {
        placement_ = nullptr;
        folderPosix_ = target.parent().posixPath();
        name_ = target.name();
        folderFd_ = ::open(QFile::encodeName(folderPosix_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd_ < 0) throw IOException(QStringLiteral("Could not open the folder of ") + path, errno);
        ownFolder_ = true;
    }
    bool madeAgain = false;
    for (int tries = 0; fd_ < 0; ++tries) {
        temp_ = temporaryName();
        fd_ = createTemporary();
        // Locked before a byte is written: one a sweep looked at first (it found no lock) is
        // that sweep's to take away, and another name is taken.
        if (fd_ >= 0 && holdOwnFile(folderFd_, (below_ + temp_).constData(), fd_) == EAGAIN) {
            ::close(fd_);
            fd_ = -1;
            errno = EEXIST;
        }
        if (fd_ >= 0) break;
        const int err = errno;
        const bool folderChanged = err == ENOENT || err == ENOTDIR || err == ELOOP || err == EXDEV;
        if (folderChanged && !madeAgain && placement_ && placement_->makeFolderAgain) {
            // Deleted (or replaced by a link or a file) since it was made: once more, from the base.
            madeAgain = true;
            const QString problem = placement_->makeFolderAgain();
            if (!problem.isEmpty()) throw TargetRefused(problem);
            continue;
        }
        if (err != EEXIST || tries > 8) throw IOException(QStringLiteral("Could not create ") + path, err);
    }
}

int FileSink::createTemporary() {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (below_.isEmpty()) return ::openat(folderFd_, temp_.constData(), flags, 0644);
    const int fd = openat2Beneath(folderFd_, below_ + temp_, flags, 0644, BeneathNoLinks);
    if (fd >= 0 || errno != ENOSYS) return fd;
    // Without openat2: the folder opened level by level, and held for this file.
    const int folder = openFolderBeneath(folderFd_, below_);
    if (folder < 0) return -1;
    folderFd_ = folder;
    ownFolder_ = true;
    below_.clear();
    return ::openat(folderFd_, temp_.constData(), flags, 0644);
}

void FileSink::write(const QByteArray& bytes) {
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IOException(QStringLiteral("Could not write ") + folderPosix_ + QLatin1Char('/') + name_, errno);
        }
        p += n;
        left -= n;
    }
}

void FileSink::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {
// The last number this thread gave a copy whose stamped name was taken. Only a start for the
// search: the names taken on disk decide, so a folder's copies get the same names whichever
// thread made the ones before (a folder run gives all copies of one folder to one thread).
struct NumberedLast {
    QString folder, stamped;
    int number = 0;
};
thread_local NumberedLast t_numberedLast;

// The name of the `n`th copy (2, 3, ...) whose stamped name is taken too: the stamped name, a
// blank and the number before the extension, the name itself cut where all of it would
// outgrow the file system's name limit.
QString numberedName(const QString& name, const QString& stamped, int n) {
    const QString ext = FileStringUtils::name_extension(name);
    const QString base = FileStringUtils::name_withoutExtension(name);
    const QString tail = stamped.mid(base.size(), stamped.size() - base.size() - ext.size()) + QLatin1Char(' ') +
                         QString::number(n) + ext;
    QByteArray head = base.toUtf8();
    const qsizetype room = NAME_MAX - tail.toUtf8().size();
    if (head.size() > room) {
        qsizetype end = std::max<qsizetype>(room, 0);
        while (end > 0 && (uchar(head[end]) & 0xC0) == 0x80) --end;  // not inside a code point
        head.truncate(end);
    }
    return QString::fromUtf8(head) + tail;
}

// fsync, again when interrupted: 0 or the errno.
int syncFile(int fd) {
    while (::fsync(fd) != 0)
        if (errno != EINTR) return errno;
    return 0;
}
}  // namespace

void FileSink::commit() {
    // On the drive before it counts as copied, where the run's end cannot see to that.
    const bool syncEach = placement_ && placement_->syncEachFile;
    const auto notKept = [this](int fd, int err) {
        return TargetRefused(placement_->notKept ? placement_->notKept(fd, err)
                                                 : QStringLiteral("Error: ") + FileStringUtils::errnoText(err));
    };
    if (fd_ >= 0 && syncEach)
        if (const int err = syncFile(fd_); err != 0) throw notKept(fd_, err);
    // The temporary's lock goes with its last descriptor: one is kept through the naming, so
    // no sweep takes the temporary in between.
    const int held = fd_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1;
    const auto letGo = [held] {
        if (held >= 0) ::close(held);
    };
    if (fd_ >= 0 && ::close(fd_) != 0 && errno != EINTR) {
        fd_ = -1;
        const int err = errno;
        discard();
        letGo();
        throw IOException(QStringLiteral("Could not write ") + folderPosix_ + QLatin1Char('/') + name_, err);
    }
    fd_ = -1;
    QString name = name_;
    QString stamped;
    int number = 1;  // the stamp alone
    const bool stamp = placement_ && placement_->dateStampWhenTaken;
    bool linked = false;
    for (int tries = 0;; ++tries) {
        const int err = renameNoReplace(folderFd_, (below_ + temp_).constData(),
                                        (below_ + QFile::encodeName(name)).constData(), &linked);
        if (err == 0) break;
        if (err != EEXIST || !stamp || tries > 1000000) {
            discard();
            letGo();
            throw IOException(QStringLiteral("Could not name ") + folderPosix_ + QLatin1Char('/') + name, err);
        }
        // The name is taken: the name, a blank, the date and time, the extension; when that is
        // taken too (the same second), a number after it. Never a wait for the clock.
        if (stamped.isEmpty()) {
            stamped = name = FileStringUtils::name_dateStamped(name_);
            continue;
        }
        // Many copies of one name within a second: the next goes on from the last number given.
        const NumberedLast& last = t_numberedLast;
        if (number == 1 && last.number > 1 && last.stamped == stamped && last.folder == folderPosix_)
            number = last.number;
        name = numberedName(name_, stamped, ++number);
    }
    temp_.clear();
    if (number > 1) t_numberedLast = {folderPosix_, stamped, number};
    if (syncEach) {
        // The new name is on the drive only once synced too. A FUSE daemon may answer no sync
        // of a folder (bindfs does not: the kernel then takes it for done), but the file's own
        // sync under its new name reaches the file below and, on a journalling drive, the name.
        // A rename moves the held descriptor's name with it; after a link and unlink that name
        // is gone (a daemon that syncs by path finds nothing there), so the file is opened
        // under its new name.
        const QByteArray named = below_ + QFile::encodeName(name);
        const int fd = held >= 0 && !linked ? held
                                            : ::openat(folderFd_, named.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        const int err = fd < 0 ? errno : syncFile(fd);
        if (err != 0) {
            // Nothing stays under the name of a copy that does not count.
            struct stat mine {}, there {};
            if (fd >= 0 && ::fstat(fd, &mine) == 0 &&
                ::fstatat(folderFd_, named.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                mine.st_dev == there.st_dev && mine.st_ino == there.st_ino &&
                ::unlinkat(folderFd_, named.constData(), 0) != 0)
                Logger::lg(QStringLiteral("Could not delete half copied file: ") + folderPosix_ + QLatin1Char('/') + name);
            const TargetRefused refused = notKept(fd, err);
            if (fd != held && fd >= 0) ::close(fd);
            letGo();
            throw refused;
        }
        if (fd != held) ::close(fd);
    }
    letGo();
    if (placement_) placement_->placedName = name;
    releaseFolder();
}

bool FileSink::discard() {
    close();
    bool gone = true;
    if (!temp_.isEmpty() && folderFd_ >= 0)
        gone = ::unlinkat(folderFd_, (below_ + temp_).constData(), 0) == 0 || errno == ENOENT;
    if (!gone)
        Logger::lg(QStringLiteral("Could not delete half copied file: ") + folderPosix_ + QLatin1Char('/') +
                   QFile::decodeName(temp_));
    temp_.clear();
    releaseFolder();
    return true;
}

FileSource::FileSource(FolderItem file, QString shownName) : file_(std::move(file)), shown_(std::move(shownName)) {}

FileSource::FileSource(QString root, QString relative, QString shownName)
    : file_(root + QLatin1Char('/') + relative), root_(std::move(root)), relative_(std::move(relative)),
      shown_(std::move(shownName)) {}

void FileSource::openBeneath() {
    const int heldFd = t_sourceRoot ? t_sourceRoot->folder(root_) : -1;
    const int rootFd =
        heldFd >= 0 ? heldFd : ::open(QFile::encodeName(root_).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) throw SourceRefused(QStringLiteral("Error: File does not exist: ") + shown_);
    // Links below the root may be followed, as long as they stay on the device.
    fd_ = openat2Beneath(rootFd, QFile::encodeName(relative_), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0,
                         RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    const int err = errno;
    if (rootFd != heldFd) ::close(rootFd);
    if (fd_ >= 0) return;
    if (err == ENOSYS) {
        // A kernel without it (or a filter refusing it): links resolved by path instead.
        bool refused = false;
        file_ = sourceUnderMount(shown_, root_, &refused);
        if (refused) throw SourceRefused(QStringLiteral("Error: Refused path: ") + shown_);
        if (file_.isNull()) throw SourceRefused(QStringLiteral("Error: File does not exist: ") + shown_);
        root_.clear();
        fd_ = ::open(QFile::encodeName(file_.posixPath()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw IOException(QStringLiteral("Could not open ") + file_.posixPath(), errno);
        return;
    }
    if (err == EXDEV) throw SourceRefused(QStringLiteral("Error: Refused path: ") + shown_);  // a link leading out
    if (err == ENOENT || err == ENOTDIR) throw SourceRefused(QStringLiteral("Error: File does not exist: ") + shown_);
    throw IOException(QStringLiteral("Could not open ") + file_.posixPath(), err);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

void FileSource::open() {
    const QString shown = shown_.isEmpty() ? file_.posixPath() : shown_;
    // Without blocking: a FIFO would wait for a writer for ever.
    if (!root_.isEmpty()) {
        openBeneath();
    } else {
        fd_ = ::open(QFile::encodeName(file_.posixPath()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) throw IOException(QStringLiteral("Could not open ") + file_.posixPath(), errno);
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw IOException(QStringLiteral("Could not open ") + file_.posixPath(), errno);
    if (!S_ISREG(st.st_mode)) throw SourceRefused(QStringLiteral("Error: Not a regular file: ") + shown);
    // O_NONBLOCK stays: it changes nothing for a regular file.
    size_ = quint64(st.st_size);
}

QByteArray FileSource::read(qint64 maxBytes) {
    QByteArray buf(maxBytes, Qt::Uninitialized);
    qint64 got = 0;
    while (got < maxBytes) {
        const ssize_t n = ::read(fd_, buf.data() + got, size_t(maxBytes - got));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IOException(QStringLiteral("Could not read ") + file_.posixPath(), errno);
        }
        if (n == 0) {
            eof_ = true;
            break;
        }
        got += n;
    }
    read_ += quint64(got);
    buf.truncate(got);
    return buf;
}

bool FileSource::atEnd() const { return eof_ || read_ >= size_; }

qint64 FileSource::copyTo(int targetFd, qint64 maxBytes) {
    if (noKernelCopy_ || fd_ < 0 || targetFd < 0) return -1;
    for (;;) {
        const ssize_t n = ::copy_file_range(fd_, nullptr, targetFd, nullptr, size_t(maxBytes), 0);
        if (n >= 0) {
            read_ += quint64(n);
            if (n == 0) eof_ = true;  // the real end; reaching the size is not (it may grow)
            return qint64(n);
        }
        if (errno == EINTR) continue;
        // Not between these file systems (or not at all): plain reads from here on.
        if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL || errno == EBADF) {
            noKernelCopy_ = true;
            return -1;
        }
        throw IOException(QStringLiteral("Could not copy ") + file_.posixPath(), errno);
    }
}

bool FileSource::grewPastSize() {
    if (fd_ < 0 || eof_) return false;
    char byte;
    for (;;) {
        const ssize_t n = ::read(fd_, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw IOException(QStringLiteral("Could not read ") + file_.posixPath(), errno);
        eof_ = n == 0;
        return n > 0;
    }
}

QString relativeUnderMount(const QString& colonPath) {
    // Looked at in place (one per copied file): no list of parts is made.
    const qsizetype volumeEnd = colonPath.indexOf(QLatin1Char(':'));
    if (volumeEnd <= 0) return {};  // no volume name: a relative path
    QString relative = colonPath.mid(volumeEnd + 1);
    for (qsizetype start = 0;;) {
        qsizetype end = relative.indexOf(QLatin1Char(':'), start);
        if (end < 0) end = relative.size();
        const QStringView part = QStringView(relative).mid(start, end - start);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
        if (end == relative.size()) break;
        start = end + 1;
    }
    // The ":" between parts becomes "/"; a "/" in a colon-path name is a ":" on disk, so no
    // separator can survive.
    return Paths::swapColonSlash(relative);
}

FolderItem sourceUnderMount(const QString& colonPath, const QString& mountRoot, bool* refused) {
    bool dummy = false;
    bool& refusedOut = refused ? *refused : dummy;
    refusedOut = true;
    if (mountRoot.isEmpty() || !mountRoot.startsWith(QLatin1Char('/'))) return {};
    const QStringList parts = colonPath.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.first().isEmpty()) return {};  // no volume name: a relative path
    QString posix = Paths::cleanPosix(mountRoot);
    for (int i = 1; i < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
        // A "/" in a colon-path name is a ":" on disk; no separator can survive.
        const QString diskName = Paths::swapColonSlash(part);
        if (diskName == QLatin1String(".") || diskName == QLatin1String("..")) return {};
        if (!posix.endsWith(QLatin1Char('/'))) posix += QLatin1Char('/');
        posix += diskName;
    }
    // The mount root does not change during a transfer: resolved once per root.
    thread_local QString lastRoot, lastResolved;
    if (mountRoot != lastRoot) {
        lastResolved = QFileInfo(mountRoot).canonicalFilePath();
        lastRoot = mountRoot;
    }
    const QString& root = lastResolved;
    const QString canonical = QFileInfo(posix).canonicalFilePath();
    refusedOut = false;
    if (canonical.isEmpty() || root.isEmpty()) return {};
    const QString rootSlash = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!canonical.startsWith(rootSlash)) {
        refusedOut = true;  // a link leading off the device
        return {};
    }
    return FolderItem(canonical);
}

// ---------------------------------------------------------------- the copy

namespace {


qint64 defaultFreeBytes(const FolderItem& target) {
    // The target does not exist yet: ask the volume of the nearest folder that does.
    FolderItem probe = target;
    while (!probe.isNull() && !probe.exists()) probe = probe.parent();
    return SystemUtils::volume_freeBytes(probe);
}

// The free space of a placed copy's volume: asked once per SpaceRecheckBytes written under
// the same key, and again whenever the estimate nears the limit, so the rule always
// decides on the true figure. One look for the process, under a lock: copies on two threads
// into one volume count against the same figure, so no more than one recheck's worth is
// ever written unseen.
struct SpaceLook {
    QString key;
    qint64 free = 0;
    qint64 spent = 0;
    bool valid = false;
};
std::mutex g_spaceMutex;
SpaceLook g_space;

qint64 placedFreeBytes(const Placement& p, quint64 size) {
    std::lock_guard<std::mutex> lock(g_spaceMutex);
    SpaceLook& c = g_space;
    const bool fresh = c.valid && !p.volumeKey.isEmpty() && c.key == p.volumeKey && c.spent < SpaceRecheckBytes;
    qint64 estimate = c.free - c.spent;
    if (!fresh || estimate - qint64(std::min<quint64>(size, quint64(SpaceRecheckBytes))) <
                      MinSpareBytes + SpaceRecheckBytes) {
        struct statfs st {};
        if (::fstatfs(p.folderFd, &st) != 0) return defaultFreeBytes(FolderItem(p.folderPosix));
        c = SpaceLook{p.volumeKey, qint64(st.f_bavail) * qint64(st.f_frsize), 0, true};
        estimate = c.free;
    }
    c.spent += qint64(std::min<quint64>(size, quint64(SpaceRecheckBytes)));
    return estimate;
}

}  // namespace

QString copy(Source& source, const FolderItem& target, bool overwrite, const Hooks& hooksIn, const QString& logName,
             Sink* sinkIn) {
    Hooks h = hooksIn;
    if (!h.freeBytes) h.freeBytes = defaultFreeBytes;
    if (!h.fileSizeLimit) h.fileSizeLimit = [](const FolderItem& t) { return TargetVolume::fileSizeLimit(t.posixPath()); };
    if (!h.cancelRequested) h.cancelRequested = [] { return false; };
    if (!h.requestCancel) h.requestCancel = [] {};
    if (!h.updateWindowOpen) h.updateWindowOpen = [] { return false; };
    if (!h.sleepMs) h.sleepMs = [](int ms) { TransferPause::pause(ms); };
    if (!h.deleteTarget)  // the root worked out only when something is deleted (seldom)
        h.deleteTarget = [&target, &hooksIn](const FolderItem& t) {
            return FileStringUtils::dfiif(t, hooksIn.deleteRoot.isNull() ? target.parent() : hooksIn.deleteRoot);
        };
    const bool hasSession = bool(h.setPercent);
    const auto statusText = [&h] { return h.statusText ? h.statusText() : QString(); };

    if (target.isNull()) return QStringLiteral("Error: File does not exist: ") + QString();

    FileSink fileSink;
    Sink& sink = sinkIn ? *sinkIn : fileSink;
    bool created = false;
    QString step;
    // Whatever went wrong after the target was made, it must not stay half written.
    const auto dropTarget = [&] {
        if (!created) return;
        created = false;
        bool removed = false;
        try {
            removed = sink.discard();
        } catch (...) {
        }
        if (removed) return;
        bool gone = false;
        try {
            gone = h.deleteTarget(target) && !target.exists();
        } catch (...) {
        }
        if (!gone) Logger::lg(QStringLiteral("Could not delete half copied file: ") + target.absolutePath());
    };
    const QString shown = source.shownName();
    const auto withName = [&shown](const char* what) {
        return QString::fromLatin1(what) + (shown.isEmpty() ? QString() : QStringLiteral(": ") + shown);
    };

    try {
        step = QStringLiteral("opening source file");
        source.open();
        // The size the source has now is the size the copy must end with.
        const quint64 size = source.size();
        // Before the free-space rule: a file the volume can never hold must not stop the run.
        // Only files above FAT32's limit, the smallest there is, ask the volume.
        if (size > TargetVolume::Fat32MaxFileBytes) {
            const quint64 limit = h.fileSizeLimit(target);
            if (limit > 0 && size > limit) return QStringLiteral("Error: ") + TargetVolume::tooLargeText(target.name());
        }
        const Placement* p = t_placement;
        const bool placed = p && p->folderFd >= 0 && namesPlacement(target.posixPath(), *p);
        const qint64 freeBytes = placed && !hooksIn.freeBytes ? placedFreeBytes(*p, size) : h.freeBytes(target);
        if (lowDiskSpace(freeBytes, size)) {
            Logger::lg(QStringLiteral("The disk is running out of space! Cancelling."), QStringLiteral("toUser FontRed"));
            h.requestCancel();
            return QStringLiteral("Error: low disk space");
        }
        const qint64 chunk = chunkSize(size);

        // A placed target takes the taken-name rule when it is named; elsewhere an existing
        // file stops the copy (or is replaced when asked).
        if (!placed && target.exists()) {
            if (!overwrite) return QStringLiteral("Error: File exists");
            errno = 0;
            if (!h.deleteTarget(target) || target.exists()) {
                const int code = errno;
                return QStringLiteral("Error: Could not delete existing file: ") + QString::number(code);
            }
        }

        step = QStringLiteral("creating target file");
        sink.create(target);
        created = true;
        // Reserve a large file's blocks at once (one allocation instead of one per chunk, and
        // a full disk shows before anything is copied); the file's length is not changed.
        if (sink.fileDescriptor() >= 0 && size >= quint64(MaxChunk) && size <= quint64(std::numeric_limits<off_t>::max()))
            ::fallocate(sink.fileDescriptor(), FALLOC_FL_KEEP_SIZE, 0, off_t(size));
        quint64 copied = 0;
        quint64 spanChunks = 1;  // the first call copies one chunk
        // A kernel copy that gave fewer bytes than asked stopped at the file's end.
        bool endSeen = false;
        const auto grew = [&] {
            dropTarget();
            return withName("Error: The device file grew while it was copied") + QStringLiteral(" (") +
                   QString::number(size) + QStringLiteral(" bytes when opened)");
        };
        while (!source.atEnd()) {
            qint64 got = -1;
            if (sink.fileDescriptor() >= 0) {
                step = QStringLiteral("copying chunk");
                // A copy paused while the update window is open goes on chunk by chunk.
                const bool paced = h.updateWindowOpen();
                const quint64 align = paced ? PageBytes : KernelCopyAlign;
                const quint64 next = (copied / quint64(chunk) + (paced ? 1 : spanChunks)) * quint64(chunk);
                const quint64 end = (next + align - 1) / align * align;
                const auto started = std::chrono::steady_clock::now();
                got = source.copyTo(sink.fileDescriptor(), qint64(end - copied));
                if (got == 0) break;
                endSeen = got > 0 && quint64(got) < end - copied;
                if (got > 0) {
                    const double ms =
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
                    spanChunks = kernelSpanChunks(double(got) / std::max(ms, 0.001), chunk);
                }
            }
            if (got < 0) {
                step = QStringLiteral("reading source file");
                const QByteArray bytes = source.read(chunk);
                if (bytes.isEmpty()) break;
                step = QStringLiteral("writing target file");
                sink.write(bytes);
                got = bytes.size();
            }
            copied += quint64(got);
            if (copied > size) return grew();
            if (hasSession) {
                h.setPercent(percent(copied, size));
            }
            if (h.cancelRequested()) {
                step = QStringLiteral("cancelling copy");
                dropTarget();
                return QStringLiteral("Cancelling because: syncCancelPleaseF = true");
            }
            if (h.updateWindowOpen()) h.sleepMs(1000);
        }
        if (copied < size) {
            dropTarget();
            return withName("Error: The device file ended early") + QStringLiteral(" (") + QString::number(copied) +
                   QStringLiteral(" of ") + QString::number(size) + QStringLiteral(" bytes)");
        }
        step = QStringLiteral("reading source file");
        if (!endSeen && source.grewPastSize()) return grew();
        step = QStringLiteral("naming target file");
        sink.commit();
        created = false;
        if (Placement* done = t_placement; done && !done->placedName.isEmpty()) done->placedBytes = qint64(copied);
        return QStringLiteral("copied");
    } catch (const SourceRefused& e) {
        dropTarget();
        return e.Message;
    } catch (const TargetRefused& e) {
        dropTarget();
        return e.Message;
    } catch (const IOException& e) {
        // The answer names the file and the reason: then this line is for the log alone.
        Logger::lg(QStringLiteral("Copy I/O Error (") + step + QStringLiteral(")(") + QString::number(e.ErrorNumber) +
                       QStringLiteral("): ") + statusText().trimmed(),
                   shown.isEmpty() ? QStringLiteral("toUser FontRed") : QString());
        dropTarget();
        if (e.ErrorNumber == ENOSPC || e.ErrorNumber == EDQUOT) {
            // A full disk stays full: stop the transfer as the free-space rule does.
            Logger::lg(QStringLiteral("The disk is running out of space! Cancelling."), QStringLiteral("toUser FontRed"));
            h.requestCancel();
            return QStringLiteral("Error copying file: the disk is full");
        }
        if (shown.isEmpty()) return QStringLiteral("Error copying file: ");
        return QStringLiteral("Error copying file: ") + shown + QStringLiteral(" (") + step + QStringLiteral(": ") +
               QString::fromLocal8Bit(std::strerror(e.ErrorNumber)) + QLatin1Char(')');
    } catch (const RuntimeException& e) {
        dropTarget();
        ExceptionReporter::HandleException(e, logName, QStringLiteral("start"), false, true, false);
        return QStringLiteral("Error copying file: ");
    } catch (const std::exception& e) {
        dropTarget();
        ExceptionReporter::HandleException(toRuntimeException(e), logName, QStringLiteral("start"), false, true, false);
        return QStringLiteral("Error copying file: ");
    }
}

}  // namespace MediaFileCopy
