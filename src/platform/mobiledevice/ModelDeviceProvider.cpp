/*
 * Imitates the MobileDevice library on top of device models held in memory. The constructor
 * registers one function per library name, and their handles form a chain: device, session,
 * service, AFC connection, open file, each step checking the one it needs. attach and detach
 * change the set of devices and tell the subscriber. The maps are guarded by a recursive mutex,
 * because helpers that lock it call each other. Many functions first ask override_, whose answer
 * replaces their work.
 */
#include "platform/mobiledevice/ModelDeviceProvider.h"

namespace MobileDevice {

namespace {
const QString& MD = MobileDeviceLibrary;
}

// The registered functions capture this, so copies of them, such as those bound into Functions,
// must not be called after the provider is destroyed.
ModelDeviceProvider::ModelDeviceProvider() {
    using I32 = std::int32_t;
    using U32 = std::uint32_t;

    // The signature given here has to equal the one declared in Functions, or bindOne leaves that
    // reference empty.
    add<I32(NotificationCallback, U32, U32, U32, Ptr*)>(
        MD, QStringLiteral("AMDeviceNotificationSubscribe"), [this](NotificationCallback cb, U32, U32, U32, Ptr* out) {
            if (auto r = override_("AMDeviceNotificationSubscribe", nullptr)) return *r;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex_);
                callback_ = cb;
                // A repeated subscription replaces the callback but keeps the same handle; only
                // after an unsubscribe is a new one made.
                if (!subscription_) subscription_ = newHandle();
                if (out) *out = subscription_;
            }
            // Runs after the block above has released its lock and stored the callback, so devices
            // can be reported from here.
            subscribedNow();
            return I32(0);
        });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceNotificationUnsubscribe"), [this](Ptr) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        callback_ = nullptr;
        subscription_ = nullptr;
        return I32(0);
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceConnect"), [this](Ptr h) {
        if (auto r = override_("AMDeviceConnect", h)) return *r;
        auto d = device(h);
        if (!d || !d->attached) return ErrNotConnected;
        d->connected = true;
        return I32(0);
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceIsPaired"), [this](Ptr h) {
        if (auto r = override_("AMDeviceIsPaired", h)) return *r;
        auto d = device(h);
        // Answers a truth value, not a result code: 1 means paired, and an unknown handle gives 0.
        return I32(d && d->model.pairing == Pairing::Paired ? 1 : 0);
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDevicePair"), [this](Ptr h) {
        if (auto r = override_("AMDevicePair", h)) return *r;
        auto d = device(h);
        if (!d || !d->connected) return ErrNotConnected;
        // Reports the model's pairing state without changing it, so a refusal repeats until the
        // model itself differs.
        switch (d->model.pairing) {
            case Pairing::Locked: return ErrPasscodeLocked;
            case Pairing::Untrusted: return ErrNotTrusted;
            default: return I32(0);
        }
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceValidatePairing"), [this](Ptr h) {
        if (auto r = override_("AMDeviceValidatePairing", h)) return *r;
        auto d = device(h);
        if (!d || !d->connected) return ErrNotConnected;
        if (d->model.pairing == Pairing::Untrusted) return ErrNotTrusted;
        if (d->model.pairing == Pairing::Locked) return ErrPasscodeLocked;
        return I32(0);
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceStartSession"), [this](Ptr h) {
        if (auto r = override_("AMDeviceStartSession", h)) return *r;
        auto d = device(h);
        if (!d || !d->connected) return ErrNotConnected;
        d->session = true;
        return I32(0);
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceStopSession"), [this](Ptr h) {
        if (auto r = override_("AMDeviceStopSession", h)) return *r;
        auto d = device(h);
        // Needs only a session. AFC connections opened earlier go on working, since storeOf asks
        // just whether the device is attached.
        if (!d || !d->session) return ErrNotConnected;
        d->session = false;
        return I32(0);
    });
    add<I32(Ptr)>(MD, QStringLiteral("AMDeviceDisconnect"), [this](Ptr h) {
        if (auto r = override_("AMDeviceDisconnect", h)) return *r;
        auto d = device(h);
        if (!d || !d->connected) return ErrNotConnected;
        d->connected = false;
        return I32(0);
    });
    add<Ptr(Ptr)>(MD, QStringLiteral("AMDeviceCopyDeviceIdentifier"), [this](Ptr h) -> Ptr {
        auto d = device(h);
        // Null only for an unknown handle; a model without this value gives an empty string.
        return d ? cfString(d->model.values.value(QStringLiteral("UniqueDeviceID"))) : nullptr;
    });
    add<Ptr(Ptr, U32, Ptr)>(MD, QStringLiteral("AMDeviceCopyValue"), [this](Ptr h, U32, Ptr key) -> Ptr {
        // The answer is dropped because this function returns a string handle, not a code; the
        // call still reaches override_, which can record it.
        override_("AMDeviceCopyValue", h);
        auto d = device(h);
        const QString k = cfText(key);
        if (!d || !d->model.values.contains(k)) return nullptr;
        return cfString(d->model.values.value(k));
    });
    add<I32(Ptr, Ptr, Ptr*, Ptr)>(MD, QStringLiteral("AMDeviceStartService"), [this](Ptr h, Ptr name, Ptr* out, Ptr) {
        const QString service = cfText(name);
        // The service name is part of the tag, so override_ can answer for one service and let the
        // other start.
        const QByteArray tag = "AMDeviceStartService:" + service.toLatin1();
        if (auto r = override_(tag.constData(), h)) return *r;
        auto d = device(h);
        if (!d || !d->session) return ErrNotConnected;
        if (service != QLatin1String("com.apple.afc") && service != QLatin1String("com.apple.mobile.notification_proxy"))
            return ErrServiceUnavailable;
        Ptr s = newHandle();
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        services_[s] = Service{h, service};
        if (out) *out = s;
        return I32(0);
    });
    add<void()>(MD, QStringLiteral("AMSInitialize"), [] {});
    add<I32(Ptr, Ptr)>(MD, QStringLiteral("AMDObserveNotification"), [](Ptr, Ptr) { return ErrServiceUnavailable; });
    add<I32(Ptr, U32, Ptr*)>(MD, QStringLiteral("AFCConnectionOpen"), [this](Ptr service, U32, Ptr* out) {
        if (auto r = override_("AFCConnectionOpen", service)) return *r;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = services_.find(service);
        // The service must still be unused: opening the same handle a second time fails, because
        // the first opening erases it below.
        if (it == services_.end() || it->second.name != QLatin1String("com.apple.afc")) return ErrInvalidArgument;
        auto connection = std::make_shared<Connection>();
        connection->device = it->second.device;
        Ptr c = addConnection(std::move(connection));
        services_.erase(it);  // the connection takes the service over
        if (out) *out = c;
        return I32(0);
    });
    add<I32(Ptr, Ptr*)>(MD, QStringLiteral("AFCDeviceInfoOpen"), [this](Ptr c, Ptr* out) {
        if (auto r = override_("AFCDeviceInfoOpen", c)) return *r;
        auto connection = connectionOf<Connection>(c);
        auto d = connection ? device(connection->device) : nullptr;
        if (!d || !d->attached) return ErrNotConnected;
        KeyValues pairs;
        // Only keys the model holds are listed, in this fixed order, so a reader must cope with
        // absent ones.
        for (const char* key : {"Model", "FSTotalBytes", "FSFreeBytes", "FSBlockSize"})
            if (d->model.values.contains(QLatin1String(key)))
                pairs.append({QByteArray(key), d->model.values.value(QLatin1String(key)).toUtf8()});
        if (out) *out = openKeyValues(pairs);
        return I32(0);
    });
    add<I32(Ptr, const char*, Ptr*)>(MD, QStringLiteral("AFCFileInfoOpen"), [this](Ptr c, const char* path, Ptr* out) {
        auto store = storeOf(c);
        if (!store || !path) return ErrNotConnected;
        const auto e = store->stat(QString::fromUtf8(path));
        if (!e) return ErrNotFound;
        KeyValues pairs{{"st_size", QByteArray::number(e->size)},
                        {"st_blocks", QByteArray::number((e->size + 511) / 512)},
                        {"st_nlink", "1"},
                        {"st_ifmt", e->ifmt}};
        // A negative time means unknown, and the key is then left out.
        if (e->mtimeNs >= 0) pairs.append({"st_mtime", QByteArray::number(e->mtimeNs)});
        if (out) *out = openKeyValues(pairs);
        return I32(0);
    });
    add<I32(Ptr, const char*, Ptr*)>(MD, QStringLiteral("AFCDirectoryOpen"), [this](Ptr c, const char* path, Ptr* out) {
        auto store = storeOf(c);
        if (!store || !path) return ErrNotConnected;
        const auto e = store->stat(QString::fromUtf8(path));
        // Decided by opensAsDirectory, not by the type text, so an entry of another type can open
        // as a folder too. A plain file answers the same code as a missing path.
        if (!e || !e->opensAsDirectory) return ErrNotFound;
        const Ptr d = openDirectory(c);
        if (out) *out = d;
        return I32(0);
    });
    add<I32(Ptr, const char*, I32, I32, std::int64_t*)>(
        MD, QStringLiteral("AFCFileRefOpen"), [this](Ptr c, const char* path, I32, I32, std::int64_t* out) {
            // Whatever mode is asked, a file is only ever opened for reading.
            if (auto r = override_("AFCFileRefOpen", c)) return *r;
            auto store = storeOf(c);
            if (!store || !path) return ErrNotConnected;
            auto io = store->openRead(QString::fromUtf8(path));
            if (!io) return ErrNotFound;
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            // Numbers only count up, so a closed file's handle does not come to mean another file.
            const std::int64_t h = nextFile_++;
            files_[h] = std::make_shared<OpenFile>(OpenFile{c, std::move(io), 0});
            if (out) *out = h;
            return I32(0);
        });
    add<I32(Ptr, std::int64_t)>(MD, QStringLiteral("AFCFileRefClose"), [this](Ptr c, std::int64_t f) {
        if (auto r = override_("AFCFileRefClose", c)) return *r;
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = files_.find(f);
        // A file can be closed only through the connection that opened it.
        if (it == files_.end() || it->second->connection != c) return ErrInvalidArgument;
        files_.erase(it);
        return I32(0);
    });
    add<I32(Ptr, std::int64_t, Ptr, std::uint64_t*)>(
        MD, QStringLiteral("AFCFileRefRead"), [this](Ptr c, std::int64_t f, Ptr buffer, std::uint64_t* len) {
            // Holding a reference of its own lets the read go on without the lock, even if the
            // file is closed or its connection goes meanwhile.
            std::shared_ptr<OpenFile> file;
            {
                std::lock_guard<std::recursive_mutex> lock(mutex_);
                auto it = files_.find(f);
                if (it != files_.end() && it->second->connection == c) file = it->second;
            }
            if (!file || !len || !buffer) return ErrInvalidArgument;
            if (!storeOf(c)) return ErrNotConnected;  // the device went away
            std::uint64_t wanted = *len;
            // The count is per file and starts at 1; it rises for failed reads too. adjustRead may
            // lower wanted to make the read come short.
            if (auto r = adjustRead(++file->reads, wanted)) {
                *len = 0;
                return *r;
            }
            // The smaller value wins, so adjustRead cannot make the read overrun the caller's
            // buffer: with 4096 asked and wanted lowered to 100, at most 100 bytes are read. Zero
            // bytes read is a success with length 0.
            const qint64 n = file->io->read(static_cast<char*>(buffer), qint64(std::min<std::uint64_t>(wanted, *len)));
            if (n < 0) {
                *len = 0;
                return ErrIO;
            }
            *len = std::uint64_t(n);
            return I32(0);
        });
    add<I32(Ptr, std::int64_t, Ptr, U32)>(MD, QStringLiteral("AFCFileRefWrite"),
                                           [](Ptr, std::int64_t, Ptr, U32) { return ErrReadOnly; });
    add<I32(Ptr, std::int64_t, std::int64_t, I32)>(
        MD, QStringLiteral("AFCFileRefSeek"), [this](Ptr c, std::int64_t f, std::int64_t offset, I32 whence) {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            auto it = files_.find(f);
            if (it == files_.end() || it->second->connection != c) return ErrInvalidArgument;
            QIODevice& io = *it->second->io;
            // 1 counts from the current position, 2 from the end, anything else from the start:
            // offset -10 with 2 in a 100-byte file goes to 90.
            const qint64 base = whence == 1 ? io.pos() : whence == 2 ? io.size() : 0;
            return io.seek(base + offset) ? I32(0) : ErrInvalidArgument;
        });
}

