#pragma once
// The state of one device's transfers: the waiting job lists, the base folder, the counts,
// the text about the element in work and every result twice, once in sets of distinct
// objects (the summary counts them) and once in display queues (the window marks them).
//
// One mutex guards it all: every recording, Reset, counter write and the monitor's drain
// hold it, so each appears atomic to the others. The copy worker writes, the main thread
// reads and drains. itemPercent is an atomic of its own: the device copy writes it per chunk.
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/FileStringUtils.h"
#include "core/FolderItem.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"

class MediaDevice;

// A set of object identities (addresses, never followed): open addressing in one array,
// so that emptying a set of 100,000 members is one free, not 100,000.
class PointerSet {
public:
    bool insert(const void* p);
    bool erase(const void* p);
    bool contains(const void* p) const;
    size_t size() const { return count_; }
    void clear();

private:
    size_t find(const void* p) const;  // its slot, or the slot where it would go
    void grow();
    std::vector<quintptr> slots_;     // 0: empty, 1: removed
    size_t count_ = 0;
    size_t used_ = 0;                 // members and removed slots
};

class TransferSession {
public:
    explicit TransferSession(MediaDevice* device);
    virtual ~TransferSession() = default;
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // The item is filed as copied under the device's All Media playlist and every category
    // playlist that holds it (the table's category when none does); the playlist argument
    // plays no part. The file of this attempt is kept.
    void RecordItemCopied(const std::shared_ptr<Playlist>& playlist, const std::shared_ptr<MediaItem>& item);
    // Also deletes the file this attempt wrote for the item, if it is still there.
    void RecordItemFailed(const std::shared_ptr<Playlist>& playlist, const std::shared_ptr<MediaItem>& item);
    void RecordEntryCopied(const std::shared_ptr<Playlist>& playlist, const std::shared_ptr<PlaylistEntry>& entry);
    void RecordEntryFailed(const std::shared_ptr<PlaylistEntry>& entry);
    // Folder target: entries whose media file the folder now holds count as copied in their
    // playlists (badges and rows follow); they are no iTunes entries and stay out of the counts.
    using EntryOfPlaylist = std::pair<std::shared_ptr<Playlist>, std::shared_ptr<PlaylistEntry>>;
    void RecordEntriesInFolder(const std::vector<EntryOfPlaylist>& entries);
    // The drive did not keep this run's copies: every item recorded as copied since the last
    // reset is recorded as failed instead, taken out of every playlist it was filed under,
    // and left for a later transfer to copy again; the folder entries it stood for go with
    // it. Entries in iTunes and files stay as they are.
    void RecordCopiedItemsFailed();
    void RecordPlaylistCreated(const std::shared_ptr<Playlist>& playlist);
    void RecordPlaylistFailed(const std::shared_ptr<Playlist>& playlist);
    // Clears the counts, the status text, the file percent and the six sets; keeps the job
    // queue, the current job, the base path, the display queues and the changed playlists.
    void Reset();

    // doneCount * 100 / totalCount (0 when the total is 0); may exceed 100.
    qint32 progressPercent() const;

    // A non-empty path without a trailing ":" is stored with one.
    QString basePath() const;
    void setBasePath(const QString& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        basePath_ = (!path.isEmpty() && !FileStringUtils::endsWith(path, QStringLiteral(":"))) ? path + QLatin1Char(':')
                                                                                              : path;
    }

    // --- job lists ---
    void appendJob(const std::shared_ptr<Playlist>& jobList);
    std::shared_ptr<Playlist> takeJob();  // oldest first; nullptr when none waits
    size_t jobCount() const;
    // Drops the waiting job lists; what the run did so far stays counted.
    void dropJobs();

    // --- counts and texts ---
    void addTotal(qint32 n);
    qint32 totalCount() const;
    void addDone(qint32 n = 1);
    qint32 doneCount() const;
    QString statusText() const;
    void setStatusText(const QString& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        statusText_ = text;
    }
    std::shared_ptr<Playlist> currentJob() const;
    void setCurrentJob(const std::shared_ptr<Playlist>& jobList) {
        std::lock_guard<std::mutex> lock(mutex_);
        currentJob_ = jobList;
    }
    std::atomic<qint32> itemPercent{0};

    // --- results ---
    struct Counts {
        qint32 itemsCopied = 0, itemsFailed = 0;
        qint32 entriesCopied = 0, entriesFailed = 0;
        qint32 playlistsCreated = 0, playlistsFailed = 0;
    };
    Counts counts() const;

    // What the window has not marked yet.
    struct Pending {
        std::deque<std::shared_ptr<MediaItem>> copiedItems, failedItems;
        std::deque<std::shared_ptr<PlaylistEntry>> copiedEntries, failedEntries;
        std::deque<std::shared_ptr<Playlist>> createdPlaylists, failedPlaylists, changedPlaylists;
        bool empty() const;
    };
    // What a progress display reads at one tick.
    struct Progress {
        QString statusText;
        std::shared_ptr<Playlist> currentJob;
        qint32 progressPercent = 0;
        qint32 itemPercent = 0;
    };
    // Under one lock: moves the display queues and the changed playlists to the end of
    // `into` (leaving them empty here) and reads the progress.
    Progress drainInto(Pending& into);

    // --- the file an attempt wrote ---
    // The copy step notes the file it has just written for the item (its identity on disk
    // too), so that only that file is ever deleted for the item's failure.
    void noteAttemptFile(const MediaItem* item, const FolderItem& file);
    // The same for the file `fileBelow` below a folder the copy holds open (its path is
    // `filePosix`).
    void noteAttemptFile(const MediaItem* item, int folderFd, const QByteArray& fileBelow, const QString& filePosix);
    // The file stays whatever happens next (iTunes holds it).
    void forgetAttemptFile(const MediaItem* item);
    // Deletes the noted file of the item, and forgets it: only while the path still names
    // that very file (not a link), and only below the base folder. True when deleted.
    bool deleteAttemptFile(const MediaItem* item);

private:
    struct AttemptFile {
        QString path;
        quint64 dev = 0;
        quint64 ino = 0;
    };
    // The category playlists holding the item, then All Media; under the device's lock.
    std::vector<std::shared_ptr<Playlist>> filingPlaylists(const MediaItem& item) const;

    MediaDevice* device;
    mutable std::mutex mutex_;
    QString basePath_;
    std::deque<std::shared_ptr<Playlist>> jobQueue_;
    Pending pending_;
    // Identity only: the device's records outlive the run, and only the sizes are read.
    PointerSet copiedItemSet_, failedItemSet_;
    PointerSet copiedEntrySet_, failedEntrySet_;
    PointerSet createdPlaylistSet_, failedPlaylistSet_;
    QString statusText_;
    std::shared_ptr<Playlist> currentJob_;
    qint32 doneCount_ = 0;
    qint32 totalCount_ = 0;
    std::unordered_map<const MediaItem*, AttemptFile> attempts_;
};
