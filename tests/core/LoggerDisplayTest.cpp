// The display queue and drawing lines into the message grid and text areas.
#include "LoggerTestFakes.h"

namespace {

class LoggerDisplay : public LoggerFixture {};

// Puts the same value into red, green and blue, so grey(130) is 0x828282. The value must lie
// between 0 and 255, or it would spill into the next channel.
unsigned grey(int v) { return (unsigned(v) << 16) | (unsigned(v) << 8) | unsigned(v); }

TEST_F(LoggerDisplay, BurstDrawsOldestLinesWithoutFade) {
    // One call with six lines makes six entries in the display queue, which is what creates the
    // burst.
    Logger::lg(QStringLiteral("1\n2\n3\n4\n5\n6"), QStringLiteral("toUser"));
    drainDisplay();
    ASSERT_EQ(grid.rows.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const bool faded = i >= 2;  // the first two were drawn while five or more waited
        EXPECT_EQ(!grid.rows[i].fade.isEmpty(), faded);
        if (faded) {
            // The fade time of 450000 microseconds is divided by 255, whatever the number of
            // colours in the fade.
            EXPECT_DOUBLE_EQ(grid.rows[i].stepMicros, 450000.0 / 255.0);
        }
        EXPECT_EQ(grid.rows[i].color, 0x000000u);
        // The start colour is white for each row, including those drawn without a fade.
        EXPECT_EQ(grid.rows[i].startRgb, 0xFFFFFFu);
    }
    // Once the queue is empty the timer is off again.
    EXPECT_EQ(Logger::displayTimer()->mode(), 0);
}

TEST_F(LoggerDisplay, FirstDelayWordWinsOverAppendedBurstDelay) {
    const QString flags = QStringLiteral("toUser, FontCentered, Font*16*, Delay*200* FontBold");
    // In a burst this long the first line would lose its fade, because a delay is added behind the
    // caller's flags. The caller's own Delay word stands first and is the one that counts.
    Logger::lg(QStringLiteral("big\nw1\nw2\nw3\nw4"), flags);  // drawn while four others wait
    drainDisplay();
    ASSERT_EQ(grid.rows.size(), 5);
    const auto& r = grid.rows[0];
    ASSERT_FALSE(r.fade.isEmpty());
    // 200 stands for 10000000 microseconds here, which is 50000 for each unit, again divided by
    // 255.
    EXPECT_DOUBLE_EQ(r.stepMicros, 10000000.0 / 255.0);
    EXPECT_TRUE(r.style.bold);
    EXPECT_TRUE(r.style.centered);
    EXPECT_EQ(r.style.pointSize, 16);
    EXPECT_EQ(r.height, 16 + 2);  // nothing measured: the default row height plus 2
}

TEST_F(LoggerDisplay, EveryColourWordEndsOnItsExactColour) {
    struct Case {
        const char* flags;
        unsigned color;
    } cases[] = {{"toUser FontRed", 0xFF0000}, {"toUser FontBlue", 0x003CFF},
                 {"toUser FontGrey", 0x828282}, {"toUser", 0x000000}};
    // Delay*0* switches the fade off, and the colour must come out the same either way.
    for (const char* delay : {"", " Delay*0*"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.flags) + delay);
            // Emptied for each pass, so that row 0 is the line just logged.
            grid.rows.clear();
            Logger::lg(QStringLiteral("coloured"), QString::fromUtf8(c.flags) + QString::fromUtf8(delay));
            ASSERT_EQ(grid.rows.size(), 1);
            EXPECT_EQ(grid.rows[0].color, c.color);
            EXPECT_EQ(grid.rows[0].fade.isEmpty(), *delay != 0);
            if (!grid.rows[0].fade.isEmpty()) {
                // The last step of the fade is the final colour, so there is no jump at its end.
                EXPECT_EQ(grid.rows[0].fade.last(), c.color);
            }
        }
    }
}

