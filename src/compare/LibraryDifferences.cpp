/*
 * Finds which media items, playlists and playlist entries of a device iTunes lacks, and writes the
 * answer as marks into the device's own objects. CompareWithLibrary decides whether to compare,
 * takes the library and model locks and runs three steps in a fixed order: duplicate names, items,
 * playlists. The item step matches case-folded text keys through a hash table and copies the
 * iTunes ids to the device items; the playlist step then counts by those ids without the items'
 * texts. Both work in the Work object, whose memory is reused from run to run.
 */
#include "compare/LibraryDifferences.h"

#include <QHash>
#include <QSet>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/Services.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "model/MatchKey.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "settings/Prefs.h"
#include "transfer/CopyQueue.h"

// The device is dereferenced here for its services, so it must not be null. The leading :: picks
// the class, because inside the constructor the plain name means the member CopyQueue.
LibraryDifferences::LibraryDifferences(MediaDevice* device)
    : CopyQueue(std::make_shared<::CopyQueue>(device, device->services())),
      Device(device),
      work_(std::make_unique<Work>()) {}

LibraryDifferences::~LibraryDifferences() = default;

namespace {
// Writes the ASCII lower case of n units to dst, four units a step; false as soon as a
// unit is outside ASCII (dst then holds a partial result).
inline bool foldAscii(char16_t* dst, const char16_t* src, size_t n) {
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint64_t x;
        std::memcpy(&x, src + i, 8);
        // A unit of 0x80 or more keeps a bit under this mask: 0x00E9 leaves 0x0080. One such unit
        // rejects the whole text.
        if (x & 0xFF80FF80FF80FF80ULL) return false;
        // Per 16-bit lane (all below 0x80, so no carry between lanes): bit 7 of x+0x3F is
        // set from 'A' up, bit 7 of x+0x25 from '[' up; both together mark 'A'..'Z'.
        const uint64_t upper = (x + 0x003F003F003F003FULL) & ~(x + 0x0025002500250025ULL) & 0x0080008000800080ULL;
        // The mark 0x80 moved down two bits is 0x20, the distance from upper to lower case. 'A'
        // (0x41) gives 0x80 and 0x66 in the two sums, so it is marked and becomes 0x61; '[' (0x5B)
        // gives 0x9A and 0x80, so it stays.
        x |= upper >> 2;
        std::memcpy(dst + i, &x, 8);
    }
    // The last one to three units, for which a step of four would read past the end; a text of 10
    // units leaves two here.
    for (; i < n; ++i) {
        char16_t c = src[i];
        if (c >= 0x80) return false;
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        dst[i] = c;
    }
    return true;
}

// Multiplies to 128 bits and folds the halves together, so the high bits of the product are not
// lost: for 2^63 and 4 the low half is 0 and the high half 2, and the result is 2.
inline uint64_t mum(uint64_t a, uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}

constexpr uint64_t kP0 = 0xa0761d6478bd642fULL;
constexpr uint64_t kP1 = 0xe7037ed1a0b428dbULL;
constexpr uint64_t kP2 = 0x8ebc6af09c88c6e3ULL;

// A 64-bit hash of UTF-16 units (a multiply-fold mix over 16 bytes a step). Equal units
// give equal hashes; the tables compare the texts themselves on a hash match.
inline uint64_t hashUnits(const char16_t* p, size_t n) {
    const char* b = reinterpret_cast<const char*>(p);
    size_t bytes = n * 2;
    // The length goes in here and again at the end because the tail is padded with zeros: "a" and
    // "a" followed by a zero unit load the same bytes and differ only in n.
    uint64_t h = kP0 ^ mum(n ^ kP1, kP2);
    // Strictly more than 16, so a non-empty text leaves 2 to 16 bytes for the tail: 10 units are
    // 20 bytes, one step here and 4 bytes after it.
    while (bytes > 16) {
        uint64_t a, c;
        std::memcpy(&a, b, 8);
        std::memcpy(&c, b + 8, 8);
        h = mum(a ^ kP1, c ^ h);
        b += 16;
        bytes -= 16;
    }
    uint64_t a = 0, c = 0;
    if (bytes > 8) {
        std::memcpy(&a, b, 8);
        std::memcpy(&c, b + 8, bytes - 8);
    } else {
        std::memcpy(&a, b, bytes);
    }
    h = mum(a ^ kP1, c ^ h);
    return mum(h ^ kP2, kP0 ^ n);
}

// The loops below run over objects scattered in memory; asking for the lines a few
// iterations ahead hides most of the cache misses.
inline void prefetch(const void* p) { __builtin_prefetch(p); }
// An object is asked for kFar iterations ahead, what it points to kNear ahead.
constexpr int kNear = 8, kFar = 16;

// The null check is needed because the look-ahead reaches an item before requireObject has seen
// it.
inline void prefetchKeyFields(const MediaItem* item) {
    if (!item) return;
    prefetch(&item->name);
    prefetch(&item->artist);
    prefetch(&item->album);
    prefetch(&item->genre);
}

