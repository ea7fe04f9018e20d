// The playlist pass: flags, names, smart marks, entries, keys and the dropped playlist.
#include <gtest/gtest.h>

#include "readers/ITunesDBReaderSupport.h"

namespace fx = ITunesDBFixture;

namespace {

// Tracks 1 to 3 and the given playlists.
fx::Database withPlaylists(std::vector<fx::PlaylistRec> playlists) {
    fx::Database db;
    // Only the IDs 1, 2 and 3 exist, so a playlist entry for another ID, such as 99, has no track
    // to resolve to.
    for (quint32 id = 1; id <= 3; ++id) db.tracks.push_back(fx::Track().set("trackID", id).text(1, QString("T%1").arg(id)));
    db.playlists = std::move(playlists);
    return db;
}

std::vector<qint32> positions(const Playlist& p) {
    std::vector<qint32> out;
    for (const auto& e : p.entries) out.push_back(e->position);
    return out;
}

// Reads each key through the entry's item, so the result shows which track an entry was resolved
// to, in list order and with repeats kept.
std::vector<QString> entryItems(const Playlist& p) {
    std::vector<QString> out;
    for (const auto& e : p.entries) out.push_back(e->item->itemKey);
    return out;
}

}  // namespace

TEST(ITunesDBPlaylists, EntriesResolveTheirTracksInOrder) {
    fx::PlaylistRec p;
    // Track 99 is not in the database and track 2 comes twice, so one playlist covers both a gap
    // and a duplicate.
    p.set("key", 65535).name("Mix").track(2).track(99).track(3).track(2);
    ReaderBench b;
    b.read(withPlaylists({p}));
    ASSERT_EQ(b.device->PlaylistsCount(), 1u);
    const Playlist& pl = *b.device->PlaylistAt(0);
    EXPECT_EQ(pl.name.get(), "Mix");
    EXPECT_EQ(pl.itemKey, "65535");
    EXPECT_FALSE(pl.isSmart);
    EXPECT_TRUE(pl.items.empty());
    // The missing track 99 takes no number; a repeated track gets its own entry.
    EXPECT_EQ(positions(pl), (std::vector<qint32>{1, 2, 3}));
    EXPECT_EQ(entryItems(pl), (std::vector<QString>{"2", "3", "2"}));
    // Both entries for track 2 share one media item but have their own entry keys, which keeps the
    // two places in the list apart.
    EXPECT_EQ(pl.entries[0]->item, pl.entries[2]->item);
    EXPECT_NE(pl.entries[0]->itemKey, pl.entries[2]->itemKey);
    // The counter includes the entry for track 99, so it reads 4 while the playlist holds 3
    // entries.
    EXPECT_EQ(b.reader->EntryCount.load(), 4);
    EXPECT_EQ(b.device->PlaylistByKey("65535").get(), &pl);
    EXPECT_EQ(b.reader->PlaylistCount.load(), 1);
    EXPECT_EQ(b.reader->PlaylistsRead.load(), 1);
    // The finished item pass is worth 70 and one playlist read of one adds the remaining 30.
    EXPECT_EQ(b.reader->Progress(), 100);
}

