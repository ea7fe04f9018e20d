/*
 * Opens a plain folder as a connected device and reads its library without a window. open()
 * prepares the program's services, tells the folder's kind and gives back a device that is in
 * MediaDevice::Devices: an iPod volume is added here directly, an iOS folder comes in through a
 * simulated provider. read() then chooses the reader by the device's database kind and runs it to
 * its end. release() empties the device list and takes the simulated provider out again, so it
 * comes after the last read.
 */
#include "readers/DeviceFolderSetup.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <algorithm>

#include "core/AppConstants.h"
#include "core/Paths.h"
#include "core/Services.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"
#include "devices/IPodLink.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "platform/mobiledevice/MobileDeviceApi.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "readers/IOS7ItemReader.h"
#include "readers/IPodSqliteReader.h"
#include "readers/ITunesDBReader.h"
#include "readers/MediaLibraryReader.h"

namespace DeviceFolderSetup {

namespace {

// True while a provider installed by this code is in place: open() looks for one to reuse only
// then, and release() resets the link only then.
bool g_simulatedInstalled = false;

QString absolute(const QString& folder) { return QFileInfo(folder).absoluteFilePath(); }

// Returns the null device so that callers can report and leave in one statement; error may be
// null.
std::shared_ptr<MediaDevice> failWith(QString* error, const QString& folder, const QString& why) {
    if (error) *error = folder + QStringLiteral(": ") + why;
    return nullptr;
}

std::shared_ptr<MediaDevice> openIPodVolume(DeviceLayer& layer, const QString& folder, QString* error) {
    auto device = std::make_shared<IPodDiskDevice>(layer);
    device->Volume = FolderItem(folder);
    device->MountPath = folder;
    device->setDeviceName(device->Volume.name());
    device->setModelName(QStringLiteral("iPod"));
    // Detection names an iPod by its volume and the birth of its iTunes folder; the folder
    // path keeps two volume folders of the same name apart.
    device->setUniqueDeviceID(folder);
    // Checked before the device joins the list, so a folder that fails leaves nothing behind in
    // MediaDevice::Devices.
    if (!IPodLink::DeviceProperties_get(*device))
        return failWith(error, folder, QStringLiteral("no iPod database or music folder"));
    device->ConnectedF = true;
    MediaDevice::Devices.push_back(device);
    return device;
}

// Takes the UDID from the folder's own data, lets the simulated provider find the folder, and then
// looks for a device with that UDID in the list.
std::shared_ptr<MediaDevice> openIOSFolder(const QString& folder, QString* error) {
    QString why;
    const auto model = MobileDevice::readDeviceFolder(folder, &why);
    if (!model) return failWith(error, folder, QStringLiteral("not a device folder: ") + why);
    const QString udid = model->values.value(QStringLiteral("UniqueDeviceID"));

    // One provider per tool run, rooted at the folder's parent; later folders of the same
    // parent are found by a rescan.
    std::shared_ptr<MobileDevice::SimulatedDeviceProvider> sim;
    if (g_simulatedInstalled)
        sim = std::dynamic_pointer_cast<MobileDevice::SimulatedDeviceProvider>(MobileDevice::currentProvider());
    // The provider's root is compared with the folder's parent: /data/a and /data/b share one
    // rooted at /data, while /other/c needs a new one.
    if (!sim || QFileInfo(sim->root()).absoluteFilePath() != QFileInfo(folder).absolutePath()) {
        sim = std::make_shared<MobileDevice::SimulatedDeviceProvider>(QFileInfo(folder).absolutePath());
        // The link is reset before the provider is exchanged, and is loaded and set listening once
        // the new one is current. A reused provider skips all this and is only scanned again.
        MobileDeviceLink::resetForTests();
        MobileDevice::setCurrentProvider(sim);
        // Set before the load is tried, so that release() also undoes a provider whose link did
        // not load.
        g_simulatedInstalled = true;
        if (!MobileDeviceLink::Load_DLL_Functions())
            return failWith(error, folder, QStringLiteral("the device link does not load"));
        MobileDeviceLink::MyIPhoneConnectionListener();
    }
    sim->rescan();
    // Searched straight after the rescan with no waiting, so the device must have joined the list
    // by the time rescan() returns. An entry with this UDID that is no IOSDevice is passed over.
    for (const auto& d : MediaDevice::Devices)
        if (d && d->UniqueDeviceID() == udid && std::dynamic_pointer_cast<IOSDevice>(d)) return d;
    return failWith(error, folder, QStringLiteral("the device did not connect: ") + udid);
}

// Calls the reader's run method directly on the caller's thread, so read() can take the failure
// text and the entry count as soon as this returns.
template <class Reader>
void readWith(const std::shared_ptr<Reader>& reader, const std::shared_ptr<MediaDevice>& device) {
    reader->setDevice(device);
    reader->setStillChosen([] { return true; });  // no window lets it go
    device->ReadingF = true;
    reader->ReaderThread_Run();
}

}  // namespace

// iPod_Control is looked for first, so a folder that has the marks of both kinds counts as an iPod
// volume.
FolderKind kindOf(const QString& folder) {
    const QString path = absolute(folder);
    if (QFileInfo(path + QStringLiteral("/iPod_Control")).isDir()) return FolderKind::IPodVolume;
    if (MediaLibraryReader::isDeviceFolder(path)) return FolderKind::IOSDevice;
    return FolderKind::None;
}

// May be called again, as each open() does: the constants are made only while the services have
// none, but the links and readers are registered on every call.
bool prepareProgram(DeviceLayer& layer, QString* error) {
    Services& services = layer.services();
    if (!services.constants()) {
        auto constants = std::make_shared<AppConstants>();
        services.setConstants(constants);
        // The keys that reset the settings are the program's own start's to read: a tool
        // never deletes the program's settings, nor asks the keyboard.
        const auto resetKeys = AppConstants::resetKeysHeld;
        AppConstants::resetKeysHeld = [] { return false; };
        const bool made = constants->init();
        AppConstants::resetKeysHeld = resetKeys;
        if (!made) {
            if (error) *error = QStringLiteral("the program's constants could not be made");
            return false;
        }
    }
    // As the program's start: the device links make their devices in the layer, and each
    // database kind starts its own reader.
    IPodLink::useLayer(layer);
    MobileDeviceLink::useLayer(layer);
    ITunesDBReader::registerStarters(layer);
    IPodSQLiteReader::registerStarter(layer);
    IOS7ItemReader::registerReaders();
    MediaLibraryReader::registerStarter(layer);
    return true;
}

std::shared_ptr<MediaDevice> open(DeviceLayer& layer, const QString& folder, QString* error) {
    const QString path = absolute(folder);
    // Takes the bare reason; failWith() then puts the folder in front of it, as for the other
    // failures.
    QString why;
    if (!prepareProgram(layer, &why)) return failWith(error, path, why);
    switch (kindOf(path)) {
    case FolderKind::IPodVolume: return openIPodVolume(layer, path, error);
    case FolderKind::IOSDevice: return openIOSFolder(path, error);
    case FolderKind::None: break;
    }
    return failWith(error, path, QStringLiteral("neither an iPod volume (iPod_Control) nor a device folder (device.json)"));
}

// Reads the device with the reader for its database kind. The kind is matched by its full text,
// and one with no reader gives a failure. Entries come from the reader's counter, items and
// playlists from the device itself.
ReadResult read(const std::shared_ptr<MediaDevice>& device, const FolderItem& tempFolder) {
    ReadResult result;
    if (!device) {
        result.failure = QStringLiteral("no device");
        return result;
    }
    // A device read again starts from nothing, as the program's own reads do.
    device->Record_clear();
    const QString kind = device->DatabaseKind();
    QElapsedTimer clock;
    clock.start();
    QString failure;
    if (kind == QStringLiteral("iPod, SQLite DB")) {
        auto reader = std::make_shared<IPodSQLiteReader>();
        reader->setOptions({/*pauses*/ true, /*libraryStep*/ false, /*logFailures*/ false});
        reader->setTempFolder(tempFolder);
        readWith(reader, device);
        failure = reader->readFailure();
        result.entries = reader->EntryCount.load();
    } else if (kind == QStringLiteral("iOS Device, SQLite DB")) {
        auto reader = std::make_shared<MediaLibraryReader>();
        reader->setOptions({/*pauses*/ true, /*libraryStep*/ false, /*logFailures*/ false});
        reader->setTempFolder(tempFolder);
        readWith(reader, device);
        failure = reader->readFailure();
        result.entries = reader->entryCount.load();
    } else if (kind == QStringLiteral("iPod, bin\u00E4r DB") || kind == QStringLiteral("iOS Device, bin\u00E4r DB")) {
        auto reader = std::make_shared<ITunesDBReader>();
        // Only two options are changed here; the others keep the reader's defaults.
        ITunesDBReader::Options options;
        options.libraryStep = false;
        options.logFailures = false;
        reader->setOptions(options);
        reader->setTempFolder(tempFolder);
        readWith(reader, device);
        failure = reader->readFailure();
        result.entries = reader->EntryCount.load();
    } else {
        failure = QStringLiteral("no reader for the database kind \"") + kind + QStringLiteral("\"");
    }
    // Nanoseconds to seconds: 2500000000 gives 2.5. The clock starts after the old records are
    // cleared and includes the making of the reader.
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.items = static_cast<qint64>(device->MediaItemsCount());
    result.playlists = static_cast<qint64>(device->PlaylistsCount());
    result.failure = failure;
    // An empty failure text is the only sign of success, so a reader must leave its text empty
    // when all went well.
    result.ok = failure.isEmpty();
    return result;
}

void release() {
    for (const auto& d : MediaDevice::Devices)
        if (auto ipod = std::dynamic_pointer_cast<IPodDiskDevice>(d)) ipod->ConnectedF = false;
    MediaDevice::Devices.clear();
    if (g_simulatedInstalled) {
        MobileDeviceLink::resetForTests();
        MobileDevice::setCurrentProvider(nullptr);
        g_simulatedInstalled = false;
    }
}

}  // namespace DeviceFolderSetup
