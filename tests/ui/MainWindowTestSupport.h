#pragma once
// Shared set-up of the main-window tests: a fresh settings file with chosen values, an
// emulated system version, reports kept off the network and the window's handler trace.
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <memory>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/SystemEnvironment.h"
#include "settings/Prefs.h"
#include "support/TestEnv.h"
#include "ui/main/MainWindow.h"

namespace mainwindowtest {

class WindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AppConstants& c = TestEnv::constants();
        savedPrefsFile_ = c.prefsFile;
        static int n = 0;
        const FolderItem folder = TestEnv::freshFolder(QStringLiteral("mainwindow%1").arg(++n));
        c.prefsFile = folder.child(QStringLiteral("com.ferrylark.Ferrylark.pref"));
        Logger::setOnlineCheck([] { return false; });
        Logger::setReportSender([](const QString&) {});
        prefs = std::make_shared<Prefs>();
        ASSERT_TRUE(prefs->PrefsRead(QStringLiteral("Vers1")));
        App::setPrefs(prefs);
        App::setEnvironment(std::make_shared<SystemEnvironment>());
        SystemEnvironment::setOSVersionOverride(QStringLiteral("10.10.3"));
        MainWindow::setHandlerTrace({});
        MainWindow::setHelpTagOpener({});
        MainWindow::setBuildFaultForTests(QString());
    }
    void TearDown() override {
        MainWindow::setHandlerTrace({});
        MainWindow::setHelpTagOpener({});
        MainWindow::setBuildFaultForTests(QString());
        SystemEnvironment::setOSVersionOverride(QString());
        App::setPrefs(nullptr);
        TestEnv::constants().prefsFile = savedPrefsFile_;
    }

    std::shared_ptr<Prefs> prefs;

private:
    FolderItem savedPrefsFile_;
};

// Records the handlers a window runs.
struct Trace {
    QStringList calls;
    Trace() {
        MainWindow::setHandlerTrace([this](const QString& h) { calls << h; });
    }
    ~Trace() { MainWindow::setHandlerTrace({}); }
};

}  // namespace mainwindowtest
