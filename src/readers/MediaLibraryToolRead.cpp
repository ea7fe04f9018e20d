// The benchmark tool's way to a simulated iOS device: connect it as the program connects a
// device (DeviceFolderSetup), then read it.
#include <QFileInfo>

#include "readers/DeviceFolderSetup.h"
#include "devices/IOSDevice.h"
#include "devices/MediaDevice.h"
#include "readers/MediaLibraryReader.h"

bool MediaLibraryReader::isDeviceFolder(const QString& folder) {
    // device.json must be a file, so a directory of that name does not count, while either a file
    // or a directory named iPod_Control rules the folder out.
    return QFileInfo(folder + QStringLiteral("/device.json")).isFile() &&
           !QFileInfo::exists(folder + QStringLiteral("/iPod_Control"));
}

std::shared_ptr<MediaLibraryReader> MediaLibraryReader::readDeviceFolderForTool(DeviceLayer& layer, const QString& folder,
                                                                               const FolderItem& tempFolder,
                                                                               std::shared_ptr<MediaDevice>* device,
                                                                               QString* error) {
    // Checked before anything is connected, so a wrong folder leaves the layer untouched. Both
    // error and device may be null.
    if (!isDeviceFolder(folder)) {
        if (error) *error = QStringLiteral("not a device folder: ") + folder;
        return nullptr;
    }
    const auto found = DeviceFolderSetup::open(layer, folder, error);
    if (!found || !std::dynamic_pointer_cast<IOSDevice>(found)) return nullptr;
    // Written only once the cast has shown an IOSDevice, so the caller's pointer keeps its old
    // value on both early nullptr returns.
    if (device) *device = found;
    return readDeviceForTool(found, tempFolder);
}

void MediaLibraryReader::releaseToolDevices() { DeviceFolderSetup::release(); }
