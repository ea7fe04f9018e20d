// Remote reports: their addresses, the queue and the timer that sends them.
#include "core/LoggerInternal.h"
#include "LoggerTestFakes.h"
#include "support/LoopbackHttpServer.h"

namespace {

// Follows a remote report from sendErrMsg, sendMsg or sendStatMsg through the address built for
// it, the queue it waits in and the timer that sends it. The fixture supplies a loopback base
// address and collects sent addresses in a list; two tests switch to the real sender and read the
// request lines a local server received. While no events run the queue stands still, so tests can
// inspect a snapshot or step through it with fireNow(). The last test needs no fixture and checks
// only how an address is rewritten for sending.
class LoggerReports : public LoggerFixture {};

// ">>>???a" encodes to "Pj4+Pz8/YQ==": all three characters that need escaping in a query.
const QString kAwkwardText = QStringLiteral(">>>???a");
// In the address + becomes %2B, / becomes %2F and = becomes %3D. The eco64start and eco64end marks
// around the payload are what reportText() searches for.
const QString kAwkwardPayload = QStringLiteral("eco64startPj4%2BPz8%2FYQ%3D%3Deco64end");

TEST_F(LoggerReports, ReportsOfThreeKindsReachTheServerInOrder) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    // Must be set before the first report, because the queue holds finished addresses that already
    // contain the base.
    TestEnv::constants().serverBaseURL = server.origin() + QStringLiteral("/app_qo/");
    Logger::setReportSender(nullptr);  // the real sender, on loopback

    Logger::sendErrMsg(kAwkwardText);
    Logger::sendMsg(kAwkwardText);
    // An empty text is still sent, with nothing between the two marks.
    Logger::sendStatMsg(QString());
    ASSERT_TRUE(server.waitForRequests(3));
    const QString head = QStringLiteral("GET /app_qo/ruva_zo.dev?daten=");
    EXPECT_EQ(server.requestLines(),
              QStringList({head + "err(0059):" + kAwkwardPayload + " HTTP/1.1",
                           head + "msg(0059):" + kAwkwardPayload + " HTTP/1.1",
                           head + "stat(0059):eco64starteco64end HTTP/1.1"}));
    EXPECT_EQ(Logger::reportTimer()->mode(), 0);
    EXPECT_TRUE(Logger::reportQueueSnapshot().isEmpty());
}

TEST_F(LoggerReports, LongReportIsCutTo60000Base64Characters) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.isListening());
    TestEnv::constants().serverBaseURL = server.origin() + QStringLiteral("/app_qo/");

    // Base64 turns 3 bytes into 4 characters, so 45000 bytes give exactly 60000 without padding.
    // Four bytes more would give 60008 and are cut, while 44999 bytes also give 60000, the last
    // one being "=". As 60000 is a multiple of 4, the cut text still decodes.
    const QString exact(45000, QLatin1Char('a'));
    Logger::sendErrMsg(exact);
    Logger::sendErrMsg(exact + QStringLiteral("bbbb"));
    Logger::sendErrMsg(exact.left(44999));
    const QStringList urls = Logger::reportQueueSnapshot();
    ASSERT_EQ(urls.size(), 3);
    EXPECT_EQ(urls[0], urls[1]);  // cut to the same first 45000 bytes
    EXPECT_EQ(reportText(urls[0]), exact);
    EXPECT_EQ(reportText(urls[2]), exact.left(44999));

    Logger::setReportSender(nullptr);
    Logger::reportTimer()->setMode(AppTimer::ModeMultiple);
    ASSERT_TRUE(server.waitForRequests(3));
    const QString line = server.requestLines().first();
    const QString payload = line.section(QLatin1String("eco64start"), 1).section(QLatin1String("eco64end"), 0, 0);
    // Text made only of "a" encodes to repeated "YWFh", which needs no percent escapes, so the
    // length on the wire equals the base64 length.
    EXPECT_EQ(payload.size(), 60000);
    EXPECT_EQ(payload, QString::fromLatin1(exact.toUtf8().toBase64()));
}

TEST_F(LoggerReports, MultiByteTextIsEncodedAsUtf8) {
    Logger::sendMsg(QStringLiteral("Grüße ♫"));
    EXPECT_EQ(queuedTexts(), QStringList({QStringLiteral("Grüße ♫")}));
}

