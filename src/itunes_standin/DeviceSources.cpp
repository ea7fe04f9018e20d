#include "itunes_standin/DeviceSources.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <exception>

#include "devices/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "platform/ipod/IPodFramework.h"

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
    const QFileInfo json(folder + QStringLiteral("/device.json"));
    if (json.exists()) sig += QString::number(json.lastModified().toMSecsSinceEpoch());
    return sig;
}

void setValue(DeviceSourceTrack& t, const char* property, const QVariant& v) {
    const int i = TrackProperties::indexOf(TrackProperties::find(QString::fromLatin1(property)));
    if (i >= 0) t.values[size_t(i)] = v;
}

}  // namespace

double FolderDeviceSources::secondsOf(const QString& text) {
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

QStringList FolderDeviceSources::connectedFolders() {
    QStringList folders;
    auto framework = IPodFramework::current();
    std::optional<QList<IPodRef>> list;
    if (framework && framework->isAvailable() && framework->iPodCopyConnected(list) == 0 && list) {
        for (const IPodRef& ref : *list)
            if (auto mount = framework->iPodCopyMountpoint(ref)) folders << *mount;
    }
    const QString simRoot = qEnvironmentVariable("FERRYLARK_SIMULATED_DEVICES");
    if (!simRoot.isEmpty()) {
        const QDir root(simRoot);
        for (const QFileInfo& fi : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (QFileInfo(fi.absoluteFilePath() + QStringLiteral("/device.json")).isFile())
                folders << fi.absoluteFilePath();
    }
    return folders;
}

DeviceSource FolderDeviceSources::sourceFrom(const MediaDevice& device) {
    DeviceSource s;
    s.key = device.UniqueDeviceID.isEmpty() ? device.DeviceName : device.UniqueDeviceID;
    s.name = device.DeviceName;
    s.capacityBytes = qint64(std::llround(device.CapacityGB * 1e9));
    QHash<const MediaItem*, int> indexOf;
    for (const auto& item : device.MediaItems) {
        if (!item) continue;
        DeviceSourceTrack t;
        t.values.resize(TrackProperties::all().size());
        setValue(t, "name", item->name);
        setValue(t, "artist", item->artist);
        setValue(t, "album", item->album);
        setValue(t, "genre", item->genre);
        setValue(t, "bit rate", qlonglong(item->bitRate));
        double seconds = secondsOf(item->totalTimeText);
        if (seconds <= 0 && item->stopTime > 0) seconds = double(item->stopTime) / 1e6;
        setValue(t, "duration", seconds);
        setValue(t, "finish", seconds);
        t.video = item->isMovie != 0;
        indexOf.insert(item.get(), int(s.tracks.size()));
        s.tracks.push_back(std::move(t));
    }
    for (const auto& p : device.Playlists) {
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

bool FolderDeviceSources::refresh(std::vector<DeviceSource>* out) {
    const QStringList folders = connectedFolders();
    QString sig;
    for (const QString& f : folders) sig += folderSignature(f) + '\n';
    if (!first_ && sig == signature_) return false;
    first_ = false;
    signature_ = sig;
    out->clear();
    QString error;
    if (!folders.isEmpty() && !DeviceFolderSetup::prepareProgram(&error)) {
        std::fprintf(stderr, "ferrylark-itunes: devices: %s\n", qPrintable(error));
        return true;
    }
    for (const QString& folder : folders) {
        try {
            auto device = DeviceFolderSetup::open(folder, &error);
            if (!device) {
                std::fprintf(stderr, "ferrylark-itunes: devices: %s\n", qPrintable(error));
                continue;
            }
            QTemporaryDir temp;
            const auto result = DeviceFolderSetup::read(device, FolderItem(temp.path()));
            if (!result.ok) {
                std::fprintf(stderr, "ferrylark-itunes: devices: %s: %s\n", qPrintable(folder),
                             qPrintable(result.failure));
                continue;
            }
            out->push_back(sourceFrom(*device));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ferrylark-itunes: devices: %s: %s\n", qPrintable(folder), e.what());
        }
    }
    DeviceFolderSetup::release();
    return true;
}

std::shared_ptr<DeviceSourceProvider> makeDeviceSourceProvider() { return std::make_shared<FolderDeviceSources>(); }
