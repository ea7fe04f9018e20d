#include "readers/ITunesDBFormat.h"


#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "readers/ReaderCommon.h"

namespace ITunesDB {

namespace {
QString markerText(const char* marker) { return QString::fromLatin1(marker, 4); }

// First position of the four-byte marker in [p, p + n), or -1. The first letter is
// rare outside markers, so memchr carries most of the way; a general substring search
// is several times slower over the tens of megabytes of a large database.
qsizetype markerIn(const char* p, qsizetype n, const char* marker) {
    const char* const end = p + n;
    for (const char* q = p; end - q >= 4;) {
        q = static_cast<const char*>(std::memchr(q, marker[0], static_cast<size_t>(end - q - 3)));
        if (!q) return -1;
        if (std::memcmp(q + 1, marker + 1, 3) == 0) return q - p;
        ++q;
    }
    return -1;
}
}  // namespace

namespace {
// Window size of a file image: large enough that the walk reads the file in few calls.
constexpr qint64 kWindow = 1 << 20;
}  // namespace

struct Image::File {
    QFile file;
    QString path;
};

Image Image::ofFile(const QString& path) {
    auto f = std::make_shared<File>();
    f->path = path;
    f->file.setFileName(path);
    // Opening a FIFO would wait for a writer, and a device never ends: regular files only.
    if (!ReaderCommon::isRegularFile(path))
        throw IOException(QStringLiteral("Cannot open ") + path + QStringLiteral(": not a regular file"));
    if (!f->file.open(QIODevice::ReadOnly))
        throw IOException(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + f->file.errorString());
    Image image;
    image.size_ = f->file.size();
    image.file_ = std::move(f);
    return image;
}

Image Image::independent() const {
    if (!file_) return *this;
    Image copy = ofFile(file_->path);
    // Bounds stay those of the first opening: a file rewritten in between fails its reads
    // instead of reading something else.
    copy.size_ = size_;
    return copy;
}

void Image::check(qint64 pos, qint64 width) const {
    if (pos < 0 || width < 0 || pos > size_ || width > size_ - pos) {
        throw OutOfBoundsException(QStringLiteral("iTunesDB: read of %1 bytes at %2 outside the %3 bytes of the file")
                                       .arg(width)
                                       .arg(pos)
                                       .arg(size_));
    }
}

const char* Image::at(qint64 pos, qint64 width) const {
    check(pos, width);
    if (!file_) return bytes_.constData() + pos;
    if (pos < windowStart_ || pos + width > windowStart_ + window_.size()) {
        // Read the window from here on: the walks go forward, so what lies behind is done.
        const qint64 length = std::min(std::max(width, kWindow), size_ - pos);
        QFile& f = file_->file;
        // Exactly the window's size: a growing resize would take twice that, for each
        // decode thread's window.
        if (window_.capacity() < length) {
            window_ = QByteArray();
            window_.reserve(length);
        }
        window_.resize(length);
        qint64 got = 0;
        if (f.seek(pos)) {
            while (got < length) {
                const qint64 n = f.read(window_.data() + got, length - got);
                if (n <= 0) break;
                got += n;
            }
        }
        if (got != length) {
            window_.clear();
            throw IOException(QStringLiteral("Cannot read ") + file_->path + QStringLiteral(": ") + f.errorString());
        }
        windowStart_ = pos;
    }
    return window_.constData() + (pos - windowStart_);
}

quint8 Image::u8(qint64 pos) const { return static_cast<quint8>(*at(pos, 1)); }

quint16 Image::u16(qint64 pos) const { return qFromLittleEndian<quint16>(at(pos, 2)); }

quint32 Image::u32(qint64 pos) const { return qFromLittleEndian<quint32>(at(pos, 4)); }

quint64 Image::u64(qint64 pos) const { return qFromLittleEndian<quint64>(at(pos, 8)); }

QByteArrayView Image::slice(qint64 pos, qint64 length) const {
    if (length == 0) {
        check(pos, 0);
        return QByteArrayView();
    }
    return QByteArrayView(at(pos, length), length);
}

qint64 Image::find(qint64 from, const char* marker) const {
    from = std::max<qint64>(from, 0);
    while (from <= size_ - 4) {
        // Search what one window holds; the next window starts 3 bytes back, so a marker
        // across the edge is found there.
        qint64 length = size_ - from;
        if (file_) {
            const qint64 windowEnd = windowStart_ + window_.size();
            length = (from >= windowStart_ && windowEnd - from >= 4) ? windowEnd - from : std::min(kWindow, length);
        }
        const qsizetype hit = markerIn(at(from, length), length, marker);
        if (hit >= 0) return from + hit;
        if (from + length >= size_) break;
        from += length - 3;
    }
    return -1;
}

qint64 Image::require(qint64 from, const char* marker) const {
    const qint64 at = find(from, marker);
    if (at < 0) {
        throw OutOfBoundsException(QStringLiteral("iTunesDB: marker \"%1\" missing after byte %2")
                                       .arg(markerText(marker))
                                       .arg(std::max<qint64>(from, 0)));
    }
    return at;
}

qint64 advance(qint64 marker, qint32 length, const char* what) {
    if (length <= 0) {
        throw OutOfBoundsException(
            QStringLiteral("iTunesDB: bad length %1 in \"%2\" at byte %3").arg(length).arg(markerText(what)).arg(marker));
    }
    return marker + length;
}

QString loadMessage(LoadStatus status) {
    switch (status) {
    case LoadStatus::Ok: return {};
    case LoadStatus::FileMissing: return QStringLiteral("The iPod database file could not be found.");
    case LoadStatus::FileEmpty: return QStringLiteral("The iPod database file is empty.");
    case LoadStatus::MarkerMissing: return QStringLiteral("The iPod database is corrupted (marker missing). Aborting.");
    case LoadStatus::WrongSize: return QStringLiteral("The iPod database is corrupted (wrong file size). Aborting.");
    }
    return {};
}

LoadStatus checkImage(const Image& image, qint64* mhbdAt) {
    const qint64 at = image.find(0, kDatabaseMarker);
    if (at < 0) return LoadStatus::MarkerMissing;
    // A header cut off before its length field cannot carry the file's size.
    if (at + 12 > image.size() || image.i32(at + 8) != image.size()) return LoadStatus::WrongSize;
    if (mhbdAt) *mhbdAt = at;
    return LoadStatus::Ok;
}

qint64 findSection(const Image& image, qint64 mhbdAt, qint32 wantedType) {
    qint64 pos = mhbdAt;
    for (int visit = 0; visit < kMaxSectionVisits; ++visit) {
        const qint64 at = image.require(pos, kSectionMarker);
        const qint32 headerLength = image.i32(at + 4);
        const qint32 type = image.i32(at + 12);
        // A header length of 0 leaves the walk on the same header; the visit limit ends it.
        // A negative one would walk backwards over records already passed.
        if (headerLength < 0) advance(at, headerLength, kSectionMarker);
        pos = at + headerLength;
        if (type == wantedType) return pos;
    }
    return -1;
}

ListHeader readListHeader(const Image& image, qint64 from, const char* marker) {
    ListHeader h;
    h.at = image.require(from, marker);
    const qint32 headerLength = image.i32(h.at + 4);
    h.count = image.i32(h.at + 8);
    h.next = advance(h.at, headerLength, marker);
    return h;
}

TrackRecord readTrack(const Image& image, qint64 at) {
    TrackRecord t;
    t.at = at;
    const qint32 headerLength = image.i32(at + 4);
    t.next = advance(at, headerLength, kTrackMarker);
    t.stringCount = image.i32(at + 12);
    // Only what lies inside the header belongs to the track.
    auto inHeader = [&](int offset, int width) { return offset + width <= headerLength; };
    auto u8 = [&](int offset) -> quint8 { return inHeader(offset, 1) ? image.u8(at + offset) : 0; };
    auto u16 = [&](int offset) -> quint16 { return inHeader(offset, 2) ? image.u16(at + offset) : 0; };
    auto u32 = [&](int offset) -> quint32 { return inHeader(offset, 4) ? image.u32(at + offset) : 0; };
    auto u64 = [&](int offset) -> quint64 { return inHeader(offset, 8) ? image.u64(at + offset) : 0; };

    t.trackID = u32(16);
    t.compilation = u8(30);
    t.rating = u8(31);
    t.dateModified = u32(32);
    t.size = u32(36);
    t.durationMs = static_cast<qint32>(u32(40));
    t.trackNumber = u32(44);
    t.trackCount = u32(48);
    t.year = u32(52);
    t.bitRate = u32(56);
    t.sampleRate = u32(60);
    t.volume = u32(64);
    t.startTimeMs = u32(68);
    t.stopTimeMs = u32(72);
    t.playCount = u32(80);
    t.datePlayed = u32(88);
    t.discNumber = static_cast<qint32>(u32(92));
    t.discCount = u32(96);
    t.dateAdded = u32(104);
    t.persistentID = u64(112);
    t.bpm = u16(122);
    t.artworkCount = u32(124);
    t.artworkSize = u32(128);
    t.dateReleased = u32(140);
    t.skipCount = u32(156);
    t.dateSkipped = u32(160);
    t.hasArtwork = u8(164);
    t.excludeFromShuffle = u8(165);
    t.rememberBookmark = u8(166);
    t.persistentID2 = u64(168);
    t.hasLyrics = u8(176);
    t.isMovie = u8(177);
    t.mediaKind = static_cast<qint32>(u32(208));
    t.seasonNumber = u32(212);
    t.episodeNumber = u32(216);
    t.isProtected = u32(220);
    return t;
}

StringRecord readStringHeader(const Image& image, qint64 at) {
    StringRecord s;
    s.at = at;
    s.totalLength = image.i32(at + 8);
    s.type = image.i32(at + 12);
    s.next = advance(at, s.totalLength, kDataObjectMarker);
    return s;
}

QByteArrayView stringBytes(const Image& image, const StringRecord& record) {
    const qint32 length = image.i32(record.at + 28);
    // The text lies after the length field and inside the record.
    if (length < 0 || length > record.totalLength - 32) {
        throw OutOfBoundsException(QStringLiteral("iTunesDB: bad text length %1 in \"mhod\" of length %2 at byte %3")
                                       .arg(length)
                                       .arg(record.totalLength)
                                       .arg(record.at));
    }
    return image.slice(record.next - length, length);
}

bool isTrackTextType(qint32 type) {
    switch (type) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8:
    case 12: case 13: case 14: case 18: case 19: case 20:
    case 22: case 23: case 27: case 28: case 29: case 30: case 31:
        return true;
    default:
        return false;
    }
}

