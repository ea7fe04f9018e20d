/*
 * Compares the selected device's media items and playlists with the iTunes library and records on
 * the device's objects what iTunes already has. CompareWithLibrary() drives it under one set of
 * locks: it first marks device playlists whose name repeats in iTunes, then matches items by name,
 * artist, album and genre, then matches playlists by name and their entries by persistent id. The
 * last pass depends on the ids the item pass copies onto the device's items, so the order matters.
 * When the user does not limit the view to missing content, ResetMatches() clears the marks
 * instead.
 */
#include "model/LibraryDifferences.h"

#include <QSet>
#include <mutex>
#include <vector>

#include "core/App.h"
#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "settings/Prefs.h"
#include "transfer/CopyQueue.h"

// The leading :: names the class, because inside this type plain CopyQueue means the member.
LibraryDifferences::LibraryDifferences(MediaDevice* device)
    : CopyQueue(std::make_shared<::CopyQueue>(device)), Device(device) {}

LibraryDifferences::~LibraryDifferences() = default;

namespace {
// Appends `text` lower-cased when it is plain ASCII (where lower case is the case fold);
// false when a character outside ASCII needs the full fold.
bool appendAsciiFolded(QString& out, const QString& text) {
    const QChar* in = text.constData();
    const qsizetype n = text.size();
    qsizetype at = out.size();
    // Room for the whole text is made first and then filled. After a false answer the tail is only
    // partly written, so the caller must throw the string away.
    out.resize(at + n);
    QChar* dst = out.data() + at;
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c = in[i].unicode();
        if (c >= 0x80) return false;
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        dst[i] = QChar(c);
    }
    return true;
}
}  // namespace

// Builds one string from the four fields, with a separator that keeps "AB"+"C" apart from
// "A"+"BC". Plain ASCII fields are folded while they are copied; at the first other character the
// key is started again and folded as a whole. Both ways give the same kind of key, since lower
// case and case fold agree for ASCII.
QString LibraryDifferences::matchKey(const MediaItem& item) {
    // The key fields beyond name and artist follow the fixed criteria "album,genre".
    const QChar sep(0x1F);
    QString key;
    // The 3 is for the three separators.
    key.reserve(item.name.size() + item.artist.size() + item.album.size() + item.genre.size() + 3);
    bool ascii = appendAsciiFolded(key, item.name);
    key += sep;
    // Once a field has failed, the && skips the remaining copies, as the string will be rebuilt
    // anyway.
    ascii = ascii && appendAsciiFolded(key, item.artist);
    key += sep;
    ascii = ascii && appendAsciiFolded(key, item.album);
    key += sep;
    ascii = ascii && appendAsciiFolded(key, item.genre);
    if (ascii) return key;
    key.clear();
    key += item.name;
    key += sep;
    key += item.artist;
    key += sep;
    key += item.album;
    key += sep;
    key += item.genre;
    return std::move(key).toCaseFolded();
}

// Reads the fields through the pointer at the time of the call. The item must therefore outlive
// the key, and its four fields must not change while the key sits in a hash.
bool LibraryDifferences::ItemKey::operator==(const ItemKey& o) const {
    return TextCI::equals(item->name, o.item->name) && TextCI::equals(item->artist, o.item->artist) &&
           TextCI::equals(item->album, o.item->album) && TextCI::equals(item->genre, o.item->genre);
}

// Has to use the same four fields, folded, as operator== does; if keys that compare equal hashed
// differently, look-ups would miss them.
size_t qHash(const LibraryDifferences::ItemKey& key, size_t seed) {
    // Field by field, so "AB"+"C" and "A"+"BC" hash apart as well.
    const MediaItem& i = *key.item;
    size_t h = TextCI::foldedHash(i.name, seed);
    h = h * 31 + TextCI::foldedHash(i.artist, seed);
    h = h * 31 + TextCI::foldedHash(i.album, seed);
    h = h * 31 + TextCI::foldedHash(i.genre, seed);
    return h;
}

