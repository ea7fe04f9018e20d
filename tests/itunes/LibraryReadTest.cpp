// The library read: preconditions, the s2554 and property replies turned into the two
// lists (scripted and from the in-process stand-in), the consistency checks, failures,
// quitting and the guarded launch.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "BridgeFixture.h"
#include "core/App.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "itunes_standin/StandInService.h"
#include "platform/defaults/Defaults.h"
#include "readers/ReaderCommon.h"
#include "settings/Prefs.h"
#include "support/LineServer.h"

namespace {

// Keeps the count-label calls in order so tests can check the first and last label of a read. The
// other display calls do nothing, and there is no timer.
class LabelDisplay : public ReadDisplay {
public:
    AppTimer* DatabaseReadTimer() override { return nullptr; }
    void DeviceReadProgress_set(int) override {}
    void BuildSidebar(const QString&) override {}
    void CountLabel_SetText(const QString& text, bool busy) override {
        std::lock_guard<std::mutex> lock(mutex);
        labels.push_back({text, busy});
    }
    // Guards labels, which CountLabel_SetText appends to while lastLabel may be reading it.
    std::mutex mutex;
    std::vector<std::pair<QString, bool>> labels;
};

// The preferences are read once per process and shared by the tests, so a setting changed by one
// test is still there in the next. SetUp therefore sets the two values that the library read
// depends on.
std::shared_ptr<Prefs> testPrefs() {
    static std::shared_ptr<Prefs> p = [] {
        auto made = std::make_shared<Prefs>();
        made->PrefsRead(TestEnv::constants().prefsFile, TestEnv::constants().prefsVersion);
        return made;
    }();
    return p;
}

// An empty list and a list holding one empty string both join to "". Two empty strings give a lone
// delimiter, so an entry without a value still keeps its place.
QString joinElements(const QStringList& l) { return l.join(ITunesBridge::libraryElementDelimiter()); }

// The order is fixed: names, ids, parent ids, track ids. The four lists are matched by position.
// One entry of tracks holds all the ids of one playlist, separated by spaces, as in "P1 P3 P1".
QString s2554Reply(const QStringList& names, const QStringList& ids, const QStringList& parents,
                   const QStringList& tracks) {
    return QStringList{joinElements(names), joinElements(ids), joinElements(parents), joinElements(tracks)}.join(
        ITunesBridge::libraryListDelimiter());
}

// One property column as getProperties answers it: "" for none, else "#\n;" + values.
QString column(const QStringList& values) {
    // Without this branch no values would come out as "#\n;", which reads as one empty value, and
    // a library without tracks would seem to have one.
    if (values.isEmpty()) return QString();
    // The leading delimiter is part of the format: a reply without it is refused as not being a
    // list. {"G1", "", "G3"} becomes "#\n;G1#\n;#\n;G3", so the empty genre still counts and the
    // column keeps three values.
    return QStringLiteral("#\n;") + values.join(QStringLiteral("#\n;"));
}

class LibraryRead : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        prefs = testPrefs();
        App::setPrefs(prefs);
        // This and the next setting are preconditions of the read. They are set here because an
        // earlier test may have left the shared preferences with other values.
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        prefs->setShowOnlyMissingContent(true);
        device = std::make_shared<MediaDevice>(DeviceLayer::program());
        Globals::setSelectedDevice(device);
        display = std::make_shared<LabelDisplay>();
        ReaderCommon::setReadDisplay(display);
        runStandIn();
        engine->answer(QStringLiteral("itunes_responsive"), QStringLiteral("true"));
        // The columns are matched by position, so index 1 is track "Two" throughout. Its location
        // "missing value" makes it a disconnected track, and the empty bit rate of "Three" must
        // turn into 0.
        columns = {
            {"name", {"One", "Two", "Three"}},
            {"id", {"101", "102", "103"}},
            {"artist", {"A1", "A2", "A3"}},
            {"album", {"B1", "B2", "B3"}},
            {"genre", {"G1", "", "G3"}},
            {"bit rate", {"128", "missing value", ""}},
            {"persistent id", {"P1", "P2", "P3"}},
            {"location", {"HD:Music:one.mp3", "missing value", "HD:Music:three.mp3"}},
        };
        // The column is looked up when the request arrives, so setColumn works on the next read
        // without scripting the engine again. A property that is not in the map gets an empty list
        // and so the reply "".
        engine->on(QStringLiteral("getProperties"), [this](const AppleScriptRequest& r) {
            std::lock_guard<std::mutex> lock(columnsMutex);
            return AppleScriptReply::ok(column(columns[r.params.value(0)]));
        });
        // "Inside" names 200 as its parent and so lies in "Folder". It lists P1 twice, which shows
        // whether repeated entries survive the read. The other two playlists have neither parent
        // nor tracks.
        engine->answer(QStringLiteral("s2554"),
                       s2554Reply({"Folder", "Inside", "Empty"}, {"200", "201", "202"}, {"", "200", ""},
                                  {"", "P1 P3 P1", ""}));
    }
    // Display, selected device and quitting flag are global to the process. A quitting flag left
    // set would make the reads of later tests return without doing anything.
    void TearDown() override {
        ReaderCommon::setReadDisplay(nullptr);
        Globals::setSelectedDevice(nullptr);
        App::Quitting.resetForTests();
        BridgeFixture::TearDown();
    }

    void setColumn(const QString& property, const QStringList& values) {
        std::lock_guard<std::mutex> lock(columnsMutex);
        columns[property] = values;
    }
    // Copies the list under the bridge's lock, so a test can walk through it without holding the
    // lock. The items themselves are shared with the bridge, not copied.
    std::vector<std::shared_ptr<MediaItem>> items() {
        std::lock_guard<std::recursive_mutex> lock(bridge->LibraryLock);
        return bridge->LibraryItems;
    }
    std::vector<std::shared_ptr<Playlist>> playlists() {
        std::lock_guard<std::recursive_mutex> lock(bridge->LibraryLock);
        return bridge->LibraryPlaylists;
    }
    // Puts one blank entry in each list. A size of 1 afterwards means the read left the lists
    // alone, 0 means it cleared them, and a full read of the default data gives 2 items and 3
    // playlists.
    void seedLists() {
        std::lock_guard<std::recursive_mutex> lock(bridge->LibraryLock);
        bridge->LibraryItems = {std::make_shared<MediaItem>()};
        bridge->LibraryPlaylists = {std::make_shared<Playlist>()};
    }
    // The figures of the latest read, or an empty string if no read has sent any yet.
    QString stat() {
        const QStringList all = statTexts();
        return all.isEmpty() ? QString() : all.last();
    }
    // Picks the figures lines out of the queued texts. Tests compare the number of lines before
    // and after a failing read; an unchanged number shows that the failed read sent no figures.
    QStringList statTexts() {
        QStringList out;
        for (const QString& t : queuedTexts())
            if (t.startsWith(QStringLiteral("Sync: iTunesMediaCount("))) out << t;
        return out;
    }
    std::pair<QString, bool> lastLabel() {
        std::lock_guard<std::mutex> lock(display->mutex);
        return display->labels.empty() ? std::pair<QString, bool>{QStringLiteral("<none>"), false}
                                       : display->labels.back();
    }

    std::shared_ptr<Prefs> prefs;
    std::shared_ptr<MediaDevice> device;
    std::shared_ptr<LabelDisplay> display;
    std::mutex columnsMutex;
    std::map<QString, QStringList> columns;
};

