/*
 * Gives the rest of the program free functions for its process-wide state. Most of them pass
 * straight through to the object returned by Services::program(), so no second copy is kept here.
 * The licence window pointer and the two atomic flags are held in this file itself.
 */
#include "core/App.h"

#include <QPointer>
#include <mutex>

namespace App {
namespace {
std::mutex g_mutex;
QPointer<QObject> g_licenseWindow;
}  // namespace

QuittingFlag& Quitting = Services::program().quitting();
std::atomic<bool> IsActive{false};
std::atomic<bool> FastQuit{true};

bool UpdateWindowOpen() { return Services::program().updateWindowOpen(); }
void setUpdateWindowOpen(bool open) { Services::program().setUpdateWindowOpen(open); }

// The lock covers only the reading of the pointer: the caller gets a bare pointer, which does not
// keep the window alive after the return.
QObject* LicenseAgreementWindow() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_licenseWindow.data();
}
void setLicenseAgreementWindow(QObject* window) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_licenseWindow = window;
}

AppConstants* Constants() { return Services::program().constants(); }
void setConstants(std::shared_ptr<AppConstants> c) { Services::program().setConstants(std::move(c)); }
AppConstants& requireConstants() { return Services::program().requireConstants(); }

std::shared_ptr<::Prefs> Prefs() { return Services::program().prefs(); }
void setPrefs(std::shared_ptr<::Prefs> p) { Services::program().setPrefs(std::move(p)); }

std::shared_ptr<SystemEnvironment> Environment() { return Services::program().environment(); }
void setEnvironment(std::shared_ptr<SystemEnvironment> e) { Services::program().setEnvironment(std::move(e)); }

std::shared_ptr<VersionCheckThread> VersionCheck() { return Services::program().versionCheck(); }
void setVersionCheck(std::shared_ptr<VersionCheckThread> v) { Services::program().setVersionCheck(std::move(v)); }

}  // namespace App
