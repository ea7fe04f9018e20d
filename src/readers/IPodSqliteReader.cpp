/*
 * Reads the SQLite library of an iPod into the device model on a worker thread, as an item pass
 * followed by a playlist pass. The order matters: playlist entries are resolved through the items
 * the first pass registered on the device. Each pass calls Databases_open, which copies the three
 * databases to a temporary folder and opens the copies, and each catches and reports its own
 * exceptions, so a failed item pass does not keep the playlist pass from running. The item pass
 * tries one joined statement first and falls back to selects per row. The counters raised along
 * the way are what the progress timer reads while the thread works.
 */
#include "readers/IPodSqliteReader.h"

#include <QTemporaryDir>
#include <algorithm>
#include <iterator>

#include "core/AppConstants.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Services.h"
#include "core/Stopwatch.h"
#include "core/SystemUtils.h"
#include "core/TextCI.h"
#include "core/Threads.h"
#include "devices/IPodDiskDevice.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "readers/ReaderCommon.h"
#include "readers/SharedReaderTables.h"
#include "readers/SqliteDbReaderCommon.h"
#include "settings/Prefs.h"

using namespace SqliteReaderCommon;

namespace {

// The database kind under which the starter is registered; the tool's read also gives it to a
// device that has no kind yet.
const QString kKind = QStringLiteral("iPod, SQLite DB");
const QString kMethodItems = QStringLiteral("MediaItems_read SQL");
const QString kMethodPlaylists = QStringLiteral("Playlists_read SQL");
const QString kRed = QStringLiteral("toUser FontRed sendErrMsg");

// Fixes the kind list to the iPod's, so categoryKeyFor and finishItem sort a media kind the same
// way.
Category categoryOf(qint32 kind) {
    return SharedReaderTables::categoryOf(kind, SharedReaderTables::KindList::IPodSqlite);
}

}  // namespace

// --- construction and start ---

IPodSQLiteReader::IPodSQLiteReader()
    : ReaderFrame(QStringLiteral("IPodSQLiteReader.ProgressTimer"), [this] { ProgressTimer_Action(); }) {}

// The last reference may go on the worker thread; the device's must not.
IPodSQLiteReader::~IPodSQLiteReader() {
    Databases_close();
    MediaDevice::releaseOnMain(std::move(device_));
}

void IPodSQLiteReader::registerStarter(DeviceLayer& layer) {
    // The make_shared result is a temporary, gone at the end of the statement. The reader lives on
    // only through the reference that Start passes along.
    layer.setReaderStarter(kKind, [](const std::shared_ptr<MediaDevice>& device) {
        std::make_shared<IPodSQLiteReader>()->Start(device);
    });
}

void IPodSQLiteReader::Start(std::shared_ptr<MediaDevice> device) {
    // shared_from_this needs a reader that a shared_ptr already owns, as in registerStarter and
    // readVolumeForTool; one built on the stack would throw std::bad_weak_ptr here.
    startThread(shared_from_this(), std::move(device), QStringLiteral("IPodSQLiteReader.ReaderThread"));
}

// --- the thread ---

void IPodSQLiteReader::runSteps(QString& step, const std::shared_ptr<ReadDisplay>& display) {
    MediaDevice& device = *requireObject(device_, "device");

    // The step string belongs to the caller. Setting it before each stage lets a failure be
    // reported with the stage it happened in.
    step = QStringLiteral("wait for window");
    if (display) {
        if (AppTimer* readTimer = display->DatabaseReadTimer()) {
            // A handshake with the display: the thread puts the timer into ModeMultiple and waits
            // until something else changes the mode. The wait is cut into slices so that a stop
            // request is noticed between them. Without a display or a timer the read starts at
            // once.
            readTimer->setMode(AppTimer::ModeMultiple);
            while (readTimer->mode() == AppTimer::ModeMultiple) {
                // A device that is no longer selected will not be read either.
                if (stopRequested()) return;
                readTimer->waitWhileMode(AppTimer::ModeMultiple, 250);
            }
        }
    }
    startProgressTimer();
    // Started after the wait for the window, so the times logged below cover the reading and not
    // the waiting.
    Stopwatch watch;
    watch.StartMicro();
    if (cancelled()) return;

    step = QStringLiteral("items");
    log(QStringLiteral("Reading media items..."), QStringLiteral("toUser"));
    if (display)
        display->CountLabel_SetText(ReaderCommon::countLabelText(QStringLiteral("Reading media items...")), true);
    // Does not throw on a failed read: it reports the failure and returns, and the code goes on to
    // the playlists with whatever items were registered.
    MediaItems_read();
    if (stopRequested()) return;

    // Asks the device when called, so the figure is what the device holds at that moment and not
    // the number of rows read, which is ItemsRead.
    const auto itemCount = [&] {
        return device.MediaItemsByIdCount();
    };
    const auto playlistCount = [&] {
        return static_cast<qint64>(device.PlaylistsCount());
    };
    const QString watchLabel =
        device.DeviceName() + QStringLiteral(" reading iDevice DB(") + device.DatabaseKind() + QStringLiteral(": ");
    // From debug level 1 on, a timing line takes the place of the plain message to the user. The
    // same choice is made after the playlists.
    if (readerDebugLevel() >= 1)
        watch.elapsedMicroSeconds_restart(watchLabel + QString::number(itemCount()) + QStringLiteral(" songs)"));
    else
        log(QStringLiteral("Got ") + QString::number(itemCount()) + QStringLiteral(" media items."),
            QStringLiteral("toUser"));

    step = QStringLiteral("playlists");
    log(QStringLiteral("Reading playlists..."), QStringLiteral("toUser"));
    if (display)
        display->CountLabel_SetText(ReaderCommon::countLabelText(QStringLiteral("Reading playlists...")), true);
    Playlists_read();
    if (stopRequested()) return;

    if (readerDebugLevel() >= 1)
        watch.elapsedMicroSeconds_restart(watchLabel + QString::number(playlistCount()) + QStringLiteral(" playlist)"));
    else
        log(QStringLiteral("Got ") + QString::number(playlistCount()) + QStringLiteral(" playlists with ") +
                QString::number(EntryCount.load()) + QStringLiteral(" playlist entries."),
            QStringLiteral("toUser"));

    step = QStringLiteral("library");
    if (options_.libraryStep) {
        Logger::sendStatMsg(QStringLiteral("DeviceMediaCount(") + QString::number(itemCount()) + QStringLiteral(")") +
                            QStringLiteral(" PlaylistCount(") + QString::number(playlistCount()) + QStringLiteral(")") +
                            QStringLiteral(" PlaylistEntryCount(") + QString::number(EntryCount.load()) +
                            QStringLiteral(")"));
    }
    // Cleared before the library step: both of its calls do nothing while the device reads.
    device.ReadingF = false;
    // The tool's read switches the library step off and ends here, with ReadingF already cleared.
    if (!options_.libraryStep) return;
    afterRead(device, [this] { return cancelled(); }, &step);
}

