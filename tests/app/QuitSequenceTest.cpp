// The close request and the quit timer, tick by tick.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "app/Application.h"
#include "app/QuitSequence.h"
#include "app/ShellController.h"
#include "core/DriveLook.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/Work.h"
#include "devices/MediaDevice.h"
#include "support/LateAnswer.h"

namespace {

struct QuitFixture : ::testing::Test {
    void SetUp() override {
        TestEnv::constants();
        App::Quitting.resetForTests();
        App::FastQuit = false;
        QuitSequence::SecondCopy = false;
        Globals::keepTempFolderF = false;
        ExceptionReporter::debugMode = 0;
        calls.clear();
        reports.clear();
        exits.clear();
        window = std::make_unique<apptest::FakeMainWindow>();
        quit = std::make_unique<QuitSequence>();
        auto& h = quit->hooks();
        h.isOnline = [this](int) { return online; };
        h.sendStatMsg = [this](const QString& t) { reports << t; };
        h.closeWindows = [this] { calls << "closeWindows"; };
        h.mainWindow = [this]() -> MainWindowInterface* { return hasWindow ? window.get() : nullptr; };
        h.cancelDeviceJob = [this] {
            calls << "cancel";
            return QtFuture::makeReadyFuture(true);
        };
        h.iTunesPrefsBackupExists = [this] { return backup; };
        h.iTunesQuit = [this](int timeout, bool messages, int tries) {
            calls << QStringLiteral("quit iTunes %1 %2 %3").arg(timeout).arg(messages).arg(tries);
            return iTunesQuits;
        };
        h.iTunesPrefsRestore = [this] { calls << "restore"; };
        h.deleteTempFolder = [this] { calls << "delete temp"; };
        h.playbackPause = [this] { calls << "pause"; };
        h.now = [this] { return now; };
        h.farewellPause = [this] { calls << "pause 1 s"; };
        h.loggerTimersIdle = [this] { return idleAfter-- <= 0; };
        h.releaseInstance = [this] { releases << int(calls.size()) << int(exits.size()); };
        h.exit = [this](int code) { exits << code; };
        h.clockMs = [this] { return clockMs; };
    }
    void TearDown() override {
        quit->QuitTimer()->setMode(AppTimer::ModeOff);
        App::Quitting.resetForTests();
        App::FastQuit = true;
        QuitSequence::SecondCopy = false;
        Globals::keepTempFolderF = false;
        for (auto* v : {&Globals::TotalItemsCopied, &Globals::TotalItemsFailed, &Globals::TotalPlaylistsCopied,
                        &Globals::TotalPlaylistsFailed, &Globals::TotalEntriesCopied, &Globals::TotalEntriesFailed})
            *v = 0;
    }
    // Runs ticks by hand until the process would end (at most `max`).
    int runToEnd(int max = 20) {
        int n = 0;
        while (exits.isEmpty() && n < max) {
            quit->TimerAction_AppBeforeQuit();
            settleOnline();
            window->quitFade->setMode(AppTimer::ModeOff);  // the fade ran out
            ++n;
        }
        return n;
    }
    // The quit request, and its network check's answer let in.
    void requestQuit() {
        quit->Event_CancelClose();
        settleOnline();
    }
    // The network check runs on a worker; its answer comes back through the event loop.
    void settleOnline() { EXPECT_TRUE(runEventsUntil([this] { return !quit->onlineCheckRunning(); })); }

