#pragma once
// The one object through which the program talks to iTunes (here: our stand-in
// `ferrylark-itunes`, reached through the AppleScript layer). It finds, starts, tests and
// quits iTunes; reads its version, library, media folder and the device's source there;
// backs up its preferences; imports files, builds playlists and plays previews. It holds the
// library's tracks and playlists as the last library read found them, for the comparison
// with a device. Globals::iTunes() keeps the one bridge of the run.
//
// Operations run on their caller's thread (main thread, readers, the copy queue, the
// preview). Every AppleScript operation goes through the handler frame (HandlerFrame.h,
// runHandler); its scripts are compiled once and kept. Shared state (the version text, the
// recorded start time, the script tables) sits behind one state mutex, held only briefly;
// each script has its own lock; no bridge lock is held across a wait or LibraryLock.
//
// The public members come in one fixed order, the bridge's method table: what the rest of
// the program calls through Globals::iTunes(), then the bridge's own operations, which the
// bridge's other files and the tests use.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/FolderItem.h"
#include "devices/DeviceLayer.h"
#include "itunes/HandlerFrame.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"

class MediaDevice;
class Services;

class ITunesBridge {
public:
    // Works with the services of `devices` (settings, quitting flag, debug levels, the
    // controller), which must outlive it, and asks it for the device the window has chosen:
    // the library read, the import's refresh and the preview work for that one.
    explicit ITunesBridge(DeviceLayer& devices);
    virtual ~ITunesBridge();
    ITunesBridge(const ITunesBridge&) = delete;
    ITunesBridge& operator=(const ITunesBridge&) = delete;

    static inline const QString kBundleId = QStringLiteral("com.apple.iTunes");
    static inline const QString kLibrarySource = QStringLiteral("#fromiTunesLibrary#");

    // --- the method table, in order ---

    void EmptyHook() {}
    // Removes the tracks whose files are gone; True when iTunes ran the removal.
    virtual bool DisconnectedTracks_remove();
    // How many tracks the removal would take now; nullopt when iTunes does not answer or fails.
    virtual std::optional<int> DisconnectedTracks_count();
    // The iTunes program (the stand-in, found by bundle id), or nil after logging
    // "Could not find iTunes." with "sendErrMsg".
    virtual FolderItem iTunesApp_find();
    // The library's XML file (xmlFile) or the library's folder, from the first of iTunes'
    // recent libraries; nil after logging why.
    virtual FolderItem LibraryLocation_get(bool xmlFile);
    // Colon path of the iTunes Media folder the library's XML file names; "n/a" (logged)
    // when it cannot be found or lies in a trash.
    virtual QString MediaFolder_get();
    // True unless the running iTunes started more than 1 s after the recorded start time
    // (then that time is recorded and False answered); reset records the current start.
    // iTunes not running: False; the process list unreadable: True; neither records.
    virtual bool iTunesInstance_check(bool reset);
    // iTunes' preferences: back them up and switch device sync off (True when done), whether
    // a backup exists, and restore the backup (the old sync setting with it).
    virtual bool iTunesPrefs_backup();
    virtual bool iTunesPrefsBackup_exists();
    virtual void iTunesPrefs_restore();
    // True when iTunes answers "itunes_responsive" with "true" within one of the tries.
    virtual bool iTunes_isResponsive(qint32 timeoutSeconds, qint32 tries);
    virtual bool iTunes_isRunning();
    // True as soon as the iTunes process runs, within 60 s. A start iTunes refuses logs
    // its reason once, in red.
    virtual bool iTunes_launch();
    // True when iTunes has quit (or was not running) within one of the tries.
    virtual bool iTunes_quit(qint32 timeoutSeconds, bool tellUser, qint32 tries);
    // "9.2.1" gives 9210, "10.7" 1070, "12.1.3" 1213; 0 when the version cannot be read.
    virtual qint32 iTunesVersion_getNumber();
    // iTunes' version text, "n/a" when it cannot be read; a non-empty text is kept.
    virtual QString iTunesVersion_get();
    // Reads the library data: empties LibraryItems and LibraryPlaylists and refills them
    // from iTunes, all under LibraryLock. A read that does not end with the whole library
    // (iTunes not reached, gone or restarted meanwhile, a reply cut off or malformed, counts
    // that differ) leaves the library unknown: empty lists, one red line.
    virtual void LibraryData_get();

