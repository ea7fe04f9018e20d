// The version check against a loopback server, and the polling that turns its result
// into the update window, a status label or a message.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>

#include "UpdateScene.h"
#include "UpdateTestServer.h"
#include "core/App.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "settings/Prefs.h"
#include "support/TestEnv.h"
#include "update/VersionCheckThread.h"

namespace {

// The info path is asked first. The details path is asked only once the feed offers a build worth
// announcing, which is why the request counts below are 1 or 2.
const QString kInfo = QStringLiteral("/app_qo/update_info_mac");
const QString kDetails = QStringLiteral("/app_qo/update_info_details_mac");

// Only the build varies between feeds; the version stays 4.9.50 even for 0058 and 0059. The tests
// that expect "nein" for those builds therefore show that the build number decides, not the
// version text.
QByteArray feedOf(const QString& build) {
    return UpdateScene::feed(QStringLiteral("4.9.50"), build, QStringLiteral("paid"),
                             QCryptographicHash::hash("x", QCryptographicHash::Sha256), 100);
}

// Each row gets its own scene and server, so the skipped build, the routes and the request count
// start afresh. The outcome is read from the state text: "ja" for an update to offer, "nein" for
// none, otherwise an error text.
TEST(VersionCheck, ResultsTable) {
    struct Case {
        const char* name;
        TestRoute info;
        TestRoute details;
        QString skipped;
        // Passed on to the check: with build 0060 skipped, false gives "nein" after one request,
        // while true gives "ja" after two.
        bool ignoreSkip;
        QString state;  // "error" for any error text
        // Requests the server must have seen by the end. 1 means the check stopped after the feed,
        // 2 that it also asked for the details.
        int requests;
    };
    // Two rows are easy to misread. "feed server error" sends a perfectly good newer feed with
    // status 500, so the status must win over the body. "details missing" has a newer build, yet a
    // 404 for the details turns the whole result into an error, not into "ja" without details.
    const Case cases[] = {
        {"newer", {200, feedOf("0060")}, {200, "Line one#Line two"}, {}, false, "ja", 2},
        {"equal", {200, feedOf("0059")}, {200, "x"}, {}, false, "nein", 1},
        {"older", {200, feedOf("0058")}, {200, "x"}, {}, false, "nein", 1},
        {"newer but skipped", {200, feedOf("0060")}, {200, "x"}, "0060", false, "nein", 1},
        {"skipped, forced check", {200, feedOf("0060")}, {200, "x"}, "0060", true, "ja", 2},
        {"feed missing", {404, "Not here"}, {200, "x"}, {}, false, "error", 1},
        {"feed server error", {500, feedOf("0060")}, {200, "x"}, {}, false, "error", 1},
        {"feed garbage", {200, "<html>maintenance</html>"}, {200, "x"}, {}, false, "error", 1},
        {"details missing", {200, feedOf("0060")}, {404, "x"}, {}, false, "error", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        UpdateTestServer server;
        scene.pointAt(server);
        server.setRoute(kInfo, c.info);
        server.setRoute(kDetails, c.details);
        App::Prefs()->setSkipBuildNr(c.skipped);
        // Fetched before the run to see the untouched state, and kept because the results are read
        // from this same object after runCheck.
        auto check = App::VersionCheck();
        EXPECT_EQ(check->State(), QStringLiteral("undecided"));
        EXPECT_EQ(check->RemoteVersion(), QString());
        const QString state = scene.runCheck(c.ignoreSkip);
        if (c.state == QStringLiteral("error")) {
            EXPECT_NE(state, QStringLiteral("ja"));
            EXPECT_NE(state, QStringLiteral("nein"));
            EXPECT_NE(state, QStringLiteral("busy"));
        } else {
            EXPECT_EQ(state, c.state);
        }
        EXPECT_EQ(server.requestCount(), c.requests);
        if (c.state == QStringLiteral("ja")) {
            EXPECT_EQ(check->RemoteVersion(), QStringLiteral("4.9.50"));
            EXPECT_EQ(check->RemoteInfo().build, QStringLiteral("0060"));
            EXPECT_TRUE(check->RemoteInfo().paid);
            // The placeholder takes its version from the finished check, so this holds only after
            // a "ja" result.
            EXPECT_EQ(Globals::ExpandPlaceholders(QStringLiteral("#AvailableVersion#")), QStringLiteral("4.9.50"));
        }
        // Only this row's details contain a '#', which the check turns into a line break.
        if (QString::fromLatin1(c.name) == QStringLiteral("newer")) {
            EXPECT_EQ(check->RemoteDetails(), QStringLiteral("Line one\nLine two"));
        }
    }
}

TEST(VersionCheck, BusyFromStartUntilTheAnswer) {
    UpdateScene scene;
    UpdateTestServer server;
    scene.pointAt(server);
    const QByteArray feed = feedOf("0060");
    // Content-Length still announces the whole feed, so after 10 bytes the check keeps waiting for
    // the rest and can end only by its own time-out of 2 seconds.
    server.setRoute(kInfo, {200, feed, {}, 10, true});  // part of the feed, then nothing
    auto check = App::VersionCheck();
    check->Start(false, 2);
    EXPECT_EQ(check->State(), QStringLiteral("busy"));  // before Start returned
    // Makes sure the first request is really under way, so the second Start meets a running check.
    ASSERT_TRUE(server.waitForRequests(1));
    check->Start(true, 2);  // running: only the settings are kept
    EXPECT_EQ(check->State(), QStringLiteral("busy"));
    ASSERT_TRUE(check->waitUntilDone(15000));
    EXPECT_TRUE(check->State().startsWith(QStringLiteral("error")));  // timed out
    // Still one request: the second Start neither sent its own nor queued one for later.
    EXPECT_EQ(server.requestCount(), 1);
    server.release();
}

// The program ends while a check still waits for the server: letting go of the check
// abandons the request and returns only once its thread is done with the network, long
// before the check's own time-out (else the thread runs on into the exit and crashes).
TEST(VersionCheck, ACheckLetGoWhileWaitingEndsBeforeItsOwnerIsGone) {
    // The debug level is shared by the whole process, so it is put back once the block below has
    // torn down its scene and server.
    const int savedLevel = ExceptionReporter::debugLevelUpdate.load();
    {
        UpdateScene scene;
        ExceptionReporter::debugLevelUpdate = 1;  // the thread's last act is its log line
        const QString logPath = TestEnv::constants().logFile.posixPath();
        // The log may already hold lines from earlier tests; reading from this offset finds only
        // what this check wrote.
        const qint64 logStart = QFileInfo(logPath).size();
        UpdateTestServer server;
        scene.pointAt(server);
        server.setRoute(kInfo, {200, feedOf("0060"), {}, 10, true});  // part of the feed, then nothing
        auto check = App::VersionCheck();
        constexpr int kOwnTimeOutSeconds = 60;
        check->Start(false, kOwnTimeOutSeconds);
        // Without this wait the check could be let go before it had connected, and the test would
        // not cover a request in progress.
        ASSERT_TRUE(server.waitForRequests(1));
        QElapsedTimer t;
        t.start();
        // The application and this test each hold the check, so both must let go. The second
        // release is the one that has to cancel the request and wait for the thread.
        App::setVersionCheck(nullptr);
        check.reset();
        EXPECT_LT(t.elapsed(), kOwnTimeOutSeconds * 1000) << "the check ran to its own time-out";
        QFile log(logPath);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        log.seek(logStart);
        // The log is read straight after the release, with no waiting, so the line is there only
        // if the thread had finished its work before reset returned.
        EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("version check: error: cancelled")));
        server.release();
    }
    ExceptionReporter::debugLevelUpdate = savedLevel;
}

