#pragma once
// Unpacks a release archive (gzip tar) into a new, empty folder. Only plain files and
// folders are taken; an archive holding anything else (links, devices, fifos, set-id bits,
// absolute names, "..") is refused as a whole and nothing of it is left behind.
#include <QString>

namespace UpdateArchive {

// `target` must not exist; it is created. On failure it is removed again and `error` says why.
bool extract(const QString& archivePath, const QString& target, QString* error);

}  // namespace UpdateArchive
