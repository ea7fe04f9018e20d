// The media-item pass: track fields, string records, categories, duplicates and what a
// damaged file leaves behind.
#include <gtest/gtest.h>

#include <QDate>

#include "readers/ITunesDBReaderSupport.h"

namespace fx = ITunesDBFixture;

namespace {

// The date is taken as a wall clock time without a zone, so the same date is expected back as text
// wherever the test runs.
quint32 macSeconds(int y, int mo, int d, int h, int mi, int s) {
    return static_cast<quint32>(QDate(1904, 1, 1).daysTo(QDate(y, mo, d)) * 86400 + h * 3600 + mi * 60 + s);
}

// The track is copied as described; the caller sets the id, by which the item is later found.
fx::Database oneTrack(const fx::Track& t) {
    fx::Database db;
    db.tracks.push_back(t);
    return db;
}

}  // namespace

TEST(ITunesDBItems, TrackFieldsBecomeItemFields) {
    fx::Track t;
    // The fields are those of the record test, but here they have passed through the reader, which
    // converts ratings, dates and times and keeps many others as stored.
    t.set("trackID", 0xFFFFFFFFu).set("compilation", 200).set("rating", 3)
        .set("dateModified", macSeconds(2009, 3, 7, 18, 5, 9)).set("size", 3000000000u).set("durationMs", 59999)
        .set("trackNumber", 7).set("trackCount", 12).set("year", 2009).set("bitRate", 256).set("sampleRate", 44100)
        .set("volume", 0xFFFFFF9Cu).set("startTimeMs", 1500).set("stopTimeMs", 4294968).set("playCount", 42)
        .set("datePlayed", macSeconds(2010, 1, 2, 3, 4, 5)).set("discNumber", 2).set("discCount", 0)
        .set("dateAdded", 0).set("persistentID", 0x8877665544332211ull).set("bpm", 0xFFFF).set("artworkCount", 1)
        .set("artworkSize", 4096).set("dateReleased", macSeconds(1999, 12, 31, 23, 59, 59)).set("skipCount", 3)
        .set("dateSkipped", 1).set("hasArtwork", 1).set("excludeFromShuffle", 1).set("rememberBookmark", 1)
        .set("persistentID2", 0xF1E2D3C4B5A69788ull).set("hasLyrics", 1).set("isMovie", 1).set("mediaKind", 1)
        .set("seasonNumber", 4).set("episodeNumber", 9).set("isProtected", 1);
    ReaderBench b;
    b.read(oneTrack(t));
    ASSERT_EQ(b.device->MediaItemsCount(), 1u);
    const MediaItem& it = *b.device->MediaItemAt(0);
    // The key is the decimal text of the unsigned id; read as signed it would be "-1".
    EXPECT_EQ(it.itemKey, "4294967295");
    EXPECT_EQ(it.trackID, 0xFFFFFFFFu);
    // The lookup by key has to lead to the very object in the list, not to a second item.
    EXPECT_EQ(b.item("4294967295").get(), &it);
    EXPECT_EQ(it.compilation, 200u);
    EXPECT_EQ(it.rating, 60u);
    EXPECT_EQ(it.dateModified, "2009.03.07 18:05:09");
    EXPECT_EQ(it.size, 3000000000ull);
    // 59999 / 1000 is 59; rounding would have given "1:00".
    EXPECT_EQ(it.totalTimeText, "0:59");  // milliseconds cut, not rounded
    EXPECT_EQ(it.trackNumber, 7u);
    EXPECT_EQ(it.trackCount, 12u);
    EXPECT_EQ(it.year, 2009u);
    EXPECT_EQ(it.bitRate, 256u);
    EXPECT_EQ(it.sampleRate, 44100u);
    EXPECT_EQ(it.volume, 0xFFFFFF9Cu);
    // Milliseconds times 1000, so 1500 becomes 1500000.
    EXPECT_EQ(it.startTime, 1500000u);
    // 4294968 is the smallest value whose product no longer fits 32 bits; cut to 32 bits it would
    // be 704.
    EXPECT_EQ(it.stopTime, 4294968000ull);  // past 32 bits: the item keeps the whole value
    EXPECT_EQ(it.playCount, 42u);
    EXPECT_EQ(it.datePlayed, "2010.01.02 03:04:05");
    EXPECT_EQ(it.discNumber, 2u);
    EXPECT_EQ(it.discCount, 2u);  // disc count 0 takes the disc number
    // A stored date of 0 becomes an empty text, not the first day of 1904.
    EXPECT_EQ(it.dateAdded, "");
    // This id is kept as a signed number with the same 64 bits, while persistentID2 below stays
    // unsigned.
    EXPECT_EQ(it.persistentID, static_cast<qint64>(0x8877665544332211ull));
    EXPECT_EQ(it.bpm, 0xFFFFu);
    EXPECT_EQ(it.artworkCount, 1u);
    EXPECT_EQ(it.artworkSize, 4096u);
    EXPECT_EQ(it.dateReleased, "1999.12.31 23:59:59");
    EXPECT_EQ(it.skipCount, 3u);
    EXPECT_EQ(it.dateSkipped, "1904.01.01 00:00:01");
    EXPECT_EQ(it.hasArtwork, 1u);
    EXPECT_EQ(it.excludeFromShuffle, 1u);
    EXPECT_EQ(it.rememberBookmark, 1u);
    EXPECT_EQ(it.persistentID2, 0xF1E2D3C4B5A69788ull);
    EXPECT_EQ(it.hasLyrics, 1u);
    EXPECT_EQ(it.isMovie, 1);
    EXPECT_EQ(it.mediaKind, 1);
    EXPECT_EQ(it.seasonNumber, 4u);
    EXPECT_EQ(it.episodeNumber, 9u);
    EXPECT_EQ(it.isProtected, 1u);  // protected tracks are read like any other
    // ItemCount is the number of tracks announced, ItemsRead the number completed. They differ
    // when a pass ends early.
    EXPECT_EQ(b.reader->ItemCount.load(), 1);
    EXPECT_EQ(b.reader->ItemsRead.load(), 1);
    EXPECT_TRUE(b.reader->lastFailure().isEmpty()) << b.reader->lastFailure().toStdString();
}

