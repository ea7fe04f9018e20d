#include "core/Threads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/SafeCall.h"

namespace Threads {

namespace {
std::atomic<QThread*> g_fallbackMain{nullptr};

#if defined(__SANITIZE_THREAD__)
// Qt's event queue hands a queued call over through locks ThreadSanitizer cannot see (Qt
// is not built with it), so it takes the call's captures for a race. In such a build a
// lock held while posting and taken by the call (or by its end, when it never runs) shows
// it the handover. Recursive: the call's copies made while posting end under the lock.
std::recursive_mutex g_handover;
struct PostGuard : std::lock_guard<std::recursive_mutex> {
    PostGuard() : std::lock_guard<std::recursive_mutex>(g_handover) {}
};
void takeOver() { std::lock_guard<std::recursive_mutex> lock(g_handover); }
#else
struct PostGuard {};
void takeOver() {}
#endif
}  // namespace

bool isMainThread() {
    if (auto app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    QThread* expected = nullptr;
    g_fallbackMain.compare_exchange_strong(expected, QThread::currentThread());
    return g_fallbackMain.load() == QThread::currentThread();
}

void yield() { std::this_thread::yield(); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void postTo(QObject* context, std::function<void()> fn) {
    if (!context) {
        safeCall(QStringLiteral("postTo"), fn);
        return;
    }
    // The call, run or dropped with its context, takes the handover before anything of it
    // is touched on the receiving thread.
    struct Call {
        std::function<void()> fn;
        Call(std::function<void()> f) : fn(std::move(f)) {}
        Call(const Call&) = default;
        Call(Call&&) = default;
        ~Call() { takeOver(); }
        void operator()() const {
            takeOver();
            safeCall(QStringLiteral("postTo"), fn);
        }
    };
    [[maybe_unused]] PostGuard guard;
    QMetaObject::invokeMethod(context, Call(std::move(fn)), Qt::QueuedConnection);
}

}  // namespace Threads
