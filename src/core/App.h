#pragma once
// The shell's shorthand for the process's services (core/Services.h): its constants,
// preferences, system environment and flags, and the window-only flags below. The
// application object of the shell fills them during its Open event. Logic uses the
// Services it was given instead.
#include <QObject>
#include <atomic>
#include <memory>

#include "core/AppConstants.h"
#include "core/Services.h"

class Prefs;
class SystemEnvironment;
class VersionCheckThread;

namespace App {

// The constants; nullptr before the Open event made them.
AppConstants* Constants();
void setConstants(std::shared_ptr<AppConstants> c);

// Throws NilObjectException when the constants do not exist yet.
AppConstants& requireConstants();

std::shared_ptr<::Prefs> Prefs();
void setPrefs(std::shared_ptr<::Prefs> p);

// Throws NilObjectException before the environment exists.
std::shared_ptr<SystemEnvironment> Environment();
void setEnvironment(std::shared_ptr<SystemEnvironment> e);

std::shared_ptr<VersionCheckThread> VersionCheck();
void setVersionCheck(std::shared_ptr<VersionCheckThread> v);

// The process's quitting flag (Services::quitting() of the program's services).
extern QuittingFlag& Quitting;

// The program is the active application (the main window shows help buttons only then).
extern std::atomic<bool> IsActive;
// Quit without the farewell; true until the Open event has built the windows.
extern std::atomic<bool> FastQuit;
// The software-update window is open: scans are refused, copies and reads slow down.
bool UpdateWindowOpen();
void setUpdateWindowOpen(bool open);

// The licence agreement window while it is open (the scan timer does not scan then).
// Held weakly: a window that is destroyed reads as nullptr.
QObject* LicenseAgreementWindow();
void setLicenseAgreementWindow(QObject* window);

}  // namespace App
