// Stopwatch lines, with clocks the test moves by hand.
#include "core/Stopwatch.h"

#include <memory>

#include "core/SystemUtils.h"
#include "LoggerTestFakes.h"

namespace {

class StopwatchLines : public LoggerFixture {};

// Date moves in seconds and micros in microseconds: adding 3 to one reads as 3 lap seconds, adding
// 1500000 to the other as 1.5.
struct ManualClocks {
    std::shared_ptr<double> date = std::make_shared<double>(1000000.0);
    std::shared_ptr<double> micros = std::make_shared<double>(5000000.0);
    Stopwatch::Clocks clocks() const {
        // The lambdas copy the shared pointers, not the numbers, so a stopwatch built earlier sees
        // each later step of the test's clocks.
        auto d = date;
        auto m = micros;
        return {[d] { return *d; }, [m] { return *m; }};
    }
};

QString timeText(int seconds) { return SystemUtils::secondsToTimeText(seconds, false, false); }

TEST_F(StopwatchLines, StopwatchLinesWithAndWithoutLabel) {
    ManualClocks t;
    Stopwatch w(t.clocks());
    *t.date += 3;
    *t.micros += 1500000;
    w.lapSeconds(QStringLiteral("scan"));
    w.lapSeconds(QString());
    w.lapMicroSeconds(QStringLiteral("read"));
    // Without a label the two laps differ: the seconds lap changes its wording to "it took.",
    // while this one keeps "for: " with its trailing blank.
    w.lapMicroSeconds(QString());
    EXPECT_EQ(grid.texts(), QStringList({timeText(3) + " lap seconds for: scan", timeText(3) + " lap seconds it took.",
                                         "1.5 lap seconds for: read", "1.5 lap seconds for: "}));
    // Logged with "toUser": the log file has the same lines.
    EXPECT_EQ(withoutStamps(newLog()), grid.texts().join('\n') + '\n');
}

TEST_F(StopwatchLines, StopwatchRestartsOnlyItsOwnClock) {
    ManualClocks t;
    Stopwatch w(t.clocks());
    *t.date += 10;
    *t.micros += 2000000;
    // Reports 10 and moves the start of the date clock alone. The microsecond start stays at
    // construction, so the later lap there gives 2000000 + 250000, or 2.25 seconds.
    w.elapsedSeconds_restart(QStringLiteral("copy"));
    *t.date += 4;
    *t.micros += 250000;
    w.lapSeconds(QStringLiteral("after restart"));     // from the restart: 4
    w.lapMicroSeconds(QStringLiteral("untouched"));     // from construction: 2.25
    // Reports the same 2.25 and then starts that clock anew, which is why a further 500000 reads
    // as 0.5.
    w.elapsedMicroSeconds_restart(QStringLiteral("micro"));
    *t.micros += 500000;
    w.lapMicroSeconds(QStringLiteral("after micro restart"));
    w.lapSeconds(QStringLiteral("laps never restart"));  // still 4
    EXPECT_EQ(grid.texts(), QStringList({timeText(10) + " for: copy", timeText(4) + " lap seconds for: after restart",
                                         "2.25 lap seconds for: untouched", "2.25 seconds for: micro",
                                         "0.5 lap seconds for: after micro restart",
                                         timeText(4) + " lap seconds for: laps never restart"}));
}

}  // namespace
