/*
 * Plays the part of a scriptable music player: it takes a named request with text parameters,
 * works on a track library, attached devices and a simulated player, and returns a text or an
 * error number. handle() first lets a planned fault answer, then dispatch() checks name, parameter
 * count and source before calling the method for it. Device sources are re-read on demand and get
 * their ids here, while the player works out its position from a clock and needs no timer.
 * StandInEngine runs the same service in-process under a lock.
 */
#include "itunes_standin/StandInService.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <csignal>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <thread>
#include <unordered_map>

#include "core/Paths.h"
#include "itunes_standin/AudioLength.h"
#include "itunes_standin/FileTags.h"

namespace {
using TrackProperties::Def;

const QString kGetPropDelim = QStringLiteral("#\n;");
const QString kFieldSep = QStringLiteral("**#--#**");
const QString kSourceSep = QStringLiteral("\n**********\n");

QString trackMissing(const QString& id) { return QStringLiteral("Can’t get track id %1.").arg(id); }

AppleScriptReply refuse(const QString& why) { return AppleScriptReply::fail(-50, why); }

// A write the database refused: a full disk as the Mac names it (-34), anything else -2700.
AppleScriptReply libraryRefused(const SqliteException& e) {
    // Extended SQLite codes keep the primary code in the low byte: 269 is 256 + 13, so it counts
    // as full too.
    const bool full = (e.ErrorNumber & 0xff) == 13;  // SQLITE_FULL
    return AppleScriptReply::fail(full ? -34 : -2700,
                                  QStringLiteral("The library could not be changed: %1 (%2)").arg(e.Message).arg(e.ErrorNumber));
}

// Shared by copyToPart(), which creates these files, and removeOwnTemporaries(), which deletes
// whatever matches. The leading dot also hides a copy in progress from ordinary listings.
const QString kPartPrefix = QStringLiteral(".ferrylark-part-");

// Copies a file next to its final name under a temporary one, so a copy cut short never
// shows under a real name; the caller renames it into place.
bool copyToPart(const QString& from, const QString& folder, QString* part) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) return false;
    for (int n = 0; n < 100; ++n) {
        const QString name =
            folder + '/' + kPartPrefix + QString::number(QRandomGenerator::global()->generate64(), 36);
        QFile out(name);
        // NewOnly refuses an existing file, so nothing is ever overwritten. A taken name leads to
        // another random one, up to 100 times; any other reason to fail would repeat, so it ends
        // the search.
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(name)) continue;
            return false;
        }
        *part = name;
        QByteArray chunk;
        bool ok = true;
        while (ok && !(chunk = in.read(1 << 20)).isEmpty()) ok = out.write(chunk) == chunk.size();
        // read() returns an empty chunk at the end of the file and on an error alike, so the error
        // state has to tell them apart. The fsync puts the data on disk before the caller gives
        // the file its real name.
        ok = ok && in.error() == QFileDevice::NoError && out.flush() && ::fsync(out.handle()) == 0;
        out.close();
        // A failed copy is removed here although part still holds its name, so part is of use to
        // the caller only when the result is true.
        if (!ok) QFile::remove(name);
        return ok;
    }
    return false;
}

// Accepts surrounding spaces and a sign. Text that is no number, or too large for 64 bits, returns
// false and leaves 0 in id.
bool parseId(const QString& text, qint64* id) {
    bool ok = false;
    *id = text.trimmed().toLongLong(&ok);
    return ok;
}

AppleScriptReply noCoercion(const QString& text, const QString& type) {
    return AppleScriptReply::fail(-1700, QStringLiteral("Can’t make \"%1\" into type %2.").arg(text, type));
}

// Keeps a name usable as one folder or file name of the media folder.
QString safeName(QString name, const QString& fallback) {
    // A slash would split the name into folders and a NUL would end it early in system calls.
    name.replace('/', '_');
    name.replace(QChar(0), '_');
    name = name.trimmed();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return fallback;
    // Keeps the file visible and out of reach of the pattern for temporary copies: ".abc" becomes
    // "_abc".
    if (name.startsWith('.')) name.replace(0, 1, '_');
    return name.left(200);
}

// Collects the plain user playlists whose names match; smart, special and folder rows are passed
// over. An empty prefix matches every non-empty name, which matters because removeByPrefix()
// deletes what this returns.
std::vector<qint64> libraryPlaylistsWithPrefix(StandInLibrary& lib, const QString& prefix) {
    std::vector<qint64> ids;
    for (const auto& p : lib.playlists()) {
        if (p.kind != StandInLibrary::Kind::User || p.smart || p.specialKind != QLatin1String("none")) continue;
        // Literal comparison, ignoring case as AppleScript's "starts with" does.
        if (p.name.startsWith(prefix, Qt::CaseInsensitive)) ids.push_back(p.id);
    }
    return ids;
}

}  // namespace

