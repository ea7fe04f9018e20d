// Media items, playlist entries, playlists and job-list cloning.
#include <gtest/gtest.h>

#include <QSet>
#include <mutex>
#include <thread>

#include "core/Exceptions.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "fixtures/ModelBuilder.h"
#include "model/ModelTestSupport.h"
#include "transfer/CopyQueue.h"
#include "transfer/TransferSession.h"
#include "compare/LibraryDifferences.h"

namespace {

// The constructor argument true is what this test covers. A media kind of 0 belongs to no
// category, so a fresh item reads "n/a" and not as music.
TEST(MediaItem, NewItemIsEmptyWithDateFormatAndNoCategory) {
    MediaItem item(true);
    EXPECT_EQ(item.dateFormat, "YYMMDD HHMMSS");
    EXPECT_TRUE(item.name.isEmpty());
    EXPECT_TRUE(item.transferStatus.isEmpty());
    EXPECT_TRUE(item.iTunesID.isEmpty());
    EXPECT_FALSE(item.inITunes.load());
    EXPECT_EQ(item.mediaKind, 0);
    EXPECT_EQ(item.size, 0u);
    EXPECT_EQ(item.categoryText(), "n/a");
}

// The kind is matched as a whole number and not bit by bit: 1 is music and 2 a movie, yet 3 is
// unknown, and 0x202001 is iTunes U while 0x200003 is not. Several numbers may share one category,
// as 1, 173531 and 256 do. An unlisted or negative kind falls to "n/a" and the 990 key.
TEST(MediaItem, CategoryTextAndCategoryKeyFollowTheMediaKind) {
    struct Case {
        qint32 kind;
        QString text;
        QString key;
    };
    const Case cases[] = {
        {1, UIText::Music(), "300 categoryPlaylist: All Music"},
        {173531, UIText::Music(), "300 categoryPlaylist: All Music"},
        {256, UIText::Music(), "300 categoryPlaylist: All Music"},
        {2, UIText::Movie(), "500 categoryPlaylist: All Movies"},
        {1024, "Podcast", "700 categoryPlaylist: All Podcasts"},
        {37, "Podcast", "700 categoryPlaylist: All Podcasts"},
        {8, UIText::Book(), "900 categoryPlaylist: All Books"},
        {33, UIText::MusicVideo(), "400 categoryPlaylist: All Music Videos"},
        {64, UIText::TVShow(), "600 categoryPlaylist: All TV Shows"},
        {0x202001, "iTunes U", "800 categoryPlaylist: All iTunes U"},
        {0x202002, "iTunes U", "800 categoryPlaylist: All iTunes U"},
        {0x100001, UIText::VoiceMemo(), "950 categoryPlaylist: All Voice Memos"},
        {0x200003, "n/a", "990 categoryPlaylist: All Unknown"},
        {0x100002, "n/a", "990 categoryPlaylist: All Unknown"},
        {3, "n/a", "990 categoryPlaylist: All Unknown"},
        {-1, "n/a", "990 categoryPlaylist: All Unknown"},
    };
    // Text and key come from separate methods, so one row checks both and keeps them in step. The
    // kind is printed because a bare mismatch would not say which row failed.
    for (const Case& c : cases) {
        MediaItem item;
        item.mediaKind = c.kind;
        EXPECT_EQ(item.categoryText(), c.text) << c.kind;
        EXPECT_EQ(MediaItem::categoryKeyFor(c.kind), c.key) << c.kind;
    }
}

// The rule needs two steps: first take what follows the last ":" or "/", then the part after its
// last dot. Done the other way round, "v1.2/file" would yield "2/file". The result must be one to
// ten letters or digits, otherwise it is empty, and its case is kept, so "M4V" stays in capitals.
TEST(MediaItem, ExtensionIsTheLastDotFieldOfTheFileName) {
    struct Case {
        const char* location;
        const char* extension;
    };
    const Case cases[] = {
        {"F00:AB.CD.mp3", "mp3"},                               // not the second "."-field
        {"iPod:iPod_Control:Music:F12:ABCD.m4a", "m4a"},
        {"/iTunes_Control/Music/F03/WXYZ.M4V", "M4V"},
        {"My.Volume:iPod_Control:Music:F01:NOEXT", ""},         // the dot is in a folder
        {"/iTunes_Control/v1.2/file", ""},
        {"F00:name.", ""},
        {"F00:name.mp 3", ""},                                  // only letters and digits
        {"F00:name.abcdefghijk", ""},                           // more than ten
        {"F00:name.abcdefghij", "abcdefghij"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MediaItem::extensionFromLocation(QString::fromUtf8(c.location)), QString::fromUtf8(c.extension))
            << c.location;
    }
}

// The times count microseconds. 32 bits end at 4,294,967,295, about 71.6 minutes, while 5,000 s
// are 5,000,000,000 and would wrap round.
TEST(MediaItem, StartAndStopTimesHoldPositionsBeyond72Minutes) {
    MediaItem item;
    const quint64 ms = 5000ull * 1000;  // 5,000 s: does not fit 32-bit microseconds
    // The product is formed in 64 bits because ms is a quint64; a narrower type for ms would
    // overflow before the assignment.
    item.startTime = ms * 1000;
    item.stopTime = (ms + 1) * 1000;
    EXPECT_EQ(item.startTime / 1000 / 1000, 5000u);
    EXPECT_GT(item.stopTime, item.startTime);
}

TEST(MediaItem, LogWritesFiveLinesOrElevenWithFull) {
    // Must come before the first LogTail, whose constructor already needs the log file's path from
    // the app's constants.
    modeltest::prefs();
    MediaItem item;
    item.artist = "Ann";
    item.name = "Blue";
    item.album = "Sea";
    item.mediaKind = -1;
    {
        // A tail starts at the file's size at this moment, so it has to be made before the call it
        // watches. Each block has its own, which keeps the short log out of the text checked for
        // the full one.
        modeltest::LogTail tail;
        item.Log(QString());
        const QString t = tail.text();
        // Labels and line ends are matched as one run, which pins the order and shows that an
        // unset genre still gets its line. "mks: " is the first label of the full part, so its
        // absence shows that the short log stops before it.
        EXPECT_TRUE(t.contains("artist: Ann\nname: Blue\nalbum: Sea\ngenre: \n")) << qPrintable(t);
        EXPECT_FALSE(t.contains("mks: "));
    }
    {
        modeltest::LogTail tail;
        item.Log("full");
        const QString t = tail.text();
        EXPECT_TRUE(t.contains("genre: \nmks: \nmki: -1\nfileType: \nsize: 0\npath source: \npath target: \n"))
            << qPrintable(t);
    }
}

// An entry holds no copy of the track's data: it reads through the shared item. That is why a
// rating set after the entry was made is visible through it. Its log order is artist, album, name,
// where the item itself writes artist, name, album.
TEST(PlaylistEntry, ForwardsItsItemAndLogsInItsOwnOrder) {
    modeltest::prefs();
    auto item = std::make_shared<MediaItem>();
    item->name = "Blue";
    item->artist = "Ann";
    item->album = "Sea";
    item->genre = "Jazz";
    // Two entries on the same item get different keys, so a key names one place in a playlist and
    // not the track.
    PlaylistEntry a(item), b(item);
    EXPECT_NE(a.itemKey, b.itemKey);
    EXPECT_EQ(a.position, 0);
    EXPECT_EQ(a.occurrence.load(), 0);
    item->rating = 80;
    EXPECT_EQ(a.rating(), 80u);
    EXPECT_EQ(b.name(), "Blue");
    modeltest::LogTail tail;
    a.Log("full");  // writes nothing
    a.Log(QString());
    const QString t = tail.text();
    EXPECT_TRUE(t.contains("\nartist: Ann\nalbum: Sea\nname: Blue\ngenre: Jazz\n")) << qPrintable(t);
    // One hit for two Log calls proves that the "full" call added nothing; a contains check alone
    // would miss a double entry.
    EXPECT_EQ(t.count("artist: Ann"), 1);

    // A null item is accepted by the constructor and only fails when something is read through it,
    // so the exception appears at the first use.
    PlaylistEntry orphan(nullptr);
    EXPECT_THROW(orphan.name(), NilObjectException);
    EXPECT_THROW(orphan.Log(QString()), NilObjectException);
}

// The key is the shared counter's value after its increment, written as decimal text. Other tests
// in the process raise the same counter, so expectations are relative to the value read at the
// start.
TEST(PlaylistEntry, IdsAreUniqueAndConsecutiveUnderEightThreads) {
    auto item = std::make_shared<MediaItem>();
    const qint32 before = PlaylistEntry::entryCounter.load();
    constexpr int threads = 8, perThread = 2000;
    // The outer vector gets its full size before any thread starts, and each thread appends only
    // to its own inner one. The counter is thus the shared state under test, and the id lists need
    // no lock.
    std::vector<std::vector<QString>> ids(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The index t is captured by value because the loop changes it while workers run. The rest
        // is captured by reference and stays alive until the join below.
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) ids[t].push_back(PlaylistEntry(item).itemKey);
        });
    }
    for (auto& w : workers) w.join();
    QSet<QString> all;
    for (const auto& v : ids)
        for (const QString& id : v) all.insert(id);
    // A set drops duplicates, so a single id given out twice would leave fewer than 8 * 2000 =
    // 16,000.
    EXPECT_EQ(all.size(), threads * perThread);
    EXPECT_EQ(PlaylistEntry::entryCounter.load(), before + threads * perThread);
    // With 3 as the starting value the counter now stands at 16,003 and the next key is "16004":
    // no number was skipped or lost.
    EXPECT_EQ(PlaylistEntry(item).itemKey, QString::number(before + threads * perThread + 1));
}