// Reads the text pointers out of the item itself, so it only pays when prefetchKeyFields asked for
// those fields some iterations earlier; hence the two distances.
inline void prefetchKeyTexts(const MediaItem* item) {
    if (!item) return;
    prefetch(item->name.constData());
    prefetch(item->artist.constData());
    prefetch(item->album.constData());
    prefetch(item->genre.constData());
}

// Has no null check: it is called for matched pairs, whose items appendKeys has already required
// and read.
inline void prefetchIds(const MediaItem* item) {
    prefetch(&item->iTunesID);
    prefetch(&item->iTunesPersistentID);
}

// The smallest power of two, at least 16, that is twice n or more: 8 gives 16, 9 gives 32. A power
// of two lets hash & (size - 1) pick a slot, and the free half is what ends a probe for an absent
// key.
inline size_t tableSizeFor(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap <<= 1;
    return cap;
}

// Growable buffer of UTF-16 units whose memory stays for the next run.
struct UnitBuffer {
    std::unique_ptr<char16_t[]> data;
    size_t size = 0, capacity = 0;
    // Returns room for `extra` units that the caller must fill, as the memory is not initialised.
    // A call may move the buffer, so pointers from earlier calls die and callers keep offsets. On
    // an empty buffer a request for 10000 units doubles 4096 up to 16384.
    char16_t* grow(size_t extra) {
        if (size + extra > capacity) {
            size_t cap = capacity ? capacity : 4096;
            while (cap < size + extra) cap *= 2;
            std::unique_ptr<char16_t[]> bigger(new char16_t[cap]);
            if (size) std::memcpy(bigger.get(), data.get(), size * sizeof(char16_t));
            data = std::move(bigger);
            capacity = cap;
        }
        char16_t* at = data.get() + size;
        size += extra;
        return at;
    }
};

// Writes the case-folded units of `text` to `out` the way TextCI compares them: code
// point by code point.
void appendFoldedPoints(UnitBuffer& out, const QString& text) {
    const char16_t* d = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        char32_t c = d[i++];
        // A lone surrogate fails this test and is written as the single unit it is, so malformed
        // text still folds to a definite result.
        if (QChar::isHighSurrogate(c) && i < n && QChar::isLowSurrogate(d[i]))
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), d[i++]);
        c = (c < 0x80) ? ((c >= 'A' && c <= 'Z') ? c + 32 : c) : QChar::toCaseFolded(c);
        // A folded code point can still lie beyond 16 bits and then needs two units again: D801
        // DC00 (U+10400) becomes D801 DC28 (U+10428).
        if (QChar::requiresSurrogates(c)) {
            char16_t* at = out.grow(2);
            at[0] = QChar::highSurrogate(c);
            at[1] = QChar::lowSurrogate(c);
        } else {
            *out.grow(1) = static_cast<char16_t>(c);
        }
    }
}
}  // namespace

// Scratch memory for the item step and the playlist step. The contents mean something only within
// one run; what carries over is the capacity. Nothing in here locks, so the caller has to hold the
// device's ModelLock throughout.
struct LibraryDifferences::Work {
    // Match keys, exactly as mediaItemMatchKey() gives them, stored back to back.
    UnitBuffer keyText;
    // Refers to keyText by offset, since the buffer may move while keys are being added. Offset
    // and length count UTF-16 units, not bytes.
    struct KeyRef {
        uint64_t hash;
        uint32_t offset;
        uint32_t length;
    };
    std::vector<KeyRef> deviceKeys;   // one per device item
    std::vector<KeyRef> libraryKeys;  // one per library track
    // Open addressing, linear probing; index 0 is empty, otherwise key index + 1.
    struct Slot {
        // Kept beside the index so that a probe can reject a different hash without touching the
        // text, and growIds can move slots without hashing again.
        uint64_t hash;
        uint32_t index;
    };
    std::vector<Slot> deviceTable, libraryTable;

    // Playlist entries: each distinct item gets a dense number, each distinct persistent
    // id (compared as TextCI compares) a code.
    struct ItemSlot {
        const MediaItem* item;
        uint32_t dense;
    };
    std::vector<ItemSlot> itemTable;
    std::vector<qint32> itemCode;        // by dense number: code of the item's id, or -1
    std::vector<qint32> itemOccurrences;  // by dense number, within the current playlist
    std::vector<uint32_t> touchedItems;
    std::vector<Slot> idTable;            // index = code + 1
    std::vector<QString> idTexts;         // by code
    UnitBuffer idFold;
    // trackCounts is indexed by id code, touched lists the codes whose count is not zero, and
    // entryCodes runs parallel to the entries of the playlist at hand.
    std::vector<qint32> trackCounts, touched, entryCodes;