TEST_F(LibraryRead, BuildsPlaylistsAndFileTracks) {
    bridge->LibraryData_get();
    const auto pl = playlists();
    ASSERT_EQ(pl.size(), 3u);
    EXPECT_EQ(pl[0]->name.get(), QStringLiteral("Folder"));
    EXPECT_EQ(pl[1]->iTunesPlaylistID.get(), QStringLiteral("201"));
    // The parent is held as the playlist id from the reply, not as an index into the list.
    EXPECT_EQ(pl[1]->iTunesParentID, QStringLiteral("200"));
    // Order and repeats are kept: the one string "P1 P3 P1" becomes three entries, since a
    // playlist may hold the same track twice.
    EXPECT_EQ(pl[1]->iTunesPersistentIDs, QStringList({"P1", "P3", "P1"}));
    // A folder and an empty playlist list no ids, not one empty id.
    EXPECT_TRUE(pl[0]->iTunesPersistentIDs.isEmpty());
    EXPECT_TRUE(pl[2]->iTunesPersistentIDs.isEmpty());
    EXPECT_TRUE(pl[2]->iTunesParentID.isEmpty());

    const auto it = items();
    ASSERT_EQ(it.size(), 2u);  // "Two" has no file
    EXPECT_EQ(it[0]->name, QStringLiteral("One"));
    EXPECT_EQ(it[0]->iTunesID.get(), QStringLiteral("101"));
    EXPECT_EQ(it[0]->bitRate, 128u);
    EXPECT_EQ(it[0]->iTunesPersistentID.get(), QStringLiteral("P1"));
    EXPECT_EQ(it[0]->sourcePath, QStringLiteral("HD:Music:one.mp3"));
    // Dropping "Two" moves "Three" to index 1, but its values must still come from index 2 of each
    // column. A genre of "" here would mean the columns had slipped against each other.
    EXPECT_EQ(it[1]->name, QStringLiteral("Three"));
    EXPECT_EQ(it[1]->genre, QStringLiteral("G3"));
    // The empty bit rate reads as 0 and does not cause the track to be dropped.
    EXPECT_EQ(it[1]->bitRate, 0u);

    const QStringList log = logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("Disconnected item in iTunes library: A2 - Two")));
    EXPECT_TRUE(log.contains(QStringLiteral("There are 1 disconnected media items in the iTunes library!")));
    // The media count covers the two tracks that were kept, not the three that were reported. The
    // folder count is 1 because "Inside" is the one playlist with a parent.
    EXPECT_EQ(stat(), QStringLiteral("Sync: iTunesMediaCount(2) DisconnectedCount(1) PlaylistCount(3) "
                                     "PlaylistsEnclosedInFoldersCount(1)"));
    // One s2554 run and eight property runs.
    EXPECT_EQ(engine->count(QStringLiteral("s2554")), 1);
    EXPECT_EQ(engine->count(QStringLiteral("getProperties")), 8);
    ASSERT_FALSE(display->labels.empty());
    // The first label is the busy one, and the last must be empty and idle again, or the display
    // would go on showing a read that has ended.
    EXPECT_EQ(display->labels.front(), (std::pair<QString, bool>{QStringLiteral("Getting media data from iTunes...  "), true}));
    EXPECT_EQ(lastLabel(), (std::pair<QString, bool>{QString(), false}));
}

