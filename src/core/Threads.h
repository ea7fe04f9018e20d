#pragma once
// Thread helpers. Worker threads are real threads: they never touch widgets or start
// timers directly (they post to the main thread) and their bodies never let an
// exception escape.
#include <QString>

class QObject;
#include <functional>
#include <thread>

namespace Threads {

// True on the application's main (event) thread. Without a QCoreApplication the thread
// that first asked counts as the main thread.
bool isMainThread();

// Lets other threads run.
void yield();
void sleepMs(int ms);

// Starts a detached-safe worker: the body runs inside safeCall(name, ...).
std::thread start(const QString& name, std::function<void()> body);

// Runs fn on the main thread (queued) when called elsewhere; at once on the main thread.
void postToMain(std::function<void()> fn);

// Queues fn to run on `context`'s thread (dropped if `context` is gone by then).
void postTo(QObject* context, std::function<void()> fn);

}  // namespace Threads
