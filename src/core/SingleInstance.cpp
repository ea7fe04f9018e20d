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
QString g_notice;

QString withoutDeletedMark(QString path) {
    if (path.endsWith(QStringLiteral(" (deleted)"))) path.chop(10);
    return path;
}

// A copy of the program that runs on its own: one that holds a lock of this name in a
// folder other than ours (started with another runtime folder), and started before this
// process, so that of two such copies only the later one stops. A copy that failed to
// take our lock holds none: it is stopping by itself, and counting it would stop both.
bool otherCopyRuns(const QString& appName, const QString& lockFile, const QString& ownLock) {
    auto table = ProcessTable::current();
    const auto processes = table->userProcesses();
    if (!processes) {
        // The lock already keeps a second copy out; an unreadable /proc does not stop start-up.
        Logger::lg(QStringLiteral("Could not get process list."), QStringLiteral("toUser, sendErrMsg"));
        return false;
    }
    const qint64 self = table->ownPid();
    const auto me = table->process(self);
    const qint64 myTicks = me ? me->startTicks : -1;
    const auto startedLater = [&](const ProcessInfo& p) {
        if (p.startTicks < 0 || myTicks < 0) return false;
        return p.startTicks > myTicks || (p.startTicks == myTicks && p.pid > self);
    };
    for (const ProcessInfo& p : *processes) {
        if (p.pid == self || !TextCI::equals(p.programName(), appName) || startedLater(p)) continue;
        const auto files = table->filesOpenForWriting(p.pid);
        if (!files) continue;
        for (const QString& f : *files) {
            const QString path = withoutDeletedMark(f);
            if (QFileInfo(path).fileName() == lockFile && path != ownLock) return true;
        }
    }
    return false;
}
}  // namespace

InstanceLock* instanceMutex() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lock.get();
}

QString notice() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_notice;
}

void release() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lock.reset();
}

void resetForTests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lock.reset();
    g_notice.clear();
}

bool isAnotherInstanceRunning() {
    const QString appName = App::requireConstants().appName;
    const QString name = appName + QStringLiteral(" protect123");
    InstanceLock::Result result;
    QString ownLock, whyNot;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lock = std::make_unique<InstanceLock>(name);
        result = g_lock->tryAcquire();
        g_notice.clear();
        if (result == InstanceLock::Result::Acquired) ownLock = QFileInfo(g_lock->path()).canonicalFilePath();
        whyNot = g_lock->whyNot();
    }
    if (result == InstanceLock::Result::HeldElsewhere) {
        if (ExceptionReporter::debugLevelApp.load() >= 1) Logger::lg(QStringLiteral("Mutex vorhanden"));
        return true;
    }
    if (result == InstanceLock::Result::CannotCreate) {
        // No copy is known to run: the start goes on, and the user is told once.
        Logger::lg(QStringLiteral("Mutex Nil"));
        const QString text = QStringLiteral("A second copy of ") + appName +
                             QStringLiteral(" could not be detected: no folder of this user can hold its lock (") +
                             whyNot + QStringLiteral(").");
        Logger::lg(text);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_notice = text;
    }
    return otherCopyRuns(appName, InstanceLock::fileName(name), ownLock);
}

}  // namespace InstanceGuard
