#pragma once
// What a transfer's target file system takes: which names (a probe file, once per run)
// and how large a file (TargetFileSize, in devices, where the copy asks it); and the drive
// it is on, as a message names it.
#include <QString>

#include "devices/TargetFileSize.h"
#include "transfer/NamePolicy.h"

namespace TargetVolume {

// Creates and removes a probe file of ours in `folder` (or, while it is missing, in its
// nearest existing parent) whose name holds every refused character, control characters
// (DEL among them), a trailing dot and a trailing space. Refused while a plain name is taken: sanitising.
// Then, in a probe folder of ours: a name beyond ASCII (refused: ASCII spelling) and
// Windows' device names (one refused, sanitising, or the kernel's FAT, exFAT or NTFS
// driver: device names are marked). Taken, or nothing can be created there at all: names
// as they are.
NamePolicy probeNames(const QString& folder);
// The same in an open folder.
NamePolicy probeNames(int folderFd);

// Whether what is written onto the file system of the open file or folder `fd` must be
// synced file by file: a FUSE mount without a block device ("fuse", "fuse.*": bindfs,
// encrypted folders, mergerfs, sshfs, fusefat), whose daemon a syncfs neither asks to write
// nor hears an error from. The kernel's file systems and fuseblk drives are synced whole.
bool syncsEachFile(int fd);

// The drive holding an open folder as the user knows it: its device and where it is mounted
// ("/dev/sdb1 at /media/ann/USB"), by the mount table of this process; `folder` (the
// folder's path) where the table does not say.
QString driveOf(int folderFd, const QString& folder);

// The drive below a FUSE mount, where the mount table names a folder or file of this
// computer as its source (bindfs' folder, an encrypted folder's, fusefat's image): that
// source opened, a descriptor on a file system of the kernel's, whose syncfs writes what the
// daemon wrote there (its own files too: an encrypted folder's per-folder keys). -1 where
// the source is none (sshfs' "host:/path"), cannot be opened, or is FUSE again.
int openDriveBelow(int fd);

}  // namespace TargetVolume
