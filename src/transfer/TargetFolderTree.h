#pragma once
// Where a copied media file goes below the transfer's base folder: by media kind, then
// artist and album (music), a compilations folder, show, season and episode (TV) and so
// on; missing folders are made on the way. Paths are colon paths (volume name first).
//
// Folders are made from a held descriptor of the base, one level at a time, never through a
// link. Device texts become path components only through safeComponent: ":" becomes ";" as the
// program always did, and a component can neither leave its folder nor hide, nor outgrow
// the file system's 255-byte name limit. On a target that refuses some names (exFAT, FAT32,
// NTFS), the run's NamePolicy also replaces refused characters and drops trailing dots and
// spaces.
#include <QSet>
#include <QString>
#include <vector>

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

    // Opens the base folder of a run and holds it until closeBase: its missing levels are
    // made, a real write test shows it usable, and a probe which names it takes. Empty, or "Cannot write to the target
    // folder PATH: reason".
    QString openBase(const QString& basePath);
    // Lets the held base and its levels go (the end of a run) and forgets the folders made.
    void closeBase();

    // Where one item goes: its folder below the held base, made level by level from the
    // base's descriptor without following any link, held open until the next call.
    struct Place {
        QString error;       // empty, or a text that begins with "Error;"
        QString toUser;      // the red line for the error; empty when already told this run
        int folderFd = -1;   // the item's folder (owned by the tree)
        QString folderPosix;
        QString folderPath;  // colon path, ending in ":"
        QString name;        // the file name as it goes on disk
    };
    // Opens the base first when it is not held. A base that is gone, or has become another
    // folder since it was opened, fails every item with "The target folder is gone: PATH"
    // (told once per run) and nothing is made again.
    Place place(const MediaItem& item, const QString& basePath);

    // The target file's colon path after making sure its folder exists, or a text that
    // begins with "Error;".
    QString BuildTargetPath(const MediaItem& item, const QString& basePath);

    ~TargetFolderTree();

private:
    void dropLevels(size_t keep);
    // Lets every held folder go and forgets what this run made or swept (they were deleted).
    void forgetHeld();
    // The level's descriptor below `parentFd`, made when missing; -1 with errno set.
    int openLevel(int parentFd, const QString& relative, const QByteArray& diskName, bool* madeNow);
    // Opens or makes the levels of `below` from the held ones on, leaving them in levels_
    // and the item's relative folder in *rel. HeldGone (only when `mayFindGone`): a held
    // folder was deleted since. Failed: p's error is set.
    enum class Walk { Done, HeldGone, Failed };
    Walk walkLevels(const QStringList& below, const QString& basePath, bool mayFindGone, Place& p, QString* rel);

    QString base_;        // colon path of the held base
    NamePolicy policy_;   // the names the held base's file system takes
    QString basePosix_;
    int baseFd_ = -1;
    quint64 baseDev_ = 0, baseIno_ = 0;
    bool goneTold_ = false;
    QString baseProblem_;  // why the base could not be opened
    bool problemTold_ = false;
    struct Level {
        QString relative;  // "Music:Artist:" below the base
        int fd;
    };
    std::vector<Level> levels_;             // the last item's folder, level by level
    // QSet: a look-up hashes the key once (std::unordered_set of QString hashes every key
    // it passes on the way).
    QSet<QString> made_;      // folders below the base known to exist this run
    QSet<QString> swept_;     // folders whose left temporaries are removed
};