// The clean-up for whichever return runSteps took. The early returns on a stop or cancel leave
// ReadingF set and possibly the databases open, and a finished playlist pass leaves its databases
// open too, so both are dealt with again here.
void IPodSQLiteReader::endSteps(const std::shared_ptr<ReadDisplay>& display) {
    Databases_close();
    if (device_) device_->ReadingF = false;
    if (display) display->CountLabel_SetText(QString(), false);
}

void IPodSQLiteReader::ProgressTimer_Action() {
    progressTick([this] { return Progress(); }, [this] { return device_ && device_->ReadCancelF.load(); });
}

// Combines the counters that the passes raise on the worker thread. PlaylistCount is not set until
// the playlist pass has its container list, so it is still 0 while items are read.
int IPodSQLiteReader::Progress() const {
    return ReaderCommon::progress(ItemsRead.load(), ItemCount.load(), PlaylistsRead.load(), PlaylistCount.load());
}

// --- shared by the passes ---

bool IPodSQLiteReader::cancelled() const { return device_ && device_->ReadCancelF.load(); }

// Asked for each item and each playlist entry; while it is true the passes sleep a second per row,
// so the read slows down and does not stop. With pauses switched off the display is not even
// looked up.
bool IPodSQLiteReader::updateWindowOpen() const {
    if (!options_.pauses) return false;
    const auto display = ReaderCommon::readDisplay();
    return display && display->UpdateWindowOpen();
}

// The option silences progress lines as well as failures. Code that must leave a trace of a
// failure therefore calls noteFailure besides this.
void IPodSQLiteReader::log(const QString& message, const QString& flags) const {
    if (options_.logFailures) Logger::lg(message, flags);
}

// Notes the failure first, whatever the options say, then hands it to the reporter if logging is
// on. The noted text looks like "MediaItems_read SQL(loop rec, i:12): " followed by the message.
void IPodSQLiteReader::report(const RuntimeException& e, const QString& method, const QString& step) {
    noteFailure(method + QStringLiteral("(") + step + QStringLiteral("): ") + e.Message);
    if (options_.logFailures) ExceptionReporter::HandleException(e, method, step, true, true, true);
}

// --- databases and time stamps ---

QString IPodSQLiteReader::CocoaDate_toText(qint32 seconds) { return cocoaDateText(seconds); }

// An override wins over the device's own folder. A device that is not an IPodDiskDevice gives a
// null folder, which Databases_open turns into a "file not found" failure for the first database.
FolderItem IPodSQLiteReader::deviceDatabaseFolder() const {
    if (!databaseFolderOverride_.isNull()) return databaseFolderOverride_;
    if (auto* ipod = dynamic_cast<IPodDiskDevice*>(device_.get())) return ipod->DatabaseFile;
    return {};
}

// Gives the music folder as a colon path that ends in a colon, or an empty text if no folder is
// known. A volume named "Pod" at /Volumes/Pod with its music in /Volumes/Pod/iPod_Control/Music
// gives "Pod:iPod_Control:Music:". An override, or a folder outside the volume, takes its path
// from absolutePath instead.
QString IPodSQLiteReader::musicFolderColonPath() const {
    FolderItem folder = musicFolderOverride_;
    if (folder.isNull()) {
        if (auto* ipod = dynamic_cast<IPodDiskDevice*>(device_.get())) {
            folder = ipod->MusicFolder;
            // Named from the iPod's volume, as the iTunesDB reader names its paths: the same
            // as the mount table gives for a mounted iPod, and right for a folder standing
            // in for one.
            const QString volume = ipod->Volume.posixPath();
            const QString music = folder.posixPath();
            // The slash is part of the comparison so that a volume at /Volumes/Pod does not match
            // a folder under /Volumes/Pod2.
            if (!ipod->Volume.isNull() && music.startsWith(volume + QLatin1Char('/'))) {
                QString path = Paths::swapColonSlash(ipod->Volume.name());
                // Each part is swapped on its own, before the separators are added; swapping the
                // joined path would change the separators as well.
                for (const QString& part : music.mid(volume.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts))
                    path += QLatin1Char(':') + Paths::swapColonSlash(part);
                return path + QLatin1Char(':');
            }
        }
    }
    if (folder.isNull()) return {};
    QString path = folder.absolutePath();
    // sourcePathFor appends the location directly, so the path has to end in the separator.
    if (!path.endsWith(QLatin1Char(':'))) path += QLatin1Char(':');
    return path;
}

