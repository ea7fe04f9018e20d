#include "readers/ITunesDBReader.h"

#include <QFile>
#include <QThread>
#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

#include "core/AppConstants.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/Services.h"
#include "core/Logger.h"
#include "core/OrderedChunkPool.h"
#include "core/Stopwatch.h"
#include "core/SystemUtils.h"
#include "core/Threads.h"
#include "core/Paths.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "readers/ReaderCommon.h"
#include "readers/SharedReaderTables.h"
#include "readers/TextPool.h"
#include "settings/Prefs.h"

using namespace ITunesDB;

namespace {

const QString kKindIPod = QStringLiteral("iPod, bin\u00E4r DB");
const QString kKindIOS = QStringLiteral("iOS Device, bin\u00E4r DB");
const QString kMethodItems = QStringLiteral("MediaItems_readBinary");
const QString kMethodPlaylists = QStringLiteral("Playlists_readBinary");

// The category keys in the order the pass looks them up.
using namespace SqliteReaderCommon;  // Category and the category playlist keys

Category categoryOf(qint32 kind) {
    return SharedReaderTables::categoryOf(kind, SharedReaderTables::KindList::ITunesDB);
}

// The number at the start of a text, as an unsigned 32-bit value (0 when none).
quint32 leadingNumber(const QString& text) {
    quint64 n = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        n = std::min<quint64>(n * 10 + (c.unicode() - u'0'), 0xFFFFFFFFull);
    }
    return static_cast<quint32>(n);
}

// String types whose texts many tracks share (artists, albums, genres, their sort
// forms, file types): the decode threads keep one copy of each.
bool repeatsAcrossTracks(qint32 type) {
    switch (type) {
    case 3: case 4: case 5: case 6: case 7: case 12: case 13: case 19:
    case 22: case 23: case 28: case 29: case 30: case 31:
        return true;
    default:
        return false;
    }
}

// A disk-mode iPod's volume name in the colon form that starts its media paths.
bool ipodVolumeName(MediaDevice* d, QString* name) {
    if (auto* ipod = dynamic_cast<IPodDiskDevice*>(d)) {
        *name = Paths::swapColonSlash(ipod->Volume.name());
        return true;
    }
    return false;
}

}  // namespace

// The step a pass has reached: a name and, inside a record loop, its number. The text is
// made only when a failure is reported.
struct ITunesDBReader::Step {
    const char* name = "start";
    qint64 number = -1;
    void set(const char* n, qint64 k = -1) {
        name = n;
        number = k;
    }
    QString text() const {
        QString t = QString::fromLatin1(name);
        if (number >= 0) t += QString::number(number);
        return t;
    }
};

// Tracks handed to a decode thread together: enough that the hand-over costs little,
// few enough that the first items show soon.
constexpr size_t kTracksPerChunk = 256;
// What one track takes in the file at the least: a track header of the oldest databases.
constexpr qint64 kSmallestTrackBytes = 156;

struct ITunesDBReader::TrackChunk {
    std::vector<qint64> starts;  // the "mhit" markers, in file order
};

struct ITunesDBReader::DecodedChunk {
    std::vector<std::shared_ptr<MediaItem>> items;
    // Set when the track after the last item failed: the step it reached.
    std::exception_ptr error;
    Step step;
};

ITunesDBReader::ITunesDBReader()
    : ReaderFrame(QStringLiteral("ITunesDBReader.ProgressTimer"), [this] { ProgressTimer_Action(); }) {}

// The last reference may go on the worker thread; the device's must not.
ITunesDBReader::~ITunesDBReader() { MediaDevice::releaseOnMain(std::move(device_)); }

void ITunesDBReader::registerStarters(DeviceLayer& layer) {
    const MediaDevice::ReaderStarter start = [](const std::shared_ptr<MediaDevice>& device) {
        std::make_shared<ITunesDBReader>()->Start(device);
    };
    layer.setReaderStarter(kKindIPod, start);
    layer.setReaderStarter(kKindIOS, start);
}

