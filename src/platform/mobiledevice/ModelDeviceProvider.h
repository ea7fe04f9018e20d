#pragma once
// A provider over devices described by data: their lockdown values, whether this
// computer is trusted, and a file store that AFC shows. The simulated devices and the
// test fake are both built on it. Notifications go to the subscriber on the thread that
// attaches or detaches a device (the main thread in both).
#include <QIODevice>
#include <QMap>
#include <QStringList>
#include <optional>

#include "platform/mobiledevice/ProviderBase.h"

namespace MobileDevice {

// One entry of a device's file system as AFC reports it.
struct AfcEntry {
    QByteArray ifmt;  // "S_IFREG", "S_IFDIR", "S_IFLNK", ...
    quint64 size = 0;
    bool opensAsDirectory = false;  // a folder, or a link to one
    qint64 mtimeNs = -1;            // last change, ns since the epoch, as AFC tells it; -1 unknown
};

// The files of one device.
class AfcStore {
public:
    virtual ~AfcStore() = default;
    virtual std::optional<AfcEntry> stat(const QString& devicePath) const = 0;
    // A reader of the file, or nullptr. Never writable.
    virtual std::unique_ptr<QIODevice> openRead(const QString& devicePath) const = 0;
};

enum class Pairing { Paired, Locked, Untrusted };

struct ModelDevice {
    QMap<QString, QString> values;  // lockdown values by key ("DeviceName", "FSTotalBytes", ...)
    Pairing pairing = Pairing::Paired;
    std::shared_ptr<AfcStore> files;
};

class ModelDeviceProvider : public ProviderBase {
public:
    ModelDeviceProvider();
    ~ModelDeviceProvider() override;

    // Attaches a device: gives it a fresh handle and tells the subscriber (message 1).
    Ptr attach(ModelDevice device);
    // Detaches it (message 2); its connections and files stop working.
    void detach(Ptr handle);
    // Sends any message, as the library would.
    void notify(Ptr handle, std::int32_t message);

    bool subscribed() const;
    QList<Ptr> attachedHandles() const;
    int openFileCount() const;
    int openConnectionCount() const { return connectionCount(); }
    int openIterators() const { return openIteratorCount(); }

protected:
    // A chance to answer a call differently (the fake scripts results). Returns the code
    // to answer instead, or nothing to go on normally.
    virtual std::optional<std::int32_t> override_(const char* function, Ptr handle) { return std::nullopt; }
    // May shorten a read or fail it; `readNumber` counts reads of the file from 1.
    virtual std::optional<std::int32_t> adjustRead(int readNumber, std::uint64_t& wanted) { return std::nullopt; }
    // Called after a subscription is made.
    virtual void subscribedNow() {}
    void connectionClosing(Ptr connection) override;

private:
    struct DeviceState {
        ModelDevice model;
        bool attached = true;
        bool connected = false;
        bool session = false;
    };
    struct Service {
        Ptr device = nullptr;
        QString name;
    };
    struct Connection : AfcConnection {
        Ptr device = nullptr;
    };
    struct OpenFile {
        Ptr connection = nullptr;
        std::unique_ptr<QIODevice> io;
        int reads = 0;
    };

    std::shared_ptr<DeviceState> device(Ptr h) const;
    std::shared_ptr<AfcStore> storeOf(Ptr connection) const;

    std::map<Ptr, std::shared_ptr<DeviceState>> devices_;
    std::map<Ptr, Service> services_;
    std::map<std::int64_t, std::shared_ptr<OpenFile>> files_;
    std::int64_t nextFile_ = 0x40;
    NotificationCallback callback_ = nullptr;
    Ptr subscription_ = nullptr;
};

}  // namespace MobileDevice
