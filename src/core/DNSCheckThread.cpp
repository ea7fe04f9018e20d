/*
 * Turns a host name into a yes or no on whether it resolves, without tying the caller to a slow
 * lookup. Check constructs a DNSCheckThread, whose constructor copies the current resolver and
 * hands the lookup to Work::run. The job stores its addresses in the State, then clears running
 * and wakes the waiter. Check then judges by the stored addresses, not by how the wait ended.
 */
#include "core/DNSCheckThread.h"

#include <QHostAddress>
#include <QHostInfo>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/Logger.h"
#include "core/Work.h"

// The mutex guards both running and lookup. running starts out true, so a job that has not begun
// yet is not taken for one that has ended.
struct DNSCheckThread::State {
    std::mutex m;
    std::condition_variable cv;
    bool running = true;
    std::optional<QStringList> lookup;
};

namespace {

std::mutex g_resolverMutex;
DNSCheckThread::Resolver g_resolver;

QStringList systemResolve(const QString& host) {
    QStringList out;
    const QHostInfo info = QHostInfo::fromName(host);
    // An error gives an empty list rather than a throw, so Check returns false without logging
    // "dns lookup failed".
    if (info.error() != QHostInfo::NoError) return out;
    for (const QHostAddress& a : info.addresses()) out << a.toString();
    return out;
}

void logIf(const QString& flag, const QString& text) {
    if (flag == QStringLiteral("log")) Logger::lg(text);
}

}  // namespace

void DNSCheckThread::setResolver(Resolver resolver) {
    std::lock_guard<std::mutex> lock(g_resolverMutex);
    g_resolver = std::move(resolver);
}

DNSCheckThread::DNSCheckThread(const QString& host, const QString& logFlag)
    : state_(std::make_shared<State>()), hostName_(host), logFlag_(logFlag) {
    Resolver resolver;
    {
        // Only the copy is made under the lock; the lookup runs without it, so a slow one does not
        // hold up setResolver.
        std::lock_guard<std::mutex> lock(g_resolverMutex);
        resolver = g_resolver;
    }
    if (!resolver) resolver = &systemResolve;
    // The thread owns copies of everything it uses; nobody waits for it to end.
    auto state = state_;
    Work::run(QStringLiteral("DNSCheckThread"), [state, host, logFlag, resolver] {
        // The destructor clears running on every way out, including the return after a throw.
        struct Done {
            std::shared_ptr<State> s;
            ~Done() {
                {
                    std::lock_guard<std::mutex> lock(s->m);
                    s->running = false;
                }
                s->cv.notify_all();
            }
        } done{state};
        logIf(logFlag, QStringLiteral("dns thread started"));
        QStringList addresses;
        try {
            addresses = resolver(host);
        } catch (...) {
            // A failed lookup, settled before the check is told the thread ended: a report
            // made after that could outlive what it uses.
            return;
        }
        // Declared after done, so it is destroyed first and the mutex is free when Done locks it
        // again; the other order would deadlock.
        std::lock_guard<std::mutex> lock(state->m);
        state->lookup = std::move(addresses);
    });
}

bool DNSCheckThread::isRunning() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->running;
}

std::optional<QStringList> DNSCheckThread::lookup() const {
    std::lock_guard<std::mutex> lock(state_->m);
    return state_->lookup;
}

bool DNSCheckThread::Check(const QString& host, int timeoutSeconds, const QString& logFlag) {
    DNSCheckThread thread(host, logFlag);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    const bool logging = logFlag == QStringLiteral("log");
    State& s = *thread.state_;
    {
        // Woken by the lookup's end; with the log flag, a line a second meanwhile.
        std::unique_lock<std::mutex> lock(s.m);
        while (s.running && std::chrono::steady_clock::now() < deadline) {
            if (logging) {
                // Logging happens unlocked so the job can finish meanwhile; wait_until tests
                // running before it sleeps, so that wake-up is not lost.
                lock.unlock();
                Logger::lg(QStringLiteral("dns thread waiting..."));
                lock.lock();
            }
            // With a limit of 3 seconds and 2.5 gone, the earlier of 3 and 3.5 is taken, so the
            // last wait stops at the deadline.
            const auto until = logging ? std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)) : deadline;
            s.cv.wait_until(lock, until, [&] { return !s.running; });
        }
        const bool ended = !s.running;
        lock.unlock();
        logIf(logFlag, ended ? QStringLiteral("dns thread ended") : QStringLiteral("dns thread timed out"));
    }
    // Read also after a time-out: a lookup that completed just now still counts.
    const std::optional<QStringList> found = thread.lookup();
    if (!found) {
        logIf(logFlag, QStringLiteral("dns lookup failed"));
        return false;
    }
    if (found->isEmpty()) return false;
    logIf(logFlag, QStringLiteral("dns address: ") + found->first());
    return true;
}