TEST(VersionCheck, ShippedConstantsAskNoServer) {
    UpdateScene scene;  // the shipped addresses name a reserved host
    UpdateTestServer trap;
    // With the trap as proxy for the whole application, a request to any outside host would arrive
    // here and be counted, instead of failing unnoticed in a name lookup.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), trap.port()));
    const QString state = scene.runCheck(true, 20);
    // The proxy setting outlives this test, so it is taken back before anything else uses the
    // network.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // Refused before any request: nothing waited for a lookup or a time-out.
    EXPECT_TRUE(state.startsWith(QStringLiteral("error: no update server is configured"))) << qPrintable(state);
    EXPECT_EQ(trap.requestCount(), 0);
    // The Update... command says plainly that there is no server to ask, and logs it.
    const QString plain = QStringLiteral("No update server is configured for this copy of Ferrylark.");
    const QString logPath = TestEnv::constants().logFile.posixPath();
    const qint64 logStart = QFileInfo(logPath).size();
    QObject parent;
    // No label and showResult true, so the result has to come as a sheet. The poll is then called
    // directly instead of waiting for the timer.
    scene.center.StartPolling(QStringLiteral("custom sheet"), &parent, nullptr, true);
    scene.center.PollTimer_Action();
    EXPECT_EQ(scene.presenter->calls, QStringList{QStringLiteral("sheet ") + plain});
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    log.seek(logStart);
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(plain));
}

TEST(VersionCheck, UntrustedHttpsServerRefused) {
    QSslCertificate cert;
    QSslKey key;
    if (!makeSelfSignedCertificate(&cert, &key)) GTEST_SKIP() << "openssl tool missing";
    UpdateScene scene;
    UpdateTestServer server(cert, key);  // its certificate is trusted by nobody
    scene.pointAt(server);
    // Both routes would give a good "ja" result, so the certificate is the only reason left for
    // the error.
    server.setRoute(kInfo, {200, feedOf("0060")});
    server.setRoute(kDetails, {200, "x"});
    EXPECT_TRUE(scene.runCheck().startsWith(QStringLiteral("error")));
    EXPECT_EQ(server.requestCount(), 0);  // no request was sent over the untrusted connection
}

