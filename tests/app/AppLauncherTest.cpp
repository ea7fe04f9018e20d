// The launch sequence on a call log, the version gates, and the old-version information.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include "AppTestSupport.h"
#include "app/AppLauncher.h"
#include "app/QuitSequence.h"
#include "app/ShellController.h"
#include "core/AppController.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/SingleInstance.h"
#include "core/SystemEnvironment.h"
#include "platform/instance/InstanceLock.h"
#include "platform/processes/ProcessTable.h"
#include "support/LateAnswer.h"
#include "support/SkippedRows.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the controller calls into the fixture's event list, held by reference, so that they stand
// in one sequence with the events of the hooks. The list must outlive the controller. Launched
// answers with the last value set, false at first.
class RecordingController : public AppController {
public:
    explicit RecordingController(QStringList& log) : log_(log) {}
    void RequestScan(const QString& reason) override { log_ << "scan " + reason; }
    void ShowLicenseAgreement() override { log_ << "licence"; }
    void setLaunched(bool value) override {
        // The bool is formatted as a number: true gives "launched 1", false "launched 0".
        log_ << QStringLiteral("launched %1").arg(value);
        launched_ = value;
    }
    bool Launched() const override { return launched_; }

private:
    QStringList& log_;
    bool launched_ = false;
};

// Runs AppLaunch against hooks that answer from the fixture's members and append what happens to
// events. The hooks capture this and read the members when called, so a test sets os, itunes,
// accepted and the like just before the launch.
struct LaunchFixture : ::testing::Test {
    void SetUp() override {
        TestEnv::constants();
        apptest::ensureLogGrid();
        // These flags belong to the whole process; a quit left over from an earlier test would
        // otherwise change the next launch.
        App::Quitting.resetForTests();
        App::FastQuit = false;
        QuitSequence::SecondCopy = false;
        ExceptionReporter::debugMode = 0;
        App::setEnvironment(std::make_shared<SystemEnvironment>());
        window = std::make_unique<apptest::FakeMainWindow>();
        controller = std::make_unique<RecordingController>(events);
        // A raw pointer to an object the fixture owns. TearDown clears it before the controller is
        // destroyed.
        Globals::Controller = controller.get();
        auto& h = launcher.hooks();
        h.anotherInstanceRunning = [this] { return another; };
        h.secondCopyBox = [this](const QString& text) {
            events << "box";
            boxText = text;
        };
        h.requestQuit = [this] {
            events << "quit requested";
            App::Quitting.set();  // what the close request does first
        };
        h.osVersion = [this] { return os; };
        h.iTunesVersion = [this] { return itunes; };
        // Offline unless a test says otherwise, so the expected lists of the ordinary launches
        // hold no "version check".
        h.isOnline = [](int) { return false; };
        h.loadMobileDevice = [this] { return bound; };
        h.growlRegister = [this](const QString& argument) {
            growlArgument = argument;
            return QStringLiteral("true");
        };
        // Nothing sleeps here. Each call runs the pending events and fires the fade timer once by
        // hand, so the launch's own delays drive the fade. Only delays in seconds are logged,
        // which keeps the short ones out of the exact event lists.
        h.delay = [this](const QString& unit, int n, bool ev) {
            if (unit == "s") events << QStringLiteral("delay %1 s %2").arg(n).arg(ev);
            QCoreApplication::processEvents();
            window->launchFade->fireNow();
        };
        h.licenseAccepted = [this] { return accepted; };
        h.fetch = [this](const QString& url, int) {
            // Only the last part of the path is logged, so an address ending in
            // /old_version_for_os104 gives "fetch old_version_for_os104", whatever the server.
            events << "fetch " + url.section('/', -1);
            return fetchBody;
        };
        h.oldVersionDialog = [this](const QString& m, const QString& e) {
            events << "dialog " + m + " | " + e;
            return download;
        };
        h.openUrl = [this](const QString& url) { events << "open " + url; };
        h.startForcedUpdateCheck = [this] { events << "forced update check"; };
        h.startPolling = [this] { events << "polling"; };
        h.mainWindow = [this]() -> MainWindowInterface* { return window.get(); };
        // Lets four trace names through and drops the others; the tests compare whole lists, so
        // another name let in here would break them.
        h.trace = [this](const QString& e) {
            if (e == "fade" || e == "welcome" || e == "shown" || e == "version check") events << e;
        };
    }
    void TearDown() override {
        Globals::Controller = nullptr;
        App::Quitting.resetForTests();
        // Leaves the flag set, the opposite of SetUp, which clears it again before each test of
        // this fixture.
        App::FastQuit = true;
        QuitSequence::SecondCopy = false;
        ExceptionReporter::debugMode = 0;
    }

