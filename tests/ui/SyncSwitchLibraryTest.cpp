// The device-sync switch of the main window against the iTunes stand-in's own library
// and preferences: the stand-in answers in this process, its program runs in a process
// table of the test, and iTunes' preferences live in the program's defaults store.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>

#include "core/Globals.h"
#include "support/QtTestInGTest.h"

#include "MainWindowTestSupport.h"
#include "core/TextConstants.h"
#include "fixtures/ModelBuilder.h"
#include "itunes/ITunesBridge.h"
#include "itunes_standin/StandInLibrary.h"
#include "itunes_standin/StandInService.h"
#include "compare/LibraryDifferences.h"
#include "platform/applescript/AppleScript.h"
#include "platform/apps/AppRegistry.h"
#include "platform/defaults/Defaults.h"
#include "platform/processes/ProcessTable.h"
#include "ui/main/Sidebar.h"

namespace {

const QString kRecordKey = QStringLiteral("pref:130:Preferences");
const QString kSyncKey = QStringLiteral("dontAutomaticallySyncIPods");
const QString kUsersRecord = QStringLiteral("00aa11bb22cc");

class IdleController : public AppController {
public:
    void RequestScan(const QString&) override {}
    bool Launched() const override { return true; }
};

class SyncSwitchLibrary : public mainwindowtest::WindowFixture {
protected:
    void SetUp() override {
        mainwindowtest::WindowFixture::SetUp();
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        prefs->setShowOnlyMissingContent(true);
        Globals::Controller = &controller;

        // The stand-in's program as the registry names it, its version file beside it,
        // and a process table in which it runs and can be quit and started again.
        const QString root = TestEnv::freshFolder(QStringLiteral("sync-itunes")).posixPath();
        program = root + QStringLiteral("/bin/ferrylark-itunes");
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/bin")));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/share/ferrylark-itunes")));
        QFile exe(program);
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        exe.close();
        ASSERT_TRUE(QFile::copy(QStringLiteral(FL_BINARY_DIR "/share/ferrylark-itunes/version.plist"),
                                root + QStringLiteral("/share/ferrylark-itunes/version.plist")));
        registry = std::make_shared<FakeAppRegistry>();
        registry->add(ITunesBridge::kBundleId, program);
        AppRegistry::setCurrent(registry);
        processes = std::make_shared<FakeProcessTable>();
        processes->onLaunch = [this](FakeProcessTable&, const QString&, const QStringList&) {
            runStandIn();
            return true;
        };
        ProcessTable::setCurrent(processes);
        runStandIn();

        // Its library: one of the device's two songs, with its file.
        const QString libFolder = TestEnv::freshFolder(QStringLiteral("sync-library")).posixPath();
        QString error;
        auto lib = StandInLibrary::open(libFolder, &error);
        ASSERT_TRUE(lib) << error.toStdString();
        lib->addTrack({songFile(libFolder, QStringLiteral("alpha.mp3")),
                       {{"name", QStringLiteral("Alpha")}, {"artist", QStringLiteral("Ann")},
                        {"album", QStringLiteral("One")}, {"genre", QStringLiteral("Pop")}}});
        libraryFolder = libFolder;
        service = std::make_shared<StandInService>(std::move(lib));
        AppleScriptEngine::setCurrent(std::make_shared<StandInEngine>(service));

        bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        bridge->setSleeper([](int, bool) {});
        Globals::setITunes(bridge);

        // iTunes' preferences as the user's iTunes left them: sync allowed.
        ASSERT_TRUE(Defaults::writeData(ITunesBridge::kBundleId, kRecordKey, kUsersRecord).isEmpty());
        ASSERT_TRUE(Defaults::writeBool(ITunesBridge::kBundleId, kSyncKey, false).isEmpty());

        fixtures::DeviceBuilder b;
        alpha = b.item(QStringLiteral("Alpha"), QStringLiteral("Ann"), QStringLiteral("One"), QStringLiteral("Pop"));
        beta = b.item(QStringLiteral("Beta"), QStringLiteral("Bob"), QStringLiteral("Two"), QStringLiteral("Rock"));
        device = b.device;
        device->LibraryDifferences = std::make_shared<LibraryDifferences>(device.get());
        Globals::setSelectedDevice(device);
    }
    void TearDown() override {
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        Globals::Controller = nullptr;
        AppleScriptEngine::setCurrent(nullptr);
        ProcessTable::setCurrent(nullptr);
        AppRegistry::setCurrent(nullptr);
        QFile::remove(ITunesBridge::prefsBackupPath());
        QFile::remove(ITunesBridge::prefsBackupNotePath());
        mainwindowtest::WindowFixture::TearDown();
    }

    static QString songFile(const QString& folder, const QString& name) {
        QFile f(folder + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write("ID3 song");
        return f.fileName();
    }
    void runStandIn() {
        ProcessInfo p;
        p.pid = 500;
        p.uid = processes->selfUid;
        p.name = QStringLiteral("ferrylark-itunes");
        p.executable = program;
        p.arguments = {program};
        p.startTime = 1'700'000'000 + processes->launched.size();
        processes->add(p);
    }
    static QString stored(const QString& key) {
        const Defaults::Output out = Defaults::read(ITunesBridge::kBundleId, key);
        return out.exitCode == 0 ? out.text.trimmed() : QStringLiteral("(absent)");
    }
    QString logSince(qint64 from) const {
        QFile f(TestEnv::constants().logFile.posixPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(from);
        return QString::fromUtf8(f.readAll());
    }
    // The missing-items badge of the sidebar's All Media row.
    static int allMediaBadge(MainWindow& w) {
        for (const SidebarRow& row : w.sidebarModel()->rows())
            if (row.playlist && row.playlist->name.get() == QLatin1String("All Media")) return row.BadgeCount;
        return -1;
    }
    // The read's own entry. A read before `from` may still have its line shown (and the
    // display's note written) after it, so that note does not count.
    static bool readStarted(const QString& log) {
        static const QRegularExpression entry(QStringLiteral("^\\S+ \\S+ Getting media data from iTunes\\.\\.\\."),
                                              QRegularExpression::MultilineOption);
        return entry.match(log).hasMatch();
    }
    static qint64 logSize() { return QFileInfo(TestEnv::constants().logFile.posixPath()).size(); }

    IdleController controller;
    QString program, libraryFolder;
    std::shared_ptr<FakeAppRegistry> registry;
    std::shared_ptr<FakeProcessTable> processes;
    std::shared_ptr<StandInService> service;
    std::shared_ptr<ITunesBridge> bridge;
    std::shared_ptr<MediaDevice> device;
    std::shared_ptr<MediaItem> alpha, beta;
};

TEST_F(SyncSwitchLibrary, TurnsSyncOffAroundARereadAndAllowsItAgain) {
    MainWindow w;
    QPushButton* sync = w.ButtonTurnOffiTunesSync();
    QList<int> delays;
    w.setSyncSwitchDelayForTests([&](int seconds) { delays << seconds; });
    ASSERT_EQ(sync->text(), UIText::TurnOffDeviceSync());
    const QString usersRecord = stored(kRecordKey);
    // Beta reaches the library while iTunes runs; the window has not read it yet.
    service->library().addTrack({songFile(libraryFolder, QStringLiteral("beta.mp3")),
                                 {{"name", QStringLiteral("Beta")}, {"artist", QStringLiteral("Bob")},
                                  {"album", QStringLiteral("Two")}, {"genre", QStringLiteral("Rock")}}});
    EXPECT_FALSE(beta->inITunes);
    EXPECT_EQ(allMediaBadge(w), 1 + int(!alpha->inITunes));

    // Off: iTunes quits, its preferences are kept aside and changed, it starts again, and
    // the device is compared with the library read afresh.
    qint64 from = logSize();
    sync->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 10000);  // its work runs on a worker
    QString log = logSince(from);
    EXPECT_EQ(sync->text(), UIText::AllowDeviceSync());
    EXPECT_EQ(processes->terminated, QList<qint64>{500});
    EXPECT_EQ(processes->launched.size(), 1);
    EXPECT_EQ(delays, QList<int>{1});
    EXPECT_TRUE(bridge->iTunes_isRunning());
    EXPECT_EQ(stored(kSyncKey), QStringLiteral("1"));
    EXPECT_NE(stored(kRecordKey), usersRecord);
    EXPECT_TRUE(QFileInfo::exists(ITunesBridge::prefsBackupPath()));
    EXPECT_TRUE(log.contains(UIText::SyncTurnedOffOK())) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Missing in iTunes: 0 media items"))) << log.toStdString();
    EXPECT_TRUE(alpha->inITunes);
    EXPECT_TRUE(beta->inITunes);
    EXPECT_EQ(allMediaBadge(w), 0);  // the sidebar was rebuilt from the new marks

    // Allowed again, twice: with the device selected the library is read again, which
    // needs iTunes running; without one iTunes stays stopped. Either way its preferences
    // are exactly the user's again, with nothing of the backup left.
    const struct {
        const char* name;
        bool deviceSelected;
        bool running;
        int launches;
    } allows[] = {{"device selected", true, true, 2}, {"no device", false, false, 3}};
    for (const auto& a : allows) {
        SCOPED_TRACE(a.name);
        if (sync->text() != UIText::AllowDeviceSync()) sync->click();  // off first
        QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 10000);
        ASSERT_EQ(sync->text(), UIText::AllowDeviceSync());
        if (!a.deviceSelected) Globals::setSelectedDevice(nullptr);
        const qsizetype quits = processes->terminated.size();
        from = logSize();
        sync->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 10000);
        log = logSince(from);
        EXPECT_EQ(sync->text(), UIText::TurnOffDeviceSync());
        EXPECT_EQ(processes->terminated.size(), quits + 1);
        EXPECT_EQ(bridge->iTunes_isRunning(), a.running);
        EXPECT_EQ(processes->launched.size(), a.launches);
        EXPECT_EQ(stored(kRecordKey), usersRecord);
        EXPECT_EQ(stored(kSyncKey), QStringLiteral("0"));
        EXPECT_FALSE(QFileInfo::exists(ITunesBridge::prefsBackupPath()));
        EXPECT_FALSE(QFileInfo::exists(ITunesBridge::prefsBackupNotePath()));
        EXPECT_TRUE(log.contains(UIText::SyncAllowedOK())) << log.toStdString();
        EXPECT_EQ(readStarted(log), a.deviceSelected) << log.toStdString();
    }
}

