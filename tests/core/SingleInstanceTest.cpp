#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <optional>

#include "core/LoggerTestFakes.h"
#include "core/SingleInstance.h"
#include "platform/instance/InstanceLock.h"
#include "platform/processes/ProcessTable.h"
#include "support/LockLeftovers.h"
#include "support/SkippedRows.h"
#include "support/TestEnv.h"

namespace {

class SingleInstanceTest : public LoggerFixture {
protected:
    void SetUp() override {
        LoggerFixture::SetUp();
        InstanceGuard::resetForTests();
        table = std::make_shared<FakeProcessTable>();
        table->selfPid = 100;
        table->selfUid = 1000;
        table->add({100, 1000, "ferrylark", "/usr/bin/ferrylark", {"/usr/bin/ferrylark"}});
        ProcessTable::setCurrent(table);
    }
    void TearDown() override {
        InstanceGuard::resetForTests();
        ProcessTable::setCurrent(nullptr);
        LoggerFixture::TearDown();
    }
    std::shared_ptr<FakeProcessTable> table;
};

TEST_F(SingleInstanceTest, FirstCopyRunsAndKeepsTheLock) {
    EXPECT_FALSE(InstanceGuard::isAnotherInstanceRunning());
    ASSERT_NE(InstanceGuard::instanceMutex(), nullptr);
    EXPECT_TRUE(InstanceGuard::instanceMutex()->held());
    InstanceLock second("Ferrylark protect123");
    EXPECT_EQ(second.tryAcquire(), InstanceLock::Result::HeldElsewhere);
}

// With the lock ours, another process of the program counts only when it runs on its own:
// it holds a lock of this name in another folder (started with another runtime folder) and
// started before this one. A copy that lost the lock to us is stopping by itself.
TEST_F(SingleInstanceTest, ProcessListCountsOnlyAnEarlierCopyThatHoldsItsOwnLock) {
    const QString elsewhere = "/run/user/4242/Ferrylark protect123.lock";
    enum Started { Before, After, SameTickLowerPid, SameTickHigherPid, Unknown };
    struct Case {
        const char* what;
        ProcessInfo other;
        Started started;
        std::optional<QStringList> writing;  // files it has open for writing; nullopt: unreadable
        bool another;
    };
    const QFileInfo lockPath(InstanceLock("Ferrylark protect123").path());
    const QStringList ownLock = {QFileInfo(lockPath.absolutePath()).canonicalFilePath() + "/" + lockPath.fileName()};
    const Case cases[] = {
        {"an earlier copy with its own lock", {200, 1000, "ferrylark", "/usr/bin/ferrylark", {}}, Before,
         QStringList{"/dev/null", elsewhere}, true},
        {"case does not matter", {201, 1000, "FERRYLARK", "", {}}, Before, QStringList{elsewhere}, true},
        {"another build's copy", {202, 1000, "ferrylark", "/opt/other/ferrylark", {"ferrylark"}}, Unknown,
         QStringList{elsewhere + " (deleted)"}, true},
        {"started in the same tick, lower id", {90, 1000, "ferrylark", "/usr/bin/ferrylark", {}}, SameTickLowerPid,
         QStringList{elsewhere}, true},
        {"started in the same tick, higher id", {203, 1000, "ferrylark", "/usr/bin/ferrylark", {}}, SameTickHigherPid,
         QStringList{elsewhere}, false},
        {"a later copy with its own lock", {204, 1000, "ferrylark", "/usr/bin/ferrylark", {}}, After,
         QStringList{elsewhere}, false},
        {"an earlier copy that lost the lock to us", {205, 1000, "ferrylark", "/usr/bin/ferrylark", {}}, Before,
         QStringList{"/home/u/.local/state/Ferrylark/Logs/Ferrylark5.log"}, false},
        {"an earlier copy whose files cannot be read", {206, 1000, "ferrylark", "/usr/bin/ferrylark", {}}, Before,
         std::nullopt, false},
        {"another user's copy", {207, 1001, "ferrylark", "/usr/bin/ferrylark", {}}, Before, QStringList{elsewhere},
         false},
        {"our iTunes stand-in", {208, 1000, "ferrylark-itune", "/usr/bin/ferrylark-itunes", {}}, Before,
         QStringList{"/run/user/1000/ferrylark-itunes.lock"}, false},
        {"another program", {209, 1000, "vim", "/usr/bin/vim", {"vim", "ferrylark.cpp"}}, Before,
         QStringList{elsewhere}, false},
    };
    table->remove(100);
    ProcessInfo self{100, 1000, "ferrylark", "/usr/bin/ferrylark", {"/usr/bin/ferrylark"}};
    self.startTicks = 5000;
    table->add(self);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstanceGuard::resetForTests();
        ProcessInfo other = c.other;
        other.startTicks = c.started == Before ? 4000
                           : c.started == After ? 6000
                           : c.started == Unknown ? -1
                                                  : 5000;
        table->add(other);
        if (c.writing) table->openForWriting[other.pid] = *c.writing;
        EXPECT_EQ(InstanceGuard::isAnotherInstanceRunning(), c.another);
        EXPECT_TRUE(InstanceGuard::notice().isEmpty());
        table->remove(other.pid);
        table->openForWriting.remove(other.pid);
    }
    // Our own lock file, seen open in another process, is no lock of its own.
    InstanceGuard::resetForTests();
    table->add({210, 1000, "ferrylark", "/usr/bin/ferrylark", {}});
    table->openForWriting[210] = ownLock;
    EXPECT_FALSE(InstanceGuard::isAnotherInstanceRunning());
}