ModelDeviceProvider::~ModelDeviceProvider() = default;

// A detached device is still found, as detach keeps its record; callers that need it present must
// test attached.
std::shared_ptr<ModelDeviceProvider::DeviceState> ModelDeviceProvider::device(Ptr h) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = devices_.find(h);
    return it == devices_.end() ? nullptr : it->second;
}

// Erasing drops only the map's reference, so a read in progress still finishes on its own.
void ModelDeviceProvider::connectionClosing(Ptr c) {
    // Its open files go with it.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = files_.begin(); it != files_.end();)
        it = it->second->connection == c ? files_.erase(it) : std::next(it);
}

// Null when the connection is unknown, its device is detached or the model has no files. device()
// locks again while the lock is held here, which needs the recursive mutex.
std::shared_ptr<AfcStore> ModelDeviceProvider::storeOf(Ptr connection) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto c = connectionOf<Connection>(connection);
    if (!c) return nullptr;
    auto d = device(c->device);
    if (!d || !d->attached) return nullptr;
    return d->model.files;
}

Ptr ModelDeviceProvider::attach(ModelDevice model) {
    Ptr h = newHandle();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto state = std::make_shared<DeviceState>();
        state->model = std::move(model);
        devices_[h] = state;
    }
    // Sent after the record is stored and the lock released, so the callback can use the handle at
    // once. Without a subscriber the message is lost, but attachedHandles still lists the device.
    notify(h, 1);
    return h;
}

