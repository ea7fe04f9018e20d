#pragma once
// The file a copy into a folder placed for an element, as it stood right after the copy.
// A later look tells that same file from anything else found at its path: a folder emptied,
// renamed and made anew, another stick mounted in its place, a file put there by someone else.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "model/Marks.h"
#include "platform/volumes/MountTable.h"

struct PlacedFile {
    QByteArray path;  // POSIX, in the file system's encoding
    // The file system the file is on, by what names it across a re-plug (its fsid or volume
    // UUID), not by the device number, which a stick plugged back may get anew.
    quint64 fileSystem = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    // The mounts the copy went through (MountTable::mountsOf): the target folder's and, where the
    // file's folder is on a drive mounted inside it, that drive's too. Shared by the marks of one
    // run that went through the same drives; none where not known. While one of them is not
    // mounted, what is found at the path is only the mount point its drive left behind.
    std::shared_ptr<const QList<MountRecord>> targetMounts;
    // FAT, exFAT and FUSE drives may give a file another inode number once the kernel has
    // forgotten it: there the file is known by its path, size and modification time.
    bool inodeKept = true;

    // What one look or one run learnt of the drives it met, by device number: a drive's name
    // and kind are asked once, not once per file. Only for as long as one look or run: a
    // device number may name another drive after a re-plug. Safe to share between threads.
    class Drives {
    public:
        struct Drive {
            quint64 fileSystem = 0;
            bool inodeKept = true;
        };
        // The drive of a file at `path` whose stat gave `device`.
        Drive of(quint64 device, const QByteArray& path);
        // The drive of device `device`, asked through `folderFd`, a folder on it.
        Drive through(quint64 device, int folderFd);
        // The mounts the folder held open as `folderFd` lies on (its inode `inode` on device
        // `device`), read from the mount table once.
        std::shared_ptr<const QList<MountRecord>> mountsOf(quint64 device, quint64 inode, int folderFd);
        // Those and the mounts of `below`, a folder below it on another drive (device
        // `belowDevice`, mounted inside the held folder): the table is read once per such drive.
        std::shared_ptr<const QList<MountRecord>> mountsThrough(quint64 device, quint64 inode, int folderFd,
                                                                 quint64 belowDevice, const QByteArray& below);
        void forget();

    private:
        template <class Ask>
        Drive known(quint64 device, Ask ask);

        std::mutex mutex_;
        std::unordered_map<quint64, Drive> known_;
        quint64 mountsDevice_ = 0, mountsInode_ = 0;  // the folder `mounts_` were read for
        std::shared_ptr<const QList<MountRecord>> mounts_;
        QString where_;  // that folder's path, as the kernel named the held folder then
        // The drives mounted inside that folder met so far: the innermost mount point, and the
        // held folder's mounts with those of the drive.
        struct Inside {
            quint64 device = 0;
            QString point;
            std::shared_ptr<const QList<MountRecord>> mounts;
        };
        std::vector<Inside> inside_;
    };

    // The file now at `path` (a link itself, not followed); none where nothing is there.
    static std::shared_ptr<const PlacedFile> at(const QString& path, Drives& drives);
    static std::shared_ptr<const PlacedFile> at(const QString& path);
    // The file a copy has just placed at `relative` below the target folder it holds open
    // (`folderFd`), known to the user as `path`, holding the `bytes` the copy wrote (0: not
    // known). Asked through the held folder, so a drive unmounted lazily meanwhile still
    // answers for it, and of the drive afresh: a FUSE drive's kernel may keep an answer
    // given while the file was named (an encrypting driver's size of the file below). None
    // where the drive does not answer.
    static std::shared_ptr<const PlacedFile> placed(int folderFd, const QByteArray& relative, const QString& path,
                                                    qint64 bytes, Drives& drives);
    // What a stat finds at the path: the same file (the same size, and the same file system
    // and inode or, where the drive numbers its files anew, the same modification time),
    // another file or none (Gone: the drive answered ENOENT or ENOTDIR, or something else is
    // there), or nothing known (NoAnswer: any other error, such as a FUSE daemon gone, EIO,
    // ESTALE or EACCES; `error` gets the errno). The drive is asked afresh, past any answer
    // its kernel keeps.
    enum class Presence { There, Gone, NoAnswer };
    Presence presence(Drives& drives, int* error = nullptr) const;
    bool stillThere(Drives& drives) const;
    bool stillThere() const;
};

// The placed file of one element, read and set whole: the copy worker sets it while a
// look on another worker reads it. Under the marks' shared locks, as the text marks.
class GuardedPlacedFile {
public:
    GuardedPlacedFile() = default;
    GuardedPlacedFile(const GuardedPlacedFile&) = delete;
    GuardedPlacedFile& operator=(const GuardedPlacedFile&) = delete;

    std::shared_ptr<const PlacedFile> get() const {
        std::lock_guard<std::mutex> lock(Marks::stripeFor(this));
        return value_;
    }
    void set(std::shared_ptr<const PlacedFile> file) {
        {
            std::lock_guard<std::mutex> lock(Marks::stripeFor(this));
            value_.swap(file);
        }
        // the old record goes here, outside the lock
    }

private:
    std::shared_ptr<const PlacedFile> value_;
};