// Blanks separate ids and empty fields are dropped, so two blanks in a row make no empty id. Order
// and repeats are kept, since a playlist may hold a track twice.
TEST(Playlist, SplitTrackListGivesNoIdsForAnEmptyText) {
    EXPECT_TRUE(Playlist::splitTrackList(QString()).isEmpty());
    EXPECT_TRUE(Playlist::splitTrackList(" ").isEmpty());
    EXPECT_EQ(Playlist::splitTrackList("A1 B2 A1"), QStringList({"A1", "B2", "A1"}));
    EXPECT_EQ(Playlist::splitTrackList("A1  B2"), QStringList({"A1", "B2"}));
}

// --- cloning ---

enum class Target { ITunes, Folder };
// Whole passes an empty selection, which Clone takes as the entire playlist; Rows passes a mix of
// items and entries.
enum class Sel { Whole, Rows };

// One row of the cloning table. The two mark strings need three characters each, as the test reads
// positions 0 to 2. The expected lists hold indexes into the receiver's items and entries, in
// result order.
struct CloneCase {
    const char* what;
    Target target;
    const char* key;  // receiver's key
    Sel selection;
    // marks of the three items (i) and three entries (e): 'i' in iTunes, 'c' copied, '-' none
    const char* itemMarks;
    const char* entryMarks;
    // expected: indexes of items / entries in the result
    std::vector<int> items;
    std::vector<int> entries;
};

