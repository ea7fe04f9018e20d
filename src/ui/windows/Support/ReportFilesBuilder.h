#pragma once
// Gathers what a problem report needs and packs it into "<AppName> Report.zip" on the
// desktop: the log file, a system-information text, the device-database copies in the
// temporary folder and the files of the iTunes stand-in's library folder. The zip is
// written as "<name>.part" and renamed when complete; a cancel or a failure leaves
// neither file. Qt Core only: it runs on a worker thread.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "core/FolderItem.h"

namespace ReportFilesBuilder {

struct Sources {
    QString appName;
    FolderItem logFile;
    FolderItem tempFolder;      // device-database copies (searched below it)
    FolderItem libraryFolder;   // nil when the library cannot be found
    QString systemInformation;  // the text of "System Information.txt"
    FolderItem desktop;         // where the zip goes
};

// The program's sources; call on the main thread (reads the constants and environment).
Sources currentSources();

// Replaces where the iTunes stand-in's library folder comes from (default: the bridge's
// LibraryLocation_get(False)). Tests.
void setLibraryFolderSource(std::function<FolderItem()> source);

// The system information of the report.
QString systemInformationText();

struct Result {
    bool ok = false;
    bool cancelled = false;
    QString zipPath;
    QString error;
    QStringList entries;  // names inside the zip, in order
    QStringList notes;    // things that were missing (logged by the caller)
};

// Builds the zip; `cancel` is polled between and inside files. `adding`, when set, hears
// each entry's name before it is added (on the calling thread).
Result build(const Sources& sources, const std::atomic<bool>& cancel,
             const std::function<void(const QString& entry)>& adding = {});

// "<AppName> Report.zip"
QString zipName(const QString& appName);

}  // namespace ReportFilesBuilder