TEST(ITunesDBItems, SmallConversions) {
    // 3723999 ms are 3723 whole seconds: 1 hour, 2 minutes, 3 seconds. The disc number 0xFFFFFFFF
    // counts as -1, and only a positive number is taken over as the disc count, so the count stays
    // 0.
    struct Case {
        const char* what;
        const char* field;
        quint64 value;
        std::function<void(const MediaItem&)> check;
    } cases[] = {
        {"rating 0", "rating", 0, [](const MediaItem& i) { EXPECT_EQ(i.rating, 0u); }},
        {"rating 5", "rating", 5, [](const MediaItem& i) { EXPECT_EQ(i.rating, 100u); }},
        {"rating 80 kept", "rating", 80, [](const MediaItem& i) { EXPECT_EQ(i.rating, 80u); }},
        {"duration with hours", "durationMs", 3723999, [](const MediaItem& i) { EXPECT_EQ(i.totalTimeText, "1:02:03"); }},
        {"duration 187 s", "durationMs", 187000, [](const MediaItem& i) { EXPECT_EQ(i.totalTimeText, "3:07"); }},
        {"zero duration", "durationMs", 0, [](const MediaItem& i) { EXPECT_EQ(i.totalTimeText, "0:00"); }},
        {"disc 0 of 0", "discNumber", 0, [](const MediaItem& i) { EXPECT_EQ(i.discCount, 0u); }},
        {"negative disc number", "discNumber", 0xFFFFFFFFu, [](const MediaItem& i) { EXPECT_EQ(i.discCount, 0u); }},
        {"start beyond 32 bits", "startTimeMs", 0xFFFFFFFFu,
         [](const MediaItem& i) { EXPECT_EQ(i.startTime, 0xFFFFFFFFull * 1000); }},
    };
    for (const auto& c : cases) {
        fx::Track t;
        t.set("trackID", 1).set(c.field, c.value);
        // A new bench for each case, so that no item or count of an earlier case remains.
        ReaderBench b;
        b.read(oneTrack(t));
        ASSERT_EQ(b.device->MediaItemsCount(), 1u) << c.what;
        // The check functions report their own lines without the case, so the trace adds its name
        // to their messages.
        SCOPED_TRACE(c.what);
        c.check(*b.device->MediaItemAt(0));
    }
    // A disc count already set stays.
    fx::Track t;
    // Only a count of 0 is replaced, so 3 must survive next to disc number 2.
    t.set("trackID", 1).set("discNumber", 2).set("discCount", 3);
    ReaderBench b;
    b.read(oneTrack(t));
    EXPECT_EQ(b.device->MediaItemAt(0)->discCount, 3u);
}

