// A folder target whose drive stops answering (its FUSE daemon stopped, as a NAS gone from
// the network or an sshfs whose link dropped) after songs were copied into it: the look at
// the copied marks that Transfer starts gives the controls back with one red line, the marks
// and the count line as they were and nothing transferred; and a quit by SIGTERM (as at a
// logout) ends the program while another look still waits on the drive. The tests' own FUSE
// folder (tests/helpers/fuse_folder) is mounted in this program's own mount table.
#include <QProcess>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "RoadSupport.h"
#include "compare/LibraryDifferences.h"
#include "transfer/CopyQueue.h"
#include "ui/main/StatusLabel.h"

using namespace Road;

namespace {

// The tests' FUSE folder showing `backing` at `point` until it goes. Its daemon can be
// stopped; it is always let go on again, by the object's end at the latest or by its
// rescue, which lets it go on by itself after `rescueMs` so that nothing in this process
// waits on it for ever (a test that needed the rescue fails).
class StoppableFuseFolder {
public:
    StoppableFuseFolder(const QString& backing, const QString& at) : point(at) {
        const QString program = E2E::binaryDir() + QStringLiteral("/fuse_folder");
        if (!QFileInfo(program).isExecutable()) {
            skipReason = QStringLiteral("fuse_folder is not built (libfuse3's headers are missing)");
            return;
        }
        QDir().mkpath(backing);
        QDir().mkpath(point);
        daemon_.setProcessChannelMode(QProcess::MergedChannels);
        daemon_.start(program, {backing, point, QFileInfo(backing).path() + QStringLiteral("/fuse.log")});
        E2E::waitUntil([&] { return mountPoints().contains(point) || daemon_.state() == QProcess::NotRunning; },
                       10000);
        if (!mountPoints().contains(point))
            skipReason = QStringLiteral("the FUSE folder did not mount: ") + QString::fromLocal8Bit(daemon_.readAll());
    }
    ~StoppableFuseFolder() {
        goOn();
        if (rescue_.joinable()) rescue_.join();
        if (mountPoints().contains(point)) {
            E2E::waitUntil([&] { return ::umount2(QFile::encodeName(point).constData(), 0) == 0; }, 10000);
            if (mountPoints().contains(point)) ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        }
        if (daemon_.state() != QProcess::NotRunning && !daemon_.waitForFinished(10000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    StoppableFuseFolder(const StoppableFuseFolder&) = delete;
    StoppableFuseFolder& operator=(const StoppableFuseFolder&) = delete;

    // SIGSTOP: every call into the folder waits from now on.
    void stop(int rescueMs) {
        pid_ = pid_t(daemon_.processId());
        ASSERT_GT(pid_, 0);
        ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
        rescue_ = std::thread([this, rescueMs] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(rescueMs), [this] { return wentOn_; })) return;
            rescued = true;
            wentOn_ = true;
            ::kill(pid_, SIGCONT);
        });
    }
    // SIGCONT: the folder answers again.
    void goOn() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pid_ > 0 && !wentOn_) ::kill(pid_, SIGCONT);
            wentOn_ = true;
        }
        changed_.notify_all();
    }

    QString point, skipReason;
    std::atomic<bool> rescued{false};

private:
    QProcess daemon_;
    pid_t pid_ = 0;
    std::thread rescue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool wentOn_ = false;
};

int itemsMarkedCopied(const MediaDevice& device) {
    int n = 0;
    for (const auto& item : device.MediaItemsSnapshot())
        if (item->copyStatus.equals(QStringLiteral("copied"))) ++n;
    return n;
}

}  // namespace

