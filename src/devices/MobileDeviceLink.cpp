/*
 * Keeps the list of attached iOS devices current and reads their files over AFC.
 * Load_DLL_Functions has to bind the library calls first and useLayer has to supply the device
 * layer; MyIPhoneConnectionListener then subscribes OnDeviceNotification. That callback queues the
 * notifications and handles them in order: an attach runs Timed_Callback, which connects through
 * Device_connectTo and returns the device for listing, while a detach is stored until a later
 * Timed_Callback takes the device off the list. Progress is held in one shared State without a
 * lock, whereas the set of registered handles has its own mutex. The file functions at the end
 * work on the AFC connection that a successful connect leaves in the device record.
 */
#include "devices/MobileDeviceLink.h"

#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <deque>
#include <limits>
#include <mutex>
#include <set>

#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/Services.h"
#include "core/SystemEnvironment.h"
#include "devices/IOSDevice.h"
#include "devices/MediaFileCopy.h"

namespace MobileDeviceLink {

using namespace MobileDevice;

namespace {

// The module's shared working state, reached through S(). Nothing in it is locked, so the
// functions that touch it have to run on one thread; a nested call on that thread is what the two
// flags below deal with.
struct State {
    std::shared_ptr<Provider> provider;  // keeps the bound functions' owner alive
    // 1 after an attach, 2 after a detach, 0 once Timed_Callback has taken it up.
    int notificationState = 0;
    // Set by attach and detach alike. Device_connectTo and ReadDeviceValues work on this handle,
    // so it must be set before they run.
    Ptr lastDeviceHandle = nullptr;
    std::shared_ptr<IOSDevice> currentDevice;
    // Holds two things in turn: first the service handle from AMDeviceStartService, then the
    // connection that AFCConnectionOpen puts in its place.
    Ptr afcHandle = nullptr;
    Ptr notificationProxyHandle = nullptr;
    // Non-null means subscribed; a further subscribe request then does nothing.
    Ptr subscription = nullptr;
    std::deque<DeviceNotificationInfo> queue;  // notifications not yet handled, in order
    std::deque<Ptr> pendingDisconnects;        // applied by the next Timed_Callback
    // True while OnDeviceNotification empties the queue; a nested call then just adds its entry.
    bool dispatching = false;
    // True while Device_connectTo runs under Timed_Callback, which returns null at once if it is
    // entered again meanwhile.
    bool connecting = false;
    Hooks hooks;
};

// Built on first use, so it doesn't depend on the order in which statics of different source files
// are initialised.
State& S() {
    static State s;
    return s;
}

// Refilled as a whole by Load_DLL_Functions. Entries that were not bound stay empty, which is why
// calls go through need() or test the entry first.
Functions g_fn;
// Never destroyed: device records held by the static device list are released at exit,
// after the statics of this file, and their destructors still unregister here.
std::mutex& handlesMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<Ptr>& connectedHandles() {
    static auto* s = new std::set<Ptr>;
    return *s;
}

// Hands back the bound function or throws with its name, so a library entry that is absent shows
// up as a catchable, named error at the point of use.
template <class F>
const F& need(const F& f, const char* name) {
    if (!f) throw NilObjectException(QStringLiteral("MobileDevice function not bound: ") + QLatin1String(name));
    return f;
}

QString code(std::int32_t c) { return QString::number(c); }  // signed decimal, as the log shows codes
QString hex(Ptr p) { return QString::number(quintptr(p), 16); }
QString decimal(Ptr p) { return QString::number(quintptr(p)); }

// The layer the devices connected here get, and whose services the module logs, scans and
// fills texts by; given by the composition, kept across resetForTests.
std::atomic<DeviceLayer*> g_layer{nullptr};

// For work that can't go on without a layer; services() below is the tolerant way to ask and
// returns null instead of throwing.
DeviceLayer& layer() {
    DeviceLayer* l = g_layer.load();
    if (!l) throw NilObjectException(QStringLiteral("MobileDeviceLink has no device layer"));
    return *l;
}

// Without a layer yet (nothing was connected), nothing is logged extra or asked.
Services* services() {
    DeviceLayer* l = g_layer.load();
    return l ? &l->services() : nullptr;
}

// Without a layer the level is 0, which turns off the output guarded by a level of 1 or more.
int deviceLevel() { return services() ? services()->debug().device.load() : 0; }
int scanLevel() { return services() ? services()->debug().scan.load() : 0; }
QString expand(const QString& text) { return services() ? services()->expandPlaceholders(text) : text; }

// Runs a function when the scope ends unless released.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> f) : f_(std::move(f)) {}
    // An exception leaving a destructor would end the program, so whatever the function throws is
    // dropped. Clean-up steps that must not be skipped therefore can't rely on an earlier one in
    // the same function throwing harmlessly.
    ~ScopeExit() {
        if (f_) try {
                f_();
            } catch (...) {
            }
    }
    void release() { f_ = nullptr; }

private:
    std::function<void()> f_;
};

// Without a hook the message is left to the log lines the callers write beforehand.
void sheet(const QString& message, const QString& explanation) {
    if (S().hooks.messageSheet) S().hooks.messageSheet(message, explanation);
}

bool osVersionIs106() {
    try {
        auto env = services() ? services()->environment() : nullptr;
        // A prefix test: "10.6.8" matches, "10.5.8" does not. With no services or a null
        // environment the answer is false.
        return env && env->osVersion().startsWith(QLatin1String("10.6"), Qt::CaseInsensitive);
    } catch (const NilObjectException&) {
        return false;  // no environment yet: no note
    }
}

// Only the program's own texts go through the placeholders; the device's name and class
// are put in as they stand.
QString notConnectedLine(const QString& cls, const QString& name, const QString& because) {
    return expand(QStringLiteral("#AppName# did not connect to the ")) + cls +
           QStringLiteral(" \"") + name + QStringLiteral("\"") + because;
}

// Reads name and class from the device itself, so it has to run while the connection made by
// Device_connectTo is still open. The three texts go to the log one by one and to the user as a
// single sheet.
void lockedDeviceMessages(Ptr h) {
    const QString name = MyAMDeviceCopyValue(h, 0, QStringLiteral("DeviceName"));
    const QString cls = MyAMDeviceCopyValue(h, 0, QStringLiteral("DeviceClass"));
    const QString t1 = notConnectedLine(cls, name, QStringLiteral(" because it is locked with a passcode."));
    const QString t2 = QStringLiteral("You must enter your passcode on the ") + cls + QStringLiteral(" before it can be used.");
    const QString t3 = QStringLiteral("After doing so, please re-connect the USB-cable.");
    Logger::lg(t1, QStringLiteral("toUser FontRed"));
    Logger::lg(t2, QStringLiteral("toUser FontBlue"));
    Logger::lg(t3, QStringLiteral("toUser FontBlue"));
    sheet(QStringLiteral("Locked Device"), t1 + QStringLiteral("\n\n") + t2 + QStringLiteral("\n\n") + t3);
    if (osVersionIs106()) {
        // There is no iTunes to confirm the device in here: usbmuxd does the pairing.
        const QString note = QStringLiteral(
            "You also need usbmuxd running (package \"usbmuxd\") and must confirm \"Trust\" on your device. No "
            "fear, it will not sync with anything.");
        Logger::lg(note, QStringLiteral("toUser FontBlue"));
        sheet(QStringLiteral("Pairing Note"), expand(note));
    }
}

// Called after pairing validation has failed with ErrNotTrusted, again before the connection is
// closed, because the device's name and class are still read from it.
void untrustedDeviceMessages(Ptr h) {
    const QString name = MyAMDeviceCopyValue(h, 0, QStringLiteral("DeviceName"));
    const QString cls = MyAMDeviceCopyValue(h, 0, QStringLiteral("DeviceClass"));
    const QString t1 =
        notConnectedLine(cls, name, QStringLiteral(" because it hasn't been used with this computer before."));
    const QString t2 = QStringLiteral("Please unlock your ") + cls + QStringLiteral(" and confirm the upcoming dialog...");
    const QString t3 =
        QStringLiteral("If there's no dialog, check that usbmuxd is running (package \"usbmuxd\") for this ") + cls +
        QStringLiteral("...");
    const QString t4 = QStringLiteral("After doing so, please re-connect the USB-cable.");
    Logger::lg(t1, QStringLiteral("toUser FontRed"));
    Logger::lg(t2, QStringLiteral("toUser FontBlue"));
    Logger::lg(t3, QStringLiteral("toUser FontBlue"));
    Logger::lg(t4, QStringLiteral("toUser FontBlue"));
    sheet(QStringLiteral("Locked Device"), t1 + QStringLiteral("\n\n") + t2 + QStringLiteral("\n") + t3 + QStringLiteral("\n"));
}

void requestScan() {
    Services* s = services();
    // A scan is asked for only if there are services, notification scans are switched on and a
    // controller exists; otherwise the request is dropped silently.
    if (!s || !s->notificationScansEnabled().load()) return;
    if (AppController* c = s->controller()) c->RequestScan(QStringLiteral("AM Notification Callback"));
}

void handleNotification(const DeviceNotificationInfo& info) {
    State& s = S();
    // Attach, detach and unknown messages go on to request a scan after the switch; the end of the
    // subscription returns without one.
    switch (info.Message) {
        case 1:
            if (deviceLevel() >= 1) {
                Logger::lg(QStringLiteral("Callback aufgerufen: Connected"), QStringLiteral("toUser"));
                Logger::lg(QStringLiteral("Devicehandle: ") + hex(info.DeviceHandle));
            }
            s.lastDeviceHandle = info.DeviceHandle;
            s.notificationState = 1;
            // The connect runs right here, inside the notification. Timed_Callback returns null
            // when it fails or is refused, so only a fully connected device gets listed.
            if (auto device = Timed_Callback()) MediaDevice::Devices.push_back(device);
            break;
        case 2:
            if (deviceLevel() >= 1) {
                Logger::lg(QStringLiteral("Callback aufgerufen: Disconnected"), QStringLiteral("toUser"));
                Logger::lg(QStringLiteral("Devicehandle: ") + hex(info.DeviceHandle));
            }
            s.lastDeviceHandle = info.DeviceHandle;
            s.notificationState = 2;
            // The device stays listed for now. Queuing handles, instead of relying on
            // lastDeviceHandle, keeps several detaches apart when they arrive before the next
            // Timed_Callback.
            s.pendingDisconnects.push_back(info.DeviceHandle);
            break;
        case 3:
            if (deviceLevel() >= 1) Logger::lg(QStringLiteral("Callback aufgerufen: Unsubscribed"), QStringLiteral("toUser"));
            return;
        default: break;
    }
    requestScan();
}

// Maps "st_ifmt" texts to types.
std::optional<AFCFileType> typeOf(const QString& ifmt) {
    static const struct {
        const char* text;
        AFCFileType type;
    } table[] = {
        {"S_IFREG", AFCFileType::Regular},      {"S_IFDIR", AFCFileType::Directory},
        {"S_IFBLK", AFCFileType::BlockDevice},  {"S_IFCHR", AFCFileType::CharDevice},
        {"S_IFIFO", AFCFileType::Fifo},         {"S_IFLNK", AFCFileType::SymbolicLink},
        {"S_IFMT", AFCFileType::TypeMask},      {"S_IFSOCK", AFCFileType::Socket},
    };
    // The comparison is exact, including case. A text outside the table gives no type, and
    // GetDeviceFileInfo then reports no information for that path.
    for (const auto& row : table)
        if (ifmt == QLatin1String(row.text)) return row.type;
    return std::nullopt;
}

// Existence is checked after the deletion, so success means that the call reported it and the file
// is really gone. Exceptions count as failure, which lets the copy routine answer with an error
// text.
bool dropTarget(const FolderItem& target) {
    try {
        return FileStringUtils::dfiif(target, target.parent()) && !target.exists();
    } catch (...) {
        return false;
    }
}

}  // namespace

