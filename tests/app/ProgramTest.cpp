// The built program, run as a process: start-up, SIGTERM, a second copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "support/LockLeftovers.h"
#include "support/TestEnv.h"

namespace {

// A home of its own for the program: its log, settings and temporary folder.
struct ProgramHome {
    explicit ProgramHome(const QString& name) : root(TestEnv::freshFolder(name).posixPath()) {
        QDir().mkpath(root + "/runtime");
        QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString runtime = sharedRuntime.isEmpty() ? root + "/runtime" : sharedRuntime;
        env.insert("HOME", root);
        env.insert("XDG_CONFIG_HOME", root + "/config");
        env.insert("XDG_STATE_HOME", root + "/state");
        env.insert("XDG_CACHE_HOME", root + "/cache");
        env.insert("XDG_DATA_HOME", root + "/data");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    QString log() const {
        QFile f(root + "/state/Ferrylark/Logs/Ferrylark5.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool waitForLog(const QString& part, int ms = 20000) const {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (log().contains(part)) return true;
            QThread::msleep(50);
        }
        return false;
    }
    QString tempFolder() const { return root + "/cache/Ferrylark"; }
    QString root;
    QString sharedRuntime;  // another home's runtime folder, where the copies meet
};

std::unique_ptr<QProcess> start(const ProgramHome& home) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(home.environment());
    p->setProgram(QStringLiteral(FL_BINARY_DIR) + "/ferrylark");
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start();
    return p;
}

// Sees a process open one file of a folder (inotify). The program's single-instance
// check reads the lock file the first copy holds; a second copy does so right before its
// "already running" box, with no event loop run in between, so a signal sent after the
// open is handled by the box's loop.
class OpenWatch {
public:
    // `events`: what counts, opens by default.
    OpenWatch(const QString& folder, const QString& name, uint32_t events = IN_OPEN)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(name.toUtf8()) {
        if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), events);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watching() const { return watch_ >= 0; }
    // Waits until the file has been opened `times` times since the watch began.
    bool waitForOpen(int ms, int times = 1) {
        QElapsedTimer t;
        t.start();
        alignas(inotify_event) char buffer[4096];
        while (opens_ < times && t.elapsed() < ms) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(ms - t.elapsed())) <= 0) continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && name_ == e->name) ++opens_;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return opens_ >= times;
    }

private:
    int fd_;
    int watch_ = -1;
    QByteArray name_;
    int opens_ = 0;
};

// Programs named ferrylark that run already (other builds on this machine): the program
// would rightly take itself for a second copy.
bool otherCopiesRunning() {
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/" + pid + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "ferrylark") return true;
    }
    return false;
}

const QString kLockName = QStringLiteral("Ferrylark protect123.lock");

// SIGTERM ends the copy in order, with code 0.
void sigtermEnds(QProcess& p) {
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

// A second copy started beside the copy running in `home`: it looks at the first's lock and
// waits at its box, where SIGTERM ends it.
void secondCopyStopsAtItsBox(const ProgramHome& home) {
    OpenWatch instanceCheck(home.root + "/runtime", kLockName);
    ASSERT_TRUE(instanceCheck.watching());
    auto second = start(home);
    ASSERT_TRUE(second->waitForStarted(10000));
    ASSERT_TRUE(instanceCheck.waitForOpen(20000)) << "the second copy never looked at the first's lock";
    sigtermEnds(*second);
}

// One test, so that no two copies of this test's program run at once.
TEST(Program, StartsLogsASecondCopyQuitsAloneAndSigtermEndsWithCodeZero) {
    if (otherCopiesRunning()) GTEST_SKIP() << "another ferrylark runs on this machine";
    ProgramHome home("program");
    auto first = start(home);
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(home.waitForLog("Welcome to Ferrylark")) << home.log().toStdString();
    for (const char* line : {"*App Name*: Ferrylark ", "*App Version*: 4.9.43 ", "*App Build*: 0059 ", "*OS*: ",
                             "*iTunes*: ", "*Language*: ", "*Model*: "})
        EXPECT_EQ(home.log().count(QString::fromUtf8(line)), 1) << line;
    EXPECT_TRUE(QFileInfo(home.tempFolder()).isDir());

    // A second copy, stopped while its box waits, quits without touching the first's things.
    ASSERT_NO_FATAL_FAILURE(secondCopyStopsAtItsBox(home));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo(home.tempFolder()).isDir());
    EXPECT_TRUE(home.log().contains("fast quit was requested"));
    EXPECT_EQ(home.log().count("Famous last words"), 1);

    ASSERT_NO_FATAL_FAILURE(sigtermEnds(*first));
    EXPECT_EQ(home.log().count("Famous last words"), 2);
    EXPECT_TRUE(home.log().contains("Good bye..."));
    EXPECT_FALSE(QFileInfo::exists(home.tempFolder()));
}