// ---- player --------------------------------------------------------------------------

StandInPlayer::StandInPlayer(Clock clock) : clock_(std::move(clock)) {
    // A caller may pass its own clock to control time. Otherwise milliseconds are counted from
    // construction on a timer that changes to the wall clock do not disturb.
    if (!clock_) {
        auto start = std::make_shared<QElapsedTimer>();
        start->start();
        clock_ = [start] { return start->elapsed(); };
    }
}

// Ends playback after the fact: no timer runs, so each method that reads or changes the state
// calls this first. Started at 50 s with finish 200, a track is at 150 after 100 seconds; after
// 150 seconds it has reached 200, and the next call makes it Stopped at position 0.
void StandInPlayer::settle() const {
    if (state_ != State::Playing) return;
    const double pos = base_ + double(clock_() - startedMs_) / 1000.0;
    if (pos >= finish_) {
        state_ = State::Stopped;
        base_ = 0;
    }
}

void StandInPlayer::play(qint64 sourceId, qint64 trackId, double finishSeconds, double fromSeconds) {
    sourceId_ = sourceId;
    trackId_ = trackId;
    finish_ = std::max(0.0, finishSeconds);
    // finish_ is set first because it is the upper bound here, and it is never negative, as clamp
    // needs its bounds in order.
    base_ = std::clamp(fromSeconds, 0.0, finish_);
    startedMs_ = clock_();
    // A track without length never enters Playing.
    state_ = finish_ > 0 ? State::Playing : State::Stopped;
}

void StandInPlayer::pause() {
    settle();
    if (state_ != State::Playing) return;
    // Must come before the state changes: once Paused, position() returns base_ alone and the time
    // played since the start would be lost.
    base_ = position();
    state_ = State::Paused;
}

void StandInPlayer::setPosition(double seconds) {
    settle();
    base_ = std::clamp(seconds, 0.0, finish_);
    // Restarts the count from the new place; otherwise the seconds played before the jump would be
    // added to it again.
    startedMs_ = clock_();
}

StandInPlayer::State StandInPlayer::state() const {
    settle();
    return state_;
}

double StandInPlayer::position() const {
    settle();
    // The clock is read a second time after settle() and may have passed the end by then, hence
    // the upper bound.
    if (state_ == State::Playing) return std::min(finish_, base_ + double(clock_() - startedMs_) / 1000.0);
    return base_;
}

// ---- faults --------------------------------------------------------------------------

void StandInFaults::crashAt(const QString& point) const {
    // SIGKILL cannot be caught, so no destructor or cleanup runs, just as when the process is
    // killed from outside. The points are named by the calls in addMediaFile().
    if (!crashPoint.isEmpty() && crashPoint == point) ::raise(SIGKILL);
}

// The first rule that fits and has uses left supplies the error. A handler of "*" fits every
// request, and an empty property fits any property.
bool StandInFaults::take(const AppleScriptRequest& r, int* number, QString* message) {
    for (auto it = fails.begin(); it != fails.end(); ++it) {
        const bool handler = it->handler == QLatin1String("*") || it->handler.compare(r.handler, Qt::CaseInsensitive) == 0;
        const bool property = it->property.isEmpty() || it->property.compare(r.property, Qt::CaseInsensitive) == 0;
        if (!handler || !property || it->times <= 0) continue;
        *number = it->number;
        *message = it->message;
        // A rule with times 2 fails two matching requests and then disappears. Erasing invalidates
        // the iterator, which is why the loop is left right after.
        if (--it->times <= 0) fails.erase(it);
        return true;
    }
    return false;
}

// ---- service -------------------------------------------------------------------------

StandInService::StandInService(std::unique_ptr<StandInLibrary> library, std::shared_ptr<DeviceSourceProvider> devices,
                               StandInPlayer::Clock clock)
    : library_(std::move(library)), devices_(std::move(devices)), player_(std::move(clock)) {
    // The library's own source; device sources get ids far above the library's.
    librarySourceId_ = 64;
    // Device sources and their tracks draw from this one counter, so no two of them share an id.
    nextDeviceId_ = 1'000'000'000;
}