    // Folds the four fields straight into keyText while they are ASCII and otherwise takes the key
    // from mediaItemMatchKey. Both ways must give the same form of key, or equal items would not
    // meet. The 3 stands for the separators: Song, Abba, Gold and Pop need 4+4+4+3+3 = 18 units.
    void appendKey(const MediaItem& item, std::vector<KeyRef>& keys) {
        const CompactText* fields[4] = {&item.name, &item.artist, &item.album, &item.genre};
        const size_t total =
            static_cast<size_t>(item.name.size() + item.artist.size() + item.album.size() + item.genre.size()) + 3;
        const size_t start = keyText.size;
        char16_t* at = keyText.grow(total);
        bool ascii = true;
        for (int f = 0; f < 4 && ascii; ++f) {
            const size_t n = static_cast<size_t>(fields[f]->size());
            ascii = foldAscii(at, reinterpret_cast<const char16_t*>(fields[f]->constData()), n);
            at += n;
            // Without the separator, name "ab" with artist "c" and name "a" with artist "bc" would
            // give the same key.
            if (f < 3) *at++ = u'\x1F';
        }
        if (!ascii) {
            // Gives back the half-written room first, so that the replacement key starts at the
            // same offset and no stray units stay between keys.
            keyText.size = start;
            const QString key = mediaItemMatchKey(item);
            std::memcpy(keyText.grow(static_cast<size_t>(key.size())), key.constData(),
                        static_cast<size_t>(key.size()) * sizeof(char16_t));
        }
        // Measured from the buffer and not taken from `total`, because the replacement key may
        // have another length. The data pointer is fetched anew below, as grow may have moved the
        // buffer.
        const size_t length = keyText.size - start;
        keys.push_back({hashUnits(keyText.data.get() + start, length), static_cast<uint32_t>(start),
                        static_cast<uint32_t>(length)});
    }

    std::vector<qint32> found;  // by device item: index of its library track, or -1

    void prefetchSlot(const std::vector<Slot>& table, uint64_t hash) const {
        prefetch(&table[hash & (table.size() - 1)]);
    }

    // The key text of the library slot a hash lands on first (its slot fetched earlier).
    void prefetchLibraryKeyText(uint64_t hash) const {
        const Slot& slot = libraryTable[hash & (libraryTable.size() - 1)];
        if (slot.index != 0) prefetch(keyText.data.get() + libraryKeys[slot.index - 1].offset);
    }

    // Both keys must lie in the current keyText. Equal hashes do not prove equal keys, so the
    // units decide; hash and length come first because they are cheap to compare.
    bool sameKey(const KeyRef& a, const KeyRef& b) const {
        return a.hash == b.hash && a.length == b.length &&
               std::memcmp(keyText.data.get() + a.offset, keyText.data.get() + b.offset,
                           a.length * sizeof(char16_t)) == 0;
    }

    // Has to run before a table is used: with no slots at all, size() - 1 would wrap around and
    // the mask would index outside the vector. For n = 0 there are still 16 slots.
    static void resetTable(std::vector<Slot>& table, size_t n) {
        const size_t cap = tableSizeFor(n);
        if (table.size() != cap) {
            table.assign(cap, Slot{0, 0});
        } else {
            std::fill(table.begin(), table.end(), Slot{0, 0});
        }
    }

    // Inserts key k unless an equal key is there; returns the index of the key that holds
    // the place (k itself when it was new).
    uint32_t insertFirst(std::vector<Slot>& table, const std::vector<KeyRef>& keys, uint32_t k) {
        // The loop ends only at an equal key or an empty slot, so the table must never be full;
        // resetTable, given the number of keys, leaves at least half free. The step wraps, from
        // slot 15 to slot 0 when there are 16. If keys 0 and 5 are equal, inserting 5 returns 0
        // and changes nothing.
        const size_t mask = table.size() - 1;
        const KeyRef& key = keys[k];
        for (size_t i = key.hash & mask;; i = (i + 1) & mask) {
            Slot& slot = table[i];
            if (slot.index == 0) {
                slot = {key.hash, k + 1};
                return k;
            }
            if (slot.hash == key.hash && sameKey(keys[slot.index - 1], key)) return slot.index - 1;
        }
    }

    // Index into libraryKeys of the track with key `key`, or -1.
    qint64 findLibrary(const KeyRef& key) const {
        const size_t mask = libraryTable.size() - 1;
        for (size_t i = key.hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = libraryTable[i];
            // Slots are never cleared one by one, so an empty one proves the key absent:
            // insertFirst would have put it here at the latest.
            if (slot.index == 0) return -1;
            if (slot.hash == key.hash && sameKey(libraryKeys[slot.index - 1], key)) return slot.index - 1;
        }
    }

    void resetPlaylistTables(size_t items) {
        // Called once a run and not for each playlist, so dense numbers and codes hold across the
        // playlists. The old item pointers have to go, because by the next run an address may
        // belong to another object.
        const size_t cap = tableSizeFor(items);
        if (itemTable.size() != cap) {
            itemTable.assign(cap, ItemSlot{nullptr, 0});
        } else {
            std::fill(itemTable.begin(), itemTable.end(), ItemSlot{nullptr, 0});
        }
        itemCode.clear();
        itemOccurrences.clear();
        touchedItems.clear();
        resetTable(idTable, items);
        idTexts.clear();
        trackCounts.clear();
        touched.clear();
        entryCodes.clear();
    }

