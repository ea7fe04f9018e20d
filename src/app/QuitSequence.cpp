/*
 * Turns a close request into a shutdown spread over timer ticks, so the main thread can handle
 * events while workers, the fade and the log finish. Event_CancelClose starts the network check
 * and the timer; TimerAction_AppBeforeQuit then walks the steps from the top at each tick.
 * Finished steps are skipped through done_, and a wait is an early return that the next tick
 * repeats. After the last step the timer goes off and another pass through Event_CancelClose ends
 * the process.
 */
#include "app/QuitSequence.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "app/ShellController.h"
#include "core/App.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/SingleInstance.h"
#include "core/SystemUtils.h"
#include "core/TextConstants.h"
#include "itunes/ITunesBridge.h"
#include "ui/main/LibraryWork.h"
#include "ui/widgets/MainWindowInterface.h"

std::atomic<bool> QuitSequence::SecondCopy{false};

QuitSequence::QuitSequence()
    : timer_(std::make_unique<AppTimer>(QStringLiteral("AppBeforeQuit"), 100,
                                        [this](AppTimer&) { TimerAction_AppBeforeQuit(); })) {}

QuitSequence::~QuitSequence() = default;

void QuitSequence::startOnlineCheck() {
    onlineWork_ = std::make_unique<LibraryWork>();
    auto online = std::make_shared<std::atomic<bool>>(false);
    // The worker gets a copy of the hook and a share of the flag, so it reads no member from its
    // thread; the follow-up step reads the flag and sends the report.
    onlineWork_->queue(
        QStringLiteral("TimerAction_AppBeforeQuit"),
        [online, hook = hooks_.isOnline] { online->store(hook ? hook(3) : SystemUtils::isOnline(3, QString())); },
        // The program is quitting by now: the step runs whatever `ok` says.
        [this, online](bool) {
            if (!online->load()) return;
            if (hooks_.sendStatMsg) hooks_.sendStatMsg(usageReport());
            else Logger::sendStatMsg(usageReport());
        });
}

bool QuitSequence::onlineCheckRunning() const { return onlineWork_ && onlineWork_->busy(); }

// Both ends of a range count: 12 is still day, 13 is afternoon, 21 is evening, and 22 to 4 falls
// through to night.
QString QuitSequence::greeting(int hour) {
    if (hour >= 5 && hour <= 12) return CommonText::NiceDay(QString());
    if (hour >= 13 && hour <= 16) return CommonText::NiceAfternoon(QString());
    if (hour >= 17 && hour <= 21) return CommonText::NiceEvening(QString());
    return CommonText::NiceNight(QString());
}

// With 3 items copied and 1 failed, the first group reads MiTransfer(c:3 f:1). The totals are
// loaded one after another, not as one snapshot.
QString QuitSequence::usageReport() {
    auto n = [](const std::atomic<int>& v) { return QString::number(v.load()); };
    return QStringLiteral("AppQuit       : MiTransfer(c:") + n(Globals::TotalItemsCopied) + QStringLiteral(" f:") +
           n(Globals::TotalItemsFailed) + QStringLiteral(")") + QStringLiteral(" PleTransfer(c:") +
           n(Globals::TotalEntriesCopied) + QStringLiteral(" f:") + n(Globals::TotalEntriesFailed) +
           QStringLiteral(")") + QStringLiteral(" PlTransfer(c:") + n(Globals::TotalPlaylistsCopied) +
           QStringLiteral(" f:") + n(Globals::TotalPlaylistsFailed) + QStringLiteral(")");
}

// The first request starts the check and the timer and is refused. Later ones are refused while
// the timer runs. The call from step 11 finds the timer off, ends the process and returns false;
// exited_ keeps a further request from calling exit again.
bool QuitSequence::Event_CancelClose() {
    const QString logName = QStringLiteral("App-CancelClose");
    QString step = QStringLiteral("start");
    try {
        if (ExceptionReporter::debugLevelApp.load() >= 2) ExceptionReporter::logEntered(logName, 1);
        App::Quitting.set();
        if (!quitRequested_) {
            quitRequested_ = true;
            startOnlineCheck();
            timer_->setMode(AppTimer::ModeMultiple);
            return true;
        }
        if (timer_->mode() != AppTimer::ModeOff) return true;
        step = QStringLiteral("ExitM");
        if (!exited_) {
            exited_ = true;
            if (hooks_.exit) hooks_.exit(0);
            else QCoreApplication::exit(0);
        }
        return false;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, logName, step, true, true, true);
    }
    return true;
}