// A double click that starts the program twice: whichever copy takes the lock runs on, the
// other says that one runs and waits at its box; never both at the box. Each copy keeps its
// own log (only the runtime folder, where the lock lies, is shared), so the copy that
// launched is the one whose log welcomes the user.
TEST(Program, StartsTwiceCloseTogetherLeaveExactlyOneRunning) {
    if (otherCopiesRunning()) GTEST_SKIP() << "another ferrylark runs on this machine";
    int n = 0;
    for (const int apartMs : {0, 50, 200, 1000}) {
        SCOPED_TRACE(apartMs);
        ProgramHome a(QStringLiteral("twice-a%1").arg(++n)), b(QStringLiteral("twice-b%1").arg(n));
        b.sharedRuntime = a.root + "/runtime";
        // The lock's holder makes the file and keeps it open; the other copy reads who holds
        // it and closes it again. (Two opens close together may reach inotify as one event.)
        OpenWatch lockRead(a.root + "/runtime", "Ferrylark protect123.lock", IN_CLOSE_NOWRITE);
        ASSERT_TRUE(lockRead.watching());
        auto first = start(a);
        if (apartMs > 0) QThread::msleep(apartMs);
        auto second = start(b);
        ASSERT_TRUE(first->waitForStarted(10000));
        ASSERT_TRUE(second->waitForStarted(10000));
        ASSERT_TRUE(lockRead.waitForOpen(30000)) << "the second copy never looked at the first's lock";

        QElapsedTimer waited;
        waited.start();
        const auto welcomed = [](const ProgramHome& h) { return h.log().contains("Welcome to Ferrylark"); };
        while (!welcomed(a) && !welcomed(b) && waited.elapsed() < 30000) QThread::msleep(50);
        ASSERT_NE(welcomed(a), welcomed(b)) << "A:\n" << a.log().toStdString() << "\nB:\n" << b.log().toStdString();
        QProcess* running = welcomed(a) ? first.get() : second.get();
        QProcess* refused = welcomed(a) ? second.get() : first.get();
        EXPECT_EQ(running->state(), QProcess::Running);
        EXPECT_EQ(refused->state(), QProcess::Running);  // at its box
        for (QProcess* p : {refused, running}) {
            ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
            ASSERT_TRUE(p->waitForFinished(20000));
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 0);
        }
        // The refused copy never launched: no welcome in its log however long it waited.
        EXPECT_FALSE(welcomed(running == first.get() ? b : a));
    }
}

// The program started by a user who is not root, where its settings folder cannot be made:
// HOME unset for a user whose home in the password database does not exist (the home is
// that one, never "/"), and HOME "/". The start goes on to its welcome with the defaults,
// says in the log which settings are not kept, and SIGTERM ends it with code zero.
TEST(Program, StartsAsAUserWhoseSettingsFolderCannotBeMade) {
    if (otherCopiesRunning()) GTEST_SKIP() << "another ferrylark runs on this machine";
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start the program as another user";
    constexpr uid_t kNobody = 65534;
    const struct passwd* nobody = ::getpwuid(kNobody);
    ASSERT_NE(nobody, nullptr);
    const QString databaseHome = QFile::decodeName(nobody->pw_dir);
    ASSERT_FALSE(QFileInfo::exists(databaseHome)) << "this user's home exists here";
    // A checkout in a private folder (mktemp -d makes 0700) is out of that user's reach.
    for (QString folder = QStringLiteral(FL_BINARY_DIR); folder.size() > 1; folder = QFileInfo(folder).path()) {
        struct stat st {};
        if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
            GTEST_SKIP() << "another user cannot reach the program in " << folder.toStdString();
    }
    struct Case {
        const char* what;
        const char* home;  // null: unset
        QString settingsFolder;
    };
    const Case cases[] = {
        {"HOME unset", nullptr, databaseHome + "/.config/Ferrylark"},
        {"HOME \"/\"", "/", "/.config/Ferrylark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A runtime folder of this user's own: the lock, and the log the home cannot hold.
        QByteArray runtime = QFile::encodeName(QDir::tempPath() + "/ferrylark-nobody-XXXXXX");
        ASSERT_NE(::mkdtemp(runtime.data()), nullptr);
        ASSERT_EQ(::chown(runtime.constData(), kNobody, kNobody), 0);
        const QString log = QFile::decodeName(runtime) + "/Ferrylark/Logs/Ferrylark5.log";
        const auto logText = [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            env.remove(name);
        if (c.home) env.insert("HOME", c.home);
        env.insert("XDG_RUNTIME_DIR", QFile::decodeName(runtime));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("FERRYLARK_SIMULATED_DEVICES", QFile::decodeName(runtime));  // no phone
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProgram(QStringLiteral(FL_BINARY_DIR) + "/ferrylark");
        program.setWorkingDirectory(QFile::decodeName(runtime));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
        });
        program.start();
        ASSERT_TRUE(program.waitForStarted(10000));

        QElapsedTimer waited;
        waited.start();
        while (!logText().contains("Welcome to Ferrylark") && program.state() == QProcess::Running && waited.elapsed() < 30000)
            QThread::msleep(50);
        ASSERT_EQ(program.state(), QProcess::Running) << logText().toStdString();
        const QString text = logText();
        ASSERT_TRUE(text.contains("Welcome to Ferrylark")) << text.toStdString();
        EXPECT_EQ(text.count("The settings file " + c.settingsFolder +
                             "/com.ferrylark.Ferrylark.pref cannot be created (Permission denied): the default settings "
                             "are used and changes to the settings will not be kept."),
                  1)
            << text.toStdString();
        EXPECT_FALSE(text.contains("could not start")) << text.toStdString();
        EXPECT_FALSE(QFileInfo::exists(c.settingsFolder));

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_TRUE(logText().contains("Good bye...")) << logText().toStdString();
        QDir(QFile::decodeName(runtime)).removeRecursively();
    }
}

