/*
 * Carries out the AMDevice and AFC functions with libimobiledevice and usbmuxd; it is built only
 * when FL_HAVE_IMOBILEDEVICE is defined. The constructor registers one lambda for each function
 * name, and callers see devices, services and connections as opaque handles. The usual path is
 * subscribe, connect, start a session, start a service, open an AFC connection on it, then read
 * files. Hotplug events are queued to the thread of context_, which updates the device maps and
 * calls the subscriber. mutex_ guards the maps and the subscription, while each Device has its own
 * mutex for its lockdown client.
 */
#ifdef FL_HAVE_IMOBILEDEVICE
#include "platform/system/LibIMobileDeviceProvider.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <libimobiledevice/afc.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>
#include <usbmuxd.h>

namespace MobileDevice {

// One USB device and the connections opened to it. It is shared: detaching removes it from the
// maps, but a call in progress or an open AFC client can still hold it, and the connections close
// when the last holder lets go.
struct LibIMobileDeviceProvider::Device {
    QByteArray udid;
    // Cleared on removal, so that a connect which looked the device up just before then still gets
    // ErrNotConnected.
    bool attached = true;
    // Opened by the first connect or value query and kept across AMDeviceDisconnect, because AFC
    // clients run over it.
    idevice_t idev = nullptr;
    lockdownd_client_t lockdown = nullptr;
    // Session id allocated by the library and released with std::free; null while no session is
    // open.
    char* session = nullptr;
    // Held during lockdown requests, so that two threads don't use one client at once. It is
    // separate from mutex_, which would otherwise block lookups of other devices while one device
    // answers.
    std::mutex m;
    // The order matters: stopping the session needs the lockdown client, and the client needs the
    // device connection beneath it.
    ~Device() {
        if (lockdown) {
            if (session) lockdownd_stop_session(lockdown, session);
            lockdownd_client_free(lockdown);
        }
        std::free(session);
        if (idev) idevice_free(idev);
    }
};

// The destructor body frees the client before the device member is released, so the connection
// outlives the client that uses it.
struct LibIMobileDeviceProvider::Afc : AfcConnection {
    std::shared_ptr<Device> device;  // keeps the device connection the client runs on
    afc_client_t client = nullptr;
    ~Afc() {
        if (client) afc_client_free(client);
    }
};

// AFC error numbers are small and positive; keep them apart from success. A lost link to
// the device (unplugged mid-file) is the code of a device that is no longer connected, and
// a path with nothing at it answers as the other providers' missing file.
std::int32_t afcResultCode(int afcError) {
    const auto e = afc_error_t(afcError);
    if (e == AFC_E_MUX_ERROR) return ErrNotConnected;
    if (e == AFC_E_OBJECT_NOT_FOUND) return ErrNotFound;
    // Puts the low byte of the error into a fixed range: 10 becomes 0xE800100A, which is negative
    // as an int32 and so can't be mistaken for success.
    return e == AFC_E_SUCCESS ? 0 : std::int32_t(0xE8001000u | (unsigned(e) & 0xFFu));
}

namespace {

const QString& MD = MobileDeviceLibrary;
LibIMobileDeviceProvider* g_self = nullptr;

// C entry point for hotplug events; user is the provider given at subscription. The udid is copied
// because the work it triggers runs later, after the event itself may be gone.
void onEvent(const idevice_event_t* event, void* user) {
    if (!event || !user) return;
    static_cast<LibIMobileDeviceProvider*>(user)->eventArrived(int(event->event), QByteArray(event->udid),
                                                                int(event->conn_type));
}

// Maps lockdown errors to the codes callers act on. A pending trust dialog, a refusal and an
// unknown host id all become ErrNotTrusted, since each means that the device doesn't accept this
// computer at present.
std::int32_t lockdownCode(lockdownd_error_t e) {
    switch (e) {
        case LOCKDOWN_E_SUCCESS: return 0;
        case LOCKDOWN_E_PASSWORD_PROTECTED: return ErrPasscodeLocked;
        case LOCKDOWN_E_INVALID_HOST_ID:
        case LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING:
        case LOCKDOWN_E_USER_DENIED_PAIRING: return ErrNotTrusted;
        case LOCKDOWN_E_INVALID_SERVICE:
        case LOCKDOWN_E_SERVICE_LIMIT:
        case LOCKDOWN_E_MISSING_VALUE: return ErrServiceUnavailable;
        // Lockdown errors are negative, so the sign is dropped before the low byte is kept: -5
        // becomes 0xE8000005.
        default: return std::int32_t(0xE8000000u | (std::uint32_t(-int(e)) & 0xFFu));
    }
}

std::int32_t afcCode(afc_error_t e) { return afcResultCode(int(e)); }

// Takes over the list and frees it, so the caller must not. The list is flat and null-terminated:
// key, value, key, value. A key left without a value at the end is dropped, and a null list gives
// an empty result.
KeyValues pairsOf(char** list) {
    KeyValues out;
    for (int i = 0; list && list[i] && list[i + 1]; i += 2) out.append({QByteArray(list[i]), QByteArray(list[i + 1])});
    if (list) afc_dictionary_free(list);
    return out;
}

// Gives text for strings, unsigned integers and booleans. Other node types give an empty string,
// which looks the same as an empty string value; a caller that must tell them apart has to check
// the node type itself. The node stays the caller's.
QString plistText(plist_t node) {
    if (!node) return {};
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            const QString t = QString::fromUtf8(s ? s : "");
            std::free(s);
            return t;
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return QString::number(v);
        }
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return v ? QStringLiteral("true") : QStringLiteral("false");
        }
        default: return {};
    }
}

}  // namespace