const Functions& fn() { return g_fn; }

// ---------------------------------------------------------------- binding

bool Load_DLL_Functions() {
    {
        // Handles registered under an earlier binding are forgotten. The inner block releases the
        // mutex before the provider is called.
        std::lock_guard<std::mutex> lock(handlesMutex());
        connectedHandles().clear();
    }
    // Emptied first, so that a failed load doesn't leave entries of the previous provider
    // callable.
    g_fn = Functions();
    auto provider = currentProvider();
    // Stored before binding, because the bound functions need their provider to stay alive for as
    // long as they are used.
    S().provider = provider;
    provider->setNoticeSink([](const QString& text) { Logger::lg(text); });
    // One entry is probed as a sign that the library is there at all. On failure the function
    // table is still empty.
    if (!provider->provides(MobileDeviceLibrary, QStringLiteral("AMDeviceNotificationSubscribe"))) {
        Logger::lg(QStringLiteral("Library not found (m1). Please install libimobiledevice and usbmuxd."),
                   QStringLiteral("toUser FontRed sendErrMsg"));
        return false;
    }
    g_fn.bindMobileDevice(*provider);
    // Strings for keys and service names are made through this second library. If it is absent the
    // result is false, although the first group has already been bound.
    if (!provider->provides(CoreFoundationLibrary, QStringLiteral("__CFStringMakeConstantString"))) {
        Logger::lg(expand(QStringLiteral("Library not found (m2). Please re-install #AppName#.")),
                   QStringLiteral("toUser FontRed sendErrMsg"));
        return false;
    }
    g_fn.bindCoreFoundation(*provider);
    if (deviceLevel() >= 1) Logger::lg(QStringLiteral("Load_DLL_Functions returns true."));
    return true;
}

