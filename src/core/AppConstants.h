#pragma once
// Every fixed value of the program. One instance, made and filled by the application's
// Open event; read through App::Constants() from any thread once filled.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

#include "core/FolderItem.h"

class MessageGrid;
class MessageTextArea;

class AppConstants {
public:
    void setBuildSwitches();
    bool init();

    QString bundleIdentifier;
    QString aboutNotice;
    QString supportEmail;
    QString oldVersionITunes7URL;
    QString oldVersionOS103URL;
    QString oldVersionOS104URL;
    QString homepageURL;
    QString appName;
    QString updateFileName;
    QString updateDetailsURL;
    QString releaseNotesURL;
    QString updateInfoURL;
    QString build;
    QString version;
    bool isPreview = false;
    FolderItem logFile;
    // Set when the log could not be kept where it belongs: where it is kept instead.
    QString logNotice;
    FolderItem prefsFile;
    FolderItem tempFolder;
    double logFadeDelay = 0.0;
    QString prefsVersion;
    std::atomic<MessageGrid*> logGrid{nullptr};
    std::atomic<MessageTextArea*> logTextArea{nullptr};
    QString serverBaseURL;
    QString reportQueryPrefix;
    QStringList supportedITunesVersions;
    QStringList supportedOSVersions;

    // Shipped values of the maker's addresses. The report server is a reserved name that
    // never resolves: no report leaves the machine unless a build configures a server.
    static inline const QString kWebHost = QStringLiteral("ferrylark.invalid");
    static inline const QString kSupportEmail = QStringLiteral("support@ferrylark.invalid");
    static inline const QString kReverseDomain = QStringLiteral("com.ferrylark.Ferrylark");

    // Asked by init: true when the user holds the "reset settings" keys (Alt and P) at
    // start. Unset, the keyboard of the run (platform/keyboard) answers.
    static inline std::function<bool()> resetKeysHeld;
};
