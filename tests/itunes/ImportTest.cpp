// Adding a file to iTunes and applying the device's metadata; the property setters'
// retries; playlists (create, fill, remove by prefix). Scripted replies for the rules,
// the in-process stand-in for the real forms.
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include "BridgeFixture.h"
#include "core/App.h"
#include "core/AppController.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "itunes_standin/StandInService.h"
#include "readers/SqliteDb.h"
#include "readers/ReaderCommon.h"
#include "settings/Prefs.h"

namespace {

// Read from the preferences file once and then shared by all tests here. A setting changed by one
// test is still changed in the next, so SetUp and the tests put the playlist prefix setting back
// to false.
std::shared_ptr<Prefs> importPrefs() {
    static std::shared_ptr<Prefs> p = [] {
        auto made = std::make_shared<Prefs>();
        made->PrefsRead(TestEnv::constants().prefsFile, TestEnv::constants().prefsVersion);
        return made;
    }();
    return p;
}

// The fields in the order reply() writes them.
const char* const kReplyKeys[] = {"debugMsg",       "id",           "location",          "name",         "artist",
                                  "album",          "genre",        "bit rate",          "time",         "album artist",
                                  "album rating",   "bpm",          "category",          "comment",      "composer",
                                  "played date",    "skipped date", "description",       "long description",
                                  "episode ID",     "disc number",  "episode number",    "disc count",   "EQ",
                                  "grouping",       "played count", "rating",            "bookmarkable", "season number",
                                  "show",           "skipped count", "shufflable",       "sort album",
                                  "sort album artist", "sort artist", "sort composer",   "sort name",    "sort show",
                                  "start",          "finish",       "track number",      "track count",  "year"};

// setmeta and getmeta are tied together through `stored`: what a setter writes is what the
// read-back returns, so a verified setter is satisfied in its first round.
class Import : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        App::setPrefs(importPrefs());
        importPrefs()->setPrefixPlaylistNames(false);
        runStandIn();
        engine->answer(QStringLiteral("itunes_responsive"), QStringLiteral("true"));
        engine->on(QStringLiteral("setmeta"), [this](const AppleScriptRequest& r) {
            std::lock_guard<std::mutex> lock(setsMutex);
            // `sets` keeps the value just as it was sent, "*EmptyValue*" included, for comparison
            // with the expected calls.
            sets << r.property + QLatin1Char('=') + r.params.value(1);
            // The marker stands for clearing a property, so the read-back must give an empty text
            // and not the marker.
            stored[r.property] = r.params.value(1) == QStringLiteral("*EmptyValue*") ? QString() : r.params.value(1);
            return AppleScriptReply::ok(QString());
        });
        engine->on(QStringLiteral("getmeta"), [this](const AppleScriptRequest& r) {
            std::lock_guard<std::mutex> lock(setsMutex);
            // A property that was not set since the last takeSets reads back as an empty text.
            return AppleScriptReply::ok(stored[r.property]);
        });
    }
    void TearDown() override {
        // The playlist test puts its device and bridge into the globals. They are released before
        // the fixture takes down what they work with.
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        ReaderCommon::setReadDisplay(nullptr);
        BridgeFixture::TearDown();
    }

    // The reply for an item whose values iTunes already holds, with some fields changed
    // (an empty text drops the field).
    static QString reply(const std::map<QString, QString>& changes) {
        // These defaults match baseItem, so an add with no changes has nothing to write. A change
        // to "<drop>" leaves the key out of the reply, while an empty text keeps the key with an
        // empty value.
        std::map<QString, QString> v{{"debugMsg", "\nstart1Monday\nend1Monday\n"},
                                     {"id", "555"},
                                     {"location", "HD:Music:song.mp3"},
                                     {"name", "Song"},
                                     {"artist", "Art"},
                                     {"album", "Alb"},
                                     {"genre", "Rock"},
                                     {"bookmarkable", "false"},
                                     {"shufflable", "true"}};
        for (const auto& [k, val] : changes) v[k] = val;
        QString out;
        for (const char* key : kReplyKeys) {
            const QString k = QString::fromLatin1(key);
            if (changes.count(k) && changes.at(k) == QStringLiteral("<drop>")) continue;
            QString value = v.count(k) ? v[k] : QString();
            // Number fields nobody named become "0", the same as an unset number on the device
            // side. Other unnamed fields stay empty.
            if (value.isEmpty() && !v.count(k)) {
                static const QStringList numbers{"bit rate", "album rating", "bpm", "disc number", "episode number",
                                                 "disc count", "played count", "rating", "season number",
                                                 "skipped count", "track number", "track count", "year"};
                if (numbers.contains(k)) value = QStringLiteral("0");
            }
            // One field looks like "*id:555*endMarker*" and a newline. The end marker is what lets
            // a value hold line breaks of its own.
            out += QLatin1Char('*') + k + QLatin1Char(':') + value + QStringLiteral("*endMarker*\n");
        }
        return out;
    }
    // The counterpart of reply({}): same location, name, artist, album and genre. A case then
    // states only what differs on either side.
    static std::shared_ptr<MediaItem> baseItem() {
        auto item = std::make_shared<MediaItem>();
        item->targetPath.set(QStringLiteral("HD:Music:song.mp3"));
        item->name = QStringLiteral("Song");
        item->artist = QStringLiteral("Art");
        item->album = QStringLiteral("Alb");
        item->genre = QStringLiteral("Rock");
        return item;
    }
    // Hands out the calls in the order they were made and forgets them and the stored values.
    // Called before an add it serves as a reset, after it as the result.
    QStringList takeSets() {
        std::lock_guard<std::mutex> lock(setsMutex);
        QStringList out = sets;
        sets.clear();
        stored.clear();
        return out;
    }

    std::mutex setsMutex;
    QStringList sets;
    std::map<QString, QString> stored;
};

