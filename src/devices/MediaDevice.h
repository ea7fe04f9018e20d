#pragma once
// One known device and everything read from it. The device subsystem fills in the rest.
#include <QFuture>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CIDictionary.h"
#include "core/FolderItem.h"
#include "devices/DeviceLayer.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"

class AppTimer;
class LibraryDifferences;
class Services;
namespace MediaFileCopy {
class Source;
}

// What a copy tells the transfer it runs in: the status text it shows and the current
// file's percent. The transfer fills both; a copy without a transfer gets none.
struct MediaCopyProgress {
    std::function<QString()> statusText;
    std::function<void(int)> setPercent;
};

class MediaDevice : public std::enable_shared_from_this<MediaDevice> {
public:
    // Creates the device's dictionaries and, where the layer has a comparison, its one
    // comparison object (which makes the device's copy queue). The device keeps `layer`,
    // which must outlive it.
    explicit MediaDevice(DeviceLayer& layer);
    virtual ~MediaDevice();
    MediaDevice(const MediaDevice&) = delete;
    MediaDevice& operator=(const MediaDevice&) = delete;

    // Drops what an earlier reading left and makes the ten category playlists. The device
    // subsystem's override then starts the reader of the device's database kind; the base
    // has no reader, so nothing stays reading.
    virtual void Database_read();
    // Empties the device's items and playlists and makes its category playlists again.
    void Record_clear();

    // Forgets which items and playlists are in iTunes and which were transferred. A caller
    // that wants the library read and compared again does so itself afterwards.
    virtual void TransferMarks_reset();
    // Forgets what was copied where: every item's and entry's copy and transfer status and
    // every playlist's transfer status go, as at a new read. For a new transfer target:
    // TransferMarks_reset keeps the copy status, which keeps a folder from getting a file twice.
    void CopyMarks_reset();
    // The copy marks (those CopyMarks_reset forgets) describe one transfer target. Puts the
    // present ones aside under `from` and brings back those put aside under `to`, or none
    // where `to` has none, so a target chosen again finds what this session copied there.
    // An empty `from` keeps nothing. A new read (Record_clear) forgets every set put aside.
    void CopyMarks_switch(const QString& from, const QString& to);
    // A look at the folder copy marks: those whose file is gone, as the look found them.
    struct CopyMarksLook {
        size_t looked = 0;  // items' copy marks looked at
        // False when the folder is not there, the drive stopped answering (no stat came back
        // for the look's quiet time, or a stat failed other than with "no such file") or the
        // quit began: nothing was found gone then.
        bool answered = true;
        // What the target folder did: answered; is not there (a stick pulled, its mount point
        // gone); did not answer (a share gone, a stopped drive, an I/O error, the quit); or is
        // only the mount point its drive, or a drive inside it that copies went into, left behind
        // (on another drive than its marks were copied to: a share ended, a stick unmounted).
        enum class Folder { Answered, Missing, Silent, DriveGone };
        Folder folder = Folder::Answered;
        // DriveGone: the mount point left behind (the target folder's drive's, or that of a drive
        // mounted inside the folder that copies went into).
        QString unmounted;
        // The items whose placed file is gone (or was never known), with the record looked at.
        std::vector<std::pair<std::shared_ptr<MediaItem>, std::shared_ptr<const PlacedFile>>> gone;
        // Where those items and their entries are counted as copied: the playlists' copied sets.
        std::vector<std::pair<std::shared_ptr<Playlist>, const MediaItem*>> inCopiedItems;
        std::vector<std::pair<std::shared_ptr<Playlist>, std::shared_ptr<PlaylistEntry>>> entries;
    };
    // Looks, a stat per item marked copied, whether the file its copy placed is still there.
    // Any thread; meant for a worker (thousands of marks): the model lock is held only to
    // gather the marks, never during the stats. The stats run on a thread of their own that
    // nobody joins: a drive that stops answering blocks that thread in the kernel, not the
    // caller, who gives up, unanswered, once no single stat has come back for `quiet` (a slow
    // drive that answers is waited for) or the quit begins. Several stats are in flight at
    // once (a share far away answers each after a round trip); the result keeps the marks'
    // order. The threads hold only the placed files' records and their own results. A file
    // counts gone only when the drive says so (ENOENT, ENOTDIR) while the target `folder`
    // (when given) is there, on the drive its marks were copied to or on one of its own,
    // before and after the stats; any other failed stat, the folder missing or only the mount
    // point of a drive gone leaves the look unanswered.
    CopyMarksLook CopyMarks_look(const QString& folder, std::chrono::milliseconds quiet = std::chrono::seconds(5));
    CopyMarksLook CopyMarks_look(std::chrono::milliseconds quiet = std::chrono::seconds(5));
    // The marks a look found gone go: the item's copy marks and placed file, its entries'
    // copy marks and their places in the playlists' copied sets; a mark that changed since
    // the look (a copy placed anew, another target's marks) stands. Any thread (the window's
    // runs on its library work, behind the look), under the model lock. The items and
    // entries whose marks went.
    struct CopyMarksDropped {
        std::vector<std::shared_ptr<MediaItem>> items;
        std::vector<std::shared_ptr<PlaylistEntry>> entries;
        std::vector<std::shared_ptr<Playlist>> playlists;  // whose counts changed
        bool empty() const { return items.empty() && entries.empty(); }
    };
    CopyMarksDropped CopyMarks_drop(const CopyMarksLook& look);

