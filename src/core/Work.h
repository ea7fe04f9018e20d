#pragma once
// The one way work leaves the main thread and comes back to it.
//
// `run` starts a one-shot job (a lookup, a library round trip, a poll: seconds at most) on
// the jobs pool; `runLong` starts a worker that may block for minutes (a device read, a
// copy, a download) on a pool of its own, so those never starve the jobs (QThreadPool,
// each job fulfilling a QPromise). Both run the body inside safeCall(name, ...): no
// exception leaves it, and the future's result says whether the body returned. `then` brings a step back to a context object's thread once
// the job is done; the step is dropped when the context is gone by then. Whatever else a
// job hands to a thread goes through QMetaObject::invokeMethod queued (Threads::postTo).
//
// Whoever needs a job to be done waits for its future (Work::wait). At the program's end
// both pools are waited for, within a bound (waitForAll), before the statics go: a job
// nobody waits for (a network check slower than its caller) may still be running then.
#include <QFuture>
#include <QString>
#include <functional>

class QObject;
class QThreadPool;

namespace Work {

QThreadPool& jobs();
QThreadPool& workers();

// Starts body on the jobs pool. The future's result: body returned (did not throw).
QFuture<bool> run(const QString& name, std::function<void()> body);
// Starts body on the long workers' pool.
QFuture<bool> runLong(const QString& name, std::function<void()> body);

// Blocks until the job is done (QFuture::waitForFinished; a default future is done).
void wait(const QFuture<bool>& future);

// The program's end: waits for every job and worker still running, all together at most
// boundMs; true when none runs any more.
bool waitForAll(int boundMs);

// Runs step(ok) on context's thread once future is done (ok: the body returned), through a
// QFutureWatcher there connected to context. Never inside this call, even when the job is
// done already, so a step always follows the code that queued it. Dropped when context is
// gone by then. (QFuture::then(context, ...) of Qt 6.4 posts to the context from the job's
// thread after waiters are woken, with nothing keeping a context alive that its owner
// destroys right after its wait.)
void then(const QFuture<bool>& future, QObject* context, std::function<void(bool ok)> step);

}  // namespace Work