// What a copy killed hard, or anything else, left in the lock's place neither refuses nor
// hangs the program's start: it welcomes the user, a second copy still meets its lock and
// quits from its box alone, and SIGTERM ends both. A start that waited on a FIFO would never
// welcome anyone.
TEST(Program, StartsPastALeftoverInTheLocksPlaceWithoutRefusingOrHanging) {
    if (otherCopiesRunning()) GTEST_SKIP() << "another ferrylark runs on this machine";
    using LockLeftovers::Kind;
    int n = 0;
    for (const LockLeftovers::Row& row : LockLeftovers::kRows) {
        if (row.kind != Kind::Fifo && row.kind != Kind::Damaged && row.kind != Kind::FolderWithFile) continue;
        SCOPED_TRACE(row.what);
        ProgramHome home(QStringLiteral("leftover%1").arg(++n));
        ASSERT_EQ(LockLeftovers::lay(row.kind, home.root + "/runtime/" + kLockName, 1, "ferrylark"), QString());
        auto first = start(home);
        ASSERT_TRUE(first->waitForStarted(10000));
        ASSERT_TRUE(home.waitForLog("Welcome to Ferrylark")) << home.log().toStdString();

        ASSERT_NO_FATAL_FAILURE(secondCopyStopsAtItsBox(home));
        EXPECT_TRUE(home.log().contains("fast quit was requested"));
        EXPECT_EQ(first->state(), QProcess::Running);
        ASSERT_NO_FATAL_FAILURE(sigtermEnds(*first));
    }
}

TEST(Program, InstallGivesOneProgramFolderALinkAValidDesktopEntryAndTheIcon) {
    const QString prefix = TestEnv::freshFolder("install").posixPath();
    QProcess cmake;
    cmake.start("cmake", {"--install", QStringLiteral(FL_BINARY_DIR), "--prefix", prefix});
    ASSERT_TRUE(cmake.waitForFinished(120000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAllStandardError().toStdString();
    for (const char* path : {"lib/ferrylark/ferrylark", "lib/ferrylark/ferrylark-itunes",
                             "lib/ferrylark/share/ferrylark-itunes/version.plist",
                             "lib/ferrylark/Contents/Resources/Docs/Ferrylark_-_Known_Issues.html",
                             "share/applications/com.ferrylark.Ferrylark.desktop",
                             "share/icons/hicolor/scalable/apps/com.ferrylark.Ferrylark.svg"})
        EXPECT_TRUE(QFileInfo::exists(prefix + "/" + path)) << path;
    const QFileInfo link(prefix + "/bin/ferrylark");
    EXPECT_TRUE(link.isSymLink());
    EXPECT_EQ(link.canonicalFilePath(), QFileInfo(prefix + "/lib/ferrylark/ferrylark").canonicalFilePath());
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) GTEST_SKIP() << "desktop-file-validate missing";
    QProcess validate;
    validate.start("desktop-file-validate", {prefix + "/share/applications/com.ferrylark.Ferrylark.desktop"});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_TRUE(validate.readAll().trimmed().isEmpty());
}

}  // namespace