// Starts from a closed state, so the playlist pass drops the connections and copies of the item
// pass and makes its own. It returns true only with all three databases open; each failure is
// noted, logged and followed by Databases_close, so a false return leaves none of them open.
bool IPodSQLiteReader::Databases_open() {
    Databases_close();
    databaseFolder_ = deviceDatabaseFolder();
    // One row per database, walked by the loops below, so the check, the copy and the opening of a
    // file use the same name and messages.
    struct File {
        const char* name;
        SqliteDb* db;
        const char* missing;
        const char* failed;
    };
    const File files[] = {
        {"Library.itdb", &libraryDB_, "iPod DB file not found (sq1).", "Could not open device database (sq1): "},
        {"Locations.itdb", &locationsDB_, "iPod DB file not found (sq2).", "Could not open device database (sq2): "},
        {"Dynamic.itdb", &dynamicDB_, "iPod DB file not found (sq3).", "Could not open device database (sq4): "},
    };
    // Returns false in every case, so that callers can clean up and leave in one statement.
    const auto fail = [&](const QString& text) {
        noteFailure(text);
        log(text, kRed);
        Databases_close();
        return false;
    };
    // All three files are checked before anything is copied, so an incomplete library fails
    // without the cost of a copy.
    FolderItem items[3];
    for (int i = 0; i < 3; ++i) {
        items[i] = databaseFolder_.isNull() ? FolderItem() : databaseFolder_.child(QString::fromLatin1(files[i].name));
        if (items[i].isNull() || !items[i].exists()) return fail(QString::fromLatin1(files[i].missing));
        // A FIFO or device named like a database would block or never end the read.
        if (!ReaderCommon::isRegularFile(items[i].posixPath()))
            return fail(QString::fromLatin1(files[i].failed) + items[i].posixPath() + QStringLiteral(": not a regular file"));
    }

    // SQLite creates side files beside a database even when it only reads it (a "-shm"
    // for a stray "-wal", a "-wal" and "-shm" for a database in WAL mode), and those would
    // stay on the iPod. Each database is read from a copy, with its "-wal" so the rows
    // the iPod wrote last stay visible, in a folder of its own that goes when the read ends.
    QString why;
    const FolderItem temp = ReaderCommon::temporaryFolder(tempFolderOverride_, constants(), &why);
    if (temp.isNull()) return fail(why);
    // QTemporaryDir replaces the X's with characters that make the name unique, so two reads at
    // the same time do not share copies.
    copies_ = std::make_unique<QTemporaryDir>(temp.posixPath() + QStringLiteral("/iPodDB-XXXXXX"));
    if (!copies_->isValid())
        return fail(QStringLiteral("Could not make the temporary folder: ") + temp.posixPath() + QStringLiteral(": ") +
                    copies_->errorString());
    for (int i = 0; i < 3; ++i) {
        const QString name = QString::fromLatin1(files[i].name);
        const QString copy = copies_->filePath(name);
        if (!ReaderCommon::copyRegularFile(items[i].posixPath(), copy, &why))
            return fail(QString::fromLatin1(files[i].failed) + why);
        // SQLite finds a write-ahead log by the database's file name plus "-wal", so the copy has
        // to keep that pairing. A missing log is normal and skipped, but one that cannot be copied
        // fails the open: reading on without it would silently lose the newest rows.
        const FolderItem wal = databaseFolder_.child(name + QStringLiteral("-wal"));
        if (!wal.isNull() && wal.exists() &&
            !ReaderCommon::copyRegularFile(wal.posixPath(), copy + QStringLiteral("-wal"), &why))
            return fail(QString::fromLatin1(files[i].failed) + why);
    }
    // Opening waits until the copies and their logs are all in place, since SQLite looks for a log
    // beside the database when it reads.
    for (int i = 0; i < 3; ++i) {
        // Read-only: the passes run SELECT statements only. SQLite applies the copied
        // write-ahead log to what it reads.
        if (!files[i].db->open(copies_->filePath(QString::fromLatin1(files[i].name)), SqliteDb::Mode::ReadOnly))
            return fail(QString::fromLatin1(files[i].failed) + files[i].db->error().text());
    }
    // One read transaction per connection for the whole pass: the per-item queries then
    // take the file locks once, not six times per item. Nothing is written.
    // A page cache large enough for a full library keeps the lookups off the disk.
    for (const File& f : files) {
        // A negative cache_size counts KiB, not pages: 32768 KiB is 32 MiB for each connection, an
        // upper limit that fills only as pages are read.
        f.db->exec(QStringLiteral("PRAGMA cache_size = -32768"));
        f.db->exec(QStringLiteral("BEGIN"));
    }
    return true;
}

// Runs before each open, after a failed one, at the end of the read and in the destructor, so it
// must also work when nothing is open. The connections are closed before the folder goes, because
// they hold the files in it. Closing libraryDB_ also ends what the joined pass attached to it.
void IPodSQLiteReader::Databases_close() {
    // Each on its own: a failure of one leaves none of the others open.
    libraryDB_.close();
    locationsDB_.close();
    dynamicDB_.close();
    // The copies go with the connections; QTemporaryDir removes its folder.
    copies_.reset();
}

bool IPodSQLiteReader::databasesOpen() const {
    return libraryDB_.isOpen() && locationsDB_.isOpen() && dynamicDB_.isOpen();
}

// --- kinds, categories and paths ---

QString IPodSQLiteReader::categoryKeyFor(qint32 mediaKind) {
    return QString::fromLatin1(categoryKey(categoryOf(mediaKind)));
}

