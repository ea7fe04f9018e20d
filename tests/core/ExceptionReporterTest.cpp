// ExceptionReporter::HandleException and SystemUtils::exceptionTexts.
#include "core/ExceptionReporter.h"

#include "core/TextConstants.h"
#include <stdexcept>
#include "LoggerTestFakes.h"

namespace {

class ExceptionHandling : public LoggerFixture {};

// The stack is set by hand so that the expected log and report texts can be spelled out frame by
// frame.
IOException sampleException() {
    IOException e(QStringLiteral("disk full"), 28);
    e.Stack = QStringList({"frameA", "frameB"});
    return e;
}

struct MatrixCase {
    bool verbose, release, send, showUser;
};

class ExceptionReporterMatrix : public LoggerFixture, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(ExceptionReporterMatrix, LogsSendsAndShowsAsAsked) {
    const MatrixCase c = GetParam();
    // The release mode is a static setting of ExceptionReporter and not an argument of the call,
    // so it has to be in place before HandleException runs.
    ExceptionReporter::setGReleaseF(c.release);
    ExceptionReporter::HandleException(sampleException(), QStringLiteral("MediaItem_copy"), QStringLiteral("copy"),
                                       c.send, c.verbose, c.showUser);

    const QString head = QStringLiteral("exc:MediaItem_copy(copy): ");
    const QString facts = QStringLiteral("\nIOException\n28\ndisk full");
    const QString stack = QStringLiteral("\nframeA\nframeB");
    QString expectedLog;
    // Verbose wins over the release mode: it logs the stack without a prefix in either mode. A
    // terse call outside release mode still gets the stack, marked with the prefix, and only terse
    // in release mode drops the frames.
    if (c.verbose) expectedLog = head + facts + stack;
    else if (!c.release) expectedLog = QStringLiteral("(Not gReleaseF): ") + head + facts + stack;
    else expectedLog = head + facts;
    expectedLog += QLatin1Char('\n');

    // The prompt appears when the caller asks for it, and outside release mode even when he does
    // not, then with the prefix. Only a quiet call in release mode leaves `shown` empty.
    const QString prompt = CommonText::ErrorReportPrompt(QString());
    QString shown;
    if (c.showUser) shown = prompt;
    else if (!c.release) shown = QStringLiteral("(Not gReleaseF): ") + prompt;
    // A prompt that is shown is also logged, as an entry of its own after the exception.
    if (!shown.isEmpty()) expectedLog += shown + QLatin1Char('\n');
    EXPECT_EQ(withoutStamps(newLog()), expectedLog);

    if (shown.isEmpty()) {
        EXPECT_TRUE(grid.rows.isEmpty());
    } else {
        // A fatal check, because the next two lines index the first row.
        ASSERT_EQ(grid.rows.size(), 1);
        EXPECT_EQ(grid.rows[0].text, shown);
        EXPECT_EQ(grid.rows[0].color, 0xFF0000u);
    }

    // The report depends on `send` alone. It carries the stack even where the log leaves it out,
    // joins its fields with @*@ and ends on an empty field.
    const QStringList expectedReports =
        c.send ? QStringList({"exc:MediaItem_copy@*@copy@*@IOException@*@28@*@disk full@*@frameA\nframeB@*@"})
               : QStringList();
    EXPECT_EQ(queuedTexts(), expectedReports);
}

std::vector<MatrixCase> allCases() {
    std::vector<MatrixCase> out;
    // The bits follow the member order of MatrixCase. For example 5 is binary 0101, which sets
    // verbose and send and gives the case name verbose_debug_send_quiet.
    for (int bits = 0; bits < 16; ++bits) out.push_back({bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8)});
    return out;
}

// GoogleTest needs a distinct name for each case, made of letters, digits and underscores; one
// word per flag ensures that.
INSTANTIATE_TEST_SUITE_P(All, ExceptionReporterMatrix, ::testing::ValuesIn(allCases()), [](const auto& test) {
    const MatrixCase& c = test.param;
    return std::string(c.verbose ? "verbose" : "terse") + (c.release ? "_release" : "_debug") +
           (c.send ? "_send" : "_nosend") + (c.showUser ? "_show" : "_quiet");
});

TEST_F(ExceptionHandling, EndAndThreadEndPassThroughUntouched) {
    // Caught and handed over: the very same exception object comes out.
    try {
        try {
            // All three flags are on in these calls, so the empty log, queue and grid checked at
            // the end show that the two end exceptions skip every kind of reporting.
            throw EndException();
        } catch (const RuntimeException& e) {
            try {
                ExceptionReporter::HandleException(e, QStringLiteral("m"), QStringLiteral("s"), true, true, true);
                ADD_FAILURE() << "not raised again";
            } catch (const EndException& again) {
                // Equal addresses prove a bare rethrow. Throwing `e` by value would make a copy,
                // cut down to RuntimeException, and the EndException handler would not catch it.
                EXPECT_EQ(&again, &e);
            }
        }
    } catch (...) {
        ADD_FAILURE() << "escaped";
    }
    // Handed over outside a catch block: raised as its own type.
    EXPECT_THROW(ExceptionReporter::HandleException(ThreadEndException(), "m", "s", true, true, true), ThreadEndException);
    EXPECT_THROW(ExceptionReporter::HandleException(EndException(), "m", "s", true, true, true), EndException);
    // Another exception in flight does not get raised in their place.
    try {
        // A bare rethrow would raise this IOException here, so the handler has to tell whether the
        // exception it was given is the one in flight.
        throw IOException(QStringLiteral("other"));
    } catch (const IOException&) {
        EXPECT_THROW(ExceptionReporter::HandleException(ThreadEndException(), "m", "s", true, true, true),
                     ThreadEndException);
    }
    EXPECT_EQ(newLog(), QString());
    EXPECT_TRUE(Logger::reportQueueSnapshot().isEmpty());
    EXPECT_TRUE(grid.rows.isEmpty());
}

