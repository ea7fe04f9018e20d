/*
 * Fills the constants object at start-up: build switches first, then names, addresses and version
 * lists, and last the places of the log, the preferences and the temporary files. The stages run
 * in order because later values are built from earlier ones, and a RuntimeException in one of them
 * makes init() return false. Along the way the disk is touched: folders may be created, and the
 * preferences files are deleted when the reset keys are held.
 */
#include "core/AppConstants.h"

#include <QDir>
#include <QFile>

#include "FerrylarkVersion.h"

#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/Globals.h"
#include "core/SpecialFolders.h"
#include "core/SystemUtils.h"
#include "platform/instance/UserFolders.h"
#include "platform/keyboard/Keyboard.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Sets the debug values first; unless FERRYLARK_DEBUG_BUILD is defined, the block below then
// overrides them. A switch missing from that block keeps its value from here in both kinds of
// build.
void AppConstants::setBuildSwitches() {
    ExceptionReporter::setGReleaseF(false);
    ExceptionReporter::debugMode = 1;
    ExceptionReporter::resetDebugLevels();
    Globals::resetDebugLevels();
    isPreview = true;
#ifndef FERRYLARK_DEBUG_BUILD
    // Release build, the shipped configuration.
    ExceptionReporter::debugMode = 0;
    ExceptionReporter::resetDebugLevels();
    Globals::resetDebugLevels();
    Globals::keepTempFolderF = false;
    ExceptionReporter::setGReleaseF(true);
    reportQueryPrefix.clear();
#endif
}

namespace {
// Why the log cannot be written in `folder` (made as needed), empty when it can.
QString whyLogUnusable(const FolderItem& folder, const QString& logName) {
    // A folder problem is returned at once, since the file's own rights matter only in a usable
    // folder. A log that does not exist yet passes, because it can still be created; only an
    // existing file that refuses writing gives a reason.
    if (const QString why = FileStringUtils::whyFolderUnusable(folder); !why.isEmpty()) return why;
    const QByteArray file = QFile::encodeName(folder.child(logName).posixPath());
    // As the file will be opened: with this process's effective rights.
    if (::access(file.constData(), F_OK) == 0 && ::faccessat(AT_FDCWD, file.constData(), W_OK, AT_EACCESS) != 0)
        return FileStringUtils::errnoText(errno);
    return QString();
}
}  // namespace