// Accepts only a relative location with no ".." step, since it is appended to the music folder and
// must not lead out of it. "F00/ABCD.m4a" passes; "/F00/x.m4a", "F00/../x.m4a" and "F00:..:x.m4a"
// do not. Only a whole piece counts, so "F00/a..b.m4a" passes as well.
bool IPodSQLiteReader::locationIsSafe(const QString& location) {
    if (location.isEmpty() || location.startsWith(QLatin1Char('/')) || location.startsWith(QLatin1Char(':')))
        return false;
    // A QString can hold a NUL character, at which a C file call would cut the path short.
    if (location.contains(QChar(0)) || location.contains(QLatin1Char('\\'))) return false;
    // ":" separates folders in the colon path as "/" does here.
    for (const QString& part : location.split(QLatin1Char('/')))
        for (const QString& piece : part.split(QLatin1Char(':')))
            if (piece == QStringLiteral("..")) return false;
    return true;
}

// An empty result means there is no usable path, because either the music folder is unknown or the
// location was refused. Otherwise "Pod:iPod_Control:Music:" and "F00/ABCD.m4a" give
// "Pod:iPod_Control:Music:F00:ABCD.m4a". The replacement works on a copy, so the caller's location
// keeps its slashes.
QString IPodSQLiteReader::sourcePathFor(const QString& musicFolderColonPath, const QString& location) {
    if (musicFolderColonPath.isEmpty() || !locationIsSafe(location)) return {};
    return musicFolderColonPath + QString(location).replace(QLatin1Char('/'), QLatin1Char(':'));
}

// --- the item pass ---

// The per-item statements, prepared once per pass with the key bound, and the column
// indexes of every statement, resolved at their first row. The joined pass reads every
// value from its one statement: the sources then all name it.
struct IPodSQLiteReader::ItemQueries {
    // Pairs a statement with the text that starts its failure message, so an error names the
    // lookup it came from.
    struct Query {
        SqliteStatement st;
        const char* message;
    };
    Query genre, location, avformat, video, stats, kind;

    // Where each group's values are read: the per-row statements above, or the joined one.
    const SqliteStatement *item = nullptr, *g = nullptr, *l = nullptr, *a = nullptr, *v = nullptr, *s = nullptr,
                          *k = nullptr;
    // The pointers set here lead into this same object, so it must not be copied or moved
    // afterwards, and the item statement passed in has to outlive it.
    void readFromOwnStatements(const SqliteStatement& items) {
        item = &items;
        g = &genre.st;
        l = &location.st;
        a = &avformat.st;
        v = &video.st;
        s = &stats.st;
        k = &kind.st;
    }

    // Filled by position in resolveItem. Every member is an int, so a name added or moved here
    // without the same change there still compiles and puts values into the wrong fields.
    struct ItemCols {
        int pid, genreId, mediaKind, album, albumArtist, artist, bpm, comment, compilation, composer, dateModified,
            dateReleased, description, discNumber, discCount, eqPreset, grouping, hasLyrics, isMovie, title,
            rememberBookmark, excludeFromShuffle, sortAlbum, sortAlbumArtist, sortArtist, sortComposer, sortTitle,
            totalTime, startTime, stopTime, trackNumber, trackCount, volume, year;
    };
    bool resolved = false;
    ItemCols c{};
    int gGenre = 0, lLocation = 0, lSize = 0, aBitRate = 0, aSampleRate = 0, vEpisodeId = 0, vSeries = 0,
        vEpisodeSort = 0, vSortSeries = 0, sBookmark = 0, sPlayed = 0, sSkipped = 0, sPlayCount = 0,
        sPlayRecent = 0, sRating = 0, sSkipCount = 0, sSkipRecent = 0, kKindText = 0;

    // The item row's columns; in a joined statement they come before `limit`. A column
    // missing throws SqliteException.
    void resolveItem(const SqliteStatement& st, int limit = -1) {
        // In a joined statement an index at or past the limit belongs to another table, so the
        // name counts as missing from item. If item has 50 columns, 0 to 49, the limit is 50 and
        // an index of 50 throws. The default of -1 turns this check off.
        auto r = [&](const char* n) {
            const int i = st.requireColumn(QString::fromLatin1(n));
            if (limit >= 0 && i >= limit) throw SqliteException(QStringLiteral("no such column: ") + QString::fromLatin1(n), 1);
            return i;
        };
        c = ItemCols{r("pid"), r("genre_id"), r("media_kind"), r("album"), r("album_artist"), r("artist"), r("bpm"),
                     r("comment"), r("is_compilation"), r("composer"), r("date_modified"), r("date_released"),
                     r("description"), r("disc_number"), r("disc_count"), r("eq_preset"), r("grouping"),
                     r("has_lyrics"), r("is_movie"), r("title"), r("remember_bookmark"), r("exclude_from_shuffle"),
                     r("sort_album"), r("sort_album_artist"), r("sort_artist"), r("sort_composer"), r("sort_title"),
                     r("total_time_ms"), r("start_time_ms"), r("stop_time_ms"), r("track_number"),
                     r("track_count"), r("relative_volume"), r("year")};
    }

    // Used by the per-row pass, whose six statements must have been prepared by then. Columns are
    // found by name because the statements select *, so their order in the tables does not matter.
    void resolve(const SqliteStatement& itemQuery) {
        resolveItem(itemQuery);
        auto q = [](const Query& query, const char* n) { return query.st.requireColumn(QString::fromLatin1(n)); };
        gGenre = q(genre, "genre");
        lLocation = q(location, "location");
        lSize = q(location, "file_size");
        aBitRate = q(avformat, "bit_rate");
        aSampleRate = q(avformat, "sample_rate");
        vEpisodeId = q(video, "episode_id");
        vSeries = q(video, "series_name");
        vEpisodeSort = q(video, "episode_sort_id");
        vSortSeries = q(video, "sort_series_name");
        sBookmark = q(stats, "bookmark_time_ms");
        sPlayed = q(stats, "date_played");
        sSkipped = q(stats, "date_skipped");
        sPlayCount = q(stats, "play_count_user");
        sPlayRecent = q(stats, "play_count_recent");
        sRating = q(stats, "user_rating");
        sSkipCount = q(stats, "skip_count_user");
        sSkipRecent = q(stats, "skip_count_recent");
        kKindText = q(kind, "kind");
        resolved = true;
    }
};

