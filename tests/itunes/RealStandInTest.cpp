// The bridge against the real stand-in program, started through the registry as the
// program starts iTunes. The program is a private copy under a name of its own, so the
// process checks never see a stand-in another test process runs at the same time.
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <chrono>
#include <csignal>
#include <iostream>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

#include "BridgeFixture.h"
#include "core/Globals.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "itunes_standin/StandInLibrary.h"
#include "platform/apps/AppRegistry.h"
#include "settings/Prefs.h"
#include "support/SkippedRows.h"
#include "support/TestEnv.h"

namespace {

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// The settings of a read for the library: the iTunes target, only missing content.
std::shared_ptr<Prefs> libraryPrefs() {
    auto made = std::make_shared<Prefs>();
    made->PrefsRead(TestEnv::constants().prefsFile, TestEnv::constants().prefsVersion);
    made->setSyncMode(UIText::TargetITunesLibrary());
    made->setShowOnlyMissingContent(true);
    made->setPrefixPlaylistNames(false);
    return made;
}

// An MP3 whose ID3v2.3 tag names a title, artist, album and year of its own.
QByteArray mp3WithTag(const char* title, const char* artist, const char* album, const char* year) {
    const auto frame = [](const char* id, const char* text) {
        const QByteArray body = QByteArray(1, '\0') + QByteArray(text);  // Latin-1
        const quint32 n = quint32(body.size());
        const char size[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        return QByteArray(id, 4) + QByteArray(size, 4) + QByteArray(2, '\0') + body;
    };
    const QByteArray frames = frame("TIT2", title) + frame("TPE1", artist) + frame("TALB", album) + frame("TYER", year);
    const quint32 n = quint32(frames.size());  // synchsafe in the header
    const char size[4] = {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
    return QByteArray("ID3\x03\x00\x00", 6) + QByteArray(size, 4) + frames + QByteArray(2048, '\x55');
}

bool waitUntil(const std::function<bool()>& cond, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

// The machine's processes, with a clock for their start stamps that the test moves on:
// after `advance`, every process started since reads as started that many seconds
// later, so a restart looks later than it is without waiting for the seconds to pass.
class AdvancingStarts : public ProcessTable {
public:
    std::optional<QList<ProcessInfo>> processes() const override {
        auto list = real_->processes();
        if (list)
            for (ProcessInfo& p : *list) moveOn(p);
        return list;
    }
    std::optional<ProcessInfo> process(qint64 pid) const override {
        auto p = real_->process(pid);
        if (p) moveOn(*p);
        return p;
    }
    std::optional<QStringList> filesOpenForWriting(qint64 pid) const override {
        return real_->filesOpenForWriting(pid);
    }
    bool terminate(qint64 pid) override { return real_->terminate(pid); }
    bool launchDetached(const QString& program, const QStringList& arguments) override {
        return real_->launchDetached(program, arguments);
    }
    bool bringToFront(qint64 pid) override { return real_->bringToFront(pid); }
    qint64 ownPid() const override { return real_->ownPid(); }
    uint ownUid() const override { return real_->ownUid(); }

    void advance(qint64 seconds) {
        QSet<qint64> running;
        if (const auto list = real_->processes())
            for (const ProcessInfo& p : *list) running.insert(p.pid);
        std::lock_guard<std::mutex> lock(mutex_);
        startedBefore_ = std::move(running);
        seconds_ = seconds;
    }

private:
    void moveOn(ProcessInfo& p) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seconds_ > 0 && p.startTime >= 0 && !startedBefore_.contains(p.pid)) p.startTime += seconds_;
    }

    const std::shared_ptr<ProcessTable> real_ = std::make_shared<LinuxProcessTable>();
    mutable std::mutex mutex_;
    QSet<qint64> startedBefore_;
    qint64 seconds_ = 0;
};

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
        // As the program's registry names it: iTunes is the holder of this session's lock,
        // never a copy that found it held and is on its way out.
        registry->entries[ITunesBridge::kBundleId.toLower()].sessionProcess = &AppRegistry::standInOfThisSession;

        // Three tracks; the third's file is gone.
        const QString files = folder + QStringLiteral("/files");
        QDir().mkpath(files);
        for (const char* f : {"a.mp3", "b.m4a"}) {
            QFile out(files + QLatin1Char('/') + QString::fromLatin1(f));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("ID3 data");
        }
        // Each test starts from a library of its own (earlier tests of this process wrote
        // to the same folder).
        const QString libFolder = StandInLibrary::locateFolder();
        for (const QString& name : {StandInLibrary::kDatabaseName, StandInLibrary::kDatabaseName + "-wal",
                                    StandInLibrary::kDatabaseName + "-shm", StandInLibrary::kXmlName})
            QFile::remove(libFolder + '/' + name);
        QDir(libFolder + '/' + StandInLibrary::kMediaName).removeRecursively();
        QString error;
        auto lib = StandInLibrary::open(libFolder, &error);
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
    // What `--dump` of the private copy prints: the library as it stands on disk.
    QJsonObject dump() {
        QProcess p;
        p.start(program, {QStringLiteral("--dump")});
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }
    qint64 standInPid() { return AppRegistry::standInOfThisSession(); }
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

    // Killed and started again, two seconds later by the process table's clock: the check
    // notices once.
    const qint64 first = standInPid();
    ASSERT_GT(first, 0);
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !alive(first) && !bridge->iTunes_isRunning(); }));
    EXPECT_FALSE(bridge->iTunesInstance_check(false));  // not running
    const auto clock = std::make_shared<AdvancingStarts>();
    ProcessTable::setCurrent(clock);
    clock->advance(2);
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

