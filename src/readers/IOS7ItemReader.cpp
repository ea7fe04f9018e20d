#include "readers/IOS7ItemReader.h"

#include <QHash>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/Services.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "readers/IOSItemReader.h"
#include "readers/SharedReaderTables.h"
#include "readers/SqliteDb.h"
#include "readers/SqliteDbReaderCommon.h"
#include "readers/TextPool.h"

// --- column tables ---

namespace IOSItemColumns {

struct Target {
    MediaItem& item;
    RowState& row;
    const DateText& dateText;
};

using Setter = void (*)(Target&, const QString&);
using WholeSetter = void (*)(Target&, qint64);

// A rule takes the value's text; a whole-number rule also takes the number directly, so
// the pass need not write an integer out as text only to read it back.
struct ColumnRule {
    Table table;
    const char* column;
    Setter set;
    WholeSetter whole = nullptr;
};

namespace {

qint64 wholeNumber(const QString& text, bool* fits = nullptr);
quint32 clampU32(qint64 v) {
    if (v < 0) return 0;
    return v > std::numeric_limits<quint32>::max() ? std::numeric_limits<quint32>::max() : static_cast<quint32>(v);
}
qint32 clampI32(qint64 v) {
    if (v < std::numeric_limits<qint32>::min()) return std::numeric_limits<qint32>::min();
    if (v > std::numeric_limits<qint32>::max()) return std::numeric_limits<qint32>::max();
    return static_cast<qint32>(v);
}

QString dateOf(Target& t, qint64 v) { return t.dateText ? t.dateText(clampI32(v)) : QString(); }

// A whole-number column: the text form reads the text as a number, the number form takes it as it is.
#define WHOLE(body)                                                                       \
    [](Target& target, const QString& text) { [](Target& t, qint64 v) { body; }(target, wholeNumber(text)); }, \
        [](Target& t, qint64 v) { body; }

// One row per column that a pass reads; a column of a table not listed here is unread.
const ColumnRule kRules[] = {
    // the item row
    {Table::Item, "disc_number", WHOLE(t.item.discNumber = clampU32(v))},
    {Table::Item, "exclude_from_shuffle", WHOLE(t.item.excludeFromShuffle = clampU32(v))},
    {Table::Item, "episode_sort_id", [](Target& t, const QString& v) { t.item.episodeSortID = v; }},
    {Table::Item, "track_number", WHOLE(t.item.trackNumber = clampU32(v))},
    // base_location: the folder of the media file, for the item_extra pass
    {Table::BaseLocation, "path", [](Target& t, const QString& v) { t.row.basePath = v; }},
    // album
    {Table::Album, "album", [](Target& t, const QString& v) { t.item.album = v; }},
    {Table::Album, "sort_album", [](Target& t, const QString& v) { t.item.sortAlbum = v; }},
    // album_artist
    {Table::AlbumArtist, "album_artist", [](Target& t, const QString& v) { t.item.albumArtist = v; }},
    {Table::AlbumArtist, "sort_album_artist", [](Target& t, const QString& v) { t.item.sortAlbumArtist = v; }},
    // item_artist, which also carries the show
    {Table::ItemArtist, "item_artist", [](Target& t, const QString& v) { t.item.artist = v; }},
    {Table::ItemArtist, "sort_item_artist", [](Target& t, const QString& v) { t.item.sortArtist = v; }},
    {Table::ItemArtist, "series_name", [](Target& t, const QString& v) { t.item.show = v; }},
    {Table::ItemArtist, "sort_series_name", [](Target& t, const QString& v) { t.item.sortShow = v; }},
    // composer
    {Table::Composer, "composer", [](Target& t, const QString& v) { t.item.composer = v; }},
    {Table::Composer, "sort_composer", [](Target& t, const QString& v) { t.item.sortComposer = v; }},
    // genre
    {Table::Genre, "genre", [](Target& t, const QString& v) { t.item.genre = v; }},
    // item_stats
    {Table::ItemStats, "bookmark_time_ms", [](Target& t, const QString& v) { t.item.bookmarkTime = toDouble(v); }},
    {Table::ItemStats, "date_played", WHOLE(t.item.datePlayed = dateOf(t, v))},
    {Table::ItemStats, "date_skipped", WHOLE(t.item.dateSkipped = dateOf(t, v))},
    {Table::ItemStats, "play_count_user", WHOLE(t.item.playCount = clampU32(v))},
    {Table::ItemStats, "play_count_recent", WHOLE(t.item.playCountRecent = clampU32(v))},
    {Table::ItemStats, "user_rating", WHOLE(t.item.rating = clampU32(v))},
    {Table::ItemStats, "skip_count_user", WHOLE(t.item.skipCount = clampU32(v))},
    {Table::ItemStats, "skip_count_recent", WHOLE(t.item.skipCountRecent = clampU32(v))},
    // item_extra
    {Table::ItemExtra, "bpm", WHOLE(t.item.bpm = clampU32(v))},
    {Table::ItemExtra, "bit_rate", WHOLE(t.item.bitRate = clampU32(v))},
    {Table::ItemExtra, "comment", [](Target& t, const QString& v) { t.item.comment = v; }},
    {Table::ItemExtra, "is_compilation", WHOLE(t.item.compilation = clampU32(v))},
    {Table::ItemExtra, "date_created", WHOLE(t.item.dateAdded = dateOf(t, v))},
    {Table::ItemExtra, "date_modified", WHOLE(t.item.dateModified = dateOf(t, v))},
    {Table::ItemExtra, "date_released", WHOLE(t.item.dateReleased = dateOf(t, v))},
    {Table::ItemExtra, "description_long", [](Target& t, const QString& v) { t.item.description = v; }},
    {Table::ItemExtra, "disc_count", WHOLE(t.item.discCount = clampU32(v))},
    {Table::ItemExtra, "episode_id", [](Target& t, const QString& v) { t.item.episodeID = v; }},
    {Table::ItemExtra, "eq_preset", [](Target& t, const QString& v) { t.item.eqPreset = v; }},
    {Table::ItemExtra, "file_type", [](Target& t, const QString& v) { t.item.fileType = v; }},
    {Table::ItemExtra, "grouping", [](Target& t, const QString& v) { t.item.grouping = v; }},
    {Table::ItemExtra, "media_kind", WHOLE(t.item.mediaKind = clampI32(v))},
    // The same path rule as every iOS pass: without a folder the item is cloud-only, and a
    // location that would leave its folder gives no path.
    {Table::ItemExtra, "location",
     [](Target& t, const QString& v) {
         if (!IOSItemReader::applyLocation(t.item, t.row.basePath, v)) t.row.refusedLocation = v;
     }},
    {Table::ItemExtra, "is_temporary_cloud_download",
     [](Target& t, const QString& v) {
         if (v != QLatin1String("0")) t.item.cloudOnly = true;
     }},
    {Table::ItemExtra, "title", [](Target& t, const QString& v) { t.item.name = v; }},
    {Table::ItemExtra, "remember_bookmark", WHOLE(t.item.rememberBookmark = clampU32(v))},
    {Table::ItemExtra, "sample_rate", WHOLE(t.item.sampleRate = clampU32(v))},
    {Table::ItemExtra, "season_number", WHOLE(t.item.seasonNumber = clampU32(v))},
    {Table::ItemExtra, "file_size", [](Target& t, const QString& v) { t.item.size = toUInt64(v); },
     [](Target& t, qint64 v) { t.item.size = v < 0 ? 0 : static_cast<quint64>(v); }},
    {Table::ItemExtra, "sort_title", [](Target& t, const QString& v) { t.item.sortName = v; }},
    {Table::ItemExtra, "total_time_ms",
     WHOLE(t.item.totalTimeText = SqliteReaderCommon::durationText(clampI32(v)))},
    {Table::ItemExtra, "start_time_ms",
     WHOLE(t.item.startTime = SharedReaderTables::microsecondsFromMilliseconds(clampU32(v)))},
    {Table::ItemExtra, "stop_time_ms",
     WHOLE(t.item.stopTime = SharedReaderTables::microsecondsFromMilliseconds(clampU32(v)))},
    {Table::ItemExtra, "track_count", WHOLE(t.item.trackCount = clampU32(v))},
    {Table::ItemExtra, "relative_volume", WHOLE(t.item.volume = clampU32(v))},
    {Table::ItemExtra, "year", WHOLE(t.item.year = clampU32(v))},
};
#undef WHOLE

constexpr int kTableCount = static_cast<int>(Table::Count);

const std::array<QHash<QString, const ColumnRule*>, kTableCount>& ruleIndex() {
    static const auto index = [] {
        std::array<QHash<QString, const ColumnRule*>, kTableCount> out;
        for (const ColumnRule& r : kRules) out[static_cast<int>(r.table)].insert(QString::fromLatin1(r.column), &r);
        return out;
    }();
    return index;
}


// A whole number from text, widened to 64 bits: integers as they are, a fraction without
// its fraction, anything else 0.
qint64 wholeNumber(const QString& text, bool* fits) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (fits) *fits = true;
    if (ok) return v;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(d)) return 0;
    if (d >= 9.2e18 || d <= -9.2e18) {
        if (fits) *fits = false;
        return d > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    }
    return static_cast<qint64>(d);
}

}  // namespace

