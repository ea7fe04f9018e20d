#pragma once
// One media file of a device or of the iTunes library: its metadata as the database
// gives it, its location, and the marks of the library comparison and the transfer.
// Items are shared (std::shared_ptr); playlists, entries and job lists refer to the
// same objects, so a mark written anywhere shows everywhere.
#include <QString>
#include <QtGlobal>
#include <atomic>

#include "core/CompactText.h"
#include "model/Marks.h"
#include "model/PlacedFile.h"

class MediaItem {
public:
    // The Boolean argument is not used; it is kept so that readers construct alike.
    explicit MediaItem(bool unused = false);
    ~MediaItem() = default;
    MediaItem(const MediaItem&) = delete;
    MediaItem& operator=(const MediaItem&) = delete;

    // Writes the item to the log file: five lines, or eleven with the mode "full".
    void Log(const QString& mode) const;

    // Text of the item's media kind ("Podcast", "iTunes U" and "n/a" are fixed texts).
    QString categoryText() const;
    static QString categoryTextFor(qint32 mediaKind);
    // Key of the category playlist that an item of this media kind is filed under.
    static QString categoryKeyFor(qint32 mediaKind);

    // Extension of a media file location (colon or POSIX path): the text after the last
    // "." of the file name, kept only when it is 1 to 10 letters or digits, else empty.
    static QString extensionFromLocation(const QString& location);

    // --- marks (written by the comparison and the copy worker, read by the window) ---
    GuardedText transferStatus;
    GuardedText copyStatus;
    // Id of this track in the source that iTunes shows for the device (for the preview).
    GuardedText deviceSourceTrackID;
    GuardedText iTunesID;
    GuardedText iTunesPersistentID;
    GuardedText targetPath;
    // The file a copy into the folder chosen now placed for the item, as it stood then; none
    // while the item is not copied there. Its copy mark stands only while that file does.
    GuardedPlacedFile placedFile;

    // --- metadata: texts (8 bytes each; see CompactText), then numbers by width, so
    // that tens of thousands of items carry no padding ---
    CompactText dateFormat;
    CompactText fileExtension;
    CompactText itemKey;
    CompactText album;
    CompactText albumArtist;
    CompactText artist;
    CompactText category;
    CompactText comment;
    CompactText composer;
    CompactText dateAdded;
    CompactText datePlayed;
    CompactText dateSkipped;
    CompactText dateModified;
    CompactText dateReleased;
    CompactText description;
    CompactText episodeID;
    CompactText eqPreset;
    CompactText fileType;
    CompactText genre;
    CompactText grouping;
    CompactText pid;
    CompactText sourcePath;
    CompactText kindText;
    CompactText name;
    CompactText seasonText;
    CompactText show;
    CompactText sortAlbum;
    CompactText sortAlbumArtist;
    CompactText sortArtist;
    CompactText sortComposer;
    CompactText episodeSortID;
    CompactText sortName;
    CompactText sortShow;
    CompactText subtitle;
    CompactText totalTimeText;
    double bookmarkTime = 0.0;
    quint64 persistentID2 = 0;
    qint64 persistentID = 0;
    quint64 size = 0;
    // Microseconds. 64 bits: 32 bits would wrap after 71.6 minutes.
    quint64 startTime = 0;
    quint64 stopTime = 0;
    quint32 albumRating = 0;
    quint32 artworkCount = 0;
    quint32 hasArtwork = 0;
    quint32 artworkSize = 0;
    quint32 bpm = 0;
    quint32 bitRate = 0;
    quint32 compilation = 0;
    quint32 discNumber = 0;
    quint32 discCount = 0;
    quint32 episodeNumber = 0;
    quint32 episodeIDNumber = 0;
    quint32 trackID = 0;
    qint32 isMovie = 0;
    quint32 hasLyrics = 0;
    qint32 mediaKind = 0;
    quint32 playCount = 0;
    quint32 playCountRecent = 0;
    quint32 isProtected = 0;
    quint32 rating = 0;
    quint32 rememberBookmark = 0;
    quint32 sampleRate = 0;
    quint32 seasonNumber = 0;
    quint32 skipCount = 0;
    quint32 skipCountRecent = 0;
    quint32 excludeFromShuffle = 0;
    quint32 trackNumber = 0;
    quint32 trackCount = 0;
    quint32 volume = 0;
    quint32 year = 0;
    std::atomic<bool> inITunes{false};
    bool cloudOnly = false;
};