FolderItem ITunesDBReader::temporaryCopyFor(const FolderItem& tempFolder, const QString& uniqueDeviceID) {
    if (tempFolder.isNull()) return {};
    // child() keeps the name inside the folder: a "/" becomes ":", "." and ".." give nil.
    return tempFolder.child(uniqueDeviceID);
}

// --- the run ---

void ITunesDBReader::Start(std::shared_ptr<MediaDevice> device) {
    // The timer runs from the start, so a read cancelled during the window handshake
    // still ends with its last tick: bar reset, tree rebuilt, done timer started.
    progressTimer_->setPeriod(250);
    progressTimer_->setMode(AppTimer::ModeMultiple);
    timerStarted_ = true;
    startThread(shared_from_this(), std::move(device), QStringLiteral("ITunesDBReader.ReaderThread"));
}

void ITunesDBReader::reportThreadFailure(const RuntimeException& e, const QString& step) {
    report(e, QStringLiteral("ReaderThread_Run"), step);
}

void ITunesDBReader::runSteps(QString& step, const std::shared_ptr<ReadDisplay>& display) {
    Stopwatch watch;
    watch.StartMicro();
    MediaDevice& device = *requireObject(device_, "device");

    step = QStringLiteral("wait for window");
    if (display) {
        if (AppTimer* readTimer = display->DatabaseReadTimer()) {
            readTimer->setMode(AppTimer::ModeMultiple);
            while (readTimer->mode() == AppTimer::ModeMultiple) {
                if (cancelled()) return;
                readTimer->waitWhileMode(AppTimer::ModeMultiple, 250);
            }
        }
    }
    if (cancelled()) return;

    step = QStringLiteral("database file");
    if (device.DatabaseKind() == kKindIOS) {
        if (!iTunesDB_copyFromDevice()) return;
    } else if (device.DatabaseKind() == kKindIPod) {
        if (auto* ipod = dynamic_cast<IPodDiskDevice*>(&device)) DatabaseFile = ipod->DatabaseFile;
    }

    step = QStringLiteral("items");
    log(QStringLiteral("Reading media items..."), QStringLiteral("toUser"));
    if (display)
        display->CountLabel_SetText(ReaderCommon::countLabelText(QStringLiteral("Reading media items...")), true);
    MediaItems_readBinary();
    if (stopRequested()) return;

    const auto itemCount = [&] {
        return device.MediaItemsByIdCount();
    };
    if (readerDebugLevel() >= 1) {
        watch.elapsedMicroSeconds_restart(device.DeviceName() + QStringLiteral(" reading iDevice DB(") + device.DatabaseKind() +
                                          QStringLiteral(": ") + QString::number(itemCount()) +
                                          QStringLiteral(" songs)"));
    } else {
        log(QStringLiteral("Got ") + QString::number(itemCount()) + QStringLiteral(" media items."),
            QStringLiteral("toUser"));
    }

    step = QStringLiteral("playlists");
    log(QStringLiteral("Reading playlists..."), QStringLiteral("toUser"));
    if (display)
        display->CountLabel_SetText(ReaderCommon::countLabelText(QStringLiteral("Reading playlists...")), true);
    Playlists_readBinary();
    if (stopRequested()) return;

    const auto playlistCount = [&] {
        return static_cast<qint64>(device.PlaylistsCount());
    };
    if (readerDebugLevel() >= 1) {
        watch.elapsedMicroSeconds_restart(device.DeviceName() + QStringLiteral(" reading iDevice DB(") + device.DatabaseKind() +
                                          QStringLiteral(": ") + QString::number(playlistCount()) +
                                          QStringLiteral(" playlist)"));
    } else {
        log(QStringLiteral("Got ") + QString::number(playlistCount()) + QStringLiteral(" playlists with ") +
                QString::number(EntryCount.load()) + QStringLiteral(" playlist entries."),
            QStringLiteral("toUser"));
    }

    step = QStringLiteral("library");
    if (options_.libraryStep) {
        Logger::sendStatMsg(QStringLiteral("DeviceMediaCount(") + QString::number(itemCount()) + QStringLiteral(")") +
                            QStringLiteral(" PlaylistCount(") + QString::number(playlistCount()) +
                            QStringLiteral(")") + QStringLiteral(" PlaylistEntryCount(") +
                            QString::number(EntryCount.load()) + QStringLiteral(")"));
    }
    // Cleared before the library step: both of its calls do nothing while the device reads.
    device.ReadingF = false;
    if (!options_.libraryStep) return;
    // From here a Cancel no longer waits for this thread, so its flag is noted at once.
    if (!afterRead(device, [this] { return cancelled(); }, &step)) endedCancelled_ = true;
}

