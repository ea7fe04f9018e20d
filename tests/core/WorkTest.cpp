// Work leaves the main thread one way: a job's body runs on a pool thread (also when the
// main thread waits for it at once), its failure comes back as ok false, and its step
// comes back queued on the context's thread, never inside the call, or not at all once the
// context has gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/SafeCall.h"
#include "core/Work.h"

namespace {

// The step's outcome once the queued calls have been delivered.
struct Outcome {
    std::optional<bool> ok;
    QThread* stepThread = nullptr;
};

}  // namespace

TEST(Work, AJobWaitedForAtOnceStillRunsOnAPoolThread) {
    for (bool longWorker : {false, true}) {
        SCOPED_TRACE(longWorker);
        for (int i = 0; i < 50; ++i) {
            std::atomic<QThread*> ranOn{nullptr};
            const auto body = [&ranOn] { ranOn = QThread::currentThread(); };
            const QFuture<bool> job =
                longWorker ? Work::runLong(QStringLiteral("test"), body) : Work::run(QStringLiteral("test"), body);
            Work::wait(job);
            ASSERT_NE(ranOn.load(), nullptr);
            EXPECT_NE(ranOn.load(), QThread::currentThread());
            EXPECT_TRUE(job.result());
        }
    }
}

TEST(Work, TheStepComesBackQueuedOnTheContextWithWhetherTheBodyReturned) {
    const auto quiet = setUnhandledExceptionHandler([](const RuntimeException&, const QString&) {});
    struct Case {
        const char* name;
        bool throws;
        bool doneBeforeThen;  // the job has ended before the step is attached
    } cases[] = {
        {"returns, step attached while it runs", false, false},
        {"returns, step attached after its end", false, true},
        {"throws", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QObject context;
        auto outcome = std::make_shared<Outcome>();
        auto release = std::make_shared<std::atomic<bool>>(c.doneBeforeThen);
        const QFuture<bool> job = Work::run(QStringLiteral("test"), [release, throws = c.throws] {
            release->wait(false);
            if (throws) throw std::runtime_error("failed");
        });
        if (c.doneBeforeThen) Work::wait(job);
        Work::then(job, &context, [outcome](bool ok) {
            outcome->ok = ok;
            outcome->stepThread = QThread::currentThread();
        });
        EXPECT_FALSE(outcome->ok.has_value()) << "never inside the call";
        *release = true;
        release->notify_all();
        Work::wait(job);
        QCoreApplication::sendPostedEvents();
        ASSERT_TRUE(outcome->ok.has_value());
        EXPECT_EQ(*outcome->ok, !c.throws);
        EXPECT_EQ(outcome->stepThread, QThread::currentThread());
    }
    setUnhandledExceptionHandler(quiet);
}

TEST(Work, AStepWhoseContextHasGoneIsDropped) {
    auto ran = std::make_shared<bool>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    const QFuture<bool> job = Work::run(QStringLiteral("test"), [release] { release->wait(false); });
    {
        QObject context;
        Work::then(job, &context, [ran](bool) { *ran = true; });
    }
    *release = true;
    release->notify_all();
    Work::wait(job);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(*ran);
}

// The program's end waits for a job and a long worker still running, but only so long.
TEST(Work, TheEndWaitsForRunningWorkWithinItsBound) {
    for (bool longWorker : {false, true}) {
        SCOPED_TRACE(longWorker);
        std::atomic<bool> release{false};
        std::atomic<bool> finished{false};
        auto body = [&] {
            while (!release.load()) QThread::msleep(2);
            QThread::msleep(50);
            finished = true;
        };
        const QFuture<bool> job = longWorker ? Work::runLong(QStringLiteral("late"), body)
                                             : Work::run(QStringLiteral("late"), body);
        EXPECT_FALSE(Work::waitForAll(30));  // still held: the bound ends the wait
        EXPECT_FALSE(finished.load());
        release = true;
        Work::waitForAll(10000);
        EXPECT_TRUE(finished.load());
        Work::wait(job);
    }
}