TEST_F(Import, MetadataRowsWrittenOnlyWhereTheyDiffer) {
    struct Case {
        const char* what;
        // Changes the device's item before the add, while `iTunes` changes the reply, so a row can
        // move either side away from the common start.
        std::function<void(MediaItem&)> device;
        std::map<QString, QString> iTunes;
        // The order counts. Genre, written with a read-back, comes after album artist although the
        // item holds both from the start.
        QStringList expected;  // setmeta calls "property=value", in order
    };
    // Texts are compared without regard to case, so "ART" equals "Art". Plays are summed: 5 and 2
    // recent give 7 against the 5 in iTunes. Times are divided by a million, so 2'500'000 becomes
    // "2.5", and "3" is written although iTunes says "3.0". A zero year or an empty comment on the
    // device leaves iTunes' value alone, but an empty name is written as "*EmptyValue*".
    const Case cases[] = {
        {"all equal", [](MediaItem&) {}, {}, {}},
        {"artist differs only in case", [](MediaItem&) {}, {{"artist", "ART"}}, {}},
        {"recent plays alone", [](MediaItem& m) { m.playCountRecent = 3; }, {}, {}},
        {"recent skips alone", [](MediaItem& m) { m.skipCountRecent = 2; }, {}, {"skipped count=2"}},
        {"plays summed", [](MediaItem& m) { m.playCount = 5; m.playCountRecent = 2; }, {{"played count", "5"}},
         {"played count=7"}},
        {"excluded but shufflable", [](MediaItem& m) { m.excludeFromShuffle = 1; }, {}, {"shufflable=false"}},
        {"excluded and not shufflable", [](MediaItem& m) { m.excludeFromShuffle = 1; }, {{"shufflable", "false"}},
         {}},
        {"included but not shufflable", [](MediaItem&) {}, {{"shufflable", "FALSE"}}, {"shufflable=true"}},
        {"bookmark remembered", [](MediaItem& m) { m.rememberBookmark = 1; }, {}, {"bookmarkable=1"}},
        {"bookmark other value", [](MediaItem& m) { m.rememberBookmark = 2; }, {}, {}},
        {"sort name equal to name", [](MediaItem& m) { m.sortName = "Song"; }, {{"sort name", "Other"}}, {}},
        {"sort artist own", [](MediaItem& m) { m.sortArtist = "Artist, The"; }, {}, {"sort artist=Artist, The"}},
        {"start and finish", [](MediaItem& m) { m.startTime = 2'500'000; m.stopTime = 3'000'000; },
         {{"finish", "3.0"}}, {"start=2.5", "finish=3"}},
        {"year zero", [](MediaItem&) {}, {{"year", "1999"}}, {}},
        {"year differs", [](MediaItem& m) { m.year = 2001; }, {{"year", "1999"}}, {"year=2001"}},
        {"played date always", [](MediaItem& m) { m.datePlayed = "2011.06.06 13:45:23"; },
         {{"played date", "Monday, 6 June 2011 at 13:45:23"}}, {"played date=2011.06.06 13:45:23"}},
        {"empty device text never clears", [](MediaItem&) {}, {{"comment", "from the file"}}, {}},
        {"empty name overwrites", [](MediaItem& m) { m.name.clear(); }, {{"name", "song"}}, {"name=*EmptyValue*"}},
        {"multi-line comment", [](MediaItem& m) { m.comment = "one\ntwo"; }, {{"comment", "one"}},
         {"comment=one\ntwo"}},
        {"key inside a comment", [](MediaItem& m) { m.year = 2001; m.comment = "see *year:2001"; },
         {{"comment", "see *year:2001"}, {"year", "1999"}}, {}},
        {"numbers and texts", [](MediaItem& m) {
             // Track number 3 is already in the reply and causes no call, while track count 12
             // meets a 0 and does. The composer call is taken out of the list before the
             // comparison, so the row does not name it.
             m.trackNumber = 3; m.trackCount = 12; m.rating = 80; m.composer = "Bach"; m.show = "S";
             m.seasonNumber = 2; m.episodeNumber = 4; m.episodeID = "E4"; },
         {{"track number", "3"}},
         {"track count=12", "episode ID=E4", "episode number=4", "rating=80", "season number=2", "show=S"}},
        {"verified rows last", [](MediaItem& m) { m.genre = "Jazz"; m.albumArtist = "AA"; },
         {{"genre", "rock"}}, {"album artist=AA", "genre=Jazz"}},
        {"missing fields", [](MediaItem& m) { m.comment = "c"; },
         {{"comment", "<drop>"}, {"composer", "<drop>"}}, {"comment=c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = baseItem();
        c.device(*item);
        // composer is compared with the device value even when dropped from the reply
        engine->answer(QStringLiteral("AddMediaFile"), reply(c.iTunes));
        takeSets();
        // Starts as true so that the false expected below must have been written by the bridge.
        bool holds = true;
        ASSERT_TRUE(bridge->MediaItem_addToiTunes(item, &holds));
        // A plain success also leaves this false; the return value already says that iTunes has
        // the file.
        EXPECT_FALSE(holds);
        // Includes the writes of the verified setters, since they go through the same setmeta
        // handler.
        QStringList got = takeSets();
        got.removeAll(QStringLiteral("composer=Bach"));
        EXPECT_EQ(got, c.expected);
        EXPECT_TRUE(item->inITunes.load());
        EXPECT_EQ(item->iTunesID.get(), QStringLiteral("555"));
    }
}

TEST_F(Import, AddReplyLocationsAndFailures) {
    struct Case {
        const char* what;
        QString location;
        QString expected;
    };
    // The location in the reply replaces the item's path even when only the case differs. Without
    // a location in the reply the path from before the add is kept.
    const Case locations[] = {{"same", "HD:Music:song.mp3", "HD:Music:song.mp3"},
                              {"other", "HD:iTunes:song 1.mp3", "HD:iTunes:song 1.mp3"},
                              {"case only", "HD:music:Song.mp3", "HD:music:Song.mp3"},
                              {"missing", "", "HD:Music:song.mp3"}};
    for (const Case& c : locations) {
        SCOPED_TRACE(c.what);
        auto item = baseItem();
        engine->answer(QStringLiteral("AddMediaFile"),
                       reply({{"location", c.location.isEmpty() ? QStringLiteral("<drop>") : c.location}}));
        ASSERT_TRUE(bridge->MediaItem_addToiTunes(item, nullptr));
        EXPECT_EQ(item->targetPath.get(), c.expected);
    }
    {
        const auto calls = engine->calls();
        ASSERT_FALSE(calls.empty());
        // One add for each location and no second try: a good reply settles the item at once.
        EXPECT_EQ(engine->count(QStringLiteral("AddMediaFile")), 4);
    }

    // Error replies: logged with "(miad)", item unchanged; a failure after the add at
    // step "ri" tells the caller that iTunes holds the file.
    struct Failure {
        // `holds` is what the caller is told about the file: true if iTunes has it although the
        // add failed.
        const char* reply;
        bool holds;
    };
    // The error prefix counts in any case of letters, as the second reply shows. Its step "ali"
    // fails before iTunes has the file, and "ri" fails after.
    const Failure failures[] = {{"errorASmain(scrco)", false},
                                {"ERRORASMAINMIa(ali)(HD:x.mp3)(File HD:x.mp3 wasn’t found.: -43)", false},
                                {"errorASmainMIa(ri)(HD:x.mp3)(Can’t get id.: -1728)", true}};
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.reply);
        auto item = baseItem();
        // Read as UTF-8 because two of the replies hold a curly apostrophe, which would come out
        // wrong as Latin-1.
        engine->answer(QStringLiteral("AddMediaFile"), QString::fromUtf8(f.reply));
        // Begins with the opposite of the expected value, so both true and false must be set by
        // the bridge to pass.
        bool holds = !f.holds;
        EXPECT_FALSE(bridge->MediaItem_addToiTunes(item, &holds));
        EXPECT_EQ(holds, f.holds);
        EXPECT_FALSE(item->inITunes.load());
        EXPECT_TRUE(item->iTunesID.get().isEmpty());
        // The reply goes into the log word for word, with its own letter case, and "(miad)" right
        // behind it.
        EXPECT_TRUE(logLines().contains(QString::fromUtf8(f.reply) + QStringLiteral("(miad)")));
    }

    // A run error of the handler itself.
    engine->fail(QStringLiteral("AddMediaFile"), -1712, QStringLiteral("timed out"));
    EXPECT_FALSE(bridge->MediaItem_addToiTunes(baseItem(), nullptr));
    // (the handler's own try block turns it into its error reply)
    bool logged = false;
    // The exact wording around the message is left open. What counts is that the text and the
    // "(miad)" ending are in the same line.
    for (const QString& l : logLines())
        logged = logged || (l.contains(QStringLiteral("timed out")) && l.endsWith(QStringLiteral("(miad)")));
    EXPECT_TRUE(logged);

    // iTunes not running: nothing runs.
    stopStandIn();
    // Forgets the adds above, so an empty list shows that not even the responsiveness probe was
    // sent.
    engine->clearCalls();
    auto item = baseItem();
    EXPECT_FALSE(bridge->MediaItem_addToiTunes(item, nullptr));
    EXPECT_TRUE(engine->calls().empty());
    EXPECT_FALSE(item->inITunes.load());
}

