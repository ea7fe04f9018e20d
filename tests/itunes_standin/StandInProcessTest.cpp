#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/Paths.h"
#include "itunes_standin/StandInFixture.h"
#include "platform/defaults/Defaults.h"
#include "platform/applescript/SocketPath.h"
#include "platform/apps/AppRegistry.h"
#include "platform/instance/InstanceLock.h"
#include "support/LockLeftovers.h"

namespace {

const QString kProgram = QStringLiteral(FL_BINARY_DIR "/ferrylark-itunes");

// Gives 0 when the lock cannot be opened or its first line is not a number, which alive() then
// treats as not running. Opening blocks if the lock is a FIFO, so this must not be called while
// one may lie there.
qint64 standInPid() {
    QFile lock(InstanceLock::runtimeFolder() + "/ferrylark-itunes.lock");
    if (!lock.open(QIODevice::ReadOnly)) return 0;
    return lock.readLine().trimmed().toLongLong();
}

// Signal 0 delivers nothing and only tests whether the process exists. The check for a positive
// pid matters because kill() takes 0 and negative numbers as process groups, so the 0 from
// standInPid() would otherwise count as alive.
bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// Polls about every 20 ms on a clock that changes to the system time do not move. The limit is not
// strict: a condition that blocks, such as a request to the engine, can run past it.
bool waitUntil(const std::function<bool()>& cond, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return cond();
}

// Ends a stand-in this test started if the test stops before it quit.
struct StandInReaper {
    ~StandInReaper() {
        const qint64 pid = standInPid();
        if (alive(pid)) ::kill(pid_t(pid), SIGKILL);
    }
};

// Builds a request for engine.run(), which may launch the program, whereas engine.send() takes the
// handler and parameters directly. The property stays empty for handlers that need none.
AppleScriptRequest request(const QString& handler, const QStringList& params, const QString& property = {},
                           int timeoutMs = 5000) {
    AppleScriptRequest r;
    r.handler = handler;
    r.params = params;
    r.property = property;
    r.timeoutMs = timeoutMs;
    return r;
}

TEST(StandInProcess, LaunchedWhenNeededSingleAndRelaunchedAfterAKill) {
    StandInReaper reaper;
    auto registry = std::make_shared<FakeAppRegistry>();
    registry->add(AppRegistry::kITunesBundleId, kProgram);
    // The registry is shared by the whole process, so it has to be reset at the end or later tests
    // would launch through this fake.
    AppRegistry::setCurrent(registry);
    SocketAppleScriptEngine engine;
    EXPECT_EQ(engine.send("version", {}, 2000, false).error, -600);  // not running, not started
    const auto v = engine.run(request("version", {}));
    EXPECT_EQ(v.error, 0) << v.message.toStdString();
    EXPECT_EQ(v.result, "12.1.3");
    // Exactly one launch: the send() above was told not to start anything and must not have been
    // counted.
    EXPECT_EQ(engine.launches(), 1);
    // Kept because the lock names another process after the relaunch.
    const qint64 first = standInPid();
    ASSERT_TRUE(alive(first));
    const auto perms = QFileInfo(iTunesSocketPath()).permissions();
    // The masked bits must come out as 0: neither the group nor others may read or write the
    // socket.
    EXPECT_EQ(perms & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup), 0);

    // A second start ends at once, leaving the first.
    EXPECT_EQ(QProcess::execute(kProgram, {}), 0);
    EXPECT_TRUE(alive(first));
    // Test requests need --test-faults.
    EXPECT_EQ(engine.send("test.refuseQuit", {"true"}).error, -1708);

    ::kill(pid_t(first), SIGKILL);
    // The signal takes effect some time after kill() returns. Without this wait the next request
    // could still reach the dying process and no relaunch would be seen.
    ASSERT_TRUE(waitUntil([&] { return !alive(first); }));
    const auto again = engine.run(request("itunes_responsive", {"5"}));
    EXPECT_EQ(again.result, "true");
    EXPECT_EQ(engine.launches(), 2);
    // Read before the quit, so the wait below does not depend on what the lock holds afterwards.
    const qint64 second = standInPid();
    EXPECT_NE(second, first);

