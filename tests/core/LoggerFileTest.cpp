// Log entries in the log file, flag words and the failure paths of Logger::lg.
#include <QRegularExpression>
#include <thread>

#include "core/LoggerInternal.h"
#include "core/TextConstants.h"
#include "LoggerTestFakes.h"

namespace {

// Drives Logger::lg with varied messages, flag words and unusable log files, and checks what
// reaches the file, the fake grid and the report queue. Most tests use LoggerFixture, whose SetUp
// resets the logger, captures reports and message boxes and notes the log's size, so that newLog()
// returns just what a test added. Tests that need exact bytes pass a file of their own; the others
// use the default log and strip the stamps. No test here runs an event loop: screen lines are
// drained by hand and reports are read as a snapshot of the queue. The closing tables check the
// flag parsing alone.
class LoggerFile : public LoggerFixture {};

// A file that cannot be opened gives an empty array, just as an empty file does, so a test that
// must tell them apart has to ask exists() as well.
QByteArray readAll(const FolderItem& f) {
    QFile file(f.posixPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The pattern takes in the blank after the time, so cutting off the match, 20 characters as in
// "2001.02.03 04:05:06 ", leaves the bare message.
const QRegularExpression kStampedLine(QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2} "));

struct EntryCase {
    const char* name;
    QVariant message;
    QString flags;
    bool dated;           // the entry starts with a date stamp
    QByteArray expected;  // the file's bytes after the stamp; empty: no file at all
};

class LoggerFileEntries : public LoggerFixture, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(LoggerFileEntries, WritesOneEntryPerCall) {
    const EntryCase& c = GetParam();
    // The no-file check below means something only if this file is absent before the call, hence a
    // separate folder instead of the shared default log.
    const FolderItem file = TestEnv::freshFolder("log").child("entries.log");
    Logger::lg(c.message, c.flags, nullptr, file);
    QByteArray bytes = readAll(file);
    // These rows return here, so their dated value is not looked at.
    if (c.expected.isEmpty()) {
        EXPECT_FALSE(file.exists()) << bytes.constData();
        return;
    }
    const QString text = QString::fromUtf8(bytes);
    const auto m = kStampedLine.match(text);
    EXPECT_EQ(m.hasMatch(), c.dated) << text.toStdString();
    // The length is counted in QString characters but applied to bytes. That works because the
    // stamp is pure ASCII; a match reaching into the message could cut a multi-byte character in
    // two.
    if (m.hasMatch()) bytes = bytes.mid(m.capturedLength());
    EXPECT_EQ(bytes, c.expected);
}

// An empty message and a single blank both become " \n" without a stamp, and a message of several
// lines gets one stamp at its start. In the utf8 row the literal is split after \x9F, since the
// "e" that follows would otherwise be read as another hex digit. The last argument turns the name
// field into part of the test name, so names must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, LoggerFileEntries,
    ::testing::Values(
        EntryCase{"plain", QStringLiteral("Device read."), "", true, "Device read.\n"},
        EntryCase{"withoutDate", QStringLiteral("no stamp"), "withoutDate", false, "no stamp\n"},
        EntryCase{"withoutDateAnyCase", QStringLiteral("no stamp"), "sendnothing, WITHOUTdate", false, "no stamp\n"},
        EntryCase{"empty", QString(), "", false, " \n"},
        EntryCase{"oneBlank", QStringLiteral(" "), "", false, " \n"},
        EntryCase{"multiLine", QStringLiteral("first\nsecond\nthird"), "", true, "first\nsecond\nthird\n"},
        EntryCase{"utf8", QStringLiteral("Grüße – ♫"), "", true, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE2\x99\xAB\n"},
        EntryCase{"number", QVariant(42), "", true, "42\n"},
        EntryCase{"toUserOnly", QStringLiteral("screen only"), "toUserOnly", true, ""},
        EntryCase{"toUserOnlyAnyCase", QStringLiteral("screen only"), "TOUSERONLY FontRed", true, ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LoggerFile, EntriesAreAppendedInCallOrder) {
    const FolderItem file = TestEnv::freshFolder("log").child("order.log");
    Logger::lg(QStringLiteral("one"), QStringLiteral("withoutDate"), nullptr, file);
    // Needs no withoutDate: an empty message is written as an unstamped blank line, so the whole
    // file can be compared without removing stamps.
    Logger::lg(QString(), QString(), nullptr, file);
    Logger::lg(QStringLiteral("three"), QStringLiteral("withoutDate"), nullptr, file);
    EXPECT_EQ(readAll(file), QByteArray("one\n \nthree\n"));
}

TEST_F(LoggerFile, ToUserQueuesEveryLineWithTheWholeFlagText) {
    Logger::lg(QStringLiteral("a\nb\nc"), QStringLiteral("toUser FontBlue"));
    // On the main thread the first line is drawn at once; the timer takes over the rest.
    EXPECT_EQ(grid.texts(), QStringList({"a"}));
    // Of the three lines "a" is already drawn, which leaves "b" and "c" waiting.
    EXPECT_EQ(Logger::displayQueueCount(), 2);
    ASSERT_NE(Logger::displayTimer(), nullptr);
    EXPECT_EQ(Logger::displayTimer()->mode(), 2);
    drainDisplay();
    EXPECT_EQ(grid.texts(), QStringList({"a", "b", "c"}));
    // FontBlue was given once for the whole call, yet each of the three rows must carry its
    // colour.
    for (const auto& r : grid.rows) EXPECT_EQ(r.color, 0x003CFFu);
    // drainDisplay() stops as soon as the queue is empty, so the action that took the last line
    // must itself have set the mode back to 0.
    EXPECT_EQ(Logger::displayTimer()->mode(), 0);
    EXPECT_EQ(withoutStamps(newLog()), QStringLiteral("a\nb\nc\n"));
}

TEST_F(LoggerFile, EmptyMessageToUserGivesBlankEntryAndOneEmptyLine) {
    Logger::lg(QString(), QStringLiteral("toUser"));
    EXPECT_EQ(newLog(), QStringLiteral(" \n"));
    ASSERT_EQ(grid.rows.size(), 1);
    // The blank that stands for an empty message belongs to the file alone; the grid row gets the
    // empty text.
    EXPECT_EQ(grid.rows[0].text, QString());
    EXPECT_EQ(Logger::displayQueueCount(), 0);
    EXPECT_EQ(Logger::displayTimer()->mode(), 0);
}

TEST_F(LoggerFile, SendFlagsQueueMessageReportThenErrorReport) {
    Logger::lg(QStringLiteral("two\nlines"), QStringLiteral("SENDERRMSG sendmsg"));
    const QStringList urls = Logger::reportQueueSnapshot();
    ASSERT_EQ(urls.size(), 2);
    // The message report comes first although SENDERRMSG stands first in the flags, so the order
    // is fixed by lg and not by the text. The odd spelling also shows that case does not matter.
    EXPECT_EQ(reportKind(urls[0]), QStringLiteral("msg(0059)"));
    EXPECT_EQ(reportKind(urls[1]), QStringLiteral("err(0059)"));
    EXPECT_EQ(queuedTexts(), QStringList({"two\nlines", "two\nlines"}));
    EXPECT_TRUE(grid.rows.isEmpty());
}

TEST_F(LoggerFile, MissingLogFileGoesToDebugLogAndErrorReport) {
    // TearDown puts the saved log file back, so later tests are not affected.
    TestEnv::constants().logFile = FolderItem();
    Logger::lg(QStringLiteral("lost entry"));
    EXPECT_EQ(debugLog, QStringList({"Error: Could not open Logfile."}));
    const QStringList reports = queuedTexts();
    ASSERT_EQ(reports.size(), 1);
    // The fields are joined by "@*@": the method, the step it had reached and the exception's
    // type. A null file item gives NilObjectException, while the folder in the next test exists
    // but cannot be opened and gives IOException.
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("exc:lg_out@*@start@*@NilObjectException@*@"))) << reports[0].toStdString();
    EXPECT_TRUE(reports[0].endsWith(QStringLiteral("@*@")));
}

TEST_F(LoggerFile, UnwritableLogFileIsReportedNotThrown) {
    const FolderItem folder = TestEnv::freshFolder("not-a-file");  // a folder cannot be opened for appending
    EXPECT_NO_THROW(Logger::lg(QStringLiteral("x"), QString(), nullptr, folder));
    const QStringList reports = queuedTexts();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("exc:lg_out@*@start@*@IOException@*@")));
}

// A failing network check inside the "send s" step: the failure is reported and logged;
// the message box appears only when the call came from the main thread.
TEST_F(LoggerFile, FailureInsideLgIsReportedLoggedAndShownOnlyOnMainThread) {
    for (bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "worker" : "main");
        // Clears the report of the previous round, so that each round can expect exactly one. The
        // message-box handler from SetUp is not set again and has to survive this reset.
        Logger::resetForTests();
        modals.clear();
        int calls = 0;
        Logger::setReportSender([](const QString&) {});
        Logger::setOnlineCheck([&calls] {
            // Only the first check throws. The later ones answer yes, so that the report about the
            // failure can itself be queued.
            if (++calls == 1) throw IOException(QStringLiteral("resolver broke"), 7);
            return true;
        });
        // newLog() would return the entries of both rounds, so each round notes its own starting
        // point.
        const qint64 before = logSize();
        if (onWorker) std::thread([] { Logger::lg(QStringLiteral("hello"), QStringLiteral("sendMsg")); }).join();
        else Logger::lg(QStringLiteral("hello"), QStringLiteral("sendMsg"));

        const QStringList reports = queuedTexts();
        ASSERT_EQ(reports.size(), 1);
        EXPECT_TRUE(reports[0].startsWith(QStringLiteral("exc:lg (prepare)@*@send s@*@IOException@*@7@*@resolver broke@*@")));
        QFile f(TestEnv::constants().logFile.posixPath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        f.seek(before);
        const QString log = withoutStamps(QString::fromUtf8(f.readAll()));
        // "hello" stands before the failure entry: a send step that breaks does not cost the log
        // the original message.
        EXPECT_TRUE(log.startsWith(QStringLiteral("hello\nlg (prepare)@*@send s@*@IOException@*@7@*@resolver broke@*@")))
            << log.toStdString();
        EXPECT_EQ(modals, onWorker ? QStringList() : QStringList({CommonText::LogEntryFailed(QString())}));
    }
}

TEST_F(LoggerFile, EndExceptionPassesThroughLgAndThreadEndIsSwallowed) {
    Logger::setOnlineCheck([] () -> bool { throw EndException(); });
    EXPECT_THROW(Logger::lg(QStringLiteral("x"), QStringLiteral("sendMsg")), EndException);
    Logger::setOnlineCheck([] () -> bool { throw ThreadEndException(); });
    EXPECT_NO_THROW(Logger::lg(QStringLiteral("x"), QStringLiteral("sendMsg")));
    // There is no reset between the two calls, so this covers both: neither exception is turned
    // into a report.
    EXPECT_TRUE(Logger::reportQueueSnapshot().isEmpty());
}

TEST(LoggerWithoutConstants, CallBeforeConstantsExistReachesTheCaller) {
    TestEnv::constants();
    App::setConstants(nullptr);
    // With a missing log file lg handles the NilObjectException itself; without the constants the
    // same type reaches the caller.
    EXPECT_THROW(Logger::lg(QStringLiteral("too early")), NilObjectException);
    EXPECT_THROW(Logger::sendErrMsg(QStringLiteral("too early")), NilObjectException);
    // The tests that follow may run in the same process, so a usable constants object has to be in
    // place again before this one ends.
    auto fresh = std::make_shared<AppConstants>();
    App::setConstants(fresh);
    fresh->init();
    Logger::resetForTests();
}

// A consequence to keep in mind is that toUserOnly also counts as toUser. The two send words do
// not contain each other, because "Err" splits sendErrMsg, so each can be set alone.
TEST(LoggerFlags, FlagWordsAreSubstringsWithoutRegardToCase) {
    struct Case {
        const char* flags;
        const char* word;
        bool has;
    } cases[] = {
        {"toUserOnly", "toUser", true},        {"TOUSER", "toUser", true},
        {"toUser,FontRed", "fontred", true},   {"sendErrMsg", "sendMsg", false},
        {"sendMsg", "sendErrMsg", false},      {"", "toUser", false},
        {"xxwithoutdatexx", "withoutDate", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Logger::hasFlag(QString::fromUtf8(c.flags), QString::fromUtf8(c.word)), c.has) << c.flags << " / " << c.word;
}

TEST(LoggerFlags, StyleWordsTable) {
    TestEnv::constants();
    struct Case {
        const char* flags;
        unsigned color;
        // FontBig and FontSmall are fixed sizes, and FontSmall wins over Font*20*. Of several
        // Font*n* words the first counts, 16.9 is cut to 16, and text that is no number gives 0,
        // not the default 12.
        int size;
        bool bold, centered, deleteAll;
        // Delay*n* is worth n times 50000, so 3 gives 150000 and 200 gives 10000000; the default
        // 450000 equals n = 9. The first Delay word wins, and "soon" counts as 0.
        double fadeMicros;
    } cases[] = {
        {"", 0x000000, 12, false, false, false, 450000},
        {"toUser FontRed", 0xFF0000, 12, false, false, false, 450000},
        {"fontblue", 0x003CFF, 12, false, false, false, 450000},
        {"FONTGREY", 0x828282, 12, false, false, false, 450000},
        {"FontGrey FontRed", 0xFF0000, 12, false, false, false, 450000},  // list order, not text order
        {"FontBig", 0x000000, 14, false, false, false, 450000},
        {"FontSmall", 0x000000, 11, false, false, false, 450000},
        {"Font*16*", 0x000000, 16, false, false, false, 450000},
        {"font*16.9*", 0x000000, 16, false, false, false, 450000},
        {"Font*20* Font*8*", 0x000000, 20, false, false, false, 450000},
        {"FontSmall Font*20*", 0x000000, 11, false, false, false, 450000},
        {"Font*big*", 0x000000, 0, false, false, false, 450000},
        {"Delay*0*", 0x000000, 12, false, false, false, 0},
        {"delay*3*", 0x000000, 12, false, false, false, 150000},
        {"Delay*200* Delay*0*", 0x000000, 12, false, false, false, 10000000},
        {"Delay*soon*", 0x000000, 12, false, false, false, 0},
        {"FontBold FontCentered FontDeleteAll", 0x000000, 12, true, true, true, 450000},
        {"toUser, FontCentered, Font*16*, Delay*200* FontBold", 0x000000, 16, true, true, false, 10000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        const LineStyle s = Logger::lineStyle(QString::fromUtf8(c.flags));
        EXPECT_EQ(s.colorRgb, c.color);
        EXPECT_EQ(s.pointSize, c.size);
        EXPECT_EQ(s.bold, c.bold);
        EXPECT_EQ(s.centered, c.centered);
        EXPECT_EQ(s.deleteAll, c.deleteAll);
        EXPECT_DOUBLE_EQ(s.fadeMicros, c.fadeMicros);
    }
}

}  // namespace
