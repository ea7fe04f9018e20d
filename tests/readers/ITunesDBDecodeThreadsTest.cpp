// Tracks are decoded on several threads and added in file order: what a read leaves
// behind (items, categories, playlists, progress and the failure with its step) must not
// depend on how many threads decode, nor on where a chunk of tracks ends.
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <string>

#include "fixtures/itunesdb/ITunesDBGenerator.h"
#include "readers/ITunesDBReaderSupport.h"
#include "support/TestEnv.h"

namespace fx = ITunesDBFixture;

namespace {

// Everything a read leaves behind, as text.
QStringList fingerprint(const ReaderBench& b) {
    // Items, categories and playlists are written in the order the device lists them, so a track
    // added out of turn changes the result just as a wrong field does.
    QStringList out;
    for (const auto& p : b.device->MediaItemsSnapshot()) {
        const MediaItem& i = *p;
        out << QStringList{i.itemKey, i.name, i.artist, i.album, i.genre, i.composer, i.comment, i.sourcePath,
                           i.fileExtension, i.totalTimeText, i.dateAdded, i.datePlayed, i.dateModified,
                           QString::number(i.mediaKind), QString::number(i.rating), QString::number(i.discCount),
                           QString::number(i.persistentID)}
                   .join(QLatin1Char('|'));
    }
    for (const auto& category : b.device->CategoryPlaylistsSnapshot()) {
        QStringList keys;
        // Keys are enough here, as the fields of the items are already written out above.
        for (const auto& item : category->items) keys << item->itemKey;
        out << category->itemKey + QStringLiteral(": ") + keys.join(QLatin1Char(','));
    }
    for (const auto& p : b.device->PlaylistsSnapshot()) {
        QStringList keys;
        for (const auto& entry : p->entries) keys << entry->item->itemKey;
        out << p->name.get() + QStringLiteral(": ") + keys.join(QLatin1Char(','));
    }
    // The failure text is filled in last, so a percent sign in it cannot be mistaken for one of
    // the numbered placeholders.
    out << QStringLiteral("read %1 of %2, entries %3, failure %4")
               .arg(b.reader->ItemsRead.load())
               .arg(b.reader->ItemCount.load())
               .arg(b.reader->EntryCount.load())
               .arg(b.reader->lastFailure());
    return out;
}

// Must be called before the read, which takes its thread count from these options.
void useThreads(ReaderBench& b, int threads) {
    ITunesDBReader::Options o{false, false, false};
    o.decodeThreads = threads;
    b.reader->setOptions(o);
}

}  // namespace

TEST(ITunesDBDecodeThreads, AnyNumberOfThreadsReadsTheSameFromMemoryAndFromAFile) {
    // Chunks hold 256 tracks, as the damage cases below show with track 512 opening the third one.
    // 1500 tracks thus make six chunks, the last one partly filled, which is more than the five
    // threads used at most.
    const QByteArray bytes = fx::generateDatabase(1500, 30, 3).bytes();
    const FolderItem file = TestEnv::writeFile(QStringLiteral("threads/iTunesDB"), bytes);
    ReaderBench one;
    useThreads(one, 1);
    one.read(bytes);
    const QStringList expected = fingerprint(one);
    // Checks that the single-threaded read is complete and without failure. Otherwise the
    // comparisons could succeed between reads that all stopped at the same early point.
    ASSERT_EQ(one.device->MediaItemsCount(), 1500u);
    ASSERT_TRUE(one.reader->lastFailure().isEmpty()) << one.reader->lastFailure().toStdString();
    for (int threads : {2, 5}) {
        SCOPED_TRACE(threads);
        ReaderBench memory;
        useThreads(memory, threads);
        memory.read(bytes);
        EXPECT_EQ(fingerprint(memory), expected);

        // Reads the same bytes through the file-based passes. Items come first, since playlist
        // entries point at them.
        ReaderBench fromFile;
        useThreads(fromFile, threads);
        fromFile.reader->setDatabaseFile(file);
        fromFile.reader->MediaItems_readBinary();
        fromFile.reader->Playlists_readBinary();
        EXPECT_EQ(fingerprint(fromFile), expected);
    }
}

// A damaged track far into the list: every track before it is added, in order, and the
// failure names the step it reached, whichever thread found it.
TEST(ITunesDBDecodeThreads, DamageInALaterChunkKeepsEveryTrackBeforeIt) {
    struct Case {
        const char* what;
        // This index is also the number of tracks expected to survive: damage at 300 leaves tracks
        // 0 to 299.
        size_t track;  // 0-based index of the damaged track
        std::function<void(fx::Track&)> damage;
        const char* step;
    } cases[] = {
        {"text length past its record, inside the second chunk", 300,
         [](fx::Track& t) { t.strings[0].fields.push_back({{28, 4}, 0x10000}); }, "(mhod get: 1)"},
        {"track header length 0, first track of the third chunk", 512,
         [](fx::Track& t) { t.overrides.push_back({{4, 4}, 0}); }, "(mhit)"},
        {"a string record of length 0 in the last track", 699,
         [](fx::Track& t) { t.strings[2].fields.push_back({{8, 4}, 0}); }, "(mhod: 3)"},
    };
    for (const auto& c : cases) {
        // Generated anew for each case, so the damage of one case does not carry over into the
        // next. It must be applied before bytes() writes the image.
        fx::Database db = fx::generateDatabase(700, 0, 5);
        c.damage(db.tracks[c.track]);
        const QByteArray bytes = db.bytes();
        QStringList first;
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            ReaderBench b;
            useThreads(b, threads);
            b.reader->MediaItems_readImage(bytes);
            ASSERT_EQ(b.device->MediaItemsCount(), c.track);
            EXPECT_EQ(b.reader->ItemsRead.load(), static_cast<qint32>(c.track));
            // Keys start at 1000 in file order. With damage at index 300, the last item kept is
            // index 299 with key 1299, so the tail of the list is checked as well as its length.
            EXPECT_EQ(b.device->MediaItemsSnapshot().back()->itemKey, QString::number(1000 + c.track - 1));
            EXPECT_TRUE(b.reader->lastFailure().startsWith(QStringLiteral("MediaItems_readBinary") + c.step))
                << b.reader->lastFailure().toStdString();
            // The run with one thread comes first and sets the reference; the run with three
            // threads must match it, including the failure text.
            if (first.isEmpty()) first = fingerprint(b);
            else EXPECT_EQ(fingerprint(b), first);
        }
    }
}

TEST(ITunesDBDecodeThreads, ACancelledReadStopsWithoutAddingTheRest) {
    const QByteArray bytes = fx::generateDatabase(2000, 0, 9).bytes();
    ReaderBench b;
    useThreads(b, 2);
    // Raised before the read starts, so the outcome does not depend on how quickly the decoding
    // threads run. A cancel counts as a normal end, hence the empty failure text.
    b.device->ReadCancelF = true;
    b.reader->MediaItems_readImage(bytes);
    EXPECT_EQ(b.device->MediaItemsCount(), 0u);
    EXPECT_EQ(b.reader->ItemsRead.load(), 0);
    EXPECT_TRUE(b.reader->lastFailure().isEmpty());
}
