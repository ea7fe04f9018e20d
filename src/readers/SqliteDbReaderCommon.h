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

class MediaDevice;
class MediaItem;
class Playlist;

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

}  // namespace SqliteReaderCommon