QString CStringToText(const char* bytes) {
    // Null becomes an empty text, which ReadKeyValues relies on to notice the end of its pairs.
    if (!bytes) return {};
    return QString::fromLatin1(bytes);  // each byte one character, no multi-byte decoding
}

Ptr MakeCFString(const QString& text) {
    // One byte longer than the text and filled with zeros, so the buffer is a terminated C string.
    // Only the low byte of a character is kept: U+00E9 becomes 0xE9, but U+20AC would become 0xAC,
    // so pass keys and service names within Latin-1.
    QByteArray buffer(text.size() + 1, '\0');
    for (qsizetype i = 0; i < text.size(); ++i) buffer[i] = char(text.at(i).unicode() & 0xFF);
    return need(g_fn.fCFStringMakeConstantString, "__CFStringMakeConstantString")(buffer.constData());
}

// Returns the text of one device value; an absent value comes back as an empty text, which callers
// can't tell from a value that is empty. Inside a connect it is used for the record's fields and
// for the messages to the user.
QString MyAMDeviceCopyValue(Ptr device, std::uint32_t domain, const QString& key) {
    const bool debug = deviceLevel() >= 3;
    if (debug)
        Logger::lg(QStringLiteral("MyAMDeviceCopyValue(") + hex(device) + QStringLiteral(", ") + QString::number(domain) +
                   QStringLiteral(", ") + key + QStringLiteral(") started."));
    const Ptr value = need(g_fn.fAMDeviceCopyValue, "AMDeviceCopyValue")(device, domain, MakeCFString(key));
    if (!value) {
        if (debug) Logger::lg(QStringLiteral("MyAMDeviceCopyValue: ret was nil: ") + key);
        return {};
    }
    // The result is read as a CFStringData record, so the key has to be one whose value is a
    // string.
    const auto* s = static_cast<const CFStringData*>(value);
    QString text;
    if (s->wide) {
        if (debug) Logger::lg(QStringLiteral("is UTF16:"));
        // The length is in bytes and two of them make one UTF-16 unit: 10 bytes give 5 units.
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(s->bytes.constData()), s->bytes.size() / 2);
    } else {
        if (debug) Logger::lg(QStringLiteral("is ASCII:"));
        text = QString::fromLatin1(s->bytes);
    }
    if (debug) Logger::lg(QStringLiteral("MyAMDeviceCopyValue returns: ") + text);
    return text;
}

// Passes the library's result code through unchanged; 0 means the service runs and serviceHandle
// has been filled. Judging other codes is left to the caller, since Device_connectTo reacts
// differently for each service.
std::int32_t MyAMDeviceStartService(Ptr device, const QString& serviceName, Ptr* serviceHandle, Ptr unknown) {
    if (deviceLevel() >= 2) {
        Logger::lg(QStringLiteral("MyAMDeviceStartService started"));
        Logger::lg(QStringLiteral("pdevice: ") + hex(device));
        Logger::lg(QStringLiteral("ServiceName: ") + serviceName);
        Logger::lg(unknown ? QStringLiteral("Unknown: ") + hex(unknown) : QStringLiteral("MyAMDeviceStartService: Unknown: Nil"));
    }
    const std::int32_t r =
        need(g_fn.fAMDeviceStartService, "AMDeviceStartService")(device, MakeCFString(serviceName), serviceHandle, unknown);
    if (deviceLevel() >= 2) Logger::lg(QStringLiteral("fAMDeviceStartService returns: ") + code(r));
    return r;
}

// Takes over the iterator: it is closed here whichever way the function ends, so callers must not
// use or close it afterwards. Reading ends at the first error code or at the first pair whose key
// or value is null or empty.
CIDictionary<QString> ReadKeyValues(Ptr iterator) {
    CIDictionary<QString> out;
    // Set up before the read function is looked up, so that the iterator is closed even if need()
    // throws on the next line.
    ScopeExit close([iterator] { need(g_fn.fAFCKeyValueClose, "AFCKeyValueClose")(iterator); });
    const auto& read = need(g_fn.fAFCKeyValueRead, "AFCKeyValueRead");
    for (;;) {
        // Cleared on each round; a read that succeeds without setting them then ends the loop
        // instead of storing the previous pair again.
        const char* key = nullptr;
        const char* value = nullptr;
        if (read(iterator, &key, &value) != 0) break;
        const QString k = CStringToText(key);
        const QString v = CStringToText(value);
        if (k.isEmpty() || v.isEmpty()) break;
        out.insert(k, v);
    }
    return out;
}

