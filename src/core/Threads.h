#pragma once
// Thread helpers. Work leaves the main thread through core/Work.h; what a job hands back
// to a thread goes through postTo. Jobs never touch widgets or start timers directly.
#include <QString>

class QObject;
#include <functional>

namespace Threads {

// True on the application's main (event) thread. Without a QCoreApplication the thread
// that first asked counts as the main thread.
bool isMainThread();

// Lets other threads run.
void yield();
void sleepMs(int ms);

// Queues fn (QMetaObject::invokeMethod, queued) to run inside safeCall on `context`'s
// thread; dropped if `context` is gone by then. From another thread, `context` must
// outlive the call (the application, or an object whose owner waits for the caller).
// Without a context (no application yet) fn runs at once.
void postTo(QObject* context, std::function<void()> fn);

}  // namespace Threads
