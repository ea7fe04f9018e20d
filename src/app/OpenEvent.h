#pragma once
// The application's Open event: builds the long-lived objects and the windows in a fixed
// order, then runs the launch sequence. A start that cannot go on (constants, settings,
// an exception, a launch that never showed the window) ends the process with code 1
// after a modal message naming the step and the log file: without a window Linux
// leaves no way to quit.
#include <QString>
#include <functional>
#include <memory>

class AppConstants;
class AppLauncher;
class ITunesBridge;
class MainWindowInterface;
class Prefs;
class QWidget;
class ShellController;

class OpenEvent {
public:
    struct Hooks {
        std::function<bool(AppConstants&)> initConstants;
        std::function<bool(Prefs&, const QString& version)> prefsRead;
        std::function<std::shared_ptr<ITunesBridge>()> makeITunes;
        std::function<MainWindowInterface*()> makeMainWindow;
        std::function<QWidget*(const QString& name)> makeWindow;
        std::function<void(AppLauncher&)> launch;   // runs the launch sequence
        std::function<void(const QString& step, const QString& logFile)> fatal;  // message, exit 1
    };
    OpenEvent();
    ~OpenEvent();
    Hooks& hooks() { return hooks_; }

    // Runs the steps. True when the launch ran and the program goes on.
    bool Event_Open();

    QString step() const { return step_; }
    bool failed() const { return failed_; }

    // The launcher while a launch holds it (released after a successful launch).
    AppLauncher* Launcher() const { return launcher_.get(); }

private:
    void fail();

    Hooks hooks_;
    QString step_ = QStringLiteral("start");
    bool failed_ = false;
    std::unique_ptr<AppLauncher> launcher_;
};