    EXPECT_EQ(engine.send("quit", {}).error, 0);
    // The answer to quit can arrive before the process has ended, so the socket's removal is
    // checked only once the pid is gone.
    EXPECT_TRUE(waitUntil([&] { return !alive(second); }));
    EXPECT_FALSE(QFile::exists(iTunesSocketPath()));
    AppRegistry::setCurrent(nullptr);
}

// The stand-in's socket lies in the runtime folder however deep that is: where its path
// passes the 106 bytes a socket's address holds as Qt counts (a long TMPDIR or checkout),
// the stand-in still listens there and the engine reaches it. Paths around the limit, and
// one longer than a name may be.
TEST(StandInProcess, ListensInTheRuntimeFolderWhateverTheLengthOfItsPath) {
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR");
    struct Restore {
        QByteArray runtime, tmp;
        ~Restore() {
            qputenv("XDG_RUNTIME_DIR", runtime);
            qputenv("TMPDIR", tmp);
            AppRegistry::setCurrent(nullptr);
        }
    } restore{savedRuntime, savedTmp};
    auto registry = std::make_shared<FakeAppRegistry>();
    registry->add(AppRegistry::kITunesBundleId, kProgram);
    AppRegistry::setCurrent(registry);
    const QString root = TestEnv::freshFolder("socket-lengths").posixPath();
    const QString name = QStringLiteral("/ferrylark-itunes.socket");
    QStringList leftOut;
    // Both sides of the limit are covered closely, with 100 and 140 further off. At 400 the folder
    // part takes 376 bytes and has to be split into several levels.
    for (const int bytes : {100, 105, 106, 107, 108, 140, 400}) {
        SCOPED_TRACE(bytes);
        // The runtime folder (TMPDIR too) whose socket's path has `bytes` bytes: levels of
        // at most 200.
        QString runtime = root + QStringLiteral("/%1-").arg(bytes);
        // The socket's name with its slash is 24 characters, so a path of 106 bytes leaves 82 for
        // the folder.
        const int folderBytes = bytes - int(name.size());
        // At least one filler character must fit after the prefix, otherwise this length cannot be
        // built under this root and is noted as left out.
        if (runtime.size() + 1 > folderBytes) {
            leftOut << QString::number(bytes);
            continue;
        }
        // Adds one character at a time up to the exact length. A level that has reached 200
        // characters gets a slash next, except in the last position, so the folder never ends in a
        // slash. With a root of 40 characters and 106 bytes wanted, the prefix brings it to 45 and
        // 37 fillers make 82.
        while (runtime.size() < folderBytes)
            runtime += QLatin1Char(runtime.size() - runtime.lastIndexOf('/') > 200 && runtime.size() + 1 < folderBytes ? '/' : 'x');
        ASSERT_TRUE(QDir().mkpath(runtime));
        // Access for the owner alone is what the XDG specification asks of a runtime folder.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        qputenv("TMPDIR", QFile::encodeName(runtime));
        // The loop above counts characters while the limit counts encoded bytes. This makes sure
        // the program's own path has the intended length, so a row cannot quietly test another
        // one.
        ASSERT_EQ(QFile::encodeName(iTunesSocketPath()).size(), bytes);

        // Declared inside the loop so that a leftover copy is killed before the next round moves
        // the runtime folder and, with it, the lock.
        StandInReaper reaper;
        SocketAppleScriptEngine engine;
        const auto v = engine.run(request("version", {}));
        // The streamed text, including the call to takeRefusal(), is evaluated only if the
        // comparison fails.
        EXPECT_EQ(v.result, "12.1.3") << v.error << " " << v.message.toStdString() << " "
                                      << StandInStart::takeRefusal().toStdString();
        const qint64 pid = standInPid();
        struct stat st {};
        // stat() is not bound by the short limit for socket addresses, so it can look at the full
        // path and show that the socket really lies there. The zeroed struct keeps the mode check
        // defined if stat() fails.
        const bool there = ::stat(QFile::encodeName(runtime + name).constData(), &st) == 0;
        EXPECT_TRUE(there && S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(engine.send("quit", {}).error, 0);
        EXPECT_TRUE(waitUntil([&] { return !alive(pid); }));
        EXPECT_FALSE(QFile::exists(runtime + name));
    }
    // Skipped lengths do not fail the test, so they are printed to keep the gap visible.
    if (!leftOut.isEmpty()) std::printf("left out (the test folder's path is longer): %s\n", qPrintable(leftOut.join(", ")));
}

TEST(StandInProcess, FaultsRefusedQuitAndTimeOuts) {
    QProcess proc;
    proc.start(kProgram, {"--test-faults"});
    ASSERT_TRUE(proc.waitForStarted());
    SocketAppleScriptEngine engine;
    // Without this the engine might start a copy of its own, which would lack --test-faults.
    engine.setLaunchAllowed(false);
    // waitForStarted() only says that the process exists. The first answered request shows that it
    // is listening.
    ASSERT_TRUE(waitUntil([&] { return engine.send("version", {}).error == 0; }));

    // -54 twice, then the real answer.
    ASSERT_EQ(engine.send("test.fail", {"getProperties", "getProperties:name", "-54", "busy", "2"}).error, 0);
    const auto nameReq = request("getProperties", {"name"}, "name");
    // A count of 2 uses up two separate runs, which also pins that run() hands this error back
    // instead of retrying on its own.
    EXPECT_EQ(engine.run(nameReq).error, -54);
    EXPECT_EQ(engine.run(nameReq).error, -54);
    EXPECT_EQ(engine.run(request("getProperties", {"id"}, "id")).error, 0);  // another property is not affected
    const auto ok = engine.run(nameReq);
    EXPECT_EQ(ok.error, 0);
    EXPECT_EQ(ok.result, "");

    // A delay past the caller's time-out.
    ASSERT_EQ(engine.send("test.delay", {"1500"}).error, 0);
    EXPECT_EQ(engine.run(request("itunes_responsive", {"1"}, {}, 400)).error, -1712);
    // The 5000 ms limit leaves room for the 1500 ms delay, which may still be in force when this
    // request arrives.
    ASSERT_EQ(engine.send("test.delay", {"0"}, 5000).error, 0);

    // Quit and SIGTERM are refused while the fault is on.
    ASSERT_EQ(engine.send("test.refuseQuit", {"true"}).error, 0);
    EXPECT_EQ(engine.send("quit", {}).error, -128);
    ::kill(pid_t(proc.processId()), SIGTERM);
    // A false result is the success here: half a second after the signal the process still runs,
    // and the next request shows it still answers.
    EXPECT_FALSE(proc.waitForFinished(500));
    EXPECT_EQ(engine.send("version", {}).result, "12.1.3");
    ASSERT_EQ(engine.send("test.clear", {}).error, 0);
    ::kill(pid_t(proc.processId()), SIGTERM);
    ASSERT_TRUE(proc.waitForFinished(30000));
    // Qt reports a process killed by a signal as CrashExit, so this shows that SIGTERM was handled
    // as an orderly quit.
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 0);
}

