#pragma once
// The launch sequence, the last step of the Open event: ties the log to the main window,
// refuses a second copy, logs the machine, shows and fades in the main window, recreates
// the temporary folder (or a private one of this run), binds the MobileDevice functions, checks the system and iTunes
// versions, shows the licence agreement when needed and opens the gate for device scans.
#include <QString>
#include <functional>

class MainWindowInterface;
class QWidget;

class AppLauncher {
public:
    // What the sequence reaches outside; empty members use the program's own.
    struct Hooks {
        std::function<bool()> anotherInstanceRunning;
        std::function<void(const QString& text)> secondCopyBox;   // modal, waits
        std::function<void()> requestQuit;                          // the application's quit
        std::function<QString()> osVersion;
        std::function<QString()> iTunesVersion;                     // "n/a" when unreadable
        std::function<bool(int timeoutSeconds)> isOnline;           // default host
        std::function<bool()> loadMobileDevice;
        std::function<QString(const QString& argument)> growlRegister;  // the s2468 script
        std::function<void(const QString& unit, int amount, bool events)> delay;
        std::function<bool()> licenseAccepted;
        // Old-version information: GET (10 s), the dialog (true: Download), the browser.
        std::function<QByteArray(const QString& url, int timeoutMs)> fetch;
        int fetchTimeoutMs = 10000;
        std::function<bool(const QString& message, const QString& explanation)> oldVersionDialog;
        std::function<void(const QString& url)> openUrl;
        std::function<void()> startForcedUpdateCheck;
        std::function<void()> startPolling;
        std::function<MainWindowInterface*()> mainWindow;
        // Steps as they run, for tests ("fade", "welcome", "polling", ...).
        std::function<void(const QString& event)> trace;
    };

    Hooks& hooks() { return hooks_; }

    void AppLaunch();

    // The three fields of an old-version information file, when it is one.
    struct OldVersionInfo {
        bool valid = false;
        QString url, message, explanation;
    };
    static OldVersionInfo parseOldVersionInfo(const QByteArray& body);

    // "*OS*:" line text: the emulated version with the real distribution and kernel.
    static QString osLine(const QString& osVersion);

    // The step reached (for reports and tests).
    QString step() const { return step_; }

private:
    void deleteTempFolder();
    // Makes the temporary folder; where it cannot be, one of this run is used. Answers what
    // the user is told, empty when the folder is the usual one.
    QString makeTempFolder();
    void startForcedUpdateCheck();
    void showOldVersionInfo(const QString& url);
    void startPolling();
    void trace(const QString& event);
    MainWindowInterface* mainWindow();
    QString iTunesVersion();

    Hooks hooks_;
    QString step_ = QStringLiteral("start");
};