TEST_F(LoggerDisplay, NoFadeInDebugModeOrForEmptyLine) {
    ExceptionReporter::debugMode = 1;
    Logger::lg(QStringLiteral("debugging"), QStringLiteral("toUser FontRed"));
    // Switched off before the second line, whose missing fade is then due to the empty text alone.
    ExceptionReporter::debugMode = 0;
    Logger::lg(QStringLiteral(" "), QStringLiteral("toUser FontRed"));
    ASSERT_EQ(grid.rows.size(), 2);
    EXPECT_TRUE(grid.rows[0].fade.isEmpty());
    EXPECT_EQ(grid.rows[1].text, QString());  // one blank is drawn as an empty row
    EXPECT_TRUE(grid.rows[1].fade.isEmpty());
    EXPECT_EQ(grid.rows[1].color, 0xFF0000u);
}

TEST_F(LoggerDisplay, DeleteAllLeavesTheNewLineAsOnlyRow) {
    Logger::lg(QStringLiteral("a\nb\nc"), QStringLiteral("toUser"));
    drainDisplay();
    Logger::lg(QStringLiteral("fresh"), QStringLiteral("toUser FontDeleteAll"));
    // The three old rows go in one clearing, and it happens before the new line is added;
    // otherwise that would be gone too.
    EXPECT_EQ(grid.clears, 1);
    EXPECT_EQ(grid.texts(), QStringList({"fresh"}));
}

TEST(LoggerGridFade, GreyFromWhiteStepsByFiveAndSnapsOntoTarget) {
    QList<unsigned> expected;
    // 250 down to 140 makes 23 steps, and the snap onto 130 is the 24th and last.
    for (int v = 250; v >= 140; v -= 5) expected << grey(v);
    expected << grey(130);  // 135 lies 5 above the target and snaps onto it
    EXPECT_EQ(Logger::gridFadeColours(0xFFFFFF, 0x828282), expected);
}

TEST(LoggerGridFade, SequencesEndOnTargetWithinFiftyTwoSteps) {
    struct Case {
        unsigned start, target;
        // The channel with the longest way sets the count. From 255 to 0 it takes 49 steps from
        // 250 down to 10, and the 50th goes straight to 0.
        int steps;
    } cases[] = {
        {0xFFFFFF, 0xFF0000, 50},  // green and blue run down to 5, then snap to 0
        {0xFFFFFF, 0x003CFF, 50},
        {0xFFFFFF, 0x000000, 50},
        {0x000000, 0xFFFFFF, 50},
        {0x828282, 0x828282, 1},  // already there: one step that stays on the target
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const QList<unsigned> seq = Logger::gridFadeColours(c.start, c.target);
        EXPECT_EQ(seq.size(), c.steps);
        EXPECT_EQ(seq.last(), c.target);
        unsigned prev = c.start;
        for (unsigned col : seq) {
            for (int shift : {16, 8, 0}) {
                const int d = std::abs(int((col >> shift) & 0xFF) - int((prev >> shift) & 0xFF));
                // A normal step changes a channel by 5. The last one may change it by 10, when the
                // value that would lie 5 away is replaced by the target.
                EXPECT_LE(d, 10);
                EXPECT_EQ(d % 5, 0);
            }
            prev = col;
        }
    }
}

TEST(LoggerGridFade, UnreachableTargetStopsAfterFiftyTwoSteps) {
    // 254 never lands 5 away from 130: the fade gives up and the final colour is set apart.
    const QList<unsigned> seq = Logger::gridFadeColours(0xFEFEFE, 0x828282);
    // The limit is what ends the sequence here, as it would otherwise wait for a match that never
    // comes.
    EXPECT_EQ(seq.size(), 52);
    EXPECT_NE(seq.last(), 0x828282u);
}

TEST(LoggerTextAreaFade, GreysFrom240To70) {
    const QList<unsigned> seq = Logger::textAreaFadeColours();
    // From 240 to 70 in steps of 5 makes (240 - 70) / 5 + 1 = 35 colours.
    ASSERT_EQ(seq.size(), 35);
    EXPECT_EQ(seq.first(), grey(240));
    EXPECT_EQ(seq.last(), grey(70));
}

