#pragma once
// One known device and everything read from it. The device subsystem fills in the rest.
#include <QFuture>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CIDictionary.h"
#include "core/FolderItem.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"

class AppTimer;
class LibraryDifferences;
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
    // Creates the device's dictionaries and, where a comparison is installed
    // (setComparison), its one comparison object (which makes the device's copy queue).
    MediaDevice();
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

    // Runs the device's comparison with the library, when it has one. The bridge asks the
    // device, so it need not know the comparison.
    void CompareWithLibrary();

    // The comparison reads the library too, so it lives above the devices: whoever makes
    // devices installs how a new device gets its comparison and how one is run
    // (ComparisonSetup::install: the program's start, the stand-in, tools and test mains).
    // Without it a device has no comparison and CompareWithLibrary does nothing.
    struct Comparison {
        std::function<std::shared_ptr<::LibraryDifferences>(MediaDevice*)> make;
        std::function<void(::LibraryDifferences&)> run;
    };
    static void setComparison(Comparison comparison);
    // Fills "#DeviceType#" and "#DeviceName#" from the selected device (Globals::
    // ExpandPlaceholders). Called by whoever composes the program: its start, the GUI
    // helpers and the test mains; without it both stay in the text.
    static void installPlaceholders();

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

    // Every media item read from the device, in database order, and the same by itemKey.
    std::vector<std::shared_ptr<MediaItem>> MediaItems;
    CIDictionary<std::shared_ptr<MediaItem>> MediaItemsById;
    // User and smart playlists read from the device (no category playlists).
    std::vector<std::shared_ptr<Playlist>> Playlists;
    // Category key to category playlist.
    CIDictionary<std::shared_ptr<Playlist>> CategoryPlaylists;
    // Playlist key to playlist: the ten category playlists and every playlist read.
    CIDictionary<std::shared_ptr<Playlist>> PlaylistsByKey;

    std::atomic<bool> ReadingF{false};

    std::shared_ptr<::LibraryDifferences> LibraryDifferences;

    // Guards the lists and dictionaries above while a reader fills them, a comparison
    // walks them or a reset clears marks. Recursive: the comparison takes it again in its steps.
    // Lock order: ITunesBridge::LibraryLock first, then this.
    std::recursive_mutex ModelLock;

    // --- device-subsystem part ---

    // The base answers False; each device kind answers its own connection flag.
    virtual bool IsConnected() { return false; }
    // The copy event: each device kind copies one file its own way. The base copies nothing.
    virtual QString eveMediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                                const MediaCopyProgress* progress);
    // Writes the device's read line to the log and sends it; the window asks the device
    // it has just selected.
    void ReadDevice_log();
    // Stops the device's reading and transfer and returns only when no reader or copy
    // thread of it runs any more and the main window's done timers are off; both cancel
    // flags are False again. Main thread only (elsewhere it only sets the flags). Waits
    // with the event loop running; a nested call for the same device returns at once.
    void Cancel();
    // Cancel in halves, so that its wait may run on a worker while the window goes on:
    // beginCancel (main thread) raises the flags and says what it stops; finishCancel
    // (any thread) waits as Cancel does, only for the call that owns the wait. A worker's
    // wait ends early when `giveUp` says so (its waiter is going and the main thread may
    // no longer run the done timers): false then, the flags stay raised.
    struct CancelWait {
        bool owner = false;
        bool wasReading = false;
        bool wasTransferring = false;
    };
    CancelWait beginCancel();
    bool finishCancel(const CancelWait& wait, const std::function<bool()>& giveUp = {});

    // A worker thread of this device (reader, copy queue) holds one of these for the whole
    // of its body, so Cancel can tell when the thread itself is done, not only its flags.
    class WorkerScope {
    public:
        explicit WorkerScope(MediaDevice& device) : device_(device) { ++device_.WorkersAlive; }
        ~WorkerScope() { --device_.WorkersAlive; }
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

    // The reader of each database kind: the readers' owners install them at start-up.
    // Database_read starts the one of the device's kind with the device.
    using ReaderStarter = std::function<void(const std::shared_ptr<MediaDevice>&)>;
    static void setReaderStarter(const QString& databaseKind, ReaderStarter starter);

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
    std::atomic<bool> TransferringF{false};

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
    mutable std::mutex identityMutex_;  // the identity texts; held only to copy one
    QString DeviceClass_, DeviceName_, BuildVersion_, DeviceColor_, DatabaseKind_, FirmwareVersion_, HardwareModel_,
        HardwarePlatform_, MLBSerialNumber_, ModelNumber_, ProductType_, ProductVersion_, RegionInfo_, SerialNumber_,
        ModelName_, UniqueDeviceID_, iTunesSourceID_;
    std::atomic<bool> cancelling_{false};
    std::mutex workersMutex_;
    std::vector<QFuture<bool>> workers_;
};