    // Runs the device's comparison with the library, when it has one. The bridge asks the
    // device, so it need not know the comparison.
    void CompareWithLibrary();

    // What the device was made with: its layer (readers, comparison, library step) and
    // the program's services. Any thread.
    DeviceLayer& layer() const { return layer_; }
    Services& services() const { return layer_.services(); }

    // Fills "#DeviceType#" and "#DeviceName#" of the layer's services from the device the
    // layer's window has chosen. Called by whoever composes the program: its start, the
    // GUI helpers and the test mains; without it both stay in the text.
    static void installPlaceholders(DeviceLayer& layer);

    // Copies one media file off the device through the copy event of the device kind;
    // "copied" or an error text.
    virtual QString MediaFile_copy(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                   const MediaCopyProgress* progress);

    // Replaces CategoryPlaylists by ten new, empty category playlists, each also stored
    // under its key in PlaylistsByKey.
    void CategoryPlaylists_create();

    // "iPod" for disk-mode iPods and shuffles, else the device's class. The identity texts
    // (these and the ones further down) are read and written under the device's identity
    // lock: a reader or the library work sets them on a worker while the window shows them.
    QString DeviceClass() const { return identity(DeviceClass_); }
    void setDeviceClass(const QString& v) { setIdentity(DeviceClass_, v); }
    QString DeviceName() const { return identity(DeviceName_); }
    void setDeviceName(const QString& v) { setIdentity(DeviceName_, v); }

    // The lists read from the device: every media item in database order (MediaItems) and
    // the same by itemKey (MediaItemsById); the user and smart playlists read, no category
    // playlists (Playlists); the category playlists by category key (CategoryPlaylists);
    // and every playlist by key, the ten category playlists and every playlist read
    // (PlaylistsByKey). Readers fill them on a worker while the copy queue and the
    // comparison walk them and the window shows them, so they are reached only through
    // these calls, each holding the lists' own lock just for itself (never while calling
    // out). To walk a list, take a snapshot once and walk that.
    using MediaItemList = std::vector<std::shared_ptr<MediaItem>>;
    using PlaylistList = std::vector<std::shared_ptr<Playlist>>;
    size_t MediaItemsCount() const;
    qsizetype MediaItemsByIdCount() const;
    size_t PlaylistsCount() const;
    qsizetype PlaylistsByKeyCount() const;
    MediaItemList MediaItemsSnapshot() const;
    CIDictionary<std::shared_ptr<MediaItem>> MediaItemsByIdSnapshot() const;
    PlaylistList PlaylistsSnapshot() const;
    // The values of PlaylistsByKey and CategoryPlaylists, in key order.
    PlaylistList PlaylistsByKeySnapshot() const;
    PlaylistList CategoryPlaylistsSnapshot() const;
    // One element, or nullptr where there is none.
    std::shared_ptr<MediaItem> MediaItemAt(size_t index) const;
    std::shared_ptr<Playlist> PlaylistAt(size_t index) const;
    std::shared_ptr<MediaItem> MediaItemById(const QString& key) const;
    std::shared_ptr<Playlist> PlaylistByKey(const QString& key) const;
    std::shared_ptr<Playlist> CategoryPlaylist(const QString& key) const;

