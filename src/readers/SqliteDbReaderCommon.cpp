/*
 * Turns raw SQLite values into the texts that items and playlists hold, files items under a
 * device's category playlists, and builds and decodes one wide LEFT JOIN statement. An item pass
 * calls CategoryPlaylists::fetch first, then registerAndFile or registerOnly for its items; these
 * gather in one shared RegisteredItems and reach the device when its last owner goes. Container
 * rows are read into plain structs, filtered, then made into playlists. joinedSelect and
 * joinedRanges work as a pair: one puts a marker column before each joined table's columns, the
 * other finds the tables again by it.
 */
#include "readers/SqliteDbReaderCommon.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/Exceptions.h"
#include "core/FileStringUtils.h"
#include "core/SystemUtils.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "readers/SqliteDb.h"

namespace SqliteReaderCommon {

QString cocoaDateText(qint32 seconds) {
    if (seconds == 0) return {};
    static const QDate epoch(2001, 1, 1);
    // Floor division, so a negative count lands on the day before with a positive time.
    qint64 days = seconds / 86400;
    qint64 rest = seconds % 86400;
    // C++ division rounds toward zero, so -1 gives 0 days and a rest of -1. The correction makes
    // that day -1 and second 86399, printed as 2000.12.31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0, m = 0, d = 0;
    epoch.addDays(days).getDate(&y, &m, &d);
    const int secs = static_cast<int>(rest);
    // The form of FileStringUtils::dateTimeText, written directly: the item pass makes
    // four of these per item.
    char buf[48];
    // A 32-bit count reaches about 68 years either side of 2001, so the year has four digits, the
    // text is 19 characters long and n can serve as its length without a check for truncation.
    const int n = std::snprintf(buf, sizeof buf, "%d.%02d.%02d %02d:%02d:%02d", y, m, d, secs / 3600, secs / 60 % 60,
                                secs % 60);
    return QString::fromLatin1(buf, n);
}

QStringList pidTexts(const QByteArray& bytes) {
    QStringList out;
    // Integer division drops an incomplete tail: 20 bytes give 2 values.
    const qsizetype n = bytes.size() / 8;
    out.reserve(n);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype i = 0; i < n; ++i) {
        quint64 v = 0;
        // Starting at the highest byte makes the result independent of the computer's byte order
        // and of alignment. Bytes 01 02 followed by six zeros give 0x0201, so "513".
        for (int b = 7; b >= 0; --b) v = (v << 8) | p[i * 8 + b];
        out << QString::number(static_cast<qint64>(v));
    }
    return out;
}

QString durationText(qint64 milliseconds) {
    // Only the low 32 bits count. The division below drops the fraction: 235999 ms is passed on as
    // 235 seconds.
    const qint32 ms = static_cast<qint32>(milliseconds);
    return SystemUtils::secondsToTimeText(ms / 1000, false, true);
}

void completeDiscCount(MediaItem& item) {
    // Disc 2 with count 0 becomes 2 of 2. A count that is already set stays, even when it is
    // smaller than the number.
    if (item.discNumber > 0 && item.discCount == 0) item.discCount = item.discNumber;
}

const char* categoryKey(Category c) {
    // The Category value is the index, so the keys must keep the enum's order, and CategoryCount
    // itself is no valid argument. A key left out at the end would leave a null pointer.
    static const char* const keys[CategoryCount] = {
        "200 categoryPlaylist: All Media",       "300 categoryPlaylist: All Music",
        "400 categoryPlaylist: All Music Videos", "500 categoryPlaylist: All Movies",
        "600 categoryPlaylist: All TV Shows",    "700 categoryPlaylist: All Podcasts",
        "800 categoryPlaylist: All iTunes U",    "900 categoryPlaylist: All Books",
        "950 categoryPlaylist: All Voice Memos", "990 categoryPlaylist: All Unknown",
    };
    return keys[c];
}

// Runs when the last shared_ptr to the list goes, so a copy of CategoryPlaylists kept longer
// delays the hand-over. The device is held by reference and must still exist then. An exception
// leaving a destructor would end the program, hence the catch of everything.
RegisteredItems::~RegisteredItems() {
    try {
        device_.addMediaItems(std::move(items_));
    } catch (...) {
        // Out of memory: the pass's items stay unlisted, as a failed append would have left them.
    }
}

CategoryPlaylists CategoryPlaylists::fetch(MediaDevice& device) {
    CategoryPlaylists out;
    for (int c = 0; c < CategoryCount; ++c) {
        const QString key = QString::fromLatin1(categoryKey(static_cast<Category>(c)));
        out.lists[c] = device.PlaylistByKey(key);
        // This check lets registerAndFile dereference the lists without testing them.
        if (!out.lists[c]) throw NilObjectException(QStringLiteral("Category playlist missing: ") + key);
    }
    // Made only after all look-ups succeeded, so a throw above leaves nothing to hand over.
    out.registered = std::make_shared<RegisteredItems>(device);
    return out;
}