namespace {

// The joined pass: the item rows LEFT JOINed to the rows the per-row selects look up, the
// attached copies of Locations.itdb and Dynamic.itdb included. A missing row reads as
// NULL, which reads as the empty text or 0, as a select that found nothing does.
const char kLocations[] = "fl_locations";
// Both schema names are passed to ATTACH and are also written out as prefixes in kIPodJoins; a
// change to one has to be made in both places.
const char kDynamic[] = "fl_dynamic";
// The order is part of the contract: readItemsJoined takes the columns by position. Entry i of
// this table is ranges[i + 1] there, and the names in a list count from 0, so skip_count_user, the
// seventh name of item_stats, is read at ranges[5].begin + 6.
const SqliteReaderCommon::JoinedTable kIPodJoins[] = {
    {"genre_map", "id", "item.genre_id", "genre"},
    {"fl_locations.location", "item_pid", "item.pid", "location, file_size"},
    {"avformat_info", "item_pid", "item.pid", "bit_rate, sample_rate"},
    {"video_info", "item_pid", "item.pid", "episode_id, series_name, episode_sort_id, sort_series_name"},
    {"fl_dynamic.item_stats", "item_pid", "item.pid",
     "bookmark_time_ms, date_played, date_skipped, play_count_user, play_count_recent, user_rating, skip_count_user, "
     "skip_count_recent"},
    {"location_kind_map", "id", "item.media_kind", "kind"},
};

}  // namespace

void IPodSQLiteReader::MediaItems_read() {
    // Declared outside the try block and updated by readItems, so the handlers can say which row
    // was being read. Items filed before an exception stay on the device.
    QString step = QStringLiteral("start");
    ExceptionReporter::logEntered(kMethodItems, readerDebugLevel());
    try {
        readItems(step);
    } catch (const RuntimeException& e) {
        report(e, kMethodItems, step);
    } catch (const std::exception& e) {
        report(toRuntimeException(e), kMethodItems, step);
    }
}

// Shared by both item passes: it reads the current row of whatever statements q points at, so
// those must have been stepped for this item. The pid has to be set beforehand, as the log line
// for a refused location uses it.
void IPodSQLiteReader::fillItem(MediaItem& it, const ItemQueries& q, const QString& musicFolder) const {
    // Keeps the low 32 bits, so a negative column value wraps: -1 is stored as 4294967295.
    const auto u32 = [](qint64 v) { return static_cast<quint32>(v); };
    const auto date = [](qint64 v) { return cocoaDateText(static_cast<qint32>(v)); };
    const auto& c = q.c;
    const SqliteStatement& item = *q.item;
    const SqliteStatement& g = *q.g;
    const SqliteStatement& l = *q.l;
    const SqliteStatement& a = *q.a;
    const SqliteStatement& v = *q.v;
    const SqliteStatement& s = *q.s;

    it.kindText = q.k->text(q.kKindText);
    it.album = item.text(c.album);
    it.albumArtist = item.text(c.albumArtist);
    it.artist = item.text(c.artist);
    it.bpm = u32(item.int64(c.bpm));
    it.bitRate = u32(a.int64(q.aBitRate));
    it.bookmarkTime = s.real(q.sBookmark);
    it.comment = item.text(c.comment);
    it.compilation = u32(item.int64(c.compilation));
    it.composer = item.text(c.composer);
    it.datePlayed = date(s.int64(q.sPlayed));
    it.dateSkipped = date(s.int64(q.sSkipped));
    it.dateModified = date(item.int64(c.dateModified));
    it.dateReleased = date(item.int64(c.dateReleased));
    it.description = item.text(c.description);
    it.discNumber = u32(item.int64(c.discNumber));
    it.discCount = u32(item.int64(c.discCount));
    it.episodeID = v.text(q.vEpisodeId);
    it.eqPreset = item.text(c.eqPreset);
    const QString genre = g.text(q.gGenre);
    // This placeholder is stored as no genre at all.
    it.genre = TextCI::equals(genre, QStringLiteral("Unknown Genre")) ? QString() : genre;
    it.grouping = item.text(c.grouping);
    it.mediaKind = static_cast<qint32>(item.int64(c.mediaKind));
    const QString location = l.text(q.lLocation);
    it.sourcePath = sourcePathFor(musicFolder, location);
    // An item without a location is passed over quietly; a location that is present but gave no
    // path is logged. With an unknown music folder that applies to every location that is not
    // empty.
    if (it.sourcePath.isEmpty() && !location.isEmpty())
        log(QStringLiteral("Media file location not used (") + it.pid + QStringLiteral("): ") + location, QString());
    // Taken from the database's location and not from sourcePath, so the extension is known even
    // when the location was refused.
    it.fileExtension = MediaItem::extensionFromLocation(location);
    it.hasLyrics = u32(item.int64(c.hasLyrics));
    it.isMovie = static_cast<qint32>(item.int64(c.isMovie));
    it.name = item.text(c.title);
    it.playCount = u32(s.int64(q.sPlayCount));
    it.playCountRecent = u32(s.int64(q.sPlayRecent));
    it.rating = u32(s.int64(q.sRating));
    it.rememberBookmark = u32(item.int64(c.rememberBookmark));
    it.sampleRate = u32(a.int64(q.aSampleRate));
    it.show = v.text(q.vSeries);
    it.size = static_cast<quint64>(l.int64(q.lSize));
    it.skipCount = u32(s.int64(q.sSkipCount));
    it.skipCountRecent = u32(s.int64(q.sSkipRecent));
    it.excludeFromShuffle = u32(item.int64(c.excludeFromShuffle));
    it.sortAlbum = item.text(c.sortAlbum);
    it.sortAlbumArtist = item.text(c.sortAlbumArtist);
    it.sortArtist = item.text(c.sortArtist);
    it.sortComposer = item.text(c.sortComposer);
    it.episodeSortID = v.text(q.vEpisodeSort);
    it.sortName = item.text(c.sortTitle);
    it.sortShow = v.text(q.vSortSeries);
    it.totalTimeText = durationText(item.int64(c.totalTime));
    // Microseconds; the model's 64-bit fields hold any millisecond count exactly.
    it.startTime = static_cast<quint64>(std::max<qint64>(item.int64(c.startTime), 0)) * 1000;
    // Raised to 0 before the cast, since -1 as an unsigned 64-bit number would be
    // 18446744073709551615. A stop time of 1500 ms is stored as 1500000.
    it.stopTime = static_cast<quint64>(std::max<qint64>(item.int64(c.stopTime), 0)) * 1000;
    it.trackNumber = u32(item.int64(c.trackNumber));
    it.trackCount = u32(item.int64(c.trackCount));
    it.volume = u32(item.int64(c.volume));
    it.year = u32(item.int64(c.year));
}