// ---------------------------------------------------------------- handles and state

bool HandleConnected(Ptr handle) {
    std::lock_guard<std::mutex> lock(handlesMutex());
    return connectedHandles().count(handle) > 0;
}
// Registering a handle twice still counts once, because the handles form a set.
void RegisterHandle(Ptr handle) {
    std::lock_guard<std::mutex> lock(handlesMutex());
    connectedHandles().insert(handle);
}
// True just for the call that really removed the handle. Timed_Callback and the device records may
// both unregister the same one, and the later call simply gets false.
bool UnregisterHandle(Ptr handle) {
    std::lock_guard<std::mutex> lock(handlesMutex());
    return connectedHandles().erase(handle) > 0;
}
int ConnectedHandleCount() {
    std::lock_guard<std::mutex> lock(handlesMutex());
    return int(connectedHandles().size());
}

int NotificationState() { return S().notificationState; }
Ptr LastDeviceHandle() { return S().lastDeviceHandle; }
// Returns a shared owner, so the device outlives a reset of the module's own pointer. Null before
// a connect, after a failed one and after a detach has been applied.
std::shared_ptr<IOSDevice> CurrentDevice() { return S().currentDevice; }
Ptr NotificationSubscription() { return S().subscription; }

// Replaces the whole set of hooks; what the new set leaves empty is no longer called.
void setHooks(Hooks hooks) { S().hooks = std::move(hooks); }

// Only the address is kept, so the layer must outlive its use here. Call it before the first
// connect, which otherwise fails when the device record is created.
void useLayer(DeviceLayer& devices) { g_layer.store(&devices); }

void resetForTests() {
    State& s = S();
    // Released on its own first, while provider and functions are still in place; the assignment
    // below replaces the provider before it would get to the device.
    s.currentDevice.reset();
    s = State();
    g_fn = Functions();
    // Taken last: std::mutex is not recursive, and a device released above while it was held would
    // deadlock when unregistering.
    std::lock_guard<std::mutex> lock(handlesMutex());
    connectedHandles().clear();
}

// ---------------------------------------------------------------- connection

