// The iTunesDB file layer: bounds-checked reads, marker search, load checks, the section
// walk, record fields and the three conversions.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <cstdlib>
#include <ctime>

#include "core/FileStringUtils.h"
#include "fixtures/itunesdb/ITunesDBBuilder.h"
#include "readers/ITunesDBFormat.h"

using namespace ITunesDB;
namespace fx = ITunesDBFixture;

namespace {

// Counts whole days since 1904-01-01, times 86400, plus the time of day, with no time zone
// involved: 1904-01-01 00:00:01 gives 1. The sum is 64 bits wide until the cast, which fits dates
// up to 2040-02-06 06:28:15; anything later would wrap.
quint32 macSeconds(int y, int mo, int d, int h, int mi, int s) {
    return static_cast<quint32>(QDate(1904, 1, 1).daysTo(QDate(y, mo, d)) * 86400 + h * 3600 + mi * 60 + s);
}

// Runs a block with TZ set to a zone, restoring the old value afterwards.
class ScopedTZ {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the environment changes.
    explicit ScopedTZ(const char* zone) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        setenv("TZ", zone, 1);
        // The C library keeps its zone data until tzset reads TZ again, so each change of the
        // variable is followed by this call, here and in the destructor.
        tzset();
    }
    // An unset TZ is put back as unset, not as an empty string, because the two can mean different
    // zones.
    ~ScopedTZ() {
        if (hadOld_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Tells an unset TZ from one set to an empty text; old_ alone is empty in both cases.
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace

// --- the image ---

TEST(ITunesDBImage, ReadsLittleEndianAndRefusesEveryReadPastTheEnd) {
    QByteArray b;
    // The byte at offset n holds n + 1, so an expected value shows which bytes were read: u16(1)
    // takes 02 03 and gives 0x0302.
    fx::put(b, 0, 8, 0x0807060504030201ull);
    const Image img(b);
    EXPECT_EQ(img.u8(0), 0x01);
    EXPECT_EQ(img.u16(1), 0x0302);
    EXPECT_EQ(img.u32(4), 0x08070605u);
    EXPECT_EQ(img.u64(0), 0x0807060504030201ull);
    EXPECT_EQ(img.i32(4), 0x08070605);

    // The image has 8 bytes, offsets 0 to 7. u16(7) and u64(1) would both need byte 8, and
    // slice(4, 5) would end at 9. Positions and lengths are signed, so negative ones have to be
    // refused as well as large ones.
    struct Case {
        const char* what;
        std::function<void()> read;
    } cases[] = {
        {"u8 at end", [&] { img.u8(8); }},
        {"u16 across end", [&] { img.u16(7); }},
        {"u32 across end", [&] { img.u32(5); }},
        {"u64 across end", [&] { img.u64(1); }},
        {"negative position", [&] { img.u32(-1); }},
        {"slice past end", [&] { img.slice(4, 5); }},
        {"negative slice", [&] { img.slice(0, -1); }},
        {"huge position", [&] { img.u8(std::numeric_limits<qint64>::max() - 2); }},
    };
    for (const auto& c : cases) EXPECT_THROW(c.read(), OutOfBoundsException) << c.what;
    // An empty slice exactly at the end touches no byte, so it is allowed where u8(8) throws.
    EXPECT_EQ(img.slice(8, 0).size(), 0);
}

// In this text "mhit" starts at 2 and 10 and "mhod" at 6. The start position itself counts as a
// match, which is why a search from 2 stays at 2 and one from 3 goes on to 10. A negative start
// searches from the beginning.
TEST(ITunesDBImage, FindsMarkersForwardOnly) {
    const Image img(QByteArray("xxmhitmhodmhit"));
    EXPECT_EQ(img.find(0, kTrackMarker), 2);
    EXPECT_EQ(img.find(2, kTrackMarker), 2);
    EXPECT_EQ(img.find(3, kTrackMarker), 10);
    EXPECT_EQ(img.find(11, kTrackMarker), -1);
    EXPECT_EQ(img.find(-5, kDataObjectMarker), 6);
    EXPECT_EQ(img.find(100, kDataObjectMarker), -1);
    // find reports a missing marker as -1, while require throws, for callers that cannot go on
    // without it. An empty image throws in the same way.
    EXPECT_THROW(img.require(11, kTrackMarker), OutOfBoundsException);
    EXPECT_THROW(Image().require(0, kDatabaseMarker), OutOfBoundsException);
}

// A record length of 0 would leave a walk on the same record for ever and a negative one would
// send it backwards, so advance accepts neither. With 24 it goes from 100 to 124.
TEST(ITunesDBImage, ALengthThatDoesNotMoveTheWalkForwardThrows) {
    EXPECT_EQ(advance(100, 24, kDataObjectMarker), 124);
    EXPECT_THROW(advance(100, 0, kDataObjectMarker), OutOfBoundsException);
    EXPECT_THROW(advance(100, -8, kPlaylistEntryMarker), OutOfBoundsException);
}

// --- loading and checking ---

TEST(ITunesDBLoad, ChecksMarkerAndSize) {
    fx::Database ok;
    ok.tracks.push_back(fx::Track().set("trackID", 1));
    fx::Database shifted = ok;
    shifted.prefix = QByteArray("junk before the header");
    fx::Database tooBig = ok;
    // The stated size is off by one in each direction. Both must fail, so the check is for
    // equality and not only for a file that is too short.
    tooBig.sizeAdjust = 1;
    fx::Database tooSmall = ok;
    tooSmall.sizeAdjust = -1;

    // The prefix is 22 characters long, hence the position 22 in the shifted case. The last case
    // has its marker but ends after 8 bytes; that is answered with WrongSize and not with an
    // exception.
    struct Case {
        const char* what;
        QByteArray bytes;
        LoadStatus status;
        qint64 mhbdAt;
    } cases[] = {
        {"well formed", ok.bytes(), LoadStatus::Ok, 0},
        {"header not at offset 0", shifted.bytes(), LoadStatus::Ok, 22},
        {"size one too big", tooBig.bytes(), LoadStatus::WrongSize, -1},
        {"size one too small", tooSmall.bytes(), LoadStatus::WrongSize, -1},
        {"no header at all", QByteArray(200, 'x'), LoadStatus::MarkerMissing, -1},
        {"header cut before its length", QByteArray("mhbd\x68\0\0\0", 8), LoadStatus::WrongSize, -1},
    };
    for (const auto& c : cases) {
        // Starting from -1 lets the failing cases show that no header position is handed out with
        // a bad status.
        qint64 at = -1;
        EXPECT_EQ(checkImage(Image(c.bytes), &at), c.status) << c.what;
        EXPECT_EQ(at, c.mhbdAt) << c.what;
    }
}

// The whole texts are compared because they reach the user of the reader unchanged: the item pass
// leaves the wrong-size text as its lastFailure. Ok has no text.
TEST(ITunesDBLoad, MessagesOfTheFourFailures) {
    EXPECT_EQ(loadMessage(LoadStatus::FileMissing), "The iPod database file could not be found.");
    EXPECT_EQ(loadMessage(LoadStatus::FileEmpty), "The iPod database file is empty.");
    EXPECT_EQ(loadMessage(LoadStatus::MarkerMissing), "The iPod database is corrupted (marker missing). Aborting.");
    EXPECT_EQ(loadMessage(LoadStatus::WrongSize), "The iPod database is corrupted (wrong file size). Aborting.");
    EXPECT_TRUE(loadMessage(LoadStatus::Ok).isEmpty());
}

// --- the section walk ---

TEST(ITunesDBSections, EachWalkFindsItsOwnTypeWithinTheFirstHundredHeaders) {
    // The numbers are section types in file order; the walks below look for type 1, the tracks,
    // and type 2, the playlists.
    auto withOrder = [](std::vector<int> order) {
        fx::Database db;
        db.sectionOrder = std::move(order);
        return db;
    };
    // With 99 other sections in front, the track section is the 100th header and is still found.
    // With 100 in front it is the 101st, and the walk has given up with -1.
    std::vector<int> ninetyNineThenTracks(99, 3);
    ninetyNineThenTracks.push_back(1);
    std::vector<int> hundredThenTracks(100, 3);
    hundredThenTracks.push_back(1);
    fx::Database zeroHeader = withOrder({3, 1, 2});
    // The pair is offset and width, so this puts 0 into the four bytes at +4. The walk then finds
    // the same header again each time until its hundred tries are used up, and ends with -1
    // instead of looping for ever.
    zeroHeader.sectionFields[0] = {{{4, 4}, 0}};  // the first section's header length

    struct Case {
        const char* what;
        fx::Database db;
        bool tracks;
        bool playlists;
    } cases[] = {
        {"tracks then playlists", withOrder({1, 2}), true, true},
        {"playlists then tracks", withOrder({2, 1}), true, true},
        {"track section 100th header", withOrder(ninetyNineThenTracks), true, false},
        {"track section after 100 others", withOrder(hundredThenTracks), false, false},
        {"header length 0 before both stays on its header", zeroHeader, false, false},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = c.db.bytes();
        const Image img(bytes);
        qint64 at = -1;
        // The walks need the database header's position, so a case whose image does not load stops
        // the test here.
        ASSERT_EQ(checkImage(img, &at), LoadStatus::Ok) << c.what;
        // Both walks start from the same header position, not one from the end of the other, so
        // the order of the sections in the file does not matter.
        const qint64 tracksAt = findSection(img, at, 1);
        const qint64 playlistsAt = findSection(img, at, 2);
        if (c.tracks) {
            ASSERT_GE(tracksAt, 0) << c.what;
            // Content starts right after the header.
            EXPECT_EQ(img.find(tracksAt, kTrackListMarker), tracksAt) << c.what;
        } else {
            // Giving up after a hundred headers is a plain -1, unlike running out of headers,
            // which throws.
            EXPECT_EQ(tracksAt, -1) << c.what;
        }
        if (c.playlists) {
            ASSERT_GE(playlistsAt, 0) << c.what;
            EXPECT_EQ(img.find(playlistsAt, kPlaylistListMarker), playlistsAt) << c.what;
        } else {
            EXPECT_EQ(playlistsAt, -1) << c.what;
        }
    }
}
TEST(ITunesDBSections, NegativeHeaderLengthAndMissingSectionThrow) {
    fx::Database db;
    // Read as a signed number this is -16, which would take the walk back before the header. It
    // throws, whereas a length of 0 only uses up the tries.
    db.sectionFields[0] = {{{4, 4}, 0xFFFFFFF0u}};
    const QByteArray bytes = db.bytes();
    EXPECT_THROW(findSection(Image(bytes), 0, 2), OutOfBoundsException);

    fx::Database one;
    // The only header has type 1, so the search for type 2 needs a second one.
    one.sectionOrder = {1};
    const QByteArray b = one.bytes();
    EXPECT_THROW(findSection(Image(b), 0, 2), OutOfBoundsException);  // runs out of "mhsd"
}

// --- records ---

TEST(ITunesDBRecords, TrackFieldsAtTheirOffsets) {
    fx::Track t;
    // Several values have their top bit set or exceed 2147483647, such as the size 3000000000, so
    // a field read as signed would show. Many neighbours differ, so a wrong offset shows too.
    t.set("trackID", 0xFFFFFFFFu).set("compilation", 1).set("rating", 3).set("dateModified", 0x80000001u)
        .set("size", 3000000000u).set("durationMs", 59999).set("trackNumber", 7).set("trackCount", 12)
        .set("year", 2009).set("bitRate", 256).set("sampleRate", 0xAC440000u).set("volume", 0xFFFFFF9Cu)
        .set("startTimeMs", 1500).set("stopTimeMs", 4294968).set("playCount", 42).set("datePlayed", 5)
        .set("discNumber", 2).set("discCount", 0).set("dateAdded", 6).set("persistentID", 0x8877665544332211ull)
        .set("bpm", 0xFFFF).set("artworkCount", 1).set("artworkSize", 4096).set("dateReleased", 7)
        .set("skipCount", 3).set("dateSkipped", 8).set("hasArtwork", 1).set("excludeFromShuffle", 1)
        .set("rememberBookmark", 1).set("persistentID2", 0xF1E2D3C4B5A69788ull).set("hasLyrics", 1)
        .set("isMovie", 1).set("mediaKind", 2097152).set("seasonNumber", 4).set("episodeNumber", 9)
        .set("isProtected", 1);
    t.text(1, "x");
    const QByteArray bytes = t.bytes();
    const Image img(bytes);
    const TrackRecord r = readTrack(img, 0);
    // For a track, next is the end of the header, where its string records begin, and not the end
    // of the whole record.
    EXPECT_EQ(r.next, fx::kTrackHeader);
    EXPECT_EQ(r.stringCount, 1);
    EXPECT_EQ(r.trackID, 0xFFFFFFFFu);
    EXPECT_EQ(r.compilation, 1);
    EXPECT_EQ(r.rating, 3);
    EXPECT_EQ(r.dateModified, 0x80000001u);
    EXPECT_EQ(r.size, 3000000000u);
    EXPECT_EQ(r.durationMs, 59999);
    EXPECT_EQ(r.trackNumber, 7u);
    EXPECT_EQ(r.trackCount, 12u);
    EXPECT_EQ(r.year, 2009u);
    EXPECT_EQ(r.bitRate, 256u);
    // 0xAC44 is 44100, here in the upper 16 bits. The record hands on the 32 bits as stored,
    // without shifting them.
    EXPECT_EQ(r.sampleRate, 0xAC440000u);
    // The same bits would be -100 as a signed number; the record keeps them unsigned.
    EXPECT_EQ(r.volume, 0xFFFFFF9Cu);
    EXPECT_EQ(r.startTimeMs, 1500u);
    EXPECT_EQ(r.stopTimeMs, 4294968u);
    EXPECT_EQ(r.playCount, 42u);
    EXPECT_EQ(r.datePlayed, 5u);
    EXPECT_EQ(r.discNumber, 2);
    // A disc count of 0 stays 0 at this layer. Only the item pass replaces it with the disc
    // number.
    EXPECT_EQ(r.discCount, 0u);
    EXPECT_EQ(r.dateAdded, 6u);
    // Eight different bytes make swapped halves or a wrong byte order visible.
    EXPECT_EQ(r.persistentID, 0x8877665544332211ull);
    EXPECT_EQ(r.bpm, 0xFFFF);
    EXPECT_EQ(r.artworkCount, 1u);
    EXPECT_EQ(r.artworkSize, 4096u);
    EXPECT_EQ(r.dateReleased, 7u);
    EXPECT_EQ(r.skipCount, 3u);
    EXPECT_EQ(r.dateSkipped, 8u);
    EXPECT_EQ(r.hasArtwork, 1);
    EXPECT_EQ(r.excludeFromShuffle, 1);
    EXPECT_EQ(r.rememberBookmark, 1);
    EXPECT_EQ(r.persistentID2, 0xF1E2D3C4B5A69788ull);
    EXPECT_EQ(r.hasLyrics, 1);
    EXPECT_EQ(r.isMovie, 1);
    EXPECT_EQ(r.mediaKind, 2097152);
    EXPECT_EQ(r.seasonNumber, 4u);
    EXPECT_EQ(r.episodeNumber, 9u);
    EXPECT_EQ(r.isProtected, 1u);
}

TEST(ITunesDBRecords, FieldsPastAShortTrackHeaderAreNotTakenFromItsStrings) {
    fx::Track t;
    // 0x9C is 156, so the first string record starts at +156 and whatever lies at +208 already
    // belongs to it.
    t.headerLength = 0x9C;  // an old database: no media kind, season or ids past +156
    t.set("trackID", 5).set("rating", 2);
    // Each "A" is stored as 41 00, so a stray read from the text would give something other than
    // 0.
    t.text(1, QString(200, 'A'));  // string bytes where +208 would be
    const QByteArray bytes = t.bytes();
    const TrackRecord r = readTrack(Image(bytes), 0);
    EXPECT_EQ(r.trackID, 5u);
    EXPECT_EQ(r.rating, 2);
    // A field the header is too short to hold reads as 0. The item pass files kind 0 under All
    // Unknown.
    EXPECT_EQ(r.mediaKind, 0);
    EXPECT_EQ(r.persistentID2, 0u);
    EXPECT_EQ(r.dateSkipped, 0u);
}

TEST(ITunesDBRecords, TrackHeaderCutByTheFileEndThrows) {
    fx::Track t;
    t.set("trackID", 5);
    // Here the header still claims its full length but the bytes are gone. That throws, unlike a
    // header that says itself that it is short.
    const QByteArray bytes = t.bytes().left(100);
    EXPECT_THROW(readTrack(Image(bytes), 0), OutOfBoundsException);
}

TEST(ITunesDBRecords, StringTextIsTakenFromTheRecordEndAndItsLengthIsChecked) {
    const QByteArray good = fx::Mhod::ofText(4, "Ann").bytes();
    const Image img(good);
    const StringRecord s = readStringHeader(img, 0);
    EXPECT_EQ(s.type, 4);
    // A string record's next is the end of the whole record, text included, so it leads straight
    // to the following record.
    EXPECT_EQ(s.next, good.size());
    EXPECT_EQ(utf16Text(stringBytes(img, s)), "Ann");

    // 0xFFFFFFFE is -2 when read as signed. Each length must be refused before it is used to step
    // back from the record's end, or the text would start outside the record.
    struct Case {
        const char* what;
        quint32 textLength;
    } bad[] = {{"negative", 0xFFFFFFFEu}, {"longer than the record", 15}, {"huge", 0x7FFFFFFFu}};
    for (const auto& c : bad) {
        fx::Mhod m = fx::Mhod::ofText(4, "Ann");
        // Added after ofText has described a sound record, so only the text length at +28 is
        // wrong.
        m.fields.push_back({{28, 4}, c.textLength});
        const QByteArray b = m.bytes();
        const Image i(b);
        EXPECT_THROW(stringBytes(i, readStringHeader(i, 0)), OutOfBoundsException) << c.what;
    }

    fx::Mhod zero = fx::Mhod::ofText(4, "Ann");
    // This is the record's own length at +8. With 0 the walk over the strings could not move on,
    // so reading the header already throws.
    zero.fields.push_back({{8, 4}, 0});
    const QByteArray z = zero.bytes();
    EXPECT_THROW(readStringHeader(Image(z), 0), OutOfBoundsException);
}

TEST(ITunesDBRecords, TrackTextTypes) {
    // Type 20 is a text in the file too, although the item pass turns it into a number.
    for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 18, 19, 20, 22, 23, 27, 28, 29, 30, 31})
        EXPECT_TRUE(isTrackTextType(type)) << type;
    // Records of these types may hold other data at +28. Taking one for a text would use that data
    // as a length and could end the whole pass with a failure.
    for (int type : {0, 9, 10, 11, 15, 16, 17, 21, 24, 25, 26, 32, 50, 51, 52, 100, -1})
        EXPECT_FALSE(isTrackTextType(type)) << type;
}

TEST(ITunesDBRecords, PlaylistAndEntryFields) {
    fx::PlaylistRec p;
    p.set("key", 65535).set("flag42", 1).name("Road").track(77);
    const QByteArray bytes = p.bytes();
    const Image img(bytes);
    PlaylistRecord r = readPlaylist(img, 0);
    // The second step adds the key and the skip mark to the record that readPlaylist has filled,
    // so the two calls have to stay in this order.
    readPlaylistProps(img, r);
    // The total length spans the header, the name string and the entry, which together are all the
    // bytes here.
    EXPECT_EQ(r.totalLength, bytes.size());
    EXPECT_EQ(r.stringCount, 1);
    EXPECT_EQ(r.entryCount, 1);
    // 65535 has to come back as it is and not as -1.
    EXPECT_EQ(r.key, 65535);
    EXPECT_TRUE(r.skipped);
    const EntryRecord e = readEntry(img, img.find(0, kPlaylistEntryMarker));
    EXPECT_EQ(e.trackID, 77u);
    EXPECT_EQ(e.next, bytes.size());

    // Each flag is set alone, so any one of the three is enough to have the playlist skipped.
    for (const char* flag : {"flag20", "flag42", "flag43"}) {
        fx::PlaylistRec q;
        q.set(flag, 1);
        const QByteArray b = q.bytes();
        PlaylistRecord rr = readPlaylist(Image(b), 0);
        readPlaylistProps(Image(b), rr);
        EXPECT_TRUE(rr.skipped) << flag;
        fx::PlaylistRec other;
        other.set(flag, 2);  // only a 1 means "not read"
        const QByteArray b2 = other.bytes();
        PlaylistRecord r2 = readPlaylist(Image(b2), 0);
        readPlaylistProps(Image(b2), r2);
        EXPECT_FALSE(r2.skipped) << flag;
    }
}

// --- conversions ---

TEST(ITunesDBConvert, Utf16LittleEndianToText) {
    // The pair D83D DE00 makes 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. An unpaired surrogate
    // becomes one U+FFFD and does not swallow the unit after it, so D83D before "B" gives U+FFFD
    // and "B". A leftover odd byte also becomes one U+FFFD. Lengths are given because the literals
    // contain zero bytes, and "\xD8" "B" is split because B would otherwise be read as another hex
    // digit.
    struct Case {
        const char* what;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {"empty", QByteArray(), QString()},
        {"ascii", fx::utf16le("Hey Jude"), "Hey Jude"},
        {"umlaut and no-break space", fx::utf16le(QString::fromUtf8("Bär\u00A0U")), QString::fromUtf8("Bär\u00A0U")},
        {"surrogate pair", QByteArray("\x3D\xD8\x00\xDE", 4), QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"lone high surrogate at end", QByteArray("A\0\x3D\xD8", 4), QString("A") + QChar(0xFFFD)},
        {"high surrogate before a letter", QByteArray("\x3D\xD8" "B\0", 4), QString(QChar(0xFFFD)) + "B"},
        {"lone low surrogate", QByteArray("\x00\xDE" "C\0", 4), QString(QChar(0xFFFD)) + "C"},
        {"two high surrogates then low", QByteArray("\x3D\xD8\x3D\xD8\x00\xDE", 6),
         QString(QChar(0xFFFD)) + QString::fromUtf8("\xF0\x9F\x98\x80")},
        {"odd length", QByteArray("A\0B", 3), QString("A") + QChar(0xFFFD)},
        {"single byte", QByteArray("A", 1), QString(QChar(0xFFFD))},
    };
    for (const auto& c : cases) {
        const QString got = utf16Text(c.bytes);
        EXPECT_EQ(got, c.text) << c.what;
        // What comes out always survives a UTF-8 round trip.
        EXPECT_EQ(QString::fromUtf8(got.toUtf8()), got) << c.what;
    }
}

TEST(ITunesDBConvert, MacDatesAreLocalWallClockTextsInAnyZone) {
    // Only 0 means "no date" and gives an empty text; 1 is already a real time. The last value is
    // the largest 32-bit one: 49710 days and 23295 seconds after the start of 1904.
    struct Case {
        quint32 seconds;
        const char* text;
    } cases[] = {
        {0, ""},
        {macSeconds(2009, 3, 7, 18, 5, 9), "2009.03.07 18:05:09"},
        {1, "1904.01.01 00:00:01"},
        {macSeconds(2014, 3, 30, 2, 30, 0), "2014.03.30 02:30:00"},  // a DST gap in Europe
        {0xFFFFFFFFu, "2040.02.06 06:28:15"},
    };
    for (const char* zone : {"UTC", "America/New_York", "Europe/Berlin", "Asia/Kolkata"}) {
        // Made anew for each zone, so the previous one is undone before the next is set. A
        // conversion through local time would shift the texts, or move 02:30 out of the gap in
        // Berlin.
        ScopedTZ tz(zone);
        for (const auto& c : cases) EXPECT_EQ(macDateText(c.seconds), c.text) << zone << " " << c.seconds;
    }
}

TEST(ITunesDBConvert, MacDatesMatchTheProgramsDateText) {
    // Every day of a long span at a moving time of day, and the ends of the range.
    const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
    // The step is 37 days, 1 hour, 1 minute and 11 seconds, which gives 1342 dates. The counter
    // has 64 bits because a 32-bit one could never exceed the limit and the loop would not end. It
    // starts at 1 since 0 has no date text.
    for (quint64 s = 1; s <= 0xFFFFFFFFull; s += 86400ull * 37 + 3671) {
        const QDateTime wall = epoch.addSecs(static_cast<qint64>(s));
        ASSERT_EQ(macDateText(static_cast<quint32>(s)), FileStringUtils::dateTimeText(wall)) << s;
    }
    // The steps do not land on the last value, so it is checked on its own.
    EXPECT_EQ(macDateText(0xFFFFFFFFu), FileStringUtils::dateTimeText(epoch.addSecs(0xFFFFFFFFll)));
}

TEST(ITunesDBConvert, Ratings) {
    // Only 1 to 5 are taken as stars and multiplied by 20. Larger values pass unchanged, so 6
    // stays 6 and does not become 120.
    struct Case {
        qint32 in, out;
    } cases[] = {{0, 0}, {1, 20}, {3, 60}, {5, 100}, {6, 6}, {80, 80}, {100, 100}, {255, 255}};
    for (const auto& c : cases) EXPECT_EQ(ratingConvert(c.in), c.out) << c.in;
}