// A stand-in of another session of this user (another runtime folder, as a second login
// has) is not this session's iTunes: it is neither taken for running, nor asked, nor ended;
// this session's own one is.
TEST_F(RealStandIn, AnotherSessionsStandInIsNeitherOursToAskNorToEnd) {
    const QString other = folder + QStringLiteral("/other-session");
    QDir().mkpath(other + QStringLiteral("/runtime"));
    QDir().mkpath(other + QStringLiteral("/data"));
    QProcess start;
    start.setProgram(program);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), other + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), other + QStringLiteral("/data"));
    start.setProcessEnvironment(env);
    qint64 theirs = 0;
    ASSERT_TRUE(start.startDetached(&theirs));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(other + QStringLiteral("/runtime/ferrylark-itunes.socket")); }));

    EXPECT_FALSE(bridge->iTunes_isRunning());
    EXPECT_TRUE(bridge->iTunes_quit(2, false, 1));  // nothing of ours to quit
    EXPECT_TRUE(alive(theirs));

    ASSERT_TRUE(bridge->iTunes_launch());
    EXPECT_TRUE(bridge->iTunes_isRunning());
    const qint64 ours = AppRegistry::standInOfThisSession();
    EXPECT_TRUE(alive(ours));
    EXPECT_NE(ours, theirs);
    EXPECT_TRUE(bridge->iTunes_quit(5, false, 2));
    EXPECT_TRUE(waitUntil([&] { return !alive(ours); }));
    EXPECT_TRUE(alive(theirs));
    ::kill(pid_t(theirs), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !alive(theirs); }));
}