    AppLauncher launcher;
    std::unique_ptr<apptest::FakeMainWindow> window;
    std::unique_ptr<RecordingController> controller;
    QStringList events;
    QString boxText;
    // This pair passes both version gates, as the first row of VersionGates shows; a test changes
    // just the one it is about.
    QString os = "10.10.3", itunes = "12.1.3";
    bool another = false, bound = true, accepted = true, download = false;
    QByteArray fetchBody;
    QString growlArgument;
};

// The first three lines are compared with their values. The other four stop after the label,
// because what follows depends on the test or on the machine.
const QStringList kSevenLines = {"*App Name*: Ferrylark ", "*App Version*: 4.9.43 ", "*App Build*: 0059 ",
                                 "*OS*: ", "*iTunes*: ", "*Language*: ", "*Model*: "};

TEST_F(LaunchFixture, SuccessShowsFadesWelcomesThenLaunchesAndPolls) {
    apptest::LogTail log;
    launcher.AppLaunch();
    // The whole list is compared, so this also shows that no box, licence, dialog or delay in
    // seconds came in between.
    EXPECT_EQ(events, (QStringList{"shown", "fade", "welcome", "launched 1", "polling"}));
    EXPECT_EQ(window->windowTitle(), "Ferrylark");
    EXPECT_TRUE(window->isVisible());
    // The fade ran to its end: the delay hook fired the timer at least as often as the fade has
    // steps.
    EXPECT_GE(window->fadeTicks, window->fadeLength);
    EXPECT_TRUE(window->calls.contains("ShowOptionsPane hide 6"));
    const QString text = log.text();
    for (const QString& line : kSevenLines) EXPECT_TRUE(text.contains(line)) << line.toStdString();
    EXPECT_TRUE(text.contains("*OS*: 10.10.3 ("));
    EXPECT_TRUE(text.contains("Welcome to Ferrylark"));
    EXPECT_EQ(window->popup->count(), 1);
    EXPECT_EQ(window->popup->itemData(0).toString(), "No device connected");
    EXPECT_EQ(growlArgument, "register me @ growl/*/Ferrylark/*/Error/1/Sync Done/*/Error/1/Sync Done/*/false");
    window->hide();
}

