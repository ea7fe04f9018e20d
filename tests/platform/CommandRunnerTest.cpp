#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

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

// Whatever this program's own standard input is (here a pipe holding bytes, as a terminal
// would), a program it runs reads nothing from it and never waits on it.
TEST(SpawnRunner, AProgramReadsItsStandardInputFromDevNull) {
    int typed[2];
    ASSERT_EQ(::pipe(typed), 0);
    ASSERT_EQ(::write(typed[1], "typed", 5), 5);
    ::close(typed[1]);
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(typed[0], 0), 0);
    ::close(typed[0]);
    SpawnRunner runner;
    const CommandResult r = runner.run("sh", {"-c", "readlink /proc/self/fd/0; wc -c"}, 20000);
    ::dup2(saved, 0);
    ::close(saved);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output.toStdString(), "/dev/null\n0\n");
}

// A program that would run far longer than its time-out: the call comes back soon after the
// time-out (a generous bound; past it the program is ended here, so that the test ends), and
// the program is gone, neither running nor left unreaped.
TEST(SpawnRunner, ATimeOutComesBackSoonAndLeavesNothingOfTheProgram) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pidFile = dir.filePath("pid");
    SpawnRunner runner;
    CommandResult r;
    std::atomic<bool> back{false};
    std::thread call([&] {
        r = runner.run("sh", {"-c", "echo $$ > \"$0\"; exec sleep 600", pidFile}, 1000);
        back = true;
    });
    const bool soon = within(30000, [&] { return back.load(); });
    QFile f(pidFile);
    const pid_t pid = f.open(QIODevice::ReadOnly) ? pid_t(f.readAll().trimmed().toInt()) : 0;
    if (!soon && pid > 0) ::kill(pid, SIGKILL);
    call.join();
    EXPECT_TRUE(soon) << "still waiting 30 s after a time-out of 1 s";
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitCode, -1);
    ASSERT_GT(pid, 0);
    const int there = ::kill(pid, 0) == 0 ? 0 : errno;
    EXPECT_EQ(there, ESRCH) << "the program (or its zombie) is still there";
}

// A program that writes much on both channels and exits at once: all of it arrives. The
// call runs on one processor at a real-time priority the program inherits, so the program
// writes and ends before the call looks at it again: its end is seen with every byte still
// in the pipes. (Without that priority the check still runs, as a race.)
TEST(SpawnRunner, OutputWrittenJustBeforeTheExitAllArrives) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray bytes(60000, Qt::Uninitialized);  // each channel below a pipe's 64 KiB: no write waits
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 26);
    const QString file = dir.filePath("out");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    const QString expected = QString::fromLatin1(bytes) + QString(59997, ' ') + "end";
    bool sharp = false;
    int whole = 0;
    std::thread call([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(::sched_getcpu(), &one);
        sched_param fifo{};
        fifo.sched_priority = 1;
        sharp = ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one) == 0 &&
                ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &fifo) == 0;
        SpawnRunner runner;
        for (int i = 0; i < 10; ++i) {
            // Shell built-ins and exec: no process of its own waits on a child meanwhile.
            const CommandResult r = runner.run("sh", {"-c", "printf '%60000s' end >&2; exec cat \"$0\"", file}, 20000);
            if (r.started && r.exitCode == 0 && r.output == expected) ++whole;
        }
    });
    call.join();
    if (!sharp) std::printf("no real-time priority here: the exit and the last output race\n");
    EXPECT_EQ(whole, 10);
}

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

// A descriptor this process holds without close-on-exec (a lock its caller took, a pipe)
// reaches no program it starts, detached or waited for.
TEST(Spawn, AProgramGetsNoDescriptorButTheStandardOnes) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int inherited = ::open(QFile::encodeName(dir.path() + "/held").constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(inherited, 0);
    ASSERT_EQ(::dup2(inherited, 57), 57);
    ::close(inherited);
    const Spawn::Finished waited = Spawn::run("/bin/sh", {"-c", "ls -1 /proc/$$/fd"}, 10000);
    const QString out = dir.path() + "/fds";
    const Spawn::Started detached = Spawn::detached("/bin/sh", {"-c", "ls -1 /proc/$$/fd > \"$0\"", out});
    ::close(57);
    ASSERT_EQ(waited.exitCode, 0) << waited.error.toStdString();
    const QStringList waitedFds = QString::fromUtf8(waited.out).split('\n', Qt::SkipEmptyParts);
    EXPECT_FALSE(waitedFds.contains("57")) << waitedFds.join(' ').toStdString();
    EXPECT_TRUE(waitedFds.contains("2")) << waitedFds.join(' ').toStdString();
    ASSERT_GT(detached.pid, 0) << detached.error.toStdString();
    QElapsedTimer waitedFor;
    waitedFor.start();
    while (QFileInfo(out).size() == 0 && waitedFor.elapsed() < 10000) QThread::msleep(20);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList detachedFds = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    EXPECT_FALSE(detachedFds.contains("57")) << detachedFds.join(' ').toStdString();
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