bool Device_connectTo() {
    // Works in a fixed order: connect, pair if necessary, validate the pairing, start a session,
    // read values and start services, end session and connection, then open AFC on the service
    // handle. Values and services need the session, whereas the AFC connection goes on after it.
    // True means that currentDevice is filled and its handle registered; on false, currentDevice
    // is null.
    const QString name = QStringLiteral("Device_connectTo");
    State& s = S();
    QString step = QStringLiteral("start");
    if (deviceLevel() >= 1) ExceptionReporter::logEntered(name, deviceLevel());
    // Copied once, so the clean-up below names the handle that was connected here.
    const Ptr h = s.lastDeviceHandle;
    // Shared exit for the expected failures: logs the stage reached, drops a half-filled device
    // and yields false. Closing the session and connection is left to closeUp.
    const auto endEarly = [&] {
        ExceptionReporter::logLeftEarly(name, step);
        s.currentDevice.reset();
        return false;
    };
    // Whatever way the sequence ends, a session it opened is stopped and a device
    // connection it made is closed.
    bool connected = false;
    bool inSession = false;
    ScopeExit closeUp([&] {
        // The session ends before the connection it runs in. The functions are tested with a plain
        // condition, as a throw from need() would skip the disconnect on the next line.
        if (inSession && g_fn.fAMDeviceStopSession) g_fn.fAMDeviceStopSession(h);
        if (connected && g_fn.fAMDeviceDisconnect) g_fn.fAMDeviceDisconnect(h);
    });
    try {
        // A registered handle belongs to a device that is already attached; connecting it again
        // would open a second set of services. Nothing has been opened yet at this point.
        if (HandleConnected(h)) {
            if (deviceLevel() >= 2) Logger::lg(QStringLiteral("myDevicehandle schon angemeldet: ") + hex(h));
            return endEarly();
        }
        if (deviceLevel() >= 2)
            Logger::lg(QStringLiteral("Device_connectTo started, myDevicehandle wird angemeldet: ") + hex(h));

        std::int32_t r = need(g_fn.fAMDeviceConnect, "AMDeviceConnect")(h);
        if (r != 0) {
            Logger::lg(QStringLiteral("Error, fAMDeviceConnect: ") + code(r));
            return endEarly();
        }
        connected = true;

        if (need(g_fn.fAMDeviceIsPaired, "AMDeviceIsPaired")(h) == 0) {
            r = need(g_fn.fAMDevicePair, "AMDevicePair")(h);
            // A locked device ends the attempt, since the user has to act first. Other pairing
            // errors are just logged, because the validation that follows decides whether the
            // pairing is usable.
            if (r != 0) {
                Logger::lg(QStringLiteral("Error, fAMDevicePair: ") + code(r));
                if (r == ErrPasscodeLocked) {
                    lockedDeviceMessages(h);
                    return endEarly();
                }
            }
        }

        r = need(g_fn.fAMDeviceValidatePairing, "AMDeviceValidatePairing")(h);
        if (deviceLevel() >= 2)
            Logger::lg(QStringLiteral("fAMDeviceValidatePairing: ") + code(r) + QStringLiteral(", should return 0."));
        // No session is started without a valid pairing. Only ErrNotTrusted brings up instructions
        // for the user; other codes appear in the log alone.
        if (r != 0) {
            Logger::lg(QStringLiteral("fAMDeviceValidatePairing: ") + code(r));
            if (r == ErrNotTrusted) untrustedDeviceMessages(h);
            return endEarly();
        }

        r = need(g_fn.fAMDeviceStartSession, "AMDeviceStartSession")(h);
        if (r != 0) {
            Logger::lg(QStringLiteral("fAMDeviceStartSession: ") + code(r));
            return endEarly();
        }
        inSession = true;

        // Must exist before ReadDeviceValues, which writes into it. If no layer was given, layer()
        // throws here and closeUp still ends the session and the connection.
        s.currentDevice = std::make_shared<IOSDevice>(layer());
        ReadDeviceValues();

        if (deviceLevel() >= 2) Logger::lg(QStringLiteral("afchandle vor MyAMDeviceStartService: ") + decimal(s.afcHandle));
        // Stays -1 when ConnectMode is neither 1 nor 2, so a mode without a service ends as a
        // failure below.
        std::int32_t service = -1;
        // Mode 2 asks for com.apple.afc2 first and falls back to com.apple.afc if that is refused;
        // mode 1 asks for com.apple.afc straight away. The last result is the one that counts.
        if (ConnectMode == 2) {
            if (deviceLevel() >= 2) Logger::lg(QStringLiteral("Anmeldung am Device als Root-User."));
            service = MyAMDeviceStartService(h, QStringLiteral("com.apple.afc2"), &s.afcHandle, nullptr);
            if (service != 0) {
                if (deviceLevel() >= 2)
                    Logger::lg(QStringLiteral("Failed to connect as root, return: ") + code(service) +
                               QStringLiteral(" should return 0"));
                if (deviceLevel() >= 2) Logger::lg(QStringLiteral("Anmeldung am Device als Standard-User."));
                service = MyAMDeviceStartService(h, QStringLiteral("com.apple.afc"), &s.afcHandle, nullptr);
            }
        } else if (ConnectMode == 1) {
            if (deviceLevel() >= 2) Logger::lg(QStringLiteral("Anmeldung am Device als Standard-User."));
            service = MyAMDeviceStartService(h, QStringLiteral("com.apple.afc"), &s.afcHandle, nullptr);
        }
        if (deviceLevel() >= 2)
            Logger::lg(QStringLiteral("MyAMDeviceStartService setzt _afchandle auf: ") + decimal(s.afcHandle));
        // Ends without the log line that other failing codes get below.
        if (service == ErrServiceUnavailable) return endEarly();
        if (service != 0) {
            Logger::lg(QStringLiteral("MyAMDeviceStartService return: ") + code(service));
            return endEarly();
        }

        // Has to be started inside the session too. Its result is logged but not checked: the
        // device remains usable for files without the notification proxy.
        const std::int32_t notify = MyAMDeviceStartService(h, QStringLiteral("com.apple.mobile.notification_proxy"),
                                                           &s.notificationProxyHandle, nullptr);
        if (deviceLevel() >= 2) Logger::lg(QStringLiteral("MyAMDeviceStartService (notify2): ") + code(notify));

        // Cleared before the call, so that closeUp doesn't stop the session a second time if this
        // call reports an error. The connected flag further down follows the same pattern.
        inSession = false;
        r = need(g_fn.fAMDeviceStopSession, "AMDeviceStopSession")(h);
        if (r != 0) {
            Logger::lg(QStringLiteral("fAMDeviceStopSession: ") + code(r));
            return endEarly();
        }
        connected = false;
        r = need(g_fn.fAMDeviceDisconnect, "AMDeviceDisconnect")(h);
        if (r != 0) {
            Logger::lg(QStringLiteral("fAMDeviceDisconnect: ") + code(r));
            return endEarly();
        }
        // The service handle goes in and the AFC connection comes out through the same field, so
        // the service handle is no longer available from the state afterwards.
        r = need(g_fn.fAFCConnectionOpen, "AFCConnectionOpen")(s.afcHandle, 0, &s.afcHandle);
        if (r != 0) {
            Logger::lg(QStringLiteral("fAFCConnectionOpen: ") + code(r));
            return endEarly();
        }
        if (deviceLevel() >= 2) Logger::lg(QStringLiteral("afchandle nach AFCConnectionOpen: ") + decimal(s.afcHandle));

        IOSDevice& d = *s.currentDevice;
        d.DeviceHandle = h;
        d.AFCConnection = s.afcHandle;
        d.NotificationProxy = s.notificationProxyHandle;
        d.ConnectedF = true;
        // Done only once AFC is open. A connect that fails earlier leaves the handle unregistered,
        // so a later attempt isn't turned away by the check at the start.
        RegisterHandle(h);

        // Names the stage for the log and the exception report; keep it in step with the calls
        // that follow.
        step = QStringLiteral("DeviceProperties_get");
        if (!DeviceProperties_get()) return endEarly();
        step = QStringLiteral("dbcopy");
        if (!DBCopy_check()) return endEarly();
        // Extra information: if it can't be opened, the connect still succeeds and the sizes keep
        // their earlier values.
        ReadDiskSpace(*s.currentDevice, s.currentDevice->AFCConnection);
        return true;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, name, step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, true, true, true);
    }
    s.currentDevice.reset();
    return false;
}

void ReadDeviceValues() {
    State& s = S();
    // Fills the device that is being connected, reading through lastDeviceHandle. Both must be set
    // and the session must be running.
    IOSDevice& d = *requireObject(s.currentDevice, "MobileDeviceLink.CurrentDevice");
    const Ptr h = s.lastDeviceHandle;
    // Pairs each library key with the setter that takes its text, so a further value needs one
    // more row and no new code.
    const struct {
        const char* key;
        void (MediaDevice::*set)(const QString&);
    } fields[] = {
        {"DeviceName", &MediaDevice::setDeviceName},
        {"BuildVersion", &MediaDevice::setBuildVersion},
        {"DeviceClass", &MediaDevice::setDeviceClass},
        {"DeviceColor", &MediaDevice::setDeviceColor},
        {"FirmwareVersion", &MediaDevice::setFirmwareVersion},
        {"HardwareModel", &MediaDevice::setHardwareModel},
        {"HardwarePlatform", &MediaDevice::setHardwarePlatform},
        {"MLBSerialNumber", &MediaDevice::setMLBSerialNumber},
        {"ModelNumber", &MediaDevice::setModelNumber},
        {"ProductType", &MediaDevice::setProductType},
        {"ProductVersion", &MediaDevice::setProductVersion},
        {"RegionInfo", &MediaDevice::setRegionInfo},
        {"SerialNumber", &MediaDevice::setSerialNumber},
        {"UniqueDeviceID", &MediaDevice::setUniqueDeviceID},
    };
    // A value the device doesn't have reaches its setter as an empty text.
    for (const auto& f : fields) (d.*(f.set))(MyAMDeviceCopyValue(h, 0, QLatin1String(f.key)));
}