    // Appends the items and indexes each by itemKey, a later item replacing an earlier one
    // of the same key in the index.
    void addMediaItem(const std::shared_ptr<MediaItem>& item);
    void addMediaItems(MediaItemList items);
    // Drops the items `drop` names, keeping the order of the rest; an item's own index entry
    // goes with it (a later item of the same key keeps its place). `drop` runs under the
    // lists' lock, so it only looks at the item. Answers how many went.
    qint64 removeMediaItems(const std::function<bool(const MediaItem&)>& drop);
    // Empties MediaItems and MediaItemsById.
    void clearMedia();
    // Appends the playlist to Playlists and stores it under its itemKey in PlaylistsByKey.
    void addPlaylist(const std::shared_ptr<Playlist>& playlist);
    // Stores the playlist under its itemKey in PlaylistsByKey only: a new key goes to the
    // end, a known one keeps its place.
    void setPlaylistByKey(const std::shared_ptr<Playlist>& playlist);
    bool removePlaylistByKey(const QString& key);
    // Replaces Playlists as a whole; PlaylistsByKey stays as it is.
    void replacePlaylists(PlaylistList playlists);

    // A flag of the device's activity that a cancel waits on: every change wakes the waits.
    class ActivityFlag {
    public:
        bool load() const { return value_.load(); }
        operator bool() const { return value_.load(); }
        ActivityFlag& operator=(bool value) {
            store(value);
            return *this;
        }
        void store(bool value) {
            value_.store(value);
            activityChanged();
        }
        bool exchange(bool value) {
            const bool was = value_.exchange(value);
            activityChanged();
            return was;
        }

    private:
        std::atomic<bool> value_{false};
    };
    // Wakes every cancel waiting for a device's threads, flags or done timers (a done timer's
    // mode, the window's closing): each waits on its own conditions, woken by any change.
    static void activityChanged();

    ActivityFlag ReadingF;

    std::shared_ptr<::LibraryDifferences> LibraryDifferences;

    // Guards what the items and playlists hold (marks, the category playlists' items, copied
    // sets) while a reader fills them, a comparison walks them or a reset clears marks; the
    // lists themselves have their own lock (above). Recursive: the comparison takes it again
    // in its steps.
    // Lock order: ITunesBridge::LibraryLock first, then this, then the lists' lock, under
    // which nothing else is taken.
    std::recursive_mutex ModelLock;

    // --- device-subsystem part ---

