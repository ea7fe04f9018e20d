// A folder target whose drive stops answering (its FUSE daemon stopped, as a NAS gone from
// the network or an sshfs whose link dropped) after songs were copied into it: the look at
// the copied marks that Transfer starts gives the controls back with one red line, the marks
// and the count line as they were and nothing transferred; and a quit by SIGTERM (as at a
// logout) ends the program while another look still waits on the drive, or while a copy
// waits on it in the middle of a file (the program then in a process of its own, started
// by the test), also where the kernel holds that process on, its windows then gone from a
// display of the test's own. The tests' own FUSE folder (tests/helpers/fuse_folder) is
// mounted in this program's own mount table.
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "RoadSupport.h"
#include "compare/LibraryDifferences.h"
#include "core/ExceptionReporter.h"
#include "support/TestDrives.h"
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
    StoppableFuseFolder(const QString& backing, const QString& at, const QStringList& options = {}) : point(at) {
        const QString program = E2E::binaryDir() + QStringLiteral("/fuse_folder");
        if (!QFileInfo(program).isExecutable()) {
            skipReason = QStringLiteral("fuse_folder is not built (libfuse3's headers are missing)");
            return;
        }
        QDir().mkpath(backing);
        QDir().mkpath(point);
        daemon_.setProcessChannelMode(QProcess::MergedChannels);
        daemon_.start(program,
                      options + QStringList{backing, point, QFileInfo(backing).path() + QStringLiteral("/fuse.log")});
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

// The FUSE folder's writes held (its daemon started with --hold-writes, --hold-later-writes
// or --stop-later-writes `file`) for as long as the file exists: a write the daemon holds
// holds its writer, which the kernel then keeps even past SIGKILL; a call the stopped daemon
// has not read waits with it. Let go by goOn() or the object's end; its rescue lets go by
// itself after `rescueMs`, so nothing waits on it for ever (a test that needed the rescue
// fails).
class HeldWrites {
public:
    HeldWrites(const QString& file, int rescueMs) : file_(file) {
        QFile f(file_);
        holding_ = f.open(QIODevice::WriteOnly);
        rescue_ = std::thread([this, rescueMs] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(rescueMs), [this] { return wentOn_; })) return;
            rescued_ = true;
            wentOn_ = true;
            QFile::remove(file_);
        });
    }
    ~HeldWrites() {
        goOn();
        if (rescue_.joinable()) rescue_.join();
    }
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

    bool holding() const { return holding_; }
    bool rescued() const { return rescued_.load(); }
    void goOn() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!wentOn_) QFile::remove(file_);
            wentOn_ = true;
        }
        changed_.notify_all();
    }

private:
    QString file_;
    bool holding_ = false;
    std::atomic<bool> rescued_{false};
    std::thread rescue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool wentOn_ = false;
};

// A display of the test's own (Xvfb on a random number) for as long as the object lives,
// and the windows it shows (xwininfo). `skipReason` says why not where either program is
// missing or the server does not start.
class PrivateDisplay {
public:
    PrivateDisplay() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        xwininfo_ = QStandardPaths::findExecutable(QStringLiteral("xwininfo"));
        if (xvfb.isEmpty() || xwininfo_.isEmpty()) {
            skipReason = QStringLiteral("Xvfb or xwininfo is missing (packages xvfb, x11-utils)");
            return;
        }
        QString why;
        for (int attempt = 0; attempt < 5 && name.isEmpty(); ++attempt) {
            const int number = QRandomGenerator::global()->bounded(1000, 30000);
            // A number another server has taken is left to it.
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) continue;
            const QString candidate = QStringLiteral(":%1").arg(number);
            server_.setProcessChannelMode(QProcess::MergedChannels);
            server_.start(xvfb, {candidate, QStringLiteral("-screen"), QStringLiteral("0"),
                                 QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!server_.waitForStarted(10000)) {
                why = server_.errorString();
                break;
            }
            const bool up = E2E::waitUntil(
                [&] {
                    return server_.state() == QProcess::NotRunning || xwininfo(candidate, {QStringLiteral("-root")});
                },
                15000);
            // Still running: the display that answered is this server's, not another's.
            if (up && !server_.waitForFinished(300)) {
                name = candidate;
                break;
            }
            why = QString::fromLocal8Bit(server_.readAll());
            stop();
        }
        if (name.isEmpty()) skipReason = QStringLiteral("Xvfb did not start: ") + why;
    }
    ~PrivateDisplay() { stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // The windows on the display named `label` (in their title or class, any case) that are
    // mapped, as xwininfo lists them.
    QStringList mappedWindows(const QString& label) const {
        QString tree;
        if (!xwininfo(name, {QStringLiteral("-root"), QStringLiteral("-tree")}, &tree))
            return {QStringLiteral("no answer: ") + tree};
        QStringList mapped;
        static const QRegularExpression window(QStringLiteral("^\\s*(0x[0-9a-fA-F]+)\\s"));
        for (const QString& line : tree.split('\n')) {
            const QRegularExpressionMatch m = window.match(line);
            if (!m.hasMatch() || !line.contains(label, Qt::CaseInsensitive)) continue;
            QString state;
            // A window gone meanwhile is not on the screen.
            if (xwininfo(name, {QStringLiteral("-id"), m.captured(1)}, &state) &&
                !state.contains(QStringLiteral("Map State: IsUnMapped")))
                mapped << line.trimmed();
        }
        return mapped;
    }

    QString name, skipReason;

private:
    bool xwininfo(const QString& display, const QStringList& args, QString* out = nullptr) const {
        return TestDrives::run(xwininfo_, QStringList{QStringLiteral("-display"), display} + args, out);
    }
    void stop() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(10000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }

    QString xwininfo_;
    QProcess server_;
};