// The lambdas capture this, so the registered functions may be called only while the provider
// exists. Most begin by turning the handle into a shared pointer, which keeps the object alive for
// the rest of the call even if the device is unplugged meanwhile.
LibIMobileDeviceProvider::LibIMobileDeviceProvider() {
    using I32 = std::int32_t;
    using U32 = std::uint32_t;
    g_self = this;

    add<I32(NotificationCallback, U32, U32, U32, Ptr*)>(
        MD, QStringLiteral("AMDeviceNotificationSubscribe"), [this](NotificationCallback cb, U32, U32, U32, Ptr* out) {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            callback_ = cb;
            // Made once, on the thread of the first subscriber. Events are delivered on that
            // thread, so it needs a running event loop.
            if (!context_) context_ = std::make_unique<QObject>();
            // The library subscription is made once; a later call only replaces the callback.
            if (!subscribed_) {
                usbmuxd_device_info_t* list = nullptr;
                // The list serves only to find out whether usbmuxd answers. A failure is reported
                // once, and the subscription is tried all the same.
                if (usbmuxd_get_device_list(&list) < 0) {
                    if (!toldNoUsbmuxd_) {
                        toldNoUsbmuxd_ = true;
                        notice(QStringLiteral("usbmuxd is not running: no iOS device can be reached over USB."));
                    }
                } else {
                    usbmuxd_device_list_free(&list);
                }
                const idevice_error_t e = idevice_event_subscribe(onEvent, this);
                // subscribed_ stays false here, so the next call tries again.
                if (e != IDEVICE_E_SUCCESS) return ErrNotConnected;
                subscribed_ = true;
            }
            if (out) *out = reinterpret_cast<Ptr>(this);
            return I32(0);
        });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceNotificationUnsubscribe"), [this](Ptr) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (subscribed_) idevice_event_unsubscribe();
        subscribed_ = false;
        // Events already queued still update the device maps, but deliver() then finds no callback
        // and tells nobody.
        callback_ = nullptr;
        return I32(0);
    });
    // Opens the device connection and then the lockdown client, each only if it is missing. A
    // repeated connect therefore returns 0 without new traffic, and one after a disconnect makes
    // just a new client.
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceConnect"), [this](Ptr h) {
        auto d = device(h);
        if (!d || !d->attached) return ErrNotConnected;
        std::lock_guard<std::mutex> lock(d->m);
        if (!d->idev && idevice_new_with_options(&d->idev, d->udid.constData(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
            return ErrNotConnected;
        if (d->lockdown) return I32(0);
        return lockdownCode(lockdownd_client_new(d->idev, &d->lockdown, "ferrylark"));
    });
    // Looks only for a pair record on this computer and doesn't ask the device, so 1 doesn't prove
    // that the device still accepts the pairing; AMDeviceValidatePairing asks it. An unknown
    // handle counts as not paired.
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceIsPaired"), [this](Ptr h) {
        auto d = device(h);
        if (!d) return I32(0);
        char* data = nullptr;
        uint32_t size = 0;
        const bool paired = usbmuxd_read_pair_record(d->udid.constData(), &data, &size) == 0;
        std::free(data);
        return I32(paired ? 1 : 0);
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDevicePair"), [this](Ptr h) {
        auto d = device(h);
        if (!d || !d->lockdown) return ErrNotConnected;
        std::lock_guard<std::mutex> lock(d->m);
        // The null record leaves the choice of pairing data to the library. While the user has yet
        // to answer the trust dialog this returns ErrNotTrusted, and the caller can try again
        // later.
        return lockdownCode(lockdownd_pair(d->lockdown, nullptr));
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceValidatePairing"), [this](Ptr h) {
        auto d = device(h);
        if (!d || !d->lockdown) return ErrNotConnected;
        std::lock_guard<std::mutex> lock(d->m);
        return lockdownCode(lockdownd_validate_pair(d->lockdown, nullptr));
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceStartSession"), [this](Ptr h) {
        auto d = device(h);
        if (!d || !d->lockdown) return ErrNotConnected;
        std::lock_guard<std::mutex> lock(d->m);
        // The host id comes from this computer's pair record for the device.
        char* data = nullptr;
        uint32_t size = 0;
        if (usbmuxd_read_pair_record(d->udid.constData(), &data, &size) != 0) return ErrNotTrusted;
        plist_t record = nullptr;
        // A pair record may be a binary or an XML property list; the binary form starts with these
        // 8 bytes. The size test comes first so that memcmp doesn't read past a shorter record.
        if (size >= 8 && std::memcmp(data, "bplist00", 8) == 0) plist_from_bin(data, size, &record);
        else plist_from_xml(data, size, &record);
        std::free(data);
        QByteArray hostId;
        if (record) {
            // The node belongs to record, so its text is copied out before record is freed.
            plist_t node = plist_dict_get_item(record, "HostID");
            hostId = plistText(node).toUtf8();
            plist_free(record);
        }
        if (hostId.isEmpty()) return ErrNotTrusted;
        // The call below stores a newly allocated id in d->session, so the old string has to be
        // freed first.
        std::free(d->session);
        d->session = nullptr;
        return lockdownCode(lockdownd_start_session(d->lockdown, hostId.constData(), &d->session, nullptr));
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceStopSession"), [this](Ptr h) {
        auto d = device(h);
        if (!d || !d->lockdown || !d->session) return ErrNotConnected;
        std::lock_guard<std::mutex> lock(d->m);
        const lockdownd_error_t e = lockdownd_stop_session(d->lockdown, d->session);
        // The id is dropped even when the stop failed, so the destructor won't try to stop the
        // same session again.
        std::free(d->session);
        d->session = nullptr;
        return lockdownCode(e);
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceDisconnect"), [this](Ptr h) {
        auto d = device(h);
        if (!d || !d->lockdown) return ErrNotConnected;
        std::lock_guard<std::mutex> lock(d->m);
        lockdownd_client_free(d->lockdown);  // the device connection stays for AFC
        d->lockdown = nullptr;
        return I32(0);
    });
    add<Ptr(Ptr)>(MD, QStringLiteral("AMDeviceCopyDeviceIdentifier"), [this](Ptr h) -> Ptr {
        auto d = device(h);
        return d ? cfString(QString::fromUtf8(d->udid)) : nullptr;
    });
    // Reads one value by key from the default domain; the middle argument is ignored. It works
    // with or without a prior AMDeviceConnect, and any failure gives null.
    add<Ptr(Ptr, U32, Ptr)>(MD, QStringLiteral("AMDeviceCopyValue"), [this](Ptr h, U32, Ptr key) -> Ptr {
        auto d = device(h);
        if (!d) return nullptr;
        std::lock_guard<std::mutex> lock(d->m);
        lockdownd_client_t client = d->lockdown;
        lockdownd_client_t temporary = nullptr;
        // Outside a connection (the locked-device message) a plain client answers the basics.
        if (!client) {
            if (!d->idev && idevice_new_with_options(&d->idev, d->udid.constData(), IDEVICE_LOOKUP_USBMUX) != IDEVICE_E_SUCCESS)
                return nullptr;
            if (lockdownd_client_new(d->idev, &temporary, "ferrylark") != LOCKDOWN_E_SUCCESS) return nullptr;
            client = temporary;
        }
        plist_t node = nullptr;
        const QByteArray k = cfText(key).toUtf8();
        QString text;
        bool found = false;
        if (lockdownd_get_value(client, nullptr, k.constData(), &node) == LOCKDOWN_E_SUCCESS && node) {
            text = plistText(node);
            // Separates a value that is an empty string, which is returned as such, from a type
            // that plistText can't express, such as a dictionary, which gives null.
            found = plist_get_node_type(node) == PLIST_STRING || plist_get_node_type(node) == PLIST_UINT ||
                    plist_get_node_type(node) == PLIST_BOOLEAN;
            plist_free(node);
        }
        // Only the client made for this query is closed; d->idev stays open for later calls.
        if (temporary) lockdownd_client_free(temporary);
        return found ? cfString(text) : nullptr;
    });
    // Starts the service and parks its descriptor in services_ under a new handle.
    // AFCConnectionOpen claims it from there, and the destructor frees those never claimed.
    add<I32(Ptr, Ptr, Ptr*, Ptr)>(MD, QStringLiteral("AMDeviceStartService"), [this](Ptr h, Ptr name, Ptr* out, Ptr) {
        auto d = device(h);
        if (!d || !d->lockdown) return ErrNotConnected;
        lockdownd_service_descriptor_t descriptor = nullptr;
        {
            // This lock ends with the block, before mutex_ is taken for the map.
            std::lock_guard<std::mutex> lock(d->m);
            const I32 code = lockdownCode(
                lockdownd_start_service(d->lockdown, cfText(name).toUtf8().constData(), &descriptor));
            if (code != 0) return code;
        }
        Ptr s = newHandle();
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Keeps the device's handle, not the Device, so a service started before an unplug doesn't
        // hold the device and can't be opened afterwards.
        services_[s] = {h, descriptor};
        if (out) *out = s;
        return I32(0);
    });
    add<void()>(MD, QStringLiteral("AMSInitialize"), [] {});
    add<I32(Ptr, Ptr)>(MD, QStringLiteral("AMDObserveNotification"), [](Ptr, Ptr) { return ErrServiceUnavailable; });
    add<I32(Ptr, U32, Ptr*)>(MD, QStringLiteral("AFCConnectionOpen"), [this](Ptr service, U32, Ptr* out) {
        std::pair<Ptr, void*> s;
        {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            auto it = services_.find(service);
            if (it == services_.end()) return ErrInvalidArgument;
            s = it->second;
            // Removed before it is used, so a service handle works once: a second open gets
            // ErrInvalidArgument, and two threads can't both claim the descriptor.
            services_.erase(it);
        }
        auto descriptor = static_cast<lockdownd_service_descriptor_t>(s.second);
        auto d = device(s.first);
        auto a = std::make_shared<Afc>();
        a->device = d;
        // d is null if the device was detached after the service started; that case goes through
        // the same error path as a failed open.
        const afc_error_t e = d && d->idev ? afc_client_new(d->idev, descriptor, &a->client) : AFC_E_NO_RESOURCES;
        // Freed on success and failure alike, as this function now owns it and the client no
        // longer needs it.
        lockdownd_service_descriptor_free(descriptor);
        if (e != AFC_E_SUCCESS) return afcCode(e);
        const Ptr c = addConnection(std::move(a));
        if (out) *out = c;
        return I32(0);
    });
    add<I32(Ptr, Ptr*)>(MD, QStringLiteral("AFCDeviceInfoOpen"), [this](Ptr c, Ptr* out) {
        auto a = connectionOf<Afc>(c);
        if (!a) return ErrNotConnected;
        char** list = nullptr;
        const afc_error_t e = afc_get_device_info(a->client, &list);
        if (e != AFC_E_SUCCESS) return afcCode(e);
        // pairsOf frees the list; without an out pointer it has to be freed directly.
        if (out) *out = openKeyValues(pairsOf(list));
        else afc_dictionary_free(list);
        return I32(0);
    });
    add<I32(Ptr, const char*, Ptr*)>(MD, QStringLiteral("AFCFileInfoOpen"), [this](Ptr c, const char* path, Ptr* out) {
        auto a = connectionOf<Afc>(c);
        if (!a || !path) return ErrNotConnected;
        char** list = nullptr;
        const afc_error_t e = afc_get_file_info(a->client, path, &list);
        if (e != AFC_E_SUCCESS) return afcCode(e);
        if (out) *out = openKeyValues(pairsOf(list));
        else afc_dictionary_free(list);
        return I32(0);
    });
    add<I32(Ptr, const char*, Ptr*)>(MD, QStringLiteral("AFCDirectoryOpen"), [this](Ptr c, const char* path, Ptr* out) {
        auto a = connectionOf<Afc>(c);
        if (!a || !path) return ErrNotConnected;
        char** list = nullptr;
        const afc_error_t e = afc_read_directory(a->client, path, &list);
        if (list) afc_dictionary_free(list);
        if (e != AFC_E_SUCCESS) return afcCode(e);
        const Ptr d = openDirectory(c);
        if (out) *out = d;
        return I32(0);
    });
    add<I32(Ptr, const char*, I32, I32, std::int64_t*)>(
        MD, QStringLiteral("AFCFileRefOpen"), [this](Ptr c, const char* path, I32, I32, std::int64_t* out) {
            auto a = connectionOf<Afc>(c);
            if (!a || !path) return ErrNotConnected;
            uint64_t handle = 0;
            // The program only reads: every file is opened read-only, whatever mode is asked.
            const afc_error_t e = afc_file_open(a->client, path, AFC_FOPEN_RDONLY, &handle);
            if (e != AFC_E_SUCCESS) return afcCode(e);
            if (out) *out = std::int64_t(handle);
            return I32(0);
        });
    add<I32(Ptr, std::int64_t)>(MD, QStringLiteral("AFCFileRefClose"), [this](Ptr c, std::int64_t f) {
        auto a = connectionOf<Afc>(c);
        if (!a) return ErrNotConnected;
        return afcCode(afc_file_close(a->client, uint64_t(f)));
    });
    // On entry *len is the size of the buffer, on return the number of bytes read. A successful
    // read of 0 bytes means the end of the file.
    add<I32(Ptr, std::int64_t, Ptr, std::uint64_t*)>(
        MD, QStringLiteral("AFCFileRefRead"), [this](Ptr c, std::int64_t f, Ptr buffer, std::uint64_t* len) {
            auto a = connectionOf<Afc>(c);
            if (!a || !len || !buffer) return ErrNotConnected;
            // The library takes a 32-bit count. A request for 5 GiB is cut to 2147483647 bytes
            // instead of wrapping to 1 GiB, so a caller must go by the returned length and read
            // on.
            const uint32_t wanted = uint32_t(std::min<std::uint64_t>(*len, 0x7FFFFFFF));
            uint32_t got = 0;
            const afc_error_t e = afc_file_read(a->client, uint64_t(f), static_cast<char*>(buffer), wanted, &got);
            *len = e == AFC_E_SUCCESS ? got : 0;
            return afcCode(e);
        });
    add<I32(Ptr, std::int64_t, Ptr, U32)>(MD, QStringLiteral("AFCFileRefWrite"),
                                           [](Ptr, std::int64_t, Ptr, U32) { return ErrReadOnly; });
    add<I32(Ptr, std::int64_t, std::int64_t, I32)>(
        MD, QStringLiteral("AFCFileRefSeek"), [this](Ptr c, std::int64_t f, std::int64_t offset, I32 whence) {
            auto a = connectionOf<Afc>(c);
            if (!a) return ErrNotConnected;
            return afcCode(afc_file_seek(a->client, uint64_t(f), offset, whence));
        });
}

