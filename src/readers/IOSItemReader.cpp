#include "readers/IOSItemReader.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/Exceptions.h"
#include "core/Services.h"
#include "core/Logger.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "readers/SqliteDb.h"
#include "readers/SharedReaderTables.h"
#include "readers/SqliteDbReaderCommon.h"

using namespace SqliteReaderCommon;

namespace {

const QString kMethod = QStringLiteral("MediaItems_read iOS SQL");
const QString kRed = QStringLiteral("toUser FontRed sendErrMsg");
// The value type number of the debug line on an unlisted column: every value is read as text.
constexpr int kTextTypeNumber = 8;

Category categoryOf(qint32 kind) { return SharedReaderTables::categoryOf(kind, SharedReaderTables::KindList::IOSMediaLibrary); }

// What one item's columns need besides the item.
struct MapContext {
    const MediaLibraryReader& reader;
    QString basePath;
};

using Setter = void (*)(MediaItem&, const SqliteStatement&, int, MapContext&);

quint32 u32(const SqliteStatement& s, int c) { return static_cast<quint32>(s.int64(c)); }
QString date(const SqliteStatement& s, int c, const MapContext& ctx) {
    return ctx.reader.Date_toText(static_cast<qint32>(s.int64(c)));
}
quint64 micro(const SqliteStatement& s, int c) { return SharedReaderTables::microsecondsFromMilliseconds(s.int64(c)); }

#define TEXT(field) [](MediaItem& i, const SqliteStatement& s, int c, MapContext&) { i.field = s.text(c); }
#define U32(field) [](MediaItem& i, const SqliteStatement& s, int c, MapContext&) { i.field = u32(s, c); }
#define DATE(field) [](MediaItem& i, const SqliteStatement& s, int c, MapContext& x) { i.field = date(s, c, x); }

struct ColumnMap {
    const char* column;
    Setter set;
};

// The sources in their fixed order; base_location comes before item_extra so the base
// path is known when the location is handled.
enum Source { SItem, SBaseLocation, SAlbum, SAlbumArtist, SItemArtist, SComposer, SGenre, SItemStats, SItemExtra, SourceCount };

const char* const kNotReadPrefix[SourceCount] = {
    "Not read(rsTableItem): ",       "Not read(rsTableBaseLocation): ", "Not read(rsTableAlbum): ",
    "Not read(rsTableAlbumArtist): ", "Not read(rsTableItemArtist): ",   "Not read(rsTableComposer): ",
    "Not read(rsTableGenre): ",       "Not read(rsTableItemStats): ",    "Not read(rsTableItemExtra): ",
};

const std::vector<ColumnMap>& columnMaps(Source source) {
    static const std::array<std::vector<ColumnMap>, SourceCount> maps = {{
        // item
        {{"disc_number", U32(discNumber)},
         {"exclude_from_shuffle", U32(excludeFromShuffle)},
         {"episode_sort_id", TEXT(episodeSortID)},
         {"track_number", U32(trackNumber)}},
        // base_location
        {{"path", [](MediaItem&, const SqliteStatement& st, int c, MapContext& x) { x.basePath = st.text(c); }}},
        // album
        {{"album", TEXT(album)}, {"sort_album", TEXT(sortAlbum)}},
        // album_artist
        {{"album_artist", TEXT(albumArtist)}, {"sort_album_artist", TEXT(sortAlbumArtist)}},
        // item_artist
        {{"item_artist", TEXT(artist)},
         {"sort_item_artist", TEXT(sortArtist)},
         {"series_name", TEXT(show)},
         {"sort_series_name", TEXT(sortShow)}},
        // composer
        {{"composer", TEXT(composer)}, {"sort_composer", TEXT(sortComposer)}},
        // genre
        {{"genre", TEXT(genre)}},
        // item_stats
        {{"bookmark_time_ms", [](MediaItem& i, const SqliteStatement& st, int c, MapContext&) { i.bookmarkTime = st.real(c); }},
         {"date_played", DATE(datePlayed)},
         {"date_skipped", DATE(dateSkipped)},
         {"play_count_user", U32(playCount)},
         {"play_count_recent", U32(playCountRecent)},
         {"user_rating", U32(rating)},
         {"skip_count_user", U32(skipCount)},
         {"skip_count_recent", U32(skipCountRecent)}},
        // item_extra
        {{"bpm", U32(bpm)},
         {"bit_rate", U32(bitRate)},
         {"comment", TEXT(comment)},
         {"is_compilation", U32(compilation)},
         {"date_created", DATE(dateAdded)},
         {"date_modified", DATE(dateModified)},
         {"date_released", DATE(dateReleased)},
         {"description_long", TEXT(description)},
         {"disc_count", U32(discCount)},
         {"episode_id", TEXT(episodeID)},
         {"eq_preset", TEXT(eqPreset)},
         {"file_type", TEXT(fileType)},
         {"grouping", TEXT(grouping)},
         {"media_kind", [](MediaItem& i, const SqliteStatement& st, int c, MapContext&) { i.mediaKind = static_cast<qint32>(st.int64(c)); }},
         {"location",
          [](MediaItem& i, const SqliteStatement& st, int c, MapContext& x) {
              const QString location = st.text(c);
              if (!IOSItemReader::applyLocation(i, x.basePath, location))
                  x.reader.log(IOSItemReader::refusedLocationLine(i.itemKey, x.basePath, location), QString());
          }},
         {"is_temporary_cloud_download",
          [](MediaItem& i, const SqliteStatement& st, int c, MapContext&) {
              // Anything but "0", NULL included, marks the item; the mark is never cleared.
              if (st.text(c) != QStringLiteral("0")) i.cloudOnly = true;
          }},
         {"title", TEXT(name)},
         {"remember_bookmark", U32(rememberBookmark)},
         {"sample_rate", U32(sampleRate)},
         {"season_number", U32(seasonNumber)},
         {"file_size", [](MediaItem& i, const SqliteStatement& st, int c, MapContext&) { i.size = static_cast<quint64>(st.int64(c)); }},
         {"sort_title", TEXT(sortName)},
         {"total_time_ms", [](MediaItem& i, const SqliteStatement& st, int c, MapContext&) { i.totalTimeText = durationText(static_cast<qint32>(st.int64(c))); }},
         {"start_time_ms", [](MediaItem& i, const SqliteStatement& st, int c, MapContext&) { i.startTime = micro(st, c); }},
         {"stop_time_ms", [](MediaItem& i, const SqliteStatement& st, int c, MapContext&) { i.stopTime = micro(st, c); }},
         {"track_count", U32(trackCount)},
         {"relative_volume", U32(volume)},
         {"year", U32(year)}},
    }};
    return maps[source];
}

#undef TEXT
#undef U32
#undef DATE

// The setters of one statement's columns, in column order; resolved once per pass.
struct ResolvedColumns {
    struct Col {
        int index;
        Setter set;  // nullptr: an unlisted column
        QString name;
    };
    std::vector<Col> cols;

