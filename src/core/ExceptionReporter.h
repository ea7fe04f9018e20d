#pragma once
// The one handler of the exceptions that the program's main operations catch, the
// release flag and the debug switches.
#include <QString>
#include <QStringList>
#include <atomic>

#include "core/Exceptions.h"

namespace ExceptionReporter {

// Logs the exception, may send it as an error report and may tell the user in red.
// EndException and ThreadEndException are raised again unchanged (nothing else happens).
void HandleException(const RuntimeException& exc, const QString& methodName, const QString& step, bool send,
                     bool verbose, bool showUser);

bool gReleaseF();
void setGReleaseF(bool value);

extern std::atomic<int> debugMode;
extern std::atomic<int> debugLevelGeneral;
extern std::atomic<int> debugLevelApp;
extern std::atomic<int> debugLevelSettings;
extern std::atomic<int> debugLevelReport;
extern std::atomic<int> debugLevelUpdate;
extern std::atomic<int> debugLevelMailClient;
void resetDebugLevels();

// Convention helpers for main operations: "MethodEntered: " + name when the general level
// and the area's level are both 1 or more; ".MethodLeavedEarly:" + name + "(" + step + ")"
// when the general level is 1 or more.
void logEntered(const QString& methodName, int areaLevel);
void logLeftEarly(const QString& methodName, const QString& step);

}  // namespace ExceptionReporter

namespace SystemUtils {
// [type name, error number, message, stack]; "nix" for an empty message, number or stack.
QStringList exceptionTexts(const RuntimeException* exc);
}  // namespace SystemUtils
