#pragma once
// An iPhone, iPad or iPod touch reached over the MobileDevice link. Only the connection
// of a newly attached device makes one (MobileDeviceLink::Device_connectTo). Its own work
// is copying one media file off the device over AFC.
#include <QString>
#include <atomic>

#include "devices/MediaDevice.h"
#include "platform/mobiledevice/MobileDeviceApi.h"

class IOSDevice : public MediaDevice {
public:
    explicit IOSDevice(DeviceLayer& layer) : MediaDevice(layer) {}
    // Unregisters the handle while still marked connected, and closes the AFC connection.
    ~IOSDevice() override;

    bool IsConnected() override { return ConnectedF.load(); }
    bool IsGone() override { return !ConnectedF.load(); }
    QString eveMediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                        const MediaCopyProgress* progress) override;
    // Copies one device file ("/"-separated device path) into a new local file; "copied",
    // "Error..." or "Cancelling...". On the copy worker thread. A failed or cancelled copy
    // leaves no target behind, and the device file is closed on every path.
    QString MediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                     const MediaCopyProgress* progress);

    std::atomic<bool> ConnectedF{false};
    // Set by the connection on the main thread before the record is listed; read-only after.
    MobileDevice::Ptr AFCConnection = nullptr;
    MobileDevice::Ptr DeviceHandle = nullptr;
    QString DatabaseFileName;  // "MediaLibrary.sqlitedb" with the media-library database
    MobileDevice::Ptr NotificationProxy = nullptr;
    QString DatabasePath;        // device path of the media database
    QString DatabaseFolderPath;  // DatabasePath up to and including its last "/"
};
