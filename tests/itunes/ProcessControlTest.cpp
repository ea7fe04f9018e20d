// Finding, testing, quitting iTunes, the restart check and the version, on fakes.
#include <QFileInfo>

#include "core/Globals.h"
#include "BridgeFixture.h"
#include "core/App.h"

namespace {

// These tests drive an ITunesBridge against a fake script engine, process table, registry and
// sleeper, so no real iTunes is needed. Most of them walk a table of cases: a row sets up the
// fakes, calls one bridge method, then compares the result with the log lines, waits and signals
// the fakes recorded. Those records accumulate, so a case either clears them or remembers their
// size before the call. The bridge keeps state of its own, such as the version and the recorded
// start time; tests that need a clean start build a new bridge, while the restart check
// deliberately shares one across its steps.
class ProcessControl : public BridgeFixture {};

// A bridge whose "itunes_responsive" does not compile, so its runs fail.
class BrokenResponsiveBridge : public ITunesBridge {
public:
    BrokenResponsiveBridge() : ITunesBridge(DeviceLayer::program()) {}

protected:
    // Only the handler's opening line is replaced, by one without its closing parenthesis; the
    // rest stays as the base class supplies it, so the source must have at least one line.
    QStringList responsiveLines() const override {
        QStringList l = responsiveSource();
        l[0] = QStringLiteral("on itunes_responsive(TimeoutSeconds");
        return l;
    }
};

TEST_F(ProcessControl, ResponsivenessTriesSleepsOnlyOnWorkersAndStopsAtRunErrors) {
    struct Case {
        const char* what;
        bool running;
        QStringList answers;  // the handler's results in turn; "!" fails the run
        int tries;
        bool worker;
        bool expected;
        int blue;    // "iTunes does not respond..." lines
        int again;   // "Trying again..." lines
        int sleeps;  // 2000 ms waits
        int runs;
    };
    // A failed try logs the "does not respond" line, and "Trying again..." follows only if another
    // try is left, so one try gives 1 and 0. The wait belongs to the failed try itself: on a
    // worker even the last one sleeps, on the main thread none does. An empty reply counts as a
    // failed try, while a run error ends the loop with no further try or wait.
    const Case cases[] = {
        {"not running", false, {"true"}, 3, true, false, 0, 0, 0, 0},
        {"true at once", true, {"true"}, 3, true, true, 0, 0, 0, 1},
        {"true at try 2, worker", true, {"false", "true"}, 3, true, true, 1, 1, 1, 2},
        {"true at try 2, main thread", true, {"false", "true"}, 3, false, true, 1, 1, 0, 2},
        {"never, one try, worker", true, {"false"}, 1, true, false, 1, 0, 1, 1},
        {"no value, two tries, main", true, {"", ""}, 2, false, false, 2, 1, 0, 2},
        {"run error ends it", true, {"!"}, 3, true, false, 0, 0, 0, 0},
        {"no tries", true, {"true"}, 0, true, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool broken = c.answers.first() == QStringLiteral("!");
        bridge = broken ? std::make_shared<BrokenResponsiveBridge>() : std::make_shared<ITunesBridge>(DeviceLayer::program());
        // The sleeper belongs to the bridge, so it has to be installed again for the new one; it
        // records the wait instead of really sleeping.
        bridge->setSleeper([this](int ms, bool events) { waits.push_back({ms, events}); });
        waits.clear();
        engine->clearCalls();
        if (c.running) runStandIn();
        else stopStandIn();
        // Atomic because the handler may be called on the worker thread while the variable lives
        // in the test's thread.
        std::atomic<int> turn{0};
        engine->on(QStringLiteral("itunes_responsive"), [&](const AppleScriptRequest& r) {
            EXPECT_EQ(r.params, QStringList({QStringLiteral("10")}));
            // The index stops at the last answer, which then repeats: with {"false", "true"} the
            // runs get "false", "true", "true" and so on.
            return AppleScriptReply::ok(c.answers.value(std::min<int>(turn++, int(c.answers.size()) - 1)));
        });
        // The log grows over all cases, so only the lines added from here on are counted.
        const auto logBefore = logLines().size();
        bool answer = false;
        if (c.worker) onWorker([&] { answer = bridge->iTunes_isResponsive(10, c.tries); });
        else answer = bridge->iTunes_isResponsive(10, c.tries);
        EXPECT_EQ(answer, c.expected);
        const QStringList lines = logLines().mid(logBefore);
        EXPECT_EQ(lines.count(QStringLiteral("iTunes does not respond. Either iTunes is busy, or iTunes shows a dialog "
                                             "window which prevents interaction.")),
                  c.blue);
        EXPECT_EQ(lines.count(QStringLiteral("Trying again...")), c.again);
        EXPECT_EQ(int(waits.size()), c.sleeps);
        for (const Wait& w : waits) EXPECT_EQ(w, (Wait{2000, false}));
        // For the broken bridge this is 0, as the run fails before the fake handler is reached.
        EXPECT_EQ(engine->count(QStringLiteral("itunes_responsive")), c.runs);
        if (broken) {
            // Its compilation is not tested: the failure shows as a run error, at once.
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Error itir(12.1.3): -1708: "))) << lines[0].toStdString();
            EXPECT_TRUE(reportTexts().contains(lines[0]));
        }
    }
}

TEST_F(ProcessControl, QuitTriesTellsTheUserAndPausesAfterEveryFailedTry) {
    const QString busy = QStringLiteral("iTunes seems to be busy, or iTunes shows a dialog window which prevents interaction.");
    const QString again = QStringLiteral("Trying again...");
    const QString gaveUp =
        QStringLiteral("Could not quit iTunes. Either iTunes is busy, or iTunes shows a dialog window which prevents quit.");
    struct Case {
        const char* what;
        bool running;
        bool refuses;
        int tries;
        bool tellUser;
        bool expected;
        QStringList shown;
        int pauses;
        int quitRequests;  // SIGTERMs sent
    };
    // Each failed try but the last shows the busy and the "Trying again..." text, and the last
    // shows only the final one: three tries give 2 * 2 + 1 = 5 texts, but 3 pauses and 3 signals.
    // With tellUser off the tries and pauses stay the same and nothing is shown. Not running
    // counts as success without a signal; zero tries on a running iTunes is a failure without one.
    const Case cases[] = {
        {"not running", false, false, 3, true, true, {}, 0, 0},
        {"quits at the first try", true, false, 3, true, true, {}, 0, 1},
        {"refuses, tells the user", true, true, 3, true, false, {busy, again, busy, again, gaveUp}, 3, 3},
        {"refuses, silent", true, true, 2, false, false, {}, 2, 2},
        {"refuses, one try", true, true, 1, true, false, {gaveUp}, 1, 1},
        {"no tries", true, true, 0, true, false, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        waits.clear();
        processes->terminated.clear();
        if (c.running) runStandIn();
        else stopStandIn();
        // Removing the pid is what makes a quit succeed here; when the case refuses, the process
        // stays in the table and the try counts as failed.
        processes->onTerminate = [&](FakeProcessTable& t, qint64 pid) {
            if (!c.refuses) t.remove(pid);
        };
        const auto shownBefore = shown().size();
        EXPECT_EQ(bridge->iTunes_quit(0, c.tellUser, c.tries), c.expected);
        EXPECT_EQ(shown().mid(shownBefore), c.shown);
        EXPECT_EQ(int(waits.size()), c.pauses);
        // Unlike the waits of the responsiveness check, these are expected with the events flag
        // on.
        for (const Wait& w : waits) EXPECT_EQ(w, (Wait{1500, true}));
        EXPECT_EQ(processes->terminated.size(), c.quitRequests);
    }
}

// The restart check reads the start time from the process table: within 1 s of the
// recorded one is the same iTunes; later is a new one, recorded.
TEST_F(ProcessControl, InstanceCheckOnStartTimes) {
    const qint64 t0 = 1'700'000'000;
    enum Kind { Start, NotRunning, Unreadable };
    struct Step {
        const char* what;
        Kind kind;
        qint64 start;
        bool reset;
        bool expected;
    };
    // The order matters, as each step builds on the start recorded before it. The reset to t0 is
    // proved by the next step: had t0 + 2 still been recorded, that start would match and give
    // True. Likewise t0 + 9 gives False at the end only because the unknown start left the record
    // in place; with no record it would pass as a first check.
    const Step steps[] = {
        {"first check records", Start, t0, false, true},
        {"1 s later is the same", Start, t0 + 1, false, true},
        {"1 s earlier is the same", Start, t0 - 1, false, true},
        {"2 s later is a restart", Start, t0 + 2, false, false},
        {"that start is now recorded", Start, t0 + 2, false, true},
        {"3 s later than the first is within 1 s of the recorded", Start, t0 + 3, false, true},
        {"reset records an older start", Start, t0, true, true},
        {"after the reset 2 s later is a restart", Start, t0 + 2, false, false},
        {"not running: False, nothing recorded", NotRunning, 0, false, false},
        {"not running with reset: False", NotRunning, 0, true, false},
        {"after that the recorded start holds", Start, t0 + 2, false, true},
        {"unreadable list: True", Unreadable, 0, false, true},
        {"unreadable with reset records nothing", Unreadable, 0, true, true},
        {"still the same recorded start", Start, t0 + 3, false, true},
        {"unknown start time: True, nothing recorded", Start, -1, false, true},
        {"then a later start is still a restart", Start, t0 + 9, false, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Set on every step, so that the list becomes readable again after an unreadable one.
        processes->readable = s.kind != Unreadable;
        // Unreadable steps take the else branch too: the process exists, but the list that would
        // show it cannot be read.
        if (s.kind == NotRunning) stopStandIn();
        else runStandIn(s.start);
        EXPECT_EQ(bridge->iTunesInstance_check(s.reset), s.expected);
    }
}

TEST_F(ProcessControl, VersionTextAndNumber) {
    struct Case {
        const char* what;
        const char* version;  // nullptr: no version file
        bool withKey;
        QString text;
        qint32 number;
    };
    // In these cases the number is the version's digits without dots, filled up with zeros on the
    // right to four: 9.2.1 gives 9210, 10.7 gives 1070, 11.0.5 gives 1105. A missing file and a
    // missing key differ in the text, "n/a" against empty, but both give 0.
    const Case cases[] = {
        {"9.2.1", "9.2.1", true, QStringLiteral("9.2.1"), 9210},
        {"10.7", "10.7", true, QStringLiteral("10.7"), 1070},
        {"11.0.5", "11.0.5", true, QStringLiteral("11.0.5"), 1105},
        {"11.1.0", "11.1.0", true, QStringLiteral("11.1.0"), 1110},
        {"12.1.3", "12.1.3", true, QStringLiteral("12.1.3"), 1213},
        {"no file", nullptr, true, QStringLiteral("n/a"), 0},
        {"no key", "1.0", false, QString(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.version) setVersionFile(QString::fromLatin1(c.version), c.withKey);
        else removeVersionFile();
        // A new bridge per case, since one that has read a version would go on returning it.
        bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        EXPECT_EQ(bridge->iTunesVersion_get(), c.text);
        EXPECT_EQ(bridge->iTunesVersion_getNumber(), c.number);
    }
    EXPECT_TRUE(engine->calls().empty());  // reading the version asks no iTunes

    // A version once read is kept; "n/a" and "" are not, so a later read finds the file.
    setVersionFile(QStringLiteral("1.0"), false);
    bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
    EXPECT_EQ(bridge->iTunesVersion_get(), QString());
    setVersionFile(QStringLiteral("12.1.3"));
    EXPECT_EQ(bridge->iTunesVersion_get(), QStringLiteral("12.1.3"));
    setVersionFile(QStringLiteral("12.2"));
    // The file now says 12.2, but this bridge answers from what it read before.
    EXPECT_EQ(bridge->iTunesVersion_get(), QStringLiteral("12.1.3"));

    // No iTunes at all: "n/a", and the search says so in the log and in a report.
    registry->entries.clear();
    // The previous bridge still holds 12.1.3 and would not show the missing iTunes.
    bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
    EXPECT_EQ(bridge->iTunesVersion_get(), QStringLiteral("n/a"));
    EXPECT_TRUE(bridge->iTunesApp_find().isNull());
    // One line from the version read and one from the direct search: a failed search is not
    // remembered, so it is repeated and logged again.
    EXPECT_EQ(logLines().count(QStringLiteral("Could not find iTunes.")), 2);
    EXPECT_TRUE(queuedTexts().contains(QStringLiteral("Could not find iTunes.")));
}

TEST_F(ProcessControl, RunningAndLaunchGoThroughTheRegistryAndProcessTable) {
    EXPECT_FALSE(bridge->iTunes_isRunning());
    // The fake launch has to put the process into the table itself, otherwise the running check
    // after it would find nothing.
    processes->onLaunch = [&](FakeProcessTable&, const QString& prog, const QStringList&) {
        EXPECT_EQ(prog, program);
        runStandIn();
        return true;
    };
    EXPECT_TRUE(bridge->iTunes_launch());
    EXPECT_TRUE(bridge->iTunes_isRunning());
    EXPECT_TRUE(bridge->iTunes_launch());  // running already: not started again
    EXPECT_EQ(processes->launched.size(), 1);
    EXPECT_EQ(bridge->iTunesApp_find().posixPath(), program);
}

// Once the quit has begun nothing backs up the preferences, starts iTunes or asks for a
// re-read: the restore of the quit stays the last word on the preferences.
TEST_F(ProcessControl, NothingStartsOrBacksUpOnceQuitting) {
    // Gives the preferences file real content, so that there is something to back up and bytes to
    // compare at the end.
    ASSERT_TRUE(Defaults::writeData(ITunesBridge::kBundleId, QStringLiteral("pref:130:Preferences"),
                                    QStringLiteral("0a1b2c"))
                    .isEmpty());
    QFile prefs(Defaults::fileFor(ITunesBridge::kBundleId));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    const QByteArray before = prefs.readAll();
    // Closed so that the same object can be opened again below and read from the start.
    prefs.close();
    // A launch would succeed here, so the False results below come from the quitting state and not
    // from a failed start.
    processes->onLaunch = [&](FakeProcessTable&, const QString&, const QStringList&) {
        runStandIn();
        return true;
    };
    App::Quitting.set();
    EXPECT_FALSE(StandInStart::mayStart());
    EXPECT_FALSE(bridge->iTunesPrefs_backup());
    EXPECT_FALSE(bridge->iTunes_launch());
    EXPECT_FALSE(bridge->iTunes_launchAfterBackup());
    // iTunes is not running at this point, which outside a quit would give False.
    EXPECT_TRUE(bridge->iTunesInstance_check(false));  // no "re-syncing" while quitting
    EXPECT_TRUE(processes->launched.empty());
    EXPECT_FALSE(QFileInfo::exists(ITunesBridge::prefsBackupPath()));
    ASSERT_TRUE(prefs.open(QIODevice::ReadOnly));
    EXPECT_EQ(prefs.readAll(), before);
    // The flag is global to the process, so it must be cleared or later tests would run as if
    // quitting.
    App::Quitting.resetForTests();
    EXPECT_TRUE(StandInStart::mayStart());
}

}  // namespace
