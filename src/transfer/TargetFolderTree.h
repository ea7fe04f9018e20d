#pragma once
// Where a copied media file goes below the transfer's base folder: by media kind, then
// artist and album (music), a compilations folder, show, season and episode (TV) and so
// on; missing folders are made on the way. Paths are colon paths (volume name first).
//
// Folders are made from a held descriptor of the base, one level at a time, never through a
// link; a folder this run has made or found is not looked at again (the copy makes it again
// when it was deleted meanwhile). Device texts become path components only through
// safeComponent: ":" becomes ";" as the program always did, and a component can neither
// leave its folder nor hide, nor outgrow the file system's 255-byte name limit. On a target that refuses some names (exFAT, FAT32,
// NTFS), the run's NamePolicy also replaces refused characters, drops trailing dots and
// spaces and marks Windows' device names; where names beyond ASCII are refused, it spells
// them in ASCII.
//
// A folder run copies on two threads: every call takes the tree's lock, so the folders made,
// the run's record and the messages told once stay one tree's.
#include <QHash>
#include <QSet>
#include <QString>
#include <mutex>
#include <vector>

#include "core/FolderItem.h"
#include "transfer/NamePolicy.h"
#include "transfer/RunFolderRecord.h"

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
    // folder PATH: reason", which the caller tells the user (place() then fails every item with it, untold).
    QString openBase(const QString& basePath);
    // Lets the held base and its levels go (the end of a run) and forgets the folders made.
    void closeBase();
    // Writes what this run copied out of the file cache onto the drive: each file system it
    // placed items in (the base's, and any mounted below it) is synced once; a FUSE one
    // (syncsEachFile) and the drive below it (TargetVolume::openDriveBelow, held from the
    // first look; sync(2) where none is known). Nothing placed: nothing synced.
    // A file the copy synced by itself (a Place's syncEachFile) was not kept: `err` from
    // fsync of `fd`, a file in `folder`. Both give the items' error and the red line naming
    // the drive, told once a run (empty once told); flush gives an empty error when all was kept.
    struct NotKept {
        QString error;
        QString toUser;
    };
    NotKept flush();
    NotKept notKept(int fd, const QString& folder, int err);

    // Where one item goes: its folder below the held base, made level by level from the
    // base's descriptor without following any link.
    struct Place {
        QString error;       // empty, or a text that begins with "Error;"
        QString toUser;      // the red line for the error; empty when already told this run
        int folderFd = -1;   // the held base (owned by the tree)
        QByteArray folderRelative;  // the item's folder below it, "Music/Abba/Gold/"
        QString folderPosix;
        QString folderPath;  // colon path, ending in ":"
        QString name;        // the file name as it goes on disk
        // The folder's file system leaves its files to be synced one by one
        // (TargetVolume::syncsEachFile): the run's one syncfs would not reach them.
        bool syncEachFile = false;
    };
    // Opens the base first when it is not held. A base that is gone, or has become another
    // folder since it was opened, fails every item with "The target folder is gone: PATH"
    // (told once per run) and nothing is made again.
    // `folder`: the item's folderOf, when the caller has it already.
    Place place(const MediaItem& item, const QString& basePath, const QString* folder = nullptr);
    // The item's folder was found deleted: everything this run made is looked at again and
    // the folder made again, as place() makes it.
    Place makeFolderAgain(const MediaItem& item, const QString& basePath);

    // The item's folder below the held base, in the names the base takes.
    QString folderOf(const MediaItem& item) const {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return relativeFolder(item, policy_);
    }

    // The target file's colon path after making sure its folder exists, or a text that
    // begins with "Error;".
    QString BuildTargetPath(const MediaItem& item, const QString& basePath);

    ~TargetFolderTree();

private:
    // Forgets what this run made or swept (they may have been deleted).
    void forgetMade();
    // Makes the levels of `below` this run does not know yet, from the deepest one it knows
    // (from the base when that one is gone). False: p's error is set.
    bool makeLevels(const QStringList& below, const QString& basePath, Place& p);
    // Whether the file system of device `dev` (the base's or one held below it) syncs file by file.
    bool syncsEachFile(quint64 dev) const;

    mutable std::recursive_mutex mutex_;  // recursive: place() opens the base, makeFolderAgain places
    QString base_;        // colon path of the held base
    NamePolicy policy_;   // the names the held base's file system takes
    QString basePosix_;
    int baseFd_ = -1;
    quint64 baseDev_ = 0, baseIno_ = 0;
    bool baseSyncsEachFile_ = false;
    int baseBelowFd_ = -1;  // the drive below a FUSE base, where known
    // File systems mounted below the base that this run makes folders on: one folder of
    // each, held from before the first copy there (a sync reports the write errors since).
    struct OtherFileSystem {
        quint64 dev = 0;
        int fd = -1;
        QString posix;
        bool syncsEachFile = false;
        int below = -1;  // the drive below it, as baseBelowFd_
    };
    std::vector<OtherFileSystem> others_;
    bool placedAny_ = false;
    bool goneTold_ = false;
    QSet<QString> notKeptTold_;  // the drives whose red line was told this run
    QString baseProblem_;  // why the base could not be opened
    // QSet and QHash: a look-up hashes the key once (std::unordered_set of QString hashes
    // every key it passes on the way).
    // Folders below the base ("Music:Artist:") known to exist this run, and the device each is on.
    QHash<QString, quint64> made_;
    QSet<QString> swept_;     // folders whose left temporaries are removed
    QSet<QString> noted_;     // folders in the run's record
    RunFolderRecord record_;  // where this run writes temporaries, for the run after a kill
    QByteArray baseNative_;   // basePosix_ as the system takes it
    // The folder the last item went to, made and swept (a run goes folder by folder).
    struct LastFolder {
        QString relative, folderPath;
        QByteArray folderRelative;
        QString folderPosix;
        bool syncEachFile = false;
    } last_;
};