TEST(UpdatePolling, StatesLabelAndShowResultTable) {
    enum Source { Newer, Equal, Failing, Busy };
    struct Case {
        const char* name;
        Source source;
        bool label;
        bool showResult;
        bool updaterExists;
        QStringList calls;
    };
    const QString newer = CommonText::NewerRelease(), none = CommonText::NoUpdateAvailable(),
                  failed = CommonText::UpdateCheckError();
    // A newer release opens the window whatever showResult says, unless an updater already exists.
    // For "none" and "failed" a label takes the text and no sheet appears, even with showResult
    // true; without a label showResult decides between a sheet and silence. A busy check reports
    // nothing, not even to the label.
    const Case cases[] = {
        {"newer, no label", Newer, false, false, false, {"window custom sheet"}},
        {"newer, label", Newer, true, false, false, {"label " + newer, "window custom sheet"}},
        {"newer, updater exists", Newer, true, true, true, {"label " + newer}},
        {"none, label", Equal, true, true, false, {"label " + none}},
        {"none, no label, shown", Equal, false, true, false, {"sheet " + none}},
        {"none, no label, quiet", Equal, false, false, false, {}},
        {"failed, label", Failing, true, false, false, {"label " + failed}},
        {"failed, no label, shown", Failing, false, true, false, {"sheet " + failed}},
        {"failed, no label, quiet", Failing, false, false, false, {}},
        {"busy", Busy, true, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateScene scene;
        UpdateTestServer server;
        scene.pointAt(server);
        server.setRoute(kDetails, {200, "details"});
        switch (c.source) {
        case Newer: server.setRoute(kInfo, {200, feedOf("0060")}); break;
        case Equal: server.setRoute(kInfo, {200, feedOf("0059")}); break;
        case Failing: server.setRoute(kInfo, {404, "no"}); break;
        case Busy: server.setRoute(kInfo, {200, feedOf("0060"), {}, 4, true}); break;
        }
        auto check = App::VersionCheck();
        check->Start(false, 3);
        // A busy check must still be waiting when it is polled below, so it is not waited for; the
        // poll has to come within its 3 seconds.
        if (c.source != Busy) {
            ASSERT_TRUE(check->waitUntilDone(15000));
        }
        std::shared_ptr<Updater> existing;
        if (c.updaterExists) {
            // An earlier poll made the updater; a second poll must not make another.
            scene.center.StartPolling(QStringLiteral("custom sheet"), nullptr, nullptr, false);
            scene.center.PollTimer_Action();
            // Holding the first updater keeps it alive, so the later comparison cannot be fooled
            // by a new object at the same address.
            existing = scene.center.current();
            ASSERT_TRUE(existing);
            // Drops the window call of the first poll, leaving only what the second one does.
            scene.presenter->calls.clear();
        }
        QObject parent, label;
        scene.center.StartPolling(QStringLiteral("custom sheet"), &parent, c.label ? &label : nullptr, c.showResult);
        scene.center.PollTimer_Action();
        EXPECT_EQ(scene.presenter->calls, c.calls);
        EXPECT_EQ(scene.center.isPolling(), c.source == Busy);  // only a busy check keeps polling
        if (c.source == Newer) {
            ASSERT_TRUE(scene.center.current());
            EXPECT_EQ(scene.center.current()->info().version, QStringLiteral("4.9.50"));
            if (existing) {
                EXPECT_EQ(scene.center.current(), existing);
            }
        } else {
            EXPECT_FALSE(scene.center.current());
        }
        // Closes the held connection of the busy row, so its check ends with a cut-off feed.
        server.release();
        check->waitUntilDone(15000);
        if (c.source == Busy) {
            // Once the check has ended the next poll acts and stops.
            scene.center.PollTimer_Action();
            EXPECT_FALSE(scene.center.isPolling());
        }
    }
}

TEST(UpdatePolling, SecondStartReplacesTheTimer) {
    UpdateScene scene;
    UpdateTestServer server;
    scene.pointAt(server);
    server.setRoute(kInfo, {200, feedOf("0059")});
    // Leaves a finished "nein" result behind, so the first poll has something to report and stops.
    ASSERT_EQ(scene.runCheck(), QStringLiteral("nein"));
    QObject parent;
    scene.center.StartPolling(QStringLiteral("custom sheet"), &parent, nullptr, true);
    scene.center.StartPolling(QStringLiteral("own window"), &parent, nullptr, true);
    ASSERT_TRUE(scene.center.isPolling());
    // The 1001 ms timer fires on its own, once, and stops.
    ASSERT_TRUE(waitUntil([&] { return !scene.center.isPolling(); }, 30000));
    // The condition is never true, so this simply waits 1500 ms, longer than one timer interval. A
    // timer left over from the first start would fire in that time and add a second sheet.
    waitUntil([] { return false; }, 1500);
    EXPECT_EQ(scene.presenter->calls, QStringList{QStringLiteral("sheet ") + CommonText::NoUpdateAvailable()});
}

}  // namespace