const std::vector<DeviceSource>& StandInService::sources() {
    std::vector<DeviceSource> fresh;
    // A false result leaves sources_ untouched, so ids given out earlier stay valid until the
    // provider reports a new list.
    if (devices_ && devices_->refresh(&fresh)) {
        for (DeviceSource& s : fresh) {
            // A source is recognised by its key and keeps its id across refreshes, even if it was
            // absent from a list in between, because the map is not pruned.
            auto it = sourceIdByKey_.constFind(s.key);
            if (it != sourceIdByKey_.constEnd()) {
                s.id = *it;
            } else {
                s.id = nextDeviceId_++;
                sourceIdByKey_.insert(s.key, s.id);
            }
            // Track ids of a re-read device are new: ids are never reused.
            for (auto& t : s.tracks) t.id = nextDeviceId_++;
        }
        sources_ = std::move(fresh);
    }
    return sources_;
}

// The pointer leads into sources_, so it is good only until the next call of sources() or
// findSource(), either of which may replace the list.
DeviceSource* StandInService::findSource(qint64 id) {
    sources();
    for (auto& s : sources_)
        if (s.id == id) return &s;
    return nullptr;
}

AppleScriptReply StandInService::handle(const AppleScriptRequest& r) {
    int number = 0;
    QString message;
    // Comes before dispatch(), so a planned failure changes nothing in the library and also works
    // for names no handler has.
    if (faults_.take(r, &number, &message)) return AppleScriptReply::fail(number, message);
    try {
        return dispatch(r);
    } catch (const SqliteException& e) {
        return libraryRefused(e);
    } catch (const RuntimeException& e) {
        return AppleScriptReply::fail(-2700, e.Message);
    } catch (const std::exception& e) {
        return AppleScriptReply::fail(-2700, QString::fromLocal8Bit(e.what()));
    }
}

AppleScriptReply StandInService::dispatch(const AppleScriptRequest& r) {
    // Maps lower-case handler names to their parameter counts. The handlers index params without
    // checking, so these counts protect them; -1 leaves the count open, and createPlaylist() then
    // checks it itself.
    static const std::map<QString, int> counts{
        {"itunes_responsive", 1}, {"getproperties", 1}, {"getdevices", 1}, {"removedisconnectedtracks", 1},
        {"countdisconnectedtracks", 1}, {"addmediafile", 1}, {"getmeta", 1}, {"setmeta", 2},
        {"playlistsremovebyprefix", 2},
        {"addtracktoplaylist", 2}, {"setvolume", 1}, {"pause", 1}, {"playtrack", 2}, {"settrackposition", 1},
        {"dosomething", 1}, {"s2554", -1}, {"s1324", -1}, {"version", -1}};
    const QString h = r.handler.toLower();
    auto c = counts.find(h);
    if (c == counts.end())
        return AppleScriptReply::fail(-1708, QStringLiteral("«script» doesn’t understand the “%1” message.").arg(r.handler));
    if (c->second >= 0 && r.params.size() != c->second) return refuse(QStringLiteral("wrong number of parameters"));
    if (!r.source.isEmpty()) {
        qint64 dummy = 0;
        static const QRegularExpression nonDigit(QStringLiteral("[^0-9]"));
        // parseId() catches numbers that overflow, the pattern catches the spaces and signs it
        // would accept: "+64" parses but is refused. An empty source means the library.
        if (!parseId(r.source, &dummy) || r.source.contains(nonDigit))
            return refuse(QStringLiteral("bad source id"));
    }

    if (h == QLatin1String("itunes_responsive")) return AppleScriptReply::ok(QStringLiteral("true"));
    if (h == QLatin1String("version")) return AppleScriptReply::ok(kVersion);
    if (h == QLatin1String("getproperties")) return getProperties(r);
    if (h == QLatin1String("getdevices")) return getDevices();
    if (h == QLatin1String("removedisconnectedtracks")) return removeDisconnected();
    if (h == QLatin1String("countdisconnectedtracks")) return countDisconnected();
    if (h == QLatin1String("addmediafile")) return addMediaFile(r);
    if (h == QLatin1String("getmeta")) return getmeta(r);
    if (h == QLatin1String("setmeta")) return setmeta(r);
    if (h == QLatin1String("playlistsremovebyprefix")) return removeByPrefix(r);
    if (h == QLatin1String("addtracktoplaylist")) return addToPlaylist(r);
    if (h == QLatin1String("s2554")) return playlistsReply();
    if (h == QLatin1String("s1324")) return createPlaylist(r);
    if (h == QLatin1String("setvolume")) return setVolume(r);
    if (h == QLatin1String("pause")) {
        player_.pause();
        return AppleScriptReply::ok({});
    }
    if (h == QLatin1String("playtrack")) return playTrack(r);
    if (h == QLatin1String("settrackposition")) return setTrackPosition(r);
    // Reached by dosomething, the one name left. A name added to the table without a branch above
    // would end up here too.
    return doSomething(r);
}

