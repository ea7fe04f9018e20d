#pragma once
// Shared system operations: processes and applications, timing, files and volumes, the
// network check. Window and dialog operations live with the GUI (ui/widgets).
#include <functional>

#include <QList>
#include <QString>
#include <QVariant>

#include "core/FolderItem.h"

namespace SystemUtils {

// --- processes, applications and timing ---
FolderItem app_find(const QString& bundleId);
bool process_isRunning(const QString& bundleId);
// `gaveUp`, when given, ends the wait early with false: the program said it will not run.
bool app_launch(const QString& bundleId, double timeoutSeconds, const QString& mode,
                const std::function<bool()>& gaveUp = {});
bool app_quit(const QString& bundleId, double timeoutSeconds);
bool process_bringToFront(const QString& bundleId);
// When the program of a bundle id was started: of the first of this user's processes that
// runs it. `listReadable` is false when the process list cannot be read at all.
struct ProcessStart {
    bool listReadable = false;
    bool running = false;
    qint64 startTime = -1;  // whole seconds since the epoch; -1 when not running or unknown
    qint64 pid = 0;         // the process; 0 when not running
};
ProcessStart process_startTime(const QString& bundleId);
// unit "s" or "m" (any case); any other unit logs "Unknown Delay Parameter" and returns.
void Delay(const QString& unit, int amount, bool processEvents);
QString secondsToTimeText(int seconds, bool showZeroHours, bool showZeroMinutes);
[[noreturn]] void raiseError(const QString& message, int errorNumber);

// --- files and volumes ---
bool folderItem_exists(const FolderItem& item);
qint64 volume_freeBytes(const FolderItem& item);  // -1 for nil
QList<FolderItem> volumes_list();
// source: a path text (QString, tried as type 0 then type 1) or a FolderItem.
QString FS_ReadFile_text(const QVariant& source);
void FS_writeFile_text(const QString& text, const FolderItem& item, const QString& absolutePath,
                       const QString& shellPath);
// target: a path text (POSIX) or a FolderItem. "ok" or "Error: " + code + " " + output.
QString volume_eject(const QVariant& target);
FolderItem folderItem_fromPath(const QString& path, int pathType);

// --- network reachability (answer kept for 2 seconds) ---
bool isOnline(int timeoutSeconds, const QString& host);

}  // namespace SystemUtils

Q_DECLARE_METATYPE(FolderItem)
