#pragma once
// One media file of a device or of the iTunes library: its metadata as the database
// gives it, its location, and the marks of the library comparison and the transfer.
// Items are shared (std::shared_ptr); playlists, entries and job lists refer to the
// same objects, so a mark written anywhere shows everywhere.
#include <QString>
#include <QtGlobal>
#include <atomic>

#include "model/Marks.h"

class MediaItem {
public:
    // The Boolean argument is not used; it is kept so that readers construct alike.
    explicit MediaItem(bool unused = false);
    virtual ~MediaItem() = default;
    MediaItem(const MediaItem&) = delete;
    MediaItem& operator=(const MediaItem&) = delete;

    // Writes the item to the log file: five lines, or eleven with the mode "full".
    virtual void Log(const QString& mode) const;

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

    QString dateFormat;
    QString fileExtension;
    QString itemKey;
    std::atomic<bool> inITunes{false};

    // --- metadata ---
    QString album;
    QString albumArtist;
    quint32 albumRating = 0;
    QString artist;
    quint32 artworkCount = 0;
    quint32 hasArtwork = 0;
    quint32 artworkSize = 0;
    quint32 bpm = 0;
    quint32 bitRate = 0;
    double bookmarkTime = 0.0;
    QString category;
    bool cloudOnly = false;
    QString comment;
    quint32 compilation = 0;
    QString composer;
    QString dateAdded;
    QString datePlayed;
    QString dateSkipped;
    QString dateModified;
    QString dateReleased;
    QString description;
    quint32 discNumber = 0;
    quint32 discCount = 0;
    QString episodeID;
    quint32 episodeNumber = 0;
    quint32 episodeIDNumber = 0;
    QString eqPreset;
    QString fileType;
    QString genre;
    QString grouping;
    // Id of this track in the source that iTunes shows for the device (for the preview).
    GuardedText deviceSourceTrackID;
    GuardedText iTunesID;
    GuardedText iTunesPersistentID;
    quint64 persistentID2 = 0;
    qint64 persistentID = 0;
    QString pid;
    quint32 trackID = 0;
    qint32 isMovie = 0;
    QString sourcePath;
    GuardedText targetPath;
    quint32 hasLyrics = 0;
    qint32 mediaKind = 0;
    QString kindText;
    QString name;
    quint32 playCount = 0;
    quint32 playCountRecent = 0;
    quint32 isProtected = 0;
    quint32 rating = 0;
    quint32 rememberBookmark = 0;
    quint32 sampleRate = 0;
    QString seasonText;
    quint32 seasonNumber = 0;
    QString show;
    quint64 size = 0;
    quint32 skipCount = 0;
    quint32 skipCountRecent = 0;
    quint32 excludeFromShuffle = 0;
    QString sortAlbum;
    QString sortAlbumArtist;
    QString sortArtist;
    QString sortComposer;
    QString episodeSortID;
    QString sortName;
    QString sortShow;
    QString subtitle;
    QString totalTimeText;
    // Microseconds. 64 bits: 32 bits would wrap after 71.6 minutes.
    quint64 startTime = 0;
    quint64 stopTime = 0;
    quint32 trackNumber = 0;
    quint32 trackCount = 0;
    quint32 volume = 0;
    quint32 year = 0;
};
