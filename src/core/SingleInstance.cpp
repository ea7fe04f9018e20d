#include "core/SingleInstance.h"

#include <QFileInfo>
#include <memory>
#include <mutex>

#include "core/App.h"
#include "core/ExceptionReporter.h"
#include "core/Logger.h"
#include "core/TextCI.h"
#include "platform/instance/InstanceLock.h"
#include "platform/processes/ProcessTable.h"

namespace InstanceGuard {
namespace {
std::mutex g_mutex;
std::unique_ptr<InstanceLock> g_lock;
}  // namespace

InstanceLock* instanceMutex() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lock.get();
}

void release() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lock.reset();
}

void resetForTests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lock.reset();
}

bool isAnotherInstanceRunning() {
    const QString appName = App::requireConstants().appName;
    InstanceLock::Result result;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lock = std::make_unique<InstanceLock>(appName + QStringLiteral(" protect123"));
        result = g_lock->tryAcquire();
    }
    if (result == InstanceLock::Result::CannotCreate) {
        Logger::lg(QStringLiteral("Mutex Nil"));
        return true;
    }
    if (result == InstanceLock::Result::HeldElsewhere) {
        if (ExceptionReporter::debugLevelApp.load() >= 1) Logger::lg(QStringLiteral("Mutex vorhanden"));
        return true;
    }

    // The lock is ours. A copy that holds no lock (one started before it existed) is
    // still seen in this user's processes.
    auto table = ProcessTable::current();
    const auto processes = table->userProcesses();
    if (!processes) {
        // The lock already keeps a second copy out; an unreadable /proc does not stop start-up.
        Logger::lg(QStringLiteral("Could not get process list."), QStringLiteral("toUser, sendErrMsg"));
        return false;
    }
    const qint64 self = table->ownPid();
    for (const ProcessInfo& p : *processes) {
        if (p.pid == self) continue;
        if (TextCI::equals(p.programName(), appName)) return true;
    }
    return false;
}

}  // namespace InstanceGuard