bool DeviceProperties_get() {
    IOSDevice& d = *requireObject(S().currentDevice, "MobileDeviceLink.CurrentDevice");
    static const struct {
        const char* path;
        const char* kind;
        bool sqlite;
    } locations[] = {
        {"/iTunes_Control/iTunes/MediaLibrary.sqlitedb", "iOS Device, SQLite DB", true},
        {"/iTunes_Control/iTunes/iTunesDB", "iOS Device, binär DB", false},
        {"/iTunes_Control/iTunesDB", "iOS Device, binär DB", false},
    };
    // Tried in table order and the first path that exists wins, so a device with both kinds of
    // database is read through the SQLite one.
    for (const auto& l : locations) {
        if (!DeviceFileExists(d.AFCConnection, QString::fromUtf8(l.path))) continue;
        d.DatabasePath = QString::fromUtf8(l.path);
        // The table's narrow texts are decoded as UTF-8 because some contain an umlaut.
        d.setDatabaseKind(QString::fromUtf8(l.kind));
        if (l.sqlite) d.DatabaseFileName = QStringLiteral("MediaLibrary.sqlitedb");
        // Keeps the closing slash: for "/iTunes_Control/iTunes/iTunesDB" the last slash is at
        // index 22, so the first 23 characters remain, "/iTunes_Control/iTunes/".
        d.DatabaseFolderPath = d.DatabasePath.left(d.DatabasePath.lastIndexOf(QLatin1Char('/')) + 1);
        return true;
    }
    Logger::lg(QStringLiteral("Error: DB file does not exist."), QStringLiteral("toUser, FontRed, sendErrMsg"));
    return false;
}

bool DBCopy_check() { return true; }

void ReadDiskSpace(MediaDevice& device, Ptr afcConnection) {
    Ptr info = nullptr;
    // When the information can't be opened, both sizes are left as they were. Otherwise
    // ReadKeyValues closes it.
    if (need(g_fn.fAFCDeviceInfoOpen, "AFCDeviceInfoOpen")(afcConnection, &info) != 0) return;
    const CIDictionary<QString> values = ReadKeyValues(info);
    constexpr double GiB = 1024.0 * 1024.0 * 1024.0;
    const bool hasTotal = values.contains(QStringLiteral("FSTotalBytes"));
    // Bytes are turned into binary gigabytes: a total of 64000000000 gives about 59.60. With
    // 16000000000 free, about 14.90, the used space comes to about 44.70.
    if (hasTotal) device.CapacityGB = values.value(QStringLiteral("FSTotalBytes")).toDouble() / 1024 / 1024 / 1024;
    // Without the total the used space would come out negative: leave it alone.
    if (hasTotal && values.contains(QStringLiteral("FSFreeBytes")))
        device.UsedGB = device.CapacityGB - values.value(QStringLiteral("FSFreeBytes")).toDouble() / GiB;
}

// ---------------------------------------------------------------- notifications

void MyIPhoneConnectionListener() {
    if (deviceLevel() >= 1) Logger::lg(QStringLiteral("MyIPhoneConnectionListener started."));
    // Needs the functions bound by Load_DLL_Functions; otherwise need() throws inside the
    // subscribe call. A failing code is visible only in the log.
    const std::int32_t r = MyAMDeviceNotificationSubscribe(&OnDeviceNotification, 0, 0, 0);
    if (deviceLevel() >= 1)
        Logger::lg(QStringLiteral("MyAMDeviceNotificationSubscribe returns: ") + code(r) + QStringLiteral("  should return 0"));
}

std::int32_t MyAMDeviceNotificationSubscribe(NotificationCallback callback, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t context) {
    if (deviceLevel() >= 1) Logger::lg(QStringLiteral("MyAMDeviceNotificationSubscribe started."));
    State& s = S();
    // Already subscribed counts as success. The callback passed in is then ignored and the earlier
    // one stays in force.
    if (s.subscription) return 0;
    Ptr handle = nullptr;
    const std::int32_t r =
        need(g_fn.fAMDeviceNotificationSubscribe, "AMDeviceNotificationSubscribe")(callback, a, b, context, &handle);
    // Stored whatever the code says; if the handle remained null, a later call tries again.
    s.subscription = handle;
    return r;
}

void OnDeviceNotification(DeviceNotificationInfo* info) {
    if (!info) return;
    State& s = S();
    // Stored by value, so the entry doesn't depend on the caller's record after this function
    // returns.
    s.queue.push_back(*info);
    // A handler further up (a connect waiting for the user) takes this one in turn.
    if (s.dispatching) return;
    s.dispatching = true;
    // Resets the flag even if a handler throws. Were it to stay set, later notifications would be
    // queued and not handled.
    ScopeExit done([&s] { s.dispatching = false; });
    while (!s.queue.empty()) {
        // Copied and removed before handling, because a handler may let further notifications in,
        // which append to this queue. If B attaches while the connect of A waits, B is queued and
        // taken on the next round.
        const DeviceNotificationInfo next = s.queue.front();
        s.queue.pop_front();
        handleNotification(next);
    }
}

