// The program becoming the active application and leaving it: the application object's
// flag, and the main window's help buttons, which appear only while it is set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QEnterEvent>
#include <QPushButton>
#include <QTest>

#include "AppTestSupport.h"
#include "core/SystemEnvironment.h"
#include "settings/Prefs.h"
#include "ui/main/FormControls.h"
#include "ui/main/MainWindow.h"

namespace {

class Activation : public ::testing::Test {
protected:
    void SetUp() override {
        const AppConstants& c = TestEnv::constants();
        apptest::ensureLogGrid();
        auto prefs = std::make_shared<Prefs>();
        ASSERT_TRUE(prefs->PrefsRead(c.prefsFile, c.prefsVersion));
        App::setPrefs(prefs);
        App::setEnvironment(std::make_shared<SystemEnvironment>());
    }
    void TearDown() override { App::setPrefs(nullptr); }

    // What the toolkit tells the application object when the user switches programs.
    static void switchTo(Qt::ApplicationState state) {
        QApplicationStateChangeEvent event(state);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }
    // The pointer entering the device-sync switch, which asks for its help button.
    static void enterSyncSwitch(MainWindow& w) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(w.ButtonTurnOffiTunesSync(), &enter);
    }
};

TEST_F(Activation, TheFlagFollowsTheProgramsActivation) {
    // Whatever ran before in this process, the flag says what the toolkit says.
    const bool activeAtStart = QGuiApplication::applicationState() == Qt::ApplicationActive;
    EXPECT_EQ(App::IsActive.load(), activeAtStart);

    MainWindow w;
    if (!activeAtStart) {
        // Not yet activated: a window taking the focus makes the program the active one.
        w.show();
        w.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
        EXPECT_TRUE(App::IsActive.load());
    }

    const struct {
        Qt::ApplicationState state;
        bool active;
    } steps[] = {{Qt::ApplicationInactive, false}, {Qt::ApplicationActive, true},
                 {Qt::ApplicationHidden, false},   {Qt::ApplicationActive, true},
                 {Qt::ApplicationSuspended, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(int(step.state));
        switchTo(step.state);
        EXPECT_EQ(App::IsActive.load(), step.active);
    }
    switchTo(Qt::ApplicationActive);
}

TEST_F(Activation, HelpButtonsAppearOnlyWhileTheProgramIsActive) {
    MainWindow w;
    w.show();
    HelpButton* help = w.ButtonTurnOffiTunesSyncHelpButton();

    switchTo(Qt::ApplicationInactive);
    enterSyncSwitch(w);
    w.DefaultButtonTimer()->fireNow();
    EXPECT_FALSE(help->isVisible());
    EXPECT_EQ(w.DefaultButtonTimer()->mode(), AppTimer::ModeOff);

    switchTo(Qt::ApplicationActive);
    enterSyncSwitch(w);
    EXPECT_EQ(w.CurrentHelpButton, help);
    w.DefaultButtonTimer()->fireNow();
    EXPECT_TRUE(help->isVisible());
}

}  // namespace