TEST(StandInProcess, AnUnreadableLibraryEndsTheProgramAndStaysAsItWas) {
    // The folder is removed at both ends of the test, so XDG_DATA_HOME must point to a throwaway
    // place.
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/ferrylark-itunes";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile db(folder + "/" + StandInLibrary::kDatabaseName);
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write(QByteArray(8192, 'z'));
    // Closing writes out the buffered bytes before the program reads the file.
    db.close();
    EXPECT_EQ(QProcess::execute(kProgram, {}), 1);
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    EXPECT_EQ(db.readAll(), QByteArray(8192, 'z'));
    // Hidden files are counted too, so a journal, backup or new library left beside the database
    // would fail this.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    QDir(folder).removeRecursively();
}

// A code of -1 stands for a run that did not start, hung or crashed. It cannot be mistaken for a
// real exit code, which lies between 0 and 255.
struct Ran {
    int code = -1;
    QByteArray out, err;
};

Ran run(const QStringList& args) {
    QProcess p;
    p.start(kProgram, args);
    Ran r;
    if (!p.waitForFinished(20000)) {  // a hang is a failure, never a stuck test
        p.kill();
        // Collects the killed child, so no running process is left when the QProcess is destroyed.
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A snapshot of paths and sizes to compare before and after a run. It opens none of the files, so
// a FIFO cannot block it, but a change that keeps the size goes unnoticed.
QStringList listing(const QString& folder) {
    QStringList out;
    // QDir::System is what makes FIFOs and sockets show up, and the cases below rely on that.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << it.filePath() + ' ' + QString::number(it.fileInfo().size());
    }
    // Directory order is not fixed, so two snapshots are comparable only once sorted.
    out.sort();
    return out;
}

// ASSERT macros need a function returning void. A failure here leaves only this helper, and the
// calling test goes on.
void makeFifo(const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); }

