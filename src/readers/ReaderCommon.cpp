/*
 * Turns read counters into a percentage, keeps one process-wide IOSDatabaseCopy behind a mutex,
 * and handles file copies and the temporary folder. Apart from that record the functions keep no
 * state between calls. The file functions report failure through their return value, with the
 * reason in an optional error text.
 */
#include "readers/ReaderCommon.h"

#include <algorithm>
#include <mutex>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/AppConstants.h"
#include "core/FolderItem.h"

namespace ReaderCommon {

namespace {
std::mutex g_displayMutex;
IOSDatabaseCopy g_iosCopy;
}  // namespace

// Items fill 0 to 70 and playlists 70 to 100: 50 of 200 items give 17, 3 of 12 playlists give 77.
// The first playlist read switches to the second range, whatever the item counters say.
int progress(qint64 itemsRead, qint64 itemCount, qint64 playlistsRead, qint64 playlistCount) {
    qint64 value = 0;
    if (playlistsRead > 0) {
        value = 70 + (playlistCount > 0 ? (playlistsRead * 30) / playlistCount : 0);
    } else {
        value = itemCount > 0 ? (itemsRead * 70) / itemCount : 0;
    }
    // A counter can pass its total: 300 items read of 200 would give 105 without the clamp.
    return static_cast<int>(std::clamp<qint64>(value, 0, 100));
}

QString countLabelText(const QString& text) { return text + QString(15, QLatin1Char(' ')); }

IOSDatabaseCopy iOSDatabaseCopy() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    // The returned copy is made before the lock is released, so the caller never shares the
    // guarded object.
    return g_iosCopy;
}

void setIOSDatabaseCopy(IOSDatabaseCopy copy) {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    g_iosCopy = std::move(copy);
}

}  // namespace ReaderCommon

// --- files and the temporary folder ---


namespace ReaderCommon {

bool isRegularFile(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts as one.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool copyRegularFile(const QString& source, const QString& target, QString* error) {
    const auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return fail(source + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    // Tests the opened descriptor, not the path, so the type checked is that of the very file
    // being read.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return fail(source + QStringLiteral(": not a regular file"));
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const QByteArray targetName = QFile::encodeName(target);
    // O_EXCL makes an existing target an error; that file is neither overwritten nor removed.
    const int out = ::open(targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        // The text is built before close, which may change errno.
        const QString why = target + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(in);
        return fail(why);
    }
    QString why;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            why = source + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        ssize_t done = 0;
        // write may take only part of the buffer: after 40000 of 65536 bytes, the next round
        // writes the other 25536.
        while (done < got) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                why = target + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            done += put;
        }
        if (!why.isEmpty()) break;
    }
    ::close(in);
    // close can report a late write error; an earlier reason is kept.
    if (::close(out) != 0 && why.isEmpty())
        why = target + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    // No partial copy stays behind after a failure.
    if (!why.isEmpty()) {
        ::unlink(targetName.constData());
        return fail(why);
    }
    return true;
}

FolderItem temporaryFolder(const FolderItem& preferred, const AppConstants* constants, QString* error) {
    FolderItem folder = preferred;
    // The constants serve only as fallback and may be null.
    if (folder.isNull() && constants) folder = constants->tempFolder;
    if (folder.isNull()) {
        if (error) *error = QStringLiteral("Could not make the temporary folder: no temporary folder is set.");
        return {};
    }
    if (!folder.isDirectory() && !QDir().mkpath(folder.posixPath())) {
        if (error) *error = QStringLiteral("Could not make the temporary folder: ") + folder.posixPath();
        return {};
    }
    if (!folder.isDirectory()) {
        if (error) *error = QStringLiteral("Could not make the temporary folder: ") + folder.posixPath();
        return {};
    }
    return folder;
}

}  // namespace ReaderCommon
