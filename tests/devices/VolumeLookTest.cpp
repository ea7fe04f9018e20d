// The device scan's look at the mounted volumes: a drive that stopped answering (the tests'
// FUSE folder with its daemon stopped) is left behind within the bound while the others
// answer, is named once, gets no second thread while its question waits, and is looked at
// afresh once it answers; the quit ends the wait at once.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/AppConstants.h"
#include "core/Services.h"
#include "devices/VolumeLook.h"
#include "platform/volumes/MountTable.h"
#include "support/TestDrives.h"
#include "support/TestEnv.h"

namespace {

// Long enough that a look that waited for the stopped drive meets its rescue instead.
constexpr std::chrono::milliseconds kNoBound{60000};
constexpr int kRescueMs = 30000;

// A set of mount points as one line, sorted, for readable failures.
std::string joined(const QSet<QString>& points) {
    QStringList sorted(points.cbegin(), points.cend());
    sorted.sort();
    return sorted.join(QStringLiteral(", ")).toStdString();
}

// The heaps glibc's allocator holds. A thread's first allocation or free takes a heap of
// its own whenever every heap is held by a running thread, and the heap stays for good.
int allocatorHeaps() {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (!out) return -1;
    malloc_info(0, out);
    std::fclose(out);
    int heaps = 0;
    for (const char* at = text; (at = std::strstr(at, "<heap nr=")); ++at) ++heaps;
    std::free(text);
    return heaps;
}

class VolumeLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString root = TestEnv::freshFolder(QStringLiteral("volumelook")).posixPath();
        below = root + QStringLiteral("/below");
        drive = root + QStringLiteral("/FUSE");
        stick = root + QStringLiteral("/STICK");
        fuse = std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, drive,
                                                        QStringList{});
        if (!fuse->ok()) GTEST_SKIP() << fuse->skipReason.toStdString();
        ASSERT_TRUE(QDir().mkpath(stick + QStringLiteral("/iPod_Control/Device")) &&
                    QDir().mkpath(stick + QStringLiteral("/iPod_Control/iTunes")));
        // "/" is listed but never asked, as the scan never took it for an iPod.
        MountTable::setCurrent(std::make_shared<FakeMountTable>(QList<MountEntry>{
            {QStringLiteral("/dev/root"), QStringLiteral("/"), QStringLiteral("ext4")},
            {QStringLiteral("/dev/fake0"), stick, QStringLiteral("vfat")},
            {below, drive, QStringLiteral("fuse.fuse_folder")}}));
        logMark = QFile(TestEnv::constants().logFile.posixPath()).size();
        before = TestDrives::lookThreadsRunning();
    }
    void TearDown() override {
        MountTable::setCurrent(nullptr);
        slow.clear();
        fuse.reset();
    }

    // The log's lines since the test began that name the drive as silent.
    int linesNamingTheDrive() const {
        QFile f(TestEnv::constants().logFile.posixPath());
        if (!f.exists()) return 0;  // nothing logged yet in this process
        if (!f.open(QIODevice::ReadOnly) || !f.seek(logMark)) return -1;
        const QString line = QStringLiteral("The drive at ") + drive +
                             QStringLiteral(" does not answer: devices on it are looked for once it answers.");
        const QRegularExpression own(QStringLiteral("^\\S+ \\S+ ") + QRegularExpression::escape(line) + '$',
                                     QRegularExpression::MultilineOption);
        return int(QString::fromUtf8(f.readAll()).count(own));
    }
    // `count` FUSE drives, each holding an iPod's device folder and answering every request
    // after `delayMs`, as the mount table.
    void mountSlowIPods(int count, int delayMs) {
        QList<MountEntry> table;
        for (int d = 0; d < count; ++d) {
            const QString point = drive + QString::number(d), from = below + QString::number(d);
            ASSERT_TRUE(QDir().mkpath(from + QStringLiteral("/iPod_Control/Device")));
            slow.push_back(std::make_unique<TestDrives::FuseFolder>(
                QStringLiteral(FL_BINARY_DIR "/fuse_folder"), from, point,
                QStringList{QStringLiteral("--delay-every"), QString::number(delayMs)}));
            if (!slow.back()->ok()) GTEST_SKIP() << slow.back()->skipReason.toStdString();
            table.append({from, point, QStringLiteral("fuse.fuse_folder")});
        }
        MountTable::setCurrent(std::make_shared<FakeMountTable>(table));
    }
    bool threadsRunningAre(int n) const {
        return TestDrives::waitFor([&] { return TestDrives::lookThreadsRunning() == n; }, 30000);
    }

    QString below, drive, stick;
    std::unique_ptr<TestDrives::FuseFolder> fuse;
    std::vector<std::unique_ptr<TestDrives::FuseFolder>> slow;
    qint64 logMark = 0;
    int before = 0;
};

}  // namespace

