#pragma once
// Where a copied media file goes below the transfer's base folder: by media kind, then
// artist and album (music), a compilations folder, show, season and episode (TV) and so
// on; missing folders are made on the way. Paths are colon paths (volume name first).
//
// Device texts become path components only through safeComponent: ":" becomes ";" as the
// program always did, and a component can neither leave its folder nor hide, nor outgrow
// the file system's 255-byte name limit. On a target that refuses some names (exFAT, FAT32,
// NTFS), the run's NamePolicy also replaces refused characters and drops trailing dots and
// spaces.
#include <QString>
#include <unordered_map>
#include <unordered_set>

#include "core/FolderItem.h"
#include "transfer/NamePolicy.h"

class MediaItem;

class TargetFolderTree {
public:
    // Every ":" replaced by ";".
    static QString ReplaceColons(const QString& text);
    // One folder or file-name component from a device text, after ReplaceColons: "/" and
    // NUL become "_", an empty text "_", a leading "." gets "_" in front, and the result
    // is cut to `maxBytes` of UTF-8 at a code-point boundary; then `policy` is applied.
    static QString safeComponent(const QString& text, int maxBytes = 255, const NamePolicy& policy = {});
    // UTF-8 bytes the date stamp of a unique name adds (" yyyy.mm.dd hh_mm_ss").
    static constexpr int StampBytes = 20;

    // The folder path below the base ("Music:Artist:Album:") for the item.
    static QString relativeFolder(const MediaItem& item, const NamePolicy& policy = {});
    // The file name: the item's name, ".", its extension; the name leaves room for a stamp.
    static QString fileName(const MediaItem& item, const NamePolicy& policy = {});

    // The target file's colon path after making sure its folder exists, or a text that
    // begins with "Error;". Folders known to exist are remembered by exact name. With a
    // target path, `targetFile` is that file. The first call after forget() (or for a new
    // base) probes which names the target takes.
    QString BuildTargetPath(const MediaItem& item, const QString& basePath, FolderItem* targetFile = nullptr);

    // Empty when the target's folder, links resolved, lies inside the resolved base folder;
    // else "Error; outside the target folder: " + `shownPath`.
    QString outsideBase(const FolderItem& target, const QString& basePath, const QString& shownPath);

    // Forgets the folders known to exist.
    void forget() {
        probed_ = false;
        known_.clear();
        realFolders_.clear();
    }

private:
    // The base folder's POSIX path, looked up once per base.
    QString basePosix(const QString& basePath);

    NamePolicy policy_;
    bool probed_ = false;
    std::unordered_set<QString> known_;
    QString base_;
    QString basePosix_;
    QString realBase_;
    std::unordered_map<QString, QString> realFolders_;  // POSIX folder -> links resolved
};