TEST(ITunesDBItems, StringRecordsFillTheirFields) {
    fx::Track t;
    t.set("trackID", 10);
    // Each row names the item's member by pointer, so one loop can write all the strings and
    // another compare them.
    struct Case {
        qint32 type;
        const char* text;
        CompactText MediaItem::*field;
    } cases[] = {
        {1, "Title", &MediaItem::name},           {3, "Album", &MediaItem::album},
        {4, "Artist", &MediaItem::artist},        {5, "Genre", &MediaItem::genre},
        {6, "MPEG audio file", &MediaItem::fileType}, {7, "Rock", &MediaItem::eqPreset},
        {8, "Comment", &MediaItem::comment},      {12, "Composer", &MediaItem::composer},
        {13, "Grouping", &MediaItem::grouping},   {14, "Description", &MediaItem::description},
        {18, "Subtitle", &MediaItem::subtitle},   {19, "Show", &MediaItem::show},
        {22, "Album Artist", &MediaItem::albumArtist}, {23, "Sort Artist", &MediaItem::sortArtist},
        {27, "Sort Title", &MediaItem::sortName}, {28, "Sort Album", &MediaItem::sortAlbum},
        {29, "Sort Album Artist", &MediaItem::sortAlbumArtist}, {30, "Sort Composer", &MediaItem::sortComposer},
        {31, "Sort Show", &MediaItem::sortShow},
    };
    // A second type 1 record follows from the table; the later text wins.
    t.text(1, "replaced by the next title");
    for (const auto& c : cases) t.text(c.type, QString::fromUtf8(c.text));
    // Goes into a number and not a text field: the digits at the start are taken, here 12.
    t.text(20, "12th episode");
    // Records without a text: their +28 is not a length, reading it as one would fail.
    for (qint32 type : {15, 16, 17, 52, 100}) {
        // The value at +28 would be a length of over two thousand million bytes if it were used,
        // so the pass succeeds only if the type is checked first.
        fx::Mhod m = fx::Mhod::ofData(type, 24, {{{28, 4}, 0x7FFFFFF0u}});
        t.strings.push_back(m);
    }
    ReaderBench b;
    b.read(oneTrack(t));
    EXPECT_TRUE(b.reader->lastFailure().isEmpty()) << b.reader->lastFailure().toStdString();
    ASSERT_EQ(b.device->MediaItemsCount(), 1u);
    const MediaItem& it = *b.device->MediaItemAt(0);
    for (const auto& c : cases) EXPECT_EQ(it.*(c.field), QString::fromUtf8(c.text)) << c.type;
    EXPECT_EQ(it.episodeIDNumber, 12u);

    // Without a digit at the start the number is 0. A number too large for 32 bits stops at
    // 4294967295 and does not wrap round.
    struct Episode {
        const char* text;
        quint32 number;
    } episodes[] = {{"7", 7}, {"x7", 0}, {"", 0}, {"99999999999", 0xFFFFFFFFu}};
    for (const auto& e : episodes) {
        fx::Track u;
        u.set("trackID", 1).text(20, e.text);
        ReaderBench c;
        c.read(oneTrack(u));
        EXPECT_EQ(c.device->MediaItemAt(0)->episodeIDNumber, e.number) << e.text;
    }
}