class CloneTest : public ::testing::TestWithParam<CloneCase> {};

// Without a selection, the key decides what is cloned: a category playlist gives its items,
// another playlist its entries. With a selection, the chosen rows are split into items and entries
// whatever the key. The target then decides which mark drops a row: inITunes for the iTunes
// library, copyStatus for a folder. The mark for the other target is ignored.
TEST_P(CloneTest, KeepsWhatTheTargetLacks) {
    const CloneCase& c = GetParam();
    modeltest::defaultPrefs();
    // defaultPrefs selects the iTunes library, so the row's own target has to be set after it and
    // before syncTarget() is read for the call.
    modeltest::prefs().setSyncMode(c.target == Target::ITunes ? UIText::TargetITunesLibrary() : UIText::TargetFolder());

    fixtures::DeviceBuilder b;
    std::vector<std::shared_ptr<MediaItem>> items = {b.item("a", "x"), b.item("b", "x"), b.item("c", "x")};
    Playlist receiver;
    receiver.itemKey = c.key;
    receiver.name = "Road";
    receiver.items = items;
    // Entry k wraps item k, so one index names both. Their marks are still independent, which lets
    // a row mark one and leave the other blank.
    for (const auto& i : items) receiver.entries.push_back(std::make_shared<PlaylistEntry>(i));
    for (int k = 0; k < 3; ++k) {
        items[k]->inITunes = c.itemMarks[k] == 'i';
        items[k]->copyStatus = c.itemMarks[k] == 'c' ? "copied" : "";
        receiver.entries[k]->inITunes = c.entryMarks[k] == 'i';
        // Items get "copied" and entries "COPIED", so the folder rows also show that the status is
        // compared without regard to case.
        receiver.entries[k]->copyStatus = c.entryMarks[k] == 'c' ? "COPIED" : "";
    }
    std::vector<SelectionElement> selection;
    if (c.selection == Sel::Rows) {
        // two items and one entry, in this order, with the first item twice
        selection = {items[0], receiver.entries[2], items[1], items[0]};
    }

    auto result = receiver.Clone(selection, App::Prefs()->syncTarget());
    std::vector<int> gotItems, gotEntries;
    // Results are turned into indexes by comparing pointers, which works because Clone hands back
    // the receiver's own objects. An object that is not the receiver's would give 3, an index no
    // row expects.
    for (const auto& i : result->items)
        gotItems.push_back(static_cast<int>(std::find(items.begin(), items.end(), i) - items.begin()));
    for (const auto& e : result->entries)
        gotEntries.push_back(
            static_cast<int>(std::find(receiver.entries.begin(), receiver.entries.end(), e) - receiver.entries.begin()));
    EXPECT_EQ(gotItems, c.items) << c.what;
    EXPECT_EQ(gotEntries, c.entries) << c.what;
    EXPECT_EQ(result->itemKey, receiver.itemKey);
    EXPECT_TRUE(result->itemKeys.isEmpty());
    EXPECT_EQ(receiver.items.size(), 3u);  // receiver unchanged
    EXPECT_EQ(receiver.entries.size(), 3u);
}