    // The columns from `begin` to `end` (-1: the last) of the statement.
    void resolve(const SqliteStatement& st, Source source, int begin = 0, int end = -1) {
        cols.clear();
        const auto& map = columnMaps(source);
        const int n = end < 0 ? st.columnCount() : end;
        for (int i = begin; i < n; ++i) {
            const QString name = st.columnName(i);
            Setter set = nullptr;
            for (const ColumnMap& m : map) {
                if (name.compare(QLatin1String(m.column), Qt::CaseInsensitive) == 0) {
                    set = m.set;
                    break;
                }
            }
            cols.push_back(Col{i, set, name});
        }
    }

    void apply(MediaItem& item, const SqliteStatement& st, Source source, MapContext& ctx, const MediaLibraryReader& r) const {
        const bool debugLines = r.readerDebugLevel() == 10;
        for (const Col& c : cols) {
            if (c.set) {
                c.set(item, st, c.index, ctx);
            } else if (debugLines) {
                r.log(QString::fromLatin1(kNotReadPrefix[source]) + c.name + QStringLiteral(": ") + st.text(c.index) +
                          QStringLiteral(": ") + QString::number(kTextTypeNumber),
                      QString());
            }
        }
    }
};

// The nine per-item statements, in their order.
struct PerItemQuery {
    Source source;     // which mapping it feeds (location_kind feeds none)
    const char* sql;
    const char* keyColumn;  // of the item row
    const char* message;
};
constexpr int kLocationKind = 8;
constexpr PerItemQuery kQueries[9] = {
    {SItemExtra, "SELECT * FROM item_extra WHERE item_pid = ?;", "item_pid", "DB item extra get: "},
    {SAlbum, "SELECT * FROM album WHERE album_pid = ?;", "album_pid", "DB album get: "},
    {SAlbumArtist, "SELECT * FROM album_artist WHERE album_artist_pid = ?;", "album_artist_pid", "DB album artist get: "},
    {SItemArtist, "SELECT * FROM item_artist WHERE item_artist_pid = ?;", "item_artist_pid", "DB item artist get: "},
    {SComposer, "SELECT * FROM composer WHERE composer_pid = ?;", "composer_pid", "DB composer get: "},
    {SItemStats, "SELECT * FROM item_stats WHERE item_pid = ?;", "item_pid", "DB item stats get: "},
    {SGenre, "SELECT * FROM genre WHERE genre_id = ?;", "genre_id", "DB genre get: "},
    {SBaseLocation, "SELECT * FROM base_location WHERE base_location_id = ?;", "base_location_id", "DB base location get: "},
    {SourceCount, "SELECT * FROM location_kind WHERE location_kind_id = ?;", "location_kind_id", "DB location kind get: "},
};

// A key from the item row. A plain decimal integer (no sign but "-", no leading zero)
// is bound as that number: the integer key columns compare equal to it either way, and
// the number looks the row up directly. Anything else is bound as the text it is.
void bindKey(SqliteStatement& s, const QString& key) {
    const qsizetype n = key.size();
    const qsizetype first = (n > 1 && key[0] == QLatin1Char('-')) ? 1 : 0;
    bool canonical = n > first && n - first <= 19 && !(key[first] == QLatin1Char('0') && (n > first + 1 || first == 1));
    quint64 v = 0;
    for (qsizetype i = first; canonical && i < n; ++i) {
        const char16_t c = key[i].unicode();
        if (c < u'0' || c > u'9') canonical = false;
        else v = v * 10 + (c - u'0');  // 19 digits fit in 64 unsigned bits
    }
    const quint64 limit = first ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    if (canonical && v <= limit) s.bind(1, first ? static_cast<qint64>(0 - v) : static_cast<qint64>(v));
    else s.bind(1, key);
}

// The joined rows in the order their columns are copied, each with its query's index:
// base_location first, so the base path is known when item_extra's location comes.
constexpr std::pair<Source, int> kMappingOrder[] = {
    {SBaseLocation, 7}, {SAlbum, 1}, {SAlbumArtist, 2}, {SItemArtist, 3},
    {SComposer, 4},     {SGenre, 6}, {SItemStats, 5},   {SItemExtra, 0},
};

constexpr bool mappingOrderMatchesQueries() {
    for (const auto& [source, q] : kMappingOrder)
        if (kQueries[q].source != source) return false;
    return true;
}
static_assert(mappingOrderMatchesQueries());

// What every item row gets once its columns are in: the disc count, its registration and
// its category.
void finishItem(MediaLibraryReader& reader, const CategoryPlaylists& categories, const std::shared_ptr<MediaItem>& newItem) {
    MediaItem& it = *newItem;
    completeDiscCount(it);
    if (it.cloudOnly) {
        registerOnly(categories, newItem);
    } else {
        const Category category = categoryOf(it.mediaKind);
        registerAndFile(reader.device(), categories, newItem, category);
        if (category == Unknown && reader.options().libraryStep)
            Logger::sendErrMsg(unknownCategoryLine(QStringLiteral("ios"), it));
    }
}

using Failed = std::function<void(const char*, const SqliteError&)>;

// The pass as one statement, the item rows LEFT JOINed to the rows their keys name; only
// where every joined key is its table's integer key, so that each item row meets at most
// the row its per-row look-up finds. False (nothing read) when the library does not fit.
bool readJoined(MediaLibraryReader& reader, const CategoryPlaylists& categories, const Failed& failed) {
    SqliteDb& db = reader.database();
    const std::vector<JoinedTable> joins = mediaLibraryJoins("item");
    for (const JoinedTable& j : joins)
        if (!isUniqueIntegerKey(db, j.table, j.key)) return false;
    SqliteStatement item = db.prepare(joinedSelect("item", joins));
    const std::vector<JoinedRange> ranges = joinedRanges(item, joins.size());
    if (!item.ok() || ranges.empty()) return false;
    const int pidCol = item.columnIndex(QStringLiteral("item_pid"));
    if (pidCol < 0 || pidCol >= ranges[0].end) return false;

    SqliteStatement count = db.prepare(QStringLiteral("SELECT count(*) FROM item;"));
    if (count.step() != SqliteStatement::Step::Row) return failed("DB 22 get: ", count.error()), true;
    const qint64 rows = count.int64(0);
    SqliteStatement::Step next = item.step();
    if (next == SqliteStatement::Step::Error) return failed("DB 22 get: ", item.error()), true;
    reader.itemCount = static_cast<qint32>(rows);

    std::array<ResolvedColumns, SourceCount> resolved;
    resolved[SItem].resolve(item, SItem, ranges[0].begin, ranges[0].end);
    for (int q = 0; q < kLocationKind; ++q)
        resolved[kQueries[q].source].resolve(item, kQueries[q].source, ranges[q + 1].begin, ranges[q + 1].end);
    const int kindCol = ranges[kLocationKind + 1].begin;

    while (next == SqliteStatement::Step::Row) {
        if (reader.stopRequested()) break;
        reader.updateWindowPause();

        auto newItem = std::make_shared<MediaItem>(false);
        MediaItem& it = *newItem;
        it.itemKey = item.text(pidCol);
        it.kindText = item.text(kindCol);

        MapContext ctx{reader, QString()};
        resolved[SItem].apply(it, item, SItem, ctx, reader);
        for (const auto& [source, q] : kMappingOrder)
            if (item.int64(ranges[q + 1].marker) != 0) resolved[source].apply(it, item, source, ctx, reader);
        finishItem(reader, categories, newItem);

        next = item.step();
        ++reader.itemsRead;
    }
    if (next == SqliteStatement::Step::Error) failed("DB 22 get: ", item.error());
    return true;
}

// One select per joined table and item row, for libraries the joined read does not fit
// (a view, a key that is not unique, a missing table or column): their rows and failures
// read as they always did.
void readPerRow(MediaLibraryReader& reader, const CategoryPlaylists& categories, const Failed& failed) {
    SqliteDb& db = reader.database();
    SqliteStatement count = db.prepare(QStringLiteral("SELECT count(*) FROM item;"));
    if (count.step() != SqliteStatement::Step::Row) return failed("DB 22 get: ", count.error());
    const qint64 rows = count.int64(0);
    SqliteStatement item = db.prepare(QStringLiteral("SELECT * FROM item;"));
    if (!item.ok()) return failed("DB 22 get: ", item.error());
    SqliteStatement::Step next = item.step();
    if (next == SqliteStatement::Step::Error) return failed("DB 22 get: ", item.error());
    reader.itemCount = static_cast<qint32>(rows);

    // Prepared once per pass; each item's key is bound, never pasted into the SQL.
    std::array<SqliteStatement, 9> st;
    for (int q = 0; q < 9; ++q) st[q] = db.prepare(QString::fromLatin1(kQueries[q].sql));
    std::array<int, 9> keyCol{};
    int pidCol = -1;
    int kindCol = -1;
    std::array<ResolvedColumns, SourceCount> resolved;
    bool isResolved = false;

    while (next == SqliteStatement::Step::Row) {
        if (reader.stopRequested()) break;
        reader.updateWindowPause();

        if (!isResolved) {
            for (int q = 0; q < 9; ++q)
                if (!st[q].ok()) return failed(kQueries[q].message, st[q].error());
            pidCol = item.requireColumn(QStringLiteral("item_pid"));
            for (int q = 0; q < 9; ++q) keyCol[q] = item.requireColumn(QString::fromLatin1(kQueries[q].keyColumn));
            kindCol = st[kLocationKind].requireColumn(QStringLiteral("kind"));
            resolved[SItem].resolve(item, SItem);
            for (int q = 0; q < kLocationKind; ++q) resolved[kQueries[q].source].resolve(st[q], kQueries[q].source);
            isResolved = true;
        }

        auto newItem = std::make_shared<MediaItem>(false);
        MediaItem& it = *newItem;
        it.itemKey = item.text(pidCol);

        for (int q = 0; q < 9; ++q) {
            SqliteStatement& s = st[q];
            s.reset();
            // item_extra and item_stats are selected by the item's own pid, read once above.
            bindKey(s, keyCol[q] == pidCol ? it.itemKey.toString() : item.text(keyCol[q]));
            // The first row is the joined row; none found reads as empty values.
            if (s.step() == SqliteStatement::Step::Error) return failed(kQueries[q].message, s.error());
        }
        it.kindText = st[kLocationKind].text(kindCol);

        MapContext ctx{reader, QString()};
        resolved[SItem].apply(it, item, SItem, ctx, reader);
        // A joined row that is missing gives nothing, as in the later passes: an item
        // without its item_extra row keeps its defaults (no path, kind 0) and is filed.
        for (const auto& [source, q] : kMappingOrder)
            if (st[q].hasRow()) resolved[source].apply(it, st[q], source, ctx, reader);
        finishItem(reader, categories, newItem);

        next = item.step();
        ++reader.itemsRead;
    }
    if (next == SqliteStatement::Step::Error) failed("DB 22 get: ", item.error());
}

void readAll(MediaLibraryReader& reader) {
    if (!reader.DB_open()) return;
    const CategoryPlaylists categories = CategoryPlaylists::fetch(reader.device());
    const Failed failed = [&](const char* message, const SqliteError& error) {
        const QString text = QString::fromLatin1(message) + error.text();
        reader.noteFailure(text);
        reader.log(text, kRed);
    };
    if (!readJoined(reader, categories, failed)) readPerRow(reader, categories, failed);
    reader.database().close();
}

}  // namespace

