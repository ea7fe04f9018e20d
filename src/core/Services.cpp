/*
 * Stores the shared services and fills placeholders in texts. One mutex guards the owning pointers
 * and the placeholder table, and getters hand out shared ownership, so a service stays alive for
 * its user after being replaced. Values registered by other layers are called outside that mutex.
 */
#include "core/Services.h"

#include "core/AppConstants.h"
#include "core/Exceptions.h"
#include "core/TextCI.h"

void DebugLevels::reset() {
    scan = 0;
    device = 0;
    reader = 0;
    transfer = 0;
    library = 0;
}

Services::Services() = default;
Services::~Services() = default;

AppConstants& Services::requireConstants() const {
    AppConstants* c = constants();
    if (!c) throw NilObjectException(QStringLiteral("App.Constants is Nil"));
    return *c;
}

void Services::setConstants(std::shared_ptr<AppConstants> constants) {
    std::lock_guard<std::mutex> lock(mutex_);
    constants_ = std::move(constants);
    // The raw copy lets constants() read without the mutex. It owns nothing: constants_ keeps the
    // object alive.
    constantsRaw_ = constants_.get();
}

std::shared_ptr<Prefs> Services::prefs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return prefs_;
}
void Services::setPrefs(std::shared_ptr<Prefs> prefs) {
    std::lock_guard<std::mutex> lock(mutex_);
    prefs_ = std::move(prefs);
}

// Unlike the other shared getters, this throws instead of returning nullptr.
std::shared_ptr<SystemEnvironment> Services::environment() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!environment_) throw NilObjectException(QStringLiteral("App.Environment is Nil"));
    return environment_;
}
void Services::setEnvironment(std::shared_ptr<SystemEnvironment> environment) {
    std::lock_guard<std::mutex> lock(mutex_);
    environment_ = std::move(environment);
}

std::shared_ptr<VersionCheckThread> Services::versionCheck() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return versionCheck_;
}
void Services::setVersionCheck(std::shared_ptr<VersionCheckThread> check) {
    std::lock_guard<std::mutex> lock(mutex_);
    versionCheck_ = std::move(check);
}

std::shared_ptr<ITunesBridge> Services::iTunes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return iTunes_;
}
void Services::setITunes(std::shared_ptr<ITunesBridge> bridge) {
    std::lock_guard<std::mutex> lock(mutex_);
    iTunes_ = std::move(bridge);
}

void Services::registerPlaceholder(const QString& placeholder, PlaceholderValue value) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second registration for the same placeholder replaces the first.
    placeholders_.insert(placeholder, std::move(value));
}

// The lookup needs the exact spelling used at registration; only the search in the text ignores
// case.
QString Services::expandRegistered(QString text, const QString& placeholder) const {
    PlaceholderValue value;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied out because the function may call getters of this object, which take the same
        // non-recursive mutex.
        value = placeholders_.value(placeholder);
    }
    if (!value) return text;
    if (auto filled = value()) return TextCI::replaceAll(text, placeholder, *filled);
    return text;
}

// Each step searches the result of the one before, so a device name containing "#AppName#" has
// that filled in as well. The constants must exist even when the text holds no placeholder,
// otherwise this throws.
QString Services::expandPlaceholders(const QString& text) const {
    QString out = expandRegistered(text, QStringLiteral("#DeviceType#"));
    out = expandRegistered(out, QStringLiteral("#DeviceName#"));
    AppConstants& c = requireConstants();
    out = TextCI::replaceAll(out, QStringLiteral("#AppName#"), c.appName);
    out = TextCI::replaceAll(out, QStringLiteral("#AppVersion#"), c.version);
    out = TextCI::replaceAll(out, QStringLiteral("#AppEmail#"), c.supportEmail);
    return expandRegistered(out, QStringLiteral("#AvailableVersion#"));
}

Services& Services::program() {
    // Made on the first call; the language makes that initialisation happen once even with several
    // threads calling.
    static Services services;
    return services;
}
