/*
 * Checks how processes are read from a proc folder: first the parsers on fixed texts, then walks
 * over a folder made for the test and over the real /proc. A walk takes the folders named by a
 * number, joins what the parsers find into a ProcessInfo, and drops a process whose status does
 * not parse or that has already ended. A list that cannot be read is an empty optional, never an
 * empty list. The filter by user is also tried on a fake table with a chosen uid, and the raiser
 * for the program's own window is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "platform/processes/ProcessTable.h"

namespace {

// name and uid are compared only where ok is true; the failing rows just fill them in.
struct StatusCase {
    const char* status;
    bool ok;
    const char* name;
    uint uid;
};

// The Uid line holds four numbers and the first is the real uid: "1001 0 0 0" has to give 1001,
// not the effective 0. Name and Uid are both required, and a uid that is no number fails the whole
// parse.
TEST(ProcessStatus, ParsesNameAndRealUid) {
    const StatusCase cases[] = {
        {"Name:\tferrylark\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t1000\t1000\t1000\t1000\n", true, "ferrylark", 1000},
        {"Name:\tWeb Content\nUid:\t1001\t0\t0\t0\n", true, "Web Content", 1001},  // blanks in a name; setuid
        {"Name:\tkworker/0:1\nUid:\t0\t0\t0\t0\n", true, "kworker/0:1", 0},
        {"Name:\tnouid\n", false, "", 0},
        {"Uid:\t5\t5\t5\t5\n", false, "", 0},
        {"Name:\tx\nUid:\tabc\n", false, "", 0},
        {"", false, "", 0},
    };
    for (const StatusCase& c : cases) {
        QString name;
        // No row expects 99, so a parse that reports success without writing the uid is caught.
        uint uid = 99;
        EXPECT_EQ(LinuxProcessTable::parseStatus(c.status, &name, &uid), c.ok) << c.status;
        if (c.ok) {
            EXPECT_EQ(name, QString::fromUtf8(c.name));
            EXPECT_EQ(uid, c.uid);
        }
    }
}

TEST(ProcessStatus, ParsesCmdline) {
    // The length is passed because a QByteArray made from the literal alone would end at the first
    // zero byte. Here 13, 2 and 9 characters with a zero after each make 27.
    EXPECT_EQ(LinuxProcessTable::parseCmdline(QByteArray("/usr/bin/prog\0-a\0two words\0", 27)),
              (QStringList{"/usr/bin/prog", "-a", "two words"}));
    // A last argument without its closing zero still counts. In the next line two zeros in a row
    // keep an empty argument in its place, while the final zero adds none.
    EXPECT_EQ(LinuxProcessTable::parseCmdline(QByteArray("prog\0last", 9)), (QStringList{"prog", "last"}));
    EXPECT_EQ(LinuxProcessTable::parseCmdline(QByteArray("a\0\0b\0", 5)), (QStringList{"a", "", "b"}));
    EXPECT_TRUE(LinuxProcessTable::parseCmdline(QByteArray()).isEmpty());
}

TEST(ProcessInfo, ProgramNamePrefersExecutableThenArgv0) {
    ProcessInfo p;
    p.name = "ferrylark-itune";  // the kernel cuts names at 15 characters
    EXPECT_EQ(p.programName(), "ferrylark-itune");
    p.arguments = {"/opt/x/ferrylark-itunes", "--flag"};
    EXPECT_EQ(p.programName(), "ferrylark-itunes");
    // Linux appends " (deleted)" to the target of the exe link once the program file is gone, as
    // after an update under a running program. Left on, it would spoil the comparison of names.
    p.executable = "/usr/bin/ferrylark (deleted)";
    EXPECT_EQ(p.programName(), "ferrylark");
}

// A failed ASSERT returns from this helper only, and the calling test goes on. Both files are
// closed, and so written out, when the helper ends, before a table reads them.
void writeProc(const QString& root, const QString& pid, const QByteArray& status, const QByteArray& cmdline) {
    QDir().mkpath(root + '/' + pid);
    QFile s(root + '/' + pid + "/status");
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write(status);
    QFile c(root + '/' + pid + "/cmdline");
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(cmdline);
}

TEST(LinuxProcessTable, ReadsAFakeProcFolderAndSkipsWhatItCannotRead) {
    QTemporaryDir dir;
    const QString root = dir.path();
    writeProc(root, "12", "Name:\tferrylark\nUid:\t1000\t1000\t1000\t1000\n", QByteArray("/usr/bin/ferrylark\0", 19));
    // An empty cmdline, as kernel threads have, does not keep a process out of the list.
    writeProc(root, "13", "Name:\tother\nUid:\t0\t0\t0\t0\n", QByteArray());
    writeProc(root, "14", "broken", QByteArray());  // ended while read
    writeProc(root, "15", "Name:\tferrylark\nUid:\t1000\t1000\t1000\t1000\n", QByteArray());
    {
        QFile stat(root + "/15/stat");  // ended, not yet reaped by its parent
        ASSERT_TRUE(stat.open(QIODevice::WriteOnly));
        // The letter after the parenthesis is the state, and Z marks a zombie. The status of pid
        // 15 parses like that of pid 12, so only this file tells them apart. Pids 12 and 13 have
        // no stat file and are listed all the same.
        stat.write("15 (ferrylark) Z 1 15 15 0 -1 4228108 900 0 0 0 12 3 0 0 20 0 1 0 123456 0 0");
    }
    QDir().mkpath(root + "/self");                      // not a pid
    LinuxProcessTable table(root);
    const auto list = table.processes();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2);
    QMap<qint64, ProcessInfo> byPid;
    for (const ProcessInfo& p : *list) byPid.insert(p.pid, p);
    EXPECT_EQ(byPid[12].name, "ferrylark");
    EXPECT_EQ(byPid[12].uid, 1000u);
    EXPECT_EQ(byPid[12].arguments, QStringList{"/usr/bin/ferrylark"});
    EXPECT_EQ(byPid[13].uid, 0u);

    // One process read alone: as the walk reads it, and nothing for one that is not there.
    const auto one = table.process(12);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->name, "ferrylark");
    EXPECT_EQ(one->uid, 1000u);
    EXPECT_EQ(one->arguments, QStringList{"/usr/bin/ferrylark"});
    EXPECT_FALSE(table.process(14).has_value());
    EXPECT_FALSE(table.process(15).has_value());
    EXPECT_FALSE(table.process(99).has_value());
    EXPECT_FALSE(table.process(0).has_value());
}

TEST(LinuxProcessTable, UnreadableListIsNoEmptyList) {
    EXPECT_FALSE(LinuxProcessTable("/nonexistent-proc").processes().has_value());
    QTemporaryDir empty;
    // A folder without any process counts as unreadable too, since a working /proc shows at least
    // the process that looks.
    EXPECT_FALSE(LinuxProcessTable(empty.path()).processes().has_value());
}

TEST(LinuxProcessTable, RealProcHoldsThisProcessAsThisUser) {
    LinuxProcessTable table;
    const auto mine = table.userProcesses();
    ASSERT_TRUE(mine.has_value());
    bool found = false;
    for (const ProcessInfo& p : *mine) {
        EXPECT_EQ(p.uid, uint(::getuid()));
        if (p.pid == qint64(::getpid())) {
            found = true;
            EXPECT_EQ(p.executable, QFile::symLinkTarget("/proc/self/exe"));
        }
    }
    EXPECT_TRUE(found);
}

TEST(ProcessTable, UserProcessesLeaveOtherUsersOut) {
    FakeProcessTable t;
    // The filter compares with this uid and not with that of the user who runs the tests.
    t.selfUid = 1000;
    t.add({1, 0, "init", {}, {}});
    t.add({2, 1000, "mine", {}, {}});
    t.add({3, 1001, "theirs", {}, {}});
    const auto mine = t.userProcesses();
    ASSERT_TRUE(mine.has_value());
    ASSERT_EQ(mine->size(), 1);
    EXPECT_EQ(mine->first().pid, 2);
    t.readable = false;
    EXPECT_FALSE(t.userProcesses().has_value());
}

TEST(LinuxProcessTable, RaisingAnotherProcessReportsFoundAndOwnUsesTheRaiser) {
    LinuxProcessTable table;
    int raised = 0;
    ProcessTable::setOwnWindowRaiser([&] { ++raised; });
    // The answer tells whether the process was found, not whether a window came up: pid 1 gives
    // true while the raiser stays uncalled.
    EXPECT_TRUE(table.bringToFront(1));
    EXPECT_EQ(raised, 0);
    EXPECT_TRUE(table.bringToFront(qint64(::getpid())));
    EXPECT_EQ(raised, 1);
    // The raiser is static and holds a reference to the local counter, so it must be gone before
    // the counter is.
    ProcessTable::setOwnWindowRaiser(nullptr);
}

}  // namespace

namespace {

// The start time comes from field 22 of /proc/<pid>/stat, after a command name that may
// hold blanks and parentheses, and from the boot time of /proc/stat.
TEST(ProcessStartTime, ParsesStatAndBootTime) {
    // The state is field 3, so field 22 is the 20th word after the name. The name ends at the last
    // closing parenthesis: for "a (b) c", counting from the first one would give 18 instead of
    // 98765.
    const struct {
        const char* stat;
        qint64 ticks;
    } cases[] = {
        {"4711 (ferrylark-itun) S 1 4711 4711 0 -1 4194560 900 0 0 0 12 3 0 0 20 0 4 0 123456 1000 50", 123456},
        {"4711 (a (b) c) R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 98765 1 2", 98765},
        {"4711 (x) S 1 2 3", -1},   // too short
        {"4711 x S 1 2 3 4", -1},   // no name in parentheses
        {"4711 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 abc 1", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(LinuxProcessTable::parseStartTicks(c.stat), c.ticks) << c.stat;
    EXPECT_EQ(LinuxProcessTable::parseBootTime("cpu  1 2 3\nbtime 1700000000\nprocesses 5\n"), 1700000000);
    EXPECT_EQ(LinuxProcessTable::parseBootTime("cpu  1 2 3\n"), -1);
}

TEST(ProcessStartTime, TheRealTableGivesThisProcessAStartInThePast) {
    const auto list = LinuxProcessTable().processes();
    ASSERT_TRUE(list.has_value());
    for (const ProcessInfo& p : *list) {
        if (p.pid != qint64(::getpid())) continue;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The start is in seconds since the epoch. The hour leaves room for a long test run, while
        // a start of 0 or -1 still fails.
        EXPECT_GT(p.startTime, now - 3600);
        EXPECT_LE(p.startTime, now);
        return;
    }
    FAIL() << "own process not listed";
}

}  // namespace