    std::unique_ptr<apptest::FakeMainWindow> window;
    std::unique_ptr<QuitSequence> quit;
    bool online = false, hasWindow = true, backup = false, iTunesQuits = true;
    int idleAfter = 0;
    qint64 clockMs = 0;
    QList<int> releases;  // per release of the lock: the calls and exits made before it
    QDateTime now = QDateTime(QDate(2026, 1, 5), QTime(10, 0));
    QStringList calls, reports;
    QList<int> exits;
};

TEST_F(QuitFixture, FirstRequestStartsTheTimerLaterOnesWaitTheLastEndsTheProcessOnce) {
    EXPECT_TRUE(quit->Event_CancelClose());
    EXPECT_TRUE(App::Quitting.load());
    EXPECT_EQ(quit->QuitTimer()->mode(), AppTimer::ModeMultiple);
    EXPECT_EQ(quit->QuitTimer()->period(), 100);
    EXPECT_TRUE(quit->Event_CancelClose());  // a second Quit during the sequence
    EXPECT_TRUE(exits.isEmpty());
    runToEnd();
    EXPECT_EQ(exits, (QList<int>{0}));
    EXPECT_EQ(quit->QuitTimer()->mode(), AppTimer::ModeOff);
    quit->Event_CancelClose();  // the final quit's own close request
    EXPECT_EQ(exits, (QList<int>{0}));
    EXPECT_EQ(calls.count("closeWindows"), 1);
    EXPECT_EQ(calls.count("cancel"), 1);
}

TEST_F(QuitFixture, UsageReportCarriesTheRunsTotalsOnlyWhenOnline) {
    Globals::TotalItemsCopied = 3;
    Globals::TotalItemsFailed = 1;
    online = true;
    requestQuit();
    runToEnd();
    EXPECT_EQ(reports, (QStringList{"AppQuit       : MiTransfer(c:3 f:1) PleTransfer(c:0 f:0) PlTransfer(c:0 f:0)"}));

    SetUp();
    online = false;
    requestQuit();
    runToEnd();
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(exits, (QList<int>{0}));
}

TEST_F(QuitFixture, GreetingFollowsTheHour) {
    const struct {
        int h, m;
        const char* text;
    } rows[] = {{4, 59, "...and have a nice night!"},     {5, 0, "...and have a nice day!"},
                {12, 30, "...and have a nice day!"},      {13, 0, "...and have a nice afternoon!"},
                {16, 59, "...and have a nice afternoon!"}, {17, 0, "...and have a nice evening!"},
                {21, 59, "...and have a nice evening!"},   {22, 0, "...and have a nice night!"},
                {0, 0, "...and have a nice night!"}};
    for (const auto& row : rows) {
        SetUp();
        now = QDateTime(QDate(2026, 1, 5), QTime(row.h, row.m));
        apptest::LogTail log;
        requestQuit();
        runToEnd();
        const QString text = log.text();
        EXPECT_TRUE(text.contains(QString::fromUtf8(row.text))) << row.h << ":" << row.m;
        for (const char* other : {"nice day!", "nice afternoon!", "nice evening!", "nice night!"})
            EXPECT_EQ(text.contains(QString::fromUtf8(other)), QString::fromUtf8(row.text).endsWith(other))
                << row.h << ":" << row.m << " " << other;
        EXPECT_TRUE(text.contains(QStringLiteral("Good bye...")));
        EXPECT_TRUE(text.contains(QStringLiteral("Famous last words")));
    }
}

TEST_F(QuitFixture, FastQuitReplacesTheFarewellButStillFades) {
    App::FastQuit = true;
    apptest::LogTail log;
    requestQuit();
    quit->TimerAction_AppBeforeQuit();
    EXPECT_EQ(window->quitFade->mode(), AppTimer::ModeMultiple);
    runToEnd();
    EXPECT_TRUE(log.has(QStringLiteral("fast quit was requested")));
    EXPECT_FALSE(log.has(QStringLiteral("Good bye...")));
    EXPECT_FALSE(calls.contains("pause 1 s"));
    EXPECT_EQ(exits, (QList<int>{0}));
}

TEST_F(QuitFixture, ITunesIsQuitAfterTheCancelAndItsPreferencesRestoredBeforeTheTempFolderGoes) {
    backup = true;
    window->previewPlaying = true;
    requestQuit();
    runToEnd();
    EXPECT_EQ(calls, (QStringList{"closeWindows", "cancel", "quit iTunes 4 1 10", "restore", "delete temp", "pause",
                                  "pause 1 s"}));
}

// The window's own work on iTunes (the device-sync switch keeping preferences aside)
// ends before the quit touches iTunes: the ticks wait for it, then go on in order.
TEST_F(QuitFixture, ITunesWaitsForTheWindowsLibraryWork) {
    backup = true;
    window->libraryWorkRunning = true;
    requestQuit();
    for (int tick = 0; tick < 5; ++tick) quit->TimerAction_AppBeforeQuit();
    EXPECT_EQ(calls, (QStringList{"closeWindows", "cancel"}));
    EXPECT_TRUE(exits.isEmpty());
    window->libraryWorkRunning = false;
    runToEnd();
    EXPECT_EQ(calls, (QStringList{"closeWindows", "cancel", "quit iTunes 4 1 10", "restore", "delete temp", "pause 1 s"}));
    EXPECT_EQ(exits, (QList<int>{0}));
}

TEST_F(QuitFixture, AnITunesThatWillNotQuitKeepsItsBackup) {
    backup = true;
    iTunesQuits = false;
    requestQuit();
    runToEnd();
    EXPECT_TRUE(calls.contains("quit iTunes 4 1 10"));
    EXPECT_FALSE(calls.contains("restore"));
    EXPECT_TRUE(calls.contains("delete temp"));
}

TEST_F(QuitFixture, WithoutABackupITunesIsLeftAloneAndKeepTempKeepsTheFolder) {
    Globals::keepTempFolderF = true;
    requestQuit();
    runToEnd();
    EXPECT_FALSE(calls.join(',').contains("iTunes"));
    EXPECT_FALSE(calls.contains("delete temp"));
}

TEST_F(QuitFixture, ASecondCopyLeavesTheFirstCopysThingsAlone) {
    QuitSequence::SecondCopy = true;
    App::FastQuit = true;
    backup = true;
    window->previewPlaying = true;
    requestQuit();
    runToEnd();
    EXPECT_EQ(calls, (QStringList{"closeWindows"}));
    EXPECT_EQ(exits, (QList<int>{0}));
}

TEST_F(QuitFixture, ARunningLoggerTimerHoldsTheExit) {
    idleAfter = 3;
    apptest::LogTail log;
    requestQuit();
    const int ticks = runToEnd();
    EXPECT_EQ(log.count(QStringLiteral("Famous last words")), 1);
    EXPECT_EQ(exits, (QList<int>{0}));
    EXPECT_GE(ticks, 4);
}

TEST_F(QuitFixture, NoMainWindowSkipsTheFadeAfterOneTick) {
    hasWindow = false;
    apptest::LogTail log;
    requestQuit();
    quit->TimerAction_AppBeforeQuit();
    EXPECT_FALSE(log.has(QStringLiteral("Famous last words")));  // the first tick ends at the fade
    quit->TimerAction_AppBeforeQuit();
    EXPECT_TRUE(log.has(QStringLiteral("Famous last words")));
    EXPECT_EQ(exits, (QList<int>{0}));
    EXPECT_EQ(window->quitFadeTicks, 0);
}

// The log pane opens once, after the other windows have closed and before the cancel, so
// what the cancel and the farewell write is seen.
TEST_F(QuitFixture, TheLogPaneShowsOnceBeforeTheCancel) {
    QStringList paneAt;
    quit->hooks().closeWindows = [&] { paneAt << QStringLiteral("close %1").arg(window->calls.count("ShowLogPane show")); };
    quit->hooks().cancelDeviceJob = [&] {
        paneAt << QStringLiteral("cancel %1").arg(window->calls.count("ShowLogPane show"));
        return QtFuture::makeReadyFuture(true);
    };
    quit->Event_CancelClose();
    runToEnd();
    EXPECT_EQ(paneAt, (QStringList{"close 0", "cancel 1"}));
    EXPECT_EQ(window->calls.count("ShowLogPane show"), 1);
}

TEST_F(QuitFixture, DebugModeSkipsLogPaneFarewellAndFade) {
    ExceptionReporter::debugMode = 1;
    apptest::LogTail log;
    requestQuit();
    quit->TimerAction_AppBeforeQuit();
    EXPECT_EQ(exits, (QList<int>{0}));
    EXPECT_FALSE(window->calls.contains("ShowLogPane show"));
    EXPECT_FALSE(log.has(QStringLiteral("Good bye...")));
    EXPECT_EQ(window->quitFade->mode(), AppTimer::ModeOff);
}

TEST_F(QuitFixture, ACancelThatSpinsEventsUnderTheRealTimerRunsTheTickOnce) {
    int ticksSeen = -1;
    quit->hooks().cancelDeviceJob = [&] {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 350) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ticksSeen = quit->ticks();
        return QtFuture::makeReadyFuture(true);
    };
    quit->Event_CancelClose();  // the real 100 ms timer now runs
    QElapsedTimer t;
    t.start();
    while (exits.isEmpty() && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (window->quitFade->mode() != AppTimer::ModeOff) window->quitFade->setMode(AppTimer::ModeOff);
    }
    EXPECT_EQ(ticksSeen, 1);
    EXPECT_EQ(exits, (QList<int>{0}));
}

