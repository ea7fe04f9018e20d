#pragma once
// The UUID of the file system on a block device, by the device's number: what names a
// volume across a re-plug where the kernel's own answers (fsid, FS_IOC_GETFSUUID) do not.
#include <QByteArray>
#include <QtGlobal>

namespace VolumeUuid {

// udev's record of the device, else its superblock (where this user may read it); empty
// where neither tells (not a block device, no such services installed).
QByteArray of(quint64 device);

}  // namespace VolumeUuid