// With the program's controller the network check runs on a worker: the launch does
// not wait for a name server that answers late, and the version check follows the answer.
TEST_F(LaunchFixture, TheNetworkCheckDoesNotHoldTheLaunch) {
    // Derives from the real ShellController to keep its network check on the worker, and overrides
    // only the calls that are to be logged instead of carried out.
    class RecordingShell : public ShellController {
    public:
        explicit RecordingShell(QStringList& log) : log_(log) {}
        void RequestScan(const QString& reason) override { log_ << "scan " + reason; }
        void ShowLicenseAgreement() override { log_ << "licence"; }
        void setLaunched(bool value) override { log_ << QStringLiteral("launched %1").arg(value); }

    private:
        QStringList& log_;
    };
    RecordingShell shell(events);
    Globals::Controller = &shell;
    LateAnswer late;
    // Replaces the offline answer with one that blocks until late.answer() is called. It holds
    // late by reference, so the check has to end before the test returns.
    launcher.hooks().isOnline = [&](int) {
        late.wait();
        return true;
    };
    launcher.AppLaunch();
    // The launch has reached "polling" although the network check has not answered yet; the next
    // line confirms that it is still running.
    EXPECT_EQ(events, (QStringList{"shown", "fade", "welcome", "launched 1", "polling"}));
    EXPECT_TRUE(shell.networkCheckRunning());
    late.answer();
    // Runs the event loop until the check is over, which gives the worker's answer a chance to
    // reach the main thread.
    EXPECT_TRUE(runEventsUntil([&] { return !shell.networkCheckRunning(); }));
    EXPECT_FALSE(late.calledOnMain());
    // Skips the five events compared above, so exactly one more may have been added after the
    // answer.
    EXPECT_EQ(events.mid(5), QStringList{"version check"});
    // The shell is a local object; the global pointer must leave it before it goes out of scope.
    Globals::Controller = controller.get();
    window->hide();
}

// With another copy reported, the launch shows the box, requests the quit and goes no further, yet
// the seven log lines and one report are still written.
TEST_F(LaunchFixture, ASecondCopySaysSoLogsAndReportsThenStops) {
    another = true;
    apptest::Reports reports;
    apptest::LogTail log;
    launcher.AppLaunch();
    EXPECT_EQ(boxText, "Another copy of Ferrylark is already running.\nI will quit now...");
    // No "shown" and no "polling": the launch ends at the quit request.
    EXPECT_EQ(events, (QStringList{"box", "quit requested"}));
    // SetUp cleared both flags, so finding them set proves that this launch did it.
    EXPECT_TRUE(App::FastQuit.load());
    EXPECT_TRUE(QuitSequence::SecondCopy.load());
    const QString text = log.text();
    for (const QString& line : kSevenLines) EXPECT_TRUE(text.contains(line)) << line.toStdString();
    const QStringList stats = reports.texts("stat(");
    // Asserted, not just expected, because first() below needs an entry in the list.
    ASSERT_EQ(stats.size(), 1);
    const QString s = stats.first();
    EXPECT_TRUE(s.startsWith("AppLaunch: Version(*4.9.43*) Build(*0059*) OS(*10.10.3*) iTunes(*12.1.3*) Lang(*"))
        << s.toStdString();
    EXPECT_TRUE(s.endsWith("*)"));
    EXPECT_TRUE(s.contains("*) CPU(*"));
    EXPECT_EQ(window->popup->count(), 1);
    // The window was not prepared for display: it has no title, is not visible and had no fade
    // tick.
    EXPECT_TRUE(window->windowTitle().isEmpty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->fadeTicks, 0);
}