// Leaves everything untouched while the program quits, with no device selected, while that device
// is being read, and when the sync mode is the target folder.
void LibraryDifferences::CompareWithLibrary() {
    if (App::Quitting.load()) return;
    auto device = Globals::SelectedDevice();
    if (!device) return;
    if (device->ReadingF.load()) return;
    auto prefs = App::Prefs();
    requireObject(prefs, "App.Prefs");
    if (TextCI::equals(prefs->syncMode(), UIText::TargetFolder())) return;

    if (!prefs->showOnlyMissingContent()) {
        std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
        // Asked again under the lock, because a read may have begun while this thread waited for
        // it.
        if (device->ReadingF.load()) return;
        ResetMatches();
        // ResetMatches() takes ModelLock a second time on this thread, which works because the
        // mutex is recursive.
        return;
    }

    auto bridge = Globals::iTunes();
    requireObject(bridge, "Globals.iTunes");
    // Device is the one this object was made for, device the current selection, and they may be
    // the same object. The lock below then gets the same mutex twice, which a recursive mutex
    // allows. Taking all of them in one scoped_lock avoids a deadlock with a thread that locks
    // them in another order.
    requireObject(Device, "LibraryDifferences.Device");
    // One lock set for the whole comparison: the bridge cannot refill its lists and no
    // reader or reset can change the device's lists meanwhile.
    std::scoped_lock lock(bridge->LibraryLock, Device->ModelLock, device->ModelLock);
    if (device->ReadingF.load()) return;

    Logger::lg(QStringLiteral("Comparing media data..."), QStringLiteral("toUser"));
    // Runs first because it renames device playlists, and the playlist pass looks them up under
    // their current names.
    MarkDuplicatesIniTunes();
    // Must come before the playlist pass, which counts entries by the persistent ids written here.
    const qint32 missingItems = LibraryDifferencesMediaItems_get();
    const std::array<qint32, 2> missingPlaylists = LibraryDifferencesPlaylistEntries_get();
    Logger::lg(QStringLiteral("Missing in iTunes: ") + QString::number(missingItems) + QStringLiteral(" media items, ") +
                   QString::number(missingPlaylists[0]) + QStringLiteral(" playlists, ") +
                   QString::number(missingPlaylists[1]) + QStringLiteral(" playlist entries."),
               QStringLiteral("toUser"));
}

// Returns the selected device's items, playlists and entries to the state before a comparison,
// including the names that MarkDuplicatesIniTunes() extended.
void LibraryDifferences::ResetMatches() {
    auto device = Globals::SelectedDevice();
    if (!device) return;
    std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
    for (const auto& item : device->MediaItems) {
        requireObject(item, "MediaItem");
        item->inITunes = false;
        item->transferStatus = QString();
        item->copyStatus = QString();
    }
    const QString suffix = duplicatesSuffix();
    for (const auto& e : device->PlaylistsByKey) {
        const std::shared_ptr<Playlist>& playlist = e.value;
        requireObject(playlist, "Playlist");
        playlist->inITunes = false;
        playlist->transferStatus = QString();
        playlist->copiedItems.clear();
        playlist->copiedEntries.clear();
        QString name = playlist->name.get();
        // Takes off the suffix that marked a repeated iTunes name, so that the next comparison
        // starts from the plain name.
        if (FileStringUtils::endsWith(name, suffix)) {
            name.remove(TextCI::indexOf(name, suffix), suffix.size());
            playlist->name = name;
        }
        for (const auto& entry : playlist->entries) {
            requireObject(entry, "PlaylistEntry");
            entry->inITunes = false;
            entry->transferStatus = QString();
            // Numbering starts at 1, so 0 means that the entry has not been numbered.
            entry->occurrence = 0;
        }
    }
}

// Adds the duplicates suffix to device playlists whose name occurs more than once in iTunes. With
// "Rock", "Jazz" and "Rock" in the library, the third finds its name in the seen set, and the
// device's "Rock" is renamed; "Jazz" stays as it is.
void LibraryDifferences::MarkDuplicatesIniTunes() {
    auto device = Globals::SelectedDevice();
    if (!device) return;
    auto bridge = Globals::iTunes();
    requireObject(bridge, "Globals.iTunes");
    // CompareWithLibrary() already holds both locks on this thread, so both have to be recursive.
    std::scoped_lock lock(bridge->LibraryLock, device->ModelLock);
    const QString suffix = duplicatesSuffix();

    // Device playlists by name, so a repeated iTunes name finds its playlists at once.
    QHash<QString, std::vector<Playlist*>> deviceByName;
    for (const auto& playlist : device->Playlists) {
        requireObject(playlist, "Playlist");
        // The plain pointers stay good because ModelLock keeps the device's list from changing
        // until the method ends.
        deviceByName[TextCI::fold(playlist->name.get())].push_back(playlist.get());
    }
    QSet<QString> seen;
    for (const auto& libraryPlaylist : bridge->LibraryPlaylists) {
        requireObject(libraryPlaylist, "Playlist");
        const QString n = libraryPlaylist->name.get();
        const QString folded = TextCI::fold(n);
        if (seen.contains(folded)) {
            auto it = deviceByName.constFind(folded);
            if (it != deviceByName.constEnd()) {
                for (Playlist* playlist : it.value()) {
                    const QString current = playlist->name.get();
                    // The map still files a playlist under its old name after a rename. Checking
                    // the current name keeps a third iTunes playlist of that name from adding the
                    // suffix again.
                    if (TextCI::equals(current, n) && !FileStringUtils::endsWith(current, suffix)) {
                        playlist->name = n + suffix;
                    }
                }
            }
        }
        seen.insert(folded);
    }
}

