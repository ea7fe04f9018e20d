#pragma once
// Tells whether another copy of the program runs for this user: a named lock that the
// first copy takes and keeps, and a look at this user's processes.
class InstanceLock;

namespace InstanceGuard {

// True when another copy is taken to be running (or the lock cannot be made). The lock
// stays held by this process after a false answer.
bool isAnotherInstanceRunning();

// The lock of this process, or nullptr before the check ran.
InstanceLock* instanceMutex();

// Drops the held lock, so that a program started now (the relaunch after an update)
// finds no other copy running.
void release();

// Drops the held lock; for tests.
void resetForTests();

}  // namespace InstanceGuard
