#pragma once
// What the devices and the layers above them hand down to every device record: the
// program's services, the reader of each database kind, the comparison with the library,
// the library step after a read and which device the window has chosen. The composition
// (the program's start, the stand-in, tools, test mains) builds one and gives it to
// whatever makes devices; a device keeps a reference to it, and its readers and its
// comparison reach what they need through the device.
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

#include "core/CIDictionary.h"

class LibraryDifferences;
class MediaDevice;
class Services;

class DeviceLayer {
public:
    explicit DeviceLayer(Services& services) : services_(services) {}
    DeviceLayer(const DeviceLayer&) = delete;
    DeviceLayer& operator=(const DeviceLayer&) = delete;

    Services& services() const { return services_; }

    // The comparison reads the library too, so it lives above the devices: its layer
    // installs how a new device gets its comparison and how one is run
    // (ComparisonSetup::install). Without it a device has no comparison.
    struct Comparison {
        std::function<std::shared_ptr<::LibraryDifferences>(MediaDevice*)> make;
        std::function<void(::LibraryDifferences&)> run;
    };
    void setComparison(Comparison comparison) {
        std::lock_guard<std::mutex> lock(mutex_);
        comparison_ = std::move(comparison);
    }
    Comparison comparison() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return comparison_;
    }

    // The reader of each database kind, installed by the readers' owners at start-up;
    // MediaDevice::Database_read starts the one of the device's kind with the device.
    using ReaderStarter = std::function<void(const std::shared_ptr<MediaDevice>&)>;
    void setReaderStarter(const QString& databaseKind, ReaderStarter starter) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (starter) starters_.insert(databaseKind, std::move(starter));
        else starters_.remove(databaseKind);
    }
    ReaderStarter readerStarter(const QString& databaseKind) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return starters_.value(databaseKind);
    }

    // The library step after a read: the library read afresh, then, unless `cancelled`
    // answers true in between, the device compared with it; false when it stopped there.
    // Installed by the comparison's layer; without one a read ends without it.
    using LibraryStep = std::function<bool(MediaDevice& device, const std::function<bool()>& cancelled)>;
    void setLibraryStep(LibraryStep step) {
        std::lock_guard<std::mutex> lock(mutex_);
        libraryStep_ = std::move(step);
    }
    LibraryStep libraryStep() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return libraryStep_;
    }

    // The device the window has chosen, from the window's owner; none installed (tools)
    // answers nullptr.
    using ChosenDevice = std::function<std::shared_ptr<MediaDevice>()>;
    void setChosenDevice(ChosenDevice chosen) {
        std::lock_guard<std::mutex> lock(mutex_);
        chosen_ = std::move(chosen);
    }
    std::shared_ptr<MediaDevice> chosenDevice() const;
    // Whether a device is chosen; true when no window answers it (tools).
    bool anyDeviceChosen() const;

    // The process's instance, built on Services::program(); for the composition only.
    static DeviceLayer& program();

private:
    Services& services_;
    mutable std::mutex mutex_;
    Comparison comparison_;
    CIDictionary<ReaderStarter> starters_;
    LibraryStep libraryStep_;
    ChosenDevice chosen_;
};