const ColumnRule* ruleFor(Table table, const QString& column) {
    const int t = static_cast<int>(table);
    if (t < 0 || t >= kTableCount) return nullptr;
    return ruleIndex()[t].value(column, nullptr);
}

void applyRule(const ColumnRule& rule, const QString& value, MediaItem& item, RowState& row, const DateText& dateText) {
    Target t{item, row, dateText};
    rule.set(t, value);
}

bool takesWholeNumber(const ColumnRule& rule) { return rule.whole != nullptr; }

void applyRule(const ColumnRule& rule, qint64 value, MediaItem& item, RowState& row, const DateText& dateText) {
    Target t{item, row, dateText};
    rule.whole(t, value);
}

QString recordSetName(Table table) {
    switch (table) {
    case Table::Item: return QStringLiteral("rsTableItem");
    case Table::BaseLocation: return QStringLiteral("rsTableBaseLocation");
    case Table::Album: return QStringLiteral("rsTableAlbum");
    case Table::AlbumArtist: return QStringLiteral("rsTableAlbumArtist");
    case Table::ItemArtist: return QStringLiteral("rsTableItemArtist");
    case Table::Composer: return QStringLiteral("rsTableComposer");
    case Table::Genre: return QStringLiteral("rsTableGenre");
    case Table::ItemStats: return QStringLiteral("rsTableItemStats");
    case Table::ItemExtra: return QStringLiteral("rsTableItemExtra");
    case Table::Count: break;
    }
    return {};
}

