#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <thread>

#include "itunes_standin/StandInFixture.h"
#include "platform/apps/AppRegistry.h"
#include "platform/instance/InstanceLock.h"

namespace {

const QString kProgram = QStringLiteral(FL_BINARY_DIR "/ferrylark-itunes");

qint64 standInPid() {
    QFile lock(InstanceLock::runtimeFolder() + "/ferrylark-itunes.lock");
    if (!lock.open(QIODevice::ReadOnly)) return 0;
    return lock.readLine().trimmed().toLongLong();
}

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

bool waitUntil(const std::function<bool()>& cond, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// Ends a stand-in this test started if the test stops before it quit.
struct StandInReaper {
    ~StandInReaper() {
        const qint64 pid = standInPid();
        if (alive(pid)) ::kill(pid_t(pid), SIGKILL);
    }
};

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
    AppRegistry::setCurrent(registry);
    SocketAppleScriptEngine engine;
    EXPECT_EQ(engine.send("version", {}, 2000, false).error, -600);  // not running, not started
    const auto v = engine.run(request("version", {}));
    EXPECT_EQ(v.error, 0) << v.message.toStdString();
    EXPECT_EQ(v.result, "12.1.3");
    EXPECT_EQ(engine.launches(), 1);
    const qint64 first = standInPid();
    ASSERT_TRUE(alive(first));
    const auto perms = QFileInfo(iTunesSocketPath()).permissions();
    EXPECT_EQ(perms & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup), 0);

    // A second start ends at once, leaving the first.
    EXPECT_EQ(QProcess::execute(kProgram, {}), 0);
    EXPECT_TRUE(alive(first));
    // Test requests need --test-faults.
    EXPECT_EQ(engine.send("test.refuseQuit", {"true"}).error, -1708);

    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !alive(first); }));
    const auto again = engine.run(request("itunes_responsive", {"5"}));
    EXPECT_EQ(again.result, "true");
    EXPECT_EQ(engine.launches(), 2);
    const qint64 second = standInPid();
    EXPECT_NE(second, first);

    EXPECT_EQ(engine.send("quit", {}).error, 0);
    EXPECT_TRUE(waitUntil([&] { return !alive(second); }));
    EXPECT_FALSE(QFile::exists(iTunesSocketPath()));
    AppRegistry::setCurrent(nullptr);
}

TEST(StandInProcess, FaultsRefusedQuitAndTimeOuts) {
    QProcess proc;
    proc.start(kProgram, {"--test-faults"});
    ASSERT_TRUE(proc.waitForStarted());
    SocketAppleScriptEngine engine;
    engine.setLaunchAllowed(false);
    ASSERT_TRUE(waitUntil([&] { return engine.send("version", {}).error == 0; }));

    // -54 twice, then the real answer.
    ASSERT_EQ(engine.send("test.fail", {"getProperties", "getProperties:name", "-54", "busy", "2"}).error, 0);
    const auto nameReq = request("getProperties", {"name"}, "name");
    EXPECT_EQ(engine.run(nameReq).error, -54);
    EXPECT_EQ(engine.run(nameReq).error, -54);
    EXPECT_EQ(engine.run(request("getProperties", {"id"}, "id")).error, 0);  // another property is not affected
    const auto ok = engine.run(nameReq);
    EXPECT_EQ(ok.error, 0);
    EXPECT_EQ(ok.result, "");

    // A delay past the caller's time-out.
    ASSERT_EQ(engine.send("test.delay", {"1500"}).error, 0);
    EXPECT_EQ(engine.run(request("itunes_responsive", {"1"}, {}, 400)).error, -1712);
    ASSERT_EQ(engine.send("test.delay", {"0"}, 5000).error, 0);

    // Quit and SIGTERM are refused while the fault is on.
    ASSERT_EQ(engine.send("test.refuseQuit", {"true"}).error, 0);
    EXPECT_EQ(engine.send("quit", {}).error, -128);
    ::kill(pid_t(proc.processId()), SIGTERM);
    EXPECT_FALSE(proc.waitForFinished(500));
    EXPECT_EQ(engine.send("version", {}).result, "12.1.3");
    ASSERT_EQ(engine.send("test.clear", {}).error, 0);
    ::kill(pid_t(proc.processId()), SIGTERM);
    ASSERT_TRUE(proc.waitForFinished(30000));
    EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(proc.exitCode(), 0);
}

TEST(StandInProcess, AnUnreadableLibraryEndsTheProgramAndStaysAsItWas) {
    const QString folder = qEnvironmentVariable("XDG_DATA_HOME") + "/ferrylark-itunes";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QFile db(folder + "/" + StandInLibrary::kDatabaseName);
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.write(QByteArray(8192, 'z'));
    db.close();
    EXPECT_EQ(QProcess::execute(kProgram, {}), 1);
    ASSERT_TRUE(db.open(QIODevice::ReadOnly));
    EXPECT_EQ(db.readAll(), QByteArray(8192, 'z'));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
    // --dump still prints an (empty) library and writes nothing.
    QProcess dump;
    dump.start(kProgram, {"--dump"});
    ASSERT_TRUE(dump.waitForFinished(30000));
    EXPECT_EQ(dump.exitCode(), 0);
    EXPECT_EQ(dump.readAllStandardOutput().trimmed(), QByteArray(R"({"playlists":[],"tracks":[]})"));
    QDir(folder).removeRecursively();
}

TEST(StandInProtocol, MalformedAndOversizedRequestsGetMinus50) {
    StandInFixture f("protocol");
    const QString path = f.folder + "/p.socket";
    ServerThread server(f.service, path, false);
    ASSERT_TRUE(server.listening());
    QLocalSocket s;
    s.connectToServer(path);
    ASSERT_TRUE(s.waitForConnected(30000));
    auto ask = [&](const QByteArray& line) {
        s.write(line);
        s.flush();
        QByteArray got;
        while (!got.contains('\n') && s.waitForReadyRead(30000)) got += s.readAll();
        AppleScriptReply r;
        EXPECT_TRUE(AppleScriptWire::decodeReply(got.trimmed(), &r)) << got.toStdString();
        return r;
    };
    for (const QByteArray bad : {QByteArray("not json\n"), QByteArray("[1,2]\n"), QByteArray("{\"params\":[]}\n"),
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
    const QByteArray huge = "{\"handler\":\"" + QByteArray(StandInServer::kMaxRequestBytes + 10, 'a');
    EXPECT_EQ(ask(huge).error, -50);
}

}  // namespace