// The file is closed when the function returns, so a program started next sees the complete
// contents.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Libraries that cannot be read: the start and --dump both end with 1, name the file and
// write nothing; only where no library exists yet does --dump print the empty one.
TEST(StandInProcess, UnreadableLibrariesAreRefusedAndLeftAlone) {
    const QString folder = StandInLibrary::defaultFolder();
    const QString db = folder + "/" + StandInLibrary::kDatabaseName;
    QByteArray valid;
    {
        QDir(folder).removeRecursively();
        QString error;
        // Lives in its own block so that the library is released before its database is read back
        // as the sample for the cases.
        auto lib = StandInLibrary::open(folder, &error);
        ASSERT_TRUE(lib) << error.toStdString();
        lib->addTrack({"", {{"name", QString("Alpha")}}});
    }
    {
        QFile f(db);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        valid = f.readAll();
        // The damaged variants are cut from these bytes, so the sample must be large enough for
        // the damage to reach real content.
        ASSERT_GT(valid.size(), 4096);
    }
    struct Case {
        const char* what;
        std::function<void()> make;
        QString named;  // the path the message names
    };
    // The corrupt row keeps the first 100 bytes and the full size, while the truncated one keeps a
    // little over half, 10247 of 20480 bytes for instance. In the last row the database is good
    // and the message must name the XML file instead.
    const Case cases[] = {
        {"corrupt", [&] { writeFile(db, valid.left(100) + QByteArray(valid.size() - 100, 'z')); }, db},
        {"truncated", [&] { writeFile(db, valid.left(valid.size() / 2 + 7)); }, db},
        {"foreign", [&] { writeFile(db, QByteArray("PK\x03\x04") + QByteArray(5000, 'x')); }, db},
        {"empty file", [&] { writeFile(db, {}); }, db},
        {"database is a FIFO", [&] { makeFifo(db); }, db},
        {"XML is a FIFO", [&] { writeFile(db, valid); makeFifo(folder + "/" + StandInLibrary::kXmlName); },
         folder + "/" + StandInLibrary::kXmlName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh folder. Opening a FIFO left by the previous row for writing
        // would block until something read from it.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        c.make();
        // Taken after the damage is laid and compared after both runs, so a file added, removed or
        // resized by either one is caught.
        const QStringList before = listing(folder);
        // The time limit in run() turns a program stuck on opening a FIFO into a code of -1, which
        // fails the check instead of hanging the suite.
        const Ran dump = run({"--dump"});
        EXPECT_EQ(dump.code, 1);
        EXPECT_TRUE(dump.out.isEmpty()) << dump.out.toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(dump.err).contains(c.named)) << dump.err.toStdString();
        const Ran start = run({});
        EXPECT_EQ(start.code, 1);
        EXPECT_TRUE(QString::fromLocal8Bit(start.err).contains(c.named)) << start.err.toStdString();
        EXPECT_EQ(listing(folder), before);
    }

    // A read-only library folder: said so, not taken for an unresponsive program.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    writeFile(db, valid);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0) {  // root writes anyway
        const Ran start = run({});
        EXPECT_EQ(start.code, 1);
        EXPECT_TRUE(start.err.contains("read-only")) << start.err.toStdString();
    }
    // Write access has to come back, or the folder's contents could not be removed below.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The library as it stands prints; none at all prints the empty one.
    const Ran ok = run({"--dump"});
    EXPECT_EQ(ok.code, 0);
    // The one track is Alpha, which came with the sample bytes written above.
    EXPECT_EQ(QJsonDocument::fromJson(ok.out).object()["tracks"].toArray().size(), 1);
    QDir(folder).removeRecursively();
    const Ran none = run({"--dump"});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.out.trimmed(), QByteArray(R"({"playlists":[],"tracks":[]})"));
    // Printing the empty library must not create the folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A preference naming a place without a library: refused with the place and the reason,