TEST_F(LibraryRead, PreconditionsLeaveTheListsAlone) {
    // Each case breaks one precondition, and arrange runs after everything else has been put right
    // again.
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"no device", [&] { Globals::setSelectedDevice(nullptr); }},
        {"device being read", [&] { device->ReadingF = true; }},
        {"folder target", [&] { prefs->setSyncMode(QStringLiteral("folder")); }},
        {"show only missing off", [&] { prefs->setShowOnlyMissingContent(false); }},
        {"quitting", [&] { App::Quitting.set(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restores all the preconditions before each case. Otherwise the read could be stopped by
        // what the previous case broke, and the case at hand would prove nothing.
        Globals::setSelectedDevice(device);
        device->ReadingF = false;
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        prefs->setShowOnlyMissingContent(true);
        App::Quitting.resetForTests();
        seedLists();
        // Clears the recorded calls so that the count of s2554 below belongs to this case alone.
        engine->clearCalls();
        c.arrange();
        bridge->LibraryData_get();
        EXPECT_EQ(items().size(), 1u);
        EXPECT_EQ(playlists().size(), 1u);
        EXPECT_EQ(engine->count(QStringLiteral("s2554")), 0);
    }
    // No label was set in any of the cases, so the preconditions are checked before the display is
    // touched.
    EXPECT_TRUE(display->labels.empty());
}

TEST_F(LibraryRead, NoPlaylistsNoTracksAndErrorReplies) {
    // This reply is an answer, not a failure: the playlists come out empty while the two tracks
    // are read as usual.
    engine->answer(QStringLiteral("s2554"), QStringLiteral("no playlists"));
    bridge->LibraryData_get();
    EXPECT_TRUE(playlists().empty());
    EXPECT_EQ(items().size(), 2u);
    EXPECT_TRUE(stat().endsWith(QStringLiteral("PlaylistCount(0) PlaylistsEnclosedInFoldersCount(0)")));

    // All eight columns are emptied together, so their lengths still agree at zero. That is an
    // empty library, which is a valid result, and not an inconsistent one.
    for (const char* name : {"name", "id", "artist", "album", "genre", "bit rate", "persistent id", "location"})
        setColumn(QString::fromLatin1(name), {});
    bridge->LibraryData_get();
    EXPECT_TRUE(items().empty());
    EXPECT_TRUE(stat().startsWith(QStringLiteral("Sync: iTunesMediaCount(0) DisconnectedCount(0)")));

    // An error reply in any case mix: a failed read with its reason logged, both lists empty.
    seedLists();
    // The odd capitals check that the error prefix is recognised regardless of case. The log keeps
    // the reply as it came, while the text for the user has just the inner part, "-1728: gone".
    engine->answer(QStringLiteral("s2554"), QStringLiteral("ErRoRaSmain(-1728: gone)"));
    // The read before this found an empty library, and that counts as known. Empty lists alone
    // don't tell the two states apart; libraryUnknown does.
    EXPECT_FALSE(bridge->libraryUnknown());
    bridge->LibraryData_get();
    EXPECT_TRUE(items().empty());
    EXPECT_TRUE(playlists().empty());
    EXPECT_TRUE(bridge->libraryUnknown());
    EXPECT_TRUE(newLog().contains(QStringLiteral("ErRoRaSmain(-1728: gone)")));
    // An error reply is handled as a result of the read and must not turn up in the log as an
    // exception.
    EXPECT_FALSE(newLog().contains(QStringLiteral("exc:LibraryData_get")));
    EXPECT_TRUE(shown().contains(ITunesBridge::libraryFailureText(QStringLiteral("no playlists list: -1728: gone"))));
    EXPECT_EQ(lastLabel(), (std::pair<QString, bool>{QString(), false}));

    // A reply with fewer lists than four: reported, nothing left half, one red line.
    engine->answer(QStringLiteral("s2554"), joinElements({"A", "B"}));
    bridge->LibraryData_get();
    EXPECT_TRUE(playlists().empty());
    EXPECT_FALSE(newLog().contains(QStringLiteral("exc:LibraryData_get")));
    // The message gives the number of lists found, then the number of entries in each. The reply
    // was a single list of two names, hence 1 and 2; the three absent lists are each reported as
    // 1.
    EXPECT_TRUE(queuedTexts().contains(
        QStringLiteral("Got inconsistent results from the iTunes library (playlists 1 lists, 2/1/1/1)")))
        << queuedTexts().join('|').toStdString();
    // Fewer ids than names: no playlist is built, the read fails in one red line.
    engine->answer(QStringLiteral("s2554"), s2554Reply({"A", "B"}, {"1"}, {"", ""}, {"", ""}));
    bridge->LibraryData_get();
    EXPECT_TRUE(playlists().empty());
    EXPECT_TRUE(bridge->libraryUnknown());
    EXPECT_TRUE(shown().contains(ITunesBridge::libraryFailureText(QStringLiteral("the playlists' lists do not match"))));
}

// A column of another length than the names' is no library: reported, one red line,
// both lists empty and the library unknown; no figures are sent.
TEST_F(LibraryRead, InconsistentColumns) {
    struct Case {
        const char* property;
        const char* opening;
    };
    // The name column is not among the cases because the others are measured against it. The two
    // id columns have their own openings, A for the id and B for the persistent id, so the message
    // tells them apart.
    const Case cases[] = {{"id", "id's A "},      {"artist", "artists "},       {"album", "albums "},
                          {"genre", "genres "},  {"bit rate", "bit rate "},    {"persistent id", "id's B "},
                          {"location", "locations "}};
    // Each case lengthens one column. Starting again from this copy keeps an earlier case's extra
    // value from setting off the check first.
    const auto saved = columns;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        columns = saved;
        // Three values plus "extra" make four, which gives the "3/4" in the messages: the number
        // of names, then the length of the wrong column.
        setColumn(QString::fromLatin1(c.property), saved.at(QString::fromLatin1(c.property)) + QStringList{"extra"});
        const qsizetype stats = statTexts().size();
        seedLists();
        // What is still queued is drained first and the rows are cleared after that. In the other
        // order, lines from an earlier read could arrive later and be counted as this read's.
        drainDisplay();
        grid.rows.clear();
        bridge->LibraryData_get();
        EXPECT_TRUE(items().empty());
        EXPECT_TRUE(playlists().empty());
        EXPECT_TRUE(bridge->libraryUnknown());
        const QString opening = QString::fromLatin1(c.opening);
        EXPECT_TRUE(queuedTexts().contains(QStringLiteral("Got inconsistent results from the iTunes library (") + opening +
                                           QStringLiteral("3/4)")))
            << queuedTexts().join('|').toStdString();
        // Compares the whole list of red lines, so a second red line fails the test just as a
        // missing one does.
        EXPECT_EQ(redLines(),
                  QStringList{ITunesBridge::libraryFailureText(QStringLiteral("inconsistent results: ") + opening +
                                                               QStringLiteral("3/4"))});
        EXPECT_EQ(statTexts().size(), stats);
        EXPECT_EQ(lastLabel(), (std::pair<QString, bool>{QString(), false}));
    }
    columns = saved;
    // A failure doesn't stick: with the columns whole again, the next read fills the lists and the
    // library is known.
    bridge->LibraryData_get();
    EXPECT_FALSE(bridge->libraryUnknown());
    EXPECT_EQ(items().size(), 2u);
}

