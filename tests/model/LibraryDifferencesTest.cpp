// The library comparison: guards, reset, duplicate names, item matching and playlist
// matching, against a small device and library.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <atomic>
#include <thread>

#include "core/App.h"
#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "fixtures/ModelBuilder.h"
#include "compare/LibraryDifferences.h"
#include "model/ModelTestSupport.h"

namespace {

// Feeds a test's own prefix text to the comparison and ignores scan requests. The prefix is a
// plain public field, so a test can change it between two comparisons on the same controller.
class PrefixController : public AppController {
public:
    void RequestScan(const QString&) override {}
    QString PlaylistPrefixCommittedText() const override { return prefix; }
    QString prefix;
};

// The code under test reaches the device, the library and the controller through process-wide
// globals, so this fixture points them at its own builders before a test and clears them after it.
// Preferences and the quitting flag are shared in the same way and are put back in SetUp.
// GoogleTest makes a new fixture object for each test, so dev and lib start empty each time.
class Comparison : public ::testing::Test {
protected:
    // Also called by the guards test between its rows, so it has to undo what a row can change in
    // the preferences, the quitting flag and the selected device. Marks on the device itself, such
    // as ReadingF, are not touched here.
    void SetUp() override {
        modeltest::defaultPrefs();
        App::Quitting.resetForTests();
        ExceptionReporter::setGReleaseF(true);
        Globals::setSelectedDevice(dev.device);
        Globals::setITunes(lib.bridge);
    }
    // The controller matters most here: the tests that set one point the global at a local of
    // their own body, which is gone once the test ends.
    void TearDown() override {
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        Globals::Controller = nullptr;
        App::Quitting.resetForTests();
    }
    // Publishing first makes the comparison see what a test added, cleared or set to fail since
    // the last call. Tests that must not refill the library at that moment call CompareWithLibrary
    // themselves.
    void compare() {
        lib.publish();
        dev.device->LibraryDifferences->CompareWithLibrary();
    }
    // The final lines of the comparisons in the log (dated entries only: without a
    // message view the logger adds a note quoting the line).
    static QStringList summaries(const QString& log) {
        // Multiline mode lets ^ and $ match at each line of the log. The capture leaves out the
        // time stamp, so a test can compare the summary as fixed text.
        static const QRegularExpression re(QStringLiteral("^\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d (Missing in iTunes: .*)$"),
                                           QRegularExpression::MultilineOption);
        QStringList out;
        for (auto it = re.globalMatch(log); it.hasNext();) out << it.next().captured(1);
        return out;
    }
    // The last summary logged, or an empty string when there is none, which is how a test sees
    // that no comparison ran to its end.
    static QString summary(const QString& log) {
        const QStringList all = summaries(log);
        return all.isEmpty() ? QString() : all.last();
    }

