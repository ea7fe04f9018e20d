#pragma once
// Copying one media file off a device into a new file on this computer, with the rules
// both device kinds share: free space kept on the target volume, chunk size, an existing
// target, cancelling, the pause while the update window is open, progress, and the answer
// texts ("copied", "Error...", "Cancelling...").
//
// A failed or cancelled copy never leaves a partly written target behind.
#include <QByteArray>
#include <QString>
#include <functional>

#include "core/FolderItem.h"

namespace MediaFileCopy {

inline constexpr qint64 MinSpareBytes = 500000000;  // kept free on the target volume
inline constexpr qint64 MinChunk = 100000;
inline constexpr qint64 MaxChunk = 500000;

// A tenth of the size, kept between MinChunk and MaxChunk.
qint64 chunkSize(quint64 sourceSize);
// True when fewer than MinSpareBytes would stay free after the copy (whole megabytes,
// counted in signed 64 bits, so a file larger than the free space is low too).
bool lowDiskSpace(qint64 freeBytes, quint64 sourceSize);
// Percent of `size` that `copied` is, cut to a whole number (0 for an empty file).
int percent(quint64 copied, quint64 size);

// The file read from the device. open/read raise IOException on failure.
class Source {
public:
    virtual ~Source() = default;
    virtual quint64 size() const = 0;
    virtual void open() = 0;
    virtual QByteArray read(qint64 maxBytes) = 0;
    virtual bool atEnd() const = 0;
    // Copies up to maxBytes straight into an open file, in the kernel where it can: the
    // bytes copied (0 at the end), or -1 when this source cannot (the caller reads).
    virtual qint64 copyTo(int /*targetFd*/, qint64 /*maxBytes*/) { return -1; }
};

// The new file on this computer. create/write raise IOException on failure.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void create(const FolderItem& target) = 0;  // never replaces an existing file
    virtual void write(const QByteArray& bytes) = 0;
    virtual void close() = 0;
    // The open file, for a source that copies in the kernel; -1 when there is none.
    virtual int fileDescriptor() const { return -1; }
};

// A plain local file, opened only when it does not exist yet.
class FileSink : public Sink {
public:
    ~FileSink() override;
    void create(const FolderItem& target) override;
    void write(const QByteArray& bytes) override;
    void close() override;
    int fileDescriptor() const override { return fd_; }

private:
    int fd_ = -1;
    QString path_;
};

// Everything the copy reads or writes outside the two files. Empty hooks fall back to the
// program's own (volume_freeBytes, App's update-window flag, the transfer's pause, dfiif).
struct Hooks {
    std::function<qint64(const FolderItem&)> freeBytes;
    // The largest file the target's file system holds, 0 for no limit (TargetVolume's).
    std::function<quint64(const FolderItem&)> fileSizeLimit;
    std::function<bool()> cancelRequested;   // the device's transfer-cancel flag
    std::function<void()> requestCancel;     // sets that flag (low disk space)
    std::function<bool()> updateWindowOpen;
    std::function<void(int ms)> sleepMs;
    std::function<bool(const FolderItem& target)> deleteTarget;
    // The transfer session; both empty when there is none.
    std::function<QString()> statusText;
    std::function<void(int)> setPercent;
    FolderItem deleteRoot;  // the folder below which the target may be deleted; default its parent
};

// Whether the software-update window is open (copies then pause 1000 ms per chunk).
// The update window sets it when it opens and clears it when it closes.
void setUpdateWindowOpen(bool open);
bool updateWindowOpen();

// The answer when the target's name turns out to be taken (a case-insensitive twin too).
inline const char* const FileExists = "Error: File exists";

// Copies `source` into `target`. `logName` names the operation in exception reports.
QString copy(Source& source, const FolderItem& target, bool overwrite, const Hooks& hooks, const QString& logName,
             Sink* sink = nullptr);

// The local file behind a colon-separated device path ("Volume:iPod_Control:Music:F01:X.mp3")
// on the volume mounted at `mountRoot`: each component after the volume name must be a
// plain name (no empty, ".", ".." or absolute part), and the resolved file must lie below
// the mount root. Nil otherwise.
FolderItem sourceUnderMount(const QString& colonPath, const QString& mountRoot);

// A local file as a copy source.
class FileSource : public Source {
public:
    explicit FileSource(FolderItem file);
    ~FileSource() override;
    quint64 size() const override { return size_; }
    void open() override;
    QByteArray read(qint64 maxBytes) override;
    bool atEnd() const override;
    // copy_file_range, chunk by chunk; -1 once the file systems cannot do it.
    qint64 copyTo(int targetFd, qint64 maxBytes) override;

private:
    FolderItem file_;
    bool noKernelCopy_ = false;
    quint64 size_ = 0;
    quint64 read_ = 0;
    int fd_ = -1;
    bool eof_ = false;
};

}  // namespace MediaFileCopy