// A process table whose stand-in goes right after a look that saw it: a process that has
// ended, seen by one look and reaped before the next.
class EndingProcessTable : public FakeProcessTable {
public:
    // Mutable because processes() is const and still has to use up the action.
    mutable std::function<void()> endAfterNextLook;
    std::optional<QList<ProcessInfo>> processes() const override {
        // The list is taken before the action runs. This look still reports the process, and the
        // next one no longer does.
        auto list = FakeProcessTable::processes();
        if (endAfterNextLook) {
            // Moved out and cleared before the call, so the action runs once even if it looks at
            // the process table itself.
            const auto end = std::move(endAfterNextLook);
            endAfterNextLook = nullptr;
            end();
        }
        return list;
    }
};

// The add's answer is lost with the stand-in, whose process the next look still sees and
// the one after does not: it is started again (guarded) and asked whether it holds the
// file, not given up as unanswerable.
TEST_F(Import, ALostAddIsSettledWhenTheEndedStandInGoesBetweenTwoLooks) {
    auto table = std::make_shared<EndingProcessTable>();
    processes = table;
    ProcessTable::setCurrent(table);
    runStandIn();
    table->onLaunch = [this](FakeProcessTable&, const QString&, const QStringList&) {
        runStandIn();
        return true;
    };
    bool lost = true;
    // The first add fails with a lost connection and arranges for the process to vanish after one
    // more look. An add after that gets a normal reply.
    engine->on(QStringLiteral("AddMediaFile"), [&](const AppleScriptRequest&) {
        if (!lost) return AppleScriptReply::ok(reply({}));
        lost = false;
        // Captures a plain pointer because the action is stored in the table itself. A shared one
        // would make the table keep itself alive.
        table->endAfterNextLook = [t = table.get()] { t->remove(500); };
        return AppleScriptReply::fail(-609, QStringLiteral("Connection is invalid."));
    });
    // The locations iTunes answers with when asked what it holds. The file comes second, so the
    // bridge has to search the whole list and not just its first entry.
    engine->answer(QStringLiteral("getProperties"), QStringLiteral("#\n;HD:Music:other.mp3#\n;HD:Music:song.mp3"));
    auto item = baseItem();
    bool holds = false;
    EXPECT_TRUE(bridge->MediaItem_addToiTunes(item, &holds));
    // True along with a successful return, unlike after a plain add: iTunes was found to hold the
    // file already.
    EXPECT_TRUE(holds);
    EXPECT_TRUE(item->inITunes.load());
    // The location list has no ids. 555 appears only in the add's reply, so the handler was run a
    // second time after the restart to get it.
    EXPECT_EQ(item->iTunesID.get(), QStringLiteral("555"));
    // One launch is enough; the restart is not repeated for the question and the second add.
    EXPECT_EQ(table->launched.size(), 1);
    EXPECT_TRUE(logLines().contains(QStringLiteral("The add was done before its answer was lost: HD:Music:song.mp3")));
}