// Every way a reply can come incomplete ends as a failed read, whatever an earlier read
// left: no lists, the library unknown, one red line, no figures, the label reset. The next
// read that gets everything is the normal one.
TEST_F(LibraryRead, AReadCutShortLeavesTheLibraryUnknown) {
    // Answers one property with the given reply and the rest with their normal columns. The
    // handler captures by value because it stays in the engine after this call has returned.
    const auto fail = [this](const char* property, AppleScriptReply reply) {
        engine->on(QStringLiteral("getProperties"), [this, property, reply](const AppleScriptRequest& r) {
            if (r.params.value(0) == QLatin1String(property)) return reply;
            std::lock_guard<std::mutex> lock(columnsMutex);
            return AppleScriptReply::ok(column(columns[r.params.value(0)]));
        });
    };
    // Runs an action while the named property is being answered and then still gives the correct
    // answer. The change thus falls after this question was asked and shows up in what the read
    // does next.
    const auto answering = [this](const char* property, std::function<void()> meanwhile) {
        engine->on(QStringLiteral("getProperties"), [this, property, meanwhile](const AppleScriptRequest& r) {
            if (r.params.value(0) == QLatin1String(property)) meanwhile();
            std::lock_guard<std::mutex> lock(columnsMutex);
            return AppleScriptReply::ok(column(columns[r.params.value(0)]));
        });
    };
    const QString goodPlaylists = s2554Reply({"Folder", "Inside", "Empty"}, {"200", "201", "202"}, {"", "200", ""},
                                             {"", "P1 P3 P1", ""});
    struct Case {
        const char* what;
        std::function<void()> arrange;
        // The text also names the column at fault, so a case passes only if the read failed at the
        // intended question.
        const char* why;  // in the red line
    };
    const Case cases[] = {
        {"connection closed mid-answer", [&] { fail("album", AppleScriptReply::fail(-609, "Connection is invalid.")); },
         "no album list: -609: Connection is invalid."},
        {"answer timed out", [&] { fail("genre", AppleScriptReply::fail(-1712, "AppleEvent timed out.")); },
         "no genre list: -1712"},
        {"a column that is no list", [&] { fail("artist", AppleScriptReply::ok("A1#\n;A2")); },
         "no artist list: a reply that is not a list"},
        {"iTunes gone between two columns", [&] { answering("album", [this] { stopStandIn(); }); },
         "no genre list: iTunes is not running"},
        {"iTunes started anew during the read",
         [&] {
             // The last column still arrives whole, so no reply shows that anything is wrong. The
             // failure has to come from noticing that process 500 has been replaced by 501 since
             // the read began.
             answering("location", [this] {
                 // The process entry is copied before it is removed from the table; the copy then
                 // differs from the old one in its pid alone.
                 ProcessInfo again = *processes->process(500);
                 processes->remove(500);
                 again.pid = 501;
                 processes->add(again);
             });
         },
         "iTunes ended during the read"},
        {"the playlists' answer cut",
         [&] { engine->fail("s2554", -609, "Connection is invalid."); },
         "no playlists list: -609: Connection is invalid."},
        {"a fifth list of playlists",
         [&] { engine->answer("s2554", goodPlaylists + ITunesBridge::libraryListDelimiter() + "more"); },
         "the playlists' lists do not match"},
        {"more ids than playlists",
         [&] { engine->answer("s2554", s2554Reply({"A"}, {"1", "2"}, {""}, {""})); },
         "the playlists' lists do not match"},
        {"iTunes not started", [&] {
             stopStandIn();
             processes->onLaunch = [](FakeProcessTable&, const QString&, const QStringList&) { return false; };
         },
         "iTunes could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processes->remove(501);
        runStandIn();
        engine->answer(QStringLiteral("s2554"), goodPlaylists);
        // Replaces whatever handler the previous case installed, so the good read below gets all
        // of its columns.
        engine->on(QStringLiteral("getProperties"), [this](const AppleScriptRequest& r) {
            std::lock_guard<std::mutex> lock(columnsMutex);
            return AppleScriptReply::ok(column(columns[r.params.value(0)]));
        });
        // A good read comes first so that there are filled lists and a known library to lose.
        // Without it, the empty lists checked below might never have been filled at all.
        bridge->LibraryData_get();
        ASSERT_FALSE(bridge->libraryUnknown());
        ASSERT_EQ(items().size(), 2u);
        const qsizetype stats = statTexts().size();
        drainDisplay();
        grid.rows.clear();

        c.arrange();
        bridge->LibraryData_get();
        EXPECT_TRUE(bridge->libraryUnknown());
        EXPECT_TRUE(items().empty());
        EXPECT_TRUE(playlists().empty());
        // Filtered by its opening, so other red lines that a case may cause don't matter; the
        // failure itself must be reported exactly once.
        const QStringList red = redLines().filter(QStringLiteral("Could not read the iTunes library ("));
        ASSERT_EQ(red.size(), 1) << shown().join('|').toStdString();
        EXPECT_TRUE(red[0].contains(QString::fromLatin1(c.why))) << red[0].toStdString();
        EXPECT_TRUE(bridge->libraryFailure().contains(QString::fromLatin1(c.why)));
        EXPECT_FALSE(shown().contains(QStringLiteral(
            "Could not get iTunes data. Please choose from the Help menu \"Email...\" and send the application "
            "logfile to the author.")));
        EXPECT_EQ(statTexts().size(), stats);
        EXPECT_EQ(lastLabel(), (std::pair<QString, bool>{QString(), false}));
        // Takes back the launch hook of the last case, so it does not outlast the loop.
        processes->onLaunch = nullptr;
    }
}

// The same over the socket, from a fake stand-in that answers one question wrongly on
// the wire: each reply cut off or malformed is a failed read, never a library of fewer
// tracks; the reply whole again reads the library whole.
TEST_F(LibraryRead, RepliesCutOffOrMalformedOnTheWireFailTheRead) {
    const QString goodPlaylists = s2554Reply({"Folder", "Inside", "Empty"}, {"200", "201", "202"}, {"", "200", ""},
                                             {"", "P1 P3 P1", ""});
    const auto line = [](const QString& result) { return AppleScriptWire::encodeReply(AppleScriptReply::ok(result)); };
    struct Case {
        const char* what;
        const char* handler;  // the request answered wrongly: "s2554" or a property
        // Gets the correct reply and returns the bytes to send in its place. An empty array stands
        // for closing the connection without an answer.
        std::function<QByteArray(const QByteArray& good)> wire;
    };
    // The faults lie at different depths: a line that never ends, a complete line that can't be
    // parsed, valid JSON of the wrong type, and well-formed text whose lists don't add up. Each
    // has to end as the same kind of failed read.
    const Case cases[] = {
        {"cut off mid-line, then closed", "artist", [](const QByteArray& good) { return good.left(good.size() / 2); }},
        {"closed without an answer", "bit rate", [](const QByteArray&) { return QByteArray(); }},
        {"the line is no JSON", "album", [](const QByteArray& good) { return good.left(good.size() - 3) + "\n"; }},
        {"the result is no text", "genre", [](const QByteArray&) { return QByteArray("{\"result\":5}\n"); }},
        {"a list without its opening", "name",
         [&](const QByteArray&) { return line(QStringLiteral("One#\n;Two#\n;Three")); }},
        {"one value short", "persistent id", [&](const QByteArray&) { return line(column({"P1", "P2"})); }},
        {"the playlists cut off", "s2554", [](const QByteArray& good) { return good.left(good.size() - 10); }},
        {"the playlists' lists short of one", "s2554",
         [&](const QByteArray&) { return line(s2554Reply({"A", "B"}, {"1", "2"}, {"", ""}, {""})); }},
    };
    // The server's handler refers to this mutex, to fault and to cases. They are declared before
    // the server, so they are destroyed after it and stay valid for as long as it can be asked.
    std::mutex faultMutex;
    // Null means that every question gets its correct answer. The loop switches between null and
    // the current case to alternate good and bad reads over the same server.
    const Case* fault = nullptr;
    const QString path = folder + QStringLiteral("/peer.socket");
    LineServer peer(path, [&](const QByteArray& request) -> QByteArray {
        const QJsonObject o = QJsonDocument::fromJson(request).object();
        const QString handler = o.value(QStringLiteral("handler")).toString();
        const QString property = o.value(QStringLiteral("params")).toArray().at(0).toString();
        QByteArray good;
        // The correct reply is built first for any request, because several faults are made by
        // cutting that reply short.
        if (handler == QLatin1String("itunes_responsive")) good = line(QStringLiteral("true"));
        else if (handler == QLatin1String("s2554")) good = line(goodPlaylists);
        else if (handler == QLatin1String("getProperties")) {
            std::lock_guard<std::mutex> lock(columnsMutex);
            good = line(column(columns[property]));
        } else
            good = AppleScriptWire::encodeReply(AppleScriptReply::fail(-1708, QStringLiteral("unknown")));
        std::lock_guard<std::mutex> lock(faultMutex);
        // The name in a case is either the handler itself or a property. A property is compared
        // for getProperties requests only, so one field is enough for both kinds of fault.
        const bool asked = fault && (handler == QLatin1String(fault->handler) ||
                                     (handler == QLatin1String("getProperties") && property == QLatin1String(fault->handler)));
        return asked ? fault->wire(good) : good;
    });
    auto socket = std::make_shared<SocketAppleScriptEngine>(path);
    // Keeps the engine from starting a service of its own, so that the answers come from the
    // server above.
    socket->setLaunchAllowed(false);
    AppleScriptEngine::setCurrent(socket);
    // A bridge of its own: compiled scripts keep the engine they were made with.
    bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
    // This bridge doesn't have the fixture's sleeper. The empty one skips the real waits, which
    // would otherwise be paid on each of the many reads below.
    bridge->setSleeper([](int, bool) {});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(faultMutex);
            fault = nullptr;
        }
        bridge->LibraryData_get();
        // A good read both before and between the faults shows that the previous bad reply did not
        // spoil the connection or the bridge for the next read.
        ASSERT_FALSE(bridge->libraryUnknown()) << bridge->libraryFailure().toStdString();
        ASSERT_EQ(items().size(), 2u);
        ASSERT_EQ(playlists().size(), 3u);
        drainDisplay();
        grid.rows.clear();
        {
            std::lock_guard<std::mutex> lock(faultMutex);
            // Set under the lock, since the handler looks at it when a request comes in. The
            // pointer goes to an element of cases, which outlives the loop.
            fault = &c;
        }
        bridge->LibraryData_get();
        EXPECT_TRUE(bridge->libraryUnknown());
        EXPECT_TRUE(items().empty());
        EXPECT_TRUE(playlists().empty());
        const QStringList red = redLines();
        ASSERT_EQ(red.size(), 1) << shown().join('|').toStdString();
        EXPECT_TRUE(red[0].startsWith(QStringLiteral("Could not read the iTunes library ("))) << red[0].toStdString();
        EXPECT_EQ(lastLabel(), (std::pair<QString, bool>{QString(), false}));
    }
    // Puts the scripted engine back as the current one before the server it would otherwise reach
    // is destroyed at the end of the test.
    AppleScriptEngine::setCurrent(engine);
}