LibIMobileDeviceProvider::~LibIMobileDeviceProvider() {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Unsubscribing comes first, so that no new event is sent to a provider being torn down.
        if (subscribed_) idevice_event_unsubscribe();
        subscribed_ = false;
        for (auto& [s, v] : services_) lockdownd_service_descriptor_free(static_cast<lockdownd_service_descriptor_t>(v.second));
        services_.clear();
    }
    if (g_self == this) g_self = nullptr;
}

// Returns a shared pointer, so the caller can go on using the device after mutex_ is released.
// Null means that the handle is unknown or its device has been detached.
std::shared_ptr<LibIMobileDeviceProvider::Device> LibIMobileDeviceProvider::device(Ptr h) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = devices_.find(h);
    return it == devices_.end() ? nullptr : it->second;
}

void LibIMobileDeviceProvider::eventArrived(int type, const QByteArray& udid, int connectionType) {
    // Network-attached devices are not ours; "paired" is no attach or detach.
    if (connectionType != CONNECTION_USBMUXD) return;
    if (type != IDEVICE_DEVICE_ADD && type != IDEVICE_DEVICE_REMOVE) return;
    QObject* context = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        context = context_.get();
    }
    // The context exists only once somebody has subscribed; before that there is nobody to tell.
    if (!context) return;
    // Queued, so the map changes and the callback run on the context's thread in order of arrival,
    // not on the thread that brought the event. Qt drops what is still waiting when the context is
    // destroyed.
    QMetaObject::invokeMethod(
        context,
        [this, type, udid] {
            Ptr h = nullptr;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex_);
                if (type == IDEVICE_DEVICE_ADD) {
                    if (byUdid_.contains(udid)) return;  // already told
                    h = newHandle();
                    auto d = std::make_shared<Device>();
                    d->udid = udid;
                    devices_[h] = d;
                    byUdid_.insert(udid, h);
                } else {
                    // Yields null for a device that was never announced, so no detach is sent
                    // without an attach. A device plugged in again gets a new handle.
                    h = byUdid_.take(udid);
                    if (!h) return;
                    auto it = devices_.find(h);
                    if (it != devices_.end()) {
                        it->second->attached = false;
                        devices_.erase(it);  // open AFC clients keep their device alive
                    }
                }
            }
            // 1 reports an attach and 2 a detach. It runs after the lock is released; on a detach
            // the handle no longer resolves, so the receiver can use it only to recognise the
            // device.
            deliver(h, type == IDEVICE_DEVICE_ADD ? 1 : 2);
        },
        Qt::QueuedConnection);
}

// Copies the callback under the lock and calls it without, so a slow receiver doesn't block other
// threads that need the maps.
void LibIMobileDeviceProvider::deliver(Ptr h, std::int32_t message) {
    NotificationCallback cb;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        cb = callback_;
    }
    if (!cb) return;
    // Lives on the stack, so the receiver must copy what it wants to keep.
    DeviceNotificationInfo info{h, message};
    cb(&info);
}

}  // namespace MobileDevice
#endif
