#pragma once
// The program's three path forms and their conversion on Linux:
//   type 0: colon-separated, volume name first ("iPod:iPod_Control:iTunes:"), a folder ends in ":";
//   type 1: POSIX path;
//   type 2: file URL.
// A volume is a mount point; its name is the mount point's last component, the root file
// system is named Paths::rootVolumeName. A "/" inside a colon-path name stands for ":" in
// the file name on disk and the other way round.
#include <QString>

namespace Paths {

inline const QString rootVolumeName = QStringLiteral("Root");

// Name of the volume (mount point) that holds the absolute POSIX path, and that mount point.
struct VolumeOf {
    QString name;
    QString mountPoint;
};
VolumeOf volumeOf(const QString& posixPath);

// Mount point of the volume with this name (case-insensitive), or empty.
QString mountPointOfVolume(const QString& volumeName);

// Swaps ":" and "/" in one name (disk name <-> colon-path component).
QString swapColonSlash(const QString& name);

// type 0 -> POSIX. Empty when the volume is unknown or the text is not a colon path.
QString colonToPosix(const QString& colonPath);
// POSIX -> type 0. `isFolder` adds the trailing ":".
QString posixToColon(const QString& posixPath, bool isFolder);

// file URL <-> POSIX (percent-decoding; only local "file:" URLs).
QString urlToPosix(const QString& url);
QString posixToUrl(const QString& posixPath, bool isFolder);

// Makes a POSIX path absolute and clean ("/a/./b/../c" -> "/a/c"); keeps "/" for root.
QString cleanPosix(const QString& posixPath);

// True when `path` equals `folder` or lies below it (both cleaned, no symlink resolution).
bool isInside(const QString& path, const QString& folder);

}  // namespace Paths
