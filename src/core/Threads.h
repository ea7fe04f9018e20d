#pragma once
// Thread helpers. Work leaves the main thread through core/Work.h; what a job hands back
// to a thread goes through postTo. Jobs never touch widgets or start timers directly.
#include <QString>
#include <functional>
#include <mutex>

class QObject;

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

// Qt's event queue, pool and futures hand work over through locks ThreadSanitizer cannot
// see (Qt is not built with it). In such a build one lock, held while a call or job is
// handed over (`Handover`, for the scope) and taken by the receiving side when it starts
// (`takeHandover`), shows the sanitizer the order; elsewhere both are nothing. Recursive:
// a hand-over may copy a call whose copies end under the lock.
#if defined(__SANITIZE_THREAD__)
std::recursive_mutex& handoverLock();
struct Handover : std::lock_guard<std::recursive_mutex> {
    Handover() : std::lock_guard<std::recursive_mutex>(handoverLock()) {}
};
inline void takeHandover() { std::lock_guard<std::recursive_mutex> lock(handoverLock()); }
#else
struct Handover {};
inline void takeHandover() {}
#endif

}  // namespace Threads
