// The Open event: its order, its failures and what a complete run leaves behind.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "AppTestSupport.h"
#include "app/AppLauncher.h"
#include "core/Exceptions.h"
#include "app/OpenEvent.h"
#include "app/ShellController.h"
#include "core/Globals.h"
#include "itunes/ITunesBridge.h"
#include "settings/Prefs.h"
#include "ui/widgets/MainMenuBar.h"
#include "update/VersionCheckThread.h"

namespace {

// Runs the Open event with its outside effects replaced by hooks. Each hook adds a line to events,
// so a test can compare the whole order of steps, and the fields throwAt, prefsOk and showWindow
// choose where a run fails.
struct OpenFixture : ::testing::Test {
    void SetUp() override {
        TestEnv::constants();
        apptest::ensureLogGrid();
        // FastQuit, the notification scans and the Quit menu are set to the opposite of what a
        // complete run leaves. The first test can then see that the run changed them, and the
        // failure tests that FastQuit stayed as it was.
        App::FastQuit = true;
        App::Quitting.resetForTests();
        Globals::NotificationScansEnabled = false;
        MainMenuBar::Instance().QuitMenu()->setVisible(true);
        auto& h = open.hooks();
        h.prefsRead = [this](Prefs&, const QString& version) {
            events << "prefs " + version;
            return prefsOk;
        };
        // The fake is remembered in window so that the launch hook can show it and the tests can
        // ask for its calls and visibility.
        h.makeMainWindow = [this]() -> MainWindowInterface* {
            events << "MainWindow";
            window = new apptest::FakeMainWindow;
            return window;
        };
        // The name is noted before the throw, so events also holds the window that failed.
        h.makeWindow = [this](const QString& name) -> QWidget* {
            events << name;
            if (name == throwAt) throw NilObjectException("window failed");
            return new QWidget;
        };
        // Stands for the whole launch. Of its effects only the shown main window matters here,
        // because Event_Open judges the launch by it.
        h.launch = [this](AppLauncher&) {
            events << "launch";
            if (showWindow) window->show();
        };
        // Records the failure instead of showing a box and ending the program, so Event_Open
        // returns to the test with false.
        h.fatal = [this](const QString& step, const QString& logFile) {
            events << "fatal " + step;
            fatalLog = logFile;
        };
    }
    // The Open event made constants of its own: the next test gets fresh ones.
    void TearDown() override { apptest::undoOpenEvent(); }
    OpenEvent open;
    apptest::FakeMainWindow* window = nullptr;
    QStringList events;
    QString throwAt, fatalLog;
    bool prefsOk = true, showWindow = true;
};

TEST_F(OpenFixture, ACompleteRunLeavesEveryReferenceAndNoCheckRunning) {
    EXPECT_TRUE(open.Event_Open());
    // Compared as a whole list, so a missing, extra or swapped step fails. The main window comes
    // before the secondary ones, and the launch is last.
    EXPECT_EQ(events, (QStringList{"prefs Vers1", "MainWindow", "MetadataOptionsWindow", "DiagnosticsWindow",
                                   "TransferWizardWindow", "ToolsWindow", "StartupHelpWindow", "launch"}));
    ShellController* c = ShellController::current();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->MainWindow(), window);
    EXPECT_TRUE(window->calls.contains("AddMenuHandlers"));
    // The secondary windows exist but stay hidden; opening the program only builds them.
    for (QWidget* w : {c->MetadataOptionsWindow.data(), c->DiagnosticsWindow.data(), c->TransferWizardWindow.data(),
                       c->ToolsWindow.data(), c->StartupHelpWindow.data()}) {
        ASSERT_TRUE(w);
        EXPECT_FALSE(w->isVisible());
    }
    EXPECT_TRUE(App::Constants());
    EXPECT_TRUE(App::Prefs());
    EXPECT_TRUE(Globals::iTunes());
    ASSERT_TRUE(App::VersionCheck());
    // The version check is created but not started: zero starts and an undecided state.
    EXPECT_EQ(App::VersionCheck()->starts(), 0);
    EXPECT_EQ(App::VersionCheck()->State(), "undecided");
    EXPECT_NO_THROW(App::Environment());
    EXPECT_FALSE(App::FastQuit.load());
    EXPECT_TRUE(Globals::NotificationScansEnabled.load());
    EXPECT_FALSE(MainMenuBar::Instance().QuitMenu()->isVisible());
    EXPECT_TRUE(open.Launcher());  // not launched: the launcher stays
    EXPECT_FALSE(open.failed());
}

