#pragma once
// What a transfer's target file system takes: which names (a probe file, once per run)
// and how large a file (FAT32 ends at 4 GiB - 1 byte).
#include <QString>

#include "transfer/NamePolicy.h"

namespace TargetVolume {

inline constexpr quint64 Fat32MaxFileBytes = 0xFFFFFFFFull;

// Creates and removes a probe file of ours in `folder` (or, while it is missing, in its
// nearest existing parent) whose name holds every refused character, a control character,
// a trailing dot and a trailing space. Refused while a plain name is taken: sanitising.
// Taken, or nothing can be created there at all: names as they are.
NamePolicy probeNames(const QString& folder);
// The same in an open folder.
NamePolicy probeNames(int folderFd);

// The largest file the file system at `path` (or its nearest existing parent) holds;
// 0 when it sets no limit of its own.
quint64 fileSizeLimit(const QString& path);

// The refusal of a file above the limit: "NAME is too large for the target's ...".
QString tooLargeText(const QString& name);

}  // namespace TargetVolume
