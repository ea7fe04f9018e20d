#pragma once
// Shared set-up of the main-window tests: a fresh settings file with chosen values, an
// emulated system version, reports kept off the network and the window's handler trace.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/App.h"
#include "core/AppController.h"
#include "core/Globals.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "fixtures/ModelBuilder.h"
#include "itunes/ITunesBridge.h"
#include "platform/apps/AppRegistry.h"
#include "platform/processes/ProcessTable.h"
#include "platform/mobiledevice/MobileDeviceApi.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/SystemEnvironment.h"
#include "core/TransferPause.h"
#include "itunes/ScriptFiles.h"
#include "platform/applescript/AppleScript.h"
#include "platform/defaults/Defaults.h"
#include "platform/power/PowerInhibitor.h"
#include "settings/Prefs.h"
#include "support/LateAnswer.h"
#include "support/TestEnv.h"
#include "ui/main/MainWindow.h"

namespace mainwindowtest {

// Where the log file ends now, and the lines written after that mark that are exactly
// `message` (after the time stamp).
inline qint64 logMark() { return QFile(TestEnv::constants().logFile.posixPath()).size(); }
inline int loggedSince(qint64 mark, const QString& message) {
    QFile f(TestEnv::constants().logFile.posixPath());
    if (!f.open(QIODevice::ReadOnly)) return 0;
    f.seek(mark);
    const QRegularExpression re(QStringLiteral("^\\S+ \\S+ ") + QRegularExpression::escape(message) + QLatin1Char('$'),
                                QRegularExpression::MultilineOption);
    int n = 0;
    for (auto it = re.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext(); it.next()) ++n;
    return n;
}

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
        ASSERT_TRUE(prefs->PrefsRead(TestEnv::constants().prefsFile, QStringLiteral("Vers1")));
        App::setPrefs(prefs);
        App::setEnvironment(std::make_shared<SystemEnvironment>());
        SystemEnvironment::setOSVersionOverride(QStringLiteral("10.10.3"));
        MainWindow::setHandlerTrace({});
        MainWindow::setHelpTagOpener({});
        MainWindow::setBuildFaultForTests(QString());
        // As after the Open event: while the flag is up, a read never ends in the window.
        savedFastQuit_ = App::FastQuit.load();
        App::FastQuit = false;
    }
    void TearDown() override {
        App::FastQuit = savedFastQuit_;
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
    bool savedFastQuit_ = true;
};

// Scan requests start the window's scan timer, as the shell's controller does once launched.
class ScanningController : public AppController {
public:
    MainWindow* window = nullptr;
    void RequestScan(const QString&) override {
        if (window && !window->ScanRunning()) window->Timer_iDevices_search()->setMode(AppTimer::ModeSingle);
    }
    bool Launched() const override { return true; }
};

// A window fixture with the real device layer and readers, an empty fake iTunes library
// and a controller that runs the window's scans.
class DeviceLayerFixture : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(DeviceFolderSetup::prepareProgram(DeviceLayer::program()));
        MediaDevice::Devices.clear();
        MobileDeviceLink::resetForTests();
        Globals::setITunes(std::make_shared<fixtures::FakeBridge>());
        Globals::Controller = &controller;
        Globals::NotificationScansEnabled = true;
    }
    void TearDown() override {
        if (auto d = Globals::SelectedDevice()) d->Cancel();
        Globals::setSelectedDevice(nullptr);
        Globals::Controller = nullptr;
        Globals::NotificationScansEnabled = false;
        Globals::setITunes(nullptr);
        MediaDevice::Devices.clear();
        MobileDeviceLink::resetForTests();
        MobileDevice::setCurrentProvider(nullptr);
        WindowFixture::TearDown();
    }
    ScanningController controller;
};

// Records the handlers a window runs.
struct Trace {
    QStringList calls;
    Trace() {
        MainWindow::setHandlerTrace([this](const QString& h) { calls << h; });
    }
    ~Trace() { MainWindow::setHandlerTrace({}); }
};

// logind answering only when the test lets it.
class LateInhibitor : public FakePowerInhibitor {
public:
    InhibitResult inhibit(const QString& type, const QString& reason) override {
        late.wait();
        return FakePowerInhibitor::inhibit(type, reason);
    }
    LateAnswer late;
};

// iTunes runs: the stand-in's `program`, registered as iTunes and listed as this user's
// process.
inline void listStandIn(FakeProcessTable& processes, FakeAppRegistry& registry, const QString& program) {
    registry.add(ITunesBridge::kBundleId, program);
    ProcessInfo p;
    p.pid = 500;
    p.uid = processes.selfUid;
    p.name = QStringLiteral("ferrylark-itunes");
    p.executable = program;
    p.arguments = {program};
    p.startTime = 1'700'000'000;
    processes.add(p);
}

// iTunes is the stand-in, answering in this process (the test sets its engine), listed as
// this user's running program at `folder`/bin and reached through the script files; the
// transfer's pauses are recorded, not slept. All undone when it goes.
struct StandInAsITunes {
    explicit StandInAsITunes(const QString& folder) {
        ProcessTable::setCurrent(processes);
        AppRegistry::setCurrent(registry);
        listStandIn(*processes, *registry, folder + QStringLiteral("/bin/ferrylark-itunes"));
        ScriptFiles::setScriptsFolder(QStringLiteral(FL_SOURCE_DIR "/resources/scripts"));
        TransferPause::recordOnly();
    }
    ~StandInAsITunes() {
        AppleScriptEngine::setCurrent(nullptr);
        ProcessTable::setCurrent(nullptr);
        AppRegistry::setCurrent(nullptr);
        ScriptFiles::setScriptsFolder(QString());
        TransferPause::setRecorder({});
        Defaults::remove(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"));
    }
    StandInAsITunes(const StandInAsITunes&) = delete;
    StandInAsITunes& operator=(const StandInAsITunes&) = delete;

    std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();
    std::shared_ptr<FakeAppRegistry> registry = std::make_shared<FakeAppRegistry>();
};

}  // namespace mainwindowtest