MainWindowInterface* QuitSequence::mainWindow() {
    if (hooks_.mainWindow) return hooks_.mainWindow();
    ShellController* c = ShellController::current();
    return c ? c->MainWindow() : nullptr;
}

qint64 QuitSequence::clockMs() const {
    if (hooks_.clockMs) return hooks_.clockMs();
    // Counts from the first call, so a single reading means little and callers compare two. Being
    // monotonic, it does not stretch or cut the wait when the system time changes.
    static const QElapsedTimer clock = [] {
        QElapsedTimer c;
        c.start();
        return c;
    }();
    return clock.elapsed();
}

// True makes the tick stop. With a start at 2000 ms, a tick at 6900 still waits (4900 is below
// 5000), while one at 7000 gives up, logs that once and lets this and later ticks pass.
bool QuitSequence::holdForCancel() {
    if (cancelGivenUp_ || !cancelWaiting()) return false;
    if (clockMs() - cancelStartMs_ < kCancelBoundMs) return true;
    // A copy blocked in a call on a drive that stopped answering: nothing can wake it, and
    // the quit ends without it. Its file stays under its hidden temporary name, which the
    // next run sweeps; the program's end does not wait for the thread either.
    cancelGivenUp_ = true;
    Logger::lg(QStringLiteral("The device's work did not stop within %1 seconds: quitting without it.")
                   .arg(kCancelBoundMs / 1000));
    return false;
}

// Marks the step before its work runs, so a step that throws or is re-entered is not repeated. The
// number indexes done_ and must stay within 0 to 11.
bool QuitSequence::once(int step) {
    if (done_[step]) return false;
    done_[step] = true;
    return true;
}

void QuitSequence::closeWindows() {
    if (hooks_.closeWindows) {
        hooks_.closeWindows();
        return;
    }
    AppConstants* c = App::Constants();
    const QString keep = c ? c->appName : QString();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Menus and other popups are not windows of their own.
        if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) continue;
        // A window titled with the application's name stays open. Without constants the name is
        // empty and this test spares none.
        if (!keep.isEmpty() && w->windowTitle() == keep) continue;
        try {
            w->close();
        } catch (...) {
        }
    }
}

void QuitSequence::farewell() {
    if (App::FastQuit.load()) {
        Logger::lg(QStringLiteral("fast quit was requested"));
        return;
    }
    if (ExceptionReporter::debugMode.load() != 0) return;
    Logger::lg(QStringLiteral(" "), QStringLiteral("toUser, FontDeleteAll, Delay*0*"));
    Logger::lg(CommonText::GoodBye(QString()), QStringLiteral("toUser, FontCentered, Font*14* FontBold"));
    Logger::lg(QStringLiteral(" "), QStringLiteral("toUser Delay*0*"));
    const QDateTime now = hooks_.now ? hooks_.now() : QDateTime::currentDateTime();
    Logger::lg(greeting(now.time().hour()), QStringLiteral("toUser FontCentered"));
    if (hooks_.farewellPause) hooks_.farewellPause();
    else SystemUtils::Delay(QStringLiteral("s"), 1, false);
}

