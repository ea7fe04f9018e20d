#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "core/SystemUtils.h"
#include "platform/apps/AppRegistry.h"
#include "platform/processes/ProcessTable.h"

namespace {

ProcessInfo proc(qint64 pid, uint uid, const QString& exe) { return ProcessInfo{pid, uid, exe.section('/', -1).left(15), exe, {exe}}; }

// A fake registry that knows iTunes' stand-in, and a fake process list of user 1000.
class ProcessOpsTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry = std::make_shared<FakeAppRegistry>();
        registry->add("com.apple.iTunes", "/opt/fl/ferrylark-itunes");
        AppRegistry::setCurrent(registry);
        table = std::make_shared<FakeProcessTable>();
        table->selfUid = 1000;
        table->add(proc(1, 0, "/sbin/init"));
        ProcessTable::setCurrent(table);
    }
    void TearDown() override {
        AppRegistry::setCurrent(nullptr);
        ProcessTable::setCurrent(nullptr);
    }
    std::shared_ptr<FakeAppRegistry> registry;
    std::shared_ptr<FakeProcessTable> table;
};

TEST_F(ProcessOpsTest, FindGivesTheProgramOrNil) {
    EXPECT_EQ(SystemUtils::app_find("com.apple.itunes").posixPath(), "/opt/fl/ferrylark-itunes");
    EXPECT_TRUE(SystemUtils::app_find("com.example.none").isNull());
}

TEST_F(ProcessOpsTest, RunningMeansAProcessOfThisUserRunsTheProgram) {
    struct Case {
        ProcessInfo p;
        bool running;
    };
    const Case cases[] = {
        {proc(50, 1000, "/opt/fl/ferrylark-itunes"), true},
        {proc(51, 1001, "/opt/fl/ferrylark-itunes"), false},                     // another user's
        {ProcessInfo{52, 1000, "ferrylark-itune", "", {"ferrylark-itunes"}}, true},  // found by argv[0]
        {ProcessInfo{53, 1000, "ferrylark-itune", "", {}}, true},                 // by the cut command name
        {proc(54, 1000, "/usr/bin/ferrylark"), false},
    };
    for (const Case& c : cases) {
        table->add(c.p);
        EXPECT_EQ(SystemUtils::process_isRunning("com.apple.iTunes"), c.running) << c.p.pid;
        table->remove(c.p.pid);
    }
    EXPECT_FALSE(SystemUtils::process_isRunning("com.example.none"));
}

// The process found last is asked first: whatever that process id now holds, only a
// process of this user running the program counts.
TEST_F(ProcessOpsTest, TheProcessFoundLastCountsOnlyWhileItRunsTheProgram) {
    table->add(proc(50, 1000, "/opt/fl/ferrylark-itunes"));
    ASSERT_TRUE(SystemUtils::process_isRunning("com.apple.iTunes"));
    const ProcessInfo laterAtThatId[] = {
        proc(50, 1000, "/usr/bin/other"),            // the id reused by another program
        proc(50, 1001, "/opt/fl/ferrylark-itunes"),  // by another user's stand-in
    };
    for (const ProcessInfo& p : laterAtThatId) {
        table->remove(50);
        table->add(p);
        EXPECT_FALSE(SystemUtils::process_isRunning("com.apple.iTunes")) << p.executable.toStdString() << p.uid;
    }
    table->remove(50);
    EXPECT_FALSE(SystemUtils::process_isRunning("com.apple.iTunes"));
    table->add(proc(70, 1000, "/opt/fl/ferrylark-itunes"));  // started again under another id
    EXPECT_TRUE(SystemUtils::process_isRunning("com.apple.iTunes"));
    table->readable = false;
    EXPECT_FALSE(SystemUtils::process_isRunning("com.apple.iTunes"));
}

TEST_F(ProcessOpsTest, LaunchStartsTheProgramAndWaitsForItsProcess) {
    table->onLaunch = [](FakeProcessTable& t, const QString& program, const QStringList&) {
        t.add(proc(60, 1000, program));
        return true;
    };
    EXPECT_TRUE(SystemUtils::app_launch("com.apple.iTunes", 60, QString()));
    ASSERT_EQ(table->launched.size(), 1);
    EXPECT_EQ(table->launched.first(), QStringList{"/opt/fl/ferrylark-itunes"});
    // Running already: true at the first test, and no second copy.
    EXPECT_TRUE(SystemUtils::app_launch("com.apple.iTunes", 60, "Bring to front"));
    EXPECT_EQ(table->launched.size(), 1);
}