TEST_F(Import, SetterRetriesAndVerifiedRounds) {
    struct Case {
        const char* what;
        const char* property;
        // A single entry therefore stands for a setter that fails the same way on each try.
        std::vector<int> errors;  // error of each try; past the end: the last one repeats (0: success)
        int tries;
        int longPauses;
        int shortPauses;
    };
    // Error -54 is waited out with long pauses for up to 90 tries, other errors with short ones
    // for up to 9. A pause lies only between tries, so 90 tries make 89 pauses. Both kinds share
    // one count: after ten busy tries the -1728 comes as try 11, already past 9, and ends it at
    // once. Shufflable and bookmarkable get a single try, with the name matched in any case of
    // letters.
    const Case cases[] = {
        {"busy throughout", "comment", {-54}, 90, 89, 0},
        {"other error throughout", "comment", {-10006}, 9, 0, 8},
        {"ten busy then other", "comment", {-54, -54, -54, -54, -54, -54, -54, -54, -54, -54, -1728}, 11, 10, 0},
        {"busy twice then success", "comment", {-54, -54, 0}, 3, 2, 0},
        {"shufflable once", "shufflable", {-54}, 1, 0, 0},
        {"bookmarkable once", "Bookmarkable", {-10006}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int tries = 0;
        engine->on(QStringLiteral("setmeta"), [&](const AppleScriptRequest&) {
            // The index stops at the last entry: with three errors the tries read entries 0, 1, 2,
            // and with one error they all read entry 0.
            const int e = c.errors[std::min<size_t>(size_t(tries), c.errors.size() - 1)];
            ++tries;
            return e == 0 ? AppleScriptReply::ok(QString()) : AppleScriptReply::fail(e, QStringLiteral("no"));
        });
        {
            // The lock is held just for the clearing. The setter's pauses go into the same list,
            // so holding it over the call would block them.
            std::lock_guard<std::mutex> lock(waitsMutex);
            waits.clear();
        }
        bridge->MediaItem_TrackProperty_set(QStringLiteral("7"), QString::fromLatin1(c.property), QStringLiteral("v"),
                                            QString());
        EXPECT_EQ(tries, c.tries);
        std::lock_guard<std::mutex> lock(waitsMutex);
        EXPECT_EQ(std::count(waits.begin(), waits.end(), Wait{330, false}), c.longPauses);
        EXPECT_EQ(std::count(waits.begin(), waits.end(), Wait{100, false}), c.shortPauses);
        // The total equals the two counted kinds, so no pause of any other length took place.
        EXPECT_EQ(waits.size(), size_t(c.longPauses + c.shortPauses));
    }

    // Empty value without "overwrite": nothing runs; an off-list property: nothing runs.
    engine->clearCalls();
    // The last argument is empty here. With "overwrite" in its place, as in the verified calls
    // below, an empty value would be allowed through.
    bridge->MediaItem_TrackProperty_set(QStringLiteral("7"), QStringLiteral("comment"), QString(), QString());
    bridge->MediaItem_TrackProperty_set(QStringLiteral("7"), QStringLiteral("location"), QStringLiteral("x"), QString());
    // A property that may not be read gives this error text rather than an empty one, which could
    // be a real value.
    EXPECT_EQ(bridge->MediaItem_TrackProperty_get(QStringLiteral("7"), QStringLiteral("persistent id")),
              QStringLiteral("!#error#!"));
    EXPECT_TRUE(engine->calls().empty());

    // Verified: read error -> one round; a value that never arrives -> 100 rounds; case-only equal -> one.
    struct Verified {
        const char* what;
        std::function<AppleScriptReply()> readBack;
        int rounds;
    };
    // One round is a write and a read back. A failed read ends the rounds because it gives nothing
    // to compare, and a value that differs only in case counts as arrived. A value that stays
    // "old" uses up all 100 rounds.
    const Verified verified[] = {
        {"read fails", [] { return AppleScriptReply::fail(-1728, QStringLiteral("gone")); }, 1},
        {"never arrives", [] { return AppleScriptReply::ok(QStringLiteral("old")); }, 100},
        {"case only", [] { return AppleScriptReply::ok(QStringLiteral("NEW NAME")); }, 1},
    };
    // Writes now succeed, so the rounds depend on the read-back alone. It also replaces the
    // handler above, which refers to variables of the finished loop.
    engine->answer(QStringLiteral("setmeta"), QString());
    for (const Verified& v : verified) {
        SCOPED_TRACE(v.what);
        engine->on(QStringLiteral("getmeta"), [&](const AppleScriptRequest&) { return v.readBack(); });
        engine->clearCalls();
        {
            std::lock_guard<std::mutex> lock(waitsMutex);
            waits.clear();
        }
        bridge->MediaItem_TrackProperty_setVerified(QStringLiteral("7"), QStringLiteral("name"),
                                                    QStringLiteral("New Name"), QStringLiteral("overwrite"));
        EXPECT_EQ(engine->count(QStringLiteral("setmeta")), v.rounds);
        EXPECT_EQ(engine->count(QStringLiteral("getmeta")), v.rounds);
        std::lock_guard<std::mutex> lock(waitsMutex);
        // The pause lies between rounds, so 100 rounds make 99 pauses and a single round makes
        // none.
        EXPECT_EQ(waits.size(), size_t(v.rounds - 1));
    }
}

TEST_F(Import, PlaylistsScripted) {
    // Count and delete by prefix.
    engine->answer(QStringLiteral("PlaylistsRemoveByPrefix"), QStringLiteral("3"));
    // With true the call only counts and answers with the number; with false it deletes and
    // answers "true" or "false".
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("FL "), true), QStringLiteral("3"));
    engine->clearCalls();
    // Every name starts with an empty text, so an empty prefix would cover all playlists. Neither
    // form lets it reach the handler.
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QString(), true), QStringLiteral("0"));
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QString(), false), QStringLiteral("false"));
    EXPECT_EQ(engine->count(QStringLiteral("PlaylistsRemoveByPrefix")), 0);
    EXPECT_EQ(engine->count(QStringLiteral("itunes_responsive")), 1);  // the count still probes

    // The sentence changes with the count: "playlist" and "has" for 1, the plural for 0 and for 2.
    const std::pair<const char*, const char*> messages[] = {
        {"1", "1 playlist, starting with \"FL \", has been removed."},
        {"0", "0 playlists, starting with \"FL \", have been removed."},
        {"2", "2 playlists, starting with \"FL \", have been removed."}};
    for (const auto& [count, text] : messages) {
        engine->answer(QStringLiteral("PlaylistsRemoveByPrefix"), QString::fromLatin1(count));
        EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("FL "), false), QStringLiteral("true"));
        EXPECT_TRUE(shown().contains(QString::fromLatin1(text))) << text;
    }
    // No device: nothing read again; with one: the library is read again.
    EXPECT_EQ(engine->count(QStringLiteral("s2554")), 0);
    // From here a device is selected and the sync target is the iTunes library, so a deletion also
    // makes the bridge read its playlists again, seen as one s2554 call.
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    Globals::setSelectedDevice(device);
    Globals::setITunes(bridge);
    importPrefs()->setSyncMode(UIText::TargetITunesLibrary());
    importPrefs()->setShowOnlyMissingContent(true);
    engine->answer(QStringLiteral("s2554"), QStringLiteral("no playlists"));
    engine->answer(QStringLiteral("getProperties"), QString());
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("FL "), false), QStringLiteral("true"));
    EXPECT_EQ(engine->count(QStringLiteral("s2554")), 1);

    // On an error the count answers "false" too, so a caller has to expect a text that is not a
    // number. The two forms show different messages.
    engine->fail(QStringLiteral("PlaylistsRemoveByPrefix"), -1728, QStringLiteral("nope"));
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("FL "), true), QStringLiteral("false"));
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("FL "), false), QStringLiteral("false"));
    const QStringList texts = shown();
    EXPECT_TRUE(texts.contains(QStringLiteral("Error getting playlists by prefix(-1728: nope")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Error deleting playlists(-1728: nope")));

    // Create: the reply is the id; errors and empty replies fail.
    struct Create {
        const char* reply;
        bool ok;
    };
    // Whatever is not an id must fail, including a reply of nothing but white space, which would
    // otherwise be kept as a playlist id.
    const Create creates[] = {{"4711", true}, {"ErrorASMain(-1: x)", false}, {"", false}, {"  \n", false}};
    for (const Create& c : creates) {
        SCOPED_TRACE(c.reply);
        engine->answer(QStringLiteral("s1324"), QString::fromLatin1(c.reply));
        auto pl = std::make_shared<Playlist>();
        pl->name.set(QStringLiteral("Mix"));
        // The list grows over the loop, so each case compares with its own starting size: one more
        // after a success, unchanged after a failure.
        const size_t before = bridge->LibraryPlaylists.size();
        EXPECT_EQ(bridge->Playlist_create(pl), c.ok);
        EXPECT_EQ(pl->transferStatus.get(), c.ok ? QStringLiteral("copied") : QStringLiteral("failed"));
        EXPECT_EQ(pl->inITunes.load(), c.ok);
        EXPECT_EQ(bridge->LibraryPlaylists.size(), before + (c.ok ? 1 : 0));
        if (c.ok) {
            EXPECT_EQ(pl->iTunesPlaylistID.get(), QStringLiteral("4711"));
            // The new playlist is added to the bridge's list at once with its id and name, without
            // reading the library again.
            EXPECT_EQ(bridge->LibraryPlaylists.back()->itemKey, QStringLiteral("4711"));
            EXPECT_EQ(bridge->LibraryPlaylists.back()->name.get(), QStringLiteral("Mix"));
        } else {
            // The reply with a line break is excused, since its log text cannot be matched as one
            // whole line.
            EXPECT_TRUE(logLines().contains(QStringLiteral("plad:") + QString::fromLatin1(c.reply)) ||
                        QString::fromLatin1(c.reply).contains(QLatin1Char('\n')));
        }
    }
    EXPECT_TRUE(shown().contains(QStringLiteral("Playlist create: iTunes returned an error.")));

    // The prefix: on with a committed text, on with an empty one.
    struct PrefixController : AppController {
        void RequestScan(const QString&) override {}
    } controller;
    // A bare pointer to a local object. It must be set back to null before this test ends.
    Globals::Controller = &controller;
    importPrefs()->setPrefixPlaylistNames(true);
    std::vector<QString> names;
    engine->on(QStringLiteral("s1324"), [&](const AppleScriptRequest& r) {
        names.push_back(r.params.value(0));
        return AppleScriptReply::ok(QStringLiteral("9"));
    });
    // The prefix comes from the committed text, so it has to be set before the playlist is
    // created.
    controller.setPlaylistPrefixCommittedText(QStringLiteral("FL "));
    auto pl = std::make_shared<Playlist>();
    pl->name.set(QStringLiteral("Mix"));
    EXPECT_TRUE(bridge->Playlist_create(pl));
    controller.setPlaylistPrefixCommittedText(QString());
    // The same playlist is created again and goes out as "Mix", not "FL Mix". The prefix is put on
    // the name sent to iTunes and not stored in the playlist.
    EXPECT_TRUE(bridge->Playlist_create(pl));
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("FL Mix"), QStringLiteral("Mix")}));
    Globals::Controller = nullptr;
    importPrefs()->setPrefixPlaylistNames(false);

    // Entries.
    auto item = baseItem();
    item->iTunesID.set(QStringLiteral("555"));
    engine->on(QStringLiteral("addTrackToPlaylist"), [](const AppleScriptRequest& r) {
        // The track id comes first and the playlist id second. The "9" is the id that the last
        // create above gave the playlist.
        EXPECT_EQ(r.params, QStringList({QStringLiteral("555"), QStringLiteral("9")}));
        return AppleScriptReply::ok(QString());
    });
    EXPECT_TRUE(bridge->PlaylistEntry_add(pl, item));
    engine->fail(QStringLiteral("addTrackToPlaylist"), -10006, QStringLiteral("smart"));
    EXPECT_FALSE(bridge->PlaylistEntry_add(pl, item));
    EXPECT_TRUE(shown().contains(QStringLiteral("Error adding playlist item(-10006: smart")));
    // With iTunes stopped both calls must fail, although the engine still has a good answer ready
    // for the create.
    stopStandIn();
    EXPECT_FALSE(bridge->Playlist_create(pl));
    EXPECT_FALSE(bridge->PlaylistEntry_add(pl, item));
}

