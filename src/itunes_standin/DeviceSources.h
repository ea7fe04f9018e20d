#pragma once
// The connected devices as the stand-in's iPod sources, found by the program's device
// layers and read as the program reads them (DeviceFolderSetup::read, the one read the
// tools share): the mounted iPods the iPod layer lists, and the iOS devices the device
// link connects through its provider (libimobiledevice; the simulated devices when
// FERRYLARK_SIMULATED_DEVICES names a folder). A device is read again only when its
// database files changed. Nothing is ever written to a device. Main thread only: iOS
// devices arrive through the device link's notifications on the event loop.
#include <QHash>
#include <QStringList>
#include <memory>

#include "itunes_standin/StandInService.h"

class MediaDevice;

class ConnectedDeviceSources : public DeviceSourceProvider {
public:
    bool refresh(std::vector<DeviceSource>* out) override;

    // The mounted iPod volumes, in a stable order.
    static QStringList mountedIPodFolders();
    // Binds the device link to its provider and subscribes to its notifications, once;
    // the program's constants are made first (the link logs through them). False when
    // the provider lacks the functions (no library) or nothing could be set up. The
    // stand-in calls it at start, so that phones already plugged in have been announced
    // (on the event loop) by the time the first request asks for them.
    static bool listen();
    // The iOS devices the device link holds connected now, ordered by their unique id
    // (listen() first; none without a library).
    static std::vector<std::shared_ptr<MediaDevice>> connectedIOSDevices();
    // A source made from a device record as the program holds it after a read: name,
    // capacity (CapacityGB × 10⁹ bytes), its playlists and items.
    static DeviceSource sourceFrom(const MediaDevice& device);
    // Seconds of a duration text "m:ss" or "h:mm:ss"; 0 when it is none.
    static double secondsOf(const QString& durationText);

private:
    QString signature_;
    bool first_ = true;
};

std::shared_ptr<DeviceSourceProvider> makeDeviceSourceProvider();