// The real single-instance check, with runtime folders that cannot hold its lock: none of
// them is another copy. The lock is taken in a folder of this user's own (a copy started the
// same way finds it there), and where no folder can hold it the launch goes on and says so.
TEST_F(LaunchFixture, ARuntimeFolderThatCannotHoldTheLockIsNeverAnotherCopy) {
    const QString uid = QString::number(::geteuid());
    const QString privateTmp = "/tmp/ferrylark-" + uid;
    enum class Runtime { OtherUsers, ReadOnly, Full, Nowhere };
    struct Case {
        const char* what;
        Runtime runtime;
        bool lockTaken;  // else: the notice
    };
    const Case cases[] = {
        {"another user's runtime folder", Runtime::OtherUsers, true},
        {"a read-only runtime folder", Runtime::ReadOnly, true},
        {"a full runtime folder", Runtime::Full, true},
        {"no folder of this user can hold it", Runtime::Nowhere, false},
    };
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR"),
                     savedCache = qgetenv("XDG_CACHE_HOME");
    // The process table lists this process alone, so programs that really run on the machine
    // cannot pass for another copy.
    auto table = std::make_shared<FakeProcessTable>();
    table->selfPid = 100;
    table->selfUid = ::geteuid();
    table->add({100, table->selfUid, "ferrylark", "/usr/bin/ferrylark", {"/usr/bin/ferrylark"}});
    ProcessTable::setCurrent(table);
    // An empty hook makes the launch use the real single-instance check in place of the fixture's
    // fixed answer.
    launcher.hooks().anotherInstanceRunning = nullptr;
    SkippedRows skipped;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a numbered folder of its own, lock-case1, lock-case2 and so on, so no lock
        // file of an earlier row lies in its way.
        const QString root = TestEnv::freshFolder(QStringLiteral("lock-case%1").arg(++n)).posixPath();
        const QString runtime = root + "/runtime", tmp = root + "/tmp";
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QDir().mkpath(tmp));
        // Declared outside the switch so that the mounts last through the launch and the checks; a
        // mount that ended with its case would leave an ordinary writable folder.
        std::unique_ptr<TestEnv::ReadOnlyMount> readOnly, readOnlyTmp;
        std::unique_ptr<TestEnv::FullVolume> full;
        qputenv("TMPDIR", QFile::encodeName(tmp));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        switch (c.runtime) {
        case Runtime::OtherUsers:
            // Changing the owner needs root. Without it the row is noted as skipped and the others
            // still run.
            if (::geteuid() != 0) {
                skipped.add(c.what, QStringLiteral("only root can give a folder to another user"));
                continue;
            }
            ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0);
            break;
        case Runtime::ReadOnly: readOnly = std::make_unique<TestEnv::ReadOnlyMount>(runtime); break;
        case Runtime::Full: full = std::make_unique<TestEnv::FullVolume>(runtime); break;
        case Runtime::Nowhere:
            // The runtime folder a file, no temporary folder but /tmp, whose private folder
            // is read-only here, and a cache home that is a file.
            ASSERT_TRUE(TestEnv::putFile(root + "/file", "x"));
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + "/file"));
            qunsetenv("TMPDIR");
            qputenv("XDG_CACHE_HOME", QFile::encodeName(root + "/file"));
            ::mkdir(QFile::encodeName(privateTmp).constData(), 0700);
            // The mkdir before this makes sure there is a folder to mount over; its result is not
            // looked at, since the folder may exist already.
            readOnlyTmp = std::make_unique<TestEnv::ReadOnlyMount>(privateTmp);
            break;
        }
        // A row leaves the guards it does not use null, so only a mount that was tried and failed
        // skips the row.
        if ((readOnly && !readOnly->ok()) || (full && !full->ok()) || (readOnlyTmp && !readOnlyTmp->ok())) {
            skipped.add(c.what, TestEnv::kNoPrivateMounts);
            qputenv("XDG_CACHE_HOME", savedCache);
            continue;
        }
        InstanceGuard::resetForTests();
        events.clear();
        boxText.clear();
        // Comes after events.clear(), so the list of this row begins with "launched 0". That is
        // why the checks below look for single events and the last one, not for the whole list.
        controller->setLaunched(false);
        window = std::make_unique<apptest::FakeMainWindow>();
        apptest::LogTail log;
        launcher.AppLaunch();

        EXPECT_TRUE(boxText.isEmpty()) << boxText.toStdString();
        EXPECT_FALSE(events.contains("box"));
        EXPECT_TRUE(controller->Launched());
        EXPECT_EQ(events.last(), "polling");
        const InstanceLock* lock = InstanceGuard::instanceMutex();
        ASSERT_NE(lock, nullptr);
        // In the last row the lock object exists but is not held, and the launch goes on all the
        // same.
        EXPECT_EQ(lock->held(), c.lockTaken);
        const QString notice = InstanceGuard::notice();
        if (c.lockTaken) {
            // The same place for all three rows: with an unusable runtime folder the lock goes
            // below TMPDIR. For user 1000 the folder is ferrylark-1000.
            EXPECT_EQ(lock->path(), tmp + "/ferrylark-" + uid + "/Ferrylark protect123.lock");
            EXPECT_TRUE(notice.isEmpty()) << notice.toStdString();
            // A copy started the same way meets the lock.
            InstanceLock second("Ferrylark protect123");
            // The second lock is given only the name. Being refused shows that it searched its way
            // to the same folder, so a real second copy would be noticed.
            EXPECT_EQ(second.tryAcquire(), InstanceLock::Result::HeldElsewhere);
        } else {
            // The notice has to name the folder tried and the system's reason, not merely say that
            // detection failed.
            EXPECT_TRUE(notice.startsWith("A second copy of Ferrylark could not be detected: ")) << notice.toStdString();
            EXPECT_TRUE(notice.contains(privateTmp + ": Read-only file system")) << notice.toStdString();
            // Once in the log, once for the pane (this window has none, so the log shows that too).
            EXPECT_EQ(log.count(notice), 2) << log.text().toStdString();
            EXPECT_TRUE(log.has("no log window exists for: " + notice)) << log.text().toStdString();
            EXPECT_TRUE(log.has("Mutex Nil"));
        }
        EXPECT_FALSE(log.has("Another copy")) << log.text().toStdString();
        InstanceGuard::resetForTests();
        window->hide();
        // At most one of the three is set in a row, so their order does not matter. The private
        // folder in /tmp is not part of the row's own folder and has to be writable again for
        // whatever runs next.
        readOnlyTmp.reset();
        full.reset();
        readOnly.reset();
        qputenv("XDG_CACHE_HOME", savedCache);
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTmp);
    // Putting back a null value would leave TMPDIR set but empty, so a variable that was unset
    // before is removed again.
    if (savedTmp.isNull()) qunsetenv("TMPDIR");
    ProcessTable::setCurrent(nullptr);
    // Skipping only at the end lets the rows that could run count; the message names those that
    // could not.
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// Without the device functions the launch logs the reason and never reports itself launched, but
// the polling still starts and comes last.
TEST_F(LaunchFixture, MissingMobileDeviceFunctionsEndEarlyButPoll) {
    bound = false;
    apptest::LogTail log;
    launcher.AppLaunch();
    EXPECT_TRUE(log.has("Could not load iOS libraries. Please report this problem by choosing \"Email\" from the Help menu."));
    EXPECT_FALSE(controller->Launched());
    EXPECT_EQ(events.last(), "polling");
    window->hide();
}