TEST_F(VolumeLookTest, AStoppedDriveIsLeftBehindOnceAndLookedAtAfreshWhenItAnswers) {
    QuittingFlag quit;
    TestDrives::StoppedProcess stopped(fuse->daemonPid(), kRescueMs);
    ASSERT_TRUE(stopped.stopped());
    // The first look waits its bound; the later ones do not wait for the drive at all.
    for (int look = 0; look < 3; ++look) {
        SCOPED_TRACE(look);
        const VolumeLook::Answers a =
            look == 0 ? VolumeLook::ask(quit) : VolumeLook::ask(quit, kNoBound);
        EXPECT_FALSE(stopped.rescued()) << "the look waited on the stopped drive till its rescue";
        EXPECT_EQ(joined(a.silent), drive.toStdString());
        EXPECT_TRUE(a.isSilent(drive + QStringLiteral("/")));
        EXPECT_EQ(joined(a.holdingDeviceFolder()), stick.toStdString());
        EXPECT_TRUE(a.of(stick).iTunes);
        EXPECT_FALSE(a.answered.contains(QStringLiteral("/")));
        EXPECT_EQ(a.volumes.size(), 3);
        // One thread stays blocked on the drive, however often it is looked at.
        EXPECT_TRUE(threadsRunningAre(before + 1)) << TestDrives::lookThreadsRunning();
        EXPECT_FALSE(VolumeLook::leftBehindAnswers()) << "a scan asked for while the drive is still silent";
    }
    EXPECT_EQ(linesNamingTheDrive(), 1);

    // A disk-mode iPod's folder put on the drive from below; the drive answers again.
    ASSERT_TRUE(QDir().mkpath(below + QStringLiteral("/iPod_Control/Device")));
    stopped.goOn();
    ASSERT_TRUE(threadsRunningAre(before)) << "the question on the drive did not return once it answered";
    EXPECT_TRUE(VolumeLook::leftBehindAnswers()) << "no scan asked for once the drive answers";
    const VolumeLook::Answers back =
        VolumeLook::ask(quit, kNoBound);
    EXPECT_FALSE(VolumeLook::leftBehindAnswers()) << "a scan still asked for after one took the drive up";
    EXPECT_FALSE(stopped.rescued());
    EXPECT_EQ(joined(back.silent), "");
    EXPECT_EQ(joined(back.holdingDeviceFolder()), joined({stick, drive}));
    EXPECT_TRUE(back.of(drive).device);
    EXPECT_FALSE(back.of(drive).iTunes);
    EXPECT_EQ(linesNamingTheDrive(), 1);
}

TEST_F(VolumeLookTest, TheQuitEndsTheWaitAtOnceAndNamesNoDrive) {
    QuittingFlag quit;
    TestDrives::StoppedProcess stopped(fuse->daemonPid(), kRescueMs);
    ASSERT_TRUE(stopped.stopped());
    // The quit begins once the scan waits for the volumes: it must wake that wait.
    std::thread quitter([&] {
        TestDrives::waitFor([&] { return TestDrives::lookThreadsRunning() > before; }, 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        quit.set();
    });
    const VolumeLook::Answers a = VolumeLook::ask(quit, kNoBound);
    quitter.join();
    EXPECT_FALSE(stopped.rescued()) << "the look waited on the stopped drive till its rescue";
    EXPECT_TRUE(a.isSilent(drive));
    EXPECT_FALSE(a.answered.contains(drive));
    EXPECT_EQ(linesNamingTheDrive(), 0);
    stopped.goOn();
    EXPECT_TRUE(threadsRunningAre(before));
}

// A drive slower than the bound (each request answered late, a question being several
// requests) is listed from its late answers: the scan after the answer came takes it, and
// only the one after that asks the drive again. It is named once all along.
TEST_F(VolumeLookTest, ADriveSlowerThanTheBoundIsListedFromItsLateAnswersAndNamedOnce) {
    ASSERT_TRUE(QDir().mkpath(below + QStringLiteral("/iPod_Control/Device")));
    ASSERT_TRUE(fuse->remount({QStringLiteral("--delay-every"), QStringLiteral("250")}));
    QuittingFlag quit;
    const std::chrono::milliseconds bound{300};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const VolumeLook::Answers asked = VolumeLook::ask(quit, bound);
        EXPECT_TRUE(asked.isSilent(drive)) << "a question of several slow requests answered within the bound";
        EXPECT_EQ(joined(asked.holdingDeviceFolder()), stick.toStdString());
        // The window's volume watch asks for the next scan once the answer has come.
        ASSERT_TRUE(TestDrives::waitFor([] { return VolumeLook::leftBehindAnswers(); }, 30000));
        const VolumeLook::Answers late = VolumeLook::ask(quit, bound);
        EXPECT_FALSE(late.isSilent(drive));
        EXPECT_EQ(joined(late.holdingDeviceFolder()), joined({stick, drive}));
        EXPECT_FALSE(VolumeLook::leftBehindAnswers());
        EXPECT_EQ(linesNamingTheDrive(), 1);
    }
    EXPECT_TRUE(threadsRunningAre(before));
}