// Some rows mark the list that must not count. In the third all entries are in iTunes, yet the
// category still yields items 0, 1 and 2; in the fifth all items are, yet only the copied entry 0
// is dropped. In the last row entry 2 is copied and falls out, while item 0 is kept at both its
// places.
INSTANTIATE_TEST_SUITE_P(
    Table, CloneTest,
    ::testing::Values(
        CloneCase{"category, iTunes, one in iTunes", Target::ITunes, "300 categoryPlaylist: All Music", Sel::Whole,
                  "-i-", "---", {0, 2}, {}},
        CloneCase{"category, folder, one in iTunes one copied", Target::Folder, "300 categoryPlaylist: All Music",
                  Sel::Whole, "ic-", "---", {0, 2}, {}},
        CloneCase{"category key in other case", Target::ITunes, "300 CATEGORYPLAYLIST: All Music", Sel::Whole, "---",
                  "iii", {0, 1, 2}, {}},
        CloneCase{"user playlist, iTunes, entries in iTunes", Target::ITunes, "4711", Sel::Whole, "---", "i-i", {},
                  {1}},
        CloneCase{"user playlist, folder, entry copied (any case)", Target::Folder, "4711", Sel::Whole, "iii", "c-i",
                  {}, {1, 2}},
        CloneCase{"separator row", Target::ITunes, "Trenner", Sel::Whole, "---", "---", {}, {0, 1, 2}},
        CloneCase{"selection, iTunes, selected item in iTunes left out", Target::ITunes,
                  "300 categoryPlaylist: All Music", Sel::Rows, "i--", "---", {1}, {2}},
        CloneCase{"selection, folder, twice selected stays twice", Target::Folder, "4711", Sel::Rows, "i--", "--c",
                  {0, 1, 0}, {}}));