// The last step for a row in both item passes. The item must be filled by now, because its media
// kind selects the category and the disc count is completed before the device gets it. ItemsRead
// goes up at the end, so progress counts finished items.
void IPodSQLiteReader::finishItem(const CategoryPlaylists& categories, const std::shared_ptr<MediaItem>& item) {
    completeDiscCount(*item);
    const Category category = categoryOf(item->mediaKind);
    registerAndFile(*device_, categories, item, category);
    if (category == Unknown && options_.libraryStep)
        Logger::sendErrMsg(unknownCategoryLine(QStringLiteral("iPod s"), *item));
    ++ItemsRead;
}

// The pass as one statement on Library.itdb with the other two copies attached; only
// where every joined key is its table's integer key, so each item row meets at most the
// row its per-row select would find. False (nothing read) when the databases do not fit.
bool IPodSQLiteReader::readItemsJoined(QString& step, const CategoryPlaylists& categories, const QString& musicFolder) {
    // Attaches a copy to the library connection under the given schema name. The path is bound as
    // a parameter, so quotes in it need no escaping. The separate connections stay open, as the
    // per-row pass needs them if this one gives up.
    const auto attach = [&](const SqliteDb& db, const char* schema) {
        SqliteStatement st = libraryDB_.prepare(QStringLiteral("ATTACH ?1 AS ") + QString::fromLatin1(schema));
        st.bind(1, db.path());
        return st.ok() && st.step() == SqliteStatement::Step::Done;
    };
    if (!attach(locationsDB_, kLocations) || !attach(dynamicDB_, kDynamic)) return false;
    std::vector<JoinedTable> joins(std::begin(kIPodJoins), std::end(kIPodJoins));
    // A key that is not unique would make the join repeat items: two location rows for one pid
    // would return that item twice, where the per-row select takes the first row and goes on.
    for (const JoinedTable& j : joins)
        if (!isUniqueIntegerKey(libraryDB_, j.table, j.key)) return false;
    SqliteStatement item = libraryDB_.prepare(joinedSelect("item", joins));
    // Range 0 covers the item columns and range i + 1 those of joins[i], with end one past the
    // last column. An empty result sends the read to the per-row pass.
    const std::vector<JoinedRange> ranges = joinedRanges(item, joins.size());
    if (!item.ok() || ranges.empty()) return false;
    ItemQueries q;
    try {
        q.resolveItem(item, ranges[0].end);
    } catch (const SqliteException&) {
        return false;  // the per-row pass meets the missing column as it always did
    }
    // From here on columns are taken by their place in the lists of kIPodJoins, not by name. For
    // example, st + 5 is user_rating, the sixth name listed for item_stats.
    q.gGenre = ranges[1].begin;
    q.lLocation = ranges[2].begin;
    q.lSize = ranges[2].begin + 1;
    q.aBitRate = ranges[3].begin;
    q.aSampleRate = ranges[3].begin + 1;
    q.vEpisodeId = ranges[4].begin;
    q.vSeries = ranges[4].begin + 1;
    q.vEpisodeSort = ranges[4].begin + 2;
    q.vSortSeries = ranges[4].begin + 3;
    const int st = ranges[5].begin;
    q.sBookmark = st;
    q.sPlayed = st + 1;
    q.sSkipped = st + 2;
    q.sPlayCount = st + 3;
    q.sPlayRecent = st + 4;
    q.sRating = st + 5;
    q.sSkipCount = st + 6;
    q.sSkipRecent = st + 7;
    q.kKindText = ranges[6].begin;
    q.item = q.g = q.l = q.a = q.v = q.s = q.k = &item;

    // Returns true although the read failed. True tells readItems that this pass has dealt with
    // the library; false would start the per-row pass and, after an error in mid-read, file the
    // same items a second time.
    const auto failed = [&](const SqliteError& error) {
        const QString text = QStringLiteral("DB 22iPod get: ") + error.text();
        noteFailure(text);
        log(text, kRed);
        return true;
    };
    SqliteStatement count = libraryDB_.prepare(QStringLiteral("SELECT count(*) FROM item;"));
    if (count.step() != SqliteStatement::Step::Row) return failed(count.error());
    const qint64 rows = count.int64(0);
    // The first row is fetched before ItemCount is set, so a statement that fails at once leaves
    // the progress total untouched.
    SqliteStatement::Step next = item.step();
    if (next == SqliteStatement::Step::Error) return failed(item.error());
    ItemCount = static_cast<qint32>(rows);

    while (next == SqliteStatement::Step::Row) {
        step = QStringLiteral("loop rec, i:") + QString::number(ItemsRead.load());
        if (stopRequested()) return true;
        if (updateWindowOpen()) Threads::sleepMs(1000);
        auto newItem = std::make_shared<MediaItem>(false);
        // The key is kept as text because the playlist pass looks items up by the text of
        // item_pid; both sides have to be read the same way to match.
        newItem->pid = item.text(q.c.pid);
        newItem->itemKey = newItem->pid;
        fillItem(*newItem, q, musicFolder);
        finishItem(categories, newItem);
        next = item.step();
    }
    // Items filed before the error stay, and the result is still true so that they are not read
    // again.
    if (next == SqliteStatement::Step::Error) failed(item.error());
    return true;
}