// Does one step of work: either connects the last attached device and returns it, or applies the
// stored detaches and returns null. Adding the returned device to MediaDevice::Devices is the
// caller's task.
std::shared_ptr<IOSDevice> Timed_Callback() {
    const QString name = QStringLiteral("Timed_Callback");
    State& s = S();
    QString step = QStringLiteral("start");
    if (scanLevel() >= 1) {
        ExceptionReporter::logEntered(name, scanLevel());
        Logger::lg(QStringLiteral("Timed_Callback started."));
    }
    // Never inside a connect that waits for the user; its own caller lists the result.
    if (s.connecting) return nullptr;
    try {
        if (s.notificationState == 1) {
            step = QStringLiteral("connected");
            // Cleared before the attempt, so a failed connect isn't repeated by the next call; it
            // takes a new attach notification.
            s.notificationState = 0;
            s.connecting = true;
            ScopeExit done([&s] { s.connecting = false; });
            if (!Device_connectTo()) return nullptr;
            if (scanLevel() >= 1 && s.currentDevice)
                Logger::lg(QStringLiteral("iOS device connected: ") + s.currentDevice->DeviceName() + QLatin1Char('(') +
                           s.currentDevice->UniqueDeviceID() + QLatin1Char(')'));
            return s.currentDevice;
        }
        // The queue is checked as well as the state, since an attach can overwrite the 2. If A
        // detaches and B then attaches, connecting B leaves the state at 0, yet A is still waiting
        // here.
        if (s.notificationState == 2 || !s.pendingDisconnects.empty()) {
            step = QStringLiteral("disconnected");
            s.notificationState = 0;
            std::deque<Ptr> handles;
            // Takes the waiting handles in one go, so detaches added during the work stay for a
            // later call.
            handles.swap(s.pendingDisconnects);
            auto& list = MediaDevice::Devices;
            for (Ptr h : handles) {
                // Runs from the end so that erasing an entry doesn't shift those still to be
                // visited: with three entries i is 2, 1, 0. An empty list ends at the first test,
                // before the unsigned index could be used after wrapping.
                for (auto i = list.size(); i-- > 0;) {
                    auto ios = std::dynamic_pointer_cast<IOSDevice>(list[i]);
                    if (!ios || ios->DeviceHandle != h) continue;
                    if (scanLevel() >= 1)
                        Logger::lg(QStringLiteral("iOS device disconnected: ") + ios->DeviceName() + QLatin1Char('(') +
                                   ios->UniqueDeviceID() + QLatin1Char(')'));
                    // Others may still hold this device after it leaves the list; the flag tells
                    // them that the connection is over.
                    ios->ConnectedF = false;
                    list.erase(list.begin() + std::ptrdiff_t(i));
                }
                // The current device need not be in the list, so it is marked separately.
                if (s.currentDevice && s.currentDevice->DeviceHandle == h) s.currentDevice->ConnectedF = false;
                // The attachment is over; the same handle may connect again later.
                UnregisterHandle(h);
            }
            s.lastDeviceHandle = nullptr;
            s.currentDevice.reset();
            return nullptr;
        }
        return nullptr;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, name, step, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), name, step, true, true, true);
    }
    return nullptr;
}

// ---------------------------------------------------------------- AFC file access

std::optional<AFCFileInfo> GetDeviceFileInfo(Ptr connection, const QString& path) {
    // Gives no result if the path can't be opened or its type is absent or unknown, which is what
    // DeviceFileExists takes as "not there". A missing size alone doesn't make the call fail.
    Ptr info = nullptr;
    const QByteArray p = path.toUtf8();
    if (need(g_fn.fAFCFileInfoOpen, "AFCFileInfoOpen")(connection, p.constData(), &info) != 0) return std::nullopt;
    const CIDictionary<QString> values = ReadKeyValues(info);
    AFCFileInfo result;
    if (values.contains(QStringLiteral("st_size"))) {
        const QString text = values.value(QStringLiteral("st_size"));
        bool ok = false;
        const qint64 signedSize = text.toLongLong(&ok);
        // A negative size becomes the largest quint64, so it can't pass for a small file. A
        // positive one beyond the signed range fails the first parse and is then read as unsigned;
        // text that is no number gives 0.
        result.size = ok && signedSize < 0 ? std::numeric_limits<quint64>::max() : text.toULongLong();
    }
    if (!values.contains(QStringLiteral("st_ifmt"))) return std::nullopt;
    const auto type = typeOf(values.value(QStringLiteral("st_ifmt")));
    if (!type) return std::nullopt;
    result.type = *type;
    // A link that opens as a directory is reported as a directory, so callers can treat it like a
    // folder. Other links keep their type. The directory is opened only for this test and closed
    // at once.
    if (result.type == AFCFileType::SymbolicLink) {
        Ptr dir = nullptr;
        if (need(g_fn.fAFCDirectoryOpen, "AFCDirectoryOpen")(connection, p.constData(), &dir) == 0) {
            result.type = AFCFileType::Directory;
            need(g_fn.fAFCDirectoryClose, "AFCDirectoryClose")(connection, dir);
        }
    }
    return result;
}

// False covers more than absence: a failed query looks the same. Use DeviceFileMissing where the
// difference matters.
bool DeviceFileExists(Ptr connection, const QString& path) { return GetDeviceFileInfo(connection, path).has_value(); }

bool DeviceFileMissing(Ptr connection, const QString& path) {
    Ptr info = nullptr;
    const QByteArray p = path.toUtf8();
    const std::int32_t r = need(g_fn.fAFCFileInfoOpen, "AFCFileInfoOpen")(connection, p.constData(), &info);
    if (r == 0 && info) ReadKeyValues(info);  // closes it
    // True only if the device itself answered that the path isn't found. Another error gives false
    // here and in DeviceFileExists, meaning that the state is unknown.
    return r == MobileDevice::ErrNotFound;
}

quint64 GetDeviceFileSize(Ptr connection, const QString& path) {
    const auto info = GetDeviceFileInfo(connection, path);
    // Throws instead of returning 0, so that a failed query isn't taken for an empty file.
    if (!info) throw NilObjectException(QStringLiteral("No file information: ") + path);
    return info->size;
}

std::int64_t OpenDeviceFile(Ptr connection, const QString& path, AFCOpenMode mode) {
    // The library's code is not returned, so failure shows by the handle: it stays -1 unless the
    // call sets it.
    std::int64_t handle = -1;
    const QByteArray p = path.toUtf8();
    need(g_fn.fAFCFileRefOpen, "AFCFileRefOpen")(connection, p.constData(), std::int32_t(mode), 0, &handle);
    return handle;
}

bool FileHandle_close(Ptr connection, std::int64_t handle) {
    // Both values stand for no open file, and the library isn't called for them.
    if (handle == 0 || handle == -1) return false;
    const std::int32_t r = need(g_fn.fAFCFileRefClose, "AFCFileRefClose")(connection, handle);
    if (r == 0) return true;
    Logger::lg(QStringLiteral("FileHandle_close returned: ") + code(r));
    return false;
}