// The clone is a new playlist around the same entry objects. Name, key, smart flag, iTunes state
// and ids and the parent ids go along; transferStatus and databaseID start empty.
TEST(Playlist, CloneCopiesSevenPropertiesAndSharesTheObjects) {
    modeltest::defaultPrefs();
    fixtures::DeviceBuilder b;
    auto p = b.playlist("Road", {b.item("a", "x"), b.item("b", "x")});
    p->transferStatus = "copied";
    p->inITunes = true;
    p->iTunesPlaylistID = "P9";
    p->isSmart = true;
    p->parentID = "77";
    p->iTunesParentID = "P1";
    p->databaseID = "55";
    // Both entries are left unmarked so that the filter for the iTunes target keeps them; the size
    // check below relies on two.
    p->entries[0]->inITunes = false;
    p->entries[1]->inITunes = false;
    auto one = p->Clone({}, App::Prefs()->syncTarget());
    auto two = p->Clone({}, App::Prefs()->syncTarget());
    EXPECT_NE(one, two);
    EXPECT_TRUE(one->transferStatus.isEmpty());
    EXPECT_TRUE(one->inITunes.load());
    EXPECT_EQ(one->iTunesPlaylistID.get(), "P9");
    EXPECT_TRUE(one->isSmart);
    EXPECT_EQ(one->name.get(), "Road");
    EXPECT_EQ(one->parentID, "77");
    EXPECT_EQ(one->iTunesParentID, "P1");
    EXPECT_TRUE(one->databaseID.isEmpty());
    // An ASSERT, as the lines after it index into the entries and must not run on a shorter list.
    ASSERT_EQ(one->entries.size(), 2u);
    EXPECT_EQ(one->entries[0], two->entries[0]);
    EXPECT_EQ(one->entries[0], p->entries[0]);
    // a mark written through a job list shows on the device's record
    one->entries[1]->transferStatus = "copied";
    EXPECT_TRUE(p->entries[1]->transferStatus.equals("copied"));
    EXPECT_EQ(p->transferStatus.get(), "copied");
}

// A null element is an error and is not skipped, whether it comes from the selection or from the
// playlist itself. The key "12" is no category key, so the second call walks the entries and meets
// the null there.
TEST(Playlist, CloneFailsOnANilElement) {
    modeltest::defaultPrefs();
    Playlist p;
    p.itemKey = "12";
    EXPECT_THROW(p.Clone({std::shared_ptr<MediaItem>()}, App::Prefs()->syncTarget()), NilObjectException);
    p.entries.push_back(nullptr);
    EXPECT_THROW(p.Clone({}, App::Prefs()->syncTarget()), NilObjectException);
}

// --- the device's category playlists, marks reset and the transfer records ---

TEST(MediaDevice, CategoryPlaylistsAreTenNewPlaylistsInTableOrder) {
    // Constructing the device also builds its LibraryDifferences and the copy queue in it, and the
    // queue points back to the device. The ASSERTs stop the test before a null pointer is
    // followed.
    MediaDevice d(DeviceLayer::program());
    ASSERT_TRUE(d.LibraryDifferences);
    ASSERT_TRUE(d.LibraryDifferences->CopyQueue);
    EXPECT_EQ(d.LibraryDifferences->CopyQueue->Device, &d);
    d.Database_read();
    EXPECT_FALSE(d.ReadingF.load());
    // The order is part of the check, and the number at the front of each key rises with it.
    const QStringList keys = {"200 categoryPlaylist: All Media", "300 categoryPlaylist: All Music",
                              "400 categoryPlaylist: All Music Videos", "500 categoryPlaylist: All Movies",
                              "600 categoryPlaylist: All TV Shows", "700 categoryPlaylist: All Podcasts",
                              "800 categoryPlaylist: All iTunes U", "900 categoryPlaylist: All Books",
                              "950 categoryPlaylist: All Voice Memos", "990 categoryPlaylist: All Unknown"};
    QStringList got;
    for (const auto& p : d.CategoryPlaylistsSnapshot()) got << p->itemKey;
    EXPECT_EQ(got, keys);
    // The ten category playlists can be found by key but are left out of PlaylistsCount, which
    // stays 0.
    EXPECT_EQ(d.PlaylistsByKeyCount(), 10);
    EXPECT_EQ(d.PlaylistsCount(), 0u);
    // The display name is a text of its own: the kind's text is Book, while the playlist of that
    // category is called Audiobooks.
    EXPECT_EQ(d.CategoryPlaylist("900 categoryPlaylist: All Books")->name.get(), UIText::Audiobooks());
    EXPECT_EQ(d.CategoryPlaylist("700 categoryPlaylist: All Podcasts")->name.get(), "Podcasts");
    for (const QString& k : keys) EXPECT_EQ(d.CategoryPlaylist(k), d.PlaylistByKey(k)) << k;

    // a second reading drops everything and makes new category playlists
    auto old = d.CategoryPlaylist(keys[0]);
    // The item and the playlist are put in so that a reading that kept old content would show in
    // the counts.
    d.addMediaItem(std::make_shared<MediaItem>());
    d.replacePlaylists({std::make_shared<Playlist>()});
    d.Database_read();
    EXPECT_EQ(d.MediaItemsCount(), 0u);
    EXPECT_EQ(d.PlaylistsCount(), 0u);
    EXPECT_NE(d.CategoryPlaylist(keys[0]), old);
    EXPECT_TRUE(d.CategoryPlaylist(keys[0])->items.empty());
}