// The program's half of the mid-copy test below, in a process of its own: it learns the
// folder and where to report from these.
constexpr char kMidCopyTarget[] = "FERRYLARK_E2E_MIDCOPY_TARGET";
constexpr char kMidCopyReport[] = "FERRYLARK_E2E_MIDCOPY_REPORT";

void report(const QString& line) {
    QFile f(qEnvironmentVariable(kMidCopyReport));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write((line + '\n').toUtf8());
}
// The report's value of `key` ("key=value" lines), empty when not written yet.
QString reported(const QString& file, const QString& key) {
    for (const QString& line : QString::fromUtf8(E2E::readAll(file)).split('\n'))
        if (line.startsWith(key + '=')) return line.mid(key.size() + 1);
    return {};
}

// The process has ended as far as it can: reaped, or its main thread has exited while the
// kernel still holds another one in a call on the stopped drive.
bool ended(QProcess& p) {
    if (p.state() == QProcess::NotRunning || p.waitForFinished(0)) return true;
    const QByteArray stat = E2E::readAll(QStringLiteral("/proc/%1/stat").arg(p.processId()));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// The files below `folder`: our hidden temporaries and the others, with their sizes.
struct Placed {
    QHash<QString, qint64> songs, temporaries;
};
Placed placedBelow(const QString& folder) {
    Placed out;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QFileInfo f(it.next());
        if (f.fileName().endsWith(QLatin1String(".log"))) continue;  // the daemon's own
        (f.fileName().startsWith(QLatin1String(".ferrylark-")) ? out.temporaries : out.songs).insert(f.filePath(), f.size());
    }
    return out;
}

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
    ROAD_WAIT(hasLine(logSince(mark), redLine), 60000) << qPrintable(logSince(mark));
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
    // The quit is sent only once the look waits, its wake on the quit registered (the line
    // its wait writes at this debug level): sent before, it would find no wait to cut short.
    ExceptionReporter::debugLevelGeneral = 1;
    const qint64 again = logSize();
    QTest::mouseClick(button, Qt::LeftButton);
    ROAD_WAIT(w->LibraryWorkRunning() && !button->isEnabled(), 10000);
    ROAD_WAIT(hasLine(logSince(again), QStringLiteral("CopyMarks_look waits for the stats")), 30000);
    ExceptionReporter::debugLevelGeneral = 0;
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

