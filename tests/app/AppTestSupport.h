#pragma once
// Shared pieces of the shell tests: what the log file and the report queue received, and
// a main window that only records what the shell does with it.
#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <memory>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/AppTimer.h"
#include "core/AppController.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "support/TestEnv.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/MainWindowInterface.h"
#include "ui/widgets/MessageGridView.h"

namespace apptest {

// On-screen lines need a log view; without one the logger reports the missing view.
inline void ensureLogGrid() {
    static MessageGridView* grid = new MessageGridView;
    TestEnv::constants().logGrid = grid;
}

// Drops what an Open event built (controller and its windows, bridge, version check,
// settings, constants): the next test starts as the program does.
inline void undoOpenEvent() {
    if (auto* c = Globals::Controller.load()) {
        Globals::Controller = nullptr;
        delete c;
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Globals::setITunes(nullptr);
    App::setVersionCheck(nullptr);
    App::setPrefs(nullptr);
    App::setConstants(nullptr);
    TestEnv::constants();
    ensureLogGrid();
    App::FastQuit = true;
    MainMenuBar::Instance().QuitMenu()->setVisible(true);
}

// The log file's lines written since construction (without the time stamps).
class LogTail {
public:
    LogTail() : path_(TestEnv::constants().logFile.posixPath()) {
        ensureLogGrid();
        start_ = QFile(path_).size();
    }
    QString text() const {
        QFile f(path_);
        if (!f.open(QIODevice::ReadOnly)) return QString();
        f.seek(start_);
        return QString::fromUtf8(f.readAll());
    }
    bool has(const QString& part) const { return text().contains(part); }
    int count(const QString& part) const { return text().count(part); }

private:
    QString path_;
    qint64 start_ = 0;
};

// Reports go to a loopback address and stay queued, so their texts can be read back.
class Reports {
public:
    Reports() {
        AppConstants& c = TestEnv::constants();
        saved_ = c.serverBaseURL;
        Logger::resetForTests();
        c.serverBaseURL = QStringLiteral("http://127.0.0.1:9/app_qo/");
        Logger::setOnlineCheck([] { return true; });
        Logger::setReportSender([this](const QString& url) { sent_ << url; });
    }
    ~Reports() {
        Logger::resetForTests();
        TestEnv::constants().serverBaseURL = saved_;
    }
    // The decoded texts of the queued reports whose kind is `kind` ("err(", "stat(").
    QStringList texts(const QString& kind) const {
        QStringList out;
        for (const QString& url : sent_ + Logger::reportQueueSnapshot()) {
            if (!url.contains(QStringLiteral("daten=") + kind)) continue;
            const int a = url.indexOf(QStringLiteral("eco64start")) + 10;
            const int b = url.indexOf(QStringLiteral("eco64end"));
            const QByteArray b64 = QByteArray::fromPercentEncoding(url.mid(a, b - a).toLatin1());
            out << QString::fromUtf8(QByteArray::fromBase64(b64));
        }
        return out;
    }

private:
    QString saved_;
    QStringList sent_;
};

// Records what the shell asks of the main window.
class FakeMainWindow : public QWidget, public MainWindowInterface {
public:
    FakeMainWindow() {
        popup = new QComboBox(this);
        scanTimer = std::make_unique<AppTimer>(QStringLiteral("Timer_iDevices_search"), 0,
                                               [this](AppTimer&) { ++scans; });
        launchFade = std::make_unique<AppTimer>(QStringLiteral("LaunchFadeTimer"), 1, [this](AppTimer& t) {
            calls << QStringLiteral("fade tick");
            if (++fadeTicks >= fadeLength) t.setMode(AppTimer::ModeOff);
        });
        quitFade = std::make_unique<AppTimer>(QStringLiteral("QuitFadeTimer"), 1, [this](AppTimer& t) {
            if (++quitFadeTicks >= fadeLength) t.setMode(AppTimer::ModeOff);
        });
    }
    QWidget* widget() override { return this; }
    bool ScanRunning() const override { return scanRunning; }
    AppTimer* Timer_iDevices_search() override { return scanTimer.get(); }
    AppTimer* LaunchFadeTimer() override { return hasLaunchFade ? launchFade.get() : nullptr; }
    AppTimer* QuitFadeTimer() override { return hasQuitFade ? quitFade.get() : nullptr; }
    MessageGrid* LogView() override { return nullptr; }
    QComboBox* DevicePopup() override { return popup; }
    bool PreviewPlaying() const override { return previewPlaying; }
    bool LibraryWorkRunning() const override { return libraryWorkRunning; }
    void ShowLogPane(const QString& mode) override { calls << QStringLiteral("ShowLogPane ") + mode; }
    void ShowOptionsPane(const QString& mode, int step) override {
        calls << QStringLiteral("ShowOptionsPane %1 %2").arg(mode).arg(step);
    }
    void SetTransparency(int level) override {
        calls << QStringLiteral("SetTransparency %1 %2").arg(level).arg(isVisible() ? "shown" : "hidden");
    }
    void SaveWindowPosition() override {}
    void RestoreWindowPosition() override { calls << QStringLiteral("RestoreWindowPosition"); }
    void AddMenuHandlers(MenuCommandRouter&) override { calls << QStringLiteral("AddMenuHandlers"); }

    QComboBox* popup = nullptr;
    std::unique_ptr<AppTimer> scanTimer, launchFade, quitFade;
    bool scanRunning = false;
    bool previewPlaying = false;
    bool libraryWorkRunning = false;
    bool hasLaunchFade = true;
    bool hasQuitFade = true;
    int scans = 0;
    int fadeTicks = 0;
    int quitFadeTicks = 0;
    int fadeLength = 5;
    QStringList calls;
};

}  // namespace apptest