AppleScriptReply StandInService::getProperties(const AppleScriptRequest& r) {
    const Def* def = TrackProperties::find(r.property);
    if (!def) return refuse(QStringLiteral("unknown property"));
    QStringList values;
    qint64 sourceId = 0;
    // The library's own id and an empty source lead to the same column; any other id is looked up
    // among the devices.
    if (r.source.isEmpty() || (parseId(r.source, &sourceId) && sourceId == librarySourceId_)) {
        values = library_->column(*def);
    } else {
        DeviceSource* s = findSource(sourceId);
        if (!s) return AppleScriptReply::fail(-1728, QStringLiteral("Can’t get source id %1.").arg(r.source));
        const int index = TrackProperties::indexOf(def);
        for (const auto& t : s->tracks) {
            // The id was assigned in sources() and lives outside the track's values, so it needs
            // its own case.
            if (def->name == QLatin1String("id")) {
                values << QString::number(t.id);
            } else {
                // A device track may carry fewer values than there are properties, or invalid
                // ones; both fall back to the property's default, so every track still gives one
                // value and the columns of different properties line up.
                const QVariant v = size_t(index) < t.values.size() ? t.values[size_t(index)] : QVariant();
                values << TrackProperties::toText(*def, v.isValid() ? v : TrackProperties::defaultValue(*def));
            }
        }
    }
    if (values.isEmpty()) return AppleScriptReply::ok({});
    // The delimiter also stands before the first value, so a single empty value still differs from
    // the empty reply for no tracks.
    return AppleScriptReply::ok(kGetPropDelim + values.join(kGetPropDelim));
}

AppleScriptReply StandInService::getDevices() {
    QStringList lines;
    for (const auto& s : sources()) {
        int userPlaylists = 0;
        for (const auto& p : s.playlists) userPlaylists += p.specialKind == QLatin1String("none");
        // Decimal gigabytes to three places: 15,931,539,456 bytes are 15931.539 megabytes, rounded
        // to 15932, giving 15.932.
        const double gb = std::round(double(s.capacityBytes) / 1000.0 / 1000.0) / 1000.0;
        lines << QStringList{QString::number(s.id), s.name, TrackProperties::realText(gb),
                             QString::number(userPlaylists), QString::number(s.tracks.size())}
                     .join(kFieldSep);
    }
    if (lines.isEmpty()) return AppleScriptReply::ok(QStringLiteral("no device found"));
    return AppleScriptReply::ok(lines.join(kSourceSep));
}

AppleScriptReply StandInService::countDisconnected() {
    const int count = library_->countDisconnected();
    // A negative count means failure, while 0 is a proper answer. removeDisconnected() follows the
    // same rule.
    if (count < 0) return refuse(QStringLiteral("the library could not be read"));
    return AppleScriptReply::ok(QString::number(count));
}

AppleScriptReply StandInService::removeDisconnected() {
    const int removed = library_->removeDisconnected();
    if (removed < 0) return refuse(QStringLiteral("the library could not be changed; nothing was removed"));
    return AppleScriptReply::ok(QString::number(removed));
}

// One fixed folder whatever the tags say, so removeOwnTemporaries() looks exactly where
// copyIntoMedia() leaves its temporary copies.
QString StandInService::importFolder() const {
    return library_->mediaFolder() + QStringLiteral("/Music/Unknown Artist/Unknown Album");
}

// Must not run during an import, as it would delete the copy being written. The Hidden filter is
// needed because the names start with a dot.
void StandInService::removeOwnTemporaries() {
    // Copies cut short by an end of the stand-in: only the ones it names itself.
    QDirIterator it(importFolder(), {kPartPrefix + '*'}, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) QFile::remove(it.next());
}

