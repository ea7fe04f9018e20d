#pragma once
// The ways to this machine's own services: logind and UDisks2 over D-Bus, udev, and
// libimobiledevice. They live in a library of their own that the program installs at its
// start (SystemServices::install), so that the command-line tools, which never use them,
// start without loading those libraries. Where none are installed: no power assertion is
// held, a volume is ejected with udisksctl, no USB notices come, block devices tell no
// properties, and no phone is found.
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "platform/volumes/EjectResult.h"

class PowerInhibitor;
class UsbMonitor;
namespace MobileDevice {
class Provider;
}

namespace ServiceRoutes {

struct Routes {
    std::function<std::shared_ptr<PowerInhibitor>()> powerInhibitor;
    std::function<std::unique_ptr<UsbMonitor>()> usbMonitor;
    // Unmounts and powers off a block device over D-Bus; code -1 when the service is not there.
    std::function<EjectResult(const QString& device)> ejectOverDBus;
    // A udev property of the block device behind a path, or "".
    std::function<QString(const QString& devicePath, const char* key)> blockDeviceProperty;
    // The UUID of the file system on a block device by its number (udev's record, else the
    // device's own superblock), as text; "" where neither tells.
    std::function<QString(quint64 device)> volumeUuid;
    std::function<std::shared_ptr<MobileDevice::Provider>()> phoneProvider;
};

// Set once at start, before any thread asks.
void set(Routes routes);
// A copy of what is set (empty functions where nothing is).
Routes current();

}  // namespace ServiceRoutes