    // Import, playlists and preview (Import.cpp, Preview.cpp).
    virtual bool MediaItem_addToiTunes(const std::shared_ptr<MediaItem>& item, bool* iTunesHoldsFile);
    virtual QString Playlists_removeByPrefix(const QString& prefix, bool countOnly);
    virtual bool Playlist_create(const std::shared_ptr<Playlist>& playlist);
    virtual bool PlaylistEntry_add(const std::shared_ptr<Playlist>& playlist, const std::shared_ptr<MediaItem>& item);
    virtual void PreviewData_get(bool toUser);
    virtual void Volume_set(qint32 volume);
    virtual void Playback_pause();
    // Where a preview's slow parts run: `work` (it may wait on iTunes, and never touches the
    // display) away from the caller, then `step(ok)` back on the caller's thread, the parts
    // in the order given; ok is false when the work threw or the program quits. The window
    // queues them on its library work; without steps both run at once on the caller's thread.
    using PreviewSteps =
        std::function<void(const QString& name, std::function<void()> work, std::function<void(bool ok)> step)>;
    void Track_play(const std::shared_ptr<MediaDevice>& device, const QString& trackID) {
        Track_play(device, trackID, PreviewSteps());
    }
    // Called on the thread that owns the preview display; `steps` are kept until the last part.
    virtual void Track_play(const std::shared_ptr<MediaDevice>& device, const QString& trackID,
                            const PreviewSteps& steps);
    virtual void TrackPosition_set(qint32 position);
    // Five members with empty bodies, kept so the table stays complete.
    QString EmptyText_get() { return {}; }
    bool EmptyPlaylistTest1(const std::shared_ptr<Playlist>&) { return false; }
    bool EmptyPlaylistTest2(const std::shared_ptr<Playlist>&) { return false; }
    void EmptyTextSink(const QString&) {}
    void EmptyFiveTextSink(const QString&, const QString&, const QString&, const QString&, const QString&) {}

    // --- private operations of the table (public for the bridge's other parts and tests) ---

    // True from the start of a library read until it ends with the whole library; also
    // after a read that failed, until the next one completes. Nothing may be compared with
    // the lists then: they are not the library. Any thread.
    bool libraryUnknown() const { return libraryUnknown_.load(); }
    // Why the last read failed; empty while the library is known.
    QString libraryFailure();
    // Puts a read's lists in place under LibraryLock, with what kept it from the whole
    // library (empty: the read completed).
    void publishLibrary(std::vector<std::shared_ptr<MediaItem>> items, std::vector<std::shared_ptr<Playlist>> playlists,
                        const QString& failure);
    // The red line of a read that failed.
    static QString libraryFailureText(const QString& why);
    // The red line of a transfer of what is missing in iTunes refused while that is unknown.
    static QString unknownLibraryTransferText();

    // One property of every file track of library playlist 1 of the library
    // ("#fromiTunesLibrary#") or of a source id, in iTunes' order: element 0 holds no value,
    // 1 onward one value per track. [""] while quitting, when iTunes does not run, for a
    // property or source it does not accept, after a compile error or a run error.
    QStringList TrackProperty_getAll(const QString& property, const QString& source);
    // The same read; nullopt where TrackProperty_getAll answers [""] for a failure. A run
    // error is told the user in red unless `tellUser` is off (the log has it then), and
    // lands in `failure` when given.
    std::optional<QStringList> trackPropertyRead(const QString& property, const QString& source,
                                                 bool tellUser = true, QString* failure = nullptr);
    // The eight properties the library read asks for.
    static const QStringList& readProperties();
    static bool acceptsSource(const QString& source);
    // How many property scripts are kept (one per property and source that compiled).
    size_t propertyScriptCount();

