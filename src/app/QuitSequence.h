#pragma once
// The close request and the quit timer's steps. Every way of ending (Quit, closing the
// main window, a signal, a second copy, declining the licence) reaches Event_CancelClose;
// the first request starts the 100 ms quit timer, which shuts down in fixed steps on the
// main thread and finally ends the process with code 0. It waits for the device's cancel
// only so long (kCancelBoundMs): a copy blocked in a call on a drive that stopped answering
// (an sshfs whose daemon stopped) never ends, and the quit goes on without it.
#include <QDateTime>
#include <QFuture>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AppTimer;
class LibraryWork;
class MainWindowInterface;

class QuitSequence {
public:
    // What the steps reach outside; empty members use the program's own.
    struct Hooks {
        std::function<bool(int timeoutSeconds)> isOnline;
        std::function<void(const QString&)> sendStatMsg;
        std::function<void()> closeWindows;               // step 2
        std::function<MainWindowInterface*()> mainWindow;
        std::function<QFuture<bool>()> cancelDeviceJob;   // step 4: done once stopped
        std::function<bool()> iTunesPrefsBackupExists;    // step 5
        std::function<bool(int timeoutSeconds, bool userMessages, int tries)> iTunesQuit;
        std::function<void()> iTunesPrefsRestore;
        std::function<void()> deleteTempFolder;
        std::function<void()> playbackPause;              // step 6
        std::function<QDateTime()> now;                   // the farewell's hour
        std::function<void()> farewellPause;              // one second, no events
        std::function<bool()> loggerTimersIdle;           // step 10
        std::function<void()> releaseInstance;            // step 11: the single-instance lock
        std::function<void(int code)> exit;               // ends the process
        std::function<qint64()> clockMs;                  // a steady clock, for the cancel's bound
    };

    // How long the steps after the device's cancel wait for it.
    static constexpr int kCancelBoundMs = 5000;

    QuitSequence();
    ~QuitSequence();

    Hooks& hooks() { return hooks_; }
    AppTimer* QuitTimer() const { return timer_.get(); }

    // The close request; true refuses the close.
    bool Event_CancelClose();
    // One tick of the quit timer.
    void TimerAction_AppBeforeQuit();

    // Set by the launch when another copy runs, before its message box: this copy must
    // not touch what the first one owns (iTunes, its preferences, the temporary folder,
    // the preview, the selected device).
    static std::atomic<bool> SecondCopy;

    // The farewell greeting for a local hour.
    static QString greeting(int hour);
    // The usage report at quit, from the run's totals.
    static QString usageReport();

    int ticks() const { return ticks_; }
    // The network check before the usage report is still under way.
    bool onlineCheckRunning() const;
    // The device's cancel of step 4 has begun and its workers still run.
    bool cancelWaiting() const { return cancelWait_ && !cancelWait_->isFinished(); }
    // The cancel's bound passed with its workers still running: the quit went on without them.
    bool cancelGivenUp() const { return cancelGivenUp_; }
    bool exited() const { return exited_; }

private:
    enum class Fade { NotStarted, Fading, Done };
    bool once(int step);
    void startOnlineCheck();
    void closeWindows();
    void farewell();
    MainWindowInterface* mainWindow();
    qint64 clockMs() const;
    // Step 4's wait: true while the ticks still wait for the cancel.
    bool holdForCancel();

    Hooks hooks_;
    std::unique_ptr<AppTimer> timer_;
    bool quitRequested_ = false;
    bool done_[12] = {};
    Fade fade_ = Fade::NotStarted;
    int ticks_ = 0;
    bool exited_ = false;
    // The network check of the usage report, on a worker from the first request: the
    // ticks wait for its step (which sends the report) before they go on.
    std::unique_ptr<LibraryWork> onlineWork_;
    // The device's cancel, waited for on a worker: the ticks go on past it once it is done.
    std::optional<QFuture<bool>> cancelWait_;
    qint64 cancelStartMs_ = 0;
    bool cancelGivenUp_ = false;
};