TEST_F(LoggerReports, ErrorAndMessageReportsDifferOnlyInKind) {
    Logger::sendErrMsg(QStringLiteral("same text"));
    Logger::sendMsg(QStringLiteral("same text"));
    const QStringList urls = Logger::reportQueueSnapshot();
    ASSERT_EQ(urls.size(), 2);
    QString err = urls[0];
    EXPECT_EQ(err.replace(QStringLiteral("daten=err("), QStringLiteral("daten=msg(")), urls[1]);
    EXPECT_TRUE(urls[0].startsWith(QStringLiteral("http://127.0.0.1:9/app_qo/ruva_zo.dev?daten=err(0059):eco64start")));
}

TEST_F(LoggerReports, QueryPrefixSitsBetweenScriptAndParameter) {
    AppConstants& c = TestEnv::constants();
    c.reportQueryPrefix = QStringLiteral("v=2&");
    Logger::sendStatMsg(QStringLiteral("x"));
    // TearDown does not restore this field, so it is cleared here, ahead of the ASSERT that could
    // leave the test early. The queued address keeps the prefix it was built with.
    c.reportQueryPrefix.clear();
    ASSERT_EQ(Logger::reportQueueSnapshot().size(), 1);
    EXPECT_TRUE(Logger::reportQueueSnapshot()[0].startsWith(
        QStringLiteral("http://127.0.0.1:9/app_qo/ruva_zo.dev?v=2&daten=stat(0059):eco64start")));
}

TEST_F(LoggerReports, ReportsAreDroppedOfflineOrWithoutServer) {
    struct Case {
        const char* name;
        QString base;
        bool online;
        // The three unusable addresses are refused before the network is asked, hence 0 checks
        // although it would answer yes. Only the offline case gets as far as the check.
        int expectedChecks;
    } cases[] = {
        {"offline", QStringLiteral("http://127.0.0.1:9/app_qo/"), false, 1},
        {"shipped host", QStringLiteral("http://ferrylark.invalid/app_qo/"), true, 0},
        {"other reserved host", QStringLiteral("http://reports.example.INVALID/app_qo/"), true, 0},
        {"no host", QString(), true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Logger::resetForTests();
        TestEnv::constants().serverBaseURL = c.base;
        int checks = 0;
        Logger::setOnlineCheck([&checks, &c] {
            ++checks;
            return c.online;
        });
        Logger::sendErrMsg(QStringLiteral("dropped"));
        EXPECT_EQ(checks, c.expectedChecks);
        EXPECT_TRUE(Logger::reportQueueSnapshot().isEmpty());
        ASSERT_NE(Logger::reportTimer(), nullptr);  // made by the first report in any case
        EXPECT_EQ(Logger::reportTimer()->mode(), 0);
    }
}

TEST_F(LoggerReports, OneReportPerTickInQueueOrder) {
    Logger::sendMsg(QStringLiteral("first"));
    Logger::sendMsg(QStringLiteral("second"));
    AppTimer* timer = Logger::reportTimer();
    EXPECT_EQ(timer->mode(), 2);
    timer->fireNow();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(reportText(sent[0]), QStringLiteral("first"));
    EXPECT_EQ(timer->mode(), 2);
    timer->fireNow();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(reportText(sent[1]), QStringLiteral("second"));
    // The tick that sends the last report also stops the timer; no extra tick on an empty queue is
    // needed.
    EXPECT_EQ(timer->mode(), 0);
}

TEST(LoggerReportAddress, SentOverHttpsExceptOnLoopback) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"http://reports.example.com/app_qo/ruva_zo.dev?daten=x", "https://reports.example.com/app_qo/ruva_zo.dev?daten=x"},
        {"HTTP://reports.example.com/a", "https://reports.example.com/a"},
        {"https://reports.example.com/a", "https://reports.example.com/a"},
        {"http://127.0.0.1:8080/app_qo/x", "http://127.0.0.1:8080/app_qo/x"},
        {"http://localhost/app_qo/x", "http://localhost/app_qo/x"},
        {"http://[::1]:81/x", "http://[::1]:81/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Logger::detail::sendableReportUrl(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

}  // namespace