    // The handler frame (see HandlerFrame.h); the bridge's AppleScript operations use it.
    HandlerOutcome runHandler(const HandlerCall& call);

    // The sources of the bridge's handlers, line by line.
    static QStringList responsiveSource();
    static QStringList propertiesSource(const QString& property, const QString& source);

    // --- seams ---

    // Every deliberate wait of the bridge (the 2000 ms between responsiveness tries, the
    // 1500 ms after a quit try) goes through this; processEvents: the wait keeps the event
    // loop running (the quit pause on the main thread). Default: SystemUtils::Delay /
    // Threads::sleepMs.
    using Sleeper = std::function<void(int ms, bool processEvents)>;
    void setSleeper(Sleeper sleeper) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        sleeper_ = std::move(sleeper);
    }

    // The stand-in's version file for its program (standInVersionFile); empty when missing.
    static QString versionFileFor(const FolderItem& program);

    // --- library read, preferences, media folder (LibraryRead.cpp, ITunesPrefs.cpp) ---

    // The delimiters of the s2554 reply: between the elements of a list, between the lists.
    static QString libraryElementDelimiter();
    static QString libraryListDelimiter();
    // The leading decimal number of a bit-rate text; 0 for anything else.
    static quint32 bitRateFromText(const QString& text);
    // Before the program starts iTunes: back up its preferences and switch device sync off,
    // then wait 1 s. True when a launch may follow: sync is off, or iTunes has never run
    // (it has no preferences yet).
    bool iTunesPrefs_backupBeforeLaunch();
    // Launches iTunes unless it runs; refuses (red message) when sync could not be switched off.
    bool iTunes_launchGuarded(bool syncSwitchedOff);
    // Both of the above: what every read that must start iTunes does.
    bool iTunes_launchAfterBackup();
    static bool iTunesPrefsFileExists();
    // The backup file of iTunes' preferences record and the note of its old sync setting.
    static QString prefsBackupPath();
    static QString prefsBackupNotePath();
    // The fixed record written to switch sync off: the one for version numbers of 1110 and
    // above, or the one below.
    static QString fixedPreferencesRecord(qint32 versionNumber);
    // True when a posix path lies in a trash folder.
    static bool isInTrash(const QString& posixPath);

    // --- import (Import.cpp) ---

    // An AddMediaFile error reply whose answer was lost (time-out, connection or iTunes
    // gone): the add may have been done.
    static bool addOutcomeUnknown(const QString& reply);
    // Whether a track of the library has the file (colon path) as its location; starts
    // iTunes (guarded) when it is not running. Unknown when iTunes cannot be asked.
    enum class Holds { No, Yes, Unknown };
    Holds libraryHoldsLocation(const QString& colonPath);
    // Runs AddMediaFile with a colon path: its reply, or a text holding "errorASmain".
    QString MediaFile_add(const QString& path);
    // One property of one track as text, or "!#error#!".
    QString MediaItem_TrackProperty_get(const QString& trackID, const QString& property);
    // Writes one property (value as text; empty is skipped unless mode is "overwrite"),
    // retrying busy (-54) and other errors; silent when it gives up.
    void MediaItem_TrackProperty_set(const QString& trackID, const QString& property, const QString& value,
                                     const QString& mode);
    // Sets and reads back until iTunes reports the value (ignoring case) or the read fails.
    void MediaItem_TrackProperty_setVerified(const QString& trackID, const QString& property, const QString& value,
                                             const QString& mode);
    // The 37 properties the import writes; the canonical spelling of one, or "".
    static const QStringList& importProperties();
    static QString importPropertyName(const QString& property);
    static QStringList addMediaFileSource();
    static QStringList propertyReadSource(const QString& property);
    static QStringList propertyWriteSource(const QString& property);
    static QStringList removeByPrefixSource();
    static QStringList addTrackToPlaylistSource();
    // The nominal size class in GB of a capacity: the iTunes source table without a device,
    // the disk-mode iPod or iOS table for those devices (bounds exclusive); 0 after a red
    // message when no class fits; any other device gets its value back.
    static double NominalCapacity_get(double capacity, const MediaDevice* device);

    // --- the device's source in iTunes (DeviceSource.cpp) ---

    // Finds the iTunes source of kind iPod that is the device (five tries, 1 s apart) and
    // stores its id in MediaDevice::iTunesSourceID; False after a compile error or five misses.
    bool iTunesDevice_find(const std::shared_ptr<MediaDevice>& device);
    // Gives every device item the id of the source track with its name, artist, album and
    // genre (MediaItem::deviceSourceTrackID).
    void DeviceTrackIDs_get(const std::shared_ptr<MediaDevice>& device);
    static QStringList getDevicesSource();

    // --- data ---

    // One record per file track of the library and one per playlist, in library order.
    std::vector<std::shared_ptr<MediaItem>> LibraryItems;
    std::vector<std::shared_ptr<Playlist>> LibraryPlaylists;

    // Covers LibraryItems and LibraryPlaylists: held while they are refilled and for the
    // whole of a library comparison, which may run on a reader's worker thread.
    // Lock order: LibraryLock before any MediaDevice::ModelLock; no other bridge lock is
    // taken while it is held by the bridge.
    std::recursive_mutex LibraryLock;

    // --- preview (Preview.cpp) ---

    static QStringList setVolumeSource();
    static QStringList pauseSource();
    static QStringList playTrackSource();
    static QStringList setTrackPositionSource();

