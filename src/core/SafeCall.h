#pragma once
// Boundaries where no exception may pass: timer actions, slots and thread bodies.
// Whatever escapes reaches the unhandled-exception handler (installed by the application
// shell; until then a built-in one logs it), except:
//  - ThreadEndException ends the thread body quietly;
//  - EndException asks the application to quit.
#include <QString>
#include <functional>

#include "core/Exceptions.h"

using UnhandledExceptionHandler = std::function<void(const RuntimeException&, const QString& where)>;

// Replaces the handler; returns the previous one. The default logs the exception.
UnhandledExceptionHandler setUnhandledExceptionHandler(UnhandledExceptionHandler h);
void reportUnhandled(const RuntimeException& e, const QString& where);

// Runs fn and routes any escaping exception as described above. True when fn returned.
bool safeCall(const QString& where, const std::function<void()>& fn);