// The library read of the program: the stand-in started as the program starts it, its
// playlists (a folder with one inside, an empty and a smart one) and file tracks read over
// the socket; a track whose file is gone is disconnected, then removed.
TEST_F(RealStandIn, LibraryReadStartsTheStandInAndReadsItsLibrary) {
    QString error;
    auto lib = StandInLibrary::open(StandInLibrary::locateFolder(), &error);
    ASSERT_TRUE(lib) << error.toStdString();
    const std::vector<qint64> tracks = lib->trackIds();  // Alpha, Beta, Gamma (no file)
    ASSERT_EQ(tracks.size(), 3u);
    const qint64 folderId = lib->addPlaylist(QStringLiteral("Folder \"F\""), StandInLibrary::Kind::Folder);
    const qint64 inner = lib->addPlaylist(QStringLiteral("Inner\tTab"), StandInLibrary::Kind::User, false,
                                          QStringLiteral("none"), folderId);
    lib->addPlaylist(QStringLiteral("Empty"), StandInLibrary::Kind::User);
    lib->addPlaylist(QStringLiteral("Smart"), StandInLibrary::Kind::User, true);
    lib->appendEntries(inner, {tracks[1], tracks[0], tracks[2], tracks[1]});
    const auto pidOf = [&](qint64 id) { return *lib->propertyText(id, *TrackProperties::find("persistent id")); };
    const QString pidA = pidOf(tracks[0]), pidB = pidOf(tracks[1]), pidC = pidOf(tracks[2]);
    lib.reset();

    App::setPrefs(libraryPrefs());
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    Globals::setSelectedDevice(device);
    ASSERT_FALSE(bridge->iTunes_isRunning());
    bridge->LibraryData_get();
    EXPECT_TRUE(bridge->iTunes_isRunning());

    const auto read = [&] {
        std::lock_guard<std::recursive_mutex> lock(bridge->LibraryLock);
        return std::make_pair(bridge->LibraryItems, bridge->LibraryPlaylists);
    };
    auto [items, playlists] = read();
    ASSERT_EQ(items.size(), 2u);  // Gamma's file is gone
    EXPECT_EQ(items[0]->name, QStringLiteral("Alpha"));
    EXPECT_EQ(items[0]->artist, QStringLiteral("Ann"));
    EXPECT_EQ(items[0]->album, QStringLiteral("One"));
    EXPECT_EQ(items[0]->genre, QStringLiteral("Pop"));
    EXPECT_EQ(items[0]->bitRate, 256u);
    EXPECT_EQ(items[0]->iTunesID.get(), QString::number(tracks[0]));
    EXPECT_EQ(items[0]->iTunesPersistentID.get(), pidA);
    EXPECT_TRUE(FolderItem::fromPath(items[0]->sourcePath, 0).exists()) << items[0]->sourcePath.toStdString();
    EXPECT_EQ(items[1]->name, QStringLiteral("Beta"));
    EXPECT_EQ(items[1]->album, QString());
    EXPECT_EQ(items[1]->bitRate, 128u);
    EXPECT_EQ(items[1]->iTunesPersistentID.get(), pidB);

    QStringList names;
    for (const auto& p : playlists) names << p->name.get();
    EXPECT_EQ(names, QStringList({"Folder \"F\"", "Inner\tTab", "Empty", "Smart"}));
    ASSERT_EQ(playlists.size(), 4u);
    EXPECT_EQ(playlists[0]->iTunesPlaylistID.get(), QString::number(folderId));
    EXPECT_EQ(playlists[0]->iTunesParentID, QString());
    EXPECT_EQ(playlists[1]->iTunesPlaylistID.get(), QString::number(inner));
    EXPECT_EQ(playlists[1]->iTunesParentID, QString::number(folderId));
    EXPECT_EQ(playlists[1]->iTunesPersistentIDs, QStringList({pidB, pidA, pidC, pidB}));
    EXPECT_TRUE(playlists[2]->iTunesPersistentIDs.isEmpty());
    bool statSeen = false;
    for (const QString& t : reportTexts())
        statSeen = statSeen || t == QStringLiteral("Sync: iTunesMediaCount(2) DisconnectedCount(1) PlaylistCount(4) "
                                                   "PlaylistsEnclosedInFoldersCount(1)");
    EXPECT_TRUE(statSeen);

    // The disconnected track goes, from the playlist too; the next read finds none.
    EXPECT_TRUE(bridge->DisconnectedTracks_remove());
    EXPECT_EQ(bridge->TrackProperty_getAll(QStringLiteral("name"), ITunesBridge::kLibrarySource),
              QStringList({"", "Alpha", "Beta"}));
    bridge->LibraryData_get();
    std::tie(items, playlists) = read();
    EXPECT_EQ(items.size(), 2u);
    ASSERT_EQ(playlists.size(), 4u);
    EXPECT_EQ(playlists[1]->iTunesPersistentIDs, QStringList({pidB, pidA, pidB}));
    Globals::setSelectedDevice(nullptr);
}

