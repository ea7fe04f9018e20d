// The bridge against the real stand-in program, started through the registry as the
// program starts iTunes. The program is a private copy under a name of its own, so the
// process checks never see a stand-in another test process runs at the same time.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <chrono>
#include <csignal>
#include <thread>

#include "BridgeFixture.h"
#include "itunes_standin/StandInLibrary.h"

namespace {

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

bool waitUntil(const std::function<bool()>& cond, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

class RealStandIn : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        ProcessTable::setCurrent(nullptr);       // the machine's processes
        AppleScriptEngine::setCurrent(nullptr);  // the socket engine
        // The private copy with its version file, as the build lays them out.
        // A name no other test process uses (the kernel keeps 15 characters of it).
        program = folder + QStringLiteral("/bin/flit-") + QString::number(QCoreApplication::applicationPid());
        QFile::remove(program);
        ASSERT_TRUE(QFile::copy(QStringLiteral(FL_BINARY_DIR "/ferrylark-itunes"), program));
        QDir().mkpath(folder + QStringLiteral("/bin/share/ferrylark-itunes"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(FL_BINARY_DIR "/share/ferrylark-itunes/version.plist"),
                                folder + QStringLiteral("/bin/share/ferrylark-itunes/version.plist")));
        registry->entries.clear();
        registry->add(ITunesBridge::kBundleId, program);

        // Three tracks; the third's file is gone.
        const QString files = folder + QStringLiteral("/files");
        QDir().mkpath(files);
        for (const char* f : {"a.mp3", "b.m4a"}) {
            QFile out(files + QLatin1Char('/') + QString::fromLatin1(f));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("ID3 data");
        }
        QString error;
        auto lib = StandInLibrary::open(StandInLibrary::locateFolder(), &error);
        ASSERT_TRUE(lib) << error.toStdString();
        using NT = StandInLibrary::NewTrack;
        lib->addTrack(NT{files + "/a.mp3", {{"name", QString("Alpha")}, {"artist", QString("Ann")},
                                            {"album", QString("One")}, {"genre", QString("Pop")},
                                            {"bit rate", qlonglong(256)}}});
        lib->addTrack(NT{files + "/b.m4a", {{"name", QString("Beta")}, {"artist", QString("Bob")},
                                            {"bit rate", qlonglong(128)}}});
        lib->addTrack(NT{files + "/c.mp3", {{"name", QString("Gamma")}}});
    }
    void TearDown() override {
        // Never leave a stand-in of this test behind.
        for (int i = 0; i < 3 && bridge && bridge->iTunes_isRunning(); ++i) {
            if (const auto list = ProcessTable::current()->userProcesses())
                for (const ProcessInfo& p : *list)
                    if (p.executable == program) ::kill(pid_t(p.pid), SIGKILL);
            waitUntil([&] { return !bridge->iTunes_isRunning(); }, 2000);
        }
        BridgeFixture::TearDown();
    }
    qint64 standInPid() {
        if (const auto list = ProcessTable::current()->userProcesses())
            for (const ProcessInfo& p : *list)
                if (p.executable == program) return p.pid;
        return 0;
    }
};

TEST_F(RealStandIn, LaunchTestReadPropertiesAndNoticeARestart) {
    EXPECT_FALSE(bridge->iTunes_isRunning());
    EXPECT_FALSE(bridge->iTunes_isResponsive(5, 1));  // not running: nothing is started
    EXPECT_FALSE(bridge->iTunes_isRunning());
    EXPECT_EQ(bridge->iTunesVersion_get(), QStringLiteral("12.1.3"));  // read from the file alone
    EXPECT_FALSE(bridge->iTunes_isRunning());

    ASSERT_TRUE(bridge->iTunes_launch());
    EXPECT_TRUE(bridge->iTunes_isRunning());
    ASSERT_TRUE(waitUntil([&] { return bridge->iTunes_isResponsive(5, 1); }));
    EXPECT_TRUE(bridge->iTunesInstance_check(true));

    const QString lib = ITunesBridge::kLibrarySource;
    const auto column = [&](const char* p) { return bridge->TrackProperty_getAll(QString::fromLatin1(p), lib); };
    EXPECT_EQ(column("name"), QStringList({"", "Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(column("artist"), QStringList({"", "Ann", "Bob", ""}));
    EXPECT_EQ(column("album"), QStringList({"", "One", "", ""}));
    EXPECT_EQ(column("genre"), QStringList({"", "Pop", "", ""}));
    EXPECT_EQ(column("bit rate"), QStringList({"", "256", "128", "0"}));
    const QStringList ids = column("id");
    const QStringList pids = column("persistent id");
    const QStringList locations = column("location");
    ASSERT_EQ(ids.size(), 4);
    ASSERT_EQ(pids.size(), 4);
    ASSERT_EQ(locations.size(), 4);
    for (int i = 1; i < 4; ++i) {
        EXPECT_GT(ids[i].toLongLong(), 0) << ids[i].toStdString();
        EXPECT_EQ(pids[i].size(), 16) << pids[i].toStdString();
    }
    // A location is the file's colon path, as AppleScript writes an alias.
    EXPECT_TRUE(FolderItem::fromPath(locations[1], 0).exists()) << locations[1].toStdString();
    EXPECT_TRUE(FolderItem::fromPath(locations[2], 0).exists()) << locations[2].toStdString();
    EXPECT_EQ(locations[3], QStringLiteral("missing value"));

    // Killed and started again a few seconds later: the check notices once.
    const qint64 first = standInPid();
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !alive(first) && !bridge->iTunes_isRunning(); }));
    EXPECT_FALSE(bridge->iTunesInstance_check(false));  // not running
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_TRUE(bridge->iTunes_launch());
    EXPECT_NE(standInPid(), first);
    EXPECT_FALSE(bridge->iTunesInstance_check(false));
    EXPECT_TRUE(bridge->iTunesInstance_check(false));
}