bool hasRule(Table table, const QString& column) { return ruleFor(table, column) != nullptr; }

bool apply(Table table, const QString& column, const QString& value, MediaItem& item, RowState& row,
           const DateText& dateText) {
    const ColumnRule* rule = ruleFor(table, column);
    if (!rule) return false;
    applyRule(*rule, value, item, row, dateText);
    return true;
}

QString unreadLine(Table table, const QString& column, const QString& value) {
    return QStringLiteral("Not read(") + recordSetName(table) + QStringLiteral("): ") + column + QStringLiteral(": ") +
           value + QStringLiteral(": 8");
}

quint32 toUInt32(const QString& text) { return clampU32(wholeNumber(text)); }

qint32 toInt32(const QString& text) { return clampI32(wholeNumber(text)); }

quint64 toUInt64(const QString& text) {
    bool ok = false;
    const quint64 u = text.toULongLong(&ok);
    if (ok) return u;
    bool fits = true;
    const qint64 v = wholeNumber(text, &fits);
    if (!fits && v > 0) return std::numeric_limits<quint64>::max();
    return v < 0 ? 0 : static_cast<quint64>(v);
}

double toDouble(const QString& text) {
    bool ok = false;
    const double d = text.toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0.0;
}

}  // namespace IOSItemColumns

// --- the pass ---