void ITunesDBReader::endSteps(const std::shared_ptr<ReadDisplay>& display) {
    // Noted before ReadingF clears: a Cancel clears its flag only after that, and the
    // last progress tick may come later still.
    if (device_ && device_->ReadCancelF.load()) endedCancelled_ = true;
    if (device_) device_->ReadingF = false;
    if (display) display->CountLabel_SetText(QString(), false);
}

void ITunesDBReader::ProgressTimer_Action() {
    progressTick([this] { return Progress(); }, [this] { return endedCancelled_.load(); });
}

int ITunesDBReader::Progress() const {
    return ReaderCommon::progress(ItemsRead.load(), ItemCount.load(), PlaylistsRead.load(), PlaylistCount.load());
}

bool ITunesDBReader::iTunesDB_copyFromDevice() {
    QString why;
    const FolderItem temp = ReaderCommon::temporaryFolder(tempFolderOverride_, constants(), &why);
    if (temp.isNull()) {
        DatabaseFile = FolderItem();
        log(QStringLiteral("DB reading(x9): ") + why, QStringLiteral("toUser FontRed sendErrMsg"));
        noteFailure(QStringLiteral("DB reading(x9): ") + why);
        return false;
    }
    DatabaseFile = temporaryCopyFor(temp, device_ ? device_->UniqueDeviceID() : QString());
    QString result = QStringLiteral("Error: no temporary file for the device database");
    auto* ios = dynamic_cast<IOSDevice*>(device_.get());
    if (ios && !DatabaseFile.isNull()) {
        if (const auto copy = ReaderCommon::iOSDatabaseCopy()) result = copy(*ios, DatabaseFile);
        else result = MobileDeviceLink::MediaItem_copyFromDevice(ios->AFCConnection, ios->DatabasePath, DatabaseFile, true);
    }
    if (result == QStringLiteral("copied")) return true;
    log(QStringLiteral("DB reading(x9): ") + result, QStringLiteral("toUser FontRed sendErrMsg"));
    noteFailure(QStringLiteral("DB reading(x9): ") + result);
    return false;
}

// --- shared by both passes ---

bool ITunesDBReader::cancelled() const { return device_ && device_->ReadCancelF.load(); }

bool ITunesDBReader::stopRequested() const { return cancelled() || !deviceStillChosen(); }


bool ITunesDBReader::updateWindowOpen() const {
    if (!options_.pauses) return false;
    const auto display = ReaderCommon::readDisplay();
    return display && display->UpdateWindowOpen();
}

void ITunesDBReader::log(const QString& message, const QString& flags) const {
    if (options_.logFailures) Logger::lg(message, flags);
}

void ITunesDBReader::report(const RuntimeException& e, const QString& method, const QString& step) {
    noteFailure(method + QStringLiteral("(") + step + QStringLiteral("): ") + e.Message);
    if (options_.logFailures) ExceptionReporter::HandleException(e, method, step, true, true, true);
}

