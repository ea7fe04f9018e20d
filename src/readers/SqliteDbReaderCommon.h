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

struct CategoryPlaylists {
    std::array<std::shared_ptr<Playlist>, CategoryCount> lists;
    // Looks all ten up in the device's PlaylistsByKey; a missing one throws
    // NilObjectException naming its key.
    static CategoryPlaylists fetch(MediaDevice& device);
};

// Registers the item with the device (appended to MediaItems, indexed by itemKey, a later
// item replacing an earlier one of the same key) and files it under "All Media" and the
// given category, under the device's model lock.
void registerAndFile(MediaDevice& device, const CategoryPlaylists& categories, const std::shared_ptr<MediaItem>& item,
                     Category category);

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

}  // namespace SqliteReaderCommon