void ModelDeviceProvider::detach(Ptr h) {
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = devices_.find(h);
        // A second detach stops here, so the subscriber hears of the loss once.
        if (it == devices_.end() || !it->second->attached) return;
        it->second->attached = false;
        it->second->connected = false;
        it->second->session = false;
        // Unused services go at once. Connections and files stay in their maps, but storeOf now
        // answers null for them, so reads fail with ErrNotConnected.
        for (auto s = services_.begin(); s != services_.end();)
            s = s->second.device == h ? services_.erase(s) : std::next(s);
    }
    notify(h, 2);
}

void ModelDeviceProvider::notify(Ptr h, std::int32_t message) {
    NotificationCallback cb;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        cb = callback_;
    }
    if (!cb) return;
    // Lives on the stack: the callback must copy what it wants to keep.
    DeviceNotificationInfo info{h, message};
    cb(&info);
}

bool ModelDeviceProvider::subscribed() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return callback_ != nullptr;
}

QList<Ptr> ModelDeviceProvider::attachedHandles() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    QList<Ptr> out;
    for (const auto& [h, d] : devices_)
        if (d->attached) out << h;
    return out;
}

// Falls when a file or its connection closes; detaching the device alone does not lower it.
int ModelDeviceProvider::openFileCount() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return int(files_.size());
}


}  // namespace MobileDevice
