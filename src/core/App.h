#pragma once
// The application's process-wide state that every subsystem reads: its constants,
// preferences, system environment and flags. The application object of the shell fills
// it during its Open event. Flags are written on the main thread and read anywhere.
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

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

// The program is quitting. Only ever goes from false to true: once a quit has begun,
// nothing (not the software update either) may take it back mid-sequence.
class QuittingFlag {
public:
    bool load() const { return value_.load(); }
    operator bool() const { return value_.load(); }
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value_.store(true);
        }
        changed_.notify_all();
    }
    // Waits `ms` milliseconds, or less when the quit begins meanwhile.
    void waitFor(int ms) const {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return value_.load(); });
    }
    // Test processes run many "program lifetimes"; nothing else calls this.
    void resetForTests() { value_.store(false); }

private:
    std::atomic<bool> value_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};
extern QuittingFlag Quitting;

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