// Owns the handle from construction on. A failed open doesn't throw, so check isOpen() before
// reading.
DeviceFile::DeviceFile(Ptr connection, const QString& path)
    : connection_(connection), handle_(OpenDeviceFile(connection, path, AFCOpenMode::ReadOnly)) {}

// Closes on early returns and exceptions alike; an error while closing is dropped, as it must not
// leave a destructor.
DeviceFile::~DeviceFile() {
    try {
        close();
    } catch (...) {
    }
}

bool DeviceFile::close() {
    if (handle_ == -1) return false;
    const std::int64_t h = handle_;
    // Forgotten before the close call, so that neither a second close() nor the destructor closes
    // the handle again, even if this attempt fails.
    handle_ = -1;
    return FileHandle_close(connection_, h);
}

QString MediaItem_copyFromDevice(Ptr connection, const QString& source, const FolderItem& target, bool overwrite) {
    // The outcome is a text: "copied" on success, otherwise an error message. Runtime and standard
    // exceptions are reported and turned into a message as well, so callers have to compare the
    // text.
    const QString name = QStringLiteral("MediaItem_copyFromDevice i");
    if (deviceLevel() >= 2) {
        ExceptionReporter::logEntered(name, deviceLevel());
        Logger::lg(QString());
        Logger::lg(QStringLiteral("sourcePath: ") + source + QStringLiteral("   Destinationfile: ") +
                   (target.isNull() ? QString() : target.absolutePath()));
    }
    bool created = false;
    // Declared outside the try block so that the handlers can still discard a partly written file.
    MediaFileCopy::FileSink sink;
    try {
        if (!DeviceFileExists(connection, source)) return QStringLiteral("Error: File does not exist: ") + source;
        DeviceFile file(connection, source);
        if (deviceLevel() >= 2) Logger::lg(QStringLiteral("Filehandle: ") + QString::number(file.handle()));
        if (!file.isOpen()) return QStringLiteral("Error: Got no file handle: ") + source;
        const quint64 size = GetDeviceFileSize(connection, source);
        // A tenth of the file, held between 100000 and 1000000 bytes: 5000000 gives 500000, 300000
        // gives 100000 and 50000000 gives 1000000. The lower bound also gives an empty file a
        // usable buffer.
        quint64 chunk = quint64(double(size) / 10.0);
        if (chunk > 1000000) chunk = 1000000;
        if (chunk < 100000) chunk = 100000;
        if (target.isNull()) return QStringLiteral("Error copying file (1).");
        if (target.exists()) {
            if (!overwrite) return QStringLiteral("Error: File exists");
            // Cleared so that the number in the message doesn't stem from an earlier, unrelated
            // call.
            errno = 0;
            if (!dropTarget(target)) return QStringLiteral("Error: Could not delete existing file: ") + QString::number(errno);
        }
        // Comes after the checks above, so their failures leave no started output behind. From
        // here on, created tells the handlers to discard it.
        sink.create(target);
        created = true;
        QByteArray buffer(qsizetype(chunk), Qt::Uninitialized);
        quint64 ask = chunk;
        const auto& read = need(g_fn.fAFCFileRefRead, "AFCFileRefRead");
        for (;;) {
            // Goes in as the number of bytes wanted and comes back as the number delivered, hence
            // a fresh copy on each round.
            std::uint64_t count = ask;
            const std::int32_t r = read(connection, file.handle(), buffer.data(), &count);
            if (deviceLevel() >= 3)
                Logger::lg(QStringLiteral("AFCFileRefRead: ") + code(r) + QStringLiteral("   bytesread = ") + QString::number(count));
            // A failed read gives up the whole copy, so a truncated file isn't kept as if it were
            // complete.
            if (r != 0) {
                sink.discard();
                created = false;
                return QStringLiteral("Error: Buffer write failure: ") + code(r);
            }
            // Zero is the normal end. Read as signed, a count with the top bit set is also an end;
            // the test must stay ahead of the clamp below, which would turn such a count into a
            // full buffer.
            if (qint64(count) <= 0) {
                sink.commit();
                // Cleared once the commit has succeeded, so that a later exception, for instance
                // while closing, doesn't discard the finished file. If the commit itself throws,
                // the flag is still set.
                created = false;
                file.close();
                if (deviceLevel() >= 2) Logger::lg(QStringLiteral("File copied to: ") + target.absolutePath());
                return QStringLiteral("copied");
            }
            if (count > ask) count = ask;  // never more than the buffer holds
            // Later requests adapt to what the device delivers: if 100000 are asked and 65536
            // come, the next request is for 65536. The amount doesn't grow again.
            if (count < ask) ask = count;
            // A view of the buffer without a copy; it holds just until the next read overwrites
            // these bytes.
            sink.write(QByteArray::fromRawData(buffer.constData(), qsizetype(count)));
        }
    } catch (const RuntimeException& e) {
        if (created) sink.discard();
        ExceptionReporter::HandleException(e, name, QStringLiteral("start"), false, true, false);
    } catch (const std::exception& e) {
        if (created) sink.discard();
        ExceptionReporter::HandleException(toRuntimeException(e), name, QStringLiteral("start"), false, true, false);
    }
    return QStringLiteral("Error copying file.");
}

FolderItem LocalFileFor(const FolderItem& folder, const QString& deviceText, const QString& suffix) {
    // A null item is the answer for every refusal in this function, so callers must test for it
    // before writing.
    if (folder.isNull()) return {};
    const QString base = safeFileName(deviceText);
    if (base.isEmpty()) return {};
    const QString fileName = base + suffix;
    // The suffix was not cleaned with the device's text, so the joined name has to pass unchanged.
    // It is refused rather than altered, which keeps the suffix exactly as the caller gave it.
    if (safeFileName(fileName) != fileName) return {};
    const FolderItem file = folder.child(fileName);
    // The result must lie directly in the folder; a name that leads elsewhere is refused.
    if (file.isNull() || !(file.parent() == folder)) return {};
    return file;
}

}  // namespace MobileDeviceLink