// Opens the databases and leaves the work to the joined pass if that fits. A false return from it
// comes before any item is filed, so the per-row pass below starts from nothing. The databases
// stay open on return, for the next open or endSteps to close.
void IPodSQLiteReader::readItems(QString& step) {
    MediaDevice& device = *requireObject(device_, "device");
    if (!Databases_open()) return;
    const CategoryPlaylists categories = CategoryPlaylists::fetch(device);
    const QString musicFolder = musicFolderColonPath();

    step = QStringLiteral("get all rec");
    if (readItemsJoined(step, categories, musicFolder)) return;

    // One select per joined table and item row, for databases the joined read does not
    // fit (a view, a key that is not unique, a missing table or column): their rows and
    // failures read as they always did.
    const auto failed = [&](const char* message, const SqliteError& error) {
        const QString text = QString::fromLatin1(message) + error.text();
        noteFailure(text);
        log(text, kRed);
    };
    SqliteStatement count = libraryDB_.prepare(QStringLiteral("SELECT count(*) FROM item;"));
    if (count.step() != SqliteStatement::Step::Row) return failed("DB 22iPod get: ", count.error());
    const qint64 rows = count.int64(0);
    SqliteStatement item = libraryDB_.prepare(QStringLiteral("SELECT * FROM item;"));
    if (!item.ok()) return failed("DB 22iPod get: ", item.error());
    SqliteStatement::Step next = item.step();
    if (next == SqliteStatement::Step::Error) return failed("DB 22iPod get: ", item.error());
    ItemCount = static_cast<qint32>(rows);

    // Initialized by position in the order genre, location, avformat, video, stats, kind. The
    // location select runs on Locations.itdb and the stats select on Dynamic.itdb, the others on
    // Library.itdb. A failed prepare is not reported until the first item row, so an empty item
    // table raises no failure here.
    ItemQueries q{
        {libraryDB_.prepare(QStringLiteral("SELECT * FROM genre_map WHERE id = ?;")), "DB 22iPod get: "},
        {locationsDB_.prepare(QStringLiteral("SELECT * FROM location WHERE item_pid = ?;")), "DB 23iPod get: "},
        {libraryDB_.prepare(QStringLiteral("SELECT * FROM avformat_info WHERE item_pid = ?;")), "DB 24iPod get: "},
        {libraryDB_.prepare(QStringLiteral("SELECT * FROM video_info WHERE item_pid = ?;")), "DB 25iPod get: "},
        {dynamicDB_.prepare(QStringLiteral("SELECT * FROM item_stats WHERE item_pid = ?;")), "DB 26iPod get: "},
        {libraryDB_.prepare(QStringLiteral("SELECT * FROM location_kind_map WHERE id = ?;")), "DB 27iPod get: "},
    };
    q.readFromOwnStatements(item);
    // Moves one lookup to the row for the given key. Finding no row also counts as success, and
    // its columns then read as empty or 0; only an error gives false, which ends the pass.
    const auto run = [&](ItemQueries::Query& query, const QString& value) {
        // A statement that did not prepare fails here, for the row that needed it.
        if (query.st.ok()) {
            // SQLite refuses to bind a statement that has been stepped and not reset, and this one
            // was stepped for the item before.
            query.st.reset();
            query.st.bind(1, value);
            if (query.st.step() != SqliteStatement::Step::Error) return true;
        }
        failed(query.message, query.st.error());
        return false;
    };

    while (next == SqliteStatement::Step::Row) {
        step = QStringLiteral("loop rec, i:") + QString::number(ItemsRead.load());
        if (stopRequested()) return;
        if (updateWindowOpen()) Threads::sleepMs(1000);

        auto newItem = std::make_shared<MediaItem>(false);
        MediaItem& it = *newItem;
        // Done once, at the first row; the column indexes then serve for the rest of the pass.
        if (!q.resolved) {
            // Every per-item statement has to exist before its columns can be looked up.
            for (auto* query : {&q.genre, &q.location, &q.avformat, &q.video, &q.stats, &q.kind})
                if (!query->st.ok()) return failed(query->message, query->st.error());
            q.resolve(item);
        }
        const auto& c = q.c;
        it.pid = item.text(c.pid);
        it.itemKey = it.pid;

        // All six lookups must stand on this item's rows before fillItem reads them. If one fails,
        // the pass ends and this item is not filed, while the earlier ones stay.
        if (!run(q.genre, item.text(c.genreId))) return;
        if (!run(q.location, it.pid)) return;
        if (!run(q.avformat, it.pid)) return;
        if (!run(q.video, it.pid)) return;
        if (!run(q.stats, it.pid)) return;
        if (!run(q.kind, item.text(c.mediaKind))) return;
        fillItem(it, q, musicFolder);
        finishItem(categories, newItem);

        next = item.step();
    }
    if (next == SqliteStatement::Step::Error) failed("DB 22iPod get: ", item.error());
}