TEST_F(LoggerDisplay, CallerTextAreaGetsTheLineAndFadesOnlyInRelease) {
    FakeTextArea area;
    for (bool release : {true, false}) {
        SCOPED_TRACE(release);
        ExceptionReporter::setGReleaseF(release);
        Logger::lg(QStringLiteral("progress"), QStringLiteral("toUser FontBlue FontBold"), &area);
        // Both passes write to the same area, so the newest paragraph is the one to check.
        const auto& p = area.paragraphs.last();
        EXPECT_EQ(p.text, QStringLiteral("progress"));
        EXPECT_TRUE(p.style.bold);
        // The colour word sets only the final colour. The fade itself is the same run of greys for
        // any colour.
        EXPECT_EQ(p.color, 0x003CFFu);
        EXPECT_EQ(p.fade.isEmpty(), !release);
        if (release) {
            EXPECT_EQ(p.fade, Logger::textAreaFadeColours());
            EXPECT_DOUBLE_EQ(p.stepMicros, 450000.0 / 255.0);
        }
        EXPECT_EQ(area.lastScroll, area.paragraphCount() - 1);
    }
    // A text area given by the caller takes the place of the message grid.
    EXPECT_TRUE(grid.rows.isEmpty());
}

TEST_F(LoggerDisplay, LongTextAreaIsCleanedBeforeTheNewLine) {
    FakeTextArea area;
    // The paragraphs are put in directly, so the area is already one over the limit of 150 when
    // the first line is logged.
    for (int i = 0; i < 151; ++i) area.paragraphs.append({QString::number(i), {}, 0, {}, 0});
    Logger::lg(QString(), QStringLiteral("toUser FontRed"), &area);
    ASSERT_EQ(area.paragraphs.size(), 3);
    EXPECT_EQ(area.paragraphs[0].text,
              QStringLiteral("Display is getting too long. Cleaned. Everything has been written to the logfile."));
    EXPECT_EQ(area.paragraphs[2].text, QStringLiteral(" "));  // an empty line is drawn as one blank
    EXPECT_EQ(area.paragraphs[2].color, 0xFF0000u);
    EXPECT_FALSE(area.paragraphs[2].fade.isEmpty());

    // 150 paragraphs are still kept.
    FakeTextArea kept;
    for (int i = 0; i < 150; ++i) kept.paragraphs.append({QString::number(i), {}, 0, {}, 0});
    Logger::lg(QStringLiteral("x"), QStringLiteral("toUser"), &kept);
    EXPECT_EQ(kept.paragraphs.size(), 151);
}

TEST_F(LoggerDisplay, NoLogWindowWritesCallChainEntryAndReport) {
    TestEnv::constants().logGrid = nullptr;
    Logger::lg(QStringLiteral("hidden"), QStringLiteral("toUser"));
    const QString log = withoutStamps(newLog());
    // The line itself is still logged before the complaint, so the text is not lost when there is
    // no window for it.
    EXPECT_TRUE(log.startsWith(QStringLiteral("hidden\nLog: no log window exists for: hidden ---Call chain is: ")))
        << log.toStdString();
    const QStringList reports = queuedTexts();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("Log: no log window exists for: hidden ---Call chain is: ")));
    // The queued report and the log entry carry the same text, call chain included.
    EXPECT_TRUE(log.contains(reports[0]));
}

// Fails on chosen texts with two kinds of exception: an IOException, which is to be reported, and
// an EndException, which is to pass through.
class ThrowingGrid : public FakeGrid {
public:
    QString fail;
    int appendRow(const QString& text, const LineStyle& style, int height, unsigned startRgb) override {
        // Thrown before the base class is called, so a failed line leaves no row behind.
        if (text == fail) throw IOException(QStringLiteral("no room"), 28);
        if (text == QStringLiteral("quit")) throw EndException();
        return FakeGrid::appendRow(text, style, height, startRgb);
    }
};

TEST_F(LoggerDisplay, DrawingFailureIsReportedAndNextLineStillDrawn) {
    ThrowingGrid bad;
    bad.fail = QStringLiteral("broken");
    TestEnv::constants().logGrid = &bad;
    Logger::lg(QStringLiteral("broken\nfine"), QStringLiteral("toUser"));
    drainDisplay();
    // The failure of the first line must not stop the queue, or the second would never be drawn.
    EXPECT_EQ(bad.texts(), QStringList({"fine"}));
    const QStringList reports = queuedTexts();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("exc:lg_out_sGrid@*@start@*@IOException@*@28@*@no room@*@")));

    // Called directly instead of through the queue, to show that the drawing function itself lets
    // EndException out where it reports an IOException.
    EXPECT_THROW(Logger::lg_out_sGrid(QStringLiteral("quit"), QStringLiteral("toUser"), &bad), EndException);
}

}  // namespace