bool AppConstants::init() {
    const QString methodName = QStringLiteral("AppConstants.init()");
    // Names the stage being worked on. The handler at the end passes it on, so a new stage needs
    // its own label before its first statement, or a failure is reported under the previous one.
    QString step = QStringLiteral("start");
    try {
        setBuildSwitches();

        step = QStringLiteral("as");
        build = QStringLiteral(FERRYLARK_BUILD_NUMBER);
        version = QStringLiteral(FERRYLARK_VERSION);
        appName = QStringLiteral("Ferrylark");
        aboutNotice = QStringLiteral("\u00A9 2009-2026 The Ferrylark developers");
        bundleIdentifier = kReverseDomain;
        supportedOSVersions = QStringList{
            "10.6", "10.6.1", "10.6.2", "10.6.3", "10.6.4", "10.6.5", "10.6.6", "10.6.7", "10.6.8",
            "10.7", "10.7.1", "10.7.2", "10.7.3", "10.7.4", "10.7.5", "10.8", "10.8.1", "10.8.2",
            "10.8.3", "10.8.4", "10.8.5", "10.9", "10.9.1", "10.9.2", "10.9.3", "10.9.4", "10.9.5",
            "10.10", "10.10.1", "10.10.2", "10.10.3"};
        supportedITunesVersions = QStringList{
            "9.2.1", "10.0", "10.0.1", "10.1", "10.1.1", "10.1.2", "10.2", "10.2.1", "10.2.2",
            "10.3", "10.3.1", "10.4", "10.4.1", "10.5", "10.5.1", "10.5.2", "10.5.3", "10.6",
            "10.6.1", "10.6.3", "10.7", "11.0", "11.0.1", "11.0.2", "11.0.3", "11.0.4", "11.0.5",
            "11.1", "11.1.1", "11.1.2", "11.1.3", "11.1.4", "11.1.5", "11.2", "11.2.1", "11.2.2",
            "11.3", "11.3.1", "11.4", "12.0", "12.0.1", "12.1", "12.1.1", "12.1.2", "12.1.3"};
        homepageURL = QStringLiteral("http://") + kWebHost;
        // Ends in a slash, so the file names below are appended directly; it must be set after
        // homepageURL and before them.
        serverBaseURL = homepageURL + QStringLiteral("/app_qo/");
        releaseNotesURL = serverBaseURL + QStringLiteral("Ferrylark_-_Release_Notes.html");
        updateInfoURL = serverBaseURL + QStringLiteral("update_info_mac");
        updateDetailsURL = serverBaseURL + QStringLiteral("update_info_details_mac");
        supportEmail = kSupportEmail;
        oldVersionOS103URL = serverBaseURL + QStringLiteral("old_version_for_os103");
        oldVersionOS104URL = serverBaseURL + QStringLiteral("old_version_for_os104");
        oldVersionITunes7URL = serverBaseURL + QStringLiteral("old_version_for_itunes7");
        updateFileName = QStringLiteral("ferrylark_update.tar.gz");

        step = QStringLiteral("lf");
        logFadeDelay = 9.0;
        step = QStringLiteral("lf1");
        const QString logName = QStringLiteral("Ferrylark5.log");
        step = QStringLiteral("lf10");
        FolderItem logs = SpecialFolders::logs();
        step = QStringLiteral("lf12");
        // A home that cannot be written stops nothing: the log goes to this user's runtime
        // folder instead, and the launch says where.
        logNotice.clear();
        // With a runtime folder of /run/user/1000, an unusable log folder moves the log to
        // /run/user/1000/Ferrylark/Logs/Ferrylark5.log. If that place fails too, logs keeps its
        // first value, so logFile is still built from it and only the notice tells of the problem.
        if (const QString why = whyLogUnusable(logs, logName); !why.isEmpty()) {
            const QString runtime = UserFolders::runtimeFolder();
            const FolderItem other(runtime.isEmpty() ? QString() : runtime + QStringLiteral("/Ferrylark/Logs"));
            const QString otherWhy = runtime.isEmpty() ? QStringLiteral("no runtime folder") : whyLogUnusable(other, logName);
            const QString head = QStringLiteral("The log folder %1 cannot be used (%2)").arg(logs.posixPath(), why);
            if (otherWhy.isEmpty()) {
                logs = other;
                logNotice = head + QStringLiteral(": the log is kept in %1 instead.").arg(other.child(logName).posixPath());
            } else {
                logNotice = head + QStringLiteral(", nor %1 (%2): no log is kept.").arg(other.posixPath(), otherWhy);
            }
        }
        step = QStringLiteral("lf14");
        logFile = logs.child(logName);
        step = QStringLiteral("lf16");
        step = QStringLiteral("logfile nil");
        if (logFile.isNull()) SystemUtils::raiseError(QStringLiteral("logfile is Nil"), 108);

        step = QStringLiteral("prefs");
        FolderItem prefsFolder = SpecialFolders::preferences();
        if (!prefsFolder.isNull()) QDir().mkpath(prefsFolder.posixPath());
        prefsFile = prefsFolder.child(kReverseDomain + QStringLiteral(".pref"));
        if (prefsFile.isNull()) SystemUtils::raiseError(QStringLiteral("prefs file is Nil"), -1);
        prefsVersion = QStringLiteral("Vers1");
        // A function set in resetKeysHeld decides alone; the keyboard is asked only when there is
        // none.
        const bool resetKeys = resetKeysHeld ? resetKeysHeld() : Keyboard::current().resetKeysHeld();
        if (resetKeys) {
            // SQLite can keep journal files beside a database, so a whole list of paths is removed
            // rather than prefsFile alone. The results are ignored, so a file that is not there
            // does not stop start-up.
            for (const QString& path : FileStringUtils::sqliteFilesOf(prefsFile.posixPath())) QFile::remove(path);
        }

        step = QStringLiteral("temp");
        FolderItem cache = SpecialFolders::internetCache();
        step = QStringLiteral("temp2");
        if (!cache.exists()) {
            step = QStringLiteral("temp4");
            QDir().mkpath(cache.posixPath());
        }
        step = QStringLiteral("temp6");
        step = QStringLiteral("temp10");
        // Only names the folder: the code above creates its parent when missing, not the folder
        // itself.
        tempFolder = cache.child(QStringLiteral("Ferrylark"));
        step = QStringLiteral("temp12");
        if (tempFolder.isNull()) SystemUtils::raiseError(QStringLiteral("temp folder is Nil"), -1);
        return true;
    } catch (RuntimeException& e) {
        // Fields filled before the exception keep their values, so false can mean a partly filled
        // object.
        ExceptionReporter::HandleException(e, methodName, step, true, true, true);
        return false;
    }
}
