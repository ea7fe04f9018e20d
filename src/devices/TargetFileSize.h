#pragma once
// How large a file the target's file system takes (FAT32 ends at 4 GiB - 1 byte). The copy
// asks it below the transfer; TargetVolume (transfer) offers it with the name probe.
#include <QByteArray>
#include <QString>

namespace TargetVolume {

inline constexpr quint64 Fat32MaxFileBytes = 0xFFFFFFFFull;
inline constexpr long FuseMagic = 0x65735546;  // statfs's f_type of every FUSE mount, fuseblk too

// The type the mount table gives the file system of device number `device` ("ext4",
// "fuse.bindfs", "fuseblk"); empty when it is not there.
QByteArray mountedType(quint64 device);

// `path` itself when it is a folder, else its nearest existing parent; empty when none.
QString nearestFolder(QString path);

// The largest file the file system at `path` (or its nearest existing parent) holds;
// 0 when it sets no limit of its own.
quint64 fileSizeLimit(const QString& path);

// The refusal of a file above the limit: "NAME is too large for the target's ...".
QString tooLargeText(const QString& name);

}  // namespace TargetVolume