void QuitSequence::TimerAction_AppBeforeQuit() {
    const QString logName = QStringLiteral("TimerAction_AppBeforeQuit");
    if (ExceptionReporter::debugLevelApp.load() >= 2) ExceptionReporter::logEntered(logName, 1);
    ++ticks_;
    const bool secondCopy = SecondCopy.load();

    // Step 1, the usage report when online: its check runs on a worker meanwhile.
    if (once(1) && !onlineWork_) startOnlineCheck();
    if (onlineCheckRunning()) return;
    if (once(2)) closeWindows();
    if (once(3) && ExceptionReporter::debugMode.load() == 0) {
        try {
            if (MainWindowInterface* w = mainWindow()) w->ShowLogPane(QStringLiteral("show"));
        } catch (...) {
        }
    }
    // once() comes first in the test, so a second copy ticks the step off without touching the
    // device.
    if (once(4) && !secondCopy) {
        // Taken before the cancel starts, so the time spent in the call itself counts towards the
        // bound.
        cancelStartMs_ = clockMs();
        // If this throws, cancelWait_ stays empty and the quit goes on without waiting.
        try {
            if (hooks_.cancelDeviceJob) cancelWait_ = hooks_.cancelDeviceJob();
            else if (AppController* c = Globals::Controller.load()) cancelWait_ = c->CancelDeviceJob();
        } catch (...) {
        }
    }
    // The device's threads stop on a worker; the next steps wait for them tick by tick, so
    // long at most.
    if (holdForCancel()) return;
    // The window's work on iTunes ends first (a quit check stops a library read early):
    // quitting iTunes under the device-sync switch could leave its sync switched off.
    if (!done_[5] && !secondCopy) {
        MainWindowInterface* w = mainWindow();
        // Returns before once(5) marks the step, so the next tick asks again.
        if (w && w->LibraryWorkRunning()) return;
    }
    if (once(5) && !secondCopy) {
        // cleanauf: hand iTunes its own preferences back, only once it has quit.
        auto bridge = Globals::iTunes();
        const bool backup = hooks_.iTunesPrefsBackupExists ? hooks_.iTunesPrefsBackupExists()
                                                           : (bridge && bridge->iTunesPrefsBackup_exists());
        if (backup) {
            const bool quit = hooks_.iTunesQuit ? hooks_.iTunesQuit(4, true, 10)
                                                : (bridge && bridge->iTunes_quit(4, true, 10));
            // If iTunes did not quit, the restore is skipped and the shutdown still goes on to the
            // temporary folder.
            if (quit) {
                if (hooks_.iTunesPrefsRestore) hooks_.iTunesPrefsRestore();
                else if (bridge) bridge->iTunesPrefs_restore();
            }
        }
        // cleantmp
        if (!Globals::keepTempFolderF.load()) {
            if (hooks_.deleteTempFolder) hooks_.deleteTempFolder();
            else if (AppConstants* c = App::Constants(); c && c->tempFolder.exists())
                FileStringUtils::dfiif(c->tempFolder);
        }
    }
    if (once(6) && !secondCopy) {
        MainWindowInterface* w = mainWindow();
        if (w && w->PreviewPlaying()) {
            if (hooks_.playbackPause) hooks_.playbackPause();
            else if (auto bridge = Globals::iTunes()) bridge->Playback_pause();
        }
    }
    if (once(7)) farewell();

    // Step 8: the fade-out, across ticks.
    if (fade_ != Fade::Done) {
        if (ExceptionReporter::debugMode.load() != 0) {
            fade_ = Fade::Done;
        } else if (fade_ == Fade::NotStarted) {
            MainWindowInterface* w = mainWindow();
            AppTimer* t = w ? w->QuitFadeTimer() : nullptr;
            // Without a window or timer there is no fade to wait for; the next tick goes on with
            // step 9.
            if (!t) {
                fade_ = Fade::Done;
                return;
            }
            // This starts the fade and leaves. Later ticks return until the timer's mode is off,
            // the sign that the fade is over, and that same tick then goes on to step 9. A main
            // window that is gone by then also ends the wait.
            t->setMode(AppTimer::ModeMultiple);
            fade_ = Fade::Fading;
            return;
        } else {
            MainWindowInterface* w = mainWindow();
            AppTimer* t = w ? w->QuitFadeTimer() : nullptr;
            if (t && t->mode() != AppTimer::ModeOff) return;
            fade_ = Fade::Done;
        }
    }
    if (once(9)) Logger::lg(QStringLiteral("Famous last words"));
    // Does not use once(), which would mark the step while the log timers still run. The last line
    // is logged before this wait, so the wait covers it too; a missing timer counts as idle.
    if (!done_[10]) {
        bool idle;
        if (hooks_.loggerTimersIdle) {
            idle = hooks_.loggerTimersIdle();
        } else {
            AppTimer* r = Logger::reportTimer();
            AppTimer* d = Logger::displayTimer();
            idle = (!r || r->mode() == AppTimer::ModeOff) && (!d || d->mode() == AppTimer::ModeOff);
        }
        if (!idle) return;
        done_[10] = true;
    }
    if (once(11)) {
        // Let go explicitly: a process whose threads the kernel still holds in a call on a
        // dead drive once main has returned keeps its files open, the lock's too, and would
        // refuse the next start.
        if (hooks_.releaseInstance) hooks_.releaseInstance();
        else if (!SecondCopy.load()) InstanceGuard::release();
        // The timer must be off before the call below, since Event_CancelClose refuses while it
        // runs and the exit would not be reached.
        timer_->setMode(AppTimer::ModeOff);
        Event_CancelClose();
    }
}