TEST_F(LibraryRead, PreviewDataOnlyWhenTheFirstItemLacksItsTrackId) {
    // Overrides the preview read with a counter, so the test sees whether LibraryData_get asks for
    // it without running it. The flag must be false, meaning that the call was not made on the
    // user's behalf.
    struct PreviewBridge : ITunesBridge {
        PreviewBridge() : ITunesBridge(DeviceLayer::program()) {}
        int previews = 0;
        void PreviewData_get(bool toUser) override {
            EXPECT_FALSE(toUser);
            ++previews;
        }
    };
    auto counting = std::make_shared<PreviewBridge>();
    counting->setSleeper([](int, bool) {});
    counting->LibraryData_get();
    EXPECT_EQ(counting->previews, 0);  // no device items
    // A new item has no track id yet, which is what makes the read ask for preview data.
    auto item = std::make_shared<MediaItem>();
    device->addMediaItem(item);
    counting->LibraryData_get();
    EXPECT_EQ(counting->previews, 1);
    item->deviceSourceTrackID.set(QStringLiteral("77"));
    counting->LibraryData_get();
    // Still 1: once the first item has its track id, reading again does not fetch the preview data
    // a second time.
    EXPECT_EQ(counting->previews, 1);
}

TEST_F(LibraryRead, WorkerThreadPausesBeforeReading) {
    onWorker([&] { bridge->LibraryData_get(); });
    std::lock_guard<std::mutex> lock(waitsMutex);
    // Looks for the pause among the recorded waits and does not measure time. The list is searched
    // because the read may wait for other reasons too.
    EXPECT_NE(std::find(waits.begin(), waits.end(), Wait{1510, false}), waits.end());
    EXPECT_EQ(items().size(), 2u);
}

