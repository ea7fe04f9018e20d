#pragma once
// For tests of work moved off the main thread: a stand-in's call blocks in wait() (on the
// worker) until the test lets it answer, and the test runs the event loop meanwhile.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/Threads.h"

class LateAnswer {
public:
    ~LateAnswer() { answer(); }  // nothing is left waiting on a test that failed early

    // The stand-in's side: notes the call and its thread, then waits for answer(). Called
    // on the main thread (the fault these tests look for) it answers at once: the test
    // fails on calledOnMain() rather than hang.
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        onMain_ = Threads::isMainThread();
        entered_ = true;
        if (onMain_) return;
        cv_.wait(lock, [this] { return answered_; });
    }
    void answer() {
        {
            std::lock_guard<std::mutex> lock(m_);
            answered_ = true;
        }
        cv_.notify_all();
    }
    bool entered() const { return entered_.load(); }
    bool calledOnMain() const { return onMain_.load(); }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool answered_ = false;
    std::atomic<bool> entered_{false};
    std::atomic<bool> onMain_{false};
};

// Runs the event loop until `done` or `limitMs` (a test that would else hang); answers done().
inline bool runEventsUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs the event loop until `late` has been called and a zero-interval timer has ticked
// `ticks` times meanwhile: the loop went on while the call waited.
inline bool ticksWhileWaiting(const LateAnswer& late, int ticks = 20) {
    int ticked = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticked] { ++ticked; });
    ticker.start(0);
    return runEventsUntil([&] { return ticked >= ticks && late.entered(); });
}
