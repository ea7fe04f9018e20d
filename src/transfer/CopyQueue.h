#pragma once
// The transfer engine of one device, owned by the device's comparison object. Job lists
// (cloned playlists) are queued in its session; the copy steps copy each element off the
// device into the target folder tree, and for the iTunes target add it to iTunes.
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "model/PlacedFile.h"
#include "platform/volumes/MountTable.h"
#include "transfer/TargetFolderTree.h"
#include "transfer/TransferSession.h"

class AppTimer;
struct ItemCopy;
struct MediaCopyProgress;
class MediaDevice;
class MediaItem;
class Playlist;
class ITunesBridge;
class Services;
class TransferSession;

// The queue's current session. The main thread may replace it while the worker copies;
// every access takes the current one, and a holder keeps its session alive.
class SessionSlot {
public:
    std::shared_ptr<TransferSession> get() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return session_;
    }
    void set(std::shared_ptr<TransferSession> session) {
        std::shared_ptr<TransferSession> old;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            old.swap(session_);
            session_ = std::move(session);
        }
    }
    // Keeps the session alive for the whole expression, even if it is replaced meanwhile.
    struct Held {
        std::shared_ptr<TransferSession> session;
        TransferSession* operator->() const { return session.get(); }
    };
    Held operator->() const { return Held{get()}; }
    // For callers on the thread that alone replaces it (tests, the main thread).
    TransferSession& operator*() const { return *get(); }
    explicit operator bool() const { return bool(get()); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<TransferSession> session_;
};

class CopyQueue {
public:
    // Keeps the device and the program's services (settings, iTunes, debug levels, run
    // totals) and makes the session that records the device's transfers. Nothing starts
    // until a job list is added.
    CopyQueue(MediaDevice* device, Services& services);
    // Waits for a worker of this queue still running (the device's cancel flag ends it).
    virtual ~CopyQueue();
    CopyQueue(const CopyQueue&) = delete;
    CopyQueue& operator=(const CopyQueue&) = delete;

    MediaDevice* Device = nullptr;
    SessionSlot Session;

    // Replaces the session by a fresh one for the device.
    void replaceSession();

    // --- the queue (main thread) ---
    // Queues a cloned playlist for the target of the sync mode and makes sure the worker
    // runs. A missing target folder refuses the job list (told to the user). While the
    // worker has ended but the monitor has not finished, or while a cancel is pending, the
    // job list is kept and starts the next run at the monitor's final tick. `checkedFolder`:
    // the folder target's path as the caller found it there off the main thread (a drive
    // that stopped answering would hold the window here); empty: the queue looks itself.
    void AddJobList(const std::shared_ptr<Playlist>& jobList, const QString& from,
                    const QString& checkedFolder = QString());
    // The folder target's check, on any thread (it asks the drive): the stored colon path's
    // folder, whether it is there. A folder whose recorded mounts (`mountRecord`, the setting
    // "Target Folder Mount") are not all mounted now is not there, as a folder of a stick that
    // is out: a share that ended leaves its mount point as a bare folder on the drive above,
    // and nothing may be written there. tellFolderTarget says what is wrong with it to the user.
    struct FolderTarget {
        bool known = false;   // the path names a folder of a mounted volume (its drives mounted)
        bool exists = false;
        QString absolute;  // as the copy takes its base (FolderItem::absolutePath)
        QString posix;
        QString canonical;  // where the folder leads (links followed), when it exists
        // The mounts it lies on now, when it exists; the mount point recorded for it that
        // nothing is mounted at now, when that made it not there.
        QList<MountRecord> mounts;
        QString unmounted;
        // Where the folder leads, or its path where that is not known: two names of one
        // folder (a link) are one target.
        QString leadsTo() const { return canonical.isEmpty() ? posix : canonical; }
    };
    static FolderTarget checkFolderTarget(const QString& storedPath, const QString& mountRecord = QString());
    // The setting's text for `mounts` found for the folder `storedPath`, and the mounts a text
    // records for `storedPath` (none where it was taken for another folder, or is no record).
    static QString mountRecordOf(const QString& storedPath, const QList<MountRecord>& mounts);
    static QList<MountRecord> mountsRecordedFor(const QString& storedPath, const QString& mountRecord);
    // Whether a check's `found` is the record to keep for its folder: none was recorded, or a
    // drive is mounted now inside the innermost one recorded, around the folder (the record
    // was taken while that drive was away).
    static bool keepsNewMountRecord(const QString& storedPath, const QString& mountRecord, const FolderTarget& found);
    static void tellFolderTarget(const FolderTarget& target);
    // The monitor's tick: progress into the display; after the worker's end, the summary.
    void MonitorTimer_Action(AppTimer& timer);
    void ShowProgress();
    AppTimer* monitorTimer() const { return MonitorTimer.get(); }
    bool workerRunning() const { return workerRunning_.load(); }
    // The usage report of a finished transfer.
    static QString finishedReport(const TransferSession::Counts& counts);
    // The counts the last end sequence summed up, and how long the last worker ran.
    TransferSession::Counts lastSummary() const;
    double lastWorkerSeconds() const { return lastWorkerSeconds_.load(); }
    // The bytes of the files the last run placed in a folder for good.
    qint64 lastBytesPlaced() const { return bytesPlaced_.load(); }
    // True when the last run found its target folder unusable and copied nothing.
    bool targetRefused() const { return targetRefused_.load(); }
    // True when the drive could not keep what the last run copied (its copies then failed).
    bool flushFailed() const { return flushFailed_.load(); }
    // The longest monitor tick so far, in milliseconds.
    double maxTickMs() const { return maxTickMs_.load(); }