TEST_F(ProcessOpsTest, LaunchFailsForUnknownFailedOrNeverAppearingPrograms) {
    EXPECT_FALSE(SystemUtils::app_launch("com.example.none", 60, QString()));
    EXPECT_TRUE(table->launched.isEmpty());
    table->onLaunch = [](FakeProcessTable&, const QString&, const QStringList&) { return false; };
    EXPECT_FALSE(SystemUtils::app_launch("com.apple.iTunes", 60, QString()));
    table->onLaunch = [](FakeProcessTable&, const QString&, const QStringList&) { return true; };
    EXPECT_FALSE(SystemUtils::app_launch("com.apple.iTunes", 0.2, "Hide"));
}

// A program that says it will not run (its refusal written, then ended) ends the wait at
// its first look. The wait's limit is far above what the look takes, yet well inside the
// test run's own: a wait that goes on past the refusal fails here instead of hanging. Asked
// again after its refusal, the program appears: a wait that keeps looking ends at its next
// look, running, and fails at once.
TEST_F(ProcessOpsTest, LaunchStopsWaitingOnceTheProgramSaysItWillNotRun) {
    constexpr double kLimitSeconds = 60;
    bool refusalWritten = false;
    table->onLaunch = [&](FakeProcessTable&, const QString&, const QStringList&) {
        refusalWritten = true;
        return true;
    };
    int asked = 0;
    const auto gaveUp = [&] {
        if (++asked > 1) table->add(proc(62, 1000, "/opt/fl/ferrylark-itunes"));
        return refusalWritten;
    };
    QElapsedTimer waited;
    waited.start();
    EXPECT_FALSE(SystemUtils::app_launch("com.apple.iTunes", kLimitSeconds, QString(), gaveUp));
    EXPECT_LT(waited.elapsed(), qint64(kLimitSeconds * 1000)) << "the wait ran out its limit after the refusal";
    EXPECT_EQ(asked, 1);
    table->remove(62);
    // A program that runs is running, whatever a refusal left from before says.
    table->onLaunch = [](FakeProcessTable& t, const QString& program, const QStringList&) {
        t.add(proc(61, 1000, program));
        return true;
    };
    EXPECT_TRUE(SystemUtils::app_launch("com.apple.iTunes", kLimitSeconds, QString(), [] { return true; }));
}

TEST_F(ProcessOpsTest, QuitAsksTheFirstMatchAndWaitsUntilItIsGone) {
    EXPECT_TRUE(SystemUtils::app_quit("com.apple.iTunes", 10));
    EXPECT_TRUE(table->terminated.isEmpty());

    table->add(proc(70, 1000, "/opt/fl/ferrylark-itunes"));
    table->add(proc(71, 1000, "/opt/fl/ferrylark-itunes"));
    table->onTerminate = [](FakeProcessTable& t, qint64) {
        t.remove(70);
        t.remove(71);
    };
    EXPECT_TRUE(SystemUtils::app_quit("com.apple.iTunes", 10));
    EXPECT_EQ(table->terminated, QList<qint64>{70});
}

TEST_F(ProcessOpsTest, QuitGivesFalseWhenTheProgramStaysAndDoesNotForceIt) {
    table->add(proc(80, 1000, "/opt/fl/ferrylark-itunes"));
    table->onTerminate = [](FakeProcessTable&, qint64) {};
    EXPECT_FALSE(SystemUtils::app_quit("com.apple.iTunes", 0.2));
    EXPECT_EQ(table->terminated, QList<qint64>{80});
    EXPECT_TRUE(SystemUtils::process_isRunning("com.apple.iTunes"));
}

TEST_F(ProcessOpsTest, BringToFrontRaisesTheFoundProcess) {
    EXPECT_FALSE(SystemUtils::process_bringToFront("com.apple.iTunes"));
    table->add(proc(90, 1000, "/opt/fl/ferrylark-itunes"));
    EXPECT_TRUE(SystemUtils::process_bringToFront("com.apple.iTunes"));
    EXPECT_EQ(table->raised, QList<qint64>{90});
}

}  // namespace