// Answers how many device items have no track in iTunes, or -1 after an exception. It hashes both
// sides by ItemKey, then looks each device item up among the library's tracks and copies the
// iTunes ids onto those it finds.
qint32 LibraryDifferences::LibraryDifferencesMediaItems_get() {
    static const QString method = QStringLiteral("LibraryDifferencesMediaItems_get");
    // A short mark of the progress so far, passed to the exception report.
    const char* step = "start";
    try {
        ExceptionReporter::logEntered(method, Globals::debugLevelLibrary.load());
        requireObject(Device, "LibraryDifferences.Device");
        auto bridge = Globals::iTunes();
        requireObject(bridge, "Globals.iTunes");
        std::scoped_lock lock(bridge->LibraryLock, Device->ModelLock);
        const auto& deviceItems = Device->MediaItems;
        const auto& libraryItems = bridge->LibraryItems;

        // The hash keys hold plain pointers, but each entry's value is the shared pointer to the
        // same item, so an entry keeps its own key alive.
        DeviceItemsByKey = QHash<ItemKey, std::shared_ptr<MediaItem>>();
        LibraryItemsByKey = QHash<ItemKey, std::shared_ptr<MediaItem>>();
        DeviceItemsByKey.reserve(static_cast<qsizetype>(deviceItems.size()));
        LibraryItemsByKey.reserve(static_cast<qsizetype>(libraryItems.size()));
        std::vector<ItemKey> keys;
        keys.reserve(deviceItems.size());

        step = "dd";
        const bool release = ExceptionReporter::gReleaseF();
        for (const auto& item : deviceItems) {
            requireObject(item, "MediaItem");
            const ItemKey key{item.get()};
            // The reference points into the hash and is good only until the next insertion. An
            // empty slot means the key is new; otherwise the first item keeps its place.
            std::shared_ptr<MediaItem>& slot = DeviceItemsByKey[key];  // one hash per key
            if (slot) {
                if (release) {
                    Logger::lg(QStringLiteral("Duplicate on device: ") + item->name + QStringLiteral("'+'") +
                                   item->artist + QStringLiteral("'"),
                               QString());
                }
            } else {
                slot = item;
            }
            // Duplicates get a key too, so that keys[i] always belongs to deviceItems[i] in the
            // matching loop below.
            keys.push_back(key);
        }
        const qsizetype lastKey = static_cast<qsizetype>(keys.size()) - 1;
        const qsizetype lastDevice = static_cast<qsizetype>(deviceItems.size()) - 1;
        if (lastKey != lastDevice) {
            Logger::sendErrMsg(QStringLiteral("sync, uneven arrays(1), searchArr: ") + QString::number(lastKey) +
                               QStringLiteral(" deviceArr: ") + QString::number(lastDevice));
        }

        step = "di";
        for (const auto& track : libraryItems) {
            requireObject(track, "MediaItem");
            // The first track of a key wins.
            std::shared_ptr<MediaItem>& slot = LibraryItemsByKey[ItemKey{track.get()}];
            if (!slot) slot = track;
        }
        if (lastKey != lastDevice) {
            Logger::sendErrMsg(QStringLiteral("sync, uneven arrays(2), searchArr: ") + QString::number(lastKey) +
                               QStringLiteral(" deviceArr: ") + QString::number(lastDevice) +
                               QStringLiteral(" itunesArr(unrelated): ") +
                               QString::number(static_cast<qsizetype>(libraryItems.size()) - 1));
        }

        step = "ddi";
        qint32 matches = 0;
        // Goes through the items rather than the hash, so two copies of a song on the device are
        // both marked and both counted as matches.
        for (size_t i = 0; i < deviceItems.size(); ++i) {
            step = "ddi1";
            const ItemKey& key = keys[i];
            step = "ddi2";
            auto it = LibraryItemsByKey.constFind(key);
            if (it != LibraryItemsByKey.constEnd()) {
                MediaItem& item = *deviceItems[i];
                const MediaItem& track = *it.value();
                item.iTunesID = track.iTunesID.get();
                item.iTunesPersistentID = track.iTunesPersistentID.get();
                item.inITunes = true;
                ++matches;
            }
        }
        // With 5 device items and 3 matches, 2 are missing.
        return static_cast<qint32>(deviceItems.size()) - matches;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, method, QString::fromLatin1(step), true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), method, QString::fromLatin1(step), true, true, true);
    }
    return -1;
}

