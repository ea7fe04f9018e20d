/*
 * Runs an action on a QTimer whose mode and period can be changed from other threads too. A change
 * is stored at once, then applied to the QTimer on the thread that owns it; timeouts lead through
 * onTimeout to fireNow, which runs the action.
 */
#include "core/AppTimer.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "core/Exceptions.h"
#include "core/SafeCall.h"
#include "core/Threads.h"

AppTimer::AppTimer(QString name, int periodMs, Action action, QObject* parent)
    : QObject(parent), name_(std::move(name)), action_(std::move(action)) {
    period_ = periodMs;
    timer_ = new QTimer(this);
    timer_->setSingleShot(false);
    connect(timer_, &QTimer::timeout, this, &AppTimer::onTimeout);
}

AppTimer::~AppTimer() = default;

void AppTimer::storeMode(int mode) {
    {
        // Storing under the lock keeps waitWhileMode from missing a change between its check and
        // its sleep; the atomic's own notify wakes waitUntilOff.
        std::lock_guard<std::mutex> lock(modeMutex_);
        mode_ = mode;
    }
    mode_.notify_all();
    modeChanged_.notify_all();
    if (modeWatch_) modeWatch_();
}

void AppTimer::waitWhileMode(int mode, int maxMs) const {
    std::unique_lock<std::mutex> lock(modeMutex_);
    modeChanged_.wait_for(lock, std::chrono::milliseconds(maxMs), [this, mode] { return mode_.load() != mode; });
}

void AppTimer::waitUntilOff() const {
    for (int m = mode_.load(); m != ModeOff; m = mode_.load()) mode_.wait(m);
}

void AppTimer::setMode(int mode) {
    storeMode(mode);
    if (QThread::currentThread() == thread()) {
        applyOnOwnerThread();
    } else {
        Threads::postTo(this, [this] { applyOnOwnerThread(); });
    }
}

void AppTimer::setPeriod(int ms) {
    // A new period restarts the countdown of a running timer: 900 ms into 1000, a change to 500
    // fires 500 ms later.
    period_ = ms;
    if (QThread::currentThread() == thread()) {
        applyOnOwnerThread();
    } else {
        Threads::postTo(this, [this] { applyOnOwnerThread(); });
    }
}

void AppTimer::setAction(Action action) { action_ = std::move(action); }

void AppTimer::applyOnOwnerThread() {
    const int m = mode_.load();
    if (m == ModeOff) {
        timer_->stop();
        return;
    }
    timer_->setInterval(period_.load());
    timer_->start();
}

void AppTimer::onTimeout() {
    if (mode_.load() == ModeSingle) {
        // Turned off before the action runs, so a mode set by the action itself is not
        // overwritten.
        storeMode(ModeOff);
        timer_->stop();
    } else if (mode_.load() == ModeOff) {
        timer_->stop();
        return;
    }
    fireNow();
}

void AppTimer::fireNow() {
    // A call arriving while the action runs is dropped, not queued.
    bool expected = false;
    if (!running_.compare_exchange_strong(expected, true)) return;  // never re-enter
    struct Reset {
        std::atomic<bool>& f;
        ~Reset() { f = false; }
    } reset{running_};
    if (action_) {
        safeCall(QStringLiteral("Timer ") + name_, [this] { action_(*this); });
    }
}

#include "moc_AppTimer.cpp"
