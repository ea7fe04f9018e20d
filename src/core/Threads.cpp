/*
 * Tells the main thread from the others, yields and sleeps, and queues calls onto the thread of
 * another object, with both immediate and queued calls going through safeCall.
 */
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
}  // namespace

#if defined(__SANITIZE_THREAD__)
std::recursive_mutex& handoverLock() {
    static std::recursive_mutex lock;
    return lock;
}
#endif

bool isMainThread() {
    if (auto app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    QThread* expected = nullptr;
    // Stores the caller only while the pointer is still null, so the first thread to ask keeps the
    // role until an application object exists.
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
        // Declaring the destructor suppresses the implicit move, which would leave fn being copied
        // instead.
        Call(Call&&) = default;
        ~Call() { takeHandover(); }
        void operator()() const {
            takeHandover();
            safeCall(QStringLiteral("postTo"), fn);
        }
    };
    // Held until invokeMethod returns, so in a ThreadSanitizer build the receiver's takeHandover
    // waits for the queuing to end.
    [[maybe_unused]] Handover guard;
    QMetaObject::invokeMethod(context, Call(std::move(fn)), Qt::QueuedConnection);
}

}  // namespace Threads
