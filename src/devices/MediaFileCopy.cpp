#include "devices/MediaFileCopy.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <limits>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/App.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/SystemUtils.h"
#include "core/Threads.h"
#include "transfer/TargetVolume.h"
#include "transfer/TransferPause.h"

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

int percent(quint64 copied, quint64 size) {
    if (size == 0) return 0;
    // copied * 100 could overflow near the top of the range; long double keeps it whole.
    return int((static_cast<long double>(copied) * 100.0L) / static_cast<long double>(size));
}

// ---------------------------------------------------------------- files

FileSink::~FileSink() { close(); }

void FileSink::create(const FolderItem& target) {
    path_ = target.posixPath();
    fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) throw IOException(QStringLiteral("Could not create ") + path_, errno);
}

void FileSink::write(const QByteArray& bytes) {
    const char* p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IOException(QStringLiteral("Could not write ") + path_, errno);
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

FileSource::FileSource(FolderItem file) : file_(std::move(file)) { size_ = quint64(file_.length()); }

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

void FileSource::open() {
    fd_ = ::open(QFile::encodeName(file_.posixPath()).constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw IOException(QStringLiteral("Could not open ") + file_.posixPath(), errno);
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
    if (read_ >= size_) eof_ = true;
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
            if (n == 0 || read_ >= size_) eof_ = true;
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

FolderItem sourceUnderMount(const QString& colonPath, const QString& mountRoot) {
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
    const QString canonical = QFileInfo(posix).canonicalFilePath();
    const QString root = QFileInfo(mountRoot).canonicalFilePath();
    if (canonical.isEmpty() || root.isEmpty()) return {};
    const QString rootSlash = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!canonical.startsWith(rootSlash)) return {};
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

}  // namespace

void setUpdateWindowOpen(bool open) { App::setUpdateWindowOpen(open); }
bool updateWindowOpen() { return App::UpdateWindowOpen(); }

QString copy(Source& source, const FolderItem& target, bool overwrite, const Hooks& hooksIn, const QString& logName,
             Sink* sinkIn) {
    Hooks h = hooksIn;
    if (!h.freeBytes) h.freeBytes = defaultFreeBytes;
    if (!h.fileSizeLimit) h.fileSizeLimit = [](const FolderItem& t) { return TargetVolume::fileSizeLimit(t.posixPath()); };
    if (!h.cancelRequested) h.cancelRequested = [] { return false; };
    if (!h.requestCancel) h.requestCancel = [] {};
    if (!h.updateWindowOpen) h.updateWindowOpen = [] { return updateWindowOpen(); };
    if (!h.sleepMs) h.sleepMs = [](int ms) { TransferPause::pause(ms); };
    const FolderItem deleteRoot = h.deleteRoot.isNull() ? target.parent() : h.deleteRoot;
    if (!h.deleteTarget)
        h.deleteTarget = [deleteRoot](const FolderItem& t) { return FileStringUtils::dfiif(t, deleteRoot); };
    const bool hasSession = bool(h.setPercent);
    const auto statusText = [&h] { return h.statusText ? h.statusText() : QString(); };

    if (target.isNull()) return QStringLiteral("Error: File does not exist: ") + QString();

    const quint64 size = source.size();
    // Before the free-space rule: a file the volume can never hold must not stop the run.
    const quint64 limit = h.fileSizeLimit(target);
    if (limit > 0 && size > limit) return QStringLiteral("Error: ") + TargetVolume::tooLargeText(target.name());
    if (lowDiskSpace(h.freeBytes(target), size)) {
        Logger::lg(QStringLiteral("The disk is running out of space! Cancelling."), QStringLiteral("toUser FontRed"));
        h.requestCancel();
        return QStringLiteral("Error: low disk space");
    }
    const qint64 chunk = chunkSize(size);

    if (target.exists()) {
        if (!overwrite) return QString::fromLatin1(FileExists);
        errno = 0;
        if (!h.deleteTarget(target) || target.exists()) {
            const int code = errno;
            return QStringLiteral("Error: Could not delete existing file: ") + QString::number(code);
        }
    }

    FileSink fileSink;
    Sink& sink = sinkIn ? *sinkIn : fileSink;
    bool created = false;
    QString step;
    // Whatever went wrong after the target was made, it must not stay half written.
    const auto dropTarget = [&] {
        if (!created) return;
        try {
            sink.close();
        } catch (...) {
        }
        created = false;
        bool gone = false;
        try {
            gone = h.deleteTarget(target) && !target.exists();
        } catch (...) {
        }
        if (!gone) Logger::lg(QStringLiteral("Could not delete half copied file: ") + target.absolutePath());
    };

    try {
        step = QStringLiteral("opening source file");
        source.open();
        step = QStringLiteral("creating target file");
        sink.create(target);
        created = true;
        // Reserve the file's blocks at once (one allocation instead of one per chunk, and a
        // full disk shows before anything is copied); the file's length is not changed.
        if (sink.fileDescriptor() >= 0 && size > 0 && size <= quint64(std::numeric_limits<off_t>::max()))
            ::fallocate(sink.fileDescriptor(), FALLOC_FL_KEEP_SIZE, 0, off_t(size));
        quint64 copied = 0;
        while (!source.atEnd()) {
            qint64 got = -1;
            if (sink.fileDescriptor() >= 0) {
                step = QStringLiteral("copying chunk");
                got = source.copyTo(sink.fileDescriptor(), chunk);
                if (got == 0) {
                    if (source.atEnd()) break;
                    throw IOException(QStringLiteral("Nothing read before the end of the file"), EIO);
                }
            }
            if (got < 0) {
                step = QStringLiteral("reading source file");
                const QByteArray bytes = source.read(chunk);
                if (bytes.isEmpty()) {
                    if (source.atEnd()) break;
                    throw IOException(QStringLiteral("Nothing read before the end of the file"), EIO);
                }
                step = QStringLiteral("writing target file");
                sink.write(bytes);
                got = bytes.size();
            }
            copied += quint64(got);
            if (hasSession) {
                h.setPercent(percent(copied, size));
                h.sleepMs(2);
            }
            if (h.cancelRequested()) {
                step = QStringLiteral("cancelling copy");
                dropTarget();
                return QStringLiteral("Cancelling because: syncCancelPleaseF = true");
            }
            if (h.updateWindowOpen()) h.sleepMs(1000);
        }
        sink.close();
        created = false;
        return QStringLiteral("copied");
    } catch (const IOException& e) {
        // The exclusive create found the name taken: the caller picks another.
        if (!created && e.ErrorNumber == EEXIST) return QString::fromLatin1(FileExists);
        Logger::lg(QStringLiteral("Copy I/O Error (") + step + QStringLiteral(")(") + QString::number(e.ErrorNumber) +
                       QStringLiteral("): ") + statusText().trimmed(),
                   QStringLiteral("toUser FontRed"));
        dropTarget();
        if (e.ErrorNumber == ENOSPC || e.ErrorNumber == EDQUOT) {
            // A full disk stays full: stop the transfer as the free-space rule does.
            Logger::lg(QStringLiteral("The disk is running out of space! Cancelling."), QStringLiteral("toUser FontRed"));
            h.requestCancel();
            return QStringLiteral("Error copying file: the disk is full");
        }
        return QStringLiteral("Error copying file: ");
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
