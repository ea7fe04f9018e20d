#pragma once
// Copying one media file off a device into a new file on this computer, with the rules
// both device kinds share: free space kept on the target volume, chunk size, an existing
// target, cancelling, the pause while the update window is open, progress, and the answer
// texts ("copied", "Error...", "Cancelling...").
//
// A failed or cancelled copy never leaves a partly written target behind: the bytes go to
// a temporary of ours beside the target, which takes its name only once it is complete
// and never in place of an existing file. A source that ends before the size it had when
// it was opened, or grows past it, is a failed copy.
#include <QByteArray>
#include <QString>
#include <functional>
#include <sys/types.h>

#include "core/Exceptions.h"
#include "core/FolderItem.h"

namespace MediaFileCopy {

inline constexpr qint64 MinSpareBytes = 500000000;  // kept free on the target volume
inline constexpr qint64 MinChunk = 100000;
inline constexpr qint64 MaxChunk = 500000;
inline constexpr qint64 SpaceRecheckBytes = 64 * 1000 * 1000;
// A copy the kernel does ends each call on a multiple of this: the file cache holds large
// files in blocks of up to this size, and a call that ends inside one makes the kernel copy
// the rest of the file in pages, half again as slow.
inline constexpr quint64 KernelCopyAlign = 2 * 1024 * 1024;
// While the update window is open the copy goes chunk by chunk, each ended on a page.
inline constexpr quint64 PageBytes = 4096;
// Each call into the kernel has a cost of its own, so after the first call a kernel copy
// asks for as many whole chunks as it copied in about this time, measured; the cancel
// check and the progress still follow every call.
inline constexpr int KernelSpanMs = 20;
inline constexpr quint64 KernelSpanMaxBytes = quint64(1) << 30;

// The chunks the next kernel call asks for: those `bytesPerMs` copies in KernelSpanMs,
// at least one, at most KernelSpanMaxBytes' worth.
quint64 kernelSpanChunks(double bytesPerMs, qint64 chunk);

// A tenth of the size, kept between MinChunk and MaxChunk.
qint64 chunkSize(quint64 sourceSize);
// True when fewer than MinSpareBytes would stay free after the copy (whole megabytes,
// counted in signed 64 bits, so a file larger than the free space is low too).
bool lowDiskSpace(qint64 freeBytes, quint64 sourceSize);
// Percent of `size` that `copied` is, cut to a whole number (0 for an empty file).
int percent(quint64 copied, quint64 size);

// A source the copy will not read: not a regular file, or a path that leads off the device.
// Its message is the copy's answer.
class SourceRefused : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};
// A target folder the copy cannot use (a placement's folder that cannot be made again). Its
// message is the copy's answer.
class TargetRefused : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// The file read from the device. open/read raise IOException on failure.
class Source {
public:
    virtual ~Source() = default;
    // The size the copy expects: known once the source is open.
    virtual quint64 size() const = 0;
    virtual void open() = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    virtual bool atEnd() const = 0;
    // Copies up to maxBytes straight into an open file, in the kernel where it can: the
    // bytes copied (0 at the end), or -1 when this source cannot (the caller reads).
    virtual qint64 copyTo(int /*targetFd*/, qint64 /*maxBytes*/) { return -1; }
    // After `size()` bytes: true when more can still be read (the file grew meanwhile).
    virtual bool grewPastSize() { return false; }
    // The file as the device names it, for messages.
    virtual QString shownName() const { return {}; }
};

// The new file on this computer. create/write raise IOException on failure.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void create(const FolderItem& target) = 0;  // never replaces an existing file
    virtual void write(const QByteArray& bytes) = 0;
    virtual void close() = 0;
    // The copy is complete: the file takes its name (raises IOException when it cannot).
    virtual void commit() { close(); }
    // The copy failed: true when the sink removed what it wrote itself (else the copy
    // deletes the target).
    virtual bool discard() {
        close();
        return false;
    }
    // The open file, for a source that copies in the kernel; -1 when there is none.
    virtual int fileDescriptor() const { return -1; }
};

// Temporaries of ours: ".ferrylark-<process id>-<number>.part", the numbers of a process
// starting at random (another PID namespace may give another run the same process id).
QByteArray temporaryName();
// The tail of the probe a run makes with a temporary's name to learn which names its target
// takes (refused characters, control characters, a trailing dot and blank): still ours.
inline constexpr char NamesProbeTail[] = " \"*:<>?\\|\x01\x7f. ";
// The process id in a temporary's name of ours, or 0 when the name is not ours. It only
// tells a person which run made it: a process id says nothing across PID namespaces or
// computers, so whether the run still writes it is told by its lock.
pid_t temporaryOwner(const char* name);