// The program's half of the test below (it skips when run by itself): big songs into the
// FUSE folder the test made, then the event loop until the quit, ended as main ends it.
TEST_F(EndToEnd, AFolderThatStopsAnsweringMidCopyProgramHalf) {
    const QString target = qEnvironmentVariable(kMidCopyTarget);
    if (target.isEmpty()) GTEST_SKIP() << "started by EndToEnd.AFolderThatStopsAnsweringMidCopyLetsTheQuitEnd";
    if (!beginRoad()) return;
    const DemoDevice::Written phone =
        DemoDevice::write(devices_, QStringLiteral("road-phone"), QStringLiteral("Stalled iPhone"), 12, 48000);
    QStringList sizes;
    for (const QString& file : phone.files) sizes << QString::number(QFileInfo(phone.folder + "/afc" + file).size());
    QString why;
    ASSERT_TRUE(seedStandIn({}, &why)) << qPrintable(why);
    ASSERT_NO_FATAL_FAILURE(startProgram());
    if (IsSkipped()) return;
    ASSERT_TRUE(pickDevice(QStringLiteral("Stalled iPhone")));
    ASSERT_NO_FATAL_FAILURE(chooseFolder(target));
    ASSERT_TRUE(clickSidebar(QStringLiteral("All Media")));
    ROAD_WAIT(libraryIdle(), 120000);
    auto* button = control<QPushButton>(QStringLiteral("TransferButton"));
    ASSERT_TRUE(button && button->isEnabled());
    report(QStringLiteral("root=") + TestEnv::root().posixPath());
    report(QStringLiteral("log=") + App::Constants()->logFile.posixPath());
    report(QStringLiteral("devices=") + devices_);
    report(QStringLiteral("sizes=") + sizes.join(','));
    report(QStringLiteral("mark=%1").arg(logSize()));
    QTest::mouseClick(button, Qt::LeftButton);
    report(QStringLiteral("transfer=1"));
    // The test sends SIGTERM; a quit that never ends the loop fails instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(180000);
    const int rc = QCoreApplication::exec();
    EXPECT_EQ(rc, 0);
    report(QStringLiteral("failed=%1").arg(HasFailure() ? 1 : 0));
    // What main does after the loop: with the copy still blocked the process ends here.
    endApplication(rc);
    report(QStringLiteral("returned=1"));
}