TEST(ITunesDBPlaylists, FlagsNamesAndSmartMarks) {
    // entriesCounted is what the case's playlist adds to EntryCount, not what is shown. A flagged
    // playlist with one track adds 0, while the dropped iTunes U playlist still adds its 2,
    // because it is only recognised by its name.
    struct Case {
        const char* what;
        std::function<fx::PlaylistRec()> make;
        bool listed;
        QString name;
        bool smart;
        qint32 entriesCounted;
    } cases[] = {
        {"flag at +20", [] { return fx::PlaylistRec().set("flag20", 1).name("Master").track(1); }, false, "", false, 0},
        {"flag at +42", [] { return fx::PlaylistRec().set("flag42", 1).name("Podcasts").track(1); }, false, "", false, 0},
        {"flag at +43", [] { return fx::PlaylistRec().set("flag43", 1).name("X").track(1); }, false, "", false, 0},
        {"flag value 2 is no flag", [] { return fx::PlaylistRec().set("flag20", 2).name("Two"); }, true, "Two", false, 0},
        {"smart by type 50",
         [] {
             auto p = fx::PlaylistRec().name("Top");
             p.strings.push_back(fx::Mhod::ofData(50, 40));
             return p;
         },
         true, "Top", true, 0},
        {"smart by type 51",
         [] {
             auto p = fx::PlaylistRec().name("Rules");
             // The field {28, 4} is where a name record has its text length. The huge value there
             // would be a failure if this record were read as text.
             p.strings.push_back(fx::Mhod::ofData(51, 40, {{{28, 4}, 0xFFFFFFFFu}}));
             return p;
         },
         true, "Rules", true, 0},
        {"no name", [] { return fx::PlaylistRec().track(1); }, true, "", false, 1},
        {"last name wins", [] { return fx::PlaylistRec().name("A").name("B"); }, true, "B", false, 0},
        {"other records passed over without a text length",
         [] {
             auto p = fx::PlaylistRec();
             // Types 52 and 100 give neither a name nor a smart mark. The name is added after
             // them, so "Kept" can only arrive if both were stepped over correctly.
             p.strings.push_back(fx::Mhod::ofData(52, 60, {{{28, 4}, 0x7FFFFFFFu}}));
             p.strings.push_back(fx::Mhod::ofData(100, 600, {{{28, 4}, 0xFFFFFFF0u}}));
             p.name("Kept");
             return p;
         },
         true, "Kept", false, 0},
        {"iTunes U with a plain space", [] { return fx::PlaylistRec().name("iTunes U").track(1); }, true, "iTunes U",
         false, 1},
        {"iTunes U with a no-break space",
         [] { return fx::PlaylistRec().name(QString::fromUtf8("iTunes\u00A0U")).track(1).track(2); }, false, "", false,
         2},
    };
    for (const auto& c : cases) {
        // A plain playlist after each case shows the walk went on in step.
        ReaderBench b;
        b.read(withPlaylists({c.make(), fx::PlaylistRec().name("After").track(3)}));
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(b.reader->lastFailure().isEmpty()) << b.reader->lastFailure().toStdString();
        const QStringList names = b.playlistNames();
        if (c.listed) {
            // Stops the test here when the list is short, since names[0] and PlaylistAt(0) below
            // need the case's playlist to be present.
            ASSERT_EQ(names.size(), 2);
            EXPECT_EQ(names[0], c.name);
            EXPECT_EQ(b.device->PlaylistAt(0)->isSmart, c.smart);
        } else {
            EXPECT_EQ(names, QStringList{"After"});
        }
        EXPECT_EQ(names.last(), "After");
        EXPECT_EQ(b.device->PlaylistsSnapshot().back()->entries.size(), 1u);
        // The extra 1 is the single entry of "After"; the no-break space case, for example, ends
        // at 2 + 1 = 3.
        EXPECT_EQ(b.reader->EntryCount.load(), c.entriesCounted + 1);
    }
}

TEST(ITunesDBPlaylists, AFlaggedPlaylistLeavesTheReadCounterAtThePlaylistBefore) {
    ReaderBench b;
    // The flagged playlist has to come last: it is counted in PlaylistCount but does not move
    // PlaylistsRead, and no later playlist follows to move it on.
    b.read(withPlaylists({fx::PlaylistRec().name("One"), fx::PlaylistRec().set("flag20", 1).name("Hidden")}));
    EXPECT_EQ(b.reader->PlaylistCount.load(), 2);
    EXPECT_EQ(b.reader->PlaylistsRead.load(), 1);
    // One of two playlists read gives 70 + 30 * 1 / 2 = 85, so the reader itself does not end at
    // 100 here.
    EXPECT_EQ(b.reader->Progress(), 85);
}

TEST(ITunesDBPlaylists, KeysStayUniqueSoNoPlaylistIsLost) {
    ReaderBench b;
    b.read(withPlaylists({fx::PlaylistRec().set("key", 7).name("A"), fx::PlaylistRec().set("key", 7).name("B"),
                          fx::PlaylistRec().set("key", 65535).name("C"), fx::PlaylistRec().set("key", 7).name("D")}));
    ASSERT_EQ(b.playlistNames(), (QStringList{"A", "B", "C", "D"}));
    QStringList keys;
    for (const auto& p : b.device->PlaylistsSnapshot()) {
        keys << p->itemKey;
        // A second playlist stored under the same key would replace the first in the lookup, and
        // this comparison would then find the wrong one.
        EXPECT_EQ(b.device->PlaylistByKey(p->itemKey), p) << p->name.get().toStdString();
    }
    // The first user of a key keeps it. B repeats 7 and gets 65536, which leaves 65535 free for C,
    // and D repeats 7 again and gets the next number, 65537.
    EXPECT_EQ(keys, (QStringList{"7", "65536", "65535", "65537"}));
    // The ten category playlists made by ReaderBench are found by key too, but are not in the
    // snapshot above.
    EXPECT_EQ(b.device->PlaylistsByKeyCount(), 10 + 4);
}

