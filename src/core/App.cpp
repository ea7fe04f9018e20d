#include "core/App.h"

#include <QPointer>
#include <mutex>

#include "core/Exceptions.h"

namespace App {
namespace {
std::mutex g_mutex;
std::shared_ptr<AppConstants> g_constants;
std::atomic<AppConstants*> g_constantsRaw{nullptr};
std::shared_ptr<::Prefs> g_prefs;
std::shared_ptr<SystemEnvironment> g_env;
std::shared_ptr<VersionCheckThread> g_versionCheck;
std::atomic<bool> g_updateWindowOpen{false};
QPointer<QObject> g_licenseWindow;
}  // namespace

QuittingFlag Quitting;
std::atomic<bool> IsActive{false};
std::atomic<bool> FastQuit{true};

bool UpdateWindowOpen() { return g_updateWindowOpen.load(); }
void setUpdateWindowOpen(bool open) { g_updateWindowOpen.store(open); }

QObject* LicenseAgreementWindow() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_licenseWindow.data();
}
void setLicenseAgreementWindow(QObject* window) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_licenseWindow = window;
}

AppConstants* Constants() { return g_constantsRaw.load(); }

void setConstants(std::shared_ptr<AppConstants> c) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_constants = std::move(c);
    g_constantsRaw = g_constants.get();
}

AppConstants& requireConstants() {
    AppConstants* c = Constants();
    if (!c) throw NilObjectException(QStringLiteral("App.Constants is Nil"));
    return *c;
}

std::shared_ptr<::Prefs> Prefs() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_prefs;
}
void setPrefs(std::shared_ptr<::Prefs> p) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_prefs = std::move(p);
}

std::shared_ptr<SystemEnvironment> Environment() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_env) throw NilObjectException(QStringLiteral("App.Environment is Nil"));
    return g_env;
}
void setEnvironment(std::shared_ptr<SystemEnvironment> e) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_env = std::move(e);
}

std::shared_ptr<VersionCheckThread> VersionCheck() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_versionCheck;
}
void setVersionCheck(std::shared_ptr<VersionCheckThread> v) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_versionCheck = std::move(v);
}

}  // namespace App