// Passes every request on to the socket engine; once armed, the n-th request of one
// handler has the stand-in ended by a signal while it is on its way, and comes back only
// once that process is gone.
class EndingEngine : public AppleScriptEngine {
public:
    explicit EndingEngine(std::function<qint64()> standIn) : standIn_(std::move(standIn)) {}
    void arm(const QString& handler, int nth, int signal) {
        std::lock_guard<std::mutex> lock(mutex_);
        handler_ = handler;
        left_ = nth;
        signal_ = signal;
    }
    AppleScriptReply run(const AppleScriptRequest& request) override {
        int signal = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (left_ > 0 && request.handler == handler_ && --left_ == 0) signal = signal_;
        }
        if (!signal) return inner_->run(request);
        const qint64 pid = standIn_();
        std::thread ending([pid, signal] {
            if (pid > 0) ::kill(pid_t(pid), signal);
        });
        const AppleScriptReply reply = inner_->run(request);
        ending.join();
        waitUntil([&] { return !alive(pid); }, 30000);
        return reply;
    }
    // A launch waits for the stand-in to listen, as with the socket engine alone.
    bool awaitReady(int timeoutMs, const std::function<bool()>& starting) override {
        return inner_->awaitReady(timeoutMs, starting);
    }

private:
    const std::shared_ptr<AppleScriptEngine> inner_ = std::make_shared<SocketAppleScriptEngine>();
    std::function<qint64()> standIn_;
    std::mutex mutex_;
    QString handler_;
    int left_ = 0;
    int signal_ = 0;
};

// The stand-in ended (SIGTERM as at a logout, SIGKILL as a crash) in the middle of a read
// of a large library: the read fails in one red line with no list, never a library of
// fewer tracks; the next read, the stand-in started again, is whole.
TEST_F(RealStandIn, ALibraryReadCutShortByTheStandInsEndFails) {
    constexpr int kTracks = 20000;
    {
        QString error;
        auto lib = StandInLibrary::open(StandInLibrary::locateFolder(), &error);
        ASSERT_TRUE(lib) << error.toStdString();
        const QString file = folder + QStringLiteral("/files/a.mp3");
        lib->begin();
        std::vector<qint64> ids;
        for (int k = 0; k < kTracks; ++k)
            ids.push_back(lib->addTrack({file, {{"name", QStringLiteral("T%1").arg(k)}, {"artist", QStringLiteral("A")}}}));
        for (int p = 0; p < 200; ++p) {
            const qint64 id = lib->addPlaylist(QStringLiteral("P%1").arg(p), StandInLibrary::Kind::User);
            lib->appendEntries(id, std::vector<qint64>(ids.begin() + p * 50, ids.begin() + p * 50 + 50));
        }
        lib->commit();
    }
    auto ending = std::make_shared<EndingEngine>([this] { return standInPid(); });
    AppleScriptEngine::setCurrent(ending);
    App::setPrefs(libraryPrefs());
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    Globals::setSelectedDevice(device);
    const auto counts = [&] {
        std::lock_guard<std::recursive_mutex> lock(bridge->LibraryLock);
        return std::make_pair(bridge->LibraryItems.size(), bridge->LibraryPlaylists.size());
    };
    const std::pair<size_t, size_t> whole{kTracks + 2, 200};  // Gamma's file is gone
    struct Case {
        const char* handler;
        int nth;
        int signal;
    };
    const Case cases[] = {{"s2554", 1, SIGTERM},         {"getProperties", 3, SIGTERM}, {"getProperties", 3, SIGKILL},
                          {"getProperties", 8, SIGKILL}, {"getProperties", 8, SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.handler) + " #" + std::to_string(c.nth) + (c.signal == SIGTERM ? " SIGTERM" : " SIGKILL"));
        bridge->LibraryData_get();
        ASSERT_FALSE(bridge->libraryUnknown()) << bridge->libraryFailure().toStdString();
        ASSERT_EQ(counts(), whole);
        const qint64 first = standInPid();
        ASSERT_GT(first, 0);
        drainDisplay();
        grid.rows.clear();

        ending->arm(QString::fromLatin1(c.handler), c.nth, c.signal);
        bridge->LibraryData_get();
        EXPECT_FALSE(alive(first));
        EXPECT_TRUE(bridge->libraryUnknown());
        EXPECT_EQ(counts(), (std::pair<size_t, size_t>{0, 0}));
        EXPECT_EQ(redLines().size(), 1) << shown().join('|').toStdString();
    }
    // The next read starts the stand-in again, as the program does, and reads it whole.
    bridge->LibraryData_get();
    EXPECT_FALSE(bridge->libraryUnknown()) << bridge->libraryFailure().toStdString();
    EXPECT_EQ(counts(), whole);
    Globals::setSelectedDevice(nullptr);
}