// Returns the path the library should record. For a file already in the media folder that is its
// own path and part stays empty; otherwise the content sits in part and the returned name does not
// exist yet, so the caller has to rename. An empty result means failure, with the reason in error.
QString StandInService::copyIntoMedia(const QString& posixPath, QString* part, QString* error) {
    const QString media = library_->mediaFolder();
    if (Paths::isInside(posixPath, media)) return Paths::cleanPosix(posixPath);
    const QString folder = importFolder();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return {};
    }
    const QFileInfo src(posixPath);
    // Only the last suffix is split off: "a.b.mp3" gives "a.b" and "mp3".
    const QString base = safeName(src.completeBaseName(), QStringLiteral("track"));
    const QString ext = src.suffix().isEmpty() ? QString() : '.' + safeName(src.suffix(), QStringLiteral("bin"));
    QString target = folder + '/' + base + ext;
    // If "Song.mp3" exists, "Song 1.mp3" is tried, then "Song 2.mp3". The name is chosen, not
    // reserved.
    for (int n = 1; QFileInfo::exists(target); ++n) target = folder + '/' + base + ' ' + QString::number(n) + ext;
    if (!copyToPart(posixPath, folder, part)) {
        *error = QStringLiteral("cannot copy the file");
        return {};
    }
    return target;
}

// Brings a file into the media folder and the library, then answers with its properties. The order
// is copy, look up, insert, rename, commit, so a failure at any of these steps can still be
// undone. part is non-empty exactly while a temporary copy waits for its final name, and the
// cleanup depends on that.
AppleScriptReply StandInService::addMediaFile(const AppleScriptRequest& r) {
    const QString param = r.params[0];
    // Failures here travel as a successful reply whose text starts with "errorASmainMIa", so a
    // caller has to look at the text and not just at the error number.
    auto failAt = [&](const QString& pos, const QString& message, int number) {
        return AppleScriptReply::ok(
            QStringLiteral("errorASmainMIa(%1)(%2)(%3: %4)").arg(pos, param, message).arg(number));
    };
    const QString posix = Paths::colonToPosix(param);
    const QFileInfo fi(posix);
    // isFile() follows symbolic links, so links need a test of their own to be turned away.
    if (posix.isEmpty() || !fi.exists() || fi.isSymLink() || !fi.isFile())
        return failAt(QStringLiteral("ali"), QStringLiteral("File %1 wasn’t found.").arg(param), -43);
    const QDateTime started = QDateTime::currentDateTime();
    QString debug = QStringLiteral("\nstart1") + TrackProperties::appleScriptDateText(started) + '\n';
    QString error, part;
    const QString stored = copyIntoMedia(fi.absoluteFilePath(), &part, &error);
    if (stored.isEmpty()) return failAt(QStringLiteral("att2"), error, -36);
    // Dying here leaves at most a temporary copy and no new track, the case removeOwnTemporaries()
    // clears up.
    faults_.crashAt(QStringLiteral("afterCopy"));
    qint64 id = 0;
    try {
        // A file the library already knows keeps its track and its id; the insert below is skipped
        // and the reply describes the existing track.
        id = library_->trackByFile(stored);
        if (id == 0) {
            // As iTunes does: the file's tags, else its name; length and bit rate from the audio.
            const QString audio = part.isEmpty() ? stored : part;
            // Read from the temporary copy when there is one, because the final name appears on
            // disk only with the rename below.
            const FileTags tags = readFileTags(audio);
            const AudioLength length = readAudioLength(audio);
            StandInLibrary::NewTrack t;
            t.filePath = stored;
            t.values = {{QStringLiteral("name"), tags.title.isEmpty() ? fi.completeBaseName() : tags.title},
                        {QStringLiteral("artist"), tags.artist},
                        {QStringLiteral("album"), tags.album},
                        {QStringLiteral("genre"), tags.genre},
                        {QStringLiteral("track number"), qlonglong(tags.trackNumber)},
                        {QStringLiteral("track count"), qlonglong(tags.trackCount)},
                        {QStringLiteral("year"), qlonglong(tags.year)},
                        {QStringLiteral("duration"), length.seconds},
                        {QStringLiteral("bit rate"), qlonglong(length.kbps)}};
            // The track and its file's final name come together: the rename happens inside
            // the transaction, and a refused commit takes the file away again.
            StandInLibrary::Transaction tx(*library_);
            id = library_->addTrack(t);
            // QFile::rename() does not replace an existing file, so a name taken since it was
            // chosen fails here, before the commit.
            if (!part.isEmpty() && !QFile::rename(part, stored))
                throw RuntimeException(QStringLiteral("cannot name the copy %1").arg(stored), -48);
            // From here the copy has its real name. Clearing part keeps the later cleanup away
            // from the old name, while placed remembers that this call put the file there.
            const QString placed = part;
            part.clear();
            try {
                tx.commit();
            } catch (...) {
                // Only a file this call placed is deleted. One that was in the media folder from
                // the start belongs to the user and stays.
                if (!placed.isEmpty()) QFile::remove(stored);
                throw;
            }
            faults_.crashAt(QStringLiteral("afterInsert"));
        }
    } catch (const RuntimeException& e) {
        if (!part.isEmpty()) QFile::remove(part);
        // The number counts only for a database error, since other exceptions use numbers of their
        // own, such as the -48 above.
        const bool full = (e.ErrorNumber & 0xff) == 13 && dynamic_cast<const SqliteException*>(&e);
        return failAt(QStringLiteral("att2"), QStringLiteral("The library could not be changed: ") + e.Message,
                      full ? -34 : -2700);
    }
    if (!part.isEmpty()) QFile::remove(part);  // the file was in the library already
    debug += QStringLiteral("end1") + TrackProperties::appleScriptDateText(QDateTime::currentDateTime()) + '\n';

    // The reply lists the fields in this order. Each key has to be known to
    // TrackProperties::find(), whose result is dereferenced below without a check.
    static const QStringList keys{
        "id", "location", "name", "artist", "album", "genre", "bit rate", "time", "album artist", "album rating",
        "bpm", "category", "comment", "composer", "played date", "skipped date", "description",
        "long description", "episode ID", "disc number", "episode number", "disc count", "EQ", "grouping",
        "played count", "rating", "bookmarkable", "season number", "show", "skipped count", "shufflable",
        "sort album", "sort album artist", "sort artist", "sort composer", "sort name", "sort show", "start",
        "finish", "track number", "track count", "year"};
    QString reply = QStringLiteral("*debugMsg:") + debug + QStringLiteral("*endMarker*\n");
    for (const QString& key : keys) {
        // The reply calls this field "time", but its value comes from the duration property.
        const Def* def = TrackProperties::find(key == QLatin1String("time") ? QStringLiteral("duration") : key);
        const QString value = library_->propertyText(id, *def).value_or(QString());
        // A field reads like "*year:1999*endMarker*" and a line break; the end marker lets a value
        // contain line breaks itself. A property without text still gets its field, with nothing
        // after the colon.
        reply += '*' + key + ':' + value + QStringLiteral("*endMarker*\n");
    }
    faults_.crashAt(QStringLiteral("beforeAnswer"));
    return AppleScriptReply::ok(reply);
}