    uint64_t idHash(const QString& id) {
        // idFold is scratch, overwritten by each call. The fold has to agree with TextCI::equals:
        // ids that compare equal but hash differently would get two codes and never be counted
        // together.
        idFold.size = 0;
        const size_t n = static_cast<size_t>(id.size());
        char16_t* at = idFold.grow(n);
        if (!foldAscii(at, reinterpret_cast<const char16_t*>(id.constData()), n)) {
            // The fast path may have left part of the text behind, so the slow one starts from an
            // empty buffer.
            idFold.size = 0;
            appendFoldedPoints(idFold, id);
        }
        return hashUnits(idFold.data.get(), idFold.size);
    }

    // Code of a persistent id, or -1 when no item with that id has been seen.
    qint32 findId(const QString& id, uint64_t hash) const {
        // The hash must be idHash of this same id. Unlike codeOfId this adds nothing, so ids that
        // occur only in iTunes do not fill the table.
        const size_t mask = idTable.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = idTable[i];
            if (slot.index == 0) return -1;
            if (slot.hash == hash && TextCI::equals(idTexts[slot.index - 1], id)) return static_cast<qint32>(slot.index - 1);
        }
    }

    qint32 codeOfId(const QString& id) {
        const uint64_t hash = idHash(id);
        const size_t mask = idTable.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = idTable[i];
            if (slot.index == 0) {
                // Codes count up from 0 in the order of first sight and index idTexts; the slot
                // stores code + 1, because 0 marks an empty slot.
                const auto code = static_cast<qint32>(idTexts.size());
                idTexts.push_back(id);
                slot = {hash, static_cast<uint32_t>(code) + 1};
                // Keeps at least half of the slots free: with 16 slots the ninth id (18 > 16)
                // doubles them to 32. It comes after the slot is written, since growIds replaces
                // the memory `slot` refers to; the code itself stays valid.
                if (idTexts.size() * 2 > idTable.size()) growIds();
                return code;
            }
            if (slot.hash == hash && TextCI::equals(idTexts[slot.index - 1], id)) return static_cast<qint32>(slot.index - 1);
        }
    }

    void growIds() {
        std::vector<Slot> old;
        old.swap(idTable);
        // Doubling keeps the size a power of two. The slots are placed again by their stored
        // hashes, and no texts are compared, because the ids in the table already differ from each
        // other.
        idTable.assign(old.size() * 2, Slot{0, 0});
        const size_t mask = idTable.size() - 1;
        for (const Slot& s : old) {
            if (s.index == 0) continue;
            size_t i = s.hash & mask;
            while (idTable[i].index != 0) i = (i + 1) & mask;
            idTable[i] = s;
        }
    }

    static size_t pointerHash(const MediaItem* p) {
        // Addresses of aligned objects share zero low bits; masked directly they would crowd into
        // a fraction of the slots, so they are mixed first.
        return static_cast<size_t>(mum(reinterpret_cast<uintptr_t>(p), kP0));
    }

    std::vector<uint64_t> idHashes;  // of the current iTunes playlist's ids

    // The item may still be null here: its slot is worked out from the address alone, and the
    // caller checks the item only when its turn comes.
    void prefetchItemSlot(const MediaItem* item) const {
        prefetch(&itemTable[pointerHash(item) & (itemTable.size() - 1)]);
        if (item) prefetch(&item->iTunesPersistentID);
    }

    // Dense number of an item, given one (and its id's code) on first sight.
    uint32_t denseOf(const MediaItem* item) {
        // The item must not be null: a null would equal the first empty slot met and return that
        // slot's 0 as if it were a known number.
        size_t mask = itemTable.size() - 1;
        size_t i = pointerHash(item) & mask;
        for (;; i = (i + 1) & mask) {
            const ItemSlot& slot = itemTable[i];
            if (slot.item == item) return slot.dense;
            if (slot.item == nullptr) break;
        }
        // The next number is the current size of itemCode, and itemOccurrences grows with it so
        // that one index serves both. codeOfId may rebuild idTable but never itemTable, so
        // position i still holds when the slot is written below.
        const auto dense = static_cast<uint32_t>(itemCode.size());
        const QString id = item->iTunesPersistentID.get();
        // Empty ids are never counted: an unmatched item has none.
        itemCode.push_back(id.isEmpty() ? -1 : codeOfId(id));
        itemOccurrences.push_back(0);
        itemTable[i] = {item, dense};
        if (itemCode.size() * 2 > itemTable.size()) growItems();
        return dense;
    }

    void growItems() {
        std::vector<ItemSlot> old;
        old.swap(itemTable);
        // ItemSlot keeps no hash, so each place is worked out again from the pointer with the
        // wider mask. Dense numbers move along unchanged, and itemCode and itemOccurrences need no
        // update.
        itemTable.assign(old.size() * 2, ItemSlot{nullptr, 0});
        const size_t mask = itemTable.size() - 1;
        for (const ItemSlot& s : old) {
            if (s.item == nullptr) continue;
            size_t i = pointerHash(s.item) & mask;
            while (itemTable[i].item != nullptr) i = (i + 1) & mask;
            itemTable[i] = s;
        }
    }
};

