#include "core/Threads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <chrono>

#include "core/SafeCall.h"

namespace Threads {

namespace {
std::atomic<QThread*> g_fallbackMain{nullptr};
}

bool isMainThread() {
    if (auto app = QCoreApplication::instance()) return QThread::currentThread() == app->thread();
    QThread* expected = nullptr;
    g_fallbackMain.compare_exchange_strong(expected, QThread::currentThread());
    return g_fallbackMain.load() == QThread::currentThread();
}

void yield() { std::this_thread::yield(); }

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::thread start(const QString& name, std::function<void()> body) {
    return std::thread([name, body = std::move(body)] { safeCall(name, body); });
}

void postToMain(std::function<void()> fn) {
    auto app = QCoreApplication::instance();
    if (!app || isMainThread()) {
        safeCall(QStringLiteral("postToMain"), fn);
        return;
    }
    QMetaObject::invokeMethod(app, [fn = std::move(fn)] { safeCall(QStringLiteral("postToMain"), fn); },
                              Qt::QueuedConnection);
}

}  // namespace Threads