// A drive that stops answering in the middle of a copy does not hold the quit: SIGTERM ends
// the program within the quit's bounds with exit 0 and the farewell last in its log, though
// a copy thread still waits on the drive. A new start meanwhile opens its window (the lock
// was let go), and once the drive answers again no song's name holds a partial file: the
// stalled copy is only under its hidden temporary name. Two drives: one whose daemon
// stopped (as an sshfs whose daemon stopped: a call it has not read yet is given up when
// the process ends), and one that holds a write it has read (as a daemon whose own link
// stopped): the kernel then holds the process on, its files open, until the write
// returns. That one runs on a display of the test's own, which must show no window of the
// program while the process is held.
TEST_F(EndToEnd, AFolderThatStopsAnsweringMidCopyLetsTheQuitEnd) {
    if (!privateMountTable()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    const QString program = E2E::binaryDir() + QStringLiteral("/ferrylark");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the ferrylark target";
    const struct {
        const char* name;
        bool held;  // a write held in the daemon, else the daemon stopped
    } rows[] = {{"stopped", false}, {"held", true}};
    QString noWindowCheck;  // why the windows were not looked at
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString root = TestEnv::root().posixPath() + '/' + QString::fromLatin1(row.name);
        const QString backing = root + QStringLiteral("/backing");
        const QString holdFile = root + QStringLiteral("/hold");
        // From before the Transfer the drive stops at the first write past a file's start:
        // it holds that write (held), or answers it and reads no call after it (stopped).
        // The copy then stops in its first song's middle however fast it runs and however
        // long the window takes to show.
        StoppableFuseFolder folder(backing, root + QStringLiteral("/fuse"),
                                   {row.held ? QStringLiteral("--hold-later-writes") : QStringLiteral("--stop-later-writes"),
                                    holdFile});
        if (!folder.skipReason.isEmpty()) GTEST_SKIP() << qPrintable(folder.skipReason);
        const QString reportFile = root + QStringLiteral("/report");
        std::optional<PrivateDisplay> display;
        if (row.held) {
            display.emplace();
            if (!display->skipReason.isEmpty()) {
                noWindowCheck = display->skipReason;
                display.reset();
            }
        }

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kMidCopyTarget), folder.point);
        env.insert(QString::fromLatin1(kMidCopyReport), reportFile);
        if (display) {
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            env.insert(QStringLiteral("DISPLAY"), display->name);
            env.remove(QStringLiteral("XAUTHORITY"));
        }
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=EndToEnd.AFolderThatStopsAnsweringMidCopyProgramHalf")});
        ASSERT_TRUE(child.waitForStarted(30000));
        // However the row ends, nothing of the program's half outlives it: the half, the
        // stand-in it started (which shares the test's output) and its temporary folder.
        const auto cleanUp = qScopeGuard([&] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished(30000);
            }
            const QString childRoot = reported(reportFile, "root");
            if (childRoot.isEmpty()) return;
            stopStandInsOf(QFile::encodeName(childRoot + QStringLiteral("/runtime")));
            // The program's half ended without its destructors, its temporary folder's too.
            QDir(childRoot).removeRecursively();
        });
        // Goes before the child's process.
        HeldWrites held(holdFile, 240000);
        ASSERT_TRUE(held.holding()) << qPrintable(holdFile);
        ASSERT_TRUE(
            E2E::waitUntil([&] { return !reported(reportFile, "transfer").isEmpty() || ended(child); }, 300000));
        if (reported(reportFile, "transfer").isEmpty() &&
            (child.state() == QProcess::NotRunning || child.waitForFinished(10000)) &&
            child.exitStatus() == QProcess::NormalExit && child.exitCode() == TestRun::kSkippedExitCode)
            GTEST_SKIP() << "the program's half was skipped";
        ASSERT_FALSE(reported(reportFile, "transfer").isEmpty()) << "the program's half ended early";
        qint64 smallest = std::numeric_limits<qint64>::max();
        QSet<qint64> songSizes;
        for (const QString& n : reported(reportFile, "sizes").split(',')) {
            songSizes.insert(n.toLongLong());
            smallest = std::min(smallest, n.toLongLong());
        }
        // The program's window is on the display: it is what must go.
        if (display) {
            ASSERT_TRUE(E2E::waitUntil([&] { return !display->mappedWindows(QStringLiteral("ferrylark")).isEmpty(); },
                                       30000))
                << "no window of the program on the display";
        }

        // The drive stops while a song is partly written under its temporary name: a
        // temporary holds part of a song and has not grown for a while.
        QStringList seen;  // the temporaries' sizes as they were looked at
        QHash<QString, qint64> lastLook;
        int same = 0;
        E2E::waitUntil(
            [&] {
                const QHash<QString, qint64> now = placedBelow(backing).temporaries;
                QStringList sizes;
                for (const qint64 size : now) sizes << QString::number(size);
                seen << '[' + sizes.join(',') + ']';
                same = !now.isEmpty() && now == lastLook ? same + 1 : 0;
                lastLook = now;
                return same >= 5 || ended(child);
            },
            120000);
        bool midFile = false;
        // Partly written: an empty one may be the names' probe at the run's start.
        for (const qint64 size : lastLook) midFile = midFile || (size > 0 && size < smallest);
        ASSERT_TRUE(midFile) << "no copy was caught in the middle of a file; songs of " << smallest
                             << " bytes or more, temporaries seen: " << qPrintable(seen.mid(seen.size() - 20).join(' '));

        const QString log = reported(reportFile, "log");
        QElapsedTimer quitting;
        quitting.start();
        ::kill(pid_t(child.processId()), SIGTERM);
        EXPECT_TRUE(E2E::waitUntil([&] { return ended(child); }, 60000)) << "the quit waited on the stopped drive";
        const qint64 quitMs = quitting.elapsed();
        EXPECT_LT(quitMs, 25000) << "the quit took " << quitMs << " ms";
        EXPECT_FALSE(held.rescued());
        const QString quitLog = QString::fromUtf8(E2E::readAll(log));
        EXPECT_EQ(lastLogLine(quitLog), QStringLiteral("Famous last words")) << qPrintable(quitLog.right(3000));
        EXPECT_EQ(reported(reportFile, "failed"), QStringLiteral("0"));
        // With the copy still blocked the end does not go back to main and its statics.
        EXPECT_TRUE(reported(reportFile, "returned").isEmpty());
        // The write the drive holds holds the process: what it kept open stays open.
        // A call the drive has not read holds nothing: that process is gone.
        if (row.held) {
            ASSERT_FALSE(child.waitForFinished(2000)) << "the process was not held in the kernel";
        } else {
            EXPECT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(10000))
                << "the process was held though the drive read none of its calls";
        }

        // Held, the process leaves no window on the screen within the quit's bound.
        if (display) {
            QStringList left;
            E2E::waitUntil(
                [&] {
                    left = display->mappedWindows(QStringLiteral("ferrylark"));
                    return left.isEmpty();
                },
                int(std::max<qint64>(25000 - quitting.elapsed(), 0)));
            EXPECT_TRUE(left.isEmpty()) << "left on the screen: " << qPrintable(left.join(QStringLiteral("; ")));
            EXPECT_NE(child.state(), QProcess::NotRunning) << "the process was not held while the windows went";
        }

        // A new start, the old process perhaps still held in the kernel: not refused by the lock.
        const bool stillHeld = child.state() != QProcess::NotRunning;
        if (row.held) {
            EXPECT_TRUE(stillHeld);
        }
        const QString childRoot = reported(reportFile, "root");
        QProcessEnvironment user;
        user.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
        user.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        user.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        user.insert(QStringLiteral("HOME"), childRoot + QStringLiteral("/home"));
        for (const auto& [name, sub] : {std::pair{"XDG_CONFIG_HOME", "config"}, {"XDG_STATE_HOME", "state"},
                                         {"XDG_CACHE_HOME", "cache"}, {"XDG_DATA_HOME", "data"},
                                         {"XDG_RUNTIME_DIR", "runtime"}})
            user.insert(QString::fromLatin1(name), childRoot + '/' + QString::fromLatin1(sub));
        user.insert(QStringLiteral("FERRYLARK_SIMULATED_DEVICES"), reported(reportFile, "devices"));
        // A ferrylark of another build started earlier would rightly count as another copy.
        if (!E2E::waitUntil([] { return !E2E::otherCopiesRunning(); }, 60000))
            GTEST_SKIP() << "another ferrylark runs on this machine";
        const qint64 before = QFileInfo(log).size();
        QProcess next;
        next.setProcessEnvironment(user);
        next.setWorkingDirectory(childRoot + QStringLiteral("/home"));
        next.setStandardOutputFile(root + QStringLiteral("/next.out"));
        next.setStandardErrorFile(root + QStringLiteral("/next.err"));
        next.start(program, {});
        ASSERT_TRUE(next.waitForStarted(30000));
        const auto nextLog = [&] { return QString::fromUtf8(E2E::readAll(log)).mid(int(before)); };
        EXPECT_TRUE(E2E::waitUntil(
            [&] {
                return nextLog().contains(QStringLiteral("Welcome to Ferrylark")) ||
                       next.state() == QProcess::NotRunning;
            },
            90000))
            << (stillHeld ? "the first process was still held" : "the first process had gone") << "\n"
            << qPrintable(nextLog());
        EXPECT_TRUE(nextLog().contains(QStringLiteral("Welcome to Ferrylark"))) << qPrintable(nextLog());
        if (row.held) {
            EXPECT_NE(child.state(), QProcess::NotRunning) << "the first process was not held meanwhile";
        }
        ::kill(pid_t(next.processId()), SIGTERM);
        EXPECT_TRUE(E2E::waitUntil([&] { return nextLog().contains(QStringLiteral("Famous last words")); }, 90000))
            << qPrintable(nextLog());

        // The drive answers again: both processes end, with exit 0.
        held.goOn();
        EXPECT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        EXPECT_TRUE(next.state() == QProcess::NotRunning || next.waitForFinished(60000));
        EXPECT_EQ(next.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(next.exitCode(), 0) << E2E::readAll(root + QStringLiteral("/next.err")).constData()
                                      << qPrintable(nextLog().right(3000));
        stopStandInsOf(QFile::encodeName(childRoot + QStringLiteral("/runtime")));

        // What a song's name holds is whole; the stalled copy is only a hidden temporary, and
        // the summary, if any, counts only what was placed.
        const Placed placed = placedBelow(backing);
        EXPECT_FALSE(placed.temporaries.isEmpty());
        for (auto it = placed.songs.cbegin(); it != placed.songs.cend(); ++it)
            EXPECT_TRUE(songSizes.contains(it.value())) << qPrintable(it.key()) << " holds " << it.value() << " bytes";
        const QString runLog = QString::fromUtf8(E2E::readAll(log)).mid(reported(reportFile, "mark").toInt());
        const QString copied = lineStarting(runLog, QStringLiteral("Media Files copied: "));
        if (!copied.isEmpty()) {
            EXPECT_LE(copied.section(' ', -1).toInt(), placed.songs.size()) << qPrintable(copied);
        }
        if (next.state() != QProcess::NotRunning) {
            next.kill();
            next.waitForFinished(30000);
        }
    }
    if (!noWindowCheck.isEmpty()) GTEST_SKIP() << "the windows were not looked at: " << qPrintable(noWindowCheck);
}