// bench/read_library: a read that fails prints no figures and exits non-zero; a whole one
// prints its figures in their one form.
TEST_F(RealStandIn, ReadLibraryExitsNonZeroWhenTheReadFails) {
    const QString tool = QStringLiteral(FL_BINARY_DIR "/read_library");
    ASSERT_TRUE(QFileInfo(tool).isExecutable()) << "built with the tests";
    // The build's own stand-in, as the tool finds it beside itself, with its faults on.
    const QString standIn = QStringLiteral(FL_BINARY_DIR "/ferrylark-itunes");
    SocketAppleScriptEngine side;
    side.setLaunchAllowed(false);
    const auto run = [&](QByteArray* out, QByteArray* err) {
        QProcess p;
        p.start(tool, {});
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *out = p.readAllStandardOutput();
        *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    const auto stopStandIn = [&] {
        const qint64 pid = AppRegistry::standInOfThisSession();
        side.send(QStringLiteral("quit"), {});
        return waitUntil([&] { return !alive(pid); }, 30000);
    };
    qint64 pid = 0;
    ASSERT_TRUE(QProcess::startDetached(standIn, {QStringLiteral("--test-faults")}, QString(), &pid));
    ASSERT_TRUE(waitUntil([&] { return side.send(QStringLiteral("version"), {}).error == 0; }));
    ASSERT_EQ(side.send(QStringLiteral("test.fail"), {QStringLiteral("getProperties"), QStringLiteral("getProperties:album"),
                                                      QStringLiteral("-609"), QStringLiteral("Connection is invalid."),
                                                      QStringLiteral("1")})
                  .error,
              0);
    QByteArray out, err;
    EXPECT_EQ(run(&out, &err), 1) << out.toStdString() << err.toStdString();
    EXPECT_FALSE(out.contains("tracks=")) << out.toStdString();
    EXPECT_TRUE(err.contains("read_library: the library read failed: no album list: -609")) << err.toStdString();

    // The fault spent: the same stand-in answers whole.
    EXPECT_EQ(run(&out, &err), 0) << out.toStdString() << err.toStdString();
    const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    static const QRegularExpression figures(
        QStringLiteral("^tracks=2 disconnected=1 playlists=\\d+ inFolders=\\d+ seconds=\\d+\\.\\d{3}$"));
    EXPECT_TRUE(figures.match(lines.last()).hasMatch()) << lines.last().toStdString();
    EXPECT_TRUE(stopStandIn());
}

// The import of the transfer: files added through the bridge, their metadata corrected to
// the device's, a playlist filled in order; the library on disk shows all of it.
TEST_F(RealStandIn, ImportedItemsAndPlaylistsShowInTheDump) {
    App::setPrefs(libraryPrefs());
    ASSERT_TRUE(bridge->iTunes_launch());
    ASSERT_TRUE(waitUntil([&] { return bridge->iTunes_isResponsive(5, 1); }));

    const QString source = folder + QStringLiteral("/device");
    QDir().mkpath(source);
    struct Song {
        const char* file;
        QString name, artist, album, genre, composer, comment;
        quint32 year, trackNumber, trackCount, rating, playCount;
        QString played;
    };
    const Song songs[] = {
        {"one.mp3", "Über \"One\"", "Ann", "First", "Pop", "Comp A", "line 1\nline 2", 1999, 1, 12, 80, 3,
         "2011.01.31 13:45:23"},
        {"two.mp3", "Two\\back end tell", "Bob", "Second", "Jazz", "", "", 2004, 7, 9, 20, 1, ""},
        {"three.mp3", "東京", "Ann", "First", "Pop", "Comp C", "c", 0, 2, 12, 0, 0, ""},
    };
    std::vector<std::shared_ptr<MediaItem>> items;
    std::vector<QByteArray> contents;
    for (const Song& s : songs) {
        const QString path = source + QLatin1Char('/') + QString::fromLatin1(s.file);
        contents.push_back(mp3WithTag("Stale Title", "Stale Artist", "Stale Album", "1970"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents.back());
        f.close();
        auto item = std::make_shared<MediaItem>();
        item->targetPath.set(FolderItem(path).absolutePath());
        item->name = s.name;
        item->artist = s.artist;
        item->album = s.album;
        item->genre = s.genre;
        item->composer = s.composer;
        item->comment = s.comment;
        item->year = s.year;
        item->trackNumber = s.trackNumber;
        item->trackCount = s.trackCount;
        item->rating = s.rating;
        item->playCount = s.playCount;
        item->datePlayed = s.played;
        bool holds = false;
        ASSERT_TRUE(bridge->MediaItem_addToiTunes(item, &holds)) << s.file;
        ASSERT_FALSE(item->iTunesID.get().isEmpty());
        items.push_back(item);
    }
    auto playlist = std::make_shared<Playlist>();
    playlist->name.set(QStringLiteral("Road \"Trip\"\nend tell"));
    ASSERT_TRUE(bridge->Playlist_create(playlist));
    for (int k : {2, 0, 2, 1}) EXPECT_TRUE(bridge->PlaylistEntry_add(playlist, items[size_t(k)]));
    auto empty = std::make_shared<Playlist>();
    empty->name.set(QStringLiteral("Nothing yet"));
    ASSERT_TRUE(bridge->Playlist_create(empty));

    const QJsonObject root = dump();
    QHash<qint64, QJsonObject> byId;
    for (const QJsonValue& v : root.value(QStringLiteral("tracks")).toArray())
        byId.insert(v.toObject().value(QStringLiteral("id")).toInteger(), v.toObject());
    ASSERT_EQ(byId.size(), 3 + 3);  // the three of the fixture and the three added
    QStringList pids;
    for (size_t k = 0; k < items.size(); ++k) {
        const Song& s = songs[k];
        const QJsonObject t = byId.value(items[k]->iTunesID.get().toLongLong());
        ASSERT_FALSE(t.isEmpty()) << s.file;
        EXPECT_EQ(t.value("name").toString(), s.name) << s.file;
        EXPECT_EQ(t.value("artist").toString(), s.artist) << s.file;
        EXPECT_EQ(t.value("album").toString(), s.album) << s.file;
        EXPECT_EQ(t.value("genre").toString(), s.genre) << s.file;
        EXPECT_EQ(t.value("composer").toString(), s.composer) << s.file;
        EXPECT_EQ(t.value("comment").toString(), s.comment) << s.file;
        // No year of the device's: the file's own stays.
        EXPECT_EQ(t.value("year").toInteger(), s.year ? s.year : 1970) << s.file;
        EXPECT_EQ(t.value("track number").toInteger(), s.trackNumber) << s.file;
        EXPECT_EQ(t.value("track count").toInteger(), s.trackCount) << s.file;
        EXPECT_EQ(t.value("rating").toInteger(), s.rating) << s.file;
        EXPECT_EQ(t.value("played count").toInteger(), s.playCount) << s.file;
        if (s.played.isEmpty()) { EXPECT_TRUE(t.value("played date").isNull()) << s.file; }
        else EXPECT_EQ(t.value("played date").toString(), s.played) << s.file;
        // A copy of the device's file inside the media folder, where the item now points.
        const QString location = t.value("location").toString();
        EXPECT_TRUE(location.contains(QStringLiteral("/iTunes Media/"))) << location.toStdString();
        EXPECT_EQ(FolderItem::fromPath(items[k]->targetPath.get(), 0).posixPath(), location);
        QFile copy(location);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly)) << location.toStdString();
        EXPECT_EQ(copy.readAll(), contents[k]) << s.file;
        pids << t.value("persistentId").toString();
    }

    QHash<QString, QJsonObject> lists;
    for (const QJsonValue& v : root.value(QStringLiteral("playlists")).toArray())
        lists.insert(v.toObject().value(QStringLiteral("name")).toString(), v.toObject());
    const QJsonObject road = lists.value(QStringLiteral("Road \"Trip\"\nend tell"));
    ASSERT_FALSE(road.isEmpty());
    EXPECT_EQ(road.value("kind").toString(), QStringLiteral("user"));
    QStringList order;
    for (const QJsonValue& v : road.value("trackIds").toArray()) order << v.toString();
    EXPECT_EQ(order, QStringList({pids[2], pids[0], pids[2], pids[1]}));
    ASSERT_TRUE(lists.contains(QStringLiteral("Nothing yet")));
    EXPECT_TRUE(lists.value(QStringLiteral("Nothing yet")).value("trackIds").toArray().isEmpty());
}