protected:
    // The source lookups the preview data need: iTunesDevice_find and DeviceTrackIDs_get
    // (a test bridge answers them).
    virtual bool previewSource_find(const std::shared_ptr<MediaDevice>& device);
    virtual void previewTrackIDs_get(const std::shared_ptr<MediaDevice>& device);

    void sleep(int ms, bool processEvents);
    Services& services() const { return services_; }
    // nullptr when none is chosen.
    std::shared_ptr<MediaDevice> chosenDevice() const { return devices_.chosenDevice(); }
    // The lines "itunes_responsive" is compiled from (a test bridge may break them).
    virtual QStringList responsiveLines() const { return responsiveSource(); }
    // The lines a preview handler, or the device-source lookup, is compiled from (a test
    // bridge may break them).
    virtual QStringList previewLines(QStringList lines) const { return lines; }

private:
    DeviceLayer& devices_;
    Services& services_;
    std::mutex stateMutex_;   // the version text, the recorded start time, the script tables
    QString iTunesVersion_;
    std::optional<qint64> recordedStart_;
    std::atomic<bool> libraryUnknown_{false};
    QString libraryFailure_;  // under stateMutex_; the flag above is set under LibraryLock
    Sleeper sleeper_;

    // iTunes_isResponsive's tries, for a caller that has just found iTunes running.
    bool responsiveTries(qint32 timeoutSeconds, qint32 tries);

    ScriptSlot responsiveSlot_;
    ScriptTable propertyScripts_;

    ScriptSlot setVolumeSlot_;
    ScriptSlot pauseSlot_;
    ScriptSlot playTrackSlot_;
    ScriptSlot setTrackPositionSlot_;

    ScriptSlot removeTracksSlot_;
    ScriptSlot countTracksSlot_;
    ScriptSlot addMediaFileSlot_;
    ScriptTable propertyReadScripts_;
    ScriptTable propertyWriteScripts_;
    ScriptSlot removeByPrefixSlot_;
    ScriptSlot addTrackSlot_;
    ScriptSlot getDevicesSlot_;
};