// The licence is not accepted and the system is too old, and each would add events to an ordinary
// launch. The short list shows that debug mode passes over both checks, the fade and the welcome.
TEST_F(LaunchFixture, DebugModeSkipsTheLaunchPhase) {
    ExceptionReporter::debugMode = 1;
    accepted = false;
    os = "10.2";  // not even looked at
    apptest::LogTail log;
    launcher.AppLaunch();
    EXPECT_EQ(events, (QStringList{"shown", "launched 1", "polling"}));
    EXPECT_TRUE(log.has("launch phase skipped"));
    EXPECT_FALSE(log.has("Welcome to Ferrylark"));
    EXPECT_EQ(window->fadeTicks, 0);
    window->hide();
}

// The temporary folder cannot be made where it belongs: the launch names it with the reason,
// makes a folder of this run only (below the runtime folder, else the system's temporary
// folder) and goes on to the end.
TEST_F(LaunchFixture, ATempFolderThatCannotBeMadeIsReplacedByAPrivateOneAndTheLaunchGoesOn) {
    // A reference to the constants that all tests share, so the changed tempFolder must be put
    // back after each launch.
    AppConstants& c = TestEnv::constants();
    const FolderItem saved = c.tempFolder;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR");
    // A plain file. Making a folder below it fails with "Not a directory", also for root, whom
    // missing write permission would not stop.
    const FolderItem blocker = TestEnv::writeFile("temp-blocker", "x");
    const QString runtime = QString::fromLocal8Bit(savedRuntime);
    const QString tmp = TestEnv::freshFolder(QStringLiteral("tmp")).posixPath();
    struct Case {
        const char* what;
        QString runtime;  // empty: unset
        QString base;     // where the folder is made
    };
    // The first row expects the folder below the run's own XDG_RUNTIME_DIR, which therefore has to
    // be set. In the other two that folder is a file or missing, and the replacement is expected
    // below TMPDIR.
    const Case cases[] = {
        {"below the runtime folder", runtime, runtime},
        {"the runtime folder is a file", blocker.posixPath(), tmp},
        {"no runtime folder", QString(), tmp},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        if (row.runtime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
        else qputenv("XDG_RUNTIME_DIR", QFile::encodeName(row.runtime));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        c.tempFolder = blocker.child("Ferrylark");
        // Before events.clear(), so the "launched 0" it logs is not left in the list.
        controller->setLaunched(false);
        events.clear();
        window = std::make_unique<apptest::FakeMainWindow>();
        apptest::LogTail log;
        launcher.AppLaunch();
        // The path is read first, because the next line overwrites it. Everything is restored
        // before the checks, since a failing ASSERT leaves the test at once and would pass the
        // changed values on.
        const QString used = c.tempFolder.posixPath();
        c.tempFolder = saved;
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
        qputenv("TMPDIR", savedTmp);

        EXPECT_TRUE(used.startsWith(row.base + "/Ferrylark-")) << used.toStdString();
        struct stat st {};
        // lstat does not follow links, so a symbolic link to a folder would not pass as the folder
        // itself.
        ASSERT_EQ(::lstat(QFile::encodeName(used).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask includes the set-id and sticky bits, so the mode must be exactly 0700: the
        // owner alone, with nothing added.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(log.has("The temporary folder " + blocker.posixPath() + "/Ferrylark cannot be made (Not a directory): " +
                            used + " is used instead."))
            << log.text().toStdString();
        EXPECT_FALSE(log.has("exc:")) << log.text().toStdString();
        EXPECT_TRUE(controller->Launched());
        EXPECT_EQ(events.last(), "polling");
        // In the first row the folder lies in the real runtime folder, outside the test's own
        // files, so it is removed here.
        QDir(used).removeRecursively();
        window->hide();
    }
}

// Launches twice with one launcher: first unaccepted, where the licence and a delay of 2 seconds
// come between the welcome and "launched 1", then accepted, where the licence must be absent.
TEST_F(LaunchFixture, TheLicenceIsShownOnlyWhenNotAccepted) {
    accepted = false;
    launcher.AppLaunch();
    EXPECT_EQ(events, (QStringList{"shown", "fade", "welcome", "licence", "delay 2 s 0", "launched 1", "polling"}));
    events.clear();
    window = std::make_unique<apptest::FakeMainWindow>();
    accepted = true;
    launcher.AppLaunch();
    EXPECT_FALSE(events.contains("licence"));
    window->hide();
}

// In each failing row only one of the two versions is unsuitable, so the log line tells which gate
// stopped the launch. A stopped launch has no "launched 1" but still polls.
TEST_F(LaunchFixture, VersionGates) {
    struct Row {
        const char* os;
        const char* itunes;
        QStringList expected;  // what follows the welcome
        const char* logLine;
    };
    // The rows sit on both sides of the limits: system 10.10.3 passes and 10.10.4 does not; iTunes
    // 10.6.3 and 12.1.3 pass, 10.6.2 and 12.2 do not. Systems 10.3 and 10.4 and iTunes 7 fetch
    // old-version information, the other unsupported versions force an update check, and an
    // unreadable iTunes version does neither. fetchBody is empty here, so no dialog follows a
    // fetch.
    const Row rows[] = {
        {"10.10.3", "12.1.3", {"launched 1", "polling"}, ""},
        {"10.10.4", "12.1.3", {"forced update check", "polling"}, "This release does not support Mac OS 10.10.4."},
        {"10.5.8", "12.1.3", {"forced update check", "polling"}, "This release does not support Mac OS 10.5.8."},
        {"10.4.11", "12.1.3", {"fetch old_version_for_os104", "polling"}, "This release does not support Mac OS 10.4.11."},
        {"10.3.9", "12.1.3", {"fetch old_version_for_os103", "polling"}, "This release does not support Mac OS 10.3.9."},
        {"error osx", "12.1.3", {"forced update check", "polling"}, "This release does not support Mac OS error osx."},
        {"10.10.3", "n/a", {"polling"}, "Could not read the iTunes version. iTunes is probably damaged."},
        {"10.10.3", "7.7.1", {"fetch old_version_for_itunes7", "polling"}, "This release does not support iTunes 7.7.1."},
        {"10.10.3", "12.2", {"forced update check", "polling"}, "This release does not support iTunes 12.2."},
        {"10.10.3", "10.6.2", {"forced update check", "polling"}, "This release does not support iTunes 10.6.2."},
        {"10.10.3", "10.6.3", {"launched 1", "polling"}, ""},
    };
    for (const Row& row : rows) {
        events.clear();
        window = std::make_unique<apptest::FakeMainWindow>();
        os = row.os;
        itunes = row.itunes;
        apptest::LogTail log;
        launcher.AppLaunch();
        // The gates come after the welcome, so every row starts with the same three events.
        QStringList expected{"shown", "fade", "welcome"};
        expected += row.expected;
        EXPECT_EQ(events, expected) << row.os << " / " << row.itunes;
        // An empty logLine marks a row that passes; there the log must not speak of a missing
        // support at all.
        if (*row.logLine) { EXPECT_TRUE(log.has(row.logLine)) << row.logLine; }
        else EXPECT_FALSE(log.has("does not support"));
        window->hide();
    }
}

// The lines after the marker are the link, the message and the explanation. The dialog gets the
// last two, and the link is opened because the dialog hook answers true.
TEST_F(LaunchFixture, OldVersionInfoOffersTheDownload) {
    os = "10.4.11";
    fetchBody = "###Old Version Info File###\nhttps://example.org/old.dmg\nAn older release\nIt runs on 10.4.";
    download = true;
    launcher.AppLaunch();
    EXPECT_TRUE(events.contains("dialog An older release | It runs on 10.4."));
    EXPECT_TRUE(events.contains("open https://example.org/old.dmg"));
    EXPECT_EQ(events.last(), "polling");
    window->hide();
}

TEST(OldVersionInfo, Parser) {
    struct Row {
        const char* name;
        QByteArray body;
        bool valid;
        const char* url;
        const char* message;
        const char* explanation;
    };
    const Row rows[] = {
        {"marker on line 1", "###Old Version Info File###\nhttps://h.example/a\nMsg\nExpl\nmore", true,
         "https://h.example/a", "Msg", "Expl"},
        {"other case", "###old version INFO file###\nhttps://h.example/a\nMsg\nExpl", true, "https://h.example/a", "Msg",
         "Expl"},
        {"marker on a later line", "x\nhttps://h.example/a\nMsg\nExpl\n###Old Version Info File###", true,
         "https://h.example/a", "Msg", "Expl"},
        {"marker only, no link", "###Old Version Info File###", false, "", "", ""},
        {"no marker", "<html>Not found</html>\nhttps://h.example/a\nMsg\nExpl", false, "", "", ""},
        {"CR kept", "###Old Version Info File###\r\nhttps://h.example/a\nMsg\r\nExpl", true, "https://h.example/a",
         "Msg\r", "Expl"},
        {"not https", "###Old Version Info File###\nhttp://h.example/a\nMsg\nExpl", false, "", "", ""},
        {"a command", "###Old Version Info File###\nfile:///bin/sh\nMsg\nExpl", false, "", "", ""},
    };
    for (const Row& row : rows) {
        const auto info = AppLauncher::parseOldVersionInfo(row.body);
        EXPECT_EQ(info.valid, row.valid) << row.name;
        // QString compares null and empty as equal, so an invalid row passes whether the field was
        // cleared or never set.
        EXPECT_EQ(info.url, QString::fromUtf8(row.url)) << row.name;
        EXPECT_EQ(info.message, QString::fromUtf8(row.message)) << row.name;
        EXPECT_EQ(info.explanation, QString::fromUtf8(row.explanation)) << row.name;
    }
}

TEST_F(LaunchFixture, ASilentServerShowsNothingAfterTheTimeOut) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;  // accepted, never answered
    // Keeps each accepted connection open without a reply, so that the client has only its
    // time-out to end the wait.
    QObject::connect(&server, &QTcpServer::newConnection, [&] { held << server.nextPendingConnection(); });
    AppConstants& c = TestEnv::constants();
    const QString saved = c.oldVersionOS104URL;
    // The server listens on a free port chosen at run time, so the address is built here. It
    // replaces the one for system 10.4, which matches the os set below.
    c.oldVersionOS104URL = QStringLiteral("http://127.0.0.1:%1/app_qo/old_version_for_os104").arg(server.serverPort());
    launcher.hooks().fetch = nullptr;  // the real GET
    launcher.hooks().fetchTimeoutMs = 300;
    os = "10.4.11";
    QElapsedTimer t;
    t.start();
    launcher.AppLaunch();
    c.oldVersionOS104URL = saved;
    // The launch's own 300 ms ended the wait, not the default time-out.
    EXPECT_LT(t.elapsed(), AppLauncher::Hooks{}.fetchTimeoutMs);
    // One connection arrived, so the launch did ask the server and gave up waiting; a fetch that
    // never started would also be quick.
    EXPECT_EQ(held.size(), 1);
    EXPECT_FALSE(events.join(',').contains("dialog"));
    EXPECT_EQ(events.last(), "polling");
    window->hide();
}