// The real table of this machine: the lock this process holds is seen as a file it has
// open for writing (which is how another copy tells a running copy from one that stops).
TEST(SingleInstanceTable, AHeldLockIsAFileOpenForWriting) {
    QTemporaryDir dir;
    InstanceLock lock("Ferrylark protect123", dir.path());
    LinuxProcessTable table;
    auto before = table.filesOpenForWriting(table.ownPid());
    ASSERT_TRUE(before);
    const QString path = QFileInfo(lock.path()).absoluteFilePath();
    EXPECT_FALSE(before->contains(path));
    ASSERT_EQ(lock.tryAcquire(), InstanceLock::Result::Acquired);
    auto held = table.filesOpenForWriting(table.ownPid());
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->contains(QFileInfo(lock.path()).canonicalFilePath())) << held->join(", ").toStdString();
    // Read only: a copy reading who holds a lock holds none.
    QFile reading(lock.path());
    ASSERT_TRUE(reading.open(QIODevice::ReadOnly));
    EXPECT_EQ(table.filesOpenForWriting(table.ownPid())->count(QFileInfo(lock.path()).canonicalFilePath()), 1);
    const auto self = table.process(table.ownPid());
    ASSERT_TRUE(self);
    EXPECT_GT(self->startTicks, 0);
    EXPECT_FALSE(table.filesOpenForWriting(0));
}

TEST_F(SingleInstanceTest, UnreadableProcessListIsLoggedAndDoesNotStopStartUp) {
    table->readable = false;
    EXPECT_FALSE(InstanceGuard::isAnotherInstanceRunning());
    EXPECT_TRUE(newLog().contains("Could not get process list."));
}

TEST_F(SingleInstanceTest, LockHeldElsewhereAnswersWithoutReadingTheList) {
    InstanceLock first("Ferrylark protect123");
    ASSERT_EQ(first.tryAcquire(), InstanceLock::Result::Acquired);
    table->readable = false;
    EXPECT_TRUE(InstanceGuard::isAnotherInstanceRunning());
    EXPECT_FALSE(newLog().contains("Could not get process list."));
}

