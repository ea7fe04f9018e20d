#pragma once
// Shared inner state of the Logger module (file, display and report parts). Not for use
// outside src/core/Logger*.cpp, ExceptionReporter.cpp and their tests.
#include <QString>
#include <mutex>

#include "core/Exceptions.h"

class AppTimer;

namespace Logger::detail {

// Guards every write to the log file; the holder may enter again.
std::recursive_mutex& fileLock();
// Held on the main thread while one line is drawn into a message view.
std::recursive_mutex& textAreaProtect();

// The timers are made once, on whichever thread asks first, and then live on the main
// thread (their QTimer is only driven there).
AppTimer* ensureDisplayTimer();
AppTimer* ensureReportTimer();
AppTimer* makeMainThreadTimer(const QString& name, void (*action)());

// A modal message box through the installed handler; only on the main thread.
void showModal(const QString& text);
void systemDebugLog(const QString& text);

// name + "@*@" + step + "@*@" + the four exception texts, each followed by "@*@".
QString failureFields(const QString& name, const QString& step, const RuntimeException& e);

// The address a queued report is sent to: "http://" becomes "https://" except for a
// loopback host (127.0.0.1, ::1, localhost), where there is no network to protect.
QString sendableReportUrl(const QString& url);
// False when the report address names no server (empty host or a reserved ".invalid" host).
bool reportServerConfigured(const QString& url);

// Drops the display and report parts' state; called by Logger::resetForTests.
void resetDisplayForTests();
void resetReportsForTests();

}  // namespace Logger::detail
