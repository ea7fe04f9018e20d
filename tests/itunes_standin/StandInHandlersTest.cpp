#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include "core/Paths.h"
#include "itunes_standin/StandInFixture.h"
#include "platform/AppleScriptSources.h"

namespace {
namespace src = AppleScriptSources;

// getProperties puts this before every value, the first included, which is why the expected lists
// begin with D instead of being joined by it.
const QString D = "#\n;";

struct Caller {
    std::shared_ptr<AppleScriptEngine> engine;
    // Each call compiles into a new AppleScript object, so no script state passes from case to
    // case; whatever persists lives in the service. A script error is turned into a failed reply,
    // which lets the test compare it in the same way as a reply from entry().
    AppleScriptReply call(const QString& source, const QString& handler, const QStringList& params) {
        AppleScript s(engine);
        s.Compile(source);
        // Checked before the handler runs, so that a source that does not compile is reported as
        // such and not only as a wrong reply.
        EXPECT_EQ(s.Lasterror(), 0) << handler.toStdString() << ": " << s.Error().Message.toStdString();
        s.setUnicodeText(true);
        s.ExecuteEvent(handler, params);
        if (s.Lasterror() != 0) return AppleScriptReply::fail(s.Lasterror(), s.Error().Message);
        return AppleScriptReply::ok(s.ResultDisplayString());
    }
    // Skips the script layer and names the handler directly in the request. The table uses it for
    // s2554 and s1324, and to show that an unknown name gives -1708.
    AppleScriptReply entry(const QString& name, const QStringList& params) {
        AppleScriptRequest r;
        r.handler = name;
        r.params = params;
        return engine->run(r);
    }
};

struct Case {
    QString label;
    std::function<AppleScriptReply(Caller&)> call;
    QString result;  // expected when error == 0
    int error = 0;
    QString message;  // checked when not empty
};

// The whole handler table, in order (later cases see earlier changes).
std::vector<Case> handlerTable(StandInFixture& f) {
    const QString lib = "#fromiTunesLibrary#";
    // The source id the fixture's device is expected to get; its two tracks follow as 1000000001
    // and 1000000002. In the GetDevices row its capacity of 63957889024 bytes reads 63.958, that
    // is, thousands of millions of bytes rounded to three decimals.
    const QString dev = "1000000000";
    auto colon = [](const QString& p) { return Paths::posixToColon(p, false); };
    // Persistent ids differ from run to run, so they are looked up. This happens while the table
    // is being built, before any case runs, so t3 can still be found even though a later row
    // removes it.
    auto pid = [&f](qint64 id) {
        return f.service->library().propertyText(id, *TrackProperties::find("persistent id")).value_or("?");
    };
    const QString E = StandInService::kElementDelimiter, L = StandInService::kListDelimiter;
    // The expected reply is four parallel lists: names, ids, parent ids and the persistent ids of
    // the entries. Each has one element per playlist, empty where there is no parent or no
    // entries, as the positions must line up. The library's own playlist and the special one are
    // left out. The smart playlist is listed, but with no entries.
    const QString s2554 = QStringList{QStringList{"Folder", "Mix", "Mostly smart", "Other"}.join(E),
                                      QStringList{QString::number(f.folderId), QString::number(f.mix),
                                                  QString::number(f.smart), QString::number(f.other)}
                                          .join(E),
                                      QStringList{"", QString::number(f.folderId), "", ""}.join(E),
                                      QStringList{"", QStringList{pid(f.t2), pid(f.t3), pid(f.t1), pid(f.t2)}.join(' '), "", ""}.join(E)}
                              .join(L);
    // The cases run after this function has returned, so they copy these strings and hold only the
    // fixture by reference.
    const QString t1 = QString::number(f.t1), t2 = QString::number(f.t2);
    // The prefix rows count only plain user playlists. Of the names starting with "m", Mix counts,
    // but the smart "Mostly smart" and the special "Music" do not, giving 1; an empty prefix
    // matches Mix and Other, giving 2. The new playlist "Trip" is expected at other + 1 because
    // nothing before it in the table uses up an id. The final delete with "MI" again matches Mix
    // without regard to case.
    return {
        {"responsive", [](Caller& r) { return r.call(src::itunesResponsive(), "itunes_responsive", {"5"}); }, "true"},
        {"names of the library",
         [=, &f](Caller& r) { return r.call(src::getProperties("name", lib), "getProperties", {"name"}); },
         D + "Alpha" + D + "Beta \"q\"; 50% _x_" + D + "Gamma"},
        {"locations, one disconnected",
         [=, &f](Caller& r) { return r.call(src::getProperties("location", lib), "getProperties", {"location"}); },
         D + colon(f.fileA) + D + colon(f.fileB) + D + "missing value"},
        {"bit rates as digits",
         [=, &f](Caller& r) { return r.call(src::getProperties("bit rate", lib), "getProperties", {"bit rate"}); },
         D + "256" + D + "128" + D + "0"},
        {"ids of the device's source",
         [=, &f](Caller& r) { return r.call(src::getProperties("id", dev), "getProperties", {"id"}); },
         D + "1000000001" + D + "1000000002"},
        {"a source that does not exist",
         [=, &f](Caller& r) { return r.call(src::getProperties("name", "999"), "getProperties", {"name"}); }, "", -1728},
        {"device sources",
         [](Caller& r) { return r.call(src::getDevices(), "GetDevices", {""}); },
         QString::fromUtf8("1000000000**#--#**Ann’s iPhone**#--#**63.958**#--#**1**#--#**2")},
        {"getmeta", [=, &f](Caller& r) { return r.call(src::getmeta("rating"), "getmeta", {t1}); }, "60"},
        {"getmeta of a missing track", [](Caller& r) { return r.call(src::getmeta("rating"), "getmeta", {"999"}); }, "",
         -1728, QString::fromUtf8("Can’t get track id 999.")},
        {"setmeta", [=, &f](Caller& r) { return r.call(src::setmeta("comment"), "setmeta", {t1, "x;%_\n😀"}); }, ""},
        {"read back", [=, &f](Caller& r) { return r.call(src::getmeta("comment"), "getmeta", {t1}); }, "x;%_\n😀"},
        {"empty value clears text",
         [=, &f](Caller& r) { return r.call(src::setmeta("comment"), "setmeta", {t1, "*EmptyValue*"}); }, ""},
        {"cleared", [=, &f](Caller& r) { return r.call(src::getmeta("comment"), "getmeta", {t1}); }, ""},
        {"no coercion to a number",
         [=, &f](Caller& r) { return r.call(src::setmeta("rating"), "setmeta", {t1, "abc"}); }, "", -1700},
        {"a Boolean as 0", [=, &f](Caller& r) { return r.call(src::setmeta("shufflable"), "setmeta", {t1, "0"}); }, ""},
        {"read as false", [=, &f](Caller& r) { return r.call(src::getmeta("shufflable"), "getmeta", {t1}); }, "false"},
        {"setmeta of a missing track",
         [](Caller& r) { return r.call(src::setmeta("name"), "setmeta", {"999", "x"}); }, "", -1728},
        {"count by prefix, literal and ignoring case",
         [](Caller& r) { return r.call(src::playlistsRemoveByPrefix(), "PlaylistsRemoveByPrefix", {"m", "getCountOnly"}); },
         "1"},
        {"an empty prefix counts every plain playlist",
         [](Caller& r) { return r.call(src::playlistsRemoveByPrefix(), "PlaylistsRemoveByPrefix", {"", "getCountOnly"}); },
         "2"},
        {"a wildcard is a plain character",
         [](Caller& r) { return r.call(src::playlistsRemoveByPrefix(), "PlaylistsRemoveByPrefix", {"%", "getCountOnly"}); },
         "0"},
        {"playlists and their tracks", [](Caller& r) { return r.entry("s2554", {"1 a 0 h 0 f   ap"}); }, s2554},
        {"add to a playlist",
         [=, &f](Caller& r) { return r.call(src::addTrackToPlaylist(), "addTrackToPlaylist", {t1, QString::number(f.other)}); },
         t1},
        {"not to a smart playlist",
         [=, &f](Caller& r) { return r.call(src::addTrackToPlaylist(), "addTrackToPlaylist", {t1, QString::number(f.smart)}); },
         "", -10006},
        {"not a missing track",
         [=, &f](Caller& r) { return r.call(src::addTrackToPlaylist(), "addTrackToPlaylist", {"999", QString::number(f.other)}); },
         "", -1728},
        {"create a playlist", [](Caller& r) { return r.entry("s1324", {"Trip"}); },
         QString::number(f.other + 1)},
        {"volume above 100", [](Caller& r) { return r.call(src::setVolume(), "SetVolume", {"150"}); }, ""},
        {"status with nothing playing", [](Caller& r) { return r.call(src::doSomething(), "DoSomething", {"updateStatus"}); },
         "0***0***0***stopped***100"},
        {"play a device track", [](Caller& r) { return r.call(src::playTrack(), "playTrack", {"1000000000", "1000000001"}); },
         ""},
        {"playing from a quarter", [](Caller& r) { return r.call(src::doSomething(), "DoSomething", {"updateStatus"}); },
         "1000000001***240.0***60.0***init***100"},
        {"the clock moves it",
         [=, &f](Caller& r) {
             // The track has a finish of 240 seconds and began at a quarter, 60.0. Ten seconds on
             // the clock bring it to 70.0, and the next row's 50 percent sets it to 120.0, which
             // pausing then keeps.
             f.clockMs->store(10'000);
             return r.call(src::doSomething(), "DoSomething", {"updateStatus"});
         },
         "1000000001***240.0***70.0***init***100"},
        {"position by percent", [](Caller& r) { return r.call(src::setTrackPosition(), "SetTrackPosition", {"50"}); }, ""},
        {"moved", [](Caller& r) { return r.call(src::doSomething(), "DoSomething", {"updateStatus"}); },
         "1000000001***240.0***120.0***init***100"},
        {"a track the source lacks",
         [](Caller& r) { return r.call(src::playTrack(), "playTrack", {"1000000000", "5"}); }, "", -1728,
         QString::fromUtf8("Can’t get track id 5.")},
        {"pause", [](Caller& r) { return r.call(src::pause(), "Pause", {""}); }, ""},
        {"paused reads stopped", [](Caller& r) { return r.call(src::doSomething(), "DoSomething", {"updateStatus"}); },
         "1000000001***240.0***120.0***stopped***100"},
        {"remove disconnected", [](Caller& r) { return r.call(src::removeDisconnectedTracks(), "RemoveDisconnectedTracks", {""}); },
         "1"},
        {"gone from the library",
         [=, &f](Caller& r) { return r.call(src::getProperties("id", lib), "getProperties", {"id"}); }, D + t1 + D + t2},
        {"and from the playlists", [](Caller& r) { return r.entry("s2554", {"1 a 0 h 0 f   ap"}); },
         QStringList{QStringList{"Folder", "Mix", "Mostly smart", "Other", "Trip"}.join(E),
                     QStringList{QString::number(f.folderId), QString::number(f.mix), QString::number(f.smart),
                                 QString::number(f.other), QString::number(f.other + 1)}
                         .join(E),
                     QStringList{"", QString::number(f.folderId), "", "", ""}.join(E),
                     QStringList{"", QStringList{pid(f.t2), pid(f.t1), pid(f.t2)}.join(' '), "", pid(f.t1), ""}.join(E)}
             .join(L)},
        {"delete by prefix", [](Caller& r) { return r.call(src::playlistsRemoveByPrefix(), "PlaylistsRemoveByPrefix", {"MI", "delete"}); },
         "1"},
        {"unknown handler", [](Caller& r) { return r.entry("format disk", {}); }, "", -1708},
    };
}

}  // namespace

// The parameter picks the transport: true for the socket, false for calls within the process.
class StandInHandlers : public ::testing::TestWithParam<bool> {};

TEST_P(StandInHandlers, EveryHandlerAnswersExactlyInProcessAndOverTheSocket) {
    const bool overSocket = GetParam();
    // Each transport gets a folder of its own and a newly seeded library, since the table alters
    // its data.
    StandInFixture f(overSocket ? "socket" : "inprocess");
    // Declared after the fixture so that it is destroyed first: the server thread is joined while
    // the fixture is still whole.
    std::unique_ptr<ServerThread> server;
    Caller run;
    if (overSocket) {
        const QString path = f.folder + "/t.socket";
        server = std::make_unique<ServerThread>(f.service, path);
        // Without a listening server every row would fail for the same reason, so the test stops
        // here.
        ASSERT_TRUE(server->listening());
        auto engine = std::make_shared<SocketAppleScriptEngine>(path);
        // The server is already running in this process, so there is nothing for the engine to
        // launch.
        engine->setLaunchAllowed(false);
        run.engine = engine;
    } else {
        run.engine = std::make_shared<StandInEngine>(f.service);
    }
    // The preview cases read the player on the fixture's clock (starting at 0).
    for (const Case& c : handlerTable(f)) {
        const AppleScriptReply reply = c.call(run);
        // A mismatch is recorded and the table goes on. Because rows build on each other, the
        // first failure reported is the one to look at.
        EXPECT_EQ(reply.error, c.error) << c.label.toStdString() << ": " << reply.message.toStdString();
        // When an error is expected, the result text is not compared, so such rows leave it empty.
        if (c.error == 0) {
            EXPECT_EQ(reply.result, c.result) << c.label.toStdString();
        }
        if (!c.message.isEmpty()) {
            EXPECT_EQ(reply.message, c.message) << c.label.toStdString();
        }
    }
}

// The last argument gives each instance a readable name in place of an index; Google Test wants
// these names unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Transports, StandInHandlers, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "Socket" : "InProcess"; });