// The real forms: the in-process stand-in adds, corrects, fills and removes.
TEST_F(Import, AgainstTheStandIn) {
    const QString libFolder = TestEnv::freshFolder(QStringLiteral("import-lib")).posixPath();
    QString error;
    auto lib = StandInLibrary::open(libFolder, &error);
    ASSERT_TRUE(lib) << error.toStdString();
    // The first two start with the prefix but are a smart playlist and a folder. The third holds
    // "FL" only at the end of its name. Removal by prefix must leave all three.
    const qint64 smart = lib->addPlaylist(QStringLiteral("FL smart"), StandInLibrary::Kind::User, true);
    const qint64 folderPl = lib->addPlaylist(QStringLiteral("FL folder"), StandInLibrary::Kind::Folder);
    const qint64 other = lib->addPlaylist(QStringLiteral("Other FL"), StandInLibrary::Kind::User);
    // The service takes over the library, so from here on it is reached through
    // service->library().
    auto service = std::make_shared<StandInService>(std::move(lib));
    AppleScriptEngine::setCurrent(std::make_shared<StandInEngine>(service));

    const QString file = TestEnv::freshFolder(QStringLiteral("import-src")).posixPath() + QStringLiteral("/stale.mp3");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 512 zero bytes carry no tags, so each value read back later must have come from the
        // item.
        f.write(QByteArray(512, '\0'));
    }
    // A quote, a backslash, a line break and a line that reads as AppleScript. Put into a script
    // unescaped, any of these could end the string early or break the block.
    const QString tricky = QStringLiteral("Quote \" back\\slash\nend tell");
    auto item = std::make_shared<MediaItem>();
    item->targetPath.set(FolderItem(file).absolutePath());
    item->name = tricky;
    item->artist = QStringLiteral("Künstler");
    item->album = QStringLiteral("Album");
    item->genre = QStringLiteral("Jazz");
    item->comment = QStringLiteral("line one\nline two");
    item->year = 1999;
    item->trackNumber = 3;
    item->trackCount = 9;
    item->discNumber = 2;
    item->discCount = 3;
    item->rating = 60;
    // Earlier and recent plays are added up: 4 and 1 arrive in iTunes as 5.
    item->playCount = 4;
    item->playCountRecent = 1;
    item->datePlayed = QStringLiteral("2011.01.31 13:45:23");
    bool holds = false;
    ASSERT_TRUE(bridge->MediaItem_addToiTunes(item, &holds));
    const QString id = item->iTunesID.get();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_NE(item->targetPath.get(), FolderItem(file).absolutePath());  // copied into the media folder
    // Reads back through the bridge, so the way out of iTunes is covered together with the way in.
    const auto get = [&](const char* p) { return bridge->MediaItem_TrackProperty_get(id, QString::fromLatin1(p)); };
    EXPECT_EQ(get("name"), tricky);
    EXPECT_EQ(get("artist"), QStringLiteral("Künstler"));
    EXPECT_EQ(get("genre"), QStringLiteral("Jazz"));
    EXPECT_EQ(get("comment"), QStringLiteral("line one\nline two"));
    EXPECT_EQ(get("year"), QStringLiteral("1999"));
    EXPECT_EQ(get("track count"), QStringLiteral("9"));
    EXPECT_EQ(get("played count"), QStringLiteral("5"));
    EXPECT_EQ(get("disc number"), QStringLiteral("2"));
    EXPECT_EQ(get("disc count"), QStringLiteral("3"));
    {
        // Looks at the disc values in the library's own data as well, so a getter and a setter
        // that are wrong in the same way cannot hide each other.
        const QJsonObject dumped = service->library().dump();
        const QJsonObject track = dumped["tracks"].toArray().first().toObject();
        EXPECT_EQ(track["disc number"].toInt(), 2);
        EXPECT_EQ(track["disc count"].toInt(), 3);
    }
    // The date goes in as "2011.01.31 13:45:23" and comes back in long form. Day 31 cannot be
    // taken for a month, so swapped parts would show.
    EXPECT_TRUE(get("played date").contains(QStringLiteral("31 January 2011 at 13:45:23")))
        << get("played date").toStdString();

    // A missing file: -43 in the reply, false.
    auto missing = std::make_shared<MediaItem>();
    missing->targetPath.set(FolderItem(file + QStringLiteral(".gone")).absolutePath());
    EXPECT_FALSE(bridge->MediaItem_addToiTunes(missing, &holds));
    EXPECT_FALSE(holds);
    bool minus43 = false;
    for (const QString& l : logLines()) minus43 = minus43 || (l.contains(QStringLiteral(": -43)")) && l.endsWith(QStringLiteral("(miad)")));
    EXPECT_TRUE(minus43);

    // A playlist filled in order, then removal by prefix sparing smart, folder and others.
    auto second = std::make_shared<MediaItem>();
    // An id the library does not know, for an entry that must be refused between two good ones.
    second->iTunesID.set(QStringLiteral("999999"));  // no such track
    auto pl = std::make_shared<Playlist>();
    pl->name.set(QStringLiteral("FL ") + tricky);
    ASSERT_TRUE(bridge->Playlist_create(pl));
    EXPECT_TRUE(bridge->PlaylistEntry_add(pl, item));
    EXPECT_FALSE(bridge->PlaylistEntry_add(pl, second));
    EXPECT_TRUE(bridge->PlaylistEntry_add(pl, item));
    const qint64 plId = pl->iTunesPlaylistID.get().toLongLong();
    ASSERT_TRUE(service->library().playlist(plId));
    EXPECT_EQ(service->library().playlist(plId)->name, QStringLiteral("FL ") + tricky);
    // The same track is there twice: a repeated entry is kept, and the refused one in between
    // leaves no gap.
    EXPECT_EQ(service->library().entries(plId), (std::vector<qint64>{id.toLongLong(), id.toLongLong()}));

    // The lower-case prefix finds the playlist too, and the count is 1 because the smart playlist
    // and the folder are left out here as well as in the deletion.
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("fl "), true), QStringLiteral("1"));
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("FL "), false), QStringLiteral("true"));
    EXPECT_FALSE(service->library().playlist(plId));
    EXPECT_TRUE(service->library().playlist(smart));
    EXPECT_TRUE(service->library().playlist(folderPl));
    EXPECT_TRUE(service->library().playlist(other));
}