// The stand-in ended in the middle of an add (after the copy, after the insert, before the
// answer): the restarted one tells whether the track is there. The library then holds each
// added file once with its file, and its media folder no file without a track.
TEST_F(RealStandIn, AnAddCutShortIsSettledByTheRestartedStandIn) {
    App::setPrefs(libraryPrefs());
    const QString media = StandInLibrary::locateFolder() + QLatin1Char('/') + StandInLibrary::kMediaName;
    const QString outside = folder + QStringLiteral("/device");
    QDir().mkpath(media + QStringLiteral("/Device"));
    QDir().mkpath(outside);
    SocketAppleScriptEngine side;  // the test's own requests, never a start
    side.setLaunchAllowed(false);
    struct Case {
        const char* point;
        bool inMedia;  // the program copies into the media folder itself
        bool kept;     // the item counts as copied
    };
    const Case cases[] = {{"afterCopy", true, false},   {"afterInsert", true, true}, {"beforeAnswer", true, true},
                          {"afterCopy", false, false},  {"afterInsert", false, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + (c.inMedia ? " in media" : " outside"));
        ASSERT_TRUE(QProcess::startDetached(program, {QStringLiteral("--test-faults")}));
        ASSERT_TRUE(waitUntil([&] { return side.send(QStringLiteral("version"), {}).error == 0; }));
        ASSERT_EQ(side.send(QStringLiteral("test.crashAt"), {QString::fromLatin1(c.point)}).error, 0);
        const QString path = (c.inMedia ? media + QStringLiteral("/Device") : outside) +
                             QStringLiteral("/song%1.mp3").arg(++n);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(mp3WithTag("Stale", "Stale", "Stale", "1970"));
        f.close();
        auto item = std::make_shared<MediaItem>();
        item->targetPath.set(FolderItem(path).absolutePath());
        item->name = QStringLiteral("Song %1").arg(n);
        bool holds = false;
        EXPECT_EQ(bridge->MediaItem_addToiTunes(item, &holds), c.kept);
        EXPECT_EQ(item->inITunes.load(), c.kept);
        if (c.kept) {
            EXPECT_FALSE(item->iTunesID.get().isEmpty());
        }
        if (!holds) QFile::remove(path);  // as the copy queue does with a failed item's file
        side.send(QStringLiteral("quit"), {});
        ASSERT_TRUE(waitUntil([&] { return !bridge->iTunes_isRunning(); }));
    }

    // Started once more (its temporaries go), then on disk: one track per kept file, each
    // file of the media folder a track's.
    ASSERT_TRUE(bridge->iTunes_launch());
    side.send(QStringLiteral("quit"), {});
    ASSERT_TRUE(waitUntil([&] { return !bridge->iTunes_isRunning(); }));
    QStringList locations;
    for (const QJsonValue& v : dump().value(QStringLiteral("tracks")).toArray()) {
        const QString at = v.toObject().value(QStringLiteral("location")).toString();
        if (at.startsWith(media)) locations << at;
    }
    QStringList files;
    QDirIterator it(media, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    locations.sort();
    files.sort();
    EXPECT_EQ(locations, files);
    EXPECT_EQ(locations.removeDuplicates(), 0);
    EXPECT_EQ(locations.filter(QStringLiteral("/Device/")).size(), 2);  // the two kept ones
    EXPECT_EQ(locations.size(), 3);  // and the one added outside before its end
}

// A stand-in that refuses its library (a file that is not a regular file, a read-only
// folder) ends at once: the guarded launch fails and the user reads its reason once, in
// red, instead of being told iTunes does not respond.
TEST_F(RealStandIn, ARefusedStartShowsTheStandInsReasonOnce) {
    const QString lib = StandInLibrary::locateFolder();
    const QString db = lib + '/' + StandInLibrary::kDatabaseName, xml = lib + '/' + StandInLibrary::kXmlName;
    const auto fifo = [](const QString& path) {
        QFile::remove(path);
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    };
    struct Case {
        const char* what;
        std::function<bool()> make, undo;
        const char* says;  // in the reason, after the stand-in's name
    };
    const QByteArray dbBytes = [&] {
        QFile f(db);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const auto restoreDb = [&] {
        QFile::remove(db);
        QFile f(db);
        return f.open(QIODevice::WriteOnly) && f.write(dbBytes) == dbBytes.size();
    };
    const QByteArray folderName = QFile::encodeName(lib);
    const Case cases[] = {
        {"database is a FIFO", [&] { return fifo(db); }, restoreDb, "is not a regular file"},
        {"XML is a FIFO", [&] { return fifo(xml); }, [&] { return QFile::remove(xml); }, "is not a regular file"},
        // Root writes into a folder without write permission: a read-only mount of it.
        {"read-only folder",
         [&] {
             return TestEnv::mountsArePrivate() &&
                    ::mount(folderName.constData(), folderName.constData(), nullptr, MS_BIND, nullptr) == 0 &&
                    ::mount(nullptr, folderName.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
         },
         [&] { return ::umount2(folderName.constData(), MNT_DETACH) == 0; }, "is read-only"},
    };
    SkippedRows skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.make()) {
            c.undo();
            skipped.add(QString::fromLatin1(c.what), QString::fromLatin1(TestEnv::kNoPrivateMounts));
            continue;
        }
        drainDisplay();
        grid.rows.clear();
        EXPECT_FALSE(bridge->iTunes_launchAfterBackup());
        EXPECT_FALSE(bridge->iTunes_isRunning());
        drainDisplay();
        const QString all = grid.texts().join('\n');
        EXPECT_FALSE(all.contains(QStringLiteral("does not respond"))) << all.toStdString();
        std::vector<FakeGrid::Row> reasons;
        for (const FakeGrid::Row& row : grid.rows)
            if (row.text.startsWith(QStringLiteral("ferrylark-itunes: "))) reasons.push_back(row);
        ASSERT_EQ(reasons.size(), 1u) << all.toStdString();
        EXPECT_TRUE(reasons[0].text.startsWith(QStringLiteral("ferrylark-itunes: cannot read the library: ")))
            << all.toStdString();
        EXPECT_TRUE(reasons[0].text.contains(QString::fromLatin1(c.says))) << all.toStdString();
        EXPECT_EQ(reasons[0].style.colorRgb, 0xFF0000u);
        EXPECT_FALSE(QFileInfo::exists(StandInStart::refusalFile()));  // taken: said once
        EXPECT_TRUE(c.undo());
    }
    // The library usable again: the next start listens and leaves no reason behind.
    ASSERT_TRUE(bridge->iTunes_launch());
    EXPECT_FALSE(QFileInfo::exists(StandInStart::refusalFile()));
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

}  // namespace