AppleScriptReply StandInService::getmeta(const AppleScriptRequest& r) {
    const Def* def = TrackProperties::find(r.property);
    if (!def) return refuse(QStringLiteral("unknown property"));
    qint64 id = 0;
    if (!parseId(r.params[0], &id)) return noCoercion(r.params[0], QStringLiteral("integer"));
    // No value at all means there is no such track, which differs from an empty text, a valid
    // answer.
    auto text = library_->propertyText(id, *def);
    if (!text) return AppleScriptReply::fail(-1728, trackMissing(r.params[0]));
    return AppleScriptReply::ok(*text);
}

// The checks run from property to id, track, and write permission, and the first that fails
// decides the error number. Nothing is stored until the value has been converted to the property's
// type.
AppleScriptReply StandInService::setmeta(const AppleScriptRequest& r) {
    const Def* def = TrackProperties::find(r.property);
    if (!def) return refuse(QStringLiteral("unknown property"));
    qint64 id = 0;
    if (!parseId(r.params[0], &id)) return noCoercion(r.params[0], QStringLiteral("integer"));
    if (!library_->hasTrack(id)) return AppleScriptReply::fail(-1728, trackMissing(r.params[0]));
    if (!def->settable)
        return AppleScriptReply::fail(
            -10006, QStringLiteral("Can’t set %1 of track id %2 to \"%3\".").arg(def->name, r.params[0], r.params[1]));
    QString value = r.params[1];
    // The marker asks for the property to be cleared. For types other than dates the empty text
    // goes on to fromText(), which decides whether it is acceptable.
    if (value == QLatin1String("*EmptyValue*")) {
        if (def->type == TrackProperties::Type::Date) return AppleScriptReply::ok({});  // a date is never emptied
        value.clear();
    }
    QVariant stored;
    if (!TrackProperties::fromText(*def, value, &stored)) {
        // Indexed by the numeric value of the property's type, so the names must keep the order of
        // TrackProperties::Type.
        static const char* names[] = {"text", "integer", "real", "boolean", "date"};
        return noCoercion(value, QString::fromLatin1(names[int(def->type)]));
    }
    library_->setStored(id, *def, stored);
    return AppleScriptReply::ok({});
}

