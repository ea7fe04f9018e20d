#include <gtest/gtest.h>

#include "platform/processes/CommandRunner.h"

namespace {

TEST(QProcessRunner, ArgumentsReachTheProgramUnreadByAShell) {
    QProcessRunner runner;
    const CommandResult r = runner.run("echo", {"a b; echo injected", "$(id)", "`x`"}, 10000);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "a b; echo injected $(id) `x`\n");
}

TEST(QProcessRunner, ExitCodeAndOutputOfAFailure) {
    QProcessRunner runner;
    const CommandResult r = runner.run("ls", {"/nonexistent-folder-for-test"}, 10000);
    ASSERT_TRUE(r.started);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(r.output.isEmpty());
}

TEST(QProcessRunner, MissingProgramIsNotStarted) {
    QProcessRunner runner;
    const CommandResult r = runner.run("ferrylark-no-such-program", {}, 5000);
    EXPECT_FALSE(r.started);
}

TEST(QProcessRunner, TimeOutEndsTheProgram) {
    QProcessRunner runner;
    const CommandResult r = runner.run("sleep", {"30"}, 200);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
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