// --- the playlist pass ---

void IPodSQLiteReader::Playlists_read() {
    ExceptionReporter::logEntered(kMethodPlaylists, readerDebugLevel());
    try {
        readPlaylists();
    } catch (const RuntimeException& e) {
        // readPlaylists keeps no step of its own, so its failures are reported under the fixed
        // step "start".
        report(e, kMethodPlaylists, QStringLiteral("start"));
    } catch (const std::exception& e) {
        report(toRuntimeException(e), kMethodPlaylists, QStringLiteral("start"));
    }
}

// Turns each container that is not skipped into a Playlist, with entries that point to the items
// the item pass registered. It opens the databases anew and has to run after that pass, as an item
// the device does not know gives no entry.
void IPodSQLiteReader::readPlaylists() {
    MediaDevice& device = *requireObject(device_, "device");
    if (!Databases_open()) return;
    const QString flags = QStringLiteral("toUser sendErrMsg");
    const auto failed = [&](const char* message, const SqliteError& error) {
        const QString text = QString::fromLatin1(message) + error.text();
        noteFailure(text);
        log(text, flags);
    };

    std::vector<ContainerRow> rows;
    if (SqliteError error; !readContainers(libraryDB_, QStringLiteral("pid"), QString(), rows, error))
        return failed("DB p22iPod get: ", error);
    // Includes the containers that are skipped below, which is why those raise PlaylistsRead too;
    // otherwise progress would fall short of the total.
    PlaylistCount = static_cast<qint32>(rows.size());

    SqliteStatement entries =
        libraryDB_.prepare(QStringLiteral("SELECT * FROM item_to_container WHERE container_pid = ?;"));
    // -1 means not looked up yet. The column is resolved at the first container that is read and
    // kept for the others.
    int cItemPid = -1;

    for (const ContainerRow& row : rows) {
        if (stopRequested()) return;
        if (isSkippedContainer(row)) {
            ++PlaylistsRead;
            continue;
        }
        const auto playlist = playlistOf(row);

        if (entries.ok()) {
            entries.reset();
            entries.bind(1, row.pid);
        }
        // A statement that did not prepare is treated as a failed step, so it is reported at the
        // first container that needs it and not when all are skipped.
        SqliteStatement::Step s = entries.ok() ? entries.step() : SqliteStatement::Step::Error;
        if (s == SqliteStatement::Step::Error) return failed("DB p23iPod get: ", entries.error());
        if (cItemPid < 0) cItemPid = entries.requireColumn(QStringLiteral("item_pid"));

        // Counts only entries whose item was found, so positions have no gaps: if the second of
        // three keys is unknown, the other two get positions 1 and 2. EntryCount still rises by 3.
        qint32 position = 0;
        while (s == SqliteStatement::Step::Row) {
            if (updateWindowOpen()) Threads::sleepMs(1000);
            const QString key = entries.text(cItemPid);
            const std::shared_ptr<MediaItem> item = device.MediaItemById(key);
            if (item) {
                auto entry = std::make_shared<PlaylistEntry>(item);
                entry->position = ++position;
                playlist->entries.push_back(std::move(entry));
            } else {
                log(QStringLiteral("ID not found. This was likely a protected book (old scool): ") + key, QString());
            }
            ++EntryCount;
            // Checked for each entry, so a long playlist does not hold up a cancel. The playlist
            // being filled is dropped, as it has not reached addPlaylist yet.
            if (cancelled()) return;
            s = entries.step();
        }
        if (s == SqliteStatement::Step::Error) return failed("DB p23iPod get: ", entries.error());

        // Added once its entries are complete, so neither a cancel nor a read error leaves a
        // half-filled playlist on the device.
        addPlaylist(device, playlist);
        ++PlaylistsRead;
    }
    // With no containers the loop never raises PlaylistsRead, so it is set to 1 here and no longer
    // looks like a pass that has not begun.
    if (PlaylistCount.load() == 0) ++PlaylistsRead;
}

// --- the benchmark tool's read ---

std::shared_ptr<IPodSQLiteReader> IPodSQLiteReader::readVolumeForTool(const std::shared_ptr<MediaDevice>& device,
                                                                       const FolderItem& volumeFolder) {
    // Sets up a reader by hand and calls ReaderThread_Run directly instead of going through Start.
    // The reader is returned so that the caller can look at its counters and noted failures, which
    // is where failures end up with logging off.
    auto reader = std::make_shared<IPodSQLiteReader>();
    const FolderItem control = volumeFolder.child(QStringLiteral("iPod_Control"));
    reader->setDatabaseFolder(control.child(QStringLiteral("iTunes")).child(QStringLiteral("iTunes Library.itlp")));
    reader->setMusicFolder(control.child(QStringLiteral("Music")));
    reader->setDevice(device);
    // No sleeping between rows, no library step after the playlists, and no log output.
    reader->setOptions({/*pauses*/ false, /*libraryStep*/ false, /*logFailures*/ false});
    // The item pass fetches the category playlists from the device and files items into them, so
    // they have to exist before the run. A device that already has playlists keeps them.
    if (device->PlaylistsByKeyCount() == 0) device->CategoryPlaylists_create();
    if (device->DatabaseKind().isEmpty()) device->setDatabaseKind(kKind);
    reader->setStillChosen([] { return true; });  // no window lets it go
    // Set before the run, as the device counts as reading from here on; runSteps and endSteps
    // clear it.
    device->ReadingF = true;
    reader->ReaderThread_Run();
    return reader;
}