// iTunes is started only after its device sync was switched off, unless it has never run.
TEST_F(LibraryRead, LaunchWaitsForTheSyncSwitch) {
    stopStandIn();
    processes->onLaunch = [&](FakeProcessTable&, const QString&, const QStringList&) {
        runStandIn();
        return true;
    };
    // Never run: no preferences, so nothing to protect.
    QFile::remove(Defaults::fileFor(ITunesBridge::kBundleId));
    bridge->LibraryData_get();
    EXPECT_EQ(processes->launched.size(), 1);
    EXPECT_EQ(items().size(), 2u);
    {
        std::lock_guard<std::mutex> lock(waitsMutex);
        // The launch is followed by a wait of its own, which differs from the worker's pause in
        // both length and flag.
        EXPECT_NE(std::find(waits.begin(), waits.end(), Wait{1000, true}), waits.end());
    }

    // Preferences whose record is not data: no backup, no launch.
    stopStandIn();
    // The value is stored as a string where the record has to be data. The write itself succeeds,
    // as the empty error text shows; it is the later attempt to switch off the sync that must
    // fail.
    ASSERT_TRUE(Defaults::writeString(ITunesBridge::kBundleId, QStringLiteral("pref:130:Preferences"),
                                      QStringLiteral("garbage"))
                    .isEmpty());
    bridge->LibraryData_get();
    // Still the one launch from before: if the sync can't be switched off, iTunes stays closed and
    // the read gives no items.
    EXPECT_EQ(processes->launched.size(), 1);
    EXPECT_TRUE(items().empty());
    EXPECT_TRUE(shown().contains(QStringLiteral("iTunes was not started: its device sync could not be switched off.")));
    EXPECT_FALSE(QFileInfo::exists(ITunesBridge::prefsBackupPath()));

    // A good record: backed up, then launched.
    ASSERT_TRUE(Defaults::writeData(ITunesBridge::kBundleId, QStringLiteral("pref:130:Preferences"),
                                    QStringLiteral("00aa11bb"))
                    .isEmpty());
    bridge->LibraryData_get();
    // The same start that was refused above now goes through, because the record is data and could
    // be backed up.
    EXPECT_EQ(processes->launched.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(ITunesBridge::prefsBackupPath()));
    bridge->iTunesPrefs_restore();
}