// The helper program, run as a real process: its first line says "alone" or "another",
// then "lock: " where it holds the lock and "notice: " what the start would tell the user.
struct Probe {
    explicit Probe(const QString& helper, QStringList arguments = {}, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(env);
        process.start(helper, arguments);
    }
    bool answered() {
        while (lines.size() < 3 && !(lines.size() == 1 && lines.first() == "skip")) {
            if (process.canReadLine()) lines << QString::fromUtf8(process.readLine()).trimmed();
            else if (!process.waitForReadyRead(30000) && !process.canReadLine()) break;
        }
        return !lines.isEmpty();
    }
    // Ended on its own with code 0 (a copy that does not hold on ends after its answer).
    bool ended() {
        if (process.state() != QProcess::NotRunning) process.waitForFinished(30000);
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    QString answer() { return answered() && !lines.isEmpty() ? lines.first() : QString(); }
    QString line(const char* head) {
        answered();
        for (const QString& l : lines)
            if (l.startsWith(QLatin1String(head))) return l.mid(int(qstrlen(head)));
        return QString();
    }
    QProcess process;
    QStringList lines;
};

// A copy of the helper under a name of this run only: another test run's probes, or the
// program itself running on this machine, never count as this program's other copy.
QString probeCopy() {
    const QString built = QStringLiteral(FL_BINARY_DIR "/instance_guard_probe");
    if (!QFileInfo(built).isExecutable()) return QString();
    const QString helper = TestEnv::freshFolder(QStringLiteral("probe")).posixPath() +
                           QStringLiteral("/instance-probe-") + QString::number(QCoreApplication::applicationPid());
    if (!QFile::copy(built, helper)) return QString();
    QFile::setPermissions(helper, QFile::permissions(built) | QFileDevice::ExeOwner);
    return helper;
}

TEST(SingleInstanceProcesses, SecondCopyIsRefusedUntilTheFirstEnds) {
    const QString helper = probeCopy();
    ASSERT_FALSE(helper.isEmpty()) << "build the instance_guard_probe target";
    Probe first(helper, {"hold"});
    EXPECT_EQ(first.answer(), "alone");

    Probe second(helper);
    EXPECT_EQ(second.answer(), "another");
    EXPECT_TRUE(second.ended());

    first.process.closeWriteChannel();
    EXPECT_TRUE(first.ended());

    Probe third(helper);
    EXPECT_EQ(third.answer(), "alone");
    EXPECT_TRUE(third.ended());
}

// A runtime folder that cannot hold the lock (another user's, as `su` leaves it, one that
// cannot be written, a full one, none at all with a temporary folder that is gone) is no
// other copy: the first copy takes the lock in a folder of this user's own, and a second
// copy started the same way still finds it there.
TEST(SingleInstanceProcesses, ARuntimeFolderThatCannotHoldTheLockIsNoOtherCopy) {
    const QString helper = probeCopy();
    ASSERT_FALSE(helper.isEmpty()) << "build the instance_guard_probe target";
    const QString uid = QString::number(::geteuid());
    enum class Runtime { OtherUsers, ReadOnly, Full, Unset };
    struct Case {
        const char* what;
        Runtime runtime;
        bool tmpdirGone;
        const char* lockedIn;  // below the test's TMPDIR, or "/tmp"
    };
    const Case cases[] = {
        {"another user's runtime folder", Runtime::OtherUsers, false, "tmpdir"},
        {"a read-only runtime folder", Runtime::ReadOnly, false, "tmpdir"},
        {"a full runtime folder", Runtime::Full, false, "tmpdir"},
        {"no runtime folder, a temporary folder that is gone", Runtime::Unset, true, "/tmp"},
    };
    SkippedRows skipped;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = TestEnv::freshFolder(QStringLiteral("runtime-case%1").arg(++n)).posixPath();
        const QString runtime = root + "/runtime", tmpdir = root + "/tmp";
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QDir().mkpath(tmpdir));
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        std::unique_ptr<TestEnv::ReadOnlyMount> readOnly;
        std::unique_ptr<TestEnv::FullVolume> full;
        if (c.runtime == Runtime::OtherUsers) {
            if (::geteuid() != 0) {
                skipped.add(c.what, QStringLiteral("only root can give a folder to another user"));
                continue;
            }
            ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
        }
        if (c.runtime == Runtime::ReadOnly) readOnly = std::make_unique<TestEnv::ReadOnlyMount>(runtime);
        if (c.runtime == Runtime::Full) full = std::make_unique<TestEnv::FullVolume>(runtime);
        if ((readOnly && !readOnly->ok()) || (full && !full->ok())) {
            skipped.add(c.what, TestEnv::kNoPrivateMounts);
            continue;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (c.runtime == Runtime::Unset) env.remove("XDG_RUNTIME_DIR");
        else env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("TMPDIR", c.tmpdirGone ? root + "/gone" : tmpdir);
        const QString expected =
            (QString::fromLatin1(c.lockedIn) == "/tmp" ? QStringLiteral("/tmp") : tmpdir) + "/ferrylark-" + uid;

        Probe first(helper, {"hold"}, env);
        EXPECT_EQ(first.answer(), "alone");
        EXPECT_EQ(first.line("lock: "), expected + "/" + QFileInfo(helper).fileName() + " protect123.lock");
        EXPECT_EQ(first.line("notice: "), "");
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(expected).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());

