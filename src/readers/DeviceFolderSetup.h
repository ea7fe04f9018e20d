#pragma once
// Opens a folder that stands for a connected device the way the program meets that
// device, for everything that reads or copies a device without the window: the benchmark
// tools (read_device, transfer_device) and the device sources of the iTunes stand-in.
//
//  - An iPod volume folder (one holding "iPod_Control") becomes an IPodDiskDevice whose
//    volume, mount path, database folder, music folder, database file and database kind
//    are filled as detection fills them. The readers then take the iPod's location rule,
//    so items get their source paths, and the device copies files off that folder.
//  - A simulated iOS device folder ("device.json" and "afc/", see
//    SimulatedDeviceProvider) is connected through the simulated device provider, rooted
//    at the folder's parent, as the program connects an attached iPhone: an IOSDevice.
//
// prepareProgram() sets up first, in the layer the tool gives (and its services), what the
// program sets up before any read: the application constants (log file, temporary folder),
// the layer of the device links and the reader of each database kind. open() calls it and makes the devices in that
// layer. Main thread only; release() lets the opened devices go.
//
// Typical use:
//     QString error;
//     auto device = DeviceFolderSetup::open(layer, folder, &error);
//     if (!device) { print error; exit 1; }
//     const auto result = DeviceFolderSetup::read(device);
//     if (!result.ok) { print result.failure; exit 1; }
//     ...
//     device.reset();
//     DeviceFolderSetup::release();
#include <QString>
#include <QtGlobal>
#include <memory>

#include "core/FolderItem.h"

class DeviceLayer;
class MediaDevice;

namespace DeviceFolderSetup {

enum class FolderKind {
    None,        // neither: no device
    IPodVolume,  // holds "iPod_Control"
    IOSDevice,   // holds "device.json" and no "iPod_Control"
};
FolderKind kindOf(const QString& folder);

// Makes the application constants (as the program's start does) unless they exist and
// registers the reader of each database kind. Repeating it does nothing more. False,
// with `error` set, when the constants cannot be made.
bool prepareProgram(DeviceLayer& layer, QString* error = nullptr);

// The device a folder stands for, opened as above and listed in MediaDevice::Devices;
// nullptr with `error` set ("<folder>: <why>") when the folder is no device folder, its
// database is not found or the simulated device does not connect.
std::shared_ptr<MediaDevice> open(DeviceLayer& layer, const QString& folder, QString* error);

// What one read found.
struct ReadResult {
    bool ok = false;   // the read ran to its end and no pass reported a failure
    QString failure;   // why not; empty when ok
    qint64 items = 0;
    qint64 playlists = 0;  // user and smart playlists
    qint64 entries = 0;
    double seconds = 0;    // the read alone
};

// Reads an opened device on the calling thread with the reader of its database kind, as
// the program reads it (the pause while the update window is open included) but without
// the iTunes library step and log output. Whatever an earlier read left in the record is dropped first; the device
// gets its category playlists. The readers' local copies go below `tempFolder`, by default the program's
// temporary folder (made when missing; a folder that cannot be made fails the read).
ReadResult read(const std::shared_ptr<MediaDevice>& device, const FolderItem& tempFolder = FolderItem());

// Lets every device opened here go: the device list, the device link and the simulated
// provider. Call before the tool ends, with no reference to a device kept.
void release();

}  // namespace DeviceFolderSetup
