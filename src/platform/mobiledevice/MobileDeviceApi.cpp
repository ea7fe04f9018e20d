/*
 * Connects the device link to whichever provider serves this run. currentProvider picks one on
 * first use and keeps it in a process-wide slot; Functions then asks a provider for each function
 * by library and name and stores typed copies. A function that is absent ends up as an empty
 * reference instead of an error, so callers have to test a reference before calling it.
 */
#include "platform/mobiledevice/MobileDeviceApi.h"

#include <QFileInfo>
#include <mutex>

#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "platform/services/ServiceRoutes.h"

namespace MobileDevice {

namespace {

template <class Sig>
void bindOne(const Provider& provider, const QString& library, const char* name, std::function<Sig>& ref) {
    const std::any a = provider.function(library, QString::fromLatin1(name));
    // The pointer form of any_cast gives null instead of throwing, both for an empty any and for
    // another signature. The types must match exactly: a function taking int64 is not accepted
    // where uint64 is declared.
    const auto* fn = std::any_cast<std::function<Sig>>(&a);
    // Assigned in both cases, so binding again to a provider that lacks the name clears the old
    // function.
    ref = fn ? *fn : std::function<Sig>();
}

// Provides nothing: a system without any way to reach iOS devices.
class NoProvider : public Provider {
public:
    std::any function(const QString&, const QString&) const override { return {}; }
};

// Never destroyed: device records in the static device list are released at exit, after
// the statics of this file, and their destructors still call the provider's functions.
std::mutex& providerMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<Provider>& providerSlot() {
    static auto* p = new std::shared_ptr<Provider>;
    return *p;
}

}  // namespace

void Functions::bindMobileDevice(const Provider& p) {
    const QString& L = MobileDeviceLibrary;
    bindOne(p, L, "AMDeviceNotificationSubscribe", fAMDeviceNotificationSubscribe);
    bindOne(p, L, "AMDeviceNotificationUnsubscribe", fAMDeviceNotificationUnsubscribe);
    bindOne(p, L, "AMDeviceConnect", fAMDeviceConnect);
    bindOne(p, L, "AMDeviceIsPaired", fAMDeviceIsPaired);
    bindOne(p, L, "AMDevicePair", fAMDevicePair);
    bindOne(p, L, "AMDeviceValidatePairing", fAMDeviceValidatePairing);
    bindOne(p, L, "AMDeviceStartSession", fAMDeviceStartSession);
    bindOne(p, L, "AMDeviceCopyDeviceIdentifier", fAMDeviceCopyDeviceIdentifier);
    bindOne(p, L, "AMDeviceCopyValue", fAMDeviceCopyValue);
    bindOne(p, L, "AMDeviceStartService", fAMDeviceStartService);
    bindOne(p, L, "AMSInitialize", fAMSInitialize);
    bindOne(p, L, "AMDeviceStopSession", fAMDeviceStopSession);
    bindOne(p, L, "AMDeviceDisconnect", fAMDeviceDisconnect);
    bindOne(p, L, "AFCConnectionOpen", fAFCConnectionOpen);
    bindOne(p, L, "AMDObserveNotification", fAMDObserveNotification);
    bindOne(p, L, "AFCFileInfoOpen", fAFCFileInfoOpen);
    bindOne(p, L, "AFCKeyValueRead", fAFCKeyValueRead);
    bindOne(p, L, "AFCKeyValueClose", fAFCKeyValueClose);
    bindOne(p, L, "AFCDirectoryOpen", fAFCDirectoryOpen);
    bindOne(p, L, "AFCDirectoryClose", fAFCDirectoryClose);
    bindOne(p, L, "AFCFileRefOpen", fAFCFileRefOpen);
    bindOne(p, L, "AFCFileRefClose", fAFCFileRefClose);
    bindOne(p, L, "AFCFileRefRead", fAFCFileRefRead);
    bindOne(p, L, "AFCFileRefWrite", fAFCFileRefWrite);
    bindOne(p, L, "AFCFileRefSeek", fAFCFileRefSeek);
    bindOne(p, L, "AFCDeviceInfoOpen", fAFCDeviceInfoOpen);
    bindOne(p, L, "AFCConnectionClose", fAFCConnectionClose);
}

void Functions::bindCoreFoundation(const Provider& p) {
    bindOne(p, CoreFoundationLibrary, "__CFStringMakeConstantString", fCFStringMakeConstantString);
}

// The choice is made under the mutex, so two threads cannot create two providers. The factory
// called here must not call currentProvider or setCurrentProvider itself, since the mutex is not
// recursive.
std::shared_ptr<Provider> currentProvider() {
    std::lock_guard<std::mutex> lock(providerMutex());
    std::shared_ptr<Provider>& g_provider = providerSlot();
    if (!g_provider) {
        const QString root = qEnvironmentVariable(SimulatedDevicesVariable);
        if (!root.isEmpty() && QFileInfo(root).isDir()) {
            // Made absolute so that a later change of the working directory does not move the
            // device folder.
            g_provider = std::make_shared<SimulatedDeviceProvider>(QFileInfo(root).absoluteFilePath());
        } else if (const auto make = ServiceRoutes::current().phoneProvider) {
            g_provider = make();
        } else {
            g_provider = std::make_shared<NoProvider>();
        }
    }
    return g_provider;
}

// A null provider empties the slot, and the next currentProvider call chooses afresh. Holders of
// the earlier provider keep it alive through their own shared_ptr.
void setCurrentProvider(std::shared_ptr<Provider> provider) {
    std::lock_guard<std::mutex> lock(providerMutex());
    providerSlot() = std::move(provider);
}

// Works on UTF-16 units and keeps the length: "iPad 2/é" gives "iPad_2__", and a character stored
// as a surrogate pair gives two underscores. Different texts can give the same name, as "a b" and
// "a/b" do.
QString safeFileName(const QString& deviceText) {
    QString out;
    out.reserve(deviceText.size());
    for (QChar c : deviceText) {
        const char16_t u = c.unicode();
        const bool keep = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                          u == '_' || u == '-';
        out += keep ? c : QLatin1Char('_');
    }
    // Tested after the replacement; both names consist of kept characters, so the loop lets them
    // through.
    if (out == QLatin1String(".") || out == QLatin1String("..")) return {};
    return out;
}

}  // namespace MobileDevice
