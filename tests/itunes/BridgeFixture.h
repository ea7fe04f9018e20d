#pragma once
// A bridge on fakes: a scripted AppleScript engine, a process table in which the stand-in
// runs or not (with a start time), a registry that names the stand-in's program, a version
// file beside it, and a sleeper that records the bridge's waits instead of waiting.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <atomic>
#include <thread>

#include "core/Globals.h"
#include "core/LoggerTestFakes.h"
#include "itunes/ITunesBridge.h"
#include "platform/applescript/AppleScript.h"
#include "platform/apps/AppRegistry.h"
#include "platform/defaults/Defaults.h"
#include "platform/processes/ProcessTable.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

struct Wait {
    int ms;
    bool processEvents;
    bool operator==(const Wait& o) const { return ms == o.ms && processEvents == o.processEvents; }
};

class BridgeFixture : public LoggerFixture {
protected:
    void SetUp() override {
        LoggerFixture::SetUp();
        // Every test starts as in a fresh process: no iTunes preferences, no backup of them.
        QFile::remove(Defaults::fileFor(ITunesBridge::kBundleId));
        QFile::remove(ITunesBridge::prefsBackupPath());
        QFile::remove(ITunesBridge::prefsBackupNotePath());
        engine = std::make_shared<ScriptedAppleScriptEngine>();
        AppleScriptEngine::setCurrent(engine);
        processes = std::make_shared<FakeProcessTable>();
        ProcessTable::setCurrent(processes);
        registry = std::make_shared<FakeAppRegistry>();
        AppRegistry::setCurrent(registry);
        folder = TestEnv::freshFolder(QStringLiteral("itunes")).posixPath();
        program = folder + QStringLiteral("/bin/ferrylark-itunes");
        QDir().mkpath(folder + QStringLiteral("/bin"));
        QFile exe(program);
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        exe.close();
        registry->add(ITunesBridge::kBundleId, program);
        setVersionFile(QStringLiteral("12.1.3"));
        bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        bridge->setSleeper([this](int ms, bool events) {
            std::lock_guard<std::mutex> lock(waitsMutex);
            waits.push_back({ms, events});
        });
    }
    void TearDown() override {
        bridge.reset();
        AppleScriptEngine::setCurrent(nullptr);
        ProcessTable::setCurrent(nullptr);
        AppRegistry::setCurrent(nullptr);
        App::Quitting.resetForTests();
        LoggerFixture::TearDown();
    }

    // The version file the stand-in installs: bin/../share/ferrylark-itunes/version.plist.
    void setVersionFile(const QString& version, bool withKey = true) {
        const QString dir = folder + QStringLiteral("/share/ferrylark-itunes");
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/version.plist"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
        if (withKey) text += "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version.toUtf8() + "</string>\n";
        text += "\t<key>CFBundleVersion</key>\n\t<string>9999</string>\n</dict>\n</plist>\n";
        f.write(text);
    }
    void removeVersionFile() { QFile::remove(folder + QStringLiteral("/share/ferrylark-itunes/version.plist")); }

    // The stand-in as a process of this user, started at `startTime` (seconds since the epoch).
    void runStandIn(qint64 startTime = 1'700'000'000) {
        processes->remove(500);
        ProcessInfo p;
        p.pid = 500;
        p.uid = processes->selfUid;
        p.name = QStringLiteral("ferrylark-itunes");
        p.executable = program;
        p.arguments = {program};
        p.startTime = startTime;
        processes->add(p);
    }
    void stopStandIn() { processes->remove(500); }

    // Runs `body` on a worker thread while this (main) thread keeps its events going, so
    // the logger's display timer serves the worker's messages.
    template <class F>
    void onWorker(F body) {
        std::atomic<bool> done{false};
        std::thread t([&] {
            body();
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        t.join();
        drainDisplay();
    }

    // The lines of the log file written since the test began.
    QStringList logLines() { return withoutStamps(newLog()).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
    QStringList shown() {
        drainDisplay();
        return grid.texts();
    }
    // The lines shown in red since the grid was last cleared.
    QStringList redLines() {
        drainDisplay();
        QStringList out;
        for (const FakeGrid::Row& row : grid.rows)
            if (row.style.colorRgb == 0xFF0000u) out << row.text;
        return out;
    }

    std::shared_ptr<ScriptedAppleScriptEngine> engine;
    std::shared_ptr<FakeProcessTable> processes;
    std::shared_ptr<FakeAppRegistry> registry;
    std::shared_ptr<ITunesBridge> bridge;
    QString folder;
    QString program;
    std::mutex waitsMutex;
    std::vector<Wait> waits;
};