TEST_F(ExceptionHandling, EmptyMessageAndStackAndStepReadNix) {
    RuntimeException e;
    e.Stack.clear();
    ExceptionReporter::HandleException(e, QStringLiteral("Run"), QString(), true, true, false);
    // Message and stack are replaced by nix when empty, while the empty step stays empty: nothing
    // stands between the first two separators, nor between the brackets in the log.
    EXPECT_EQ(queuedTexts(), QStringList({"exc:Run@*@@*@RuntimeException@*@0@*@nix@*@nix@*@"}));
    // Only the start is compared, since outside release mode a prompt line follows even when none
    // was asked for.
    EXPECT_TRUE(withoutStamps(newLog()).startsWith(QStringLiteral("exc:Run(): \nRuntimeException\n0\nnix\nnix\n")));
}

TEST_F(ExceptionHandling, ExceptionTextsTable) {
    NilObjectException nil(QStringLiteral("Nil device"), -1);
    nil.Stack = QStringList({"f1", "f2", "f3"});
    // The order is fixed: type name, number as text, message, then the frames joined by line
    // feeds.
    EXPECT_EQ(SystemUtils::exceptionTexts(&nil), QStringList({"NilObjectException", "-1", "Nil device", "f1\nf2\nf3"}));

    const RuntimeException foreign = toRuntimeException(std::runtime_error("boom"));
    EXPECT_EQ(SystemUtils::exceptionTexts(&foreign)[2], QStringLiteral("boom"));
    EXPECT_FALSE(SystemUtils::exceptionTexts(&foreign)[3].isEmpty());  // stack captured where wrapped
}

TEST_F(ExceptionHandling, ExceptionTextsWithoutExceptionReportItself) {
    // Even without an exception four entries come back, so callers may index 0 to 3. The mishap is
    // told in three places: a modal message, the log and the report queue.
    EXPECT_EQ(SystemUtils::exceptionTexts(nullptr), QStringList({"nix", "", "", ""}));
    EXPECT_EQ(modals,
              QStringList({"Handle Exception Error: Please send the application logfile to the author, thank you!"}));
    EXPECT_EQ(withoutStamps(newLog()), QStringLiteral("HANDLEEXCEPTION ERROR\n"));
    EXPECT_EQ(queuedTexts(), QStringList({"HANDLEEXCEPTION ERROR"}));
}

TEST_F(ExceptionHandling, EntryLinesFollowTheDebugLevels) {
    struct Case {
        int general, area;
        // General level 0 silences both lines. The entry line also needs a non-zero area level,
        // whereas the early-leave line takes no area and follows the general level alone.
        const char* expected;
    } cases[] = {
        {0, 0, ""},
        {0, 1, ""},
        {1, 0, ".MethodLeavedEarly:Open(pr)\n"},
        {1, 1, "MethodEntered: Open\n.MethodLeavedEarly:Open(pr)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.general * 10 + c.area);
        // The log grows from row to row, so each row reads only what was written after this size.
        const qint64 before = logSize();
        ExceptionReporter::debugLevelGeneral = c.general;
        ExceptionReporter::logEntered(QStringLiteral("Open"), c.area);
        ExceptionReporter::logLeftEarly(QStringLiteral("Open"), QStringLiteral("pr"));
        // Set back at once because the level is static and would affect whatever logs next.
        ExceptionReporter::debugLevelGeneral = 0;
        QFile f(TestEnv::constants().logFile.posixPath());
        QString written;  // nothing logged yet in this process: no file at all
        if (f.open(QIODevice::ReadOnly)) {
            f.seek(before);
            written = QString::fromUtf8(f.readAll());
        }
        EXPECT_EQ(withoutStamps(written), QString::fromUtf8(c.expected));
    }
}

}  // namespace

namespace {

// A failure while reporting (here: no constants yet, so every log call throws) never leaves
// the handler: the caller's catch block would otherwise end the process. The report is
// dropped and the failure goes to stderr.
TEST_F(ExceptionHandling, AFailureWhileReportingStaysInsideTheHandler) {
    App::setConstants(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(ExceptionReporter::HandleException(sampleException(), QStringLiteral("MediaItem_copy"),
                                                       QStringLiteral("copy"), true, true, true));
    const std::string err = testing::internal::GetCapturedStderr();
    // Both failures must reach stderr: the exception that was being reported and the one that
    // stopped the reporting.
    EXPECT_NE(err.find("MediaItem_copy(copy): disk full"), std::string::npos) << err;
    EXPECT_NE(err.find("App.Constants is Nil"), std::string::npos) << err;
    // The end exceptions still get out without constants, so they are sorted out before anything
    // is logged.
    EXPECT_THROW(ExceptionReporter::HandleException(EndException(), QStringLiteral("m"),
                                                    QStringLiteral("s"), true, true, true),
                 EndException);
    TestEnv::constants();
}

}  // namespace