void IOSItemReader::readItems(MediaLibraryReader& reader) {
    reader.methodEntered(kMethod);
    try {
        readAll(reader);
    } catch (const RuntimeException& e) {
        reader.report(e, kMethod, QStringLiteral("start"));
    } catch (const std::exception& e) {
        reader.report(toRuntimeException(e), kMethod, QStringLiteral("start"));
    }
    reader.database().close();
}

QString IOSItemReader::categoryKeyFor(qint32 mediaKind) { return QString::fromLatin1(categoryKey(categoryOf(mediaKind))); }

namespace {
// No NUL or backslash, and no ".." between separators ("/" always, ":" too when asked).
bool partsAreSafe(const QString& path, bool colonSeparates) {
    const QChar* p = path.constData();
    const qsizetype n = path.size();
    qsizetype partStart = 0;
    for (qsizetype i = 0; i <= n; ++i) {
        const char16_t c = i < n ? p[i].unicode() : u'/';
        if (c == 0 || c == u'\\') return false;
        if (c == u'/' || (colonSeparates && c == u':')) {
            if (i - partStart == 2 && p[partStart] == QLatin1Char('.') && p[partStart + 1] == QLatin1Char('.')) return false;
            partStart = i + 1;
        }
    }
    return true;
}
}  // namespace