    // --- the copy steps (on the copy thread) ---
    // Hands one job list to the step of the sync mode ("iTunes Library": category or
    // playlist step; "Folder": the folder step; anything else: dropped).
    void copyJobList(const std::shared_ptr<Playlist>& jobList, const QString& syncMode);
    void JoblistCategory_copyToiTunes(const std::shared_ptr<Playlist>& jobList);
    void JoblistPlaylist_copyToiTunes(const std::shared_ptr<Playlist>& jobList);
    // Category job lists by their items; playlist job lists by their entries' items.
    void Joblist_copyToFolder(const std::shared_ptr<Playlist>& jobList);
    // "copied", "error" or "cancelling". `folder`: the item's folder below the target base,
    // when the caller has worked it out.
    QString MediaItem_copy(const std::shared_ptr<MediaItem>& item, const QString* folder = nullptr);
    bool ITunesStillRunning();

    static QString ReplaceColons(const QString& text) { return TargetFolderTree::ReplaceColons(text); }

    // iTunes as the copy steps reach it: the services' bridge (none: iTunes counts as not
    // running).
    std::shared_ptr<ITunesBridge> iTunes() const;

private:
    QString syncModeNow() const;
    // The debug level of the transfers.
    int debugLevel() const;
    void startWorker();
    void copyQueueThread_Run();
    // The run's end: its copies are written onto the drive before the summary counts them.
    void flushTarget(QString& step);
    // The base folder of the sync mode: true with `basePath` set (empty for a third mode),
    // false after telling the user why there is none.
    bool resolveBasePath(QString* basePath);

    std::shared_ptr<Playlist> devicePlaylist(const QString& key) const;
    // Lost device: the device layer's window has no chosen device, or it is no longer
    // connected. Sets the cancel flag.
    bool deviceGone();
    // The loop of every job list: `count` elements through `one` until a cancel. Each
    // element done counts, and a lost device ends the list after it. `one` answers false
    // when the list ends at its element (a cancelled copy, iTunes gone): that one does not count.
    void eachElement(size_t count, QString& step, const std::function<bool()>& one);
    // Copies an item not yet in iTunes into iTunes' media folder and has iTunes add it;
    // the file of a failed add that iTunes holds is kept.
    enum class IntoITunes { Added, Failed, Cancelled, ITunesGone };
    IntoITunes copyIntoITunes(const std::shared_ptr<MediaItem>& item, const QString& waitingName, ITunesBridge& it,
                              QString& step);

    // The file work of one item into the held base (its folder made, its file copied and
    // named): what it found goes into `out`, its lines to the log (held when the caller
    // holds them). Never throws. Any thread of a folder run.
    void copyFile(const MediaItem& item, const QString& base, const QString* folder, const MediaCopyProgress* progress,
                  ItemCopy& out);
    // The same in two steps: the folder (here) and the file (the step answered; none when
    // the item failed already). The file step may run on another thread, after this one.
    std::function<void()> placeFile(const MediaItem& item, const QString& base, const QString* folder,
                                    const MediaCopyProgress* progress, ItemCopy& out);
    // Books that work on the item (status, target path, placed bytes or the attempt's note):
    // its answer. The copy thread.
    QString bookCopy(MediaItem& item, const ItemCopy& done, TransferSession& session);
    // The same for work done ahead on another thread: the status text, the held lines and
    // the percent as the copy left them, then bookCopy.
    QString bookAhead(const std::shared_ptr<MediaItem>& item, const ItemCopy& done);

    Services& services_;
    TargetFolderTree folders_;
    // A copy into iTunes' media folder is noted, so that a failed import removes it again;
    // a folder transfer's copies are done once placed. The worker's own.
    bool noteAttempts_ = true;

    std::unique_ptr<AppTimer> MonitorTimer;
    std::atomic<bool> workerRunning_{false};
    // The worker's end, for a destructor that must wait for it.
    std::mutex workerEndMutex_;
    std::condition_variable workerEnded_;
    // The worker has finished its job lists: the monitor ticks at once until it is gone.
    std::atomic<bool> workerEnding_{false};
    std::atomic<double> lastWorkerSeconds_{0};
    std::atomic<double> maxTickMs_{0};
    std::atomic<bool> targetRefused_{false};
    std::atomic<bool> flushFailed_{false};
    std::atomic<qint64> bytesPlaced_{0};  // by the copy thread
    // The drives this run placed files on, asked once each; forgotten at the next run.
    PlacedFile::Drives placedDrives_;
    // Main thread only: what the window has not marked yet, and job lists kept for the
    // next run (with the base folder they were queued for).
    TransferSession::Pending pending_;
    struct Deferred {
        std::shared_ptr<Playlist> jobList;
        QString basePath;
    };
    std::vector<Deferred> deferred_;
    mutable std::mutex summaryMutex_;
    TransferSession::Counts lastSummary_;
};
