// Timing, clock texts, raising errors, and the whole-file and free-space operations of
// SystemUtils. Processes, applications and volume lists live in files of their own.
#include "core/SystemUtils.h"

#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/TextCI.h"

namespace SystemUtils {
namespace {

// False while there is no application object, so a wait at that stage only sleeps and never pumps
// events.
bool onMainThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Sleeps a short step, at most `remainingMs`, so a wait lets other threads run without spinning.
void pause(qint64 remainingMs) { QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(remainingMs, 0, 5))); }

QString readWhole(const FolderItem& file) {
    QFile f(file.posixPath());
    if (!f.open(QIODevice::ReadOnly)) throw IOException(f.errorString(), static_cast<int>(f.error()));
    const QByteArray data = f.readAll();
    // readAll() hands back whatever it got even when reading fails, so the error state is what
    // tells a failure from an empty or short file.
    if (f.error() != QFileDevice::NoError) throw IOException(f.errorString(), static_cast<int>(f.error()));
    return QString::fromUtf8(data);
}

// The failure report of the whole-file operations: error report first, then the log line.
void reportFailure(const QString& method, const QString& step, const RuntimeException& e) {
    const QStringList t = exceptionTexts(&e);
    const QString sep = QStringLiteral("@*@");
    // Builds exc:FS_ReadFile_text@*@start@*@ and then each exception text followed by the
    // separator. The log line further down puts the same texts on lines of their own.
    QString report = QStringLiteral("exc:") + method + sep + step + sep;
    for (const QString& part : t) report += part + sep;
    Logger::sendErrMsg(report);
    QString line = QStringLiteral("exc:") + method + '(' + step + QStringLiteral("): ");
    for (const QString& part : t) line += QLatin1Char('\n') + part;
    Logger::lg(line);
}

}  // namespace

void Delay(const QString& unit, int amount, bool processEvents) {
    // A request for events from any other thread turns into plain sleeping, since the main
    // thread's events are not its to process.
    const bool events = processEvents && onMainThread();
    if (TextCI::equals(unit, QStringLiteral("s"))) {
        QElapsedTimer start;
        start.start();
        for (;;) {
            const qint64 elapsed = start.elapsed();
            if (events) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            // Whole seconds are compared: with amount 2, 1999 ms still counts as 1 and waits on,
            // 2000 ms ends it. An amount of 0 returns after one pass of events.
            if (elapsed / 1000 >= amount) return;
            // Widened before multiplying, as an int would overflow above 2147483 seconds. The step
            // is capped at 5 ms, so events are looked at often.
            pause(qint64(amount) * 1000 - elapsed);
        }
    }
    // "m" stands for milliseconds here, not minutes.
    if (TextCI::equals(unit, QStringLiteral("m"))) {
        if (events) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, amount);
            return;
        }
        // The loop reads the clock twice per round, so the remainder can already be negative when
        // it reaches pause(), which clamps it to zero.
        QElapsedTimer start;
        start.start();
        while (start.elapsed() < amount) pause(amount - start.elapsed());
        return;
    }
    // An unknown unit is logged and returns at once, without any wait.
    Logger::lg(QStringLiteral("Unknown Delay Parameter"), QStringLiteral("toUser FontRed"));
}

// Builds h:mm:ss and leaves out leading parts that are zero unless asked for: 3725 gives 1:02:05,
// 65 gives 1:05 and 5 gives 5. Zero minutes are kept once there are hours, so 3605 gives 1:00:05
// and cannot be read as one minute.
QString secondsToTimeText(int seconds, bool showZeroHours, bool showZeroMinutes) {
    const int hours = seconds / 3600;
    const int minutes = (seconds % 3600) / 60;
    const int secs = seconds % 60;
    QString text;
    if (hours != 0) text = QString::number(hours) + ':';
    else if (showZeroHours) text = QStringLiteral("00:");
    if (minutes != 0) text += QStringLiteral("%1:").arg(minutes, 2, 10, QLatin1Char('0'));
    else if (hours != 0 || showZeroMinutes) text += QStringLiteral("00:");
    text += QStringLiteral("%1").arg(secs, 2, 10, QLatin1Char('0'));
    // Every part but the hours is padded to two digits, so one leading zero may have to go: 01:05
    // becomes 1:05, and 00 becomes 0, never an empty text.
    if (text.startsWith('0')) text.remove(0, 1);
    return text;
}