void registerAndFile(MediaDevice& device, const CategoryPlaylists& categories, const std::shared_ptr<MediaItem>& item,
                     Category category) {
    // Done outside the lock because the list belongs to the pass, not to the device; one pass must
    // therefore not add from several threads at once.
    categories.registered->add(item);
    std::lock_guard<std::recursive_mutex> lock(device.ModelLock);
    // The category must be other than All, or the item would be appended to that list twice.
    for (Category c : {All, category}) {
        Playlist& p = *categories.lists[c];
        p.itemKeys.insert(item->itemKey, QString());
        p.items.push_back(item);
    }
}

void registerOnly(const CategoryPlaylists& categories, const std::shared_ptr<MediaItem>& item) {
    // Needs no model lock: only the pass's own list changes here.
    categories.registered->add(item);
}

QString unknownCategoryLine(const QString& source, const MediaItem& it) {
    return QStringLiteral("Unknown category, ") + source + QStringLiteral(": kind i:'") + QString::number(it.mediaKind) +
           QStringLiteral("' genre:'") + it.genre + QStringLiteral("' fileType:'") + it.fileType +
           QStringLiteral("' mediaKind_str:'") + it.kindText + QStringLiteral("' name:'") + it.name +
           QStringLiteral("' artist:'") + it.artist + QStringLiteral("' album:'") + it.album +
           QStringLiteral("' season:'") + it.seasonText + QStringLiteral("' show:'") + it.show + QStringLiteral("' size:'") + QString::number(it.size) +
           QStringLiteral("' path:'") + it.sourcePath + QStringLiteral("' composer:'") + it.composer +
           QStringLiteral("'");
}

bool readContainers(SqliteDb& db, const QString& pidColumn, const QString& folderColumn, std::vector<ContainerRow>& rows,
                    SqliteError& error) {
    SqliteStatement containers = db.prepare(QStringLiteral("SELECT * FROM container"));
    if (!containers.ok()) {
        error = containers.error();
        return false;
    }
    // Indexes are looked up by name once, before the loop, because SELECT * leaves the column
    // order to the database.
    const int cPid = containers.requireColumn(pidColumn);
    const int cName = containers.requireColumn(QStringLiteral("name"));
    const int cKind = containers.requireColumn(QStringLiteral("distinguished_kind"));
    const int cHidden = containers.requireColumn(QStringLiteral("is_hidden"));
    const int cParent = containers.requireColumn(QStringLiteral("parent_pid"));
    const int cGenius = containers.requireColumn(QStringLiteral("smart_is_genius"));
    const int cCriteria = containers.requireColumn(QStringLiteral("smart_criteria"));
    // With -1 the loop leaves isFolder at 0, so isSkippedContainer does not take any such row for
    // a folder.
    const int cFolder = folderColumn.isEmpty() ? -1 : containers.requireColumn(folderColumn);
    SqliteStatement::Step s;
    while ((s = containers.step()) == SqliteStatement::Step::Row) {
        ContainerRow row;
        row.pid = containers.text(cPid);
        row.name = containers.text(cName);
        row.parentPid = containers.text(cParent);
        row.distinguishedKind = static_cast<qint32>(containers.int64(cKind));
        row.isHidden = static_cast<qint32>(containers.int64(cHidden));
        row.isGenius = static_cast<qint32>(containers.int64(cGenius));
        if (cFolder >= 0) row.isFolder = static_cast<qint32>(containers.int64(cFolder));
        // The criteria are not kept, only whether there are any bytes.
        row.smart = !containers.blob(cCriteria).isEmpty();
        rows.push_back(std::move(row));
    }
    // The loop ends both at the last row and on an error, so the two are told apart here. Rows
    // read before an error stay in `rows`; the caller has to go by the return value.
    if (s == SqliteStatement::Step::Error) {
        error = containers.error();
        return false;
    }
    return true;
}

bool isSkippedContainer(const ContainerRow& row) {
    // The flags count only when exactly 1; another non-zero value does not skip the row.
    return row.isHidden == 1 || row.isGenius == 1 || row.distinguishedKind == 11 || row.distinguishedKind == 34 ||
           row.isFolder == 1;
}

// The genius and folder flags are not carried over, so isSkippedContainer has to be asked about
// the row, not the playlist.
std::shared_ptr<Playlist> playlistOf(const ContainerRow& row) {
    auto playlist = std::make_shared<Playlist>();
    playlist->databaseID = row.pid;
    playlist->itemKey = row.pid;
    playlist->name = row.name;
    playlist->distinguishedKind = row.distinguishedKind;
    playlist->isHidden = row.isHidden;
    playlist->parentID = row.parentPid;
    playlist->isSmart = row.smart;
    return playlist;
}

void addPlaylist(MediaDevice& device, const std::shared_ptr<Playlist>& playlist) { device.addPlaylist(playlist); }

namespace {
// Shared by joinedSelect, which writes it, and joinedRanges, which looks for it. The # makes
// quotes necessary in SQL and sets it apart from ordinary column names.
const char kMarker[] = "#joined-row";
}  // namespace