// The real formats: the in-process stand-in's s2554 and property replies.
TEST_F(LibraryRead, ReadsTheStandInLibrary) {
    const QString libFolder = TestEnv::freshFolder(QStringLiteral("standin-lib")).posixPath();
    QString error;
    auto lib = StandInLibrary::open(libFolder, &error);
    ASSERT_TRUE(lib) << error.toStdString();
    const QString file = libFolder + QStringLiteral("/song.mp3");
    {
        // The inner block closes the file before the library is read. The file has to exist, since
        // a track without its file counts as disconnected.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Tab, quotes and a letter outside ASCII check that text comes through the reply format
    // unchanged.
    const qint64 t1 = lib->addTrack({file, {{"name", QStringLiteral("Tab\there \"q\"")}, {"artist", QStringLiteral("Ä")},
                                            {"bit rate", qlonglong(256)}}});
    // This file is never created, so the track is disconnected and must be missing from the items.
    const qint64 t2 = lib->addTrack({libFolder + QStringLiteral("/gone.mp3"), {{"name", QStringLiteral("Gone")}}});
    const qint64 folderId = lib->addPlaylist(QStringLiteral("Folder"), StandInLibrary::Kind::Folder);
    const qint64 inner = lib->addPlaylist(QStringLiteral("Inner"), StandInLibrary::Kind::User, false,
                                          QStringLiteral("none"), folderId);
    lib->addPlaylist(QStringLiteral("Empty"), StandInLibrary::Kind::User);
    lib->addPlaylist(QStringLiteral("Smart"), StandInLibrary::Kind::User, true);
    // The playlist gets one track twice and also the one without a file. All three entries are
    // expected back, because a playlist's ids are not filtered by what the item list keeps.
    lib->appendEntries(inner, {t1, t2, t1});
    // The service takes over the library, so lib can't be used after this. The ids returned
    // earlier are plain numbers and remain usable.
    auto service = std::make_shared<StandInService>(std::move(lib));
    AppleScriptEngine::setCurrent(std::make_shared<StandInEngine>(service));

    bridge->LibraryData_get();
    const auto pl = playlists();
    QStringList names;
    for (const auto& p : pl) names << p->name.get();
    EXPECT_EQ(names, QStringList({"Folder", "Inner", "Empty", "Smart"}));
    ASSERT_EQ(pl.size(), 4u);
    EXPECT_EQ(pl[1]->iTunesParentID, pl[0]->iTunesPlaylistID.get());
    EXPECT_EQ(pl[1]->iTunesPersistentIDs.size(), 3);
    EXPECT_TRUE(pl[2]->iTunesPersistentIDs.isEmpty());
    const auto it = items();
    ASSERT_EQ(it.size(), 1u);  // the track without its file is disconnected
    EXPECT_EQ(it[0]->name, QStringLiteral("Tab\there \"q\""));
    EXPECT_EQ(it[0]->artist, QStringLiteral("Ä"));
    EXPECT_EQ(it[0]->bitRate, 256u);
    EXPECT_EQ(it[0]->iTunesID.get(), QString::number(t1));
    // The persistent id is what links a playlist entry to its item, so the two replies have to
    // spell it the same way.
    EXPECT_EQ(pl[1]->iTunesPersistentIDs.at(0), it[0]->iTunesPersistentID.get());
    // The path is in the colon-separated form that the scripts use, not in the form with slashes
    // under which the file was created.
    EXPECT_TRUE(it[0]->sourcePath.endsWith(QStringLiteral(":song.mp3")));
    EXPECT_TRUE(stat().contains(QStringLiteral("DisconnectedCount(1)")));

    // Removing the disconnected track, then again with none left.
    EXPECT_TRUE(bridge->DisconnectedTracks_remove());
    // Having nothing to remove is still a success and is reported as 0 items.
    EXPECT_TRUE(bridge->DisconnectedTracks_remove());
    const QStringList shownTexts = shown();
    EXPECT_TRUE(shownTexts.contains(QStringLiteral("1 disconnected items have been removed.")));
    EXPECT_TRUE(shownTexts.contains(QStringLiteral("0 disconnected items have been removed.")));
    stopStandIn();
    // With iTunes not running the call returns false, which sets it apart from the successful
    // removal of nothing.
    EXPECT_FALSE(bridge->DisconnectedTracks_remove());
}


// Counts the layer's exchanges by handler on their way to the in-process stand-in.
class CountingEngine : public AppleScriptEngine {
public:
    explicit CountingEngine(std::shared_ptr<AppleScriptEngine> inner) : inner_(std::move(inner)) {}
    AppleScriptReply run(const AppleScriptRequest& request) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[request.handler];
        }
        return inner_->run(request);
    }
    // Returns a copy taken under the lock, which stays as it is if more requests are counted
    // later.
    std::map<QString, int> counts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }

