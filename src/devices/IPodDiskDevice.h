#pragma once
// An iPod (the iPod shuffle included) whose storage is mounted as a disk volume. Its one
// piece of real work is copying a media file off that volume.
#include <QString>
#include <atomic>

#include "core/FolderItem.h"
#include "devices/MediaDevice.h"

class IPodDiskDevice : public MediaDevice {
public:
    explicit IPodDiskDevice(DeviceLayer& layer) : MediaDevice(layer) {}
    ~IPodDiskDevice() override = default;

    bool IsConnected() override { return ConnectedF.load(); }
    bool IsGone() override { return !ConnectedF.load(); }
    bool copiesLocalFiles() const override { return true; }
    // The copy event's answer: copies from the mounted volume.
    QString eveMediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                        const MediaCopyProgress* progress) override;
    // Copies one file; "copied", "Error..." or "Cancelling...". On the copy worker thread.
    QString MediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                     const MediaCopyProgress* progress);
    // True when something exists at MountPath. An empty MountPath raises NilObjectException.
    bool MountPath_exists() const;
    // The same for a mount path on its own (any thread).
    static bool mountPathExists(const QString& mountPath);
    void Deregister() {}

    std::atomic<bool> ConnectedF{false};
    // Set at detection on the main thread, before any reader or copy can start.
    FolderItem DatabaseFile;    // "iTunes Library.itlp" or "iTunesDB" in DatabaseFolder
    FolderItem DatabaseFolder;  // iPod_Control/iTunes
    FolderItem MusicFolder;     // iPod_Control/Music
    FolderItem Volume;          // the volume's root
    QString MountPath;          // the mount point's POSIX path
};
