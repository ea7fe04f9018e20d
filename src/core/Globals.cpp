#include "core/Globals.h"

#include <QHash>
#include <mutex>

#include "core/App.h"
#include "core/TextCI.h"

namespace Globals {
namespace {
std::mutex g_mutex;
std::shared_ptr<ITunesBridge> g_iTunes;
std::shared_ptr<MediaDevice> g_selected;
}  // namespace

std::atomic<AppController*> Controller{nullptr};

std::shared_ptr<ITunesBridge> iTunes() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_iTunes;
}
void setITunes(std::shared_ptr<ITunesBridge> bridge) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_iTunes = std::move(bridge);
}
std::shared_ptr<MediaDevice> SelectedDevice() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_selected;
}
void setSelectedDevice(std::shared_ptr<MediaDevice> device) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_selected = std::move(device);
}

std::atomic<int> TotalItemsCopied{0};
std::atomic<int> TotalItemsFailed{0};
std::atomic<int> TotalPlaylistsCopied{0};
std::atomic<int> TotalPlaylistsFailed{0};
std::atomic<int> TotalEntriesCopied{0};
std::atomic<int> TotalEntriesFailed{0};

std::atomic<bool> NotificationScansEnabled{false};
std::atomic<bool> keepTempFolderF{false};

std::atomic<int> debugLevelScan{0};
std::atomic<int> debugLevelDevice{0};
std::atomic<int> debugLevelReader{0};
std::atomic<int> debugLevelTransfer{0};
std::atomic<int> debugLevelLibrary{0};

void resetDebugLevels() {
    debugLevelScan = 0;
    debugLevelDevice = 0;
    debugLevelReader = 0;
    debugLevelTransfer = 0;
    debugLevelLibrary = 0;
}

namespace {
struct PlaceholderRegistry {
    std::mutex mutex;
    QHash<QString, PlaceholderValue> values;
};
// Registration runs while the program's objects are being initialised, in any order.
PlaceholderRegistry& placeholders() {
    static PlaceholderRegistry registry;
    return registry;
}
QString expandRegistered(QString text, const QString& placeholder) {
    PlaceholderValue value;
    {
        auto& registry = placeholders();
        std::lock_guard<std::mutex> lock(registry.mutex);
        value = registry.values.value(placeholder);
    }
    if (!value) return text;
    if (auto filled = value()) return TextCI::replaceAll(text, placeholder, *filled);
    return text;
}
}  // namespace

void registerPlaceholder(const QString& placeholder, PlaceholderValue value) {
    auto& registry = placeholders();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.values.insert(placeholder, std::move(value));
}

QString ExpandPlaceholders(const QString& text) {
    QString out = expandRegistered(text, QStringLiteral("#DeviceType#"));
    out = expandRegistered(out, QStringLiteral("#DeviceName#"));
    AppConstants& c = App::requireConstants();
    out = TextCI::replaceAll(out, QStringLiteral("#AppName#"), c.appName);
    out = TextCI::replaceAll(out, QStringLiteral("#AppVersion#"), c.version);
    out = TextCI::replaceAll(out, QStringLiteral("#AppEmail#"), c.supportEmail);
    return expandRegistered(out, QStringLiteral("#AvailableVersion#"));
}

}  // namespace Globals
