#pragma once
// Helpers shared by the readers of the devices' SQLite databases (the iPod's
// Library.itdb set and the iOS media library): time stamps, packed pid lists, durations,
// and filing an item into the device's category playlists.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <memory>
#include <vector>

class MediaDevice;
class MediaItem;
class Playlist;
class SqliteDb;
class SqliteStatement;
struct SqliteError;

namespace SqliteReaderCommon {

// Whole seconds since 2001-01-01 00:00:00 (a signed 32-bit count, 0 meaning no date) as
// "YYYY.MM.DD hh:mm:ss", by plain calendar arithmetic: the computer's time zone plays no part.
QString cocoaDateText(qint32 seconds);

// A packed pid list: consecutive little-endian signed 64-bit values, each as decimal text.
// Trailing bytes that do not fill 8 are ignored.
QStringList pidTexts(const QByteArray& bytes);

// A duration in milliseconds (read as signed 32-bit) as m:ss, or h:mm:ss from one hour on.
QString durationText(qint64 milliseconds);

// A disc number without a disc count makes the count.
void completeDiscCount(MediaItem& item);

// The ten category playlists of a device, in their fixed order.
enum Category { All, Music, MusicVideos, Movies, TVShows, Podcasts, ITunesU, Books, VoiceMemos, Unknown, CategoryCount };
const char* categoryKey(Category c);

// The items an item pass registers, in the order registered. They reach the device's
// lists in one hand-over when the pass's category playlists go, however the pass ends
// (done, stopped or failed): nothing reads the lists while the device is reading, and the
// lists' lock is taken once a pass, not once an item.
class RegisteredItems {
public:
    explicit RegisteredItems(MediaDevice& device) : device_(device) {}
    ~RegisteredItems();
    RegisteredItems(const RegisteredItems&) = delete;
    RegisteredItems& operator=(const RegisteredItems&) = delete;
    void add(const std::shared_ptr<MediaItem>& item) { items_.push_back(item); }
    // Room for `more` further items.
    void reserve(size_t more) { items_.reserve(items_.size() + more); }

private:
    MediaDevice& device_;
    std::vector<std::shared_ptr<MediaItem>> items_;
};

struct CategoryPlaylists {
    std::array<std::shared_ptr<Playlist>, CategoryCount> lists;
    std::shared_ptr<RegisteredItems> registered;
    // Looks all ten up in the device's PlaylistsByKey; a missing one throws
    // NilObjectException naming its key.
    static CategoryPlaylists fetch(MediaDevice& device);
};

// Registers the item with the device (appended to MediaItems, indexed by itemKey, a later
// item replacing an earlier one of the same key; handed over with the pass's other items)
// and files it under "All Media" and the given category, under the device's model lock.
void registerAndFile(MediaDevice& device, const CategoryPlaylists& categories, const std::shared_ptr<MediaItem>& item,
                     Category category);
// Registers the item only, filed nowhere (an item in the cloud only).
void registerOnly(const CategoryPlaylists& categories, const std::shared_ptr<MediaItem>& item);

// The error-report line of an item of no listed kind; `source` names the reader ("iPod s",
// "ios", "iPod b"). Values go in as they are; only the iTunesDB reader fills the season.
QString unknownCategoryLine(const QString& source, const MediaItem& item);

// One row of the "container" table: a playlist of the iPod's or the iOS media library.
struct ContainerRow {
    QString pid, name, parentPid;
    qint32 distinguishedKind = 0, isHidden = 0, isGenius = 0, isFolder = 0;
    bool smart = false;  // has smart criteria
};

// Every row of "container", taken in one go (the table is small, and so it is counted).
// `pidColumn` names the key column ("pid" on an iPod, "container_pid" on iOS);
// `folderColumn` is empty where the table has none. False with `error` set when the
// query fails; a missing column throws.
bool readContainers(SqliteDb& db, const QString& pidColumn, const QString& folderColumn, std::vector<ContainerRow>& rows,
                    SqliteError& error);

// Hidden, Genius and the two system kinds (11, 34) are not read, nor are folders.
bool isSkippedContainer(const ContainerRow& row);

// The playlist of a container row, without entries yet.
std::shared_ptr<Playlist> playlistOf(const ContainerRow& row);

// Adds a read playlist to the device: indexed by its key and appended, under the model lock.
void addPlaylist(MediaDevice& device, const std::shared_ptr<Playlist>& playlist);

// --- one statement for an item table and the rows its columns point at ---

// A table LEFT JOINed to the item rows: `table`.`key` = `on` (a qualified column such as
// "item.album_pid"). `columns` is "*" or a list of the table's columns to select.
struct JoinedTable {
    const char* table;
    const char* key;
    const char* on;
    const char* columns = "*";
};

// True when `column` is the key of `table`: declared as an integer and the table's only
// primary-key column, or alone in a unique index. Only then does each item row find at
// most one row of the table, exactly the row a look-up by that key finds, whatever the
// key's value type: the joined read gives what the per-row look-ups gave.
bool isUniqueIntegerKey(SqliteDb& db, const char* table, const char* column);

// The tables an iOS media-library item row names, in the order of the per-row selects:
// item_extra, album, album_artist, item_artist, composer, item_stats, genre,
// base_location, then location_kind (only its kind), keyed from `locationKindOwner`'s
// location_kind_id ("item" before iOS 7, "item_extra" from then on).
std::vector<JoinedTable> mediaLibraryJoins(const char* locationKindOwner);

// SELECT main.*, then for each joined table a marker column (1 when the row was found,
// else 0) and its columns, FROM main LEFT JOIN each in turn.
QString joinedSelect(const char* mainTable, const std::vector<JoinedTable>& joins);

// Where the columns of each table sit in such a statement: `begin` to `end` (exclusive),
// and the marker column before them (-1 for the main table).
struct JoinedRange {
    int marker = -1;
    int begin = 0;
    int end = 0;
};
// One range per table, the main table first; empty when the statement is no joined select.
std::vector<JoinedRange> joinedRanges(const SqliteStatement& st, size_t joins);

}  // namespace SqliteReaderCommon