TEST(ITunesDBItems, MediaKindsFileIntoTheirCategories) {
    // The value is matched as a whole, not bit by bit: 3 is 1 + 2, which both have a category, yet
    // it goes to All Unknown. Combinations with a home are listed ones, such as 33 beside 32. Any
    // kind without a match, -1 included, also ends in All Unknown.
    struct Case {
        qint32 kind;
        const char* key;
    } cases[] = {
        {1, "300 categoryPlaylist: All Music"},          {256, "300 categoryPlaylist: All Music"},
        {173531, "300 categoryPlaylist: All Music"},     {2, "500 categoryPlaylist: All Movies"},
        {4, "700 categoryPlaylist: All Podcasts"},       {6, "700 categoryPlaylist: All Podcasts"},
        {12, "700 categoryPlaylist: All Podcasts"},      {36, "700 categoryPlaylist: All Podcasts"},
        {8196, "700 categoryPlaylist: All Podcasts"},    {8198, "700 categoryPlaylist: All Podcasts"},
        {8228, "700 categoryPlaylist: All Podcasts"},    {8, "900 categoryPlaylist: All Books"},
        {32, "400 categoryPlaylist: All Music Videos"},  {33, "400 categoryPlaylist: All Music Videos"},
        {64, "600 categoryPlaylist: All TV Shows"},      {2097152, "800 categoryPlaylist: All iTunes U"},
        {2097153, "800 categoryPlaylist: All iTunes U"}, {2097154, "800 categoryPlaylist: All iTunes U"},
        {2097156, "800 categoryPlaylist: All iTunes U"}, {2105345, "800 categoryPlaylist: All iTunes U"},
        {2105346, "800 categoryPlaylist: All iTunes U"}, {1048576, "950 categoryPlaylist: All Voice Memos"},
        {1048577, "950 categoryPlaylist: All Voice Memos"}, {0, "990 categoryPlaylist: All Unknown"},
        {37, "990 categoryPlaylist: All Unknown"},       {1024, "990 categoryPlaylist: All Unknown"},
        {3, "990 categoryPlaylist: All Unknown"},        {-1, "990 categoryPlaylist: All Unknown"},
    };
    fx::Database db;
    // Ids run from 100 in the order of the table. The second loop restarts at 100 to arrive at the
    // same keys, so both must walk the table alike.
    quint32 id = 100;
    for (const auto& c : cases) db.tracks.push_back(fx::Track().set("trackID", id++).set("mediaKind", static_cast<quint32>(c.kind)));
    ReaderBench b;
    b.read(db);
    ASSERT_EQ(b.device->MediaItemsCount(), std::size(cases));
    // This playlist takes every item, whatever its kind.
    auto all = b.category("200 categoryPlaylist: All Media");
    EXPECT_EQ(all->items.size(), std::size(cases));
    id = 100;
    for (const auto& c : cases) {
        const QString key = QString::number(id++);
        auto item = b.item(key);
        auto p = b.category(c.key);
        // A category keeps an index of keys and a list of items. Both are checked because the
        // reader has to fill both.
        EXPECT_TRUE(p->itemKeys.hasKey(key)) << c.kind;
        EXPECT_NE(std::find(p->items.begin(), p->items.end(), item), p->items.end()) << c.kind;
        EXPECT_TRUE(all->itemKeys.hasKey(key)) << c.kind;
    }
    // Each item is in exactly two category playlists.
    size_t filed = 0;
    // The loop above shows that each item is where it belongs; the sum shows that it is nowhere
    // else. 28 items filed twice make 56.
    for (const auto& cat : Playlist::categoryTable()) filed += b.device->PlaylistByKey(cat.key)->items.size();
    EXPECT_EQ(filed, 2 * std::size(cases));
}