    // The base answers False; each device kind answers its own connection flag.
    virtual bool IsConnected() { return false; }
    // True once the device was unplugged (or its volume went); a record that stands for no
    // real device never is.
    virtual bool IsGone() { return false; }
    // True when the copy event reads plain local files (a mounted volume) and may run on two
    // threads at once; a device reached over a link answers false.
    virtual bool copiesLocalFiles() const { return false; }
    // The copy event: each device kind copies one file its own way. The base copies nothing.
    virtual QString eveMediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                                const MediaCopyProgress* progress);
    // Writes the device's read line to the log and sends it; the window asks the device
    // it has just selected.
    void ReadDevice_log();
    // Stops the device's reading and transfer and returns only when no reader or copy
    // thread of it runs any more and the main window's done timers are off; both cancel
    // flags are False again. Blocks its thread; on the main thread it lets timers and
    // posted events run meanwhile, never the user's input (elsewhere it only sets the
    // flags); a nested call for the same device returns at once. The window and the quit
    // use cancelOnWorker instead.
    void Cancel();
    // Cancel in halves, so that its wait may run on a worker while the window goes on:
    // beginCancel (main thread) raises the flags and says what it stops; finishCancel
    // (any thread) waits as Cancel does; on a worker, the call that does not own the wait
    // waits until the owner's wait has ended. A worker's wait ends early when `giveUp`
    // says so (its waiter is going and the main thread may no longer run the done
    // timers): false then, the flags stay raised.
    struct CancelWait {
        bool owner = false;
        bool wasReading = false;
        bool wasTransferring = false;
        // The device is no longer connected: a worker waits for its threads a moment only,
        // then leaves them behind (leftBehind) rather than hold the window's next step.
        bool gone = false;
    };
    CancelWait beginCancel();
    bool finishCancel(const CancelWait& wait, const std::function<bool()>& giveUp = {});
    // A cancel gave up waiting for the threads of this device, gone meanwhile: they end by
    // themselves, unseen, and no later cancel waits for them again.
    bool leftBehind() const { return leftBehind_.load(); }
    // A reader or copy thread of the device still runs (a cancel would wait for it).
    bool stillRunning() const { return ReadingF.load() || TransferringF.load() || WorkersAlive.load() > 0; }
    // The main thread's cancel: raises the flags now and waits on a long worker, so the
    // caller goes on in a step once the future is done (Work::then). With nothing running
    // the cancel ends here and the future is done already.
    static QFuture<bool> cancelOnWorker(std::shared_ptr<MediaDevice> device, std::function<bool()> giveUp = {});

    // A worker thread of this device (reader, copy queue) holds one of these for the whole
    // of its body, so Cancel can tell when the thread itself is done, not only its flags.
    class WorkerScope {
    public:
        explicit WorkerScope(MediaDevice& device) : device_(device) { ++device_.WorkersAlive; }
        ~WorkerScope() {
            --device_.WorkersAlive;
            activityChanged();
        }
        WorkerScope(const WorkerScope&) = delete;
        WorkerScope& operator=(const WorkerScope&) = delete;

    private:
        MediaDevice& device_;
    };
    std::atomic<int> WorkersAlive{0};
    // Hands a started worker (Work::runLong) to the record, which waits for it in Cancel.
    void AdoptWorker(QFuture<bool> worker);

    // Drops a reference on the main thread, so the last one is never released by a worker.
    static void releaseOnMain(std::shared_ptr<MediaDevice> device);

    // The reader of each database kind, from the layer (DeviceLayer::setReaderStarter).
    using ReaderStarter = DeviceLayer::ReaderStarter;

    // Every known device, in the order found. Main thread only.
    static std::vector<std::shared_ptr<MediaDevice>> Devices;
    // The main window's done timers, which Cancel waits on; set by the main window.
    static std::atomic<AppTimer*> DatabaseDoneTimer;
    static std::atomic<AppTimer*> TransferDoneTimer;

    // Identity texts, named after the device values that fill them.
    QString BuildVersion() const { return identity(BuildVersion_); }
    void setBuildVersion(const QString& v) { setIdentity(BuildVersion_, v); }
    QString DeviceColor() const { return identity(DeviceColor_); }
    void setDeviceColor(const QString& v) { setIdentity(DeviceColor_, v); }
    // "iPod, binär DB", "iOS Device, binär DB", "iPod, SQLite DB", "iOS Device, SQLite DB"
    QString DatabaseKind() const { return identity(DatabaseKind_); }
    void setDatabaseKind(const QString& v) { setIdentity(DatabaseKind_, v); }
    QString FirmwareVersion() const { return identity(FirmwareVersion_); }
    void setFirmwareVersion(const QString& v) { setIdentity(FirmwareVersion_, v); }
    QString HardwareModel() const { return identity(HardwareModel_); }
    void setHardwareModel(const QString& v) { setIdentity(HardwareModel_, v); }
    QString HardwarePlatform() const { return identity(HardwarePlatform_); }
    void setHardwarePlatform(const QString& v) { setIdentity(HardwarePlatform_, v); }
    QString MLBSerialNumber() const { return identity(MLBSerialNumber_); }
    void setMLBSerialNumber(const QString& v) { setIdentity(MLBSerialNumber_, v); }
    QString ModelNumber() const { return identity(ModelNumber_); }
    void setModelNumber(const QString& v) { setIdentity(ModelNumber_, v); }
    QString ProductType() const { return identity(ProductType_); }
    void setProductType(const QString& v) { setIdentity(ProductType_, v); }
    QString ProductVersion() const { return identity(ProductVersion_); }
    void setProductVersion(const QString& v) { setIdentity(ProductVersion_, v); }
    QString RegionInfo() const { return identity(RegionInfo_); }
    void setRegionInfo(const QString& v) { setIdentity(RegionInfo_, v); }
    QString SerialNumber() const { return identity(SerialNumber_); }
    void setSerialNumber(const QString& v) { setIdentity(SerialNumber_, v); }
    double CapacityGB = 0;
    double UsedGB = 0;
    // "iPod Shuffle" for a shuffle
    QString ModelName() const { return identity(ModelName_); }
    void setModelName(const QString& v) { setIdentity(ModelName_, v); }
    QString UniqueDeviceID() const { return identity(UniqueDeviceID_); }
    void setUniqueDeviceID(const QString& v) { setIdentity(UniqueDeviceID_, v); }
    // The id of the device's source in iTunes, which the preview names: the library read
    // finds it on its worker while the window's preview reads it. Any thread.
    QString iTunesSourceID() const { return identity(iTunesSourceID_); }
    void setITunesSourceID(const QString& v) { setIdentity(iTunesSourceID_, v); }

    std::atomic<bool> ReadCancelF{false};
    std::atomic<bool> syncCancelPleaseF{false};
    ActivityFlag TransferringF;

