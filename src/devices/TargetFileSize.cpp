/*
 * Derives a size limit from the file system under a path: fileSizeLimit climbs to an existing
 * folder, asks statfs for its type, and only for a FUSE mount consults the mount table to learn
 * which driver is behind it.
 */
#include "devices/TargetFileSize.h"

#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace TargetVolume {
namespace {

constexpr long MsdosMagic = 0x4d44;      // the kernel's vfat and msdos

// The file system type a FUSE mount names in the mount table ("fuse.fusefat").
QByteArray fuseType(const QString& folder) {
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0) return {};
    return mountedType(quint64(st.st_dev));
}

}  // namespace

QByteArray mountedType(quint64 device) {
    const QByteArray dev = QByteArray::number(major(dev_t(device))) + ':' + QByteArray::number(minor(dev_t(device)));
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly)) return {};
    // In a line such as "36 35 8:1 / /mnt rw shared:1 - vfat", field 2 is major:minor. The type
    // follows the lone "-", which is searched for because the number of optional fields before it
    // varies.
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() > 2 && fields[2] == dev && dash > 0 && dash + 1 < fields.size()) return fields[dash + 1];
    }
    return {};
}

QString nearestFolder(QString path) {
    // With only "/media/usb" present, "/media/usb/new/a.mp3" is cut twice; "/x" becomes "/", and a
    // name without a slash becomes empty, which ends the loop.
    while (!path.isEmpty() && !QFileInfo(path).isDir()) {
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        path = slash > 0 ? path.left(slash) : (slash == 0 && path.size() > 1 ? QStringLiteral("/") : QString());
    }
    return path;
}

quint64 fileSizeLimit(const QString& path) {
    const QString dir = nearestFolder(path);
    struct statfs st {};
    // A failed lookup gives 0 too, so callers cannot tell it from "no limit".
    if (dir.isEmpty() || ::statfs(QFile::encodeName(dir).constData(), &st) != 0) return 0;
    if (st.f_type == MsdosMagic) return Fat32MaxFileBytes;
    if (st.f_type == FuseMagic && fuseType(dir) == "fuse.fusefat") return Fat32MaxFileBytes;
    return 0;
}

QString tooLargeText(const QString& name) {
    return name + QStringLiteral(" is too large for the target's file system (FAT32 holds files up to 4 GB)");
}

}  // namespace TargetVolume
