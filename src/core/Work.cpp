#include "core/Work.h"

#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QPromise>
#include <memory>

#include "core/SafeCall.h"
#include "core/Threads.h"

namespace Work {

namespace {

// Made once and never destroyed: the program's end waits for them within a bound
// (waitForAll), where the global pool would be waited for without one.
QThreadPool* makePool(int maxThreads) {
    auto* pool = new QThreadPool;
    pool->setMaxThreadCount(maxThreads);
    return pool;
}

// A promise of our own rather than QtConcurrent::run: a future made by the latter lets a
// wait for a job that a pool thread has not picked up yet run the job on the waiting
// thread (a window's destructor would run a library job on the main thread).
QFuture<bool> start(QThreadPool& pool, const QString& name, std::function<void()> body) {
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    [[maybe_unused]] Threads::Handover handover;
    pool.start([promise, name, body = std::move(body)] {
        Threads::takeHandover();
        const bool returned = safeCall(name, body);
        [[maybe_unused]] Threads::Handover done;
        promise->addResult(returned);
        promise->finish();
    });
    return future;
}

}  // namespace

// Jobs wait on disks, iTunes and the network rather than compute: many may wait at once.
QThreadPool& jobs() {
    static QThreadPool* pool = makePool(32);
    return *pool;
}

// One thread per worker: reads and copies run for minutes side by side.
QThreadPool& workers() {
    static QThreadPool* pool = makePool(256);
    return *pool;
}

QFuture<bool> run(const QString& name, std::function<void()> body) { return start(jobs(), name, std::move(body)); }

QFuture<bool> runLong(const QString& name, std::function<void()> body) {
    return start(workers(), name, std::move(body));
}

void wait(const QFuture<bool>& future) {
    QFuture<bool>(future).waitForFinished();
    Threads::takeHandover();
}

bool waitForAll(int boundMs) {
    QDeadlineTimer deadline(boundMs);
    const bool jobsDone = jobs().waitForDone(int(deadline.remainingTime()));
    const bool workersDone = workers().waitForDone(int(deadline.remainingTime()));
    return jobsDone && workersDone;
}

void then(const QFuture<bool>& future, QObject* context, std::function<void(bool ok)> step) {
    // A watcher on the context's thread hears the end through Qt's own events, always
    // queued, and the connection to the context goes with it: nothing ever posts to a
    // context being destroyed on its thread.
    auto* watcher = new QFutureWatcher<bool>;
    watcher->moveToThread(context->thread());
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, step = std::move(step)] {
        Threads::takeHandover();
        const QFuture<bool> done = watcher->future();
        const bool ok = done.resultCount() > 0 && done.result();
        safeCall(QStringLiteral("Work step"), [&step, ok] { step(ok); });
    });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    watcher->setFuture(future);
}

}  // namespace Work