bool ITunesDBReader::loadImage(Image& image, const QByteArray* bytes) {
    LoadStatus status = LoadStatus::Ok;
    if (!bytes) {
        if (DatabaseFile.isNull() || !DatabaseFile.exists()) {
            status = LoadStatus::FileMissing;
        } else if (!ReaderCommon::isRegularFile(DatabaseFile.posixPath())) {
            image = Image::ofFile(DatabaseFile.posixPath());  // refuses it: "Cannot open ..."
        } else if (DatabaseFile.length() == 0) {
            status = LoadStatus::FileEmpty;
        } else {
            image = Image::ofFile(DatabaseFile.posixPath());
        }
    } else if (bytes->isEmpty()) {
        status = LoadStatus::FileEmpty;
    } else {
        image = Image(*bytes);
    }
    if (status == LoadStatus::Ok) status = checkImage(image, nullptr);
    if (status != LoadStatus::Ok) {
        log(loadMessage(status), QStringLiteral("toUser FontRed"));
        noteFailure(loadMessage(status));
        return false;
    }
    return true;
}

// --- the media-item pass ---

void ITunesDBReader::MediaItems_readBinary() { runItemsPass(nullptr); }
void ITunesDBReader::MediaItems_readImage(const QByteArray& bytes) { runItemsPass(&bytes); }

void ITunesDBReader::runItemsPass(const QByteArray* bytes) {
    Step step;
    ExceptionReporter::logEntered(kMethodItems, readerDebugLevel());
    try {
        Image image;
        // The categories are looked up first: a missing one is a failure before any item.
        const CategoryPlaylists categories = CategoryPlaylists::fetch(*requireObject(device_, "device"));
        if (!loadImage(image, bytes)) return;
        readItems(image, categories, step);
    } catch (const RuntimeException& e) {
        report(e, kMethodItems, step.text());
    } catch (const std::exception& e) {
        report(toRuntimeException(e), kMethodItems, step.text());
    }
}