// Answers the missing playlists and the missing entries, in that order, or -1 for both after an
// exception. Every playlist is first counted as missing with all its entries, and what iTunes
// turns out to have is then subtracted. It works on the selected device and needs the persistent
// ids that the item pass has set.
std::array<qint32, 2> LibraryDifferences::LibraryDifferencesPlaylistEntries_get() {
    static const QString method = QStringLiteral("LibraryDifferencesPlaylistEntries_get");
    const char* step = "start";
    try {
        ExceptionReporter::logEntered(method, Globals::debugLevelLibrary.load());
        auto device = Globals::SelectedDevice();
        requireObject(device, "Globals.SelectedDevice");
        auto bridge = Globals::iTunes();
        requireObject(bridge, "Globals.iTunes");
        auto prefs = App::Prefs();
        requireObject(prefs, "App.Prefs");
        std::scoped_lock lock(bridge->LibraryLock, device->ModelLock);

        // A later iTunes playlist of the same name replaces the earlier one.
        CIDictionary<std::shared_ptr<Playlist>> nameIndex;
        for (const auto& libraryPlaylist : bridge->LibraryPlaylists) {
            requireObject(libraryPlaylist, "Playlist");
            nameIndex.insert(libraryPlaylist->name.get(), libraryPlaylist);
        }

        step = "lp";
        qint32 userPlaylists = 0, missingUserPlaylists = 0, userEntries = 0, missingUserEntries = 0;
        qint32 smartPlaylists = 0, missingSmartPlaylists = 0, smartEntries = 0, missingSmartEntries = 0;
        const bool usePrefix = prefs->prefixPlaylistNames();
        // Stays empty when there is no controller; the look-up then uses the bare playlist name.
        QString prefix;
        if (usePrefix) {
            AppController* controller = Globals::Controller.load();
            if (controller) prefix = controller->PlaylistPrefixCommittedText();
        }

        // Each distinct persistent id of the device's items gets a small number, and each
        // item its id's number, so the entries are counted without touching the items'
        // texts again (hash look-ups by address, counts in a flat array).
        QHash<QString, qint32> idCodes;
        QHash<const MediaItem*, qint32> itemCodes;
        idCodes.reserve(static_cast<qsizetype>(device->MediaItems.size()));
        itemCodes.reserve(static_cast<qsizetype>(device->MediaItems.size()));
        // Gives items with the same persistent id the same number and remembers the answer per
        // item. If the first item has id "X1" it gets 0, a second item with that id gets 0 too,
        // and an item without an id gets -1.
        auto codeOfItem = [&](const MediaItem* item) -> qint32 {
            auto known = itemCodes.constFind(item);
            if (known != itemCodes.constEnd()) return known.value();
            const QString id = item->iTunesPersistentID.get();
            qint32 code = -1;  // empty ids are never counted: an unmatched item has none
            if (!id.isEmpty()) {
                const QString folded = TextCI::fold(id);
                auto it = idCodes.constFind(folded);
                if (it != idCodes.constEnd()) {
                    code = it.value();
                } else {
                    // The size before the insertion is the next free number, so the codes run from
                    // 0 without gaps and can index trackCounts.
                    code = static_cast<qint32>(idCodes.size());
                    idCodes.insert(folded, code);
                }
            }
            itemCodes.insert(item, code);
            return code;
        };
        // These three are reused for all playlists. Between two playlists trackCounts holds only
        // zeros and touched is empty; the end of the loop restores that.
        std::vector<qint32> trackCounts;
        std::vector<qint32> touched;
        std::vector<qint32> entryCodes;

        for (const auto& playlist : device->Playlists) {
            requireObject(playlist, "Playlist");
            // Playlists with these keys are left out of the totals, and their marks are not
            // touched.
            if (TextCI::equals(playlist->itemKey, QStringLiteral("Trenner")) ||
                FileStringUtils::contains(playlist->itemKey, QStringLiteral(" categoryPlaylist:"))) {
                continue;
            }
            const bool smart = playlist->isSmart;
            const auto n = static_cast<qint32>(playlist->entries.size());
            // References to the pair of counters for this kind of playlist, so the subtractions
            // below reach the right one.
            qint32& missingPlaylists = smart ? missingSmartPlaylists : missingUserPlaylists;
            qint32& missingEntries = smart ? missingSmartEntries : missingUserEntries;
            (smart ? smartPlaylists : userPlaylists) += 1;
            missingPlaylists += 1;
            (smart ? smartEntries : userEntries) += n;
            missingEntries += n;

            for (const auto& entry : playlist->entries) {
                requireObject(entry, "PlaylistEntry");
                entry->inITunes = false;
                if (!entry->transferStatus.isEmpty()) entry->transferStatus = QString();
            }
            playlist->inITunes = false;
            const QString lookupName = usePrefix ? prefix + playlist->name.get() : playlist->name.get();
            const std::shared_ptr<Playlist>* found = nameIndex.find(lookupName);
            // Without a playlist of that name in iTunes, the playlist and all its entries stay
            // counted as missing.
            if (!found) continue;
            const Playlist& libraryPlaylist = **found;

            missingPlaylists -= 1;
            playlist->inITunes = true;
            playlist->iTunesPlaylistID = libraryPlaylist.iTunesPlaylistID.get();

            // Number each item's entries; entries are items of this device, so the item
            // object stands for its key.
            QHash<const MediaItem*, qint32> occurrences;
            occurrences.reserve(n);
            entryCodes.clear();
            for (const auto& entry : playlist->entries) {
                requireObject(entry->item, "PlaylistEntry.item");
                // A new hash value starts at 0, so an item's first entry in the playlist gets 1,
                // its second 2.
                entry->occurrence = ++occurrences[entry->item.get()];
                entryCodes.push_back(codeOfItem(entry->item.get()));
            }
            // How often the iTunes playlist holds each device item's track.
            trackCounts.resize(static_cast<size_t>(idCodes.size()), 0);
            for (const QString& id : libraryPlaylist.iTunesPersistentIDs) {
                if (id.isEmpty()) continue;
                auto code = idCodes.constFind(TextCI::fold(id));
                if (code == idCodes.constEnd()) continue;  // no device item has this track
                // Only the first hit notes the code, so each one is listed once for the clean-up.
                if (trackCounts[code.value()]++ == 0) touched.push_back(code.value());
            }
            for (qint32 k = 0; k < n; ++k) {
                const qint32 code = entryCodes[k];
                // An item without an id has no place in trackCounts, so this test must come before
                // the index is used; its entry stays missing.
                if (code < 0) continue;
                const auto& entry = playlist->entries[k];
                // Matches as many entries as iTunes holds copies. If a song is three times in the
                // device's playlist and twice in the iTunes one, entries 1 and 2 are found and
                // entry 3 stays missing.
                if (entry->occurrence.load() <= trackCounts[code]) {
                    entry->inITunes = true;
                    missingEntries -= 1;
                }
            }
            // Resets only the counts that were used, which is cheaper than clearing the whole
            // array for each playlist. Without it, the tracks of this playlist would count for the
            // next one.
            for (qint32 code : touched) trackCounts[code] = 0;
            touched.clear();
        }

        step = "rp";
        auto line = [](const char* label, qint32 total, qint32 missing) {
            return QString::fromLatin1(label) + QString::number(total) + QStringLiteral("(") +
                   QString::number(missing) + QStringLiteral(" missing)");
        };
        Logger::lg(line("         User playlists: ", userPlaylists, missingUserPlaylists), QString());
        Logger::lg(line("  User playlist entries: ", userEntries, missingUserEntries), QString());
        Logger::lg(line("        smart playlists: ", smartPlaylists, missingSmartPlaylists), QString());
        Logger::lg(line("smart playlists entries: ", smartEntries, missingSmartEntries), QString());

        // Smart playlists are always compared and logged, but they enter the result only when the
        // user has them shown.
        if (prefs->showSmartPlaylists()) {
            return {missingUserPlaylists + missingSmartPlaylists, missingUserEntries + missingSmartEntries};
        }
        return {missingUserPlaylists, missingUserEntries};
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, method, QString::fromLatin1(step), true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), method, QString::fromLatin1(step), true, true, true);
    }
    // Negative, so that a failure cannot be taken for a comparison that found nothing missing.
    return {-1, -1};
}
