/*
 * Follows a script from source text to answer. An AppleScript object compiles the text into a
 * handler name, parameter count, property, source id and time-out, ExecuteEvent makes a request of
 * that, and an engine answers it. The compile and execute tests use a scripted engine whose
 * answers the test sets, while the socket tests run the socket engine against a LineServer in a
 * temporary folder and the wire tests cover the one-line JSON the two exchange. The current engine
 * and current app registry are shared by the whole process, so a test that sets one puts null back
 * before it ends. The last test covers the message a refused start leaves at a fixed path.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

#include "platform/AppleScriptSources.h"
#include "platform/applescript/AppleScript.h"
#include "platform/applescript/SocketPath.h"
#include "platform/apps/AppRegistry.h"
#include "support/LineServer.h"
#include "support/TestEnv.h"

namespace {
namespace src = AppleScriptSources;

// ---- compile -------------------------------------------------------------------------

struct GoodSource {
    const char* label;
    QString source;
    QString handler;
    int params;
    // The spelling the compiled program must hold, which can differ from the one in the script:
    // "episode id" is expected back as "episode ID".
    QString property;
    // Empty both for handlers that name no source and for getProperties on the library; only a
    // numbered source such as 4711 shows up here.
    QString sourceId;
    // Stays 120 even where a parameter sets the time-out, so it has to be read together with
    // timeoutParam.
    int timeoutSeconds;
    // Index of the parameter that gives the time-out in seconds, or -1 when the script has a fixed
    // one. Only itunes_responsive has 0 here.
    int timeoutParam;
};

TEST(AppleScriptCompile, EverySourceTheIiTunesCodeWritesCompiles) {
    const std::vector<GoodSource> cases = {
        {"responsive", src::itunesResponsive(), "itunes_responsive", 1, "", "", 120, 0},
        {"properties, library", src::getProperties("bit rate", "#fromiTunesLibrary#"), "getProperties", 1, "bit rate", "", 300, -1},
        {"properties, source", src::getProperties("persistent id", "4711"), "getProperties", 1, "persistent id", "4711", 300, -1},
        {"devices", src::getDevices(), "GetDevices", 1, "", "", 120, -1},
        {"remove disconnected", src::removeDisconnectedTracks(), "RemoveDisconnectedTracks", 1, "", "", 120, -1},
        {"getmeta", src::getmeta("sort album artist"), "getmeta", 1, "sort album artist", "", 120, -1},
        {"getmeta, case of the property", src::getmeta("episode id"), "getmeta", 1, "episode ID", "", 120, -1},
        {"setmeta", src::setmeta("comment"), "setmeta", 2, "comment", "", 120, -1},
        {"setmeta, a date", src::setmeta("played date"), "setmeta", 2, "played date", "", 120, -1},
        {"remove by prefix", src::playlistsRemoveByPrefix(), "PlaylistsRemoveByPrefix", 2, "", "", 120, -1},
        {"add to playlist", src::addTrackToPlaylist(), "addTrackToPlaylist", 2, "", "", 120, -1},
        {"volume", src::setVolume(), "SetVolume", 1, "", "", 120, -1},
        {"pause", src::pause(), "Pause", 1, "", "", 120, -1},
        {"play", src::playTrack(), "playTrack", 2, "", "", 120, -1},
        {"position", src::setTrackPosition(), "SetTrackPosition", 1, "", "", 120, -1},
        {"status", src::doSomething(), "DoSomething", 1, "", "", 120, -1},
        {"add file", src::addMediaFile(), "AddMediaFile", 1, "", "", 120, -1},
    };
    for (const auto& c : cases) {
        // A new object for each case, so no error or program of the case before can show through.
        AppleScript s(std::make_shared<ScriptedAppleScriptEngine>());
        s.Compile(c.source);
        // Stops the whole test at the first source that fails, since the program fields checked
        // below mean nothing without a successful compile.
        ASSERT_EQ(s.Lasterror(), 0) << c.label << ": " << s.Error().Message.toStdString();
        EXPECT_TRUE(s.Compiled()) << c.label;
        EXPECT_EQ(s.program().handler, c.handler) << c.label;
        EXPECT_EQ(s.program().paramCount, c.params) << c.label;
        EXPECT_EQ(s.program().property, c.property) << c.label;
        EXPECT_EQ(s.program().source, c.sourceId) << c.label;
        EXPECT_EQ(s.program().timeoutSeconds, c.timeoutSeconds) << c.label;
        EXPECT_EQ(s.program().timeoutParam, c.timeoutParam) << c.label;
    }
}

// A script that must be refused, with the exact piece of it that the error has to point at.
struct BadSource {
    const char* label;
    QString source;
    QString offending;  // the text the error range covers ("" for the end of the script)
};

TEST(AppleScriptCompile, RefusesWhatCouldChangeWhatTheScriptDoes) {
    const QString lib = "#fromiTunesLibrary#";
    QString unclosed = src::pause();
    // Cuts off the closing line, so the handler is still open when the text ends and the error
    // range has nothing to cover.
    unclosed.chop(QString("end Pause").size());
    QString otherEnd = src::pause();
    otherEnd.replace("end Pause", "end Play");
    QString unquoted = src::getProperties("name", "1");
    // These edits work on the literal text the source builders write. If that wording changes,
    // replace finds nothing, the script stays valid and the case fails at the -2741 check, so the
    // edit has to be updated along with the builder.
    unquoted.replace("tell source id\"1\"", "tell source id 1");
    QString badTimeout = src::itunesResponsive();
    badTimeout.replace("of TimeoutSeconds seconds", "of soon seconds");
    const std::vector<BadSource> cases = {
        {"property off the list", src::getProperties("kind", lib), "kind"},
        {"property that runs code", src::getProperties("name & (do shell script \"x\")", lib),
         "name & (do shell script \"x\")"},
        {"getmeta off the list", src::getmeta("lyrics"), "lyrics"},
        {"setmeta of a read-only property", src::setmeta("persistent id"), "persistent id"},
        {"setmeta of location", src::setmeta("location"), "location"},
        {"source id with a quote", src::getProperties("name", "1\" & x & \""), "\"1\" & x & \"\""},
        {"source id not digits", src::getProperties("name", "abc"), "\"abc\""},
        {"source id empty", src::getProperties("name", ""), "\"\""},
        {"source id unquoted", unquoted, "1"},
        {"unknown handler", src::join({"on DeleteEverything(x)", "end"}), "DeleteEverything"},
        {"wrong parameter count", src::join({"on setmeta(tID)", "end"}), "tID"},
        {"too many parameters", src::join({"on Pause(a, b)", "end Pause"}), "a, b"},
        {"no closing end", unclosed, ""},
        {"closing end of another handler", otherEnd, ""},
        {"time-out neither number nor parameter", badTimeout, "soon"},
        {"no handler at all", "tell application \"iTunes\" to quit", "tell application \"iTunes\" to quit"},
    };
    for (const auto& c : cases) {
        AppleScript s(std::make_shared<ScriptedAppleScriptEngine>());
        s.Compile(c.source);
        EXPECT_EQ(s.Lasterror(), -2741) << c.label;
        EXPECT_FALSE(s.Compiled()) << c.label;
        const auto e = s.Error();
        // A range is expected in every case, even for a missing end, where it is empty.
        EXPECT_TRUE(e.RangeAvailable) << c.label;
        // RangeEnd is one past the last character. For the source id "abc" the range spans 5
        // characters because the quotes belong to it; for a missing end both ends are equal and
        // mid gives an empty text.
        EXPECT_EQ(c.source.mid(e.RangeStart, e.RangeEnd - e.RangeStart), c.offending) << c.label;
    }
}

// ---- execute -------------------------------------------------------------------------

TEST(AppleScriptExecute, RequestCarriesWhatTheSourceBindsAndTheResultComesBack) {
    auto engine = std::make_shared<ScriptedAppleScriptEngine>();
    // The reply is built from the request's own fields, so one comparison of the result shows that
    // property, source id and time-out all arrived. The 300 seconds of the script come through as
    // 300000 ms.
    engine->on("getProperties", [](const AppleScriptRequest& r) {
        return AppleScriptReply::ok("#\n;" + r.property + "@" + r.source + "@" + QString::number(r.timeoutMs));
    });
    AppleScript s(engine);
    s.Compile(src::getProperties("name", "77"));
    s.setUnicodeText(true);
    s.ExecuteEvent("getProperties", {"name"});
    EXPECT_EQ(s.Lasterror(), 0);
    EXPECT_EQ(s.ResultDisplayString(), "#\n;name@77@300000");
    const auto calls = engine->calls();
    // Has to stop the test on a mismatch, because calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handler, "getProperties");
    EXPECT_EQ(calls[0].params, QStringList{"name"});
}

TEST(AppleScriptExecute, FailuresClearTheLastResultAndCarryTheirNumbers) {
    auto engine = std::make_shared<ScriptedAppleScriptEngine>();
    int n = 0;
    // Succeeds on the first call and fails from the second on, which gives the same script object
    // a good result to lose. n is held by reference and so must live as long as the engine is
    // being called.
    engine->on("getmeta", [&n](const AppleScriptRequest&) {
        return ++n == 1 ? AppleScriptReply::ok("5")
                        : AppleScriptReply::fail(-1728, QString::fromUtf8("Can’t get track id 9."));
    });
    AppleScript s(engine);
    s.Compile(src::getmeta("rating"));
    s.ExecuteEvent("getmeta", {"9"});
    EXPECT_EQ(s.ResultDisplayString(), "5");
    s.ExecuteEvent("getmeta", {"9"});
    EXPECT_EQ(s.Lasterror(), -1728);
    EXPECT_EQ(s.Error().Message, QString::fromUtf8("Can’t get track id 9."));
    EXPECT_EQ(s.ResultDisplayString(), "");  // not the earlier run's "5"

    // A source that did not compile runs as -1708, without reaching the engine.
    AppleScript bad(engine);
    bad.Compile(src::getmeta("lyrics"));
    bad.ExecuteEvent("getmeta", {"9"});
    EXPECT_EQ(bad.Lasterror(), -1708);
    // So does a handler the source does not define, or a wrong parameter count.
    s.ExecuteEvent("setmeta", {"9", "x"});
    EXPECT_EQ(s.Lasterror(), -1708);
    // An empty list against a handler that takes one parameter.
    s.ExecuteEvent("getmeta", {});
    EXPECT_EQ(s.Lasterror(), -1708);
    // Only the two runs of the valid script with one parameter got through; the refused script and
    // the call without parameters added nothing.
    EXPECT_EQ(engine->count("getmeta"), 2);
}

TEST(AppleScriptExecute, HandlersWithTryBlocksAnswerFromThem) {
    auto engine = std::make_shared<ScriptedAppleScriptEngine>();
    // The engine reports an error, yet the caller sees error 0 and the text "false": the script's
    // try block turns the failure into a result.
    engine->fail("itunes_responsive", -1712, "AppleEvent timed out.");
    engine->fail("AddMediaFile", -609, "Connection is invalid.");
    AppleScript r(engine);
    r.Compile(src::itunesResponsive());
    r.ExecuteEvent("itunes_responsive", {"7"});
    EXPECT_EQ(r.Lasterror(), 0);
    EXPECT_EQ(r.ResultDisplayString(), "false");
    // The parameter "7" is read as seconds and becomes 7 * 1000 ms, in place of the 120 seconds
    // the program holds.
    EXPECT_EQ(engine->calls().back().timeoutMs, 7000);  // the parameter is the time-out

    AppleScript a(engine);
    a.Compile(src::addMediaFile());
    a.ExecuteEvent("AddMediaFile", {"Root:music:a.mp3"});
    EXPECT_EQ(a.Lasterror(), 0);
    // The text carries the path that was passed in, then the engine's message and its number, so a
    // caller has to recognise the failure by the text and not by Lasterror.
    EXPECT_EQ(a.ResultDisplayString(), "errorASmainMIa(att2)(Root:music:a.mp3)(Connection is invalid.: -609)");

    // A time-out that is not a number cannot be coerced.
    r.ExecuteEvent("itunes_responsive", {"soon"});
    EXPECT_EQ(r.Lasterror(), -1700);
}

TEST(AppleScriptScriptFile, EntriesAnswerAsTheirCallersExpect) {
    auto engine = std::make_shared<ScriptedAppleScriptEngine>();
    engine->answer("s2554", "no playlists");
    engine->fail("s1324", -600, "Application isn’t running.");
    // runScriptFile takes no engine argument, so the scripted one has to be made current before
    // the first call.
    AppleScriptEngine::setCurrent(engine);
    QTemporaryDir dir;
    // Returns the full path of the new file. The QFile closes as the lambda returns, so the text
    // is on disk before runScriptFile opens it. The check is an EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    // No answer was set for s2468 or s4466, so this and the next line check what these entries
    // give by themselves. The first script also shows that a comment line may come before the
    // entry line.
    EXPECT_EQ(runScriptFile(write("s2468.scpt", "-- growl\nentry s2468\n"), {"register me"}), "true");
    EXPECT_EQ(runScriptFile(write("s4466.scpt", "entry s4466\n"), {"*#**#*"}), "app not found");
    EXPECT_EQ(runScriptFile(write("s2554.scpt", "entry s2554\n"), {"1 a 0 h 0 f   ap"}), "no playlists");
    // The argument arrives as one piece with its runs of spaces kept; it is not split into words.
    EXPECT_EQ(engine->calls().back().params, QStringList{"1 a 0 h 0 f   ap"});
    const QString failed = runScriptFile(write("s1324.scpt", "entry s1324\n"), {"My list"});
    EXPECT_TRUE(failed.startsWith("errorASmain(-600")) << failed.toStdString();
    // A file that cannot be opened and an entry name that is not known both come back as error
    // text, in the same form as an engine failure.
    EXPECT_TRUE(runScriptFile(dir.filePath("missing.scpt"), {}).startsWith("errorASmain"));
    EXPECT_TRUE(runScriptFile(write("odd.scpt", "entry rm\n"), {}).startsWith("errorASmain"));
    AppleScriptEngine::setCurrent(nullptr);
}

// ---- socket engine -------------------------------------------------------------------

AppleScriptRequest req(const QString& handler, QStringList params, int timeoutMs = 2000) {
    AppleScriptRequest r;
    r.handler = handler;
    r.params = std::move(params);
    r.timeoutMs = timeoutMs;
    return r;
}

TEST(AppleScriptSocket, ManyRequestsShareOneConnectionAndTextsRoundTrip) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.socket");
    // Echo the first parameter back as the result.
    LineServer server(path, [](const QByteArray& line) {
        const auto doc = QJsonDocument::fromJson(line).object();
        return AppleScriptWire::encodeReply(AppleScriptReply::ok(doc["params"].toArray()[0].toString()));
    });
    SocketAppleScriptEngine engine(path);
    // Line feeds matter most here, since a raw one would end the message early. The last text, at
    // 200000 characters, is far longer than a usual read buffer, so the line has to be put
    // together from pieces.
    const QStringList texts{"plain", "quote \" and \\ back", "semi;colon % under_score", "line\nfeed\r\n",
                            QString::fromUtf8("non-BMP 😀𝄞 and U+2019 ’"), QString(200000, QChar('x'))};
    for (const QString& t : texts) {
        const auto reply = engine.run(req("getmeta", {t}));
        EXPECT_EQ(reply.error, 0);
        EXPECT_EQ(reply.result, t);
    }
    // Six requests over one connection: the engine keeps its socket open between calls. The
    // request count below shows that none was sent twice.
    EXPECT_EQ(server.connections.load(), 1);
    EXPECT_EQ(server.requests.load(), int(texts.size()));
}

TEST(AppleScriptSocket, TimeOutHangUpAndNobodyListeningHaveTheirNumbers) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.socket");
    {
        // The handler name is part of the request line, so "hang" selects the reply. Judging by
        // the numbers expected below, an empty return ends the connection (-609), while "-" leaves
        // the caller without an answer until its time-out (-1712).
        LineServer silent(path, [](const QByteArray& line) {
            return line.contains("hang") ? QByteArray() : QByteArray("-");
        });
        SocketAppleScriptEngine engine(path);
        // Only the request's own time-out ends the wait for the silent server; the limit
        // tells it from a hang or from 300 taken as seconds, not how fast the machine is.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(engine.run(req("Pause", {""}, 300)).error, -1712);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
        EXPECT_EQ(engine.run(req("hang", {""})).error, -609);
    }
    // Closing a Unix socket does not delete its file, so the path is cleared to make sure that
    // nothing is there to connect to.
    QFile::remove(path);
    // Nothing listens and the stand-in cannot be found: -600.
    auto registry = std::make_shared<FakeAppRegistry>();
    AppRegistry::setCurrent(registry);
    SocketAppleScriptEngine engine(path);
    EXPECT_EQ(engine.run(req("Pause", {""})).error, -600);
    // A program that ends at once without listening: -609.
    registry->add(AppRegistry::kITunesBundleId, "/bin/true");
    EXPECT_EQ(engine.run(req("Pause", {""}, 5000)).error, -609);
    // Only a program that was really started counts; the call made while the registry was empty
    // left the number alone.
    EXPECT_EQ(engine.launches(), 1);
    // Not allowed to start it: -600 without a launch.
    engine.setLaunchAllowed(false);
    EXPECT_EQ(engine.run(req("Pause", {""})).error, -600);
    EXPECT_EQ(engine.launches(), 1);
    AppRegistry::setCurrent(nullptr);
}

TEST(AppleScriptSocket, AServerRestartedBetweenCallsIsReachedAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.socket");
    auto answer = [](const QByteArray&) { return AppleScriptWire::encodeReply(AppleScriptReply::ok("true")); };
    // Created before either server and kept across both, so it still holds the connection to the
    // first one when the second takes over the path.
    SocketAppleScriptEngine engine(path);
    {
        LineServer first(path, answer);
        EXPECT_EQ(engine.run(req("Pause", {""})).result, "true");
    }
    // Binding a Unix socket fails while a file exists at its path, so the old one has to go before
    // the second server starts.
    QFile::remove(path);
    LineServer second(path, answer);
    // Called just once, so the engine must notice the dead connection and connect anew within this
    // same call; the caller is not expected to try again.
    const auto reply = engine.run(req("Pause", {""}));
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(reply.result, "true");
}

TEST(AppleScriptSocket, ConcurrentCallersNeverSeeEachOthersAnswers) {
    QTemporaryDir dir;
    const QString path = dir.filePath("s.socket");
    LineServer server(path, [](const QByteArray& line) {
        const auto doc = QJsonDocument::fromJson(line).object();
        return AppleScriptWire::encodeReply(AppleScriptReply::ok(doc["params"].toArray()[0].toString()));
    });
    SocketAppleScriptEngine engine(path);
    // Counts mismatches from all threads. It is atomic, and the checks are left to the main thread
    // after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Unique over the 4 * 50 = 200 requests, "2-17" for example, so an answer handed
                // to the wrong thread cannot match by chance.
                const QString mine = QString("%1-%2").arg(t).arg(i);
                if (engine.run(req("getmeta", {mine})).result != mine) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(AppleScriptWire, RepliesDecodeOnlyFromTheTwoForms) {
    AppleScriptReply r;
    EXPECT_TRUE(AppleScriptWire::decodeReply(R"({"result":"x"})", &r));
    EXPECT_EQ(r.result, "x");
    EXPECT_TRUE(AppleScriptWire::decodeReply(R"({"error":-1728,"message":"m"})", &r));
    EXPECT_EQ(r.error, -1728);
    EXPECT_EQ(r.message, "m");
    // A number is not turned into text: result has to be a JSON string.
    EXPECT_FALSE(AppleScriptWire::decodeReply(R"({"result":5})", &r));
    EXPECT_FALSE(AppleScriptWire::decodeReply("not json", &r));
    const QByteArray line = AppleScriptWire::encodeRequest("getmeta", {"a\nb"}, "rating", "");
    EXPECT_TRUE(line.endsWith('\n'));
    // The line feed inside "a\nb" must be written as an escape, which leaves the closing one as
    // the only raw line feed.
    EXPECT_EQ(line.count('\n'), 1);  // one request per line, whatever the texts hold
}

TEST(AppleScriptWire, ReplyTextsSurviveTheLineAndReadAsJson) {
    // Each text strains one part of the escaping: quotes and backslashes, control characters,
    // which JSON forbids in raw form, a character outside the BMP, and a literal backslash
    // followed by u00e9, which must not come back as an accented letter.
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("quote \" backslash \\ slash / end\"}"),
        QStringLiteral("#\n;a#\n;b\r\n\t>..**\t\n<"),
        QString(QChar(1)) + QChar(0x1f) + QChar(8) + QChar(12) + QChar(0x7f),
        QStringLiteral("Beyoncé — 東京 — Ärger ") + QString::fromUcs4(U"\U0001F3B5"),
        QStringLiteral("\\u00e9 is not an escape here"),
        QStringLiteral("\\"),
    };
    for (const QString& text : texts) {
        const QByteArray line = AppleScriptWire::encodeReply(AppleScriptReply::ok(text));
        ASSERT_TRUE(line.endsWith('\n'));
        EXPECT_EQ(line.count('\n'), 1) << text.toStdString();
        AppleScriptReply r;
        // decodeReply is given the line without its terminator. The JSON parser further down gets
        // it whole, as a trailing line feed is plain white space there.
        ASSERT_TRUE(AppleScriptWire::decodeReply(line.chopped(1), &r)) << line.toStdString();
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.result, text);
        // Any JSON reader takes the line as it stands.
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &err);
        ASSERT_EQ(err.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_EQ(doc.object().value("result").toString(), text);
    }
}

TEST(AppleScriptWire, RepliesOfOtherWritersDecodeAsJson) {
    struct Case {
        QByteArray line;
        bool decodes;
        QString result;
    };
    // The pair d83c, dfb5 must join into the one character U+1F3B5, and extra spaces or keys do no
    // harm. The refused lines hold a stray quote, an escaped quote that leaves the string open,
    // bytes that are not UTF-8, and a string that never ends.
    const Case cases[] = {
        {R"({"result":"caf\u00e9 \ud83c\udfb5"})", true, QStringLiteral("café ") + QString::fromUcs4(U"\U0001F3B5")},
        {R"({ "result" : "spaced" })", true, QStringLiteral("spaced")},
        {R"({"result":"a","extra":1})", true, QStringLiteral("a")},
        {R"({"result":"a"b"})", false, {}},
        {R"({"result":"a\"})", false, {}},
        {QByteArray(R"({"result":")") + "\xff\xfe" + R"("})", false, {}},
        {R"({"result":"})", false, {}},
    };
    for (const Case& c : cases) {
        AppleScriptReply r;
        EXPECT_EQ(AppleScriptWire::decodeReply(c.line, &r), c.decodes) << c.line.toStdString();
        // What r holds after a refused line is left open, so the result is compared only for lines
        // that decode.
        if (c.decodes) { EXPECT_EQ(r.result, c.result) << c.line.toStdString(); }
    }
}

}  // namespace

// Only a plain file left by a refused start is read; whatever else lies in its place goes
// without blocking the caller (a FIFO would hold a plain open until a writer came).
TEST(StandInRefusal, OnlyAPlainFileIsReadAndNothingElseBlocksOrStays) {
    // The path is fixed by StandInStart and lies outside the test's temporary folder. It has to be
    // free at the start: mkfifo, mkdir and link all fail on an existing name, which would stop the
    // test at the make check.
    const QString path = StandInStart::refusalFile();
    const QByteArray name = QFile::encodeName(path);
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // Target of the link case. It lies elsewhere so that the end of the test can tell whether only
    // the link was removed or the file behind it as well.
    const QString linked = elsewhere.filePath(QStringLiteral("other"));
    ASSERT_TRUE(TestEnv::putFile(linked, "not a reason\n"));
    struct Case {
        const char* what;
        std::function<bool()> make;
        // The message without its closing line feed; empty for whatever is not a plain file.
        QString expected;
    };
    const Case cases[] = {
        {"a plain file", [&] { return TestEnv::putFile(path, "ferrylark-itunes: cannot listen\n"); },
         QStringLiteral("ferrylark-itunes: cannot listen")},
        {"a FIFO", [&] { return ::mkfifo(name.constData(), 0600) == 0; }, QString()},
        {"a folder", [&] { return QDir().mkdir(path); }, QString()},
        {"a link to a file", [&] { return QFile::link(linked, path); }, QString()},
        {"a dangling link", [&] { return QFile::link(linked + QStringLiteral(".gone"), path); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.make());
        std::atomic<bool> done{false};
        QString got;
        // Runs on a thread of its own so that a blocking open holds up only this thread and the
        // test can still report it.
        std::thread taker([&] {
            got = StandInStart::takeRefusal();
            done = true;
        });
        // Waits at most about 500 * 10 ms = 5 s, and leaves as soon as the call is back.
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Kept in a constant because done may still turn true once the writer below lets the
        // thread go, which would hide the failure.
        const bool blocked = !done;
        if (blocked) {
            // Blocked in the FIFO's open: a writer lets it go, so the test fails instead of hanging.
            const int w = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        taker.join();
        EXPECT_FALSE(blocked);
        EXPECT_EQ(got, c.expected);
        // exists follows links and is false for a dangling one, so the link itself needs the
        // second check.
        EXPECT_FALSE(QFileInfo::exists(path) || QFileInfo(path).isSymLink());
        // Does nothing after a case that passed. After a failure it clears the path for the next
        // case; the folder needs rmdir, since remove deletes only files and links.
        QFile::remove(path);
        QDir().rmdir(path);
    }
    QFile kept(linked);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Reading or removing through the link would have shown here: the target must still be present
    // with its text unchanged.
    EXPECT_EQ(kept.readAll(), QByteArray("not a reason\n"));
}
