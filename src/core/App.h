#pragma once
// The application's process-wide state that every subsystem reads: its constants,
// preferences, system environment and quitting flag. The application object of the
// shell fills it during its Open event.
#include <atomic>
#include <memory>

#include "core/AppConstants.h"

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

extern std::atomic<bool> Quitting;

}  // namespace App