// nothing made there; the default folder is still made on a first start.
TEST(StandInProcess, APreferenceNamingNoLibraryIsRefused) {
    StandInReaper reaper;
    const QString root = TestEnv::freshFolder("prefers").posixPath();
    QDir().mkpath(root + "/empty");
    struct Case {
        const char* what;
        QString xml;
        const char* why;
    };
    const Case cases[] = {{"no such folder", root + "/gone/iTunes Library.xml", "does not exist"},
                          {"folder without a library", root + "/empty/iTunes Library.xml", "holds no library"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The preference holds a list of file URLs, here with a single entry that points into the
        // place under test.
        Defaults::setValue("com.apple.iapps", "iTunesRecentDatabases", QStringList{Paths::posixToUrl(c.xml, false)});
        const QStringList before = listing(root);
        const Ran start = run({});
        EXPECT_EQ(start.code, 1);
        const QString err = QString::fromLocal8Bit(start.err);
        // The message has to name the folder, not the XML file, together with the reason for that
        // case.
        EXPECT_TRUE(err.contains(QFileInfo(c.xml).absolutePath()) && err.contains(c.why)) << err.toStdString();
        EXPECT_EQ(listing(root), before);
    }
    // With the preference gone the program falls back to the default folder, which is removed next
    // to make this a first start.
    Defaults::remove("com.apple.iapps", "iTunesRecentDatabases");
    QDir(StandInLibrary::defaultFolder()).removeRecursively();
    QProcess first;
    first.start(kProgram, {});
    ASSERT_TRUE(first.waitForStarted());
    SocketAppleScriptEngine engine;
    engine.setLaunchAllowed(false);
    ASSERT_TRUE(waitUntil([&] { return engine.send("version", {}).error == 0; }));
    EXPECT_TRUE(QFileInfo::exists(StandInLibrary::defaultFolder() + "/" + StandInLibrary::kDatabaseName));
    EXPECT_EQ(engine.send("quit", {}).error, 0);
    EXPECT_TRUE(first.waitForFinished(30000));
    // Cleared again so that later tests find no value, whether or not the run above stored one.
    Defaults::remove("com.apple.iapps", "iTunesRecentDatabases");
}

// Clients that hang up early never end the stand-in: after a request, while its answer
// waits, in the middle of a long answer, with another request queued behind.
TEST(StandInProcess, EarlyHangUpsLeaveItServing) {
    QDir(StandInLibrary::defaultFolder()).removeRecursively();
    {
        QString error;
        auto lib = StandInLibrary::open(StandInLibrary::defaultFolder(), &error);
        ASSERT_TRUE(lib) << error.toStdString();
        lib->begin();
        for (int i = 0; i < 4000; ++i) lib->addTrack({"", {{"name", QString(200, QChar('n' + i % 8))}}});
        lib->commit();
    }
    QProcess proc;
    proc.start(kProgram, {"--test-faults"});
    ASSERT_TRUE(proc.waitForStarted());
    SocketAppleScriptEngine engine;
    engine.setLaunchAllowed(false);
    ASSERT_TRUE(waitUntil([&] { return engine.send("version", {}).error == 0; }));
    const QByteArray version = AppleScriptWire::encodeRequest("version", {}, {}, {});
    const QByteArray names = AppleScriptWire::encodeRequest("getProperties", {"name"}, "name", {});
    struct Case {
        const char* what;
        QByteArray send;
        int readBytes;  // read this much of the answer first
        int delayMs;
        int times;
    };
    const Case cases[] = {{"after a request", version, 0, 0, 300},
                          {"while the answer waits", version, 0, 300, 3},
                          {"during a long answer", names, 1000, 0, 20},
                          {"with a request queued behind", version + names + version, 0, 0, 100},
                          {"queued behind a waiting answer", names + version, 0, 200, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(engine.send("test.delay", {QString::number(c.delayMs)}).error, 0);
        for (int n = 0; n < c.times; ++n) {
            QLocalSocket s;
            const SocketPath address(iTunesSocketPath());  // whatever the length of TMPDIR's path
            s.connectToServer(address.addressText());
            ASSERT_TRUE(s.waitForConnected(5000));
            s.write(c.send);
            // No event loop runs here, so the request could still sit in Qt's buffer, and abort()
            // would discard it unsent.
            s.flush();
            QByteArray got;
            while (got.size() < c.readBytes && s.waitForReadyRead(5000)) got += s.read(c.readBytes - got.size());
            s.abort();
        }
        // Twice the delay, 600 ms for the 300 ms row, lets an answer to a vanished client fall due
        // before the checks.
        if (c.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs * 2));
        ASSERT_EQ(proc.state(), QProcess::Running);
        EXPECT_EQ(engine.send("version", {}, 5000).result, "12.1.3");
    }
    // The last row left a delay of 200 ms in force, which would also slow the quit.
    ASSERT_EQ(engine.send("test.delay", {"0"}).error, 0);
    EXPECT_EQ(engine.send("quit", {}).error, 0);
    ASSERT_TRUE(proc.waitForFinished(30000));
    EXPECT_EQ(proc.exitCode(), 0);
    // A death by signal, such as SIGPIPE from writing to a closed socket, would show up here as
    // CrashExit.
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
}

// Two callers that need the stand-in at once: one start, both answered by it.
TEST(StandInProcess, ConcurrentFirstUseStartsOneCopy) {
    StandInReaper reaper;
    auto registry = std::make_shared<FakeAppRegistry>();
    registry->add(AppRegistry::kITunesBundleId, kProgram);
    AppRegistry::setCurrent(registry);
    SocketAppleScriptEngine engine;
    // Sized before the threads start and not resized afterwards, so the reference each of the four
    // callers writes through stays valid.
    std::vector<AppleScriptReply> replies(4);
    std::vector<std::thread> callers;
    for (auto& r : replies) callers.emplace_back([&engine, &r] { r = engine.run(request("itunes_responsive", {"10"}, {}, 10000)); });
    // The replies may be read only after the joins, since the threads write them without a lock.
    for (auto& t : callers) t.join();
    for (const auto& r : replies) EXPECT_EQ(r.result, "true") << r.error << r.message.toStdString();
    EXPECT_EQ(engine.launches(), 1);
    EXPECT_EQ(engine.send("quit", {}).error, 0);
    // Read after the quit. If the lock is already gone the pid is 0, alive() is false and the wait
    // ends at once.
    const qint64 pid = standInPid();
    EXPECT_TRUE(waitUntil([&] { return !alive(pid); }));
    AppRegistry::setCurrent(nullptr);
}

// What a stand-in killed hard (or anything else) left in the places of its lock and socket
// does not stop the next one: it takes the lock, listens, names itself as the holder, and a
// second start still finds it running. A start that waited on a FIFO would never listen.
TEST(StandInProcess, LeftoversInItsLockAndSocketPlacesDoNotStopItsStart) {
    const QString lockPath = InstanceLock::runtimeFolder() + "/ferrylark-itunes.lock";
    struct Row {
        const char* what;
        LockLeftovers::Kind lock;
        LockLeftovers::Kind socket;
    };
    const Row rows[] = {
        {"a FIFO as the lock, a folder with a file as the socket", LockLeftovers::Kind::Fifo,
         LockLeftovers::Kind::FolderWithFile},
        {"a lock naming a dead stand-in, a FIFO as the socket", LockLeftovers::Kind::DeadPid, LockLeftovers::Kind::Fifo},
        {"a damaged lock, a dangling link as the socket", LockLeftovers::Kind::Damaged,
         LockLeftovers::Kind::DanglingLink},
    };
    // (No reaper here: it reads the lock, which may be a FIFO.)
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(LockLeftovers::lay(row.lock, lockPath, 0, "ferrylark-itunes"), QString());
        ASSERT_EQ(LockLeftovers::lay(row.socket, iTunesSocketPath(), 0, "ferrylark-itunes"), QString());
        // Takes the reaper's part here: destroying a QProcess kills a child that is still running,
        // which covers an early return.
        QProcess proc;
        proc.start(kProgram, {});
        ASSERT_TRUE(proc.waitForStarted());
        SocketAppleScriptEngine engine;
        engine.setLaunchAllowed(false);
        EXPECT_TRUE(waitUntil([&] { return engine.send("version", {}).error == 0; }))
            << proc.readAllStandardError().toStdString();
        // The pid found for this session must be the new process, so the leftover lock has been
        // replaced by one naming its real holder.
        EXPECT_EQ(AppRegistry::standInOfThisSession(), proc.processId());
        EXPECT_EQ(run({}).code, 0);
        EXPECT_EQ(proc.state(), QProcess::Running);
        EXPECT_EQ(engine.send("quit", {}).error, 0);
        EXPECT_TRUE(proc.waitForFinished(30000));
        EXPECT_EQ(proc.exitCode(), 0);
        // A folder with something in it was put beside, not emptied.
        for (const QString& aside : QDir(InstanceLock::runtimeFolder()).entryList({"ferrylark-itunes.socket.*"}))
            QDir(InstanceLock::runtimeFolder() + "/" + aside).removeRecursively();
    }
}

