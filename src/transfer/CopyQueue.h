#pragma once
// The transfer engine of one device, owned by the device's comparison object. Job lists
// (cloned playlists) are queued in its session; the copy steps copy each element off the
// device into the target folder tree, and for the iTunes target add it to iTunes.
#include <QString>
#include <memory>
#include <mutex>

#include "transfer/TargetFolderTree.h"

class MediaDevice;
class MediaItem;
class Playlist;
class TransferITunes;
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
    TransferSession* operator->() const { return get().get(); }
    TransferSession& operator*() const { return *get(); }
    explicit operator bool() const { return bool(get()); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<TransferSession> session_;
};

class CopyQueue {
public:
    // Keeps the device and makes the session that records the device's transfers.
    explicit CopyQueue(MediaDevice* device);
    virtual ~CopyQueue();
    CopyQueue(const CopyQueue&) = delete;
    CopyQueue& operator=(const CopyQueue&) = delete;

    MediaDevice* Device = nullptr;
    SessionSlot Session;

    // Replaces the session by a fresh one for the device.
    void replaceSession();

    // --- the copy steps (on the copy thread) ---
    // Hands one job list to the step of the sync mode ("iTunes Library": category or
    // playlist step; "Folder": the folder step; anything else: dropped).
    void copyJobList(const std::shared_ptr<Playlist>& jobList, const QString& syncMode);
    void JoblistCategory_copyToiTunes(const std::shared_ptr<Playlist>& jobList);
    void JoblistPlaylist_copyToiTunes(const std::shared_ptr<Playlist>& jobList);
    // Category job lists by their items; playlist job lists by their entries' items.
    void Joblist_copyToFolder(const std::shared_ptr<Playlist>& jobList);
    // "copied", "error" or "cancelling".
    QString MediaItem_copy(const std::shared_ptr<MediaItem>& item);
    bool ITunesStillRunning();

    QString BuildTargetPath(const MediaItem& item, const QString& basePath) {
        return folders_.BuildTargetPath(item, basePath);
    }
    static QString ReplaceColons(const QString& text) { return TargetFolderTree::ReplaceColons(text); }

    // iTunes as the copy steps reach it: Globals::iTunes() when the bridge offers the
    // transfer's operations, else nullptr (iTunes counts as not running).
    static std::shared_ptr<TransferITunes> iTunes();

private:
    std::shared_ptr<Playlist> devicePlaylist(const QString& key) const;
    // Lost device: no selected device, or it is no longer connected. Sets the cancel flag.
    bool deviceGone();

    TargetFolderTree folders_;
};