QString IOSItemReader::sourcePathFor(const QString& basePath, const QString& location) {
    // The location as the iPod reader takes it: relative, and never climbing out.
    if (basePath.isEmpty() || location.isEmpty() || location.startsWith(QLatin1Char('/')) ||
        location.startsWith(QLatin1Char(':')))
        return {};
    // The base path is a folder below the device's root: an absolute one would name any
    // file of this computer.
    if (basePath.startsWith(QLatin1Char('/'))) return {};
    if (!partsAreSafe(location, true) || !partsAreSafe(basePath, false)) return {};
    return basePath + QLatin1Char('/') + location;
}

bool IOSItemReader::applyLocation(MediaItem& item, const QString& basePath, const QString& location) {
    if (basePath.isEmpty()) {
        item.sourcePath.clear();
        item.cloudOnly = true;
        return true;
    }
    item.fileExtension = MediaItem::extensionFromLocation(location);
    item.sourcePath = sourcePathFor(basePath, location);
    return !item.sourcePath.isEmpty() || location.isEmpty();
}

QString IOSItemReader::refusedLocationLine(const QString& itemKey, const QString& basePath, const QString& location) {
    return QStringLiteral("Media file location refused, no source path (") + itemKey + QStringLiteral("): '") +
           basePath + QStringLiteral("' '") + location + QStringLiteral("'");
}