void LibraryDifferences::CompareWithLibrary() {
    MediaDevice* device = Device;
    if (!device) return;
    const Services& services = device->services();
    if (services.quitting().load()) return;
    // With no device chosen there is nothing to show a comparison for; the work is on
    // the device this comparison belongs to, not whichever is chosen now.
    if (!device->layer().anyDeviceChosen()) return;
    // A read in progress is still filling the lists. This look spares waiting for the locks; the
    // flag is asked again once they are held, because a read may start in between.
    if (device->ReadingF.load()) return;
    auto prefs = services.prefs();
    requireObject(prefs, "App.Prefs");
    if (prefs->syncTarget() == SyncTarget::Folder) return;

    // Without the view of missing content the marks are cleared instead of computed. The library
    // is not looked at, so the model lock is enough.
    if (!prefs->showOnlyMissingContent()) {
        std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
        if (device->ReadingF.load()) return;
        ResetMatches();
        return;
    }

    auto bridge = services.iTunes();
    requireObject(bridge, "Globals.iTunes");
    // One lock set for the whole comparison: the bridge cannot refill its lists and no
    // reader or reset can change the device's lists meanwhile.
    std::scoped_lock lock(bridge->LibraryLock, device->ModelLock);
    if (device->ReadingF.load()) return;
    // Half a library (or none) compared as the whole would show every track it lacks as
    // missing in iTunes; an earlier read's marks are no better now. The read's red line
    // has told the user.
    if (bridge->libraryUnknown()) {
        ForgetLibraryMatches();
        Logger::lg(QStringLiteral("Not compared: the iTunes library could not be read."));
        return;
    }

    Logger::lg(QStringLiteral("Comparing media data..."), QStringLiteral("toUser"));
    // The order matters: the renaming must be done before the playlist step looks names up, and
    // the item step writes the persistent ids by which the playlist step counts. Each step locks
    // the same two mutexes again on this thread, so both have to be recursive.
    MarkDuplicatesIniTunes();
    const qint32 missingItems = LibraryDifferencesMediaItems_get();
    const std::array<qint32, 2> missingPlaylists = LibraryDifferencesPlaylistEntries_get();
    Logger::lg(QStringLiteral("Missing in iTunes: ") + QString::number(missingItems) + QStringLiteral(" media items, ") +
                   QString::number(missingPlaylists[0]) + QStringLiteral(" playlists, ") +
                   QString::number(missingPlaylists[1]) + QStringLiteral(" playlist entries."),
               QStringLiteral("toUser"));
}

// Clears what comparisons and transfers left on items, playlists and entries, including the copied
// lists and the placed file. The iTunes ids stay on the items and playlists.
void LibraryDifferences::ResetMatches() {
    MediaDevice* device = Device;
    if (!device) return;
    std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
    for (const auto& item : device->MediaItemsSnapshot()) {
        requireObject(item, "MediaItem");
        item->inITunes = false;
        item->transferStatus = QString();
        item->copyStatus = QString();
        item->placedFile.set(nullptr);
    }
    // MarkDuplicatesIniTunes appends this suffix, so it is looked for at the end of a name; a name
    // that does not end with it is not touched.
    const QString suffix = duplicatesSuffix();
    for (const auto& playlist : device->PlaylistsByKeySnapshot()) {
        requireObject(playlist, "Playlist");
        playlist->inITunes = false;
        playlist->transferStatus = QString();
        playlist->copiedItems.clear();
        playlist->copiedEntries.clear();
        QString name = playlist->name.get();
        if (FileStringUtils::endsWith(name, suffix)) {
            name.remove(TextCI::indexOf(name, suffix), suffix.size());
            playlist->name = name;
        }
        for (const auto& entry : playlist->entries) {
            requireObject(entry, "PlaylistEntry");
            entry->inITunes = false;
            entry->transferStatus = QString();
            entry->occurrence = 0;
        }
    }
}

// Milder than ResetMatches: only the inITunes marks go, while transfer states, copied lists and
// names stay. Null elements are passed over.
void LibraryDifferences::ForgetLibraryMatches() {
    MediaDevice* device = Device;
    if (!device) return;
    std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
    for (const auto& item : device->MediaItemsSnapshot())
        if (item) item->inITunes = false;
    for (const auto& playlist : device->PlaylistsByKeySnapshot()) {
        if (!playlist) continue;
        playlist->inITunes = false;
        for (const auto& entry : playlist->entries)
            if (entry) entry->inITunes = false;
    }
}