// Sends raw lines over a single connection to a server in this process, because the engine would
// only produce well-formed requests.
TEST(StandInProtocol, MalformedAndOversizedRequestsGetMinus50) {
    StandInFixture f("protocol");
    const QString path = f.folder + "/p.socket";
    ServerThread server(f.service, path, false);
    ASSERT_TRUE(server.listening());
    QLocalSocket s;
    const SocketPath address(path);
    s.connectToServer(address.addressText());
    ASSERT_TRUE(s.waitForConnected(30000));
    // Sends the line as given and reads until a newline or until 30 seconds pass without data. On
    // a time-out the decoding check fails and a default reply is returned.
    auto ask = [&](const QByteArray& line) {
        s.write(line);
        s.flush();
        QByteArray got;
        while (!got.contains('\n') && s.waitForReadyRead(30000)) got += s.readAll();
        AppleScriptReply r;
        EXPECT_TRUE(AppleScriptWire::decodeReply(got.trimmed(), &r)) << got.toStdString();
        return r;
    };
    // The rows go from text that is not JSON, through JSON of the wrong shape or with a numeric
    // parameter, to well-formed requests whose property or source is turned down.
    for (const QByteArray& bad : {QByteArray("not json\n"), QByteArray("[1,2]\n"), QByteArray("{\"params\":[]}\n"),
                                 QByteArray("{\"handler\":\"getmeta\",\"params\":[5]}\n"),
                                 QByteArray("{\"handler\":\"getProperties\",\"params\":[\"x\"],\"property\":\"kind\"}\n"),
                                 QByteArray("{\"handler\":\"getProperties\",\"params\":[\"x\"],\"property\":\"name\","
                                            "\"source\":\"1 or 1=1\"}\n")})
        EXPECT_EQ(ask(bad).error, -50) << bad.toStdString();
    // The connection still serves after those.
    EXPECT_EQ(ask("{\"handler\":\"version\",\"params\":[]}\n").result, "12.1.3");
    // A read-only property cannot be set even when asked directly.
    const QString t1 = QString::number(f.t1);
    EXPECT_EQ(ask(AppleScriptWire::encodeRequest("setmeta", {t1, "x"}, "persistent id", "")).error, -10006);
    // The line has no end and passes the limit, so the server must answer on size alone instead of
    // waiting for a newline. It comes last because it leaves an unfinished line on the connection.
    const QByteArray huge = "{\"handler\":\"" + QByteArray(StandInServer::kMaxRequestBytes + 10, 'a');
    EXPECT_EQ(ask(huge).error, -50);
}

}  // namespace
