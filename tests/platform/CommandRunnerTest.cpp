#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "platform/processes/CommandRunner.h"
#include "platform/processes/Spawn.h"

namespace {

TEST(SpawnRunner, ArgumentsReachTheProgramUnreadByAShell) {
    SpawnRunner runner;
    const CommandResult r = runner.run("echo", {"a b; echo injected", "$(id)", "`x`"}, 10000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "a b; echo injected $(id) `x`\n");
}

TEST(SpawnRunner, ExitCodeAndOutputOfAFailure) {
    SpawnRunner runner;
    const CommandResult r = runner.run("ls", {"/nonexistent-folder-for-test"}, 10000);
    ASSERT_TRUE(r.started);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.output.isEmpty());
}

TEST(SpawnRunner, MissingProgramIsNotStarted) {
    SpawnRunner runner;
    const CommandResult r = runner.run("ferrylark-no-such-program", {}, 5000);
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.output.startsWith("ferrylark-no-such-program: ")) << r.output.toStdString();
}

TEST(SpawnRunner, TimeOutEndsTheProgram) {
    SpawnRunner runner;
    const CommandResult r = runner.run("sleep", {"30"}, 200);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
}

// A program that leaves a child behind holding its output (as a daemon's starter does)
// has ended when it exits; the child is not waited for.
TEST(SpawnRunner, AProgramEndsWhenItExitsNotWhenWhatItLeftClosesTheOutput) {
    SpawnRunner runner;
    const CommandResult r = runner.run("sh", {"-c", "sleep 30 & echo $!; echo said >&2"}, 20000);
    ASSERT_TRUE(r.started);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    const QStringList lines = r.output.split('\n');
    ASSERT_EQ(lines.size(), 3) << r.output.toStdString();
    EXPECT_EQ(lines[1], "said");  // standard output, then standard error
    const pid_t left = pid_t(lines[0].toInt());
    ASSERT_GT(left, 0);
    EXPECT_EQ(::kill(left, 0), 0);  // still running
    ::kill(left, SIGKILL);
}

namespace {
bool within(int ms, const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QThread::msleep(10);
    }
    return true;
}
}  // namespace

TEST(Spawn, ADetachedProgramGetsItsArgumentsAndFolderUnreadByAShell) {
    QTemporaryDir dir;
    const QString name = "a b; touch x $(id) `y`";
    const Spawn::Started s = Spawn::detached("touch", {name}, dir.path());
    ASSERT_GT(s.pid, 0) << s.error.toStdString();
    EXPECT_TRUE(within(10000, [&] { return QFileInfo::exists(dir.filePath(name)); }));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
}

// It runs in a session of its own, and once it ends nothing of it is left: no zombie in
// the process table, which the stand-in's start and quit read.
TEST(Spawn, ADetachedProgramHasItsOwnSessionAndIsReapedWhenItEnds) {
    const Spawn::Started s = Spawn::detached("sleep", {"30"});
    ASSERT_GT(s.pid, 0) << s.error.toStdString();
    const pid_t pid = pid_t(s.pid);
    EXPECT_EQ(::getsid(pid), pid);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_TRUE(within(10000, [&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }));
}

TEST(Spawn, AMissingProgramIsNotStartedAndSaysWhy) {
    const Spawn::Started s = Spawn::detached("ferrylark-no-such-program", {});
    EXPECT_EQ(s.pid, 0);
    EXPECT_FALSE(s.error.isEmpty());
}

TEST(FakeCommandRunner, RecordsCallsAndAnswersInOrder) {
    FakeCommandRunner fake;
    fake.answer({true, false, 0, "one"});
    fake.fallback = [](const QString&, const QStringList&) { return CommandResult{true, false, 7, "rest"}; };
    EXPECT_EQ(fake.run("p", {"1"}, 0).output, "one");
    EXPECT_EQ(fake.run("p", {"2"}, 0).exitCode, 7);
    ASSERT_EQ(fake.calls().size(), 2);
    EXPECT_EQ(fake.calls().at(1).arguments, QStringList{"2"});
}

}  // namespace