// The reset clears transferStatus and inITunes on items and inITunes on ordinary playlists.
// Entries and category playlists keep their inITunes mark, and copyStatus and iTunesID survive, so
// the record of a folder copy is not lost.
TEST(MediaDevice, TransferMarksResetClearsStatusAndInITunesOnly) {
    fixtures::DeviceBuilder b;
    auto item = b.item("a", "x");
    auto p = b.playlist("Road", {item});
    item->transferStatus = "failed";
    item->copyStatus = "copied";
    item->inITunes = true;
    item->iTunesID = "5";
    p->inITunes = true;
    p->entries[0]->inITunes = true;
    b.category("200 categoryPlaylist: All Media")->inITunes = true;
    b.device->TransferMarks_reset();
    EXPECT_TRUE(item->transferStatus.isEmpty());
    EXPECT_FALSE(item->inITunes.load());
    EXPECT_EQ(item->copyStatus.get(), "copied");
    EXPECT_EQ(item->iTunesID.get(), "5");
    EXPECT_FALSE(p->inITunes.load());
    EXPECT_TRUE(p->entries[0]->inITunes.load());
    EXPECT_TRUE(b.category("200 categoryPlaylist: All Media")->inITunes.load());
}

// Each Record call writes to the device's own objects, and the last call wins: a later failure
// replaces "copied" with "failed".
TEST(TransferSession, RecordsMarkTheDevicesRecords) {
    fixtures::DeviceBuilder b;
    auto song = b.item("a", "x", "Al", "Pop", 1);
    // Kind 0x100000 leads to the Voice Memos category and kind 1 to Music, so the two items test
    // that the category is chosen from the item.
    auto memo = b.item("m", "x", "Al", "Pop", 0x100000);
    auto p = b.playlist("Road", {song});
    TransferSession& s = *b.device->LibraryDifferences->CopyQueue->Session;
    auto all = b.category("200 categoryPlaylist: All Media");
    auto music = b.category("300 categoryPlaylist: All Music");
    auto memos = b.category("950 categoryPlaylist: All Voice Memos");

    s.RecordItemCopied(p, song);
    // A null playlist is accepted here, since the lists to update are All Media and the one for
    // the item's kind.
    s.RecordItemCopied(nullptr, memo);
    EXPECT_EQ(song->transferStatus.get(), "copied");
    EXPECT_TRUE(all->copiedItems.contains(song.get()));
    EXPECT_TRUE(all->copiedItems.contains(memo.get()));
    EXPECT_TRUE(music->copiedItems.contains(song.get()));
    EXPECT_TRUE(memos->copiedItems.contains(memo.get()));
    EXPECT_FALSE(p->copiedItems.contains(song.get()));  // the playlist argument plays no part

    // Here the playlist argument does count: the song leaves the copied set of the list passed in,
    // Music, and stays in that of All Media.
    s.RecordItemFailed(music, song);
    EXPECT_EQ(song->transferStatus.get(), "failed");
    EXPECT_FALSE(music->copiedItems.contains(song.get()));
    EXPECT_TRUE(all->copiedItems.contains(song.get()));

    // For entries the playlist passed in receives the record, and the entry is marked as being in
    // iTunes as well as copied.
    s.RecordEntryCopied(p, p->entries[0]);
    EXPECT_TRUE(p->entries[0]->inITunes.load());
    EXPECT_EQ(p->entries[0]->transferStatus.get(), "copied");
    EXPECT_TRUE(p->copiedEntries.contains(p->entries[0].get()));
    s.RecordEntryFailed(p->entries[0]);
    EXPECT_EQ(p->entries[0]->transferStatus.get(), "failed");
    s.RecordPlaylistCreated(p);
    EXPECT_EQ(p->transferStatus.get(), "copied");
    s.RecordPlaylistFailed(p);
    EXPECT_EQ(p->transferStatus.get(), "failed");
}

}  // namespace
