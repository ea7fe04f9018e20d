#pragma once
// Reads the SQLite databases of a newer disk-mode iPod ("Library.itdb", "Locations.itdb"
// and "Dynamic.itdb" in "iTunes Library.itlp") into the device's media items, playlists
// and playlist entries. Each database is copied with its "-wal" into a folder of its own
// below the temporary folder and read there, so the read leaves the iPod's files as they
// were and creates none beside them; the copies go when the databases are closed. The reading runs on the reader's own
// worker thread; a 250 ms timer on the main thread shows the progress and, once the
// thread has ended, has the window build its tree.
//
// Ownership: the device's Database_read makes the reader with make_shared and calls
// Start; from then on only the worker thread and the progress timer keep it alive.
#include <QString>
#include <atomic>
#include <memory>

#include "core/FolderItem.h"
#include "readers/ReaderFrame.h"
#include "readers/SqliteDb.h"
#include "readers/SqliteDbReaderCommon.h"

class AppTimer;
class MediaDevice;
class QTemporaryDir;
class MediaItem;
class ReadDisplay;

class IPodSQLiteReader : public ReaderFrame, public std::enable_shared_from_this<IPodSQLiteReader> {
public:
    // What one run does besides reading. The program uses the defaults; the benchmark
    // tool reads with no iTunes library step or reports, and no log output.
    struct Options {
        bool pauses = true;       // the second per row while the software-update window is open
        bool libraryStep = true;  // usage and error reports, the iTunes library read and the comparison
        bool logFailures = true;  // messages and exceptions go to the log and the user
    };

    // Makes the progress timer (not started); call on the main thread.
    IPodSQLiteReader();
    ~IPodSQLiteReader();
    IPodSQLiteReader(const IPodSQLiteReader&) = delete;
    IPodSQLiteReader& operator=(const IPodSQLiteReader&) = delete;

    // Installs this reader for the database kind "iPod, SQLite DB".
    static void registerStarter(DeviceLayer& layer);

    // Keeps the device and starts the worker thread; returns at once. The reader must be
    // owned by a shared_ptr. Main thread.
    void Start(std::shared_ptr<MediaDevice> device);

    // One tick of the progress timer; main thread.
    void ProgressTimer_Action();
    // 0 to 100: the item pass moves it to 70, the playlist pass to 100.
    int Progress() const;

    // Copies the three databases (each with its "-wal") and opens the copies afresh,
    // read-only; false (reported) when one is missing, is no regular file, cannot be
    // copied or does not open, or the temporary folder cannot be made.
    bool Databases_open();
    // Closes the three connections, each on its own, and deletes the copies.
    void Databases_close();
    bool databasesOpen() const;

    // The two passes; run by ReaderThread_Run.
    void MediaItems_read();
    void Playlists_read();

    // Seconds since 2001-01-01 as a date text; empty for 0.
    static QString CocoaDate_toText(qint32 seconds);
    // The category key an item of this media kind is filed under by this reader.
    static QString categoryKeyFor(qint32 mediaKind);
    // The colon path of a media file: the music folder's colon path (ending in ":") and
    // the location with "/" made ":". Empty when the location is empty, absolute, or has
    // a "..", NUL or backslash in it.
    static QString sourcePathFor(const QString& musicFolderColonPath, const QString& location);
    static bool locationIsSafe(const QString& location);

    // --- for tools and tests ---
    void setOptions(const Options& options) { options_ = options; }
    void setDevice(std::shared_ptr<MediaDevice> device) { device_ = std::move(device); }
    // Overrides the folders the device record names (a device that is no IPodDiskDevice).
    void setDatabaseFolder(const FolderItem& folder) { databaseFolderOverride_ = folder; }
    void setMusicFolder(const FolderItem& folder) { musicFolderOverride_ = folder; }
    // Keeps the copies below this folder instead of AppConstants' temporary folder.
    void setTempFolder(const FolderItem& folder) { tempFolderOverride_ = folder; }
    FolderItem databaseFolder() const { return databaseFolder_; }
    using ReaderFrame::progressTimerStarted;

    // Reads the SQLite databases of an iPod volume folder (one holding
    // "iPod_Control/iTunes/iTunes Library.itlp") into `device` on the calling thread, the
    // way the benchmark tool reads: no pauses, no library step, nothing logged. The
    // device gets its category playlists and is the selected device during the read.
    // Answers the reader, for its counters and lastFailure().
    static std::shared_ptr<IPodSQLiteReader> readVolumeForTool(const std::shared_ptr<MediaDevice>& device,
                                                               const FolderItem& volumeFolder);

    std::atomic<qint32> ItemCount{0};
    std::atomic<qint32> ItemsRead{0};
    std::atomic<qint32> EntryCount{0};
    std::atomic<qint32> PlaylistCount{0};
    std::atomic<qint32> PlaylistsRead{0};

private:
    struct ItemQueries;

    bool cancelled() const;
    bool stopRequested() const { return cancelled() || !deviceStillChosen(); }
    bool updateWindowOpen() const;
    void log(const QString& message, const QString& flags) const;
    void report(const RuntimeException& e, const QString& method, const QString& step);
    void runSteps(QString& step, const std::shared_ptr<ReadDisplay>& display) override;
    // Connections closed, ReadingF cleared, label cleared.
    void endSteps(const std::shared_ptr<ReadDisplay>& display) override;
    void readItems(QString& step);
    bool readItemsJoined(QString& step, const SqliteReaderCommon::CategoryPlaylists& categories, const QString& musicFolder);
    void fillItem(MediaItem& it, const ItemQueries& q, const QString& musicFolder) const;
    void finishItem(const SqliteReaderCommon::CategoryPlaylists& categories, const std::shared_ptr<MediaItem>& item);
    void readPlaylists();
    FolderItem deviceDatabaseFolder() const;
    QString musicFolderColonPath() const;

    QString dateFormat_ = QStringLiteral("YYMMDD HHMMSS");
    SqliteDb libraryDB_;
    SqliteDb locationsDB_;
    SqliteDb dynamicDB_;
    FolderItem databaseFolder_;
    FolderItem databaseFolderOverride_;
    FolderItem musicFolderOverride_;
    FolderItem tempFolderOverride_;
    std::unique_ptr<QTemporaryDir> copies_;
    Options options_;
};