TEST(ITunesDBPlaylists, AnEmptyPlaylistRecordIsReadOnce) {
    fx::PlaylistRec empty;  // no string records, no entries
    empty.set("key", 1);
    ReaderBench b;
    b.read(withPlaylists({empty, fx::PlaylistRec().set("key", 2).name("Second").track(1)}));
    // With nothing between the two playlist headers, a walk that failed to move on would show the
    // first playlist twice or lose the second.
    EXPECT_EQ(b.playlistNames(), (QStringList{"", "Second"}));
    EXPECT_EQ(b.device->PlaylistAt(0)->itemKey, "1");
    EXPECT_EQ(b.device->PlaylistAt(1)->itemKey, "2");
}

TEST(ITunesDBPlaylists, EmptyListCountsOneReadAndShowsSeventy) {
    ReaderBench b;
    b.read(withPlaylists({}));
    EXPECT_EQ(b.device->PlaylistsCount(), 0u);
    EXPECT_EQ(b.reader->PlaylistsRead.load(), 1);
    // One read against a count of 0 must not be divided; the playlist share stays 0 and only the
    // 70 for the items remains.
    EXPECT_EQ(b.reader->Progress(), 70);
}

TEST(ITunesDBPlaylists, SectionsInEitherOrderAndAHeaderNotAtTheStart) {
    fx::Database db = withPlaylists({fx::PlaylistRec().name("P").track(1).track(3)});
    // Puts the playlists ahead of the tracks. The entries still resolve because ReaderBench runs
    // the whole item pass before the playlist pass.
    db.sectionOrder = {2, 1};
    // The length 33 takes in the literal's closing zero byte, so the header also starts at an odd
    // offset.
    db.prefix = QByteArray("\x01\x02\x03 some bytes before the header", 33);
    ReaderBench b;
    b.read(db);
    EXPECT_EQ(b.device->MediaItemsCount(), 3u);
    ASSERT_EQ(b.device->PlaylistsCount(), 1u);
    EXPECT_EQ(entryItems(*b.device->PlaylistAt(0)), (std::vector<QString>{"1", "3"}));
}

TEST(ITunesDBPlaylists, DamageEndsThePassKeepingThePlaylistsBefore) {
    struct Case {
        const char* what;
        std::function<void(fx::Database&)> damage;
        const char* step;
    } cases[] = {
        {"entry of length 0", [](fx::Database& db) { db.playlists[1].entries[0].totalLengthOverride = 0; }, "(mhip: 1)"},
        {"more playlists announced", [](fx::Database& db) { db.playlistCountOverride = 3; }, "(mhyp)"},
        {"name text too long",
         [](fx::Database& db) { db.playlists[1].strings[0].fields.push_back({{28, 4}, 0x10000}); },
         "(pl mhod get: 1)"},
        {"flagged playlist of length 0",
         [](fx::Database& db) {
             // The flag alone would merely hide the playlist; together with the zero length it
             // must be reported as a failure.
             db.playlists[1].set("flag20", 1);
             db.playlists[1].totalLengthOverride = 0;
         },
         "(playlist props)"},
    };
    for (const auto& c : cases) {
        fx::Database db = withPlaylists({fx::PlaylistRec().name("First").track(1), fx::PlaylistRec().name("Second").track(2)});
        c.damage(db);
        ReaderBench b;
        b.read(db);
        SCOPED_TRACE(c.what);
        // At least one, not exactly one: with only the announced count wrong, the second playlist
        // is intact and may be kept as well.
        ASSERT_GE(b.device->PlaylistsCount(), 1u);
        EXPECT_EQ(b.device->PlaylistAt(0)->name.get(), "First");
        EXPECT_TRUE(b.reader->lastFailure().startsWith(QStringLiteral("Playlists_readBinary") + c.step))
            << b.reader->lastFailure().toStdString();
    }
}
