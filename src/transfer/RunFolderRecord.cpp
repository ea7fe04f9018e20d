#include "transfer/RunFolderRecord.h"

#include <QList>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "devices/MediaFileCopy.h"

namespace {

constexpr qsizetype MaxRecordBytes = 16 * 1024 * 1024;

// A folder below the base as a record names it: plain levels only (no "..", no leading "/"),
// since a record is only a file anyone may have changed.
bool plainRelative(const QByteArray& relative) {
    if (relative.isEmpty() || relative.startsWith('/')) return false;
    for (const QByteArray& level : relative.split('/'))
        if (level == "." || level == "..") return false;
    return true;
}

QByteArray readAll(int fd) {
    QByteArray bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || bytes.size() + n > MaxRecordBytes) break;
        bytes.append(buf, n);
    }
    return bytes;
}

// Sweeps the folders a left record lists.
void sweepRecorded(int baseFd, int recordFd) {
    for (const QByteArray& line : readAll(recordFd).split('\n')) {
        const QByteArray relative = QByteArray::fromPercentEncoding(line);
        if (!plainRelative(relative)) continue;
        const int folder = MediaFileCopy::openFolderBeneath(baseFd, relative);
        if (folder < 0) continue;
        MediaFileCopy::removeLeftTemporaries(folder);
        ::close(folder);
    }
}

}  // namespace

void RunFolderRecord::open(int baseFd) {
    close();
    baseFd_ = baseFd;
    // Records of runs that have ended.
    QList<QByteArray> left;
    if (const int scanFd = ::openat(baseFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); scanFd >= 0) {
        if (DIR* dir = ::fdopendir(scanFd)) {
            while (const dirent* e = ::readdir(dir))
                if (std::strncmp(e->d_name, Prefix, sizeof(Prefix) - 1) == 0) left << QByteArray(e->d_name);
            ::closedir(dir);
        } else {
            ::close(scanFd);
        }
    }
    for (const QByteArray& name : left) {
        const int fd = MediaFileCopy::openLeftFile(baseFd, name.constData());
        if (fd < 0) continue;  // a running run's
        sweepRecorded(baseFd, fd);
        MediaFileCopy::removeOpenedFile(baseFd, name.constData(), fd);
        ::close(fd);
    }
    // This run's, locked before anything is written to it.
    for (int tries = 0; tries < 4 && fd_ < 0; ++tries) {
        name_ = QByteArray(Prefix) + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd_ = ::openat(baseFd, name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ >= 0 && MediaFileCopy::holdOwnFile(baseFd, name_.constData(), fd_) == EAGAIN) {
            // Another run's sweep took it for a left one: that sweep's.
            ::close(fd_);
            fd_ = -1;
        }
    }
    if (fd_ < 0) name_.clear();
}

void RunFolderRecord::note(const QByteArray& folderRelative) {
    if (fd_ < 0 || folderRelative.isEmpty()) return;
    // One write per line: a run killed meanwhile leaves whole lines.
    const QByteArray line = folderRelative.toPercentEncoding("/") + '\n';
    while (::write(fd_, line.constData(), size_t(line.size())) < 0 && errno == EINTR) {
    }
}

void RunFolderRecord::close() {
    if (fd_ >= 0) {
        // Its folders hold no temporary of this run any more: every copy has ended.
        ::unlinkat(baseFd_, name_.constData(), 0);
        ::close(fd_);
    }
    fd_ = -1;
    baseFd_ = -1;
    name_.clear();
}