AppleScriptReply StandInService::removeByPrefix(const AppleScriptRequest& r) {
    const auto ids = libraryPlaylistsWithPrefix(*library_, r.params[0]);
    // Any second parameter other than getCountOnly, in whatever case, deletes. The answer is the
    // number of matches either way.
    if (r.params[1].compare(QLatin1String("getCountOnly"), Qt::CaseInsensitive) != 0) library_->removePlaylists(ids);
    return AppleScriptReply::ok(QString::number(ids.size()));
}

AppleScriptReply StandInService::addToPlaylist(const AppleScriptRequest& r) {
    qint64 trackId = 0, playlistId = 0;
    if (!parseId(r.params[0], &trackId)) return noCoercion(r.params[0], QStringLiteral("integer"));
    if (!parseId(r.params[1], &playlistId)) return noCoercion(r.params[1], QStringLiteral("integer"));
    if (!library_->hasTrack(trackId)) return AppleScriptReply::fail(-1728, trackMissing(r.params[0]));
    auto pl = library_->playlist(playlistId);
    if (!pl) return AppleScriptReply::fail(-1728, QStringLiteral("Can’t get playlist id %1.").arg(r.params[1]));
    // Folders, special kinds and smart playlists take no tracks by hand.
    if (pl->kind != StandInLibrary::Kind::User || pl->smart)
        return AppleScriptReply::fail(-10006, QStringLiteral("Can’t add tracks to playlist id %1.").arg(r.params[1]));
    library_->appendEntry(playlistId, trackId);
    return AppleScriptReply::ok(QString::number(trackId));
}

// Answers with four lists: names, ids, parent ids and track texts. The same place in each belongs
// to the same playlist, so every row must add exactly one element to all four, even an empty one.
AppleScriptReply StandInService::playlistsReply() {
    // Folders and user playlists (plain and smart); not the library or special ones.
    QStringList names, ids, parents, tracks;
    const auto rows = library_->playlists();
    std::unordered_map<qint64, QString> entryText;
    bool entriesRead = false;
    for (const auto& p : rows) {
        if (p.kind != StandInLibrary::Kind::Folder && p.kind != StandInLibrary::Kind::User) continue;
        // The entries are fetched once, at the first row that is reported, and not at all if no
        // row is.
        if (!entriesRead) {
            for (auto& [playlist, joined] : library_->entryPersistentIdTexts())
                entryText.emplace(playlist, std::move(joined));
            entriesRead = true;
        }
        names << p.name;
        ids << QString::number(p.id);
        // Parent 0 means top level and is sent as an empty text.
        parents << (p.parentId ? QString::number(p.parentId) : QString());
        auto it = entryText.find(p.id);
        tracks << (it == entryText.end() ? QString() : it->second);
    }
    if (names.isEmpty()) return AppleScriptReply::ok(QStringLiteral("no playlists"));
    return AppleScriptReply::ok(QStringList{names.join(kElementDelimiter), ids.join(kElementDelimiter),
                                            parents.join(kElementDelimiter), tracks.join(kElementDelimiter)}
                                    .join(kListDelimiter));
}

AppleScriptReply StandInService::createPlaylist(const AppleScriptRequest& r) {
    // dispatch() leaves the count open for this handler, so the check is here, and its error goes
    // out as reply text instead of an error number.
    if (r.params.size() != 1) return AppleScriptReply::ok(QStringLiteral("errorASmain(-50: one playlist name)"));
    return AppleScriptReply::ok(QString::number(library_->addPlaylist(r.params[0], StandInLibrary::Kind::User)));
}

AppleScriptReply StandInService::setVolume(const AppleScriptRequest& r) {
    bool ok = false;
    const double v = r.params[0].trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return noCoercion(r.params[0], QStringLiteral("number"));
    // Out-of-range values are limited and fractions cut off: "150" gives 100 and "55.9" gives 55.
    player_.volume = int(std::clamp(v, 0.0, 100.0));
    return AppleScriptReply::ok({});
}