// Several drives stopped at once keep the scan for one bound, not one each.
TEST_F(VolumeLookTest, SeveralStoppedDrivesKeepTheScanForOneBound) {
    std::vector<std::unique_ptr<TestDrives::FuseFolder>> more;
    QList<MountEntry> table = MountTable::current()->mounts();
    for (const char* name : {"second", "third"}) {
        const QString point = drive + QLatin1String(name);
        more.push_back(std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"),
                                                                below + QLatin1String(name), point, QStringList{}));
        if (!more.back()->ok()) GTEST_SKIP() << more.back()->skipReason.toStdString();
        table.append({below + QLatin1String(name), point, QStringLiteral("fuse.fuse_folder")});
    }
    MountTable::setCurrent(std::make_shared<FakeMountTable>(table));
    std::vector<std::unique_ptr<TestDrives::StoppedProcess>> stopped;
    stopped.push_back(std::make_unique<TestDrives::StoppedProcess>(fuse->daemonPid(), kRescueMs));
    for (const auto& f : more) stopped.push_back(std::make_unique<TestDrives::StoppedProcess>(f->daemonPid(), kRescueMs));
    for (const auto& s : stopped) ASSERT_TRUE(s->stopped());

    QuittingFlag quit;
    const std::chrono::milliseconds bound{1500};
    QElapsedTimer clock;
    clock.start();
    const VolumeLook::Answers a = VolumeLook::ask(quit, bound);
    const qint64 took = clock.elapsed();
    EXPECT_EQ(a.silent.size(), 3) << joined(a.silent);
    EXPECT_EQ(joined(a.holdingDeviceFolder()), stick.toStdString());
    // Three bounds would be 4.5 s.
    EXPECT_LT(took, bound.count() * 2) << "the scan waited " << took << " ms";
    for (const auto& s : stopped) s->goOn();
    EXPECT_TRUE(threadsRunningAre(before));
}

// Many drives that each answer in tens of milliseconds are all answered within the bound:
// asked one after another they would not be.
TEST_F(VolumeLookTest, ManyDrivesAnsweringInMillisecondsAreAllAnsweredWithinTheBound) {
    ASSERT_NO_FATAL_FAILURE(mountSlowIPods(12, 60));
    if (IsSkipped()) return;
    QuittingFlag quit;
    // Each look is some five requests, 300 ms: twelve of them in turn would take 3.6 s.
    const VolumeLook::Answers a = VolumeLook::ask(quit, std::chrono::milliseconds(1500));
    EXPECT_EQ(joined(a.silent), "");
    EXPECT_EQ(a.holdingDeviceFolder().size(), 12) << joined(a.holdingDeviceFolder());
    EXPECT_TRUE(threadsRunningAre(before));
}

// Scans over drives that keep many lanes at once leave the process no more heaps: a lane
// that allocated would take one (with huge pages 2 MiB or more) for good, so each plug of a
// phone beside many drives would leave memory behind.
TEST_F(VolumeLookTest, TheLanesLeaveNoHeapBehind) {
    ASSERT_NO_FATAL_FAILURE(mountSlowIPods(10, 40));
    if (IsSkipped()) return;
    const int heaps = allocatorHeaps();
    ASSERT_GT(heaps, 0);
    for (int scan = 0; scan < 3; ++scan) {
        QuittingFlag quit;
        const VolumeLook::Answers a = VolumeLook::ask(quit, std::chrono::milliseconds(1500));
        EXPECT_EQ(a.holdingDeviceFolder().size(), 10) << joined(a.silent);
        ASSERT_TRUE(threadsRunningAre(before));
    }
    EXPECT_EQ(allocatorHeaps(), heaps);
}
