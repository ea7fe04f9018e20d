#include "itunes_standin/DeviceSources.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "core/Services.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "devices/VolumeLook.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "platform/ipod/IPodFramework.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"

namespace {

// The files whose change means the device's library changed.
QString folderSignature(const QString& folder) {
    QString sig = folder + '|';
    for (const QString& sub : {QStringLiteral("/iPod_Control/iTunes"), QStringLiteral("/afc/iTunes_Control/iTunes"),
                               QStringLiteral("/iTunes_Control/iTunes")}) {
        const QDir dir(folder + sub);
        if (!dir.exists()) continue;
        for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
            sig += fi.fileName() + ':' + QString::number(fi.size()) + ':' +
                   QString::number(fi.lastModified().toMSecsSinceEpoch()) + ';';
    }
    return sig;
}

// Size and last change of a device file as AFC tells them; "-" when it is not there.
QString afcStamp(MobileDevice::Ptr connection, const QString& path) {
    const auto& infoOpen = MobileDeviceLink::fn().fAFCFileInfoOpen;
    if (!connection || !infoOpen) return QStringLiteral("-");
    MobileDevice::Ptr info = nullptr;
    const QByteArray p = path.toUtf8();
    if (infoOpen(connection, p.constData(), &info) != 0 || !info) return QStringLiteral("-");
    const auto values = MobileDeviceLink::ReadKeyValues(info);
    return values.value(QStringLiteral("st_size")) + ':' + values.value(QStringLiteral("st_mtime"));
}

// What changes when an iOS device's library changes: the attachment and its database
// files (the SQLite database with its write-ahead log, or the binary database).
QString iosSignature(const IOSDevice& device) {
    QString sig = QStringLiteral("ios|") + device.UniqueDeviceID() + '|' +
                  QString::number(quintptr(device.DeviceHandle), 16) + '|';
    try {
        sig += afcStamp(device.AFCConnection, device.DatabasePath) + ';' +
               afcStamp(device.AFCConnection, device.DatabasePath + QStringLiteral("-wal"));
    } catch (const std::exception&) {
        sig += QStringLiteral("?");
    }
    return sig;
}

void setValue(DeviceSourceTrack& t, const char* property, const QVariant& v) {
    const int i = TrackProperties::indexOf(TrackProperties::find(QString::fromLatin1(property)));
    if (i >= 0) t.values[size_t(i)] = v;
}

}  // namespace

double ConnectedDeviceSources::secondsOf(const QString& text) {
    const QStringList parts = text.trimmed().split(':');
    if (parts.size() < 2 || parts.size() > 3) return 0;
    double total = 0;
    for (const QString& p : parts) {
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || n < 0) return 0;
        total = total * 60 + n;
    }
    return total;
}

QStringList ConnectedDeviceSources::mountedIPodFolders() {
    QStringList folders;
    auto framework = IPodFramework::current();
    std::optional<QList<IPodRef>> list;
    if (!framework || !framework->isAvailable()) return folders;
    // Every mounted volume is asked with the device scan's bound: a drive that stopped
    // answering beside the devices (a FUSE daemon stopped) is left out, and taken up once it
    // answers, rather than keeping the program's request for the library waiting on it. The
    // program's own scan names it in the log the two share.
    const VolumeLook::Answers volumes =
        VolumeLook::ask(DeviceLayer::program().services().quitting(), VolumeLook::kBound, false);
    if (framework->iPodCopyConnectedAmong(list, volumes.holdingDeviceFolder()) == 0 && list) {
        for (const IPodRef& ref : *list)
            if (auto mount = framework->iPodCopyMountpoint(ref)) folders << *mount;
    }
    return folders;
}

bool ConnectedDeviceSources::listen() {
    const auto provider = MobileDevice::currentProvider();
    // Without the library there is nothing to bind; the program would say so, the
    // stand-in has no one to tell.
    if (!provider || !provider->provides(MobileDevice::MobileDeviceLibrary, QStringLiteral("AMDeviceNotificationSubscribe")))
        return false;
    if (MobileDeviceLink::NotificationSubscription()) return true;
    QString error;
    if (!DeviceFolderSetup::prepareProgram(DeviceLayer::program(), &error)) {
        std::fprintf(stderr, "ferrylark-itunes: devices: %s\n", qPrintable(error));
        return false;
    }
    if (!MobileDeviceLink::Load_DLL_Functions()) return false;
    MobileDeviceLink::MyIPhoneConnectionListener();
    return MobileDeviceLink::NotificationSubscription() != nullptr;
}