TEST(ITunesDBItems, DuplicateIdsKeepBothItemsAndIndexTheLater) {
    fx::Database db;
    // The same id and kind, so only the title tells the two items apart.
    db.tracks.push_back(fx::Track().set("trackID", 5).set("mediaKind", 1).text(1, "first"));
    db.tracks.push_back(fx::Track().set("trackID", 5).set("mediaKind", 1).text(1, "second"));
    ReaderBench b;
    b.read(db);
    ASSERT_EQ(b.device->MediaItemsCount(), 2u);
    // The index holds one entry per key, so the second item takes the place of the first, which
    // can still be reached through the list.
    EXPECT_EQ(b.device->MediaItemsByIdCount(), 1);
    EXPECT_EQ(b.item("5")->name, "second");
    auto music = b.category("300 categoryPlaylist: All Music");
    // The category behaves like the device: its list holds both items, its index one key.
    EXPECT_EQ(music->items.size(), 2u);
    EXPECT_EQ(music->itemKeys.count(), 1);
}

TEST(ITunesDBItems, TrackWithoutLocationAndEmptyList) {
    fx::Track t;
    // No type 2 string is set. The item is still kept and filed, with an empty path and extension.
    t.set("trackID", 9).set("mediaKind", 1);
    ReaderBench b;
    b.read(oneTrack(t));
    ASSERT_EQ(b.device->MediaItemsCount(), 1u);
    EXPECT_TRUE(b.device->MediaItemAt(0)->sourcePath.isEmpty());
    EXPECT_TRUE(b.device->MediaItemAt(0)->fileExtension.isEmpty());

    ReaderBench empty;
    empty.read(fx::Database());
    EXPECT_EQ(empty.device->MediaItemsCount(), 0u);
    EXPECT_EQ(empty.reader->ItemCount.load(), 0);
    EXPECT_EQ(empty.reader->Progress(), 70);  // the playlist pass of an empty list counts one
}

TEST(ITunesDBItems, LocationOfAPlainDeviceSetsOnlyTheExtension) {
    // The parts of a location are separated by colons, and the extension is what follows the dot
    // in the last part. The path itself stays empty on this bench's device.
    struct Case {
        const char* location;
        const char* extension;
    } cases[] = {
        {":iPod_Control:Music:F01:ABCD.mp3", "mp3"},
        {":iPod_Control:Music:F01:ABCD", ""},
        {":iPod_Control:Music:F.01:ABCD.m4a", "m4a"},  // a dot in a folder name is not the extension
    };
    for (const auto& c : cases) {
        fx::Track t;
        t.set("trackID", 1).text(2, c.location);
        ReaderBench b;
        b.read(oneTrack(t));
        const MediaItem& it = *b.device->MediaItemAt(0);
        EXPECT_TRUE(it.sourcePath.isEmpty()) << c.location;
        EXPECT_EQ(it.fileExtension, c.extension) << c.location;
    }
}