void ITunesDBReader::readItems(const Image& image, const CategoryPlaylists& categories, Step& step) {
    MediaDevice& device = *device_;
    locationRule_ = LocationRule::None;
    if (dynamic_cast<IOSDevice*>(&device)) locationRule_ = LocationRule::IOS;
    else if (ipodVolumeName(&device, &volumeName_)) locationRule_ = LocationRule::IPod;

    qint64 mhbdAt = 0;
    checkImage(image, &mhbdAt);
    qint64 pos = findSection(image, mhbdAt, 1);
    if (pos < 0) return;

    step.set("mhlt");
    const ListHeader list = readListHeader(image, pos, kTrackListMarker);
    ItemCount = list.count;
    pos = list.next;
    {
        // Room for the announced tracks, as far as the file can hold them: the count is
        // only what the file says.
        const qsizetype expected = static_cast<qsizetype>(
            std::clamp<qint64>(list.count, 0, image.size() / kSmallestTrackBytes));
        categories.registered->reserve(static_cast<size_t>(expected));
        std::lock_guard<std::recursive_mutex> lock(device.ModelLock);
        Playlist& all = *categories.lists[All];
        all.items.reserve(all.items.size() + static_cast<size_t>(expected));
        all.itemKeys.reserve(all.itemKeys.count() + expected);
    }

    // The walk below checks every record on this thread, in file order, and hands the
    // tracks it has passed to the decode threads in chunks; the decoded items are added
    // to the device here, in file order. A failure is reported at the first track that
    // fails, walk or decode, after every track before it has been added.
    const int threads = options_.decodeThreads > 0
                            ? options_.decodeThreads
                            : std::clamp(static_cast<int>(std::thread::hardware_concurrency()) - 1, 1, 2);
    struct DecodeThread {
        std::optional<Image> image;
        TextPool texts;
    };
    std::vector<DecodeThread> decoders(static_cast<size_t>(threads));
    OrderedChunkPool<TrackChunk, DecodedChunk> pool(threads, [this, &image, &decoders](TrackChunk&& chunk, int worker) {
        DecodedChunk out;
        try {
            DecodeThread& own = decoders[static_cast<size_t>(worker)];
            out.step.set("mhit");
            if (!own.image) own.image.emplace(image.independent());
            out.items.reserve(chunk.starts.size());
            for (qint64 at : chunk.starts) out.items.push_back(decodeTrack(*own.image, at, own.texts, out.step));
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });

    qint32 added = 0;
    // Adds the decoded chunks that are ready (all of them with `wait`); false when the
    // read is to stop.
    auto addDecoded = [&](bool wait) -> bool {
        while (auto chunk = pool.next(wait)) {
            for (const auto& item : chunk->items) {
                if (stopRequested()) return false;
                if (updateWindowOpen()) Threads::sleepMs(1000);
                const Category category = categoryOf(item->mediaKind);
                registerAndFile(device, categories, item, category);
                if (category == Unknown && options_.libraryStep)
                    Logger::sendErrMsg(unknownCategoryLine(QStringLiteral("iPod b"), *item));
                ItemsRead = ++added;
            }
            if (chunk->error) {
                step = chunk->step;
                std::rethrow_exception(chunk->error);
            }
        }
        return true;
    };

    std::exception_ptr walkError;
    TrackChunk chunk;
    for (qint32 j = 1; j <= list.count; ++j) {
        if (stopRequested()) return;
        try {
            chunk.starts.push_back(walkTrack(image, pos, step));
        } catch (...) {
            walkError = std::current_exception();
            break;
        }
        if (chunk.starts.size() == kTracksPerChunk) {
            pool.submit(std::move(chunk));
            chunk = TrackChunk();
            if (!addDecoded(false)) return;
        }
    }
    if (!chunk.starts.empty()) pool.submit(std::move(chunk));
    pool.finish();
    if (!addDecoded(true)) return;
    if (walkError) std::rethrow_exception(walkError);  // `step` still names where the walk failed
}

qint64 ITunesDBReader::walkTrack(const Image& image, qint64& pos, Step& step) const {
    step.set("mhit");
    const qint64 at = image.require(pos, kTrackMarker);
    const TrackRecord t = readTrack(image, at);
    step.set("mhods");
    pos = t.next;
    for (qint32 k = 1; k <= t.stringCount; ++k) {
        step.set("mhod: ", k);
        const StringRecord s = readStringHeader(image, image.require(pos, kDataObjectMarker));
        if (isTrackTextType(s.type)) {
            step.set("mhod get: ", k);
            stringBytes(image, s);
        }
        pos = s.next;
    }
    return at;
}

std::shared_ptr<MediaItem> ITunesDBReader::decodeTrack(const Image& image, qint64 at, TextPool& texts, Step& step) const {
    auto item = std::make_shared<MediaItem>(false);
    MediaItem& it = *item;

    step.set("mhit");
    const TrackRecord t = readTrack(image, at);

    step.set("props");
    it.trackID = t.trackID;
    it.itemKey = QString::number(t.trackID);
    it.compilation = t.compilation;
    it.rating = static_cast<quint32>(Rating_convert(t.rating));
    it.dateModified = MacDate_toText(t.dateModified);
    it.size = t.size;
    it.totalTimeText = texts.shared(SystemUtils::secondsToTimeText(t.durationMs / 1000, false, true));
    it.trackNumber = t.trackNumber;
    it.trackCount = t.trackCount;
    it.year = t.year;
    it.bitRate = t.bitRate;
    it.sampleRate = t.sampleRate;
    it.volume = t.volume;
    it.startTime = static_cast<quint64>(t.startTimeMs) * 1000;
    it.stopTime = static_cast<quint64>(t.stopTimeMs) * 1000;
    it.playCount = t.playCount;
    it.datePlayed = MacDate_toText(t.datePlayed);
    it.discNumber = static_cast<quint32>(t.discNumber);
    it.discCount = t.discCount;
    it.dateAdded = MacDate_toText(t.dateAdded);
    it.persistentID = static_cast<qint64>(t.persistentID);
    it.bpm = t.bpm;
    it.artworkCount = t.artworkCount;
    it.artworkSize = t.artworkSize;
    it.dateReleased = MacDate_toText(t.dateReleased);
    it.skipCount = t.skipCount;
    it.dateSkipped = MacDate_toText(t.dateSkipped);
    it.hasArtwork = t.hasArtwork;
    it.excludeFromShuffle = t.excludeFromShuffle;
    it.rememberBookmark = t.rememberBookmark;
    it.persistentID2 = t.persistentID2;
    it.hasLyrics = t.hasLyrics;
    it.isMovie = t.isMovie;
    it.mediaKind = t.mediaKind;
    it.seasonNumber = t.seasonNumber;
    it.episodeNumber = t.episodeNumber;
    it.isProtected = t.isProtected;

    step.set("mhods");
    qint64 pos = t.next;
    for (qint32 k = 1; k <= t.stringCount; ++k) {
        step.set("mhod: ", k);
        const StringRecord s = readStringHeader(image, image.require(pos, kDataObjectMarker));
        // Types without a text (15, 16 and every type the track does not use) are
        // passed over by their length; their +28 is not a text length.
        if (isTrackTextType(s.type)) {
            step.set("mhod get: ", k);
            const QByteArrayView raw = stringBytes(image, s);
            step.set("mhod get u: ", k);
            const QString text = repeatsAcrossTracks(s.type) ? texts.fromBytes(raw, &UTF16_toUTF8) : UTF16_toUTF8(raw);
            step.set("mhod assign: ", k);
            assignText(it, s.type, text);
        }
        pos = s.next;
    }
    it.fileExtension = texts.shared(it.fileExtension);

    if (t.discNumber > 0 && it.discCount == 0) it.discCount = static_cast<quint32>(t.discNumber);
    return item;
}

void ITunesDBReader::assignText(MediaItem& it, qint32 type, const QString& text) const {
    switch (type) {
    case 1: it.name = text; break;
    case 2: setLocation(it, text); break;
    case 3: it.album = text; break;
    case 4: it.artist = text; break;
    case 5: it.genre = text; break;
    case 6: it.fileType = text; break;
    case 7: it.eqPreset = text; break;
    case 8: it.comment = text; break;
    case 12: it.composer = text; break;
    case 13: it.grouping = text; break;
    case 14: it.description = text; break;
    case 18: it.subtitle = text; break;
    case 19: it.show = text; break;
    case 20: it.episodeIDNumber = leadingNumber(text); break;
    case 22: it.albumArtist = text; break;
    case 23: it.sortArtist = text; break;
    case 27: it.sortName = text; break;
    case 28: it.sortAlbum = text; break;
    case 29: it.sortAlbumArtist = text; break;
    case 30: it.sortComposer = text; break;
    case 31: it.sortShow = text; break;
    default: break;
    }
}

void ITunesDBReader::setLocation(MediaItem& it, const QString& location) const {
    switch (locationRule_) {
    case LocationRule::IOS: it.sourcePath = QString(location).replace(QLatin1Char(':'), QLatin1Char('/')); break;
    case LocationRule::IPod: {
        // Exact size: one is kept per item.
        QString path;
        path.reserve(volumeName_.size() + location.size());
        path += volumeName_;
        path += location;
        it.sourcePath = std::move(path);
        break;
    }
    case LocationRule::None: break;
    }
    it.fileExtension = MediaItem::extensionFromLocation(location);
}

// --- the playlist pass ---

void ITunesDBReader::Playlists_readBinary() { runPlaylistsPass(nullptr); }
void ITunesDBReader::Playlists_readImage(const QByteArray& bytes) { runPlaylistsPass(&bytes); }

void ITunesDBReader::runPlaylistsPass(const QByteArray* bytes) {
    Step step;
    ExceptionReporter::logEntered(kMethodPlaylists, readerDebugLevel());
    try {
        requireObject(device_, "device");
        Image image;
        if (!loadImage(image, bytes)) return;
        readPlaylists(image, step);
    } catch (const RuntimeException& e) {
        report(e, kMethodPlaylists, step.text());
    } catch (const std::exception& e) {
        report(toRuntimeException(e), kMethodPlaylists, step.text());
    }
}

QString ITunesDBReader::uniquePlaylistKey(quint16 key) {
    MediaDevice& device = *device_;
    const QString wanted = QString::number(key);
    if (!device.PlaylistByKey(wanted)) return wanted;
    // Past the 16-bit range nothing read from the file can take the key later.
    while (device.PlaylistByKey(QString::number(nextFreeKey_))) ++nextFreeKey_;
    return QString::number(nextFreeKey_++);
}

void ITunesDBReader::readPlaylists(const Image& image, Step& step) {
    MediaDevice& device = *device_;
    static const QString droppedName = QStringLiteral("iTunes\u00A0U");

    qint64 mhbdAt = 0;
    checkImage(image, &mhbdAt);
    step.set("mhsd");
    qint64 pos = findSection(image, mhbdAt, 2);
    if (pos < 0) return;

    step.set("mhlp");
    const ListHeader list = readListHeader(image, pos, kPlaylistListMarker);
    PlaylistCount = list.count;
    pos = list.next;

    for (qint32 j = 1; j <= list.count; ++j) {
        if (stopRequested()) return;
        auto playlist = std::make_shared<Playlist>();

        step.set("mhyp");
        const qint64 at = image.require(pos, kPlaylistMarker);
        pos = at;
        PlaylistRecord rec = readPlaylist(image, at);
        step.set("playlist props");
        readPlaylistProps(image, rec);
        if (rec.skipped) {
            pos = advance(at, rec.totalLength, kPlaylistMarker);
            continue;
        }

        step.set("pl mhod read");
        QString name;
        for (qint32 k = 1; k <= rec.stringCount; ++k) {
            step.set("pl mhod: ", k);
            const StringRecord s = readStringHeader(image, image.require(pos, kDataObjectMarker));
            step.set("pl mhod assign: ", k);
            if (s.type == 1) {
                step.set("pl mhod get: ", k);
                const QByteArrayView raw = stringBytes(image, s);
                step.set("pl mhod get u: ", k);
                name = UTF16_toUTF8(raw);
            } else if (s.type == 50 || s.type == 51) {
                playlist->isSmart = true;
            }
            pos = s.next;
        }
        playlist->name = name;

        qint32 position = 0;
        for (qint32 m = 1; m <= rec.entryCount; ++m) {
            if (updateWindowOpen()) Threads::sleepMs(1000);
            step.set("mhip: ", m);
            const EntryRecord e = readEntry(image, image.require(pos, kPlaylistEntryMarker));
            // The key text for the look-up only, in a buffer of this loop: no allocation
            // for each of tens of thousands of entries.
            char16_t digits[10];
            qsizetype n = std::size(digits);
            for (quint32 v = e.trackID;; v /= 10) {
                digits[--n] = static_cast<char16_t>(u'0' + v % 10);
                if (v < 10) break;
            }
            const QString key = QString::fromRawData(reinterpret_cast<const QChar*>(digits + n), std::size(digits) - n);
            const std::shared_ptr<MediaItem> item = device.MediaItemById(key);
            if (item) {
                auto entry = std::make_shared<PlaylistEntry>(item);
                entry->position = ++position;
                playlist->entries.push_back(std::move(entry));
            } else {
                log(QStringLiteral("The playlist entry ID is nowhere found (") + key + QStringLiteral("). Playlist: ") +
                        name,
                    QString());
            }
            ++EntryCount;
            if (cancelled()) return;
            pos = e.next;
        }
        // A playlist without string or entry records leaves the position on its own
        // marker; the next search must not find it again.
        pos = std::max(pos, at + 4);

        step.set("append obj");
        if (name != droppedName) {
            std::lock_guard<std::recursive_mutex> lock(device.ModelLock);
            playlist->itemKey = uniquePlaylistKey(rec.key);
            device.addPlaylist(playlist);
        }
        PlaylistsRead = j;
    }
    if (PlaylistCount.load() == 0) ++PlaylistsRead;
}