// The cancel's wait runs on a worker: each tick returns at once, and iTunes, the
// temporary folder and the farewell come only once the device's threads have stopped.
TEST_F(QuitFixture, TheStepsAfterTheCancelWaitForItsWorkerTickByTick) {
    LateAnswer threadsStop;
    quit->hooks().cancelDeviceJob = [&] {
        calls << "cancel";
        return Work::run(QStringLiteral("cancel"), [&threadsStop] { threadsStop.wait(); });
    };
    requestQuit();
    quit->TimerAction_AppBeforeQuit();
    ASSERT_TRUE(runEventsUntil([&] { return threadsStop.entered(); }));
    for (int i = 0; i < 5; ++i) {
        quit->TimerAction_AppBeforeQuit();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(quit->cancelWaiting());
    EXPECT_EQ(calls.count("cancel"), 1);
    EXPECT_FALSE(calls.contains("delete temp"));
    EXPECT_FALSE(calls.contains("pause 1 s"));

    threadsStop.answer();
    EXPECT_TRUE(runEventsUntil([this] { return !quit->cancelWaiting(); }));
    runToEnd();
    EXPECT_EQ(calls.count("cancel"), 1);
    EXPECT_LT(calls.indexOf("cancel"), calls.indexOf("delete temp"));
    EXPECT_EQ(exits, (QList<int>{0}));
}

// A copy blocked in a call on a drive that stopped answering never lets the cancel end:
// the steps wait for it only until the bound, then the quit goes on to its end, and its
// last act before ending the loop lets go of the single-instance lock, once.
TEST_F(QuitFixture, ACancelThatNeverEndsHoldsTheStepsOnlyUntilItsBound) {
    LateAnswer threadsStop;
    quit->hooks().cancelDeviceJob = [&] {
        calls << "cancel";
        return Work::run(QStringLiteral("cancel"), [&threadsStop] { threadsStop.wait(); });
    };
    clockMs = 1000;
    requestQuit();
    quit->TimerAction_AppBeforeQuit();
    ASSERT_TRUE(runEventsUntil([&] { return threadsStop.entered(); }));
    for (const qint64 at : {1000 + 100, 1000 + QuitSequence::kCancelBoundMs / 2, 1000 + QuitSequence::kCancelBoundMs - 1}) {
        clockMs = at;
        quit->TimerAction_AppBeforeQuit();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(quit->cancelGivenUp());
    EXPECT_FALSE(calls.contains("delete temp"));
    EXPECT_TRUE(releases.isEmpty());

    clockMs = 1000 + QuitSequence::kCancelBoundMs;
    runToEnd();
    EXPECT_TRUE(quit->cancelWaiting());  // still blocked
    EXPECT_TRUE(quit->cancelGivenUp());
    EXPECT_EQ(exits, (QList<int>{0}));
    EXPECT_EQ(calls.count("cancel"), 1);
    EXPECT_TRUE(calls.contains("delete temp"));
    // Once, after every other step (the farewell's pause the last of them), before the exit.
    EXPECT_EQ(releases, (QList<int>{int(calls.size()), 0}));
    EXPECT_EQ(calls.last(), QStringLiteral("pause 1 s"));

    threadsStop.answer();
    EXPECT_TRUE(runEventsUntil([this] { return !quit->cancelWaiting(); }));
}

// A main window whose device cancel is counted and ends only when the test lets it.
class CancellingWindow : public apptest::FakeMainWindow {
public:
    explicit CancellingWindow(LateAnswer& stopped) : stopped_(stopped) {}
    std::optional<QFuture<bool>> CancelSelectedDevice() override {
        ++cancels;
        return Work::run(QStringLiteral("window cancel"), [this] { stopped_.wait(); });
    }
    int cancels = 0;

private:
    LateAnswer& stopped_;
};

// The quit's step 4 cancels the selected device through the program's controller, which
// leaves it to the main window (it holds its controls meanwhile): once, however many ticks
// wait for it, and the steps after it wait for the window's cancel to end.
TEST_F(QuitFixture, TheQuitCancelsTheDeviceThroughTheWindowOnce) {
    LateAnswer stopped;
    auto controller = std::make_unique<ShellController>();
    auto* cancelling = new CancellingWindow(stopped);
    controller->setMainWindow(cancelling);  // the controller deletes it
    Globals::Controller = controller.get();
    const auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    Globals::setSelectedDevice(device);
    quit->hooks().cancelDeviceJob = nullptr;  // the program's own: the controller's

    requestQuit();
    quit->TimerAction_AppBeforeQuit();
    ASSERT_EQ(cancelling->cancels, 1);
    ASSERT_TRUE(runEventsUntil([&] { return stopped.entered(); }));
    for (int i = 0; i < 5; ++i) {
        quit->TimerAction_AppBeforeQuit();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(cancelling->cancels, 1);
    EXPECT_TRUE(quit->cancelWaiting());
    EXPECT_FALSE(calls.contains("delete temp"));
    // Nothing cancelled the device past the window.
    EXPECT_FALSE(device->ReadCancelF.load());

    stopped.answer();
    EXPECT_TRUE(runEventsUntil([this] { return !quit->cancelWaiting(); }));
    runToEnd();
    EXPECT_EQ(cancelling->cancels, 1);
    EXPECT_TRUE(calls.contains("delete temp"));
    EXPECT_EQ(exits, (QList<int>{0}));
    Globals::Controller = nullptr;
    Globals::setSelectedDevice(nullptr);
}

// After the loop the program waits for a job still running before its statics go.
TEST_F(QuitFixture, TheProgramsEndWaitsForAJobStillRunning) {
    std::atomic<bool> finished{false};
    Work::run(QStringLiteral("late"), [&finished] {
        QThread::msleep(300);
        finished = true;
    });
    finishApplication();
    EXPECT_TRUE(finished.load());
}

// The loop has ended: the windows leave the screen before the end waits for work still
// running, not after it (the wait may last its whole bound on a drive that stopped).
TEST_F(QuitFixture, TheWindowsLeaveTheScreenBeforeTheEndWaitsForWork) {
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> hiddenAt{-1}, endedAt{-1};
    struct HideWatch : QObject {
        const QElapsedTimer& clock;
        std::atomic<qint64>& at;
        HideWatch(const QElapsedTimer& c, std::atomic<qint64>& a) : clock(c), at(a) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Hide && at.load() < 0) at = clock.elapsed();
            return false;
        }
    } watch(clock, hiddenAt);
    QWidget shown;
    shown.installEventFilter(&watch);
    shown.show();
    LateAnswer work;
    Work::run(QStringLiteral("late"), [&] { work.wait(); });
    ASSERT_TRUE(runEventsUntil([&] { return work.entered(); }));
    // The work ends a moment after the end has begun to wait for it.
    std::thread ender([&] {
        QThread::msleep(300);
        endedAt = clock.elapsed();
        work.answer();
    });
    EXPECT_EQ(endApplication(0), 0);
    ender.join();
    EXPECT_GE(hiddenAt.load(), 0) << "the window never left the screen";
    EXPECT_LT(hiddenAt.load(), endedAt.load()) << "the window stayed on the screen while the end waited";
    shown.removeEventFilter(&watch);
}

// Work still running at the bound (a copy blocked on a drive that stopped answering, on a
// pool, a look's thread of its own, or both): the end says so within the one bound its
// waits share, and lets go of nothing the work may still use; once it has ended, the end
// lets go of the device records.
TEST_F(QuitFixture, TheProgramsEndLeavesWhatWorkThatDoesNotEndStillUses) {
    struct Case {
        const char* name;
        std::function<void(LateAnswer&)> start;  // work that blocks until answered
        std::function<void()> ended;             // waits until it has ended
    };
    QFuture<bool> job;
    const auto blockedJob = [&job](LateAnswer& blocked) {
        job = Work::runLong(QStringLiteral("blocked copy"), [&blocked] { blocked.wait(); });
    };
    const auto blockedLook = [](LateAnswer& blocked) {
        const auto answer = DriveLook::ask<bool>(
            App::Quitting, [&blocked] { return blocked.wait(), true; }, std::chrono::milliseconds(10));
        EXPECT_FALSE(answer.has_value());
    };
    const auto jobEnded = [&job] { Work::wait(job); };
    const auto looksEnded = [] { EXPECT_TRUE(DriveLook::waitForAll(std::chrono::minutes(1))); };
    const Case cases[] = {
        {"a pool's worker", blockedJob, jobEnded},
        {"a look at a drive", blockedLook, looksEnded},
        {"a pool's worker and a look at a drive",
         [&](LateAnswer& blocked) {
             blockedJob(blocked);
             blockedLook(blocked);
         },
         [&] {
             jobEnded();
             looksEnded();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LateAnswer blocked;
        const auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
        Globals::setSelectedDevice(device);
        c.start(blocked);
        ASSERT_TRUE(runEventsUntil([&] { return blocked.entered(); }));
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(finishApplication());
        // Not a bound for each wait: work stuck in both still ends the wait within one.
        EXPECT_LT(clock.elapsed(), kWorkAtExitBoundMs * 3 / 2);
        EXPECT_EQ(Globals::SelectedDevice(), device);

        blocked.answer();
        c.ended();
        EXPECT_TRUE(finishApplication());
        EXPECT_EQ(Globals::SelectedDevice(), nullptr);
    }
}

TEST_F(QuitFixture, StepTwoClosesEveryWindowButTheOneTitledWithTheAppName) {
    struct Counting : QWidget {
        int closes = 0;
        void closeEvent(QCloseEvent* e) override {
            ++closes;
            QWidget::closeEvent(e);
        }
    };
    Counting main, tools, about;
    main.setWindowTitle(QStringLiteral("Ferrylark"));
    tools.setWindowTitle(QStringLiteral("Tools"));  // hidden
    about.setWindowTitle(QStringLiteral("About"));
    main.show();
    about.show();
    quit->hooks().closeWindows = nullptr;  // the program's own walk
    requestQuit();
    quit->TimerAction_AppBeforeQuit();
    EXPECT_EQ(main.closes, 0);
    EXPECT_EQ(tools.closes, 1);
    EXPECT_EQ(about.closes, 1);
    EXPECT_TRUE(main.isVisible());
    EXPECT_FALSE(about.isVisible());
}

// The usage report's network check answers late: meanwhile the ticks return with the
// event loop running and nothing else of the quit is done; then the report goes out and
// the steps follow in their order.
TEST_F(QuitFixture, TheNetworkCheckRunsOnAWorkerAndTheStepsWaitForItsAnswer) {
    LateAnswer late;
    quit->hooks().isOnline = [&](int) {
        late.wait();
        return true;
    };
    quit->Event_CancelClose();
    ASSERT_TRUE(runEventsUntil([&] { return late.entered(); }));
    EXPECT_FALSE(late.calledOnMain());
    for (int tick = 0; tick < 5; ++tick) {
        quit->TimerAction_AppBeforeQuit();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_TRUE(exits.isEmpty());
    late.answer();
    runToEnd();
    EXPECT_EQ(reports.size(), 1);
    EXPECT_EQ(calls, (QStringList{"closeWindows", "cancel", "delete temp", "pause 1 s"}));
    EXPECT_EQ(exits, (QList<int>{0}));
}

}  // namespace
