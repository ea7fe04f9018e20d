#pragma once
// The connected devices as the stand-in's iPod sources, read as the program reads them
// (DeviceFolderSetup, the one setup the tools share): the mounted iPods the iPod layer
// lists and, when FERRYLARK_SIMULATED_DEVICES names a folder, the simulated iOS devices
// below it. A device is read again only when its database files changed. Nothing is ever
// written to a device. Main thread only.
#include <QHash>
#include <QStringList>
#include <memory>

#include "itunes_standin/StandInService.h"

class MediaDevice;

class FolderDeviceSources : public DeviceSourceProvider {
public:
    bool refresh(std::vector<DeviceSource>* out) override;

    // The device folders connected now, in a stable order.
    static QStringList connectedFolders();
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