TEST_F(EndToEnd, AFolderThatStopsAnsweringHoldsNeitherTheControlsNorTheQuit) {
    if (!beginRoad()) return;
    if (!privateMountTable()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    constexpr int songs = 12;
    writePhone(QStringLiteral("Stuck iPhone"), songs);
    QString why;
    ASSERT_TRUE(seedStandIn({}, &why)) << qPrintable(why);
    StoppableFuseFolder folder(root_ + QStringLiteral("/backing"), root_ + QStringLiteral("/fuse"));
    if (!folder.skipReason.isEmpty()) GTEST_SKIP() << qPrintable(folder.skipReason);
    ASSERT_NO_FATAL_FAILURE(startProgram());
    if (IsSkipped()) return;
    const auto device = pickDevice(QStringLiteral("Stuck iPhone"));
    ASSERT_TRUE(device);
    ASSERT_NO_FATAL_FAILURE(chooseFolder(folder.point));
    ASSERT_TRUE(clickSidebar(QStringLiteral("All Media")));
    const QString copiedLog = transfer();
    ASSERT_TRUE(hasLine(copiedLog, QStringLiteral("Media Files copied: %1").arg(songs))) << qPrintable(copiedLog);
    ASSERT_EQ(itemsMarkedCopied(*device), songs);
    MainWindow* w = mainWindow();
    auto* button = control<QPushButton>(QStringLiteral("TransferButton"));
    auto* target = control<PopupMenu>(QStringLiteral("TransferTarget"));
    ASSERT_TRUE(w && button && target);
    const QString countLine = w->CountLabel()->text();
    ASSERT_EQ(countLine, QStringLiteral("%1 of %1 media files have been copied to folder").arg(songs));
    // One song left to copy: a Transfer that went on after the give-up would queue it.
    const auto left = device->MediaItemsSnapshot().front();
    left->copyStatus = QString();
    left->transferStatus = QString();
    left->placedFile.set(nullptr);

    const QString redLine = QStringLiteral("The folder %1 does not answer: its copied marks are left as they are.")
                                .arg(QFileInfo(folder.point).canonicalFilePath());

    // Transfer while the drive does not answer: the look waits on it, then gives up.
    ASSERT_NO_FATAL_FAILURE(folder.stop(240000));
    const qint64 mark = logSize();
    QTest::mouseClick(button, Qt::LeftButton);
    ROAD_WAIT(hasLine(logSince(mark), redLine), 60000);
    ROAD_WAIT(libraryIdle() && button->isEnabled() && target->isEnabled(), 60000);
    const QString lookLog = logSince(mark);
    EXPECT_EQ(lookLog.count(QStringLiteral("does not answer")), 1) << qPrintable(lookLog);
    EXPECT_FALSE(lookLog.contains(QStringLiteral("Transfer finished"))) << qPrintable(lookLog);
    EXPECT_FALSE(lookLog.contains(QStringLiteral("Media Files copied"))) << qPrintable(lookLog);
    EXPECT_EQ(itemsMarkedCopied(*device), songs - 1);
    EXPECT_EQ(w->CountLabel()->text(), countLine);
    // No run was queued after the give-up: one would wait on the stopped drive, so no line
    // of its own could show it.
    const auto queue = device->LibraryDifferences ? device->LibraryDifferences->CopyQueue : nullptr;
    ASSERT_TRUE(queue);
    EXPECT_FALSE(queue->workerRunning());
    EXPECT_FALSE(device->TransferringF.load());

    // Transfer again, the look waiting on the drive far longer than any quit takes; then
    // SIGTERM: the program ends all the same.
    MainWindow::setCopyMarksQuiet(std::chrono::minutes(10));
    QTest::mouseClick(button, Qt::LeftButton);
    ROAD_WAIT(w->LibraryWorkRunning() && !button->isEnabled(), 10000);
    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(60000);
    const int rc = QCoreApplication::exec();
    // What main does after the loop.
    Globals::Controller = nullptr;
    Globals::setSelectedDevice(nullptr);
    MediaDevice::Devices.clear();
    MainWindow::setCopyMarksQuiet({});
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(folder.rescued.load()) << "the program waited on the stopped drive until it went on";
    EXPECT_EQ(lastLogLine(logText()), QStringLiteral("Famous last words")) << qPrintable(logText().right(3000));
    folder.goOn();
}