using IOSItemColumns::Table;

namespace {

const QString kRed = QStringLiteral("toUser FontRed sendErrMsg");

// The per-row selects in the order they run. The key comes from the item row, except the
// location kind's, which comes from the item_extra row.
struct SelectColumns {
    Table table;  // the column table its row feeds (Count: the location kind, read here)
    const char* sql;
    const char* keyColumn;
    const char* errorPrefix;
};

enum SelectIndex { SItemExtra, SAlbum, SAlbumArtist, SItemArtist, SComposer, SItemStats, SGenre, SBaseLocation, SLocationKind, SelectCount };

const SelectColumns kSelects[SelectCount] = {
    {Table::ItemExtra, "SELECT * FROM item_extra WHERE item_pid = ?;", "item_pid", "DB item extra get: "},
    {Table::Album, "SELECT * FROM album WHERE album_pid = ?;", "album_pid", "DB album get: "},
    {Table::AlbumArtist, "SELECT * FROM album_artist WHERE album_artist_pid = ?;", "album_artist_pid", "DB album artist get: "},
    {Table::ItemArtist, "SELECT * FROM item_artist WHERE item_artist_pid = ?;", "item_artist_pid", "DB item artist get: "},
    {Table::Composer, "SELECT * FROM composer WHERE composer_pid = ?;", "composer_pid", "DB composer get: "},
    {Table::ItemStats, "SELECT * FROM item_stats WHERE item_pid = ?;", "item_pid", "DB item stats get: "},
    {Table::Genre, "SELECT * FROM genre WHERE genre_id = ?;", "genre_id", "DB genre get: "},
    {Table::BaseLocation, "SELECT * FROM base_location WHERE base_location_id = ?;", "base_location_id", "DB base location get: "},
    {Table::Count, "SELECT * FROM location_kind WHERE location_kind_id = ?;", "location_kind_id", "DB location kind get: "},
};

// The passes over the rows, in their order: the item row first, item_extra last (it needs
// the folder that base_location gives).
const SelectIndex kPassOrder[] = {SBaseLocation, SAlbum, SAlbumArtist, SItemArtist, SComposer, SGenre, SItemStats, SItemExtra};

const QString kMethod = QStringLiteral("MediaItems_read iOS SQL");

}  // namespace

std::atomic<int> IOS7ItemReader::lastPrepares_{0};

QString IOS7ItemReader::methodName() { return kMethod; }

// The statements of one pass, each prepared at most once.
struct IOS7ItemReader::Pass {
    struct Query {
        SqliteStatement st;
        bool prepared = false;
    };

    explicit Pass(MediaLibraryReader& r) : reader(r) {}
    // The database is closed however the pass ends, so the playlist pass that opens it
    // next never finds a connection left behind.
    ~Pass() {
        items = SqliteStatement();
        for (Query& q : selects) q.st = SqliteStatement();
        reader.database().close();
    }

    MediaLibraryReader& reader;
    SqliteStatement items;
    std::array<Query, SelectCount> selects;
};


void IOS7ItemReader::readItems(MediaLibraryReader& reader) {
    reader.methodEntered(kMethod);
    prepares_ = 0;
    {
        Pass pass(reader);
        try {
            run(reader, pass);
        } catch (const RuntimeException& e) {
            reader.report(e, kMethod, QStringLiteral("start"));
        } catch (const std::exception& e) {
            reader.report(toRuntimeException(e), kMethod, QStringLiteral("start"));
        }
    }
    lastPrepares_ = prepares_;
}

// What every item row gets after its columns: the refused-location line, its registration
// and its category.
void IOS7ItemReader::finishItem(MediaLibraryReader& reader, const SqliteReaderCommon::CategoryPlaylists& categories,
                                const std::shared_ptr<MediaItem>& item, const QString& basePath,
                                const QString& refusedLocation) {
    MediaDevice& device = reader.device();
    if (!refusedLocation.isNull())
        reader.log(IOSItemReader::refusedLocationLine(item->itemKey, basePath, refusedLocation), QString());

    SqliteReaderCommon::completeDiscCount(*item);
    if (item->cloudOnly) {
        SqliteReaderCommon::registerOnly(categories, item);
    } else {
        const auto category = SharedReaderTables::categoryOf(item->mediaKind, SharedReaderTables::KindList::IOSMediaLibrary);
        SqliteReaderCommon::registerAndFile(device, categories, item, category);
        if (category == SqliteReaderCommon::Unknown && reader.options().libraryStep)
            Logger::sendErrMsg(SqliteReaderCommon::unknownCategoryLine(QStringLiteral("ios"), *item));
    }

    ++reader.itemsRead;
}