// The window goes fully transparent before it is shown; the launch fade brings it back,
// and without a fade timer the launch makes it opaque itself. A debug run shows it as it is.
TEST_F(LaunchFixture, TheWindowIsShownTransparentAndEndsOpaque) {
    // levels holds the SetTransparency calls with the window's visibility at that moment: 255 is
    // fully transparent and 0 opaque. Without a fade timer the second call has to come after the
    // window is shown; a debug run makes none.
    struct Case {
        const char* name;
        bool debug, fadeTimer;
        QStringList levels;
    };
    const Case cases[] = {
        {"with the fade timer", false, true, {"SetTransparency 255 hidden"}},
        {"without a fade timer", false, false, {"SetTransparency 255 hidden", "SetTransparency 0 shown"}},
        {"debug run", true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<apptest::FakeMainWindow>();
        window->hasLaunchFade = c.fadeTimer;
        ExceptionReporter::debugMode = c.debug ? 1 : 0;
        // A new launcher for each row, given the fixture's hooks; these reach the window through
        // the member, so they find the one made above.
        AppLauncher run;
        run.hooks() = launcher.hooks();
        run.AppLaunch();
        EXPECT_EQ(window->calls.filter(QStringLiteral("SetTransparency")), c.levels);
        EXPECT_TRUE(window->isVisible());
        window->hide();
        // Cleared first, because the assignment below destroys the old controller while the global
        // pointer would still refer to it. The new one starts as not launched.
        Globals::Controller = nullptr;
        controller = std::make_unique<RecordingController>(events);
        Globals::Controller = controller.get();
    }
}

}  // namespace
