#pragma once
// Tells whether another copy of the program runs for this user: a named lock that the
// first copy takes and keeps, and a look at this user's processes.
#include <QString>

class InstanceLock;

namespace InstanceGuard {

// True when another copy runs: the lock is held by another process, or a copy started
// earlier holds one in another folder. A lock that cannot be made anywhere is no other
// copy (notice() says so). The lock stays held by this process after a false answer.
bool isAnotherInstanceRunning();

// The lock of this process, or nullptr before the check ran.
InstanceLock* instanceMutex();

// After a check whose lock could not be made anywhere: the line that tells the user so.
QString notice();

// Drops the held lock, so that a program started now (the relaunch after an update)
// finds no other copy running.
void release();

// Drops the held lock; for tests.
void resetForTests();

}  // namespace InstanceGuard