// Preferences whose record iTunes did not write as data cannot be kept aside: nothing is
// changed, the switch says so and iTunes, already quit, is not started again.
TEST_F(SyncSwitchLibrary, PreferencesThatCannotBeKeptAsideStayAsTheyAre) {
    ASSERT_TRUE(Defaults::writeString(ITunesBridge::kBundleId, kRecordKey, QStringLiteral("not data")).isEmpty());
    MainWindow w;
    QPushButton* sync = w.ButtonTurnOffiTunesSync();
    QList<int> delays;
    w.setSyncSwitchDelayForTests([&](int seconds) { delays << seconds; });
    Globals::setSelectedDevice(nullptr);

    const qint64 from = logSize();
    sync->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 10000);
    const QString log = logSince(from);
    EXPECT_EQ(sync->text(), UIText::TurnOffDeviceSync());
    EXPECT_TRUE(log.contains(UIText::SyncDeactivateFailed())) << log.toStdString();
    EXPECT_EQ(processes->terminated, QList<qint64>{500});
    EXPECT_TRUE(processes->launched.isEmpty());
    EXPECT_TRUE(delays.isEmpty());
    EXPECT_EQ(stored(kRecordKey), QStringLiteral("not data"));
    EXPECT_EQ(stored(kSyncKey), QStringLiteral("0"));
    EXPECT_FALSE(QFileInfo::exists(ITunesBridge::prefsBackupPath()));
}

}  // namespace