void raiseError(const QString& message, int errorNumber) { throw RuntimeException(message, errorNumber); }

bool folderItem_exists(const FolderItem& item) { return !item.isNull() && item.exists(); }

FolderItem folderItem_fromPath(const QString& path, int pathType) { return FolderItem::fromPath(path, pathType); }

qint64 volume_freeBytes(const FolderItem& item) {
    // -1 means there is no item to ask about; a failing system call throws instead.
    if (item.isNull()) return -1;
    // The item may not exist yet (a target about to be written): its nearest existing folder
    // lies on the same volume.
    FolderItem probe = item;
    while (!probe.isNull() && !QFileInfo::exists(probe.posixPath())) probe = probe.parent();
    // When the climb runs out of parents, the root volume answers.
    if (probe.isNull()) probe = FolderItem(QStringLiteral("/"));
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(probe.posixPath()).constData(), &st) != 0)
        throw IOException(QString::fromLocal8Bit(std::strerror(errno)), errno);
    // Counts blocks open to ordinary users, not those kept for root, and widens both factors
    // first: 1000 blocks of 4096 bytes give 4096000.
    return static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize);
}

QString FS_ReadFile_text(const QVariant& source) {
    const QString method = QStringLiteral("FS_ReadFile_text");
    const QString step = QStringLiteral("start");
    try {
        QString text;
        if (source.typeId() == QMetaType::QString) {
            const QString path = source.toString();
            // The text is tried as an absolute path (0), then as a shell path (1). An empty result
            // also moves on to the second kind, since it looks the same as no file.
            for (int pathType : {0, 1}) {
                if (!text.isEmpty()) break;
                try {
                    const FolderItem f = folderItem_fromPath(path, pathType);
                    if (folderItem_exists(f)) text = readWhole(f);
                } catch (const EndException&) {
                    // Must stand before the catch-all, which would otherwise swallow the request
                    // to end and carry on with the next path kind.
                    throw;
                } catch (...) {
                    // a path text that is not of this kind, or unreadable: try the next kind
                }
            }
        } else if (source.metaType() == QMetaType::fromType<FolderItem>()) {
            // A FolderItem gets one try, and a failed read reaches the handlers below and is
            // reported, unlike that of a path text.
            const FolderItem f = source.value<FolderItem>();
            if (folderItem_exists(f)) text = readWhole(f);
        }
        return text;
    } catch (const EndException&) {
        throw;
    } catch (const RuntimeException& e) {
        reportFailure(method, step, e);
    } catch (const std::exception& e) {
        reportFailure(method, step, toRuntimeException(e));
    }
    // Reached after a reported failure; a missing file or a source of another type also gives an
    // empty text, so callers cannot tell these from an empty file.
    return {};
}

void FS_writeFile_text(const QString& text, const FolderItem& item, const QString& absolutePath,
                       const QString& shellPath) {
    const QString method = QStringLiteral("FS_writeFile_text");
    const QString step = QStringLiteral("start");
    try {
        // A given absolute path wins over the shell path, and either wins over the item.
        FolderItem target = item;
        if (!absolutePath.isEmpty()) target = folderItem_fromPath(absolutePath, 0);
        else if (!shellPath.isEmpty()) target = folderItem_fromPath(shellPath, 1);
        // Thrown to reach the handlers below: the caller gets no exception for a null target, only
        // the report is made.
        if (target.isNull()) throw NilObjectException(QStringLiteral("Nil file"));
        QFile f(target.posixPath());
        // Truncating keeps the tail of a longer old text from staying behind the new one.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw IOException(f.errorString(), static_cast<int>(f.error()));
        const QByteArray data = text.toUtf8();
        // Bytes are compared, not characters: a text of one "ä" is 2 bytes in UTF-8.
        if (f.write(data) != data.size()) throw IOException(f.errorString(), static_cast<int>(f.error()));
        f.close();
        // Writing is buffered, so a full disk may show only when close() flushes; without this
        // second look the loss would go unreported.
        if (f.error() != QFileDevice::NoError) throw IOException(f.errorString(), static_cast<int>(f.error()));
    } catch (const EndException&) {
        throw;
    } catch (const RuntimeException& e) {
        reportFailure(method, step, e);
    } catch (const std::exception& e) {
        reportFailure(method, step, toRuntimeException(e));
    }
}

}  // namespace SystemUtils