    fixtures::DeviceBuilder dev;
    fixtures::LibraryBuilder lib;
};

// The data is laid out so that a comparison or a reset slipping past a guard would show. The song
// has a matching track and would gain a mark and an id. The playlist is marked although iTunes
// holds its name twice, so a comparison would take that mark away, and a reset would strip the
// suffix from its name.
TEST_F(Comparison, GuardsChangeNothingAndLogNothing) {
    auto item = dev.item("Song", "Band");
    auto p = dev.playlist("Mix DuplicatesIniTunes", {item});
    lib.track("Song", "Band");
    lib.playlist("Mix", {});
    lib.playlist("Mix", {});
    item->transferStatus = "copied";
    p->inITunes = true;
    lib.publish();

    struct Guard {
        const char* what;
        std::function<void()> arrange;
    };
    const Guard guards[] = {
        {"quitting", [] { App::Quitting.set(); }},
        {"no device", [] { Globals::setSelectedDevice(nullptr); }},
        {"reading", [this] { dev.device->ReadingF = true; }},
        {"folder target", [] { modeltest::prefs().setSyncMode(UIText::TargetFolder()); }},
        {"folder target, missing content off",
         [] {
             // With missing content off, the comparison would otherwise reset marks and names, as
             // the next test shows. The folder target has to hold back that reset as well.
             modeltest::prefs().setSyncMode(UIText::TargetFolder());
             modeltest::prefs().setShowOnlyMissingContent(false);
         }},
    };
    for (const Guard& g : guards) {
        // Undoes the row before, so that this row's guard is the one at work. Were the quitting
        // flag still set, for example, the "no device" row would pass without testing anything.
        SetUp();
        // ReadingF lives on the device and SetUp leaves it alone, so the "reading" row would
        // otherwise go on blocking the rows after it.
        dev.device->ReadingF = false;
        g.arrange();
        modeltest::LogTail tail;
        dev.device->LibraryDifferences->CompareWithLibrary();
        EXPECT_FALSE(item->inITunes.load()) << g.what;
        EXPECT_TRUE(item->iTunesID.isEmpty()) << g.what;
        EXPECT_EQ(item->transferStatus.get(), "copied") << g.what;
        EXPECT_TRUE(p->inITunes.load()) << g.what;
        EXPECT_EQ(p->name.get(), "Mix DuplicatesIniTunes") << g.what;
        EXPECT_TRUE(tail.text().isEmpty()) << g.what << qPrintable(tail.text());
    }
    dev.device->ReadingF = false;
}

// A first comparison makes real marks, ids and a suffixed name; the rest is set by hand so that
// the reset has something to clear in each place.
TEST_F(Comparison, MissingContentOffResetsMarksAndNamesButKeepsIds) {
    auto a = dev.item("Song", "Band");
    auto p = dev.playlist("mix", {a});
    lib.track("Song", "Band");
    lib.playlist("Mix", {});
    lib.playlist("Mix", {});
    compare();
    EXPECT_TRUE(a->inITunes.load());
    EXPECT_EQ(p->name.get(), "Mix DuplicatesIniTunes");  // spelled as in iTunes
    const QString id = a->iTunesID.get(), pid = a->iTunesPersistentID.get();
    // Values the first comparison did not produce. The copy results, the occurrence and the copied
    // sets must go, while the playlist id P7 must survive like the ids of the song.
    a->copyStatus = "copied";
    a->transferStatus = "failed";
    p->transferStatus = "copied";
    p->iTunesPlaylistID = "P7";
    p->entries[0]->inITunes = true;
    p->entries[0]->occurrence = 2;
    p->entries[0]->transferStatus = "copied";
    auto all = dev.category("200 categoryPlaylist: All Media");
    all->copiedItems.insert(a);
    all->inITunes = true;
    p->copiedEntries.insert(p->entries[0]);

    modeltest::prefs().setShowOnlyMissingContent(false);
    modeltest::LogTail tail;
    dev.device->LibraryDifferences->CompareWithLibrary();
    EXPECT_TRUE(tail.text().isEmpty());
    EXPECT_FALSE(a->inITunes.load());
    EXPECT_TRUE(a->copyStatus.isEmpty());
    EXPECT_TRUE(a->transferStatus.isEmpty());
    EXPECT_EQ(a->iTunesID.get(), id);
    EXPECT_EQ(a->iTunesPersistentID.get(), pid);
    // Only the suffix is taken off: the name began as "mix", became "Mix DuplicatesIniTunes" and
    // ends as "Mix", keeping the iTunes spelling.
    EXPECT_EQ(p->name.get(), "Mix");
    EXPECT_TRUE(p->transferStatus.isEmpty());
    EXPECT_EQ(p->iTunesPlaylistID.get(), "P7");
    EXPECT_FALSE(p->entries[0]->inITunes.load());
    EXPECT_EQ(p->entries[0]->occurrence.load(), 0);
    EXPECT_TRUE(p->entries[0]->transferStatus.isEmpty());
    EXPECT_TRUE(p->copiedEntries.isEmpty());
    EXPECT_TRUE(all->copiedItems.isEmpty());
    EXPECT_FALSE(all->inITunes.load());
}

// A library whose read failed is no library to compare with: nothing is found in it,
// nor counted missing from it, and what an earlier read marked goes too.
TEST_F(Comparison, AnUnknownLibraryIsNotComparedAndLeavesNoMarkOfBeingInITunes) {
    auto a = dev.item("Song", "Band");
    auto b = dev.item("Other", "Band");
    auto p = dev.playlist("Mix", {a, b});
    lib.playlist("Mix", {lib.track("Song", "Band")});
    compare();
    // The marks must exist before the failed read, or finding them gone later would prove nothing.
    ASSERT_TRUE(a->inITunes.load());
    ASSERT_TRUE(p->inITunes.load());
    ASSERT_TRUE(p->entries[0]->inITunes.load());
    a->copyStatus = "copied";

    // Makes the read within the next compare() fail, so the comparison meets a library marked
    // unknown.
    lib.bridge->failure = QStringLiteral("iTunes ended during the read");
    modeltest::LogTail tail;
    compare();
    EXPECT_TRUE(lib.bridge->libraryUnknown());
    // Differs from a library that was read and came back empty: there an earlier mark stays and
    // the song counts as missing, as AnEarlierMatchStaysMarkedButCountsAsMissing shows.
    for (const auto& item : {a, b}) EXPECT_FALSE(item->inITunes.load()) << qPrintable(item->name.toString());
    EXPECT_FALSE(p->inITunes.load());
    for (const auto& e : p->entries) EXPECT_FALSE(e->inITunes.load());
    EXPECT_EQ(a->copyStatus.get(), "copied");  // what the session copied stays known
    EXPECT_TRUE(summary(tail.text()).isEmpty()) << qPrintable(tail.text());
    EXPECT_FALSE(tail.text().contains(QStringLiteral("Comparing media data"))) << qPrintable(tail.text());

    // The next read that completes compares as ever.
    lib.bridge->failure.clear();
    compare();
    EXPECT_FALSE(lib.bridge->libraryUnknown());
    EXPECT_TRUE(a->inITunes.load());
    EXPECT_FALSE(b->inITunes.load());
    EXPECT_TRUE(p->inITunes.load());
}

// iTunes holds Mix, MIX and Mix. The second one makes the name a duplicate and gives its spelling;
// the third changes nothing more. Both device playlists of that name take the suffix and count as
// missing with their one entry each, hence 2 playlists and 2 entries, while Road pairs as usual.
TEST_F(Comparison, DuplicateNamesAreMarkedOnceAndCountAsMissing) {
    auto a = dev.item("Song", "Band");
    auto mix = dev.playlist("Mix", {a});
    auto mix2 = dev.playlist("Mix", {a});
    auto road = dev.playlist("Road", {a});
    auto t = lib.track("Song", "Band");
    lib.playlist("Mix", {t});
    lib.playlist("Road", {t});
    lib.playlist("MIX", {t});
    lib.playlist("Mix", {t});
    // From the second run on, the names already carry the suffix. They must still be recognised as
    // the same duplicates and must not gain a second suffix.
    for (int run = 0; run < 3; ++run) {
        modeltest::LogTail tail;
        compare();
        EXPECT_EQ(mix->name.get(), "MIX DuplicatesIniTunes") << run;  // the first repeat's spelling
        EXPECT_EQ(mix2->name.get(), "MIX DuplicatesIniTunes") << run;
        EXPECT_EQ(road->name.get(), "Road") << run;
        EXPECT_FALSE(mix->inITunes.load());
        EXPECT_TRUE(road->inITunes.load());
        EXPECT_EQ(summary(tail.text()), "Missing in iTunes: 0 media items, 2 playlists, 2 playlist entries.");
    }
}

TEST_F(Comparison, ASingleITunesPlaylistOfTheNameChangesNoName) {
    auto p = dev.playlist("Mix", {});
    lib.playlist("Mix", {});
    lib.playlist("Other", {});
    compare();
    EXPECT_EQ(p->name.get(), "Mix");
    EXPECT_TRUE(p->inITunes.load());
}

// Name, artist, album and genre must all agree apart from case. Of several tracks with one key the
// first gives its ids, and a second device item with that key gets the same ids.
TEST_F(Comparison, ItemsMatchIgnoringCaseWithTheFirstTrackAndASeparatedKey) {
    auto same = dev.item("song", "BAND", "album", "POP");
    auto joinedA = dev.item("AB", "C");   // would match "A"+"BC" without a separator
    auto otherGenre = dev.item("Song", "Band", "Album", "Rock");
    auto dup = dev.item("SONG", "band", "Album", "Pop");
    auto first = lib.track("Song", "Band", "Album", "Pop");
    lib.track("Song", "Band", "Album", "Pop");  // a later track of the same key
    lib.track("A", "BC");
    // The bit rates differ, 320 against 128, and the two must match all the same: bit rate is no
    // part of the key.
    first->bitRate = 320;
    same->bitRate = 128;

    modeltest::LogTail tail;
    compare();
    EXPECT_TRUE(same->inITunes.load());
    EXPECT_EQ(same->iTunesID.get(), first->iTunesID.get());
    EXPECT_EQ(same->iTunesPersistentID.get(), first->iTunesPersistentID.get());
    EXPECT_TRUE(dup->inITunes.load());
    EXPECT_EQ(dup->iTunesID.get(), first->iTunesID.get());
    EXPECT_FALSE(joinedA->inITunes.load());
    EXPECT_TRUE(joinedA->iTunesPersistentID.isEmpty());
    EXPECT_FALSE(otherGenre->inITunes.load());
    const QString log = tail.text();
    EXPECT_EQ(log.count("Duplicate on device: "), 1);
    // The line quotes the later of the two items in its own spelling, not "song" and "BAND" of the
    // first.
    EXPECT_TRUE(log.contains("Duplicate on device: SONG'+'band'\n")) << qPrintable(log);
    EXPECT_TRUE(log.contains("Comparing media data...\n"));
    // The two missing are "AB" by "C" and the Rock version; the duplicate found its track and is
    // not counted.
    EXPECT_EQ(summary(log), "Missing in iTunes: 2 media items, 0 playlists, 0 playlist entries.");
}

// The count comes from what this comparison finds, not from the inITunes flag, so a song can still
// be marked and yet be counted as missing.
TEST_F(Comparison, AnEarlierMatchStaysMarkedButCountsAsMissing) {
    auto a = dev.item("Song", "Band");
    auto t = lib.track("Song", "Band");
    compare();
    ASSERT_TRUE(a->inITunes.load());
    lib.bridge->libraryItems.clear();
    modeltest::LogTail tail;
    compare();
    EXPECT_TRUE(a->inITunes.load());
    EXPECT_EQ(a->iTunesID.get(), t->iTunesID.get());
    EXPECT_EQ(summary(tail.text()), "Missing in iTunes: 1 media items, 0 playlists, 0 playlist entries.");
}

// The nth copy of a song in a device playlist is held when the iTunes playlist has at least n
// copies. With 3 on the device and 2 in iTunes, copies 1 and 2 are held and copy 3 is not.
TEST_F(Comparison, RepeatedTracksCountByOccurrence) {
    struct Case {
        int onDevice;
        int inITunes;
        std::vector<bool> held;
    };
    const Case cases[] = {
        {3, 2, {true, true, false}},
        {2, 1, {true, false}},
        {1, 2, {true}},
        {2, 0, {false, false}},
    };
    for (const Case& c : cases) {
        fixtures::DeviceBuilder d;
        fixtures::LibraryBuilder l;
        Globals::setSelectedDevice(d.device);
        Globals::setITunes(l.bridge);
        auto song = d.item("Song", "Band");
        auto other = d.item("Other", "Band");
        // Another song comes first so that the row number and the occurrence differ: the first
        // copy sits at index 1 but has occurrence 1 of its own, not 2.
        std::vector<std::shared_ptr<MediaItem>> rows = {other};
        for (int k = 0; k < c.onDevice; ++k) rows.push_back(song);
        auto p = d.playlist("Road", rows);
        auto t = l.track("Song", "Band");
        auto to = l.track("Other", "Band");
        std::vector<std::shared_ptr<MediaItem>> tracks = {to};
        for (int k = 0; k < c.inITunes; ++k) tracks.push_back(t);
        l.playlist("Road", tracks);
        l.publish();
        d.device->LibraryDifferences->CompareWithLibrary();
        EXPECT_TRUE(p->inITunes.load());
        EXPECT_TRUE(p->entries[0]->inITunes.load());
        for (int k = 0; k < c.onDevice; ++k) {
            EXPECT_EQ(p->entries[k + 1]->occurrence.load(), k + 1);
            EXPECT_EQ(p->entries[k + 1]->inITunes.load(), c.held[k]) << c.onDevice << " vs " << c.inITunes << " #" << k;
        }
    }
}

// A song without a match has an empty id, and the iTunes lists here hold an empty id too. The two
// must not be taken for the same track.
TEST_F(Comparison, UnmatchedEntriesAreNeverHeld) {
    auto matched = dev.item("Song", "Band");
    auto unmatched = dev.item("Lost", "Band");
    auto p = dev.playlist("Road", {matched, unmatched});
    auto empty = dev.playlist("Quiet", {unmatched});
    auto t = lib.track("Song", "Band");
    auto road = lib.playlist("Road", {t});
    // as an empty track-list text used to split: one empty id
    road->iTunesPersistentIDs << QString();
    auto quiet = lib.playlist("Quiet", {});
    quiet->iTunesPersistentIDs = Playlist::splitTrackList(QString());
    quiet->iTunesPersistentIDs << QString();
    modeltest::LogTail tail;
    compare();
    EXPECT_TRUE(p->entries[0]->inITunes.load());
    EXPECT_FALSE(p->entries[1]->inITunes.load());
    EXPECT_TRUE(empty->inITunes.load());
    EXPECT_FALSE(empty->entries[0]->inITunes.load());
    // One song, "Lost", is missing, but it stands in both playlists and so makes two missing
    // entries. Both playlists are paired, hence 0.
    EXPECT_EQ(summary(tail.text()), "Missing in iTunes: 1 media items, 0 playlists, 2 playlist entries.");
}

// With the preference on, the device's "Road" is looked for under prefix plus name, ignoring case;
// with it off, the prefix text has no effect. An empty prefix leaves the plain name.
TEST_F(Comparison, PrefixDecidesWhichITunesPlaylistPairs) {
    struct Case {
        bool prefixOn;
        const char* prefix;
        const char* iTunesName;
        bool paired;
    };
    const Case cases[] = {
        {true, "Phone: ", "Phone: Road", true},  {true, "Phone: ", "Road", false},
        {true, "", "Road", true},                {false, "Phone: ", "Road", true},
        {false, "Phone: ", "Phone: Road", false}, {true, "phone: ", "PHONE: road", true},
    };
    PrefixController controller;
    Globals::Controller = &controller;
    // One playlist serves all the cases, so a pairing from one case must also be withdrawn in the
    // next, as from the first to the second.
    auto p = dev.playlist("Road", {});
    for (const Case& c : cases) {
        controller.prefix = QString::fromUtf8(c.prefix);
        modeltest::prefs().setPrefixPlaylistNames(c.prefixOn);
        lib.bridge->libraryPlaylists.clear();
        lib.playlist(QString::fromUtf8(c.iTunesName), {});
        compare();
        EXPECT_EQ(p->inITunes.load(), c.paired) << c.prefixOn << c.prefix << "|" << c.iTunesName;
        EXPECT_EQ(p->name.get(), "Road");
    }
}

// Without a prefix, a repeated iTunes name gives the device playlist the duplicate suffix and
// leaves it unpaired. With a prefix the repeat is accepted, and the ids come from the later
// playlist.
TEST_F(Comparison, TwoPrefixedITunesPlaylistsPairWithTheLaterAndLeaveTheNameAlone) {
    PrefixController controller;
    controller.prefix = "Phone: ";
    Globals::Controller = &controller;
    modeltest::prefs().setPrefixPlaylistNames(true);
    auto p = dev.playlist("Road", {});
    lib.playlist("Phone: Road", {});
    auto later = lib.playlist("Phone: Road", {});
    compare();
    EXPECT_EQ(p->name.get(), "Road");
    EXPECT_TRUE(p->inITunes.load());
    EXPECT_EQ(p->iTunesPlaylistID.get(), later->iTunesPlaylistID.get());
}

// User playlists: Road has 2 entries with "Other" missing, Gone has 1 and is missing whole, so 1
// of 2 playlists and 2 of 3 entries. Smart playlists: Mix has 1 entry and is held, Top has 3 and
// is missing, so 1 of 2 and 3 of 4. The detail lines are the same in both passes; the summary adds
// the smart figures only with the preference on, giving 2 playlists and 5 entries.
TEST_F(Comparison, SmartPlaylistsAreMarkedButCountedOnlyWithThePreference) {
    auto a = dev.item("Song", "Band");
    auto b = dev.item("Other", "Band");
    dev.playlist("Road", {a, b});
    dev.playlist("Gone", {a});
    dev.playlist("Mix", {a}, true);
    auto smartMissing = dev.playlist("Top", {a, b, b}, true);
    auto t = lib.track("Song", "Band");
    lib.track("Other", "Band");
    lib.playlist("Road", {t});
    lib.playlist("Mix", {t});
    // a separator and a category playlist in the list are neither counted nor marked
    auto sep = dev.playlist("Sep", {a});
    sep->itemKey = "Trenner";
    auto cat = dev.playlist("Road", {a});
    // Shares its name with an iTunes playlist that exists, so its key is what must keep it from
    // being paired.
    cat->itemKey = "300 categoryPlaylist: All Music";

    for (bool showSmart : {false, true}) {
        modeltest::prefs().setShowSmartPlaylists(showSmart);
        modeltest::LogTail tail;
        compare();
        const QString log = tail.text();
        for (const char* line : {"         User playlists: 2(1 missing)", "  User playlist entries: 3(2 missing)",
                                 "        smart playlists: 2(1 missing)", "smart playlists entries: 4(3 missing)"}) {
            EXPECT_TRUE(log.contains(QString::fromLatin1(line) + "\n")) << line << qPrintable(log);
        }
        EXPECT_EQ(summary(log), showSmart ? "Missing in iTunes: 0 media items, 2 playlists, 5 playlist entries."
                                          : "Missing in iTunes: 0 media items, 1 playlists, 2 playlist entries.");
        EXPECT_FALSE(smartMissing->inITunes.load());
        EXPECT_FALSE(sep->inITunes.load());
        EXPECT_FALSE(cat->inITunes.load());
        EXPECT_EQ(sep->entries[0]->occurrence.load(), 0);
    }
}

// A null track and a null entry make both the item part and the playlist part fail. Each failure
// is logged under its method's name, and the summary still comes, with -1 in place of a count that
// could be mistaken for a real one.
TEST_F(Comparison, AnInjectedFailureGivesMinusOne) {
    auto a = dev.item("Song", "Band");
    auto p = dev.playlist("Road", {a});
    lib.track("Song", "Band");
    lib.bridge->libraryItems.push_back(nullptr);
    p->entries.push_back(nullptr);
    modeltest::LogTail tail;
    compare();
    const QString log = tail.text();
    EXPECT_EQ(summary(log), "Missing in iTunes: -1 media items, -1 playlists, -1 playlist entries.");
    EXPECT_TRUE(log.contains("LibraryDifferencesMediaItems_get")) << qPrintable(log);
    EXPECT_TRUE(log.contains("LibraryDifferencesPlaylistEntries_get"));
    EXPECT_FALSE(log.contains("User playlists: "));  // the pairing never finished
}

// All 200 songs have a track, so a correct comparison finds none missing. One that ran while a
// refill had the lists emptied would report songs missing.
TEST_F(Comparison, ARefillOfTheLibraryNeverInterleavesWithAComparison) {
    for (int k = 0; k < 200; ++k) {
        dev.item(QString("Song %1").arg(k), "Band");
        lib.track(QString("Song %1").arg(k), "Band");
    }
    // a refill that empties the lists and takes its time before filling them again
    lib.bridge->duringRead = [] { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
    lib.publish();
    std::atomic<bool> stop{false};
    std::thread refiller([&] {
        while (!stop.load()) lib.bridge->LibraryData_get();
    });
    modeltest::LogTail tail;
    // Calls the comparison directly, as the other thread does the refilling during these runs.
    for (int run = 0; run < 30; ++run) dev.device->LibraryDifferences->CompareWithLibrary();
    stop = true;
    // The thread uses lib and stop by reference, so it must have ended before the test body
    // returns.
    refiller.join();
    const QString log = tail.text();
    const QStringList lines = summaries(log);
    // Checked apart from the zero counts, so that a run which logged no summary is noticed as
    // well.
    EXPECT_EQ(lines.size(), 30);
    EXPECT_EQ(lines.filter(QRegularExpression("^Missing in iTunes: 0 media items")).size(), 30)
        << qPrintable(lines.join('\n'));
}

}  // namespace
