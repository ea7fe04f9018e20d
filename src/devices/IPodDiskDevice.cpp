#include "devices/IPodDiskDevice.h"

#include <QDir>
#include <QFileInfo>

#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Paths.h"
#include "core/Services.h"
#include "devices/MediaFileCopy.h"
#include "platform/volumes/MountTable.h"

QString IPodDiskDevice::eveMediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target,
                                                    bool overwrite, const MediaCopyProgress* progress) {
    return MediaItem_copyFromDevice(sourcePath, target, overwrite, progress);
}

QString IPodDiskDevice::MediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                                 const MediaCopyProgress* progress) {
    const QString name = QStringLiteral("MediaItem_copyFromDevice c");
    const int level = services().debug().device.load();
    if (level >= 2) ExceptionReporter::logEntered(name, level);

    // The path comes from the device's database: it is only ever looked up below this
    // iPod's own mount point.
    const QString relative = MediaFileCopy::relativeUnderMount(sourcePath);
    if (relative.isEmpty() || MountPath.isEmpty()) return QStringLiteral("Error: Refused path: ") + sourcePath;
    // Opened below the mount point so that no link can lead off the volume; whatever stands
    // there (a folder, a FIFO) is looked at once it is open.
    MediaFileCopy::FileSource file(MountPath, relative, sourcePath);
    return copyFromSource(file, target, overwrite, progress, name);
}

bool IPodDiskDevice::MountPath_exists() const { return mountPathExists(MountPath); }

bool IPodDiskDevice::mountPathExists(const QString& path) {
    if (path.isEmpty()) throw NilObjectException(QStringLiteral("IPodDiskDevice.MountPath is empty"));
    if (!QFileInfo::exists(path)) return false;
    // An emptied mount-point folder stays behind after an unmount; only a mounted one counts.
    const QString wanted = Paths::cleanPosix(path);
    for (const MountEntry& m : MountTable::current()->mounts())
        if (Paths::cleanPosix(m.mountPoint) == wanted) return true;
    return false;
}
