#pragma once
// The iOS device link's view of the MobileDevice and CoreFoundation functions: their
// typed signatures, the table they are bound into by name, and the provider that hands
// them out. A provider stands in for the libraries: libimobiledevice on a real system,
// a folder of simulated devices for demonstrations and tests, or a scriptable fake.
//
// Handles (devices, services, AFC connections, iterators) are opaque values the provider
// hands out; nothing dereferences them outside the provider that made them.
#include <QByteArray>
#include <QString>
#include <any>
#include <cstdint>
#include <functional>
#include <memory>

namespace MobileDevice {

using Ptr = void*;

inline const QString MobileDeviceLibrary =
    QStringLiteral("/System/Library/PrivateFrameworks/MobileDevice.framework/MobileDevice");
inline const QString CoreFoundationLibrary = QStringLiteral("CoreFoundation");

// Result codes the link tells apart; every other non-zero code only counts as a failure.
inline constexpr std::int32_t ErrPasscodeLocked = std::int32_t(0xE800001A);
inline constexpr std::int32_t ErrNotTrusted = std::int32_t(0xE800001C);
inline constexpr std::int32_t ErrServiceUnavailable = std::int32_t(0xE800007F);
// Codes our providers use for everything else.
inline constexpr std::int32_t ErrNotConnected = std::int32_t(0xE8000084);
inline constexpr std::int32_t ErrInvalidArgument = std::int32_t(0xE8000003);
inline constexpr std::int32_t ErrIO = std::int32_t(0xE8000009);
inline constexpr std::int32_t ErrNotFound = std::int32_t(0xE8000008);
inline constexpr std::int32_t ErrReadOnly = std::int32_t(0xE800000A);

// The record a device notification carries: 1 connected, 2 disconnected, 3 unsubscribed.
struct DeviceNotificationInfo {
    Ptr DeviceHandle = nullptr;
    std::int32_t Message = 0;
};
using NotificationCallback = void (*)(DeviceNotificationInfo*);

// Our stand-in for a CoreFoundation string: the characters in 8-bit form when every one
// is below 0x80, else as 16-bit units in the machine's byte order.
struct CFStringData {
    bool wide = false;
    QByteArray bytes;
};

// The typed function references, one per bound function. Empty until bound; the link
// refuses to call an empty one.
struct Functions {
    std::function<std::int32_t(NotificationCallback, std::uint32_t, std::uint32_t, std::uint32_t, Ptr*)>
        fAMDeviceNotificationSubscribe;
    std::function<std::int32_t(Ptr)> fAMDeviceNotificationUnsubscribe;
    std::function<std::int32_t(Ptr)> fAMDeviceConnect;
    std::function<std::int32_t(Ptr)> fAMDeviceIsPaired;
    std::function<std::int32_t(Ptr)> fAMDevicePair;
    std::function<std::int32_t(Ptr)> fAMDeviceValidatePairing;
    std::function<std::int32_t(Ptr)> fAMDeviceStartSession;
    std::function<Ptr(Ptr)> fAMDeviceCopyDeviceIdentifier;
    std::function<Ptr(Ptr, std::uint32_t, Ptr)> fAMDeviceCopyValue;
    std::function<std::int32_t(Ptr, Ptr, Ptr*, Ptr)> fAMDeviceStartService;
    std::function<void()> fAMSInitialize;
    std::function<std::int32_t(Ptr)> fAMDeviceStopSession;
    std::function<std::int32_t(Ptr)> fAMDeviceDisconnect;
    std::function<std::int32_t(Ptr, std::uint32_t, Ptr*)> fAFCConnectionOpen;
    std::function<std::int32_t(Ptr, Ptr)> fAMDObserveNotification;
    std::function<std::int32_t(Ptr, const char*, Ptr*)> fAFCFileInfoOpen;
    std::function<std::int32_t(Ptr, const char**, const char**)> fAFCKeyValueRead;
    std::function<std::int32_t(Ptr)> fAFCKeyValueClose;
    std::function<std::int32_t(Ptr, const char*, Ptr*)> fAFCDirectoryOpen;
    std::function<std::int32_t(Ptr, Ptr)> fAFCDirectoryClose;
    // (connection, path, mode low half, mode high half, out file handle)
    std::function<std::int32_t(Ptr, const char*, std::int32_t, std::int32_t, std::int64_t*)> fAFCFileRefOpen;
    std::function<std::int32_t(Ptr, std::int64_t)> fAFCFileRefClose;
    // (connection, file, buffer, in: bytes wanted / out: bytes read)
    std::function<std::int32_t(Ptr, std::int64_t, Ptr, std::uint64_t*)> fAFCFileRefRead;
    std::function<std::int32_t(Ptr, std::int64_t, Ptr, std::uint32_t)> fAFCFileRefWrite;
    std::function<std::int32_t(Ptr, std::int64_t, std::int64_t, std::int32_t)> fAFCFileRefSeek;
    std::function<std::int32_t(Ptr, Ptr*)> fAFCDeviceInfoOpen;
    // Closes an AFC connection when its device record goes (not one of the probed 26).
    std::function<std::int32_t(Ptr)> fAFCConnectionClose;
    std::function<Ptr(const char*)> fCFStringMakeConstantString;

    // Binds the 26 MobileDevice functions and the connection close by name; a name the
    // provider lacks (or offers with another signature) stays empty.
    void bindMobileDevice(const class Provider& provider);
    void bindCoreFoundation(const class Provider& provider);
};

// Hands out functions by library and name.
class Provider {
public:
    virtual ~Provider() = default;
    // A std::function of the function's signature, or an empty std::any.
    virtual std::any function(const QString& library, const QString& name) const = 0;
    bool provides(const QString& library, const QString& name) const { return function(library, name).has_value(); }
    // Something the provider wants logged once (no usbmuxd, a bad device folder...).
    void setNoticeSink(std::function<void(const QString&)> sink) { notice_ = std::move(sink); }

protected:
    void notice(const QString& text) const {
        if (notice_) notice_(text);
    }

private:
    std::function<void(const QString&)> notice_;
};

// The provider of this run: set by tests; otherwise, on first use, the simulated devices
// when FERRYLARK_SIMULATED_DEVICES names a folder, else libimobiledevice when built with
// it, else one that provides nothing.
std::shared_ptr<Provider> currentProvider();
void setCurrentProvider(std::shared_ptr<Provider> provider);

inline const char SimulatedDevicesVariable[] = "FERRYLARK_SIMULATED_DEVICES";

// A device-supplied text (a UDID, a name) made safe as one file name: letters, digits,
// ".", "_" and "-" kept, everything else "_"; empty, "." and ".." give the empty text.
QString safeFileName(const QString& deviceText);

}  // namespace MobileDevice