TEST_F(RealStandIn, ToolsCountAndRemoveOverTheSocket) {
    // The library of this test process may hold earlier tests' tracks too: the counts are
    // taken against what the library read reports.
    {
        QString error;
        auto lib = StandInLibrary::open(StandInLibrary::locateFolder(), &error);
        ASSERT_TRUE(lib) << error.toStdString();
        lib->addPlaylist(QStringLiteral("FL one"), StandInLibrary::Kind::User);
        lib->addPlaylist(QStringLiteral("fl two"), StandInLibrary::Kind::User);
    }
    EXPECT_EQ(bridge->DisconnectedTracks_count(), std::nullopt);  // not running: nothing is started
    ASSERT_TRUE(bridge->iTunes_launch());
    ASSERT_TRUE(waitUntil([&] { return bridge->iTunes_isResponsive(5, 1); }));

    const QString lib = ITunesBridge::kLibrarySource;
    const QStringList locations = bridge->TrackProperty_getAll(QStringLiteral("location"), lib);
    const int absent = int(locations.count(QStringLiteral("missing value")));
    ASSERT_GE(absent, 1);  // Gamma
    EXPECT_EQ(bridge->DisconnectedTracks_count(), absent);
    EXPECT_TRUE(bridge->DisconnectedTracks_remove());
    EXPECT_EQ(bridge->DisconnectedTracks_count(), 0);
    const QStringList names = bridge->TrackProperty_getAll(QStringLiteral("name"), lib);
    EXPECT_EQ(names.size(), locations.size() - absent);
    EXPECT_FALSE(names.contains(QStringLiteral("Gamma")));
    EXPECT_TRUE(names.contains(QStringLiteral("Alpha")));

    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("FL "), true), QStringLiteral("2"));
    const QString all = bridge->Playlists_removeByPrefix(QStringLiteral("F"), true);
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QString(), false), QStringLiteral("false"));
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("F"), true), all);  // the refusal removed nothing
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("FL "), false), QStringLiteral("true"));
    EXPECT_EQ(bridge->Playlists_removeByPrefix(QStringLiteral("FL "), true), QStringLiteral("0"));
    EXPECT_TRUE(bridge->iTunes_quit(5, false, 2));
}

TEST_F(RealStandIn, QuitRefusedWhileTheStandInRefusesThenDone) {
    // Detached, as the program starts it: a child of this process would stay a zombie
    // (and so "running") until reaped.
    qint64 pid = 0;
    ASSERT_TRUE(QProcess::startDetached(program, {QStringLiteral("--test-faults")}, QString(), &pid));
    SocketAppleScriptEngine control;
    control.setLaunchAllowed(false);
    ASSERT_TRUE(waitUntil([&] { return control.send(QStringLiteral("version"), {}).error == 0; }));
    ASSERT_EQ(control.send(QStringLiteral("test.refuseQuit"), {QStringLiteral("true")}).error, 0);

    waits.clear();
    EXPECT_FALSE(bridge->iTunes_quit(1, true, 2));
    EXPECT_TRUE(bridge->iTunes_isRunning());
    EXPECT_EQ(int(waits.size()), 2);
    EXPECT_TRUE(shown().contains(QStringLiteral(
        "Could not quit iTunes. Either iTunes is busy, or iTunes shows a dialog window which prevents quit.")));

    ASSERT_EQ(control.send(QStringLiteral("test.clear"), {}).error, 0);
    EXPECT_TRUE(bridge->iTunes_quit(5, true, 2));
    EXPECT_FALSE(bridge->iTunes_isRunning());
    EXPECT_TRUE(waitUntil([&] { return !alive(pid); }));
}

}  // namespace