TEST_F(OpenFixture, FailingConstantsEndAtOnceWithTheErrorAndCodeOne) {
    // Replaces the very first step. The list below therefore holds nothing but the fatal entry:
    // neither the settings nor a window was reached.
    open.hooks().initConstants = [](AppConstants&) { return false; };
    EXPECT_FALSE(open.Event_Open());
    EXPECT_EQ(events, (QStringList{"fatal apc (lai)"}));
    EXPECT_TRUE(fatalLog.endsWith("/Logs/Ferrylark5.log")) << fatalLog.toStdString();
    EXPECT_FALSE(Globals::Controller.load());
    // Still the value from SetUp, since only a run that gets through clears it.
    EXPECT_TRUE(App::FastQuit.load());
}

TEST_F(OpenFixture, UnreadableSettingsEndTheStartWithTheirStep) {
    prefsOk = false;
    apptest::LogTail log;
    EXPECT_FALSE(open.Event_Open());
    EXPECT_EQ(events, (QStringList{"prefs Vers1", "fatal pr (lai)"}));
    EXPECT_FALSE(Globals::Controller.load());
    EXPECT_FALSE(log.has(".MethodLeavedEarly:"));  // general debug level 0
}

TEST_F(OpenFixture, AWindowThatThrowsIsReportedWithItsStepAndLeavesTheEarlierOnes) {
    // The second of the five secondary windows. The main window and MetadataOptionsWindow are made
    // before it, and ToolsWindow would come later.
    throwAt = "DiagnosticsWindow";
    apptest::LogTail log;
    EXPECT_FALSE(open.Event_Open());
    EXPECT_TRUE(log.has("exc:App Open(wi (lai)): ")) << log.text().toStdString();
    EXPECT_EQ(events.last(), "fatal wi (lai)");
    ShellController* c = ShellController::current();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->MainWindow());
    EXPECT_TRUE(c->MetadataOptionsWindow);
    // A window is stored only once it has been made, so the one that threw stays null, and those
    // after it are never tried.
    EXPECT_FALSE(c->DiagnosticsWindow);
    EXPECT_FALSE(c->ToolsWindow);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(App::FastQuit.load());
    // No version check exists yet after a failure at the windows.
    EXPECT_FALSE(App::VersionCheck());
}

TEST_F(OpenFixture, ALaunchThatNeverShowedTheWindowIsAFailedStartUnlessQuitting) {
    showWindow = false;
    // The launch hook returned normally, so the failure comes from the check made after it that
    // the main window is visible.
    EXPECT_FALSE(open.Event_Open());
    EXPECT_EQ(events.last(), "fatal wk (lai)");

    // Called by hand to get a second start within one test. The fixture object stays the same, so
    // its fields keep their values and events has to be cleared.
    TearDown();
    SetUp();
    events.clear();
    showWindow = false;
    // Quitting during the launch explains the hidden window, so the same state now counts as
    // success and no fatal step is reported.
    open.hooks().launch = [](AppLauncher&) { App::Quitting.set(); };  // a second copy quits
    EXPECT_TRUE(open.Event_Open());
    EXPECT_FALSE(events.join(',').contains("fatal"));
    App::Quitting.resetForTests();
}

}  // namespace

namespace {

TEST_F(OpenFixture, AFailedStartShowsTheStepAndTheLogFileThenEndsWithCodeOne) {
    // With no hook set, Event_Open falls back to its real message box and exit, which the other
    // tests avoid.
    open.hooks().fatal = nullptr;  // the program's own box and exit
    // The constants are really filled in, but the step still reports failure.
    open.hooks().initConstants = [](AppConstants& c) {
        c.init();
        return false;
    };
    QString boxText;
    QTimer closer;
    // The message box runs a loop of its own inside Event_Open, and timers go on firing there.
    // Each tick looks for the box, so it does not matter when it appears; its text is read before
    // accept closes it.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxText = box->text();
            box->accept();
        }
    });
    closer.start(50);
    // Started from inside the loop, because an exit before exec would be lost and its code 1 would
    // never come back as rc.
    QTimer::singleShot(0, [&] { open.Event_Open(); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });  // a guard, never expected
    const int rc = QApplication::exec();
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(boxText.contains("apc (lai)")) << boxText.toStdString();
    EXPECT_TRUE(boxText.contains("/Logs/Ferrylark5.log")) << boxText.toStdString();
    // A failed start exits directly and leaves the quitting flag alone.
    EXPECT_FALSE(App::Quitting.load());  // no quit sequence
}

}  // namespace
