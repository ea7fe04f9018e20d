// The benchmark tool's way to a simulated iOS device: connect it through the simulated
// device provider, as the program connects a device, then read it.
#include <QFileInfo>

#include "devices/IOSDevice.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "platform/mobiledevice/MobileDeviceApi.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "readers/MediaLibraryReader.h"

bool MediaLibraryReader::isDeviceFolder(const QString& folder) {
    return QFileInfo(folder + QStringLiteral("/device.json")).isFile() &&
           !QFileInfo::exists(folder + QStringLiteral("/iPod_Control"));
}

std::shared_ptr<MediaLibraryReader> MediaLibraryReader::readDeviceFolderForTool(const QString& folder,
                                                                               const FolderItem& tempFolder,
                                                                               std::shared_ptr<MediaDevice>* device,
                                                                               QString* error) {
    const auto fail = [&](const QString& text) -> std::shared_ptr<MediaLibraryReader> {
        if (error) *error = text;
        return nullptr;
    };
    const QFileInfo info(folder);
    QString why;
    const auto model = MobileDevice::readDeviceFolder(info.absoluteFilePath(), &why);
    if (!model) return fail(QStringLiteral("not a device folder: ") + why);
    const QString udid = model->values.value(QStringLiteral("UniqueDeviceID"));

    auto sim = std::make_shared<MobileDevice::SimulatedDeviceProvider>(info.absolutePath());
    MobileDevice::setCurrentProvider(sim);
    if (!MobileDeviceLink::Load_DLL_Functions()) return fail(QStringLiteral("the device link does not load"));
    MobileDeviceLink::MyIPhoneConnectionListener();
    sim->rescan();
    std::shared_ptr<MediaDevice> found;
    for (const auto& d : MediaDevice::Devices)
        if (d && d->UniqueDeviceID == udid && std::dynamic_pointer_cast<IOSDevice>(d)) found = d;
    if (!found) return fail(QStringLiteral("the device did not connect: ") + udid);
    if (device) *device = found;
    return readDeviceForTool(found, tempFolder);
}

void MediaLibraryReader::releaseToolDevices() {
    MediaDevice::Devices.clear();
    MobileDeviceLink::resetForTests();
    MobileDevice::setCurrentProvider(nullptr);
}
