#pragma once
// Reads the media library of an iOS device ("MediaLibrary.sqlitedb" with its "-wal" and
// "-shm" files, copied off the device over AFC into the temporary folder) into the
// device's media items, playlists and playlist entries. The reading runs on the reader's
// own worker thread; a 250 ms timer on the main thread shows the progress and, once the
// thread has ended, has the window build its tree.
//
// The item pass depends on the device's iOS version: each version range has its own
// MediaLibraryItemReader, registered by its owner (MediaLibraryItemReaders below). The
// playlist pass is the same for every version.
//
// Ownership: the device's Database_read makes the reader with make_shared and calls
// Start; from then on only the worker thread and the progress timer keep it alive.
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>

#include "core/FolderItem.h"
#include "readers/ReaderFrame.h"
#include "readers/SqliteDb.h"

class AppTimer;
class MediaDevice;
class MediaItem;
class MediaLibraryReader;
class ReadDisplay;
class RuntimeException;

// One item pass over the opened media library: reads every row of the table item into
// reader.device(), sets reader.itemCount once and raises reader.itemsRead per row, stops
// before the next row when reader.stopRequested(), converts dates with
// MediaLibraryReader::Date_toText, files items with SqliteReaderCommon::registerAndFile,
// and reports its own failures (reader.report / reader.log) and returns normally.
// It opens the database itself with reader.DB_open() and closes it when done.
class MediaLibraryItemReader {
public:
    virtual ~MediaLibraryItemReader() = default;
    virtual void readItems(MediaLibraryReader& reader) = 0;
};

namespace MediaLibraryItemReaders {

// The three item readers, by iOS version.
enum class Generation {
    BelowIOS7,     // below 7.0
    IOS7,          // 7.0 up to below 8.0
    IOS8AndLater,  // 8.0 and later
};

// The decimal number at the start of a version text: "7.1.2" gives 7.1, "10.3" 10.3,
// "" and "n/a" give 0.
double leadingVersion(const QString& productVersion);
Generation generationFor(double iosVersion);

using Factory = std::function<std::unique_ptr<MediaLibraryItemReader>()>;
// Installs (or replaces) the item reader of a generation; any thread, usually at start-up.
void registerReader(Generation generation, Factory factory);
// A new item reader for the generation: the registered one, else the program's own.
std::unique_ptr<MediaLibraryItemReader> create(Generation generation);

}  // namespace MediaLibraryItemReaders

class MediaLibraryReader : public ReaderFrame, public std::enable_shared_from_this<MediaLibraryReader> {
public:
    // What one run does besides reading. The program uses the defaults; the benchmark
    // tool reads with no iTunes library step or reports, and no log output.
    struct Options {
        bool pauses = true;       // the second per row while the software-update window is open
        bool libraryStep = true;  // usage reports, the iTunes library read and the comparison
        bool logFailures = true;  // messages and exceptions go to the log and the user
    };

    // Makes the progress timer (not started); call on the main thread.
    MediaLibraryReader();
    ~MediaLibraryReader();
    MediaLibraryReader(const MediaLibraryReader&) = delete;
    MediaLibraryReader& operator=(const MediaLibraryReader&) = delete;

    // Installs this reader for the database kind "iOS Device, SQLite DB" and the item
    // reader below iOS 7.
    static void registerStarter(DeviceLayer& layer);

    // Keeps the device and starts the worker thread; returns at once. The reader must be
    // owned by a shared_ptr. Main thread.
    void Start(std::shared_ptr<MediaDevice> device);

    // One tick of the progress timer; main thread.
    void ProgressTimer_Action();
    // 0 to 100: the item pass moves it to 70, the playlist pass to 100.
    int Progress_get() const;
    int Progress() const { return Progress_get(); }

    // Copies the database and its "-wal" and "-shm" files into the temporary folder;
    // true when databaseFile() names a copy ready to be opened.
    bool DB_copyFromDevice();
    // Opens databaseFile() afresh (read-only); false, reported, when it is missing or
    // does not open.
    bool DB_open();
    // Seconds since 2001-01-01 as a date text in dateFormat; empty for 0.
    QString Date_toText(qint32 seconds) const;