private:
    std::shared_ptr<AppleScriptEngine> inner_;
    std::mutex mutex_;
    std::map<QString, int> counts_;
};

// A round trip per track or per playlist entry would make a large library's read take
// minutes: the read asks the same few questions whatever the library holds.
TEST_F(LibraryRead, ExchangesDoNotGrowWithTheLibrary) {
    std::vector<std::map<QString, int>> counts;
    // The sizes differ by a factor of a thousand, so even one extra question per hundred tracks
    // would show up in the counts.
    for (const int tracks : {10, 10000}) {
        const QString libFolder = TestEnv::freshFolder(QStringLiteral("sized-%1").arg(tracks)).posixPath();
        const QString file = libFolder + QStringLiteral("/song.mp3");
        {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        QString error;
        auto lib = StandInLibrary::open(libFolder, &error);
        ASSERT_TRUE(lib) << error.toStdString();
        // The additions are grouped between begin and commit, and commit comes before the library
        // is handed to the service.
        lib->begin();
        std::vector<qint64> ids;
        for (int k = 0; k < tracks; ++k)
            ids.push_back(lib->addTrack({file, {{"name", QStringLiteral("T%1").arg(k)}, {"bit rate", qlonglong(k)}}}));
        const qint64 folderId = lib->addPlaylist(QStringLiteral("Folder"), StandInLibrary::Kind::Folder);
        // A fifth of the number of tracks, so 2 playlists for the small library and 2000 for the
        // large one. Those with an odd number go into the folder; 0 means no parent.
        for (int p = 0; p < tracks / 5; ++p) {
            const qint64 id = lib->addPlaylist(QStringLiteral("P%1").arg(p), StandInLibrary::Kind::User, false,
                                               QStringLiteral("none"), p % 2 ? folderId : 0);
            // Playlist p takes the first 10 + p % 50 tracks, which is 10 to 59 in the large
            // library. With 10 tracks, p = 1 would ask for 11; the minimum keeps the range from
            // running past the end of ids.
            lib->appendEntries(id, std::vector<qint64>(ids.begin(), ids.begin() + std::min(tracks, 10 + p % 50)));
        }
        lib->commit();
        auto counting = std::make_shared<CountingEngine>(
            std::make_shared<StandInEngine>(std::make_shared<StandInService>(std::move(lib))));
        AppleScriptEngine::setCurrent(counting);

        // A bridge of its own: compiled scripts keep the engine they were made with.
        bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        bridge->setSleeper([](int, bool) {});
        bridge->LibraryData_get();
        EXPECT_EQ(items().size(), size_t(tracks));
        const auto pl = playlists();
        // The 1 is the folder, which is reported among the playlists: 3 for the small library and
        // 2001 for the large one.
        ASSERT_EQ(pl.size(), size_t(1 + tracks / 5));
        // The last playlist has p = tracks / 5 - 1. For 10 tracks that is 1, and 11 is capped to
        // 10; for 10000 it is 1999, whose remainder 49 gives 59 entries.
        EXPECT_EQ(pl.back()->iTunesPersistentIDs.size(), std::min(tracks, 10 + (tracks / 5 - 1) % 50));
        // Each track's bit rate is its index, so the last item must have 9 or 9999. A value lost
        // anywhere along the column would shift it.
        EXPECT_EQ(items().back()->bitRate, quint32(tracks - 1));
        counts.push_back(counting->counts());
    }
    // Compares the counts handler by handler, so one that is asked more often can't be hidden by
    // another that is asked less.
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(counts[0][QStringLiteral("s2554")], 1);
    EXPECT_EQ(counts[0][QStringLiteral("getProperties")], 8);
    // Adds up the counts of every handler, including ones not named above. The limit is 18: one
    // playlists request, eight columns and nine probes.
    int all = 0;
    for (const auto& [handler, n] : counts[1]) all += n;
    EXPECT_LE(all, 1 + 8 + 9) << "one responsiveness probe per property and one before the read";
}

}  // namespace