std::vector<std::shared_ptr<MediaDevice>> ConnectedDeviceSources::connectedIOSDevices() {
    if (!listen()) return {};
    const auto provider = MobileDevice::currentProvider();
    // Simulated devices are folders: look now rather than at the provider's next poll.
    if (auto sim = std::dynamic_pointer_cast<MobileDevice::SimulatedDeviceProvider>(provider)) sim->rescan();
    // What the program's scan does with a pending connection or detachment.
    if (auto phone = MobileDeviceLink::Timed_Callback()) MediaDevice::Devices.push_back(phone);
    std::vector<std::shared_ptr<MediaDevice>> out;
    for (const auto& d : MediaDevice::Devices)
        if (auto ios = std::dynamic_pointer_cast<IOSDevice>(d); ios && ios->ConnectedF.load()) out.push_back(d);
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a->UniqueDeviceID() < b->UniqueDeviceID(); });
    return out;
}

DeviceSource ConnectedDeviceSources::sourceFrom(const MediaDevice& device) {
    DeviceSource s;
    s.key = device.UniqueDeviceID().isEmpty() ? device.DeviceName() : device.UniqueDeviceID();
    s.name = device.DeviceName();
    s.capacityBytes = qint64(std::llround(device.CapacityGB * 1e9));
    QHash<const MediaItem*, int> indexOf;
    for (const auto& item : device.MediaItemsSnapshot()) {
        if (!item) continue;
        DeviceSourceTrack t;
        t.values.resize(TrackProperties::all().size());
        setValue(t, "name", item->name.toString());
        setValue(t, "artist", item->artist.toString());
        setValue(t, "album", item->album.toString());
        setValue(t, "genre", item->genre.toString());
        setValue(t, "bit rate", qlonglong(item->bitRate));
        double seconds = secondsOf(item->totalTimeText);
        if (seconds <= 0 && item->stopTime > 0) seconds = double(item->stopTime) / 1e6;
        setValue(t, "duration", seconds);
        setValue(t, "finish", seconds);
        t.video = item->isMovie != 0;
        indexOf.insert(item.get(), int(s.tracks.size()));
        s.tracks.push_back(std::move(t));
    }
    for (const auto& p : device.PlaylistsSnapshot()) {
        if (!p) continue;
        DeviceSourcePlaylist pl;
        pl.name = p->name.get();
        for (const auto& e : p->entries)
            if (e && e->item) {
                auto it = indexOf.constFind(e->item.get());
                if (it != indexOf.constEnd()) pl.tracks.push_back(*it);
            }
        s.playlists.push_back(std::move(pl));
    }
    return s;
}

bool ConnectedDeviceSources::refresh(std::vector<DeviceSource>* out) {
    QString error;
    // The device link logs through the program's constants and reads with its readers.
    if (!DeviceFolderSetup::prepareProgram(DeviceLayer::program(), &error)) {
        std::fprintf(stderr, "ferrylark-itunes: devices: %s\n", qPrintable(error));
        return false;
    }
    const QStringList folders = mountedIPodFolders();
    const auto phones = connectedIOSDevices();
    QString sig;
    for (const QString& f : folders) sig += folderSignature(f) + '\n';
    for (const auto& p : phones) sig += iosSignature(static_cast<const IOSDevice&>(*p)) + '\n';
    if (!first_ && sig == signature_) return false;
    first_ = false;
    signature_ = sig;
    out->clear();

    auto readInto = [out](const std::shared_ptr<MediaDevice>& device, const QString& what) {
        QTemporaryDir temp;
        const auto result = DeviceFolderSetup::read(device, FolderItem(temp.path()));
        if (!result.ok) {
            std::fprintf(stderr, "ferrylark-itunes: devices: %s: %s\n", qPrintable(what), qPrintable(result.failure));
            return;
        }
        out->push_back(sourceFrom(*device));
    };
    for (const QString& folder : folders) {
        std::shared_ptr<MediaDevice> device;
        try {
            device = DeviceFolderSetup::open(DeviceLayer::program(), folder, &error);
            if (!device) {
                std::fprintf(stderr, "ferrylark-itunes: devices: %s\n", qPrintable(error));
                continue;
            }
            readInto(device, folder);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ferrylark-itunes: devices: %s: %s\n", qPrintable(folder), e.what());
        }
        // The volume's record was opened for this read only; the iOS records stay the link's.
        if (auto ipod = std::dynamic_pointer_cast<IPodDiskDevice>(device)) ipod->ConnectedF = false;
        auto& list = MediaDevice::Devices;
        list.erase(std::remove(list.begin(), list.end(), device), list.end());
    }
    for (const auto& phone : phones) {
        try {
            readInto(phone, phone->UniqueDeviceID());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ferrylark-itunes: devices: %s: %s\n", qPrintable(phone->UniqueDeviceID()), e.what());
        }
    }
    return true;
}

std::shared_ptr<DeviceSourceProvider> makeDeviceSourceProvider() { return std::make_shared<ConnectedDeviceSources>(); }
