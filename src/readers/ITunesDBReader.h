#pragma once
// Reads the iTunesDB file of one device (a disk-mode iPod, or an iOS device without the
// SQLite media library) into the device's media items, playlists and playlist entries.
// Everything is read on the reader's own worker thread; a 250 ms timer on the main thread
// shows the progress and, once the thread has ended, has the window build its tree.
//
// Ownership: the device's Database_read makes the reader with make_shared and calls
// Start; from then on only the worker thread and the progress timer keep it alive.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

#include "core/FolderItem.h"
#include "readers/ITunesDBFormat.h"
#include "readers/ReaderFrame.h"

class AppTimer;
class MediaDevice;
class MediaItem;
class Playlist;
class ReadDisplay;
class TextPool;
namespace SqliteReaderCommon {
struct CategoryPlaylists;
}

class ITunesDBReader : public ReaderFrame, public std::enable_shared_from_this<ITunesDBReader> {
public:
    // What one run does besides reading. The program uses the defaults; the benchmark
    // tool reads with no iTunes library step and no reports, and the fuzz
    // target without writing the log.
    struct Options {
        bool pauses = true;       // the second per row while the software-update window is open
        bool libraryStep = true;  // the usage report, the iTunes library read and the comparison
        bool logFailures = true;  // load messages and exceptions go to the log and the user
        int decodeThreads = 0;    // threads that decode tracks; 0: one per spare core, at most 2
    };

    // Makes the progress timer (not started); call on the main thread.
    ITunesDBReader();
    ~ITunesDBReader();
    ITunesDBReader(const ITunesDBReader&) = delete;
    ITunesDBReader& operator=(const ITunesDBReader&) = delete;

    // Has the device record start this reader for the two binary database kinds; once at
    // start-up.
    static void registerStarters(DeviceLayer& layer);

    // Keeps the device, starts the progress timer and the worker thread; returns at once.
    // The reader must be owned by a shared_ptr. Main thread.
    void Start(std::shared_ptr<MediaDevice> device);

    // One tick of the progress timer; main thread.
    void ProgressTimer_Action();

    // 0 to 100: the item pass moves it to 70, the playlist pass to 100.
    int Progress() const;

    // The two passes over DatabaseFile; run by ReaderThread_Run.
    void MediaItems_readBinary();
    void Playlists_readBinary();
    // The same passes over bytes already in memory, from the checks of the image on.
    void MediaItems_readImage(const QByteArray& bytes);
    void Playlists_readImage(const QByteArray& bytes);

    // Fetches an iOS device's database into the temporary folder; true when copied.
    bool iTunesDB_copyFromDevice();

    static QString MacDate_toText(quint32 seconds) { return ITunesDB::macDateText(seconds); }
    static qint32 Rating_convert(qint32 value) { return ITunesDB::ratingConvert(value); }
    static QString UTF16_toUTF8(QByteArrayView bytes) { return ITunesDB::utf16Text(bytes); }

    // The temporary copy of an iOS device's database: the device's unique id, made safe
    // as a file name, inside the temporary folder.
    static FolderItem temporaryCopyFor(const FolderItem& tempFolder, const QString& uniqueDeviceID);

    // --- for tools and tests ---
    void setOptions(const Options& options) { options_ = options; }
    void setDevice(std::shared_ptr<MediaDevice> device) { device_ = std::move(device); }
    void setDatabaseFile(const FolderItem& file) { DatabaseFile = file; }
    // Keeps an iOS device's local copy below this folder instead of AppConstants' temporary folder.
    void setTempFolder(const FolderItem& folder) { tempFolderOverride_ = folder; }
    FolderItem databaseFile() const { return DatabaseFile; }

    std::atomic<qint32> ItemCount{0};
    std::atomic<qint32> ItemsRead{0};
    std::atomic<qint32> EntryCount{0};
    std::atomic<qint32> PlaylistCount{0};
    std::atomic<qint32> PlaylistsRead{0};

private:
    struct Step;
    struct TrackChunk;
    struct DecodedChunk;

    bool cancelled() const;
    bool stopRequested() const;  // cancelled or the device no longer chosen
    bool updateWindowOpen() const;
    void log(const QString& message, const QString& flags) const;
    bool loadImage(ITunesDB::Image& image, const QByteArray* bytes);
    void report(const RuntimeException& e, const QString& method, const QString& step);
    void readItems(const ITunesDB::Image& image, const SqliteReaderCommon::CategoryPlaylists& categories, Step& step);
    void readPlaylists(const ITunesDB::Image& image, Step& step);
    void runItemsPass(const QByteArray* bytes);
    void runPlaylistsPass(const QByteArray* bytes);
    // Checks the track whose "mhit" is the next marker from `pos` and moves `pos` past its
    // string records; returns the marker's position.
    qint64 walkTrack(const ITunesDB::Image& image, qint64& pos, Step& step) const;
    // The media item of a track that walkTrack has passed. Runs on the decode threads.
    std::shared_ptr<MediaItem> decodeTrack(const ITunesDB::Image& image, qint64 at, TextPool& texts, Step& step) const;
    void assignText(MediaItem& item, qint32 type, const QString& text) const;
    void setLocation(MediaItem& item, const QString& location) const;
    QString uniquePlaylistKey(quint16 key);
    void runSteps(QString& step, const std::shared_ptr<ReadDisplay>& display) override;
    void endSteps(const std::shared_ptr<ReadDisplay>& display) override;
    void reportThreadFailure(const RuntimeException& e, const QString& step) override;

    FolderItem DatabaseFile;
    QString DateFormat = QStringLiteral("YYMMDD HHMMSS");
    Options options_;
    FolderItem tempFolderOverride_;
    std::atomic<bool> endedCancelled_{false};
    qint64 nextFreeKey_ = 65536;
    enum class LocationRule { None, IOS, IPod };
    LocationRule locationRule_ = LocationRule::None;
    QString volumeName_;
};
