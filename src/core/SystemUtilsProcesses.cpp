// Finding, launching, testing, quitting and raising other programs by bundle identifier.
// Identifiers map to programs through the platform's application registry; processes
// are this user's, read from /proc.
#include <QElapsedTimer>
#include <QFileInfo>
#include <map>
#include <mutex>
#include <optional>

#include "core/App.h"
#include "core/SystemUtils.h"
#include "core/TextCI.h"
#include "core/Threads.h"
#include "platform/apps/AppRegistry.h"
#include "platform/processes/ProcessTable.h"

namespace SystemUtils {
namespace {

constexpr int kWaitStepMs = 100;

std::optional<AppEntry> lookUp(const QString& bundleId) {
    if (auto* c = App::Constants()) LinuxAppRegistry::setOwnBundleId(c->bundleIdentifier);
    return AppRegistry::current()->find(bundleId);
}

// A process runs the program when its executable, its argv[0] or its command name
// (cut to 15 characters by the kernel) names it.
bool runsProgram(const ProcessInfo& p, const AppEntry& app) {
    if (!p.executable.isEmpty()) {
        QString exe = p.executable;
        if (exe.endsWith(QStringLiteral(" (deleted)"))) exe.chop(10);
        if (exe == app.program || QFileInfo(exe).fileName() == app.executableName) return true;
    }
    if (!p.arguments.isEmpty() && QFileInfo(p.arguments.first()).fileName() == app.executableName) return true;
    return p.name == app.executableName.left(15);
}

// The process last found running each program, by program path. The import asks
// whether iTunes runs twice per file: one process read instead of a walk over all.
std::mutex g_foundMutex;
std::map<QString, qint64> g_found;

// The process walk: the first of this user's processes that runs the program (the one
// found last time while it still runs it).
std::optional<ProcessInfo> findProcess(const QString& bundleId) {
    const auto app = lookUp(bundleId);
    if (!app) return std::nullopt;
    const auto table = ProcessTable::current();
    if (app->sessionProcess) {
        const qint64 pid = app->sessionProcess();
        const auto p = pid > 0 ? table->process(pid) : std::nullopt;
        if (p && p->uid == table->ownUid() && runsProgram(*p, *app)) return p;
        return std::nullopt;
    }
    qint64 known = 0;
    {
        std::lock_guard<std::mutex> lock(g_foundMutex);
        auto it = g_found.find(app->program);
        if (it != g_found.end()) known = it->second;
    }
    if (known > 0) {
        const auto p = table->process(known);
        if (p && p->uid == table->ownUid() && runsProgram(*p, *app)) return p;
    }
    const auto list = table->userProcesses();
    if (!list) return std::nullopt;
    for (const ProcessInfo& p : *list) {
        if (!runsProgram(p, *app)) continue;
        std::lock_guard<std::mutex> lock(g_foundMutex);
        g_found[app->program] = p.pid;
        return p;
    }
    return std::nullopt;
}

// Waits until `done` holds or the time limit passes: tests first, then 0.1 s steps.
bool waitFor(const QElapsedTimer& started, double timeoutSeconds, const std::function<bool()>& done) {
    for (;;) {
        if (done()) return true;
        Threads::sleepMs(kWaitStepMs);
        if (double(started.elapsed()) / 1000.0 > timeoutSeconds) return false;
        Threads::yield();
    }
}

}  // namespace

FolderItem app_find(const QString& bundleId) {
    const auto app = lookUp(bundleId);
    return app ? FolderItem(app->program) : FolderItem();
}

bool process_isRunning(const QString& bundleId) { return findProcess(bundleId).has_value(); }

bool app_launch(const QString& bundleId, double timeoutSeconds, const QString& mode,
                const std::function<bool()>& gaveUp) {
    QElapsedTimer started;
    started.start();
    const auto app = lookUp(bundleId);
    if (!app) return false;
    // "Hide", "Bring to front" and the default "don't switch" are the desktop's to honour:
    // a program started here opens as its own windows decide.
    Q_UNUSED(mode);
    // A program that runs already is not started a second time.
    if (!process_isRunning(bundleId) && !ProcessTable::current()->launchDetached(app->program, {})) return false;
    bool refused = false;
    const bool running = waitFor(started, timeoutSeconds, [&] {
        if (process_isRunning(bundleId)) return true;
        refused = gaveUp && gaveUp();
        return refused;
    });
    return running && !refused;
}

bool app_quit(const QString& bundleId, double timeoutSeconds) {
    QElapsedTimer started;
    started.start();
    const auto p = findProcess(bundleId);
    if (!p) return true;
    ProcessTable::current()->terminate(p->pid);
    return waitFor(started, timeoutSeconds, [&] { return !process_isRunning(bundleId); });
}

ProcessStart process_startTime(const QString& bundleId) {
    ProcessStart out;
    const auto app = lookUp(bundleId);
    const auto list = ProcessTable::current()->userProcesses();
    if (!list) return out;
    out.listReadable = true;
    if (!app) return out;
    if (app->sessionProcess) {
        if (const auto p = findProcess(bundleId)) {
            out.running = true;
            out.startTime = p->startTime;
            out.pid = p->pid;
        }
        return out;
    }
    for (const ProcessInfo& p : *list) {
        if (!runsProgram(p, *app)) continue;
        out.running = true;
        out.startTime = p.startTime;
        out.pid = p.pid;
        break;
    }
    return out;
}

bool process_bringToFront(const QString& bundleId) {
    const auto p = findProcess(bundleId);
    if (!p) return false;
    ProcessTable::current()->bringToFront(p->pid);
    return true;
}

}  // namespace SystemUtils
