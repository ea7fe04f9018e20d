#pragma once
// The last handler of exceptions that nothing caught: the error prompt in red, the
// exception in the log file, an error report; the program runs on.
#include "core/Exceptions.h"

namespace UnhandledException {

// Always true (handled). An exception raised while it works is only logged.
bool Event_UnhandledException(const RuntimeException& exc);

// Makes it the handler of safeCall (and so of the application's notify).
void install();

}  // namespace UnhandledException