    // The item passes, one per iOS version range, and the playlist pass.
    void MediaItems_read();       // below iOS 7
    void MediaItems_readiOS7();   // through the registered IOS7 item reader
    void MediaItems_readiOS8();   // through the registered IOS8AndLater item reader
    void Playlists_read();
    // Drops the items that exist only in the iTunes Cloud from the device's item lists.
    void CloudOnlyItems_report();

    // --- for the item readers ---
    MediaDevice& device() const { return *device_; }
    std::shared_ptr<MediaDevice> devicePtr() const { return device_; }
    SqliteDb& database() { return database_; }
    FolderItem databaseFile() const { return databaseFile_; }
    const QString& dateFormat() const { return dateFormat_; }
    // The reading was cancelled, or no device is selected any more: stop before the next row.
    bool cancelled() const;
    bool stopRequested() const { return cancelled() || !deviceStillChosen(); }
    // Once per row (or entry): sleeps 1000 ms while the software-update window is open;
    // asks the window even with pauses off, and then does not sleep.
    void updateWindowPause() const;
    // Logger::lg unless failures are not logged (tools); flags as Logger::lg takes them.
    void log(const QString& message, const QString& flags) const;
    // Hands a caught exception to ExceptionReporter::HandleException (send, verbose and
    // show all on) and keeps it as lastFailure().
    void report(const RuntimeException& e, const QString& method, const QString& step);
    // Logs the "MethodEntered: " line of a pass when the reader debug level is 1 or more.
    void methodEntered(const QString& logName) const;
    const Options& options() const { return options_; }

    // --- for tools and tests ---
    void setOptions(const Options& options) { options_ = options; }
    void setDevice(std::shared_ptr<MediaDevice> device) { device_ = std::move(device); }
    void setDatabaseFile(const FolderItem& file) { databaseFile_ = file; }
    // Keeps the local copies below this folder instead of AppConstants' temporary folder.
    void setTempFolder(const FolderItem& folder) { tempFolderOverride_ = folder; }
    using ReaderFrame::progressTimerStarted;
    using ReaderFrame::noteFailure;

    // Reads a simulated or real iOS device on the calling thread the way the benchmark
    // tool does: fetches the database over the device's AFC connection, then items and
    // playlists, with no pauses, no library step and nothing logged. The device gets its
    // category playlists and is the selected device during the read.
    static std::shared_ptr<MediaLibraryReader> readDeviceForTool(const std::shared_ptr<MediaDevice>& device,
                                                                 const FolderItem& tempFolder = FolderItem());

    // A simulated iOS device folder: it has "device.json" and no "iPod_Control".
    static bool isDeviceFolder(const QString& folder);
    // Connects the simulated device of `folder` through the simulated device provider
    // (rooted at the folder's parent) as a device of `layer` and reads it with readDeviceForTool, keeping the
    // local copies below `tempFolder`. Answers nullptr with `error` set when no device of
    // that folder connects; `device` receives the device read.
    static std::shared_ptr<MediaLibraryReader> readDeviceFolderForTool(DeviceLayer& layer, const QString& folder,
                                                                       const FolderItem& tempFolder,
                                                                       std::shared_ptr<MediaDevice>* device,
                                                                       QString* error);
    // Lets the devices connected by readDeviceFolderForTool go and drops the provider;
    // call before the tool ends.
    static void releaseToolDevices();

    // The five counters: written by the worker, read by the progress timer.
    std::atomic<qint32> itemCount{0};
    std::atomic<qint32> itemsRead{0};
    std::atomic<qint32> entryCount{0};
    std::atomic<qint32> playlistCount{0};
    std::atomic<qint32> playlistsRead{0};

private:
    void runSteps(QString& step, const std::shared_ptr<ReadDisplay>& display) override;
    // ReadingF cleared, label cleared.
    void endSteps(const std::shared_ptr<ReadDisplay>& display) override;
    void runItemReader(MediaLibraryItemReaders::Generation generation);

    QString dateFormat_ = QStringLiteral("YYMMDD HHMMSS");
    SqliteDb database_;
    FolderItem databaseFile_;
    FolderItem tempFolderOverride_;
    Options options_;
};