protected:
    // Copies an opened device file under the shared copy rules, cancelled by (and, on low
    // disk space, cancelling through) this device's transfer-cancel flag, with the
    // transfer's status text and percent where `progress` has them.
    QString copyFromSource(MediaFileCopy::Source& source, const FolderItem& target, bool overwrite,
                           const MediaCopyProgress* progress, const QString& logName);

private:
    QString identity(const QString& field) const {
        std::lock_guard<std::mutex> lock(identityMutex_);
        return field;
    }
    void setIdentity(QString& field, const QString& value) {
        std::lock_guard<std::mutex> lock(identityMutex_);
        field = value;
    }
    DeviceLayer& layer_;
    mutable std::mutex identityMutex_;  // the identity texts; held only to copy one
    QString DeviceClass_, DeviceName_, BuildVersion_, DeviceColor_, DatabaseKind_, FirmwareVersion_, HardwareModel_,
        HardwarePlatform_, MLBSerialNumber_, ModelNumber_, ProductType_, ProductVersion_, RegionInfo_, SerialNumber_,
        ModelName_, UniqueDeviceID_, iTunesSourceID_;
    static CIDictionary<std::shared_ptr<Playlist>> newCategoryPlaylists();
    // The lists and their lock (see the calls above): held only for one call, never while
    // calling out or waiting for anything else.
    mutable std::mutex listsMutex_;
    MediaItemList MediaItems;
    CIDictionary<std::shared_ptr<MediaItem>> MediaItemsById;
    PlaylistList Playlists;
    CIDictionary<std::shared_ptr<Playlist>> CategoryPlaylists;
    CIDictionary<std::shared_ptr<Playlist>> PlaylistsByKey;
    // The copy marks of the targets not chosen now, by target key; under ModelLock.
    struct SavedCopyMarks;
    std::map<QString, std::shared_ptr<const SavedCopyMarks>> savedCopyMarks_;
    std::atomic<bool> cancelling_{false};
    std::atomic<bool> leftBehind_{false};
    std::mutex workersMutex_;
    std::vector<QFuture<bool>> workers_;
};
