// Exceptions that nothing caught: prompt, log entry and report, and the program runs on.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "AppTestSupport.h"
#include "app/UnhandledException.h"
#include "core/TextConstants.h"

namespace {

// Pumps this thread's events until done() holds. After 30 seconds it gives up without a word, so
// only the caller's own condition tells the two endings apart.
void spinUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const QString kPrompt = QStringLiteral("An error occurred. To report the details choose from the Help menu");

TEST(UnhandledException, EmptyTextsBecomeNixAndTheReportHasSixMarkers) {
    TestEnv::constants();
    apptest::Reports reports;
    apptest::LogTail log;
    // A null message is the case under test: both the log entry and the report must show "nix" in
    // its place.
    RuntimeException e{QString()};
    EXPECT_TRUE(UnhandledException::Event_UnhandledException(e));
    const QString text = log.text();
    EXPECT_EQ(text.count(kPrompt), 1);
    EXPECT_TRUE(text.contains(QStringLiteral("exc:Error not handled(pos not available): \n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nnix"))) << text.toStdString();

    const QStringList sent = reports.texts(QStringLiteral("err("));
    ASSERT_EQ(sent.size(), 1);
    const QString r = sent.first();
    EXPECT_TRUE(r.startsWith(QStringLiteral("exc: (UNHANDLED)Error not handled@*@pos not available@*@RuntimeException@*@")))
        << r.toStdString();
    // The opening checked above already holds three markers, so three more follow it. The last one
    // ends the text, which means every field is closed by a marker, not merely separated.
    EXPECT_EQ(r.count(QStringLiteral("@*@")), 6);
    EXPECT_TRUE(r.endsWith(QStringLiteral("@*@")));
    EXPECT_TRUE(r.contains(QStringLiteral("@*@nix@*@")));
}

TEST(UnhandledException, TwoThrowingSlotsInARowAreBothReportedAndTheLoopRunsOn) {
    TestEnv::constants();
    apptest::Reports reports;
    apptest::LogTail log;
    // Receiver of the timers: when it is destroyed at the end of the test, timers still pending
    // are dropped, so no lambda runs later with references to dead locals.
    QObject context;
    QTimer::singleShot(0, &context, [] { throw IOException(QStringLiteral("first failure"), 5); });
    QTimer::singleShot(0, &context, [] { throw NilObjectException(QStringLiteral("second failure")); });
    bool ranAfter = false;
    // Due after both throwing timers, so it can set the flag only if event handling survived the
    // two exceptions.
    QTimer::singleShot(5, &context, [&] { ranAfter = true; });
    spinUntil([&] { return ranAfter; });
    EXPECT_TRUE(ranAfter);
    const QString text = log.text();
    EXPECT_EQ(text.count(kPrompt), 2);
    EXPECT_EQ(text.count(QStringLiteral("exc:Error not handled(pos not available): ")), 2);
    EXPECT_TRUE(text.contains(QStringLiteral("first failure")));
    EXPECT_TRUE(text.contains(QStringLiteral("second failure")));
    EXPECT_EQ(reports.texts(QStringLiteral("err(")).size(), 2);
}

TEST(UnhandledException, AThreadEndNeverReachesTheHandler) {
    TestEnv::constants();
    apptest::Reports reports;
    apptest::LogTail log;
    QObject context;
    bool done = false;
    QTimer::singleShot(0, &context, [] { throw ThreadEndException(); });
    // Fires after the throwing timer; without this wait the checks for no prompt and no report
    // could pass before anything was thrown.
    QTimer::singleShot(2, &context, [&] { done = true; });
    spinUntil([&] { return done; });
    EXPECT_FALSE(log.has(kPrompt));
    EXPECT_TRUE(reports.texts(QStringLiteral("err(")).isEmpty());
}

}  // namespace