// A write the library refuses (a full disk, any SQLite failure) fails the item: no track,
// no file of the stand-in's left behind; and a reply without an id is no success either.
TEST_F(Import, RefusedWritesFailTheItem) {
    const QString libFolder = TestEnv::freshFolder(QStringLiteral("import-refused")).posixPath();
    QString error;
    auto lib = StandInLibrary::open(libFolder, &error);
    ASSERT_TRUE(lib) << error.toStdString();
    // Asked for now because the library is moved into the service on the next line.
    const QString media = lib->mediaFolder();
    auto service = std::make_shared<StandInService>(std::move(lib));
    AppleScriptEngine::setCurrent(std::make_shared<StandInEngine>(service));
    const QString file = TestEnv::freshFolder(QStringLiteral("import-refused-src")).posixPath() + "/song.mp3";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(512, '\0'));
    }
    // Includes hidden and system files in all subfolders, so a half-made or temporary copy would
    // be noticed too.
    const auto mediaFiles = [&] {
        QStringList out;
        QDirIterator it(media, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next();
        return out;
    };
    struct Case {
        const char* what;
        const char* trigger;
    };
    const Case cases[] = {{"disk full", "SELECT RAISE(ABORT, 'database or disk is full')"},
                          {"any failure", "SELECT RAISE(ABORT, 'disk I/O error')"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // A second connection to the same database file, closed at the end of this block
            // before the bridge starts the add.
            SqliteDb other;  // the failure comes through the file, as a full disk's would
            ASSERT_TRUE(other.open(libFolder + "/" + StandInLibrary::kDatabaseName, SqliteDb::Mode::ReadWrite));
            // The trigger stays in the file, so the one from the previous case is dropped first.
            // RAISE(ABORT) makes the insert of the track fail with the given message.
            ASSERT_TRUE(other.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE "
                                                  "INSERT ON tracks BEGIN %1; END;")
                                       .arg(QString::fromLatin1(c.trigger))));
        }
        auto item = baseItem();
        item->targetPath.set(FolderItem(file).absolutePath());
        bool holds = true;
        EXPECT_FALSE(bridge->MediaItem_addToiTunes(item, &holds));
        // False means that iTunes does not have the file. The next checks bear that out: no track
        // in the library and no copy in the media folder.
        EXPECT_FALSE(holds);
        EXPECT_FALSE(item->inITunes.load());
        EXPECT_EQ(service->library().trackCount(), 0);
        EXPECT_TRUE(mediaFiles().isEmpty()) << mediaFiles().join(' ').toStdString();
    }

    // The scripted form: an answer without "*id:" (or an empty one) is a failure.
    AppleScriptEngine::setCurrent(engine);
    bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
    // Pauses now return at once, so no retry can slow the test down.
    bridge->setSleeper([](int, bool) {});
    // First the id field is missing altogether, then it is there with an empty value. Both leave
    // the item without an id.
    for (const QString& id : {QStringLiteral("<drop>"), QString()}) {
        engine->answer(QStringLiteral("AddMediaFile"), reply({{"id", id}}));
        auto item = baseItem();
        bool holds = true;
        EXPECT_FALSE(bridge->MediaItem_addToiTunes(item, &holds));
        EXPECT_FALSE(holds);
        EXPECT_FALSE(item->inITunes.load());
        // Without an id there is no track to address, so no property may be written.
        EXPECT_EQ(engine->count(QStringLiteral("setmeta")), 0);
    }
}

}  // namespace