namespace {

void setKindText(MediaItem& item, QString kind) {
    item.kindText = std::move(kind);
    item.isProtected = FileStringUtils::contains(item.kindText, QStringLiteral("Protected")) ||
                               FileStringUtils::contains(item.kindText, QStringLiteral("Audible"))
                           ? 1
                           : 0;
}

// The columns of a statement from `begin` to `end` with the rule of each (nullptr: unread).
struct Columns {
    int begin = 0;
    std::vector<QString> names;
    std::vector<const IOSItemColumns::ColumnRule*> rules;
};

Columns resolveColumns(const SqliteStatement& st, Table table, int begin = 0, int end = -1) {
    Columns out;
    out.begin = begin;
    if (end < 0) end = st.columnCount();
    for (int i = begin; i < end; ++i) {
        out.names.push_back(st.columnName(i));
        out.rules.push_back(IOSItemColumns::ruleFor(table, out.names.back()));
    }
    return out;
}

// Texts of the tables that many items share (album, artists, composer, genre, folder)
// come from the pass's pool: one copy of each, not one per item.
bool sharedTable(Table table) {
    return table == Table::Album || table == Table::AlbumArtist || table == Table::ItemArtist ||
           table == Table::Composer || table == Table::Genre || table == Table::BaseLocation;
}

QString decodeUtf8(QByteArrayView bytes) { return QString::fromUtf8(bytes); }

// Carries one table's columns of the current row into the item.
void columnPass(MediaLibraryReader& reader, const SqliteStatement& st, Table table, const Columns& cols, MediaItem& item,
                IOSItemColumns::RowState& row, const IOSItemColumns::DateText& dateText, TextPool* pool = nullptr) {
    const bool debugLines = reader.readerDebugLevel() == 10;
    const bool pooled = pool && sharedTable(table);
    for (size_t i = 0; i < cols.names.size(); ++i) {
        const int index = cols.begin + static_cast<int>(i);
        if (const IOSItemColumns::ColumnRule* rule = cols.rules[i]) {
            if (IOSItemColumns::takesWholeNumber(*rule)) {
                IOSItemColumns::applyRule(*rule, st.int64(index), item, row, dateText);
            } else if (pooled) {
                // NULL stays the null text, as the plain read gives it.
                const QByteArrayView bytes = st.textBytes(index);
                IOSItemColumns::applyRule(*rule, bytes.data() ? pool->fromBytes(bytes, decodeUtf8) : QString(), item, row,
                                          dateText);
            } else {
                IOSItemColumns::applyRule(*rule, st.text(index), item, row, dateText);
            }
        } else if (debugLines) {
            reader.log(IOSItemColumns::unreadLine(table, cols.names[i], st.text(index)), QString());
        }
    }
}

}  // namespace

void IOS7ItemReader::run(MediaLibraryReader& reader, Pass& pass) {
    if (!reader.DB_open()) return;
    const SqliteReaderCommon::CategoryPlaylists categories = SqliteReaderCommon::CategoryPlaylists::fetch(reader.device());
    SqliteDb& db = reader.database();
    // Every row looks up eight or nine other tables by key: reading the (local, read-only)
    // copy through a memory map and a page cache that holds it saves a file read per
    // lookup. Only this connection's settings change.
    db.exec(QStringLiteral("PRAGMA cache_size = -65536;"));
    if (!runJoined(reader, pass, categories)) runPerRow(reader, pass, categories);
}