// Walks the iTunes playlists once, remembering folded names; from the second playlist of a name
// on, the device playlists of that name get the suffix. Names are compared without regard to case.
void LibraryDifferences::MarkDuplicatesIniTunes() {
    MediaDevice* device = Device;
    if (!device) return;
    auto bridge = device->services().iTunes();
    requireObject(bridge, "Globals.iTunes");
    std::scoped_lock lock(bridge->LibraryLock, device->ModelLock);
    const QString suffix = duplicatesSuffix();

    // Device playlists by name, so a repeated iTunes name finds its playlists at once.
    QHash<QString, std::vector<Playlist*>> deviceByName;
    // The map keeps raw pointers that outlive this loop's snapshot. They hold because the device's
    // lists cannot change while ModelLock is taken.
    for (const auto& playlist : device->PlaylistsSnapshot()) {
        requireObject(playlist, "Playlist");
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
                    // The current name is checked again, as an earlier repeat may have changed it.
                    // With "Mix", "mix" and "Mix" in iTunes, the second turns the device's "MIX"
                    // into "mix" plus the suffix; at the third the names no longer agree, so
                    // nothing is appended twice.
                    if (TextCI::equals(current, n) && !FileStringUtils::endsWith(current, suffix)) {
                        playlist->name = n + suffix;
                    }
                }
            }
        }
        seen.insert(folded);
    }
}

// Matches the device items with the library tracks by key and returns how many found none: 500
// items with 480 matches give 20. An exception is reported with the step it happened in, and the
// result is then -1.
qint32 LibraryDifferences::LibraryDifferencesMediaItems_get() {
    static const QString method = QStringLiteral("LibraryDifferencesMediaItems_get");
    const char* step = "start";
    try {
        requireObject(Device, "LibraryDifferences.Device");
        const Services& services = Device->services();
        ExceptionReporter::logEntered(method, services.debug().library.load());
        auto bridge = services.iTunes();
        requireObject(bridge, "Globals.iTunes");
        std::scoped_lock lock(bridge->LibraryLock, Device->ModelLock);
        const auto deviceItems = Device->MediaItemsSnapshot();
        const auto& libraryItems = bridge->LibraryItems;

        Work& w = *work_;
        // Drops the old keys but keeps the memory. Device and library keys share this one buffer,
        // so it must not be emptied again between the two passes: sameKey compares both kinds by
        // their offsets in it.
        w.keyText.size = 0;
        w.deviceKeys.clear();
        w.libraryKeys.clear();
        w.deviceKeys.reserve(deviceItems.size());
        w.libraryKeys.reserve(libraryItems.size());
        Work::resetTable(w.deviceTable, deviceItems.size());
        Work::resetTable(w.libraryTable, libraryItems.size());

        // Each item's key, its fields fetched ahead of the item that needs them.
        const auto appendKeys = [&w](const auto& items, auto& keys) {
            const size_t count = items.size();
            for (size_t i = 0; i < count; ++i) {
                // Both look-aheads stop short of the end of the list. Item i + 16 has its fields
                // fetched, and eight iterations later its text pointers can be read from the
                // cache.
                if (i + kFar < count) prefetchKeyFields(items[i + kFar].get());
                if (i + kNear < count) prefetchKeyTexts(items[i + kNear].get());
                requireObject(items[i], "MediaItem");
                w.appendKey(*items[i], keys);
            }
        };

        step = "dd";
        const bool release = ExceptionReporter::gReleaseF();
        const size_t deviceCount = deviceItems.size();
        appendKeys(deviceItems, w.deviceKeys);
        // Only the log lines about duplicates need the device's own key table.
        if (release) {
            for (size_t i = 0; i < deviceCount; ++i) {
                const auto k = static_cast<uint32_t>(i);
                // Another index coming back means an earlier device item holds the key: if items 3
                // and 7 are equal, inserting 7 returns 3 and item 7 is logged. It is still matched
                // with the library later, as that pass goes through deviceKeys and not this table.
                if (w.insertFirst(w.deviceTable, w.deviceKeys, k) != k) {
                    const MediaItem& item = *deviceItems[i];
                    Logger::lg(QStringLiteral("Duplicate on device: ") + item.name + QStringLiteral("'+'") + item.artist +
                                   QStringLiteral("'"),
                               QString());
                }
            }
        }
        // Later loops use one index for deviceKeys and deviceItems, so the sizes have to agree.
        // The last indices are compared, -1 standing for an empty list.
        const qsizetype lastKey = static_cast<qsizetype>(w.deviceKeys.size()) - 1;
        const qsizetype lastDevice = static_cast<qsizetype>(deviceItems.size()) - 1;
        if (lastKey != lastDevice) {
            Logger::sendErrMsg(QStringLiteral("sync, uneven arrays(1), searchArr: ") + QString::number(lastKey) +
                               QStringLiteral(" deviceArr: ") + QString::number(lastDevice));
        }

        step = "di";
        const size_t libraryCount = libraryItems.size();
        appendKeys(libraryItems, w.libraryKeys);
        // The first track of a key wins.
        for (size_t i = 0; i < libraryCount; ++i) {
            // The hashes are complete by now, so the slot a later key will land on can be fetched
            // before that key is inserted.
            if (i + kFar < libraryCount) w.prefetchSlot(w.libraryTable, w.libraryKeys[i + kFar].hash);
            w.insertFirst(w.libraryTable, w.libraryKeys, static_cast<uint32_t>(i));
        }
        if (lastKey != lastDevice) {
            Logger::sendErrMsg(QStringLiteral("sync, uneven arrays(2), searchArr: ") + QString::number(lastKey) +
                               QStringLiteral(" deviceArr: ") + QString::number(lastDevice) +
                               QStringLiteral(" itunesArr(unrelated): ") +
                               QString::number(static_cast<qsizetype>(libraryItems.size()) - 1));
        }

        step = "ddi";
        std::vector<qint32>& found = w.found;
        // Old values may survive the resize, but the loop below overwrites every element. Looking
        // up in a pass of its own lets the next loop know early which tracks it will touch.
        found.resize(deviceCount);
        for (size_t i = 0; i < deviceCount; ++i) {
            if (i + kFar < deviceCount) w.prefetchSlot(w.libraryTable, w.deviceKeys[i + kFar].hash);
            if (i + kNear < deviceCount) w.prefetchLibraryKeyText(w.deviceKeys[i + kNear].hash);
            found[i] = static_cast<qint32>(w.findLibrary(w.deviceKeys[i]));
        }
        qint32 matches = 0;
        for (size_t i = 0; i < deviceCount; ++i) {
            step = "ddi1";
            if (i + kNear < deviceCount && found[i + kNear] >= 0) {
                prefetchIds(deviceItems[i + kNear].get());
                prefetchIds(libraryItems[static_cast<size_t>(found[i + kNear])].get());
            }
            step = "ddi2";
            if (found[i] >= 0) {
                MediaItem& item = *deviceItems[i];
                const MediaItem& track = *libraryItems[static_cast<size_t>(found[i])];
                // The playlist step depends on these copies: it recognises an entry's track by the
                // persistent id of its item. Several device items may match the same track, and
                // each of them counts as a match.
                item.iTunesID = track.iTunesID.get();
                item.iTunesPersistentID = track.iTunesPersistentID.get();
                item.inITunes = true;
                ++matches;
            }
        }
        return static_cast<qint32>(deviceItems.size()) - matches;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, method, QString::fromLatin1(step), true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), method, QString::fromLatin1(step), true, true, true);
    }
    return -1;
}