// A file a run writes (its temporaries, its record of folders) holds an advisory lock of
// its open file description for as long as the run writes it: the lock goes with the run,
// however it ends, and is seen by every process of this computer whatever its PID namespace,
// and by other computers where the file system passes locks on. A file found unlocked was
// left by a run that has ended; where the file system keeps no locks, one left untouched
// for LeftAgeSeconds is taken for left.
inline constexpr int LeftAgeSeconds = 60;
// Locks `fd`, just made as `name` in the open folder and open for writing, for this run: 0;
// EAGAIN when the file is not safe to write (a sweep looking at it holds a lock, or has
// taken it away before the lock: the name is no longer this file); another errno when the
// file system keeps no locks (the file is then guarded by its age only).
int holdOwnFile(int folderFd, const char* name, int fd);
// Opens `name` in the open folder when a run that has ended left it: a regular file no one
// holds a lock on, locked now by this descriptor so no run takes it up meanwhile. -1 otherwise.
int openLeftFile(int folderFd, const char* name);
// Removes `name` from the folder when it is still the file open as `fd`.
bool removeOpenedFile(int folderFd, const char* name, int fd);
// The folder a run probes names in (a temporary's name) is held the same way while it is
// there, by a lock of the folder's own descriptor: 0, or EAGAIN when a sweep holds it or
// has taken it away (the name is no longer this folder), another errno without locks.
int holdOwnFolder(int folderFd, const char* name, int fd);
// Removes from the open folder the temporaries of ours that no running copy holds (only a
// killed run leaves any), and the probe folders no running run holds with the plain files
// they hold; the number removed.
int removeLeftTemporaries(int folderFd);

// The folder `relative` ("Music/Abba/Gold/", empty for the folder itself) below the open
// folder `folderFd`, opened for reading without following any link or leaving it; -1 with
// errno set (ELOOP for a link on the way, ENOENT, ENOTDIR).
int openFolderBeneath(int folderFd, const QByteArray& relative);

// Gives `from` the name `to` in the open folder, never in place of an existing file:
// renameat2(RENAME_NOREPLACE); where the file system lacks it, a hard link then unlink; where
// it has no links either (FAT), a look and a rename under one lock of this process. 0, or
// the errno (EEXIST when the name is taken). `linked` (when given) tells a name given by link
// and unlink: a descriptor open on `from` is then of a name that is gone.
int renameNoReplace(int folderFd, const char* from, const char* to, bool* linked = nullptr);

// Where the transfer's copy step wants the file: a folder it holds open, the path below it,
// the name, and the taken-name rule (a date stamp before the extension while the name is
// taken). The file is made below the held folder without following any link.
struct Placement {
    int folderFd = -1;
    QByteArray folderRelative;  // "Music/Abba/Gold/" below folderFd; empty: folderFd itself
    QString folderPosix;  // the folder's path: a copy to folderPosix/name uses the placement
    QString name;
    // The folder was not there when the file was made (deleted, or replaced by a link or a
    // file meanwhile): makes it again. Empty, or the copy's answer when it cannot be made.
    std::function<QString()> makeFolderAgain;
    bool dateStampWhenTaken = true;
    // The file is synced (fsync) before it takes its name, and again through its new name: a
    // file system a sync of the whole drive does not reach (FUSE). `notKept` makes the copy's
    // answer of a sync that failed, from the file and the error.
    bool syncEachFile = false;
    std::function<QString(int fd, int err)> notKept;
    // Copies placed under one key share one look at the volume's free space per
    // SpaceRecheckBytes written (the transfer's base folder).
    QString volumeKey;
    QString placedName;  // the name the file got
    qint64 placedBytes = 0;  // and the bytes it holds
};
// While it lives, a copy on this thread to the placement's file writes through it.
class PlacementScope {
public:
    explicit PlacementScope(Placement& placement);
    ~PlacementScope();
    PlacementScope(const PlacementScope&) = delete;
    PlacementScope& operator=(const PlacementScope&) = delete;

private:
    Placement* previous_;
};