// The whole pass as one statement: the item rows LEFT JOINed to the rows their keys name.
// Taken only where every joined key is its table's integer key, so each item row meets
// at most the row the per-row look-up would find; false (nothing read) otherwise.
bool IOS7ItemReader::runJoined(MediaLibraryReader& reader, Pass& pass,
                               const SqliteReaderCommon::CategoryPlaylists& categories) {
    using IOSItemColumns::RowState;
    SqliteDb& db = reader.database();
    // The same tables in the same order as kSelects; iOS 8 has no location kind.
    std::vector<SqliteReaderCommon::JoinedTable> joins = SqliteReaderCommon::mediaLibraryJoins("item_extra");
    if (!locationKindStep_) joins.pop_back();
    for (const auto& j : joins)
        if (!SqliteReaderCommon::isUniqueIntegerKey(db, j.table, j.key)) return false;
    SqliteStatement joined = db.prepare(SqliteReaderCommon::joinedSelect("item", joins));
    const std::vector<SqliteReaderCommon::JoinedRange> ranges = SqliteReaderCommon::joinedRanges(joined, joins.size());
    if (!joined.ok() || ranges.empty()) return false;
    const int cItemPid = joined.columnIndex(QStringLiteral("item_pid"));
    if (cItemPid < 0 || cItemPid >= ranges[0].end) return false;
    ++prepares_;

    auto fail = [&](const QString& prefix, const SqliteError& error) {
        reader.log(prefix + error.text(), kRed);
        return true;
    };
    {
        SqliteStatement count = db.prepare(QStringLiteral("SELECT count(*) FROM item;"));
        ++prepares_;
        if (!count.ok() || count.step() != SqliteStatement::Step::Row)
            return fail(QStringLiteral("DB 22 get: "), count.error());
        const qint64 n = count.int64(0);
        reader.itemCount = static_cast<qint32>(std::min<qint64>(n, std::numeric_limits<qint32>::max()));
    }

    // The item's own columns, then each joined table's, in the order the per-row pass
    // applies them (base_location before item_extra, which needs its folder).
    const Columns itemColumns = resolveColumns(joined, Table::Item, ranges[0].begin, ranges[0].end);
    std::array<Columns, SelectCount> columns;
    for (int s = 0; s < SLocationKind; ++s)
        columns[s] = resolveColumns(joined, kSelects[s].table, ranges[s + 1].begin, ranges[s + 1].end);
    const int cKind = locationKindStep_ ? ranges[SLocationKind + 1].begin : -1;
    const IOSItemColumns::DateText dateText = [&reader](qint32 s) { return reader.Date_toText(s); };

    pass.items = std::move(joined);
    SqliteStatement& st = pass.items;
    TextPool pool;
    for (;;) {
        const SqliteStatement::Step step = st.step();
        if (step == SqliteStatement::Step::Error) return fail(QStringLiteral("DB 22 get: "), st.error());
        if (step == SqliteStatement::Step::Done) return true;
        if (reader.stopRequested()) return true;
        reader.updateWindowPause();

        auto item = std::make_shared<MediaItem>(false);
        item->itemKey = st.text(cItemPid);
        RowState row;
        if (locationKindStep_) setKindText(*item, st.text(cKind));

        columnPass(reader, st, Table::Item, itemColumns, *item, row, dateText);
        for (SelectIndex s : kPassOrder)
            if (st.int64(ranges[s + 1].marker) != 0)
                columnPass(reader, st, kSelects[s].table, columns[s], *item, row, dateText, &pool);
        finishItem(reader, categories, item, row.basePath, row.refusedLocation);
    }
}