// Looks up where the track ends, in the library or on a device, and starts the player a quarter of
// the way in. Mute is set for the length of the call, and both returns clear it.
AppleScriptReply StandInService::playTrack(const AppleScriptRequest& r) {
    player_.mute = true;
    qint64 sourceId = 0, trackId = 0;
    const bool numbers = parseId(r.params[0], &sourceId) && parseId(r.params[1], &trackId);
    // Stays negative if the ids do not parse or nothing is found, which is how the check further
    // down recognises a missing track.
    double finish = -1;
    if (numbers && sourceId == librarySourceId_) {
        const Def* f = TrackProperties::find(QStringLiteral("finish"));
        const Def* d = TrackProperties::find(QStringLiteral("duration"));
        auto fv = library_->stored(trackId, *f);
        if (fv) {
            finish = fv->toDouble();
            // A finish of 0 means none was set, so the whole duration is played.
            if (finish <= 0) finish = library_->stored(trackId, *d).value_or(0.0).toDouble();
        }
    } else if (numbers) {
        if (DeviceSource* s = findSource(sourceId)) {
            const int fi = TrackProperties::indexOf(TrackProperties::find(QStringLiteral("finish")));
            const int di = TrackProperties::indexOf(TrackProperties::find(QStringLiteral("duration")));
            for (const auto& t : s->tracks) {
                if (t.id != trackId) continue;
                finish = size_t(fi) < t.values.size() ? t.values[size_t(fi)].toDouble() : 0;
                if (finish <= 0 && size_t(di) < t.values.size()) finish = t.values[size_t(di)].toDouble();
                // The track was found, so a missing length must become 0 and not look like a
                // missing track.
                finish = std::max(finish, 0.0);
            }
        }
    }
    if (finish < 0) {
        player_.mute = false;  // an error must not leave iTunes muted
        return AppleScriptReply::fail(-1728, trackMissing(r.params[1]));
    }
    // Whole seconds and integer division: a finish of 250.7 is cut to 250, and a quarter of that
    // starts playback at 62.
    player_.play(sourceId, trackId, finish, double(qint64(finish) / 4));
    player_.mute = false;
    return AppleScriptReply::ok({});
}

AppleScriptReply StandInService::setTrackPosition(const AppleScriptRequest& r) {
    // With nothing to move, the request succeeds without its parameter being read, so even text
    // that is no number is accepted here.
    if (!player_.hasTrack() || player_.state() == StandInPlayer::State::Stopped) return AppleScriptReply::ok({});
    bool ok = false;
    const double pct = r.params[0].trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(pct)) return noCoercion(r.params[0], QStringLiteral("number"));
    // The parameter is a percentage: 25 with a finish of 240 gives 60 seconds. setPosition()
    // limits values below 0 or above 100 to the ends of the track.
    player_.setPosition(player_.finish() / 100.0 * pct);
    return AppleScriptReply::ok({});
}

AppleScriptReply StandInService::doSomething(const AppleScriptRequest& r) {
    const QString command = r.params[0];
    if (command.compare(QLatin1String("updateStatus"), Qt::CaseInsensitive) == 0) {
        // Taken once, before the other values, so that a track that has just run out is settled to
        // Stopped first.
        const auto state = player_.state();
        const bool current = player_.hasTrack() && state != StandInPlayer::State::Stopped;
        const QString trackId = current ? QString::number(player_.trackId()) : QStringLiteral("0");
        const QString duration = current ? TrackProperties::realText(player_.finish()) : QStringLiteral("0");
        const QString position = current ? TrackProperties::realText(player_.position()) : QStringLiteral("0");
        // A paused player also reports "stopped", but still with its track id and position. A
        // player that has nothing loaded, at volume 80, gives "0***0***0***stopped***80".
        const QString pState = state == StandInPlayer::State::Playing ? QStringLiteral("init") : QStringLiteral("stopped");
        return AppleScriptReply::ok(QStringList{trackId, duration, position, pState, QString::number(player_.volume)}
                                        .join(QStringLiteral("***")));
    }
    // Pauses instead of stopping, so the position is kept. Commands not known here succeed without
    // doing anything.
    if (command.compare(QLatin1String("stopPlayback"), Qt::CaseInsensitive) == 0) player_.pause();
    return AppleScriptReply::ok({});
}

// ---- in-process engine ---------------------------------------------------------------

AppleScriptReply StandInEngine::run(const AppleScriptRequest& request) {
    // Held through the delay as well, so calls from several threads are handled one after another
    // and a slow one holds up the rest.
    std::lock_guard<std::mutex> lock(mutex_);
    const int delay = service_->faults().delayMs;
    if (delay > 0) {
        // A delay of 3000 ms against a timeout of 2000 waits 2000 and reports -1712. The request
        // is then never handled, so a timed-out call has changed nothing.
        if (delay >= request.timeoutMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(request.timeoutMs));
            return AppleScriptReply::fail(-1712, QStringLiteral("AppleEvent timed out."));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    return service_->handle(request);
}