PlaylistRecord readPlaylist(const Image& image, qint64 at) {
    PlaylistRecord p;
    p.at = at;
    p.totalLength = image.i32(at + 8);
    p.stringCount = image.i32(at + 12);
    p.entryCount = image.i32(at + 16);
    return p;
}

void readPlaylistProps(const Image& image, PlaylistRecord& record) {
    record.key = image.u16(record.at + 28);
    record.skipped =
        image.u8(record.at + 20) == 1 || image.u8(record.at + 42) == 1 || image.u8(record.at + 43) == 1;
}

EntryRecord readEntry(const Image& image, qint64 at) {
    EntryRecord e;
    e.at = at;
    const qint32 totalLength = image.i32(at + 8);
    e.trackID = image.u32(at + 24);
    e.next = advance(at, totalLength, kPlaylistEntryMarker);
    return e;
}

QString utf16Text(QByteArrayView bytes) {
    const qsizetype units = bytes.size() / 2;
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    // Sized exactly: tens of thousands of these are kept (resize would add growing room).
    QString out(units + (bytes.size() % 2), Qt::Uninitialized);
    QChar* o = out.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < units; ++i) {
        const char16_t u = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < units) {
                const char16_t v = static_cast<char16_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
                if (QChar::isLowSurrogate(v)) {
                    o[n++] = QChar(u);
                    o[n++] = QChar(v);
                    ++i;
                    continue;
                }
            }
            o[n++] = QChar(QChar::ReplacementCharacter);
        } else if (QChar::isLowSurrogate(u)) {
            o[n++] = QChar(QChar::ReplacementCharacter);
        } else {
            o[n++] = QChar(u);
        }
    }
    if (bytes.size() % 2) o[n++] = QChar(QChar::ReplacementCharacter);
    out.truncate(n);
    return out;
}

QString macDateText(quint32 seconds) {
    if (seconds == 0) return {};
    // The count is local wall-clock time, so it is added as days and a time of day, not
    // through a time zone. The text is FileStringUtils::dateTimeText's, written in one go:
    // a database holds five dates for each of tens of thousands of tracks.
    static const qint64 epochJulianDay = QDate(1904, 1, 1).toJulianDay();
    const QDate date = QDate::fromJulianDay(epochJulianDay + seconds / 86400);
    const int secs = static_cast<int>(seconds % 86400);
    const int fields[] = {date.month(), date.day(), secs / 3600, secs / 60 % 60, secs % 60};
    const char separators[] = {'.', '.', ' ', ':', ':'};
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%d", date.year());
    for (int i = 0; i < 5; ++i) {
        buf[n++] = separators[i];
        buf[n++] = static_cast<char>('0' + fields[i] / 10);
        buf[n++] = static_cast<char>('0' + fields[i] % 10);
    }
    return QString::fromLatin1(buf, n);
}

qint32 ratingConvert(qint32 value) { return value <= 5 ? value * 20 : value; }

}  // namespace ITunesDB
