#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "core/LoggerTestFakes.h"
#include "core/SingleInstance.h"
#include "platform/instance/InstanceLock.h"
#include "platform/processes/ProcessTable.h"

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

TEST_F(SingleInstanceTest, ProcessListDecidesWhenTheLockIsFree) {
    struct Case {
        ProcessInfo other;
        bool another;
    };
    const Case cases[] = {
        {{200, 1000, "FERRYLARK", "", {}}, true},                                          // case does not matter
        {{201, 1000, "ferrylark", "/opt/other/ferrylark", {"ferrylark"}}, true},
        {{202, 1001, "ferrylark", "/usr/bin/ferrylark", {}}, false},                       // another user's copy
        {{203, 1000, "ferrylark-itune", "/usr/bin/ferrylark-itunes", {}}, false},          // our iTunes stand-in
        {{204, 1000, "vim", "/usr/bin/vim", {"vim", "ferrylark.cpp"}}, false},
    };
    for (const Case& c : cases) {
        InstanceGuard::resetForTests();
        table->add(c.other);
        EXPECT_EQ(InstanceGuard::isAnotherInstanceRunning(), c.another) << c.other.pid;
        table->remove(c.other.pid);
    }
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

// Two real processes: the helper program prints "alone" or "another" and, with "hold",
// keeps running until its standard input closes.
TEST(SingleInstanceProcesses, SecondCopyIsRefusedUntilTheFirstEnds) {
    const QString built = QStringLiteral(FL_BINARY_DIR "/instance_guard_probe");
    ASSERT_TRUE(QFileInfo(built).isExecutable()) << "build the instance_guard_probe target";
    // A copy under a name of this run only: another test run's probes, or the program
    // itself running on this machine, never count as this program's other copy.
    const QString helper = TestEnv::freshFolder(QStringLiteral("probe")).posixPath() +
                           QStringLiteral("/instance-probe-") + QString::number(QCoreApplication::applicationPid());
    ASSERT_TRUE(QFile::copy(built, helper));
    ASSERT_TRUE(QFile::setPermissions(helper, QFile::permissions(built) | QFileDevice::ExeOwner));
    auto answer = [&](QProcess& p) {
        p.waitForReadyRead(30000);
        return QString::fromUtf8(p.readLine()).trimmed();
    };
    QProcess first;
    first.start(helper, {"hold"});
    ASSERT_TRUE(first.waitForStarted(30000));
    EXPECT_EQ(answer(first), "alone");

    QProcess second;
    second.start(helper, {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardOutput()).trimmed(), "another");

    first.closeWriteChannel();
    ASSERT_TRUE(first.waitForFinished(30000));

    QProcess third;
    third.start(helper, {});
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(third.readAllStandardOutput()).trimmed(), "alone");
}

}  // namespace