bool isUniqueIntegerKey(SqliteDb& db, const char* table, const char* column) {
    // "schema.table" names a table of an attached database; the schema is ours, never
    // outside text, so it may stand in the SQL.
    QString schema = QStringLiteral("main");
    QString name = QString::fromLatin1(table);
    // "extra.album" gives schema "extra" and name "album"; without a dot the schema stays "main".
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0) {
        schema = name.left(dot);
        name = name.mid(dot + 1);
    }
    SqliteStatement st = db.prepare(
        QStringLiteral(
            "SELECT (SELECT upper(type) LIKE '%INT%' FROM pragma_table_info(?1, ?3) WHERE name = ?2 COLLATE NOCASE),"
            " (SELECT count(*) = 1 AND max(name = ?2 COLLATE NOCASE) FROM pragma_table_info(?1, ?3) WHERE pk > 0),"
            " (SELECT count(*) FROM pragma_index_list(?1, ?3) AS l WHERE l.\"unique\""
            "   AND (SELECT count(*) FROM pragma_index_info(l.name, ?3)) = 1"
            "   AND (SELECT name FROM pragma_index_info(l.name, ?3)) = ?2 COLLATE NOCASE),"
            " (SELECT type = 'table' FROM \"") +
        schema + QStringLiteral("\".sqlite_master WHERE name = ?1 COLLATE NOCASE)"));
    // A failed prepare or step gives the same answer as "not a key", which promises nothing about
    // the join.
    if (!st.ok()) return false;
    st.bind(1, name);
    st.bind(2, QString::fromLatin1(column));
    st.bind(3, schema);
    if (st.step() != SqliteStatement::Step::Row) return false;
    // Type and table are both required; after that either form of uniqueness will do. A two-column
    // primary key fails test 1, but a unique index on the column alone still passes test 2.
    return st.int64(0) == 1 && st.int64(3) == 1 && (st.int64(1) == 1 || st.int64(2) > 0);
}

std::vector<JoinedTable> mediaLibraryJoins(const char* locationKindOwner) {
    // Any owner other than "item" means item_extra. That table is joined first in the list, so its
    // row is at hand when location_kind's condition names it.
    const char* kindKey = std::strcmp(locationKindOwner, "item") == 0 ? "item.location_kind_id" : "item_extra.location_kind_id";
    return {
        {"item_extra", "item_pid", "item.item_pid"},
        {"album", "album_pid", "item.album_pid"},
        {"album_artist", "album_artist_pid", "item.album_artist_pid"},
        {"item_artist", "item_artist_pid", "item.item_artist_pid"},
        {"composer", "composer_pid", "item.composer_pid"},
        {"item_stats", "item_pid", "item.item_pid"},
        {"genre", "genre_id", "item.genre_id"},
        {"base_location", "base_location_id", "item.base_location_id"},
        {"location_kind", "location_kind_id", kindKey, "kind"},
    };
}

// A join {"genre", "genre_id", "item.genre_id"} on "item" gives: SELECT item.*, genre.genre_id IS
// NOT NULL AS "#joined-row", genre.* FROM item LEFT JOIN genre ON genre.genre_id = item.genre_id;
// Names are pasted unquoted, so they must be plain identifiers from the code.
QString joinedSelect(const char* mainTable, const std::vector<JoinedTable>& joins) {
    const QString main = QString::fromLatin1(mainTable);
    QString select = QStringLiteral("SELECT ") + main + QStringLiteral(".*");
    QString from = QStringLiteral(" FROM ") + main;
    for (const JoinedTable& j : joins) {
        const QString t = QString::fromLatin1(j.table);
        // An unmatched LEFT JOIN fills the table's columns with NULL, and a matched key cannot be
        // NULL, so this tells a missing row from a row with empty fields.
        select += QStringLiteral(", ") + t + QLatin1Char('.') + QString::fromLatin1(j.key) +
                  QStringLiteral(" IS NOT NULL AS \"") + QString::fromLatin1(kMarker) + QStringLiteral("\"");
        const QStringList columns = QString::fromLatin1(j.columns).split(QLatin1Char(','));
        for (const QString& c : columns) select += QStringLiteral(", ") + t + QLatin1Char('.') + c.trimmed();
        from += QStringLiteral(" LEFT JOIN ") + t + QStringLiteral(" ON ") + t + QLatin1Char('.') +
                QString::fromLatin1(j.key) + QStringLiteral(" = ") + QString::fromLatin1(j.on);
    }
    return select + from + QLatin1Char(';');
}

std::vector<JoinedRange> joinedRanges(const SqliteStatement& st, size_t joins) {
    std::vector<JoinedRange> out(1);
    const int n = st.columnCount();
    const QString marker = QString::fromLatin1(kMarker);
    for (int i = 0; i < n; ++i) {
        if (st.columnName(i) == marker) {
            // A marker closes the range before it and opens the next. Five main columns and one
            // join of two give marker 5 and the ranges 0 to 5 and 6 to 8.
            out.back().end = i;
            out.push_back(JoinedRange{i, i + 1, n});
        }
    }
    out.back().end = n;
    // A marker count that differs from the number of joins means the positions cannot be matched
    // to tables.
    if (out.size() != joins + 1) return {};
    return out;
}

}  // namespace SqliteReaderCommon
