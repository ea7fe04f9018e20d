#pragma once
// The record-structured iTunesDB file as the reader sees it: one loaded image, read
// little-endian through bounds-checked accessors, and the records it is made of. Nothing
// here reads outside the image: a read past the end, a length that would not move the
// walk forward or a marker that is missing throws OutOfBoundsException, which the passes
// report with the step they had reached.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>

#include "core/Exceptions.h"

namespace ITunesDB {

// Four-byte record markers.
inline constexpr char kDatabaseMarker[] = "mhbd";
inline constexpr char kSectionMarker[] = "mhsd";
inline constexpr char kTrackListMarker[] = "mhlt";
inline constexpr char kTrackMarker[] = "mhit";
inline constexpr char kDataObjectMarker[] = "mhod";
inline constexpr char kPlaylistListMarker[] = "mhlp";
inline constexpr char kPlaylistMarker[] = "mhyp";
inline constexpr char kPlaylistEntryMarker[] = "mhip";

// How many section headers the walk visits before it gives up.
inline constexpr int kMaxSectionVisits = 100;

// Read-only little-endian view over the database image: bytes held in memory, or a file
// read in windows as the walk reaches them, so a large database never sits in memory
// whole next to everything read from it. Positions are byte offsets from the first byte;
// 64-bit so that adding a 32-bit length never overflows. Not for use by two threads.
class Image {
public:
    Image() = default;
    explicit Image(QByteArray bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}
    // The file; throws IOException when it cannot be opened, and when a later read of it
    // fails (a volume gone mid-read).
    static Image ofFile(const QString& path);

    qint64 size() const { return size_; }

    // The same bytes for another thread: bytes in memory are shared, a file is opened
    // again, with its own window. Throws IOException when the file cannot be opened.
    Image independent() const;

    quint8 u8(qint64 pos) const;
    quint16 u16(qint64 pos) const;
    quint32 u32(qint64 pos) const;
    qint32 i32(qint64 pos) const { return static_cast<qint32>(u32(pos)); }
    quint64 u64(qint64 pos) const;
    // `length` bytes from `pos`, without copying: valid until the next read of the image.
    QByteArrayView slice(qint64 pos, qint64 length) const;

    // First position at or after `from` where the four-byte marker starts; -1 when none.
    qint64 find(qint64 from, const char* marker) const;
    // As find, but a missing marker throws.
    qint64 require(qint64 from, const char* marker) const;

private:
    struct File;
    // The bytes [pos, pos + width), bounds-checked; from the file window when reading a file.
    const char* at(qint64 pos, qint64 width) const;
    void check(qint64 pos, qint64 width) const;
    QByteArray bytes_;  // in memory, or the current window of the file
    qint64 size_ = 0;
    std::shared_ptr<File> file_;
    mutable QByteArray window_;
    mutable qint64 windowStart_ = 0;
};

// The position after a record, `length` bytes from its marker. A length that does not
// carry the walk past the marker would find the same record again, so it throws.
qint64 advance(qint64 marker, qint32 length, const char* what);

// --- loading and checking ---

enum class LoadStatus { Ok, FileMissing, FileEmpty, MarkerMissing, WrongSize };

// The message the passes log for a failed load (empty for Ok).
QString loadMessage(LoadStatus status);

// Checks a loaded image: the first "mhbd" and its +8 total length against the size.
// `mhbdAt` receives the marker's position when the check passes.
LoadStatus checkImage(const Image& image, qint64* mhbdAt);

// The position just after the header of the first section of `wantedType`, or -1 when
// none of the first 100 section headers has it. Starts at the "mhbd" marker.
qint64 findSection(const Image& image, qint64 mhbdAt, qint32 wantedType);

// --- records ---

// List headers "mhlt" and "mhlp": where the list's records start and how many it announces.
struct ListHeader {
    qint64 at = 0;
    qint64 next = 0;  // marker plus header length
    qint32 count = 0;
};
ListHeader readListHeader(const Image& image, qint64 from, const char* marker);

// Track record "mhit": every field the media-item pass takes.
struct TrackRecord {
    qint64 at = 0;
    qint64 next = 0;  // marker plus header length: the string records start here
    qint32 stringCount = 0;
    quint32 trackID = 0;
    quint8 compilation = 0;
    quint8 rating = 0;
    quint32 dateModified = 0;
    quint32 size = 0;
    qint32 durationMs = 0;
    quint32 trackNumber = 0;
    quint32 trackCount = 0;
    quint32 year = 0;
    quint32 bitRate = 0;
    quint32 sampleRate = 0;
    quint32 volume = 0;
    quint32 startTimeMs = 0;
    quint32 stopTimeMs = 0;
    quint32 playCount = 0;
    quint32 datePlayed = 0;
    qint32 discNumber = 0;
    quint32 discCount = 0;
    quint32 dateAdded = 0;
    quint64 persistentID = 0;
    quint16 bpm = 0;
    quint32 artworkCount = 0;
    quint32 artworkSize = 0;
    quint32 dateReleased = 0;
    quint32 skipCount = 0;
    quint32 dateSkipped = 0;
    quint8 hasArtwork = 0;
    quint8 excludeFromShuffle = 0;
    quint8 rememberBookmark = 0;
    quint64 persistentID2 = 0;
    quint8 hasLyrics = 0;
    quint8 isMovie = 0;
    qint32 mediaKind = 0;
    quint32 seasonNumber = 0;
    quint32 episodeNumber = 0;
    quint32 isProtected = 0;
};
// Reads the track record whose marker is at `at`. Fields beyond the record's header
// length belong to its string records, not to the track, and read as 0.
TrackRecord readTrack(const Image& image, qint64 at);

// String record "mhod": its framing; the text is read only for the types that use it.
struct StringRecord {
    qint64 at = 0;
    qint64 next = 0;  // marker plus total length
    qint32 totalLength = 0;
    qint32 type = 0;
};
StringRecord readStringHeader(const Image& image, qint64 at);
// The text bytes of a string record: the length at +28, taken from the record's end.
QByteArrayView stringBytes(const Image& image, const StringRecord& record);

// String types whose text a track takes (15 and 16 are passed over, as is every type
// not listed).
bool isTrackTextType(qint32 type);

// Playlist record "mhyp".
struct PlaylistRecord {
    qint64 at = 0;
    qint32 totalLength = 0;
    qint32 stringCount = 0;
    qint32 entryCount = 0;
    quint16 key = 0;
    bool skipped = false;  // a 1 at +20, +42 or +43
};
// The lengths and counts of the record whose marker is at `at`.
PlaylistRecord readPlaylist(const Image& image, qint64 at);
// Its key and its three not-read flags.
void readPlaylistProps(const Image& image, PlaylistRecord& record);

// Playlist entry record "mhip".
struct EntryRecord {
    qint64 at = 0;
    qint64 next = 0;  // marker plus total length
    quint32 trackID = 0;
};
EntryRecord readEntry(const Image& image, qint64 at);

// --- conversions ---

// UTF-16 little-endian bytes without a byte-order mark to text. An unpaired surrogate and
// a lone last byte become U+FFFD.
QString utf16Text(QByteArrayView bytes);

// A Mac time (seconds since 1904-01-01 00:00:00, counted in local time) as
// "YYYY.MM.DD HH:MM:SS"; 0 gives the empty text.
QString macDateText(quint32 seconds);

// 0 to 5 stars become 0 to 100; a larger value is kept.
qint32 ratingConvert(qint32 value);

}  // namespace ITunesDB