// While it lives, copies on this thread from files below one device folder open them from
// that folder held open once (opened at the first such copy, closed with the scope), not
// from a fresh look-up of the folder each time. A run holds one for its copies.
class SourceRootScope {
public:
    SourceRootScope();
    ~SourceRootScope();
    SourceRootScope(const SourceRootScope&) = delete;
    SourceRootScope& operator=(const SourceRootScope&) = delete;
    // The held descriptor of `root` (opened now when needed), or -1 when this scope holds
    // another folder or it cannot be opened.
    int folder(const QString& root);

private:
    SourceRootScope* previous_;
    QString root_;
    int fd_ = -1;
};

// A local file: written to a temporary of ours in the target's folder (never through a
// link), then named. Without a placement the folder is opened by its path.
class FileSink : public Sink {
public:
    ~FileSink() override;
    void create(const FolderItem& target) override;
    void write(const QByteArray& bytes) override;
    void close() override;
    void commit() override;
    bool discard() override;
    int fileDescriptor() const override { return fd_; }

private:
    void releaseFolder();
    // The temporary made below folderFd_ (the folder's path in front when placed).
    int createTemporary();
    int fd_ = -1;
    int folderFd_ = -1;
    QByteArray below_;  // the file's folder below folderFd_ ("" or ".../")
    bool ownFolder_ = false;
    Placement* placement_ = nullptr;
    QString folderPosix_;
    QString name_;
    QByteArray temp_;
};

// Everything the copy reads or writes outside the two files. Empty hooks fall back to the
// program's own (volume_freeBytes, App's update-window flag, the transfer's pause, dfiif).
struct Hooks {
    std::function<qint64(const FolderItem&)> freeBytes;
    // The largest file the target's file system holds, 0 for no limit (TargetVolume's);
    // asked only for files above 4 GiB - 1 byte.
    std::function<quint64(const FolderItem&)> fileSizeLimit;
    std::function<bool()> cancelRequested;   // the device's transfer-cancel flag
    std::function<void()> requestCancel;     // sets that flag (low disk space)
    std::function<bool()> updateWindowOpen;  // copies pause 1000 ms per chunk while it is; none: never
    std::function<void(int ms)> sleepMs;
    std::function<bool(const FolderItem& target)> deleteTarget;
    // The transfer session; both empty when there is none.
    std::function<QString()> statusText;
    std::function<void(int)> setPercent;
    FolderItem deleteRoot;  // the folder below which the target may be deleted; default its parent
};

// Copies `source` into `target`. `logName` names the operation in exception reports.
QString copy(Source& source, const FolderItem& target, bool overwrite, const Hooks& hooks, const QString& logName,
             Sink* sink = nullptr);

// The path below the mount root of a colon-separated device path, "/"-separated; empty when a
// component is empty, ".", ".." or there is no volume name.
QString relativeUnderMount(const QString& colonPath);

// The local file behind a colon-separated device path ("Volume:iPod_Control:Music:F01:X.mp3")
// on the volume mounted at `mountRoot`: each component after the volume name must be a
// plain name (no empty, ".", ".." or absolute part), and the resolved file must lie below
// the mount root. Nil otherwise.
// `refused` (when given) tells a path that may not be used (a ".." or empty part, a link
// leading off the volume) from one that names nothing.
FolderItem sourceUnderMount(const QString& colonPath, const QString& mountRoot, bool* refused = nullptr);

// A local file as a copy source.
// Opened without blocking (a FIFO or device never hangs the copy) and only as a regular
// file; its size is the one it has when opened.
class FileSource : public Source {
public:
    explicit FileSource(FolderItem file, QString shownName = {});
    // The file at `relative` below the folder `root`, opened so that nothing on the way (a
    // link, "..") can lead out of it: leading out is refused, a missing file does not exist.
    FileSource(QString root, QString relative, QString shownName);
    ~FileSource() override;
    quint64 size() const override { return size_; }
    void open() override;
    QByteArray read(qint64 maxBytes) override;
    bool atEnd() const override;
    // copy_file_range, chunk by chunk; -1 once the file systems cannot do it.
    qint64 copyTo(int targetFd, qint64 maxBytes) override;
    bool grewPastSize() override;
    QString shownName() const override { return shown_; }

private:
    void openBeneath();
    FolderItem file_;
    QString root_, relative_;
    QString shown_;
    bool noKernelCopy_ = false;
    quint64 size_ = 0;
    quint64 read_ = 0;
    int fd_ = -1;
    bool eof_ = false;
};

}  // namespace MediaFileCopy