TEST(ITunesDBItems, DamagedRecordsEndThePassAtTheirStepKeepingEarlierItems) {
    // Each case gets its own copy of this sound database and damages one place in it, so the
    // failing step follows from that place alone.
    auto threeTracks = [] {
        fx::Database db;
        for (quint32 id = 1; id <= 3; ++id) db.tracks.push_back(fx::Track().set("trackID", id).text(1, "T"));
        return db;
    };
    // The number in a step is the string record's place within its track, counted from 1: with two
    // announced and one present, the second fails as "(mhod: 2)". An item is kept only after all
    // its strings are read, so damage in the second track leaves one item. Announcing five tracks
    // where three exist keeps all three and fails on the fourth.
    struct Case {
        const char* what;
        std::function<void(fx::Database&)> damage;
        const char* step;
        size_t itemsKept;
    } cases[] = {
        {"more string records announced than present",
         [](fx::Database& db) { db.tracks[2].stringCountOverride = 2; }, "(mhod: 2)", 2},
        {"text length past the record",
         [](fx::Database& db) { db.tracks[1].strings[0].fields.push_back({{28, 4}, 0x1000}); }, "(mhod get: 1)", 1},
        {"string record of length 0",
         [](fx::Database& db) { db.tracks[1].strings[0].fields.push_back({{8, 4}, 0}); }, "(mhod: 1)", 1},
        {"track header length 0", [](fx::Database& db) { db.tracks[2].overrides.push_back({{4, 4}, 0}); }, "(mhit)", 2},
        {"more tracks announced than present", [](fx::Database& db) { db.trackCountOverride = 5; }, "(mhit)", 3},
    };
    for (const auto& c : cases) {
        fx::Database db = threeTracks();
        c.damage(db);
        ReaderBench b;
        // Only the item pass runs here. It does not throw to the caller but stops and leaves the
        // reason in lastFailure.
        b.reader->MediaItems_readImage(db.bytes());
        EXPECT_EQ(b.device->MediaItemsCount(), c.itemsKept) << c.what;
        // Only the beginning is compared, since the text after the step is not part of what this
        // test fixes.
        EXPECT_TRUE(b.reader->lastFailure().startsWith(QStringLiteral("MediaItems_readBinary") + c.step))
            << c.what << ": " << b.reader->lastFailure().toStdString();
        // A track that fails halfway is not counted either, so the count agrees with the list.
        EXPECT_EQ(b.reader->ItemsRead.load(), static_cast<qint32>(c.itemsKept)) << c.what;
    }
    // A truncated file: the size check refuses it before any record is read.
    QByteArray cut = threeTracks().bytes();
    // The header still states the old size, so the check sees ten bytes too few and not even the
    // intact first track is read.
    cut.chop(10);
    ReaderBench b;
    b.reader->MediaItems_readImage(cut);
    EXPECT_EQ(b.device->MediaItemsCount(), 0u);
    EXPECT_EQ(b.reader->lastFailure(), "The iPod database is corrupted (wrong file size). Aborting.");
}

TEST(ITunesDBItems, AMissingCategoryPlaylistIsAFailureBeforeAnyItem) {
    ReaderBench b;
    // The categories are looked up before the track loop, so the pass fails at its start step even
    // if no track would need the missing one. Otherwise it could break off after some items were
    // already filed.
    b.device->removePlaylistByKey("990 categoryPlaylist: All Unknown");
    fx::Database db;
    db.tracks.push_back(fx::Track().set("trackID", 1));
    b.reader->MediaItems_readImage(db.bytes());
    EXPECT_EQ(b.device->MediaItemsCount(), 0u);
    EXPECT_TRUE(b.reader->lastFailure().startsWith("MediaItems_readBinary(start)"));
}

TEST(ITunesDBItems, StopsBeforeTheFirstTrackWithoutASelectedDevice) {
    fx::Database db;
    db.tracks.push_back(fx::Track().set("trackID", 1));
    ReaderBench b;
    // Set after the bench is built, so that the pass itself finds no selected device.
    Globals::setSelectedDevice(nullptr);
    b.reader->MediaItems_readImage(db.bytes());
    EXPECT_EQ(b.device->MediaItemsCount(), 0u);
    // The announced number is already stored when the pass stops, while no track has been read.
    EXPECT_EQ(b.reader->ItemCount.load(), 1);
    EXPECT_EQ(b.reader->ItemsRead.load(), 0);
}