        Probe second(helper, {}, env);
        EXPECT_EQ(second.answer(), "another");
        EXPECT_TRUE(second.ended());
        first.process.closeWriteChannel();
        EXPECT_TRUE(first.ended());
        if (QString::fromLatin1(c.lockedIn) == "/tmp") QFile::remove(first.line("lock: "));
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// No folder of the user's can hold a lock at all (everything below /tmp, the test's home
// among it, read-only): the copy starts, and says that a second copy could not be detected.
TEST(SingleInstanceProcesses, NoPlaceForTheLockStartsAndSaysSo) {
    const QString helper = probeCopy();
    ASSERT_FALSE(helper.isEmpty()) << "build the instance_guard_probe target";
    if (!TestEnv::root().posixPath().startsWith("/tmp/")) GTEST_SKIP() << "the test's folders are not below /tmp";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", TestEnv::root().posixPath() + "/tmp");
    Probe first(helper, {"read-only-tmp", "hold"}, env);
    if (first.answer() == "skip") GTEST_SKIP() << "this machine refuses a mount table of the probe's own";
    EXPECT_EQ(first.answer(), "alone");
    EXPECT_EQ(first.line("lock: "), "");
    const QString notice = first.line("notice: ");
    EXPECT_TRUE(notice.startsWith("A second copy of " + QFileInfo(helper).fileName() + " could not be detected: "))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains("Read-only file system")) << notice.toStdString();
    EXPECT_FALSE(notice.contains("Another copy"));
    first.process.closeWriteChannel();
    EXPECT_TRUE(first.ended());
}

// Whatever a copy that ended hard left in the lock's place, or whatever else lies there, is
// no other copy: the start goes on, holding a new lock there, and a second start meets that
// lock. A lock that names the starting process itself is what a PID namespace of its own (a
// sandbox, a container) hands the next copy after one killed hard: that row starts the copy
// as PID 1 of a namespace of its own. A start that waits on a FIFO never answers, which
// fails the row (Probe gives up after 30 s).
TEST(SingleInstanceProcesses, ALockNoLiveCopyHoldsNeverRefusesAStart) {
    const QString helper = probeCopy();
    ASSERT_FALSE(helper.isEmpty()) << "build the instance_guard_probe target";
    const QString program = QFileInfo(helper).fileName();
    const QStringList inNamespace = TestEnv::pidNamespaceRun();
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    SkippedRows skipped;
    int n = 0;
    for (const LockLeftovers::Row& row : LockLeftovers::kRows) {
        SCOPED_TRACE(row.what);
        const auto skip = [&](const QString& why) { skipped.add(row.what, why); };
        // How the first copy starts: as PID 1 of its own namespace, or as a user who cannot
        // read what is not theirs (root with no capability that passes over permissions).
        QString launcher;
        QStringList launch;
        if (row.kind == LockLeftovers::Kind::OwnPid) {
            if (inNamespace.isEmpty()) {
                skip("no PID namespace of its own here");
                continue;
            }
            launcher = "unshare";
            launch = inNamespace;
        } else if (LockLeftovers::unreadable(row.kind) && ::geteuid() == 0) {
            if (setpriv.isEmpty()) {
                skip("no setpriv to start root without its capabilities");
                continue;
            }
            launcher = setpriv;
            launch = {"--bounding-set", "-dac_override,-dac_read_search"};
        }
        const QString runtime = TestEnv::freshFolder(QStringLiteral("leftover-runtime%1").arg(++n)).posixPath();
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        const QString lockPath = runtime + "/" + program + " protect123.lock";
        if (const QString why = LockLeftovers::lay(row.kind, lockPath, 1, program); !why.isEmpty()) {
            skip(why);
            continue;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);

        auto first = launcher.isEmpty() ? std::make_unique<Probe>(helper, QStringList{"hold"}, env)
                                        : std::make_unique<Probe>(launcher, launch + QStringList{helper, "hold"}, env);
        EXPECT_EQ(first->answer(), "alone");
        EXPECT_EQ(first->line("lock: "), lockPath);
        EXPECT_EQ(first->line("notice: "), "");
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(lockPath).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));

        Probe second(helper, {}, env);
        EXPECT_EQ(second.answer(), "another");
        EXPECT_TRUE(second.ended());
        first->process.closeWriteChannel();
        EXPECT_TRUE(first->ended());
        if (row.kind == LockLeftovers::Kind::LinkToFile) {
            EXPECT_EQ(TestEnv::bytesOf(LockLeftovers::linkTarget(lockPath)), LockLeftovers::kTargetBytes);
        }
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

}  // namespace
