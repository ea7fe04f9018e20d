// The mounted volumes and ejecting one. Volumes come from the kernel's mount table:
// block-device mounts only, so a scan never touches (and never hangs on) a network or
// kernel file system.
#include <QDir>
#include <QSet>

#include "core/SystemUtils.h"
#include "platform/udisks/VolumeEjector.h"
#include "platform/volumes/MountTable.h"

namespace SystemUtils {
namespace {

bool isUserVolume(const MountEntry& m) {
    if (MountTable::isPseudoOrNetwork(m.fsType)) return false;
    return m.mountPoint == QLatin1String("/") || m.source.startsWith(QStringLiteral("/dev/"));
}

QString cleanMountPath(const QString& path) {
    QString p = QDir::cleanPath(path);
    return p.isEmpty() ? path : p;
}

}  // namespace

QList<FolderItem> volumes_list() {
    QList<FolderItem> out;
    QSet<QString> seen;
    for (const MountEntry& m : MountTable::current()->mounts()) {
        if (!isUserVolume(m) || seen.contains(m.mountPoint)) continue;
        seen.insert(m.mountPoint);
        out.append(FolderItem(m.mountPoint));
    }
    return out;
}

QString volume_eject(const QVariant& target) {
    QString path;
    if (target.canConvert<FolderItem>() && target.userType() == qMetaTypeId<FolderItem>())
        path = target.value<FolderItem>().posixPath();
    else if (target.userType() == QMetaType::QString)
        path = target.toString();
    path = cleanMountPath(path);

    // Only a mount point is ejected: a path inside a volume, or a made-up one, is refused
    // before anything is unmounted. The innermost (last) mount of that point counts.
    std::optional<MountEntry> mount;
    if (!path.isEmpty()) {
        for (const MountEntry& m : MountTable::current()->mounts())
            if (cleanMountPath(m.mountPoint) == path) mount = m;
    }
    if (!mount || path == QLatin1String("/")) return QStringLiteral("Error: 1 ") + path + QStringLiteral(" is not a mounted volume");

    const EjectResult r = VolumeEjector::current()->eject(*mount);
    if (r.code == 0) return QStringLiteral("ok");
    return QStringLiteral("Error: ") + QString::number(r.code) + ' ' + r.output;
}

}  // namespace SystemUtils