// Returns the missing playlists first and the missing entries second. Everything is counted as
// missing at first and taken off when found. An entry counts as present only if iTunes holds its
// track often enough: for entries A, B, A against one A and two Bs, the second A stays missing.
// After an exception both numbers are -1.
std::array<qint32, 2> LibraryDifferences::LibraryDifferencesPlaylistEntries_get() {
    static const QString method = QStringLiteral("LibraryDifferencesPlaylistEntries_get");
    const char* step = "start";
    try {
        MediaDevice* device = Device;
        requireObject(device, "LibraryDifferences.Device");
        const Services& services = device->services();
        ExceptionReporter::logEntered(method, services.debug().library.load());
        auto bridge = services.iTunes();
        requireObject(bridge, "Globals.iTunes");
        auto prefs = services.prefs();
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
        // With the option on, names are looked up with the prefix in front: prefix "My " and
        // playlist "Rock" search for "My Rock". Without a controller the prefix stays empty.
        const bool usePrefix = prefs->prefixPlaylistNames();
        QString prefix;
        if (usePrefix) {
            AppController* controller = services.controller();
            if (controller) prefix = controller->PlaylistPrefixCommittedText();
        }

        // Each distinct item of the entries gets a dense number and each distinct
        // persistent id of those items a code, so the entries are counted without touching
        // the items' texts again (flat tables, counts in flat arrays).
        Work& w = *work_;
        // Sized for one slot pair per device item; should the entries bring more distinct items,
        // denseOf enlarges the table.
        w.resetPlaylistTables(device->MediaItemsCount());
        std::vector<qint32>& trackCounts = w.trackCounts;
        std::vector<qint32>& touched = w.touched;
        std::vector<qint32>& entryCodes = w.entryCodes;

        for (const auto& playlist : device->PlaylistsSnapshot()) {
            requireObject(playlist, "Playlist");
            // Skipped before any counting, so playlists with these keys appear neither in the
            // totals nor among the missing.
            if (TextCI::equals(playlist->itemKey, QStringLiteral("Trenner")) ||
                FileStringUtils::contains(playlist->itemKey, QStringLiteral(" categoryPlaylist:"))) {
                continue;
            }
            const bool smart = playlist->isSmart;
            const auto n = static_cast<qint32>(playlist->entries.size());
            // The references choose the counters once, so the subtractions further down hit the
            // same kind of playlist as the additions here.
            qint32& missingPlaylists = smart ? missingSmartPlaylists : missingUserPlaylists;
            qint32& missingEntries = smart ? missingSmartEntries : missingUserEntries;
            (smart ? smartPlaylists : userPlaylists) += 1;
            missingPlaylists += 1;
            (smart ? smartEntries : userEntries) += n;
            missingEntries += n;

            const auto& entries = playlist->entries;
            for (qint32 k = 0; k < n; ++k) {
                if (k + kNear < n && entries[k + kNear]) prefetch(entries[k + kNear].get());
                const auto& entry = entries[k];
                requireObject(entry, "PlaylistEntry");
                // Marks are written only when they change: an atomic store is a full
                // barrier and would stall on every entry.
                if (entry->inITunes.load(std::memory_order_relaxed)) entry->inITunes = false;
                if (!entry->transferStatus.isEmpty()) entry->transferStatus = QString();
            }
            // Cleared before the lookup: if the name is not found, the loop moves on with the
            // playlist and all its entries still marked and counted as missing.
            playlist->inITunes = false;
            const QString lookupName = usePrefix ? prefix + playlist->name.get() : playlist->name.get();
            const std::shared_ptr<Playlist>* found = nameIndex.find(lookupName);
            if (!found) continue;
            const Playlist& libraryPlaylist = **found;

            missingPlaylists -= 1;
            playlist->inITunes = true;
            playlist->iTunesPlaylistID = libraryPlaylist.iTunesPlaylistID.get();

            // Number each item's entries; entries are items of this device, so the item
            // object stands for its key.
            entryCodes.clear();
            for (qint32 k = 0; k < n; ++k) {
                // The first loop has already required each entry, so the look-ahead may
                // dereference it; the item behind it is only required below, before denseOf.
                if (k + kNear < n) w.prefetchItemSlot(entries[k + kNear]->item.get());
                const auto& entry = entries[k];
                requireObject(entry->item, "PlaylistEntry.item");
                const uint32_t dense = w.denseOf(entry->item.get());
                // Numbers the repeats of an item within this playlist: entries A, B, A get 1, 1,
                // 2. The counter starts from 0 in each playlist because the touched items are
                // reset after the loop.
                const qint32 occurrence = ++w.itemOccurrences[dense];
                if (occurrence == 1) w.touchedItems.push_back(dense);
                if (entry->occurrence.load(std::memory_order_relaxed) != occurrence) entry->occurrence = occurrence;
                entryCodes.push_back(w.itemCode[dense]);
            }
            for (uint32_t dense : w.touchedItems) w.itemOccurrences[dense] = 0;
            w.touchedItems.clear();
            // How often the iTunes playlist holds each device item's track.
            trackCounts.resize(w.idTexts.size(), 0);
            const QStringList& ids = libraryPlaylist.iTunesPersistentIDs;
            const qsizetype idCount = ids.size();
            std::vector<uint64_t>& idHashes = w.idHashes;
            idHashes.resize(static_cast<size_t>(idCount));
            // Hashing all ids first lets the next loop fetch slots ahead. The 0 for an empty id is
            // only a filler, as such ids are skipped before findId.
            for (qsizetype j = 0; j < idCount; ++j) {
                if (j + kNear < idCount) prefetch(ids[j + kNear].constData());
                idHashes[j] = ids[j].isEmpty() ? 0 : w.idHash(ids[j]);
            }
            for (qsizetype j = 0; j < idCount; ++j) {
                if (j + kFar < idCount) w.prefetchSlot(w.idTable, idHashes[j + kFar]);
                const QString& id = ids[j];
                if (id.isEmpty()) continue;
                const qint32 code = w.findId(id, idHashes[j]);
                if (code < 0) continue;  // no device item has this track
                // The old count being 0 means the code is new to this playlist, so it enters
                // `touched` exactly once.
                if (trackCounts[code]++ == 0) touched.push_back(code);
            }
            for (qint32 k = 0; k < n; ++k) {
                const qint32 code = entryCodes[k];
                if (code < 0) continue;
                const auto& entry = playlist->entries[k];
                // The n-th occurrence needs at least n copies in iTunes. With one A there,
                // occurrence 1 passes (1 <= 1) and occurrence 2 does not (2 <= 1), so one A stays
                // missing.
                if (entry->occurrence.load() <= trackCounts[code]) {
                    entry->inITunes = true;
                    missingEntries -= 1;
                }
            }
            // Only the codes used are reset, which costs less than clearing the whole array for
            // each playlist. All counts have to be 0 here, since the resize for the next playlist
            // zeroes just the added ones.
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

        // Smart playlists are always counted and logged, but enter the result only when they are
        // shown.
        if (prefs->showSmartPlaylists()) {
            return {missingUserPlaylists + missingSmartPlaylists, missingUserEntries + missingSmartEntries};
        }
        return {missingUserPlaylists, missingUserEntries};
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, method, QString::fromLatin1(step), true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), method, QString::fromLatin1(step), true, true, true);
    }
    return {-1, -1};
}