// One select per joined table and item row, for libraries whose tables the joined read
// does not fit (a view, a key that is not unique, a missing table or column): their rows
// and failures read as they always did.
void IOS7ItemReader::runPerRow(MediaLibraryReader& reader, Pass& pass,
                               const SqliteReaderCommon::CategoryPlaylists& categories) {
    using IOSItemColumns::RowState;
    SqliteDb& db = reader.database();

    auto prepare = [&](const QString& sql) {
        ++prepares_;
        return db.prepare(sql);
    };
    auto fail = [&](const QString& prefix, const SqliteError& error) { reader.log(prefix + error.text(), kRed); };

    // The main query, and its row count for the progress.
    pass.items = prepare(QStringLiteral("SELECT * FROM item;"));
    if (!pass.items.ok()) return fail(QStringLiteral("DB 22 get: "), pass.items.error());
    {
        SqliteStatement count = prepare(QStringLiteral("SELECT count(*) FROM item;"));
        if (!count.ok() || count.step() != SqliteStatement::Step::Row)
            return fail(QStringLiteral("DB 22 get: "), count.error());
        const qint64 n = count.int64(0);
        reader.itemCount = static_cast<qint32>(std::min<qint64>(n, std::numeric_limits<qint32>::max()));
    }

    const Columns itemColumns = resolveColumns(pass.items, Table::Item);
    const int cItemPid = pass.items.columnIndex(QStringLiteral("item_pid"));
    std::array<int, SelectCount> keyColumns{};
    for (int s = 0; s < SelectCount; ++s)
        keyColumns[s] = s == SLocationKind ? -1 : pass.items.columnIndex(QString::fromLatin1(kSelects[s].keyColumn));
    // A key column the item table lacks fails when its key is needed, as a column read would.
    auto itemText = [&](int index, const char* name) {
        return index >= 0 ? pass.items.text(index) : pass.items.text(QString::fromLatin1(name));
    };

    std::array<Columns, SelectCount> columns;
    const int lastSelect = locationKindStep_ ? SLocationKind : SBaseLocation;

    const IOSItemColumns::DateText dateText = [&reader](qint32 s) { return reader.Date_toText(s); };

    for (;;) {
        const SqliteStatement::Step step = pass.items.step();
        if (step == SqliteStatement::Step::Error) return fail(QStringLiteral("DB 22 get: "), pass.items.error());
        if (step == SqliteStatement::Step::Done) return;
        if (reader.stopRequested()) return;
        reader.updateWindowPause();

        auto item = std::make_shared<MediaItem>(false);
        item->itemKey = itemText(cItemPid, "item_pid");
        RowState row;

        for (int s = 0; s <= lastSelect; ++s) {
            const SelectColumns& sel = kSelects[s];
            Pass::Query& q = pass.selects[s];
            QString key;
            if (s == SLocationKind) {
                const SqliteStatement& extra = pass.selects[SItemExtra].st;
                key = extra.text(QString::fromLatin1(sel.keyColumn));
            } else if (keyColumns[s] == cItemPid && cItemPid >= 0) {
                key = item->itemKey;
            } else {
                key = itemText(keyColumns[s], sel.keyColumn);
            }
            if (!q.prepared) {
                q.st = prepare(QString::fromLatin1(sel.sql));
                q.prepared = true;
                if (q.st.ok() && sel.table != Table::Count) columns[s] = resolveColumns(q.st, sel.table);
            }
            if (!q.st.ok()) return fail(QString::fromLatin1(sel.errorPrefix), q.st.error());
            q.st.reset();
            q.st.bind(1, key);
            if (q.st.step() == SqliteStatement::Step::Error) return fail(QString::fromLatin1(sel.errorPrefix), q.st.error());
        }

        if (locationKindStep_) setKindText(*item, pass.selects[SLocationKind].st.text(QStringLiteral("kind")));

        columnPass(reader, pass.items, Table::Item, itemColumns, *item, row, dateText);
        for (SelectIndex s : kPassOrder)
            if (pass.selects[s].st.hasRow())
                columnPass(reader, pass.selects[s].st, kSelects[s].table, columns[s], *item, row, dateText);
        finishItem(reader, categories, item, row.basePath, row.refusedLocation);
    }
}

void IOS7ItemReader::registerReaders() {
    using MediaLibraryItemReaders::Generation;
    MediaLibraryItemReaders::registerReader(Generation::IOS7, [] { return std::make_unique<IOS7ItemReader>(); });
    MediaLibraryItemReaders::registerReader(Generation::IOS8AndLater, [] { return std::make_unique<IOS8ItemReader>(); });
}
