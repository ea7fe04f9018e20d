// The device scan tick, the device list rebuild, device selection and the read display.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>
#include <functional>
#include <stdexcept>

#include "support/QtTestInGTest.h"

#include "MainWindowTestSupport.h"
#include "core/Exceptions.h"
#include "core/LoggerTestFakes.h"
#include "core/TextConstants.h"
#include "core/AppController.h"
#include "core/Globals.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "platform/volumes/MountTable.h"
#include "support/TestEnv.h"
#include "ui/main/FormControls.h"

namespace {

class FakeController : public AppController {
public:
    bool launched = true;
    bool startupHelpVisible = false;
    QStringList requests;
    void RequestScan(const QString& reason) override { requests << reason; }
    bool Launched() const override { return launched; }
    bool StartupHelpWindowVisible() const override { return startupHelpVisible; }
};

std::shared_ptr<MediaDevice> device(const QString& id, const QString& name,
                                    std::shared_ptr<MediaDevice> d = std::make_shared<MediaDevice>()) {
    d->UniqueDeviceID = id;
    d->DeviceName = name;
    return d;
}

QStringList rows(PopupMenu* p) {
    QStringList out;
    for (int i = 0; i < p->ListCount(); ++i) out << p->itemText(i);
    return out;
}

class DevicePanel : public mainwindowtest::WindowFixture {
protected:
    void SetUp() override {
        mainwindowtest::WindowFixture::SetUp();
        MediaDevice::Devices.clear();
        Globals::Controller = &controller;
    }
    void TearDown() override {
        Globals::Controller = nullptr;
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
        App::setLicenseAgreementWindow(nullptr);
        MountTable::setCurrent(nullptr);
        MobileDevice::setCurrentProvider(nullptr);
        mainwindowtest::WindowFixture::TearDown();
    }
    FakeController controller;
};

}  // namespace

TEST_F(DevicePanel, ScanTickGates) {
    struct Case {
        const char* name;
        bool launched, licenceOpen, startupHelp;
        int mode, period;
        bool wheel;
    };
    const Case cases[] = {
        {"not launched", false, false, false, AppTimer::ModeOff, 1, false},
        // The licence window is open: the tick does nothing at all.
        {"licence open", true, true, false, AppTimer::ModeSingle, 1500, false},
        {"startup help", true, false, true, AppTimer::ModeMultiple, 3000, false},
        {"scan", true, false, false, AppTimer::ModeOff, 1, true},
    };
    // The scan sees no device at all: not an iPod another test run has mounted on this
    // machine, nor a phone.
    MountTable::setCurrent(std::make_shared<FakeMountTable>());
    MobileDevice::setCurrentProvider(
        std::make_shared<MobileDevice::SimulatedDeviceProvider>(TestEnv::freshFolder(QStringLiteral("no-phones")).posixPath()));
    for (const Case& c : cases) {
        MainWindow w;
        w.setEjectSlideSleepForTests(false);
        controller.launched = c.launched;
        controller.startupHelpVisible = c.startupHelp;
        QWidget licence;
        App::setLicenseAgreementWindow(c.licenceOpen ? &licence : nullptr);
        AppTimer* t = w.Timer_iDevices_search();
        t->setPeriod(1500);
        t->setMode(AppTimer::ModeSingle);
        t->fireNow();
        EXPECT_EQ(t->mode(), c.mode) << c.name;
        EXPECT_EQ(t->period(), c.period) << c.name;
        EXPECT_FALSE(w.ScanRunning()) << c.name;
        EXPECT_EQ(w.DeviceBusyWheel()->isVisibleTo(&w), c.wheel) << c.name;
        App::setLicenseAgreementWindow(nullptr);
    }
}

// A launched controller whose startup-help check fails while `failures` lasts; scan requests
// start the window's timer unless a scan runs, as the shell's controller does.
class FailingHelpController : public AppController {
public:
    MainWindow* window = nullptr;
    mutable int failures = 0;
    std::function<void()> fault;
    void RequestScan(const QString&) override {
        if (window && !window->ScanRunning()) window->Timer_iDevices_search()->setMode(AppTimer::ModeSingle);
    }
    bool Launched() const override { return true; }
    bool StartupHelpWindowVisible() const override {
        if (failures > 0) {
            --failures;
            fault();
        }
        return false;
    }
};

TEST_F(DevicePanel, ScanTickFailureIsReportedStopsTheTimerAndTheNextTickScans) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* message;
    };
    const Case cases[] = {
        {"program exception", [] { throw NilObjectException(QStringLiteral("no help window")); }, "no help window"},
        {"library exception", [] { throw std::runtime_error("help window gone"); }, "help window gone"},
    };
    MountTable::setCurrent(std::make_shared<FakeMountTable>());
    MobileDevice::setCurrentProvider(std::make_shared<MobileDevice::SimulatedDeviceProvider>(
        TestEnv::freshFolder(QStringLiteral("no-phones-fault")).posixPath()));
    AppConstants& constants = TestEnv::constants();
    const FolderItem savedLog = constants.logFile;
    const QString savedServer = constants.serverBaseURL;
    constants.serverBaseURL = QStringLiteral("http://127.0.0.1:9/app_qo/");
    QStringList sent;
    Logger::setOnlineCheck([] { return true; });
    Logger::setReportSender([&sent](const QString& url) { sent << url; });
    FailingHelpController failing;
    Globals::Controller = &failing;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constants.logFile = TestEnv::freshFolder(QStringLiteral("scanfault-%1").arg(c.name)).child("log.txt");
        auto readLog = [&] {
            QFile f(constants.logFile.posixPath());
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        auto reports = [&] {
            QStringList out;
            for (const QString& u : sent + Logger::reportQueueSnapshot()) out << reportText(u);
            return out;
        };
        sent.clear();
        const int reportsBefore = int(reports().size());
        MainWindow w;
        w.setEjectSlideSleepForTests(false);
        failing.window = &w;
        failing.fault = c.fault;
        failing.failures = 1;
        // As while the tick waits for the startup help: it would come back every 3 s.
        AppTimer* t = w.Timer_iDevices_search();
        t->setPeriod(3000);
        t->setMode(AppTimer::ModeMultiple);

        t->fireNow();

        const QString log = readLog();
        const QString head = QStringLiteral("exc:Timer_iDevices_search_Action(start): ");
        EXPECT_EQ(log.count(head), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.message))) << log.toStdString();
        EXPECT_TRUE(log.contains(CommonText::ErrorReportPrompt(QString())));
        // (The logger also reports that this test has no message view for the prompt.)
        const QStringList sentNow = reports().mid(reportsBefore).filter(QRegularExpression(QStringLiteral("^exc:")));
        ASSERT_EQ(sentNow.size(), 1) << sentNow.join('\n').toStdString();
        EXPECT_TRUE(sentNow[0].startsWith(QStringLiteral("exc:Timer_iDevices_search_Action@*@start@*@")))
            << sentNow[0].toStdString();
        EXPECT_TRUE(sentNow[0].contains(QString::fromLatin1(c.message)));
        // The failed tick does not keep coming back, and leaves no scan marked as running.
        EXPECT_EQ(t->mode(), AppTimer::ModeOff);
        EXPECT_FALSE(w.ScanRunning());

        // The next request is taken and its tick scans to the end.
        failing.RequestScan(QStringLiteral("again"));
        ASSERT_EQ(t->mode(), AppTimer::ModeSingle);
        t->fireNow();
        EXPECT_EQ(t->mode(), AppTimer::ModeOff);
        EXPECT_EQ(t->period(), 1);
        EXPECT_FALSE(w.ScanRunning());
        EXPECT_TRUE(w.DeviceBusyWheel()->isVisibleTo(&w));
        EXPECT_EQ(readLog().count(QStringLiteral("exc:")), 1);
        failing.window = nullptr;
    }
    Globals::Controller = &controller;
    Logger::resetForTests();
    Logger::setOnlineCheck([] { return false; });
    Logger::setReportSender([](const QString&) {});
    constants.serverBaseURL = savedServer;
    constants.logFile = savedLog;
}

TEST_F(DevicePanel, VolumeWatcherAsksOnlyWhenTheNamesChange) {
    MainWindow w;
    w.VolumesTimer()->fireNow();
    w.VolumesTimer()->fireNow();
    EXPECT_EQ(controller.requests, QStringList{"Timer, Disk Volumes changed"});
}

TEST_F(DevicePanel, RebuildKeepsTheRememberedDevice) {
    MainWindow w;
    w.setEjectSlideSleepForTests(false);
    PopupMenu* popup = w.DevicePopup();
    popup->DeleteAllRows();
    popup->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());

    // No device at the first scan: the placeholder stays, nothing is selected.
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), QStringList{UIText::NoDeviceConnected()});
    EXPECT_EQ(Globals::SelectedDevice(), nullptr);

    auto a = device("A1", "Alpha");
    MediaDevice::Devices.push_back(a);
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), QStringList{"Alpha"});
    EXPECT_EQ(Globals::SelectedDevice(), a);  // the only device is read at once

    auto b = device("B2", "Beta");
    MediaDevice::Devices.push_back(b);
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(Globals::SelectedDevice(), a);

    // The user picks Beta; a renamed device keeps its row text while the ids stay.
    popup->setListIndex(1);
    EXPECT_EQ(Globals::SelectedDevice(), b);
    a->DeviceName = QStringLiteral("Renamed");
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(Globals::SelectedDevice(), b);

    // The selected device goes: row 0 (the first remaining device) is read.
    MediaDevice::Devices.erase(MediaDevice::Devices.begin() + 1);
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), QStringList{"Renamed"});
    EXPECT_EQ(Globals::SelectedDevice(), a);

    // And the last one: the placeholder, nothing selected, Transfer and search off.
    MediaDevice::Devices.clear();
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), QStringList{UIText::NoDeviceConnected()});
    EXPECT_EQ(Globals::SelectedDevice(), nullptr);
    EXPECT_FALSE(w.TransferButton()->isEnabled());
    EXPECT_FALSE(w.SearchText()->isEnabled());
    EXPECT_FALSE(w.ButtonEjectiPod()->isVisibleTo(&w));
}

TEST_F(DevicePanel, SelectionLines) {
    auto shuffle = device("S1", "Shuffle");
    shuffle->ModelName = QStringLiteral("iPod Shuffle");
    shuffle->DeviceClass = QStringLiteral("iPod");
    shuffle->ProductType = QStringLiteral("M1");
    EXPECT_EQ(MainWindow::selectionLine(*shuffle), "Selected Device(iPod:M1): Shuffle");
    auto phone = device("P1", "Phone");
    phone->DeviceClass = QStringLiteral("iPhone");
    phone->ProductType = QStringLiteral("iPhone7,2");
    phone->ProductVersion = QStringLiteral("8.4");
    phone->ModelNumber = QStringLiteral("MG4");
    phone->FirmwareVersion = QStringLiteral("1.0");
    EXPECT_EQ(MainWindow::selectionLine(*phone), "Selected Device(:iPhone:iPhone7,2:8.4:MG4:1.0): Phone(P1)");
}

TEST_F(DevicePanel, PrefixFieldFollowsTheSelection) {
    MainWindow w;
    w.setEjectSlideSleepForTests(false);
    auto a = device("A1", "Alpha");
    MediaDevice::Devices.push_back(a);
    w.RebuildDevicePopup();
    EXPECT_EQ(w.PlaylistPrefixText()->text(), "Alpha: ");
}

namespace {
// Runs a display timer tick by tick until it switches itself off.
int runToEnd(AppTimer* t) {
    int ticks = 0;
    while (t->mode() != AppTimer::ModeOff && ticks < 1000) {
        t->fireNow();
        ++ticks;
    }
    return ticks;
}
}  // namespace

TEST_F(DevicePanel, ReadAndDoneDisplays) {
    struct Case {
        const char* name;
        std::shared_ptr<MediaDevice> selected;
        bool ejectShown;
    };
    const Case cases[] = {
        {"iPod", device("I", "iPod", std::make_shared<IPodDiskDevice>()), true},
        {"iOS", device("P", "Phone", std::make_shared<IOSDevice>()), false},
        // Without a device both displays still end, so no reader waits for ever.
        {"none", nullptr, false},
    };
    for (const Case& c : cases) {
        MainWindow w;
        Globals::setSelectedDevice(c.selected);
        const int popupTop = w.Top(w.DevicePopup());
        w.DatabaseReadTimer()->setMode(AppTimer::ModeMultiple);
        const int ticks = runToEnd(w.DatabaseReadTimer());
        ASSERT_LT(ticks, 1000) << c.name;
        EXPECT_EQ(w.Top(w.DeviceReadProgress()), popupTop - 21) << c.name;
        EXPECT_EQ(w.Top(w.ButtonTurnOffiTunesSync()), popupTop - 41) << c.name;
        EXPECT_EQ(w.Top(w.SearchFrame()), 205) << c.name;
        EXPECT_FALSE(w.TransferButton()->isEnabled()) << c.name;
        EXPECT_EQ(w.ButtonEjectiPod()->isVisibleTo(&w), c.ejectShown) << c.name;
        if (c.ejectShown) EXPECT_EQ(w.Top(w.ButtonEjectiPod()), popupTop + 22) << c.name;

        w.DatabaseDoneTimer()->setMode(AppTimer::ModeMultiple);
        ASSERT_LT(runToEnd(w.DatabaseDoneTimer()), 1000) << c.name;
        EXPECT_EQ(w.Top(w.DeviceReadProgress()), popupTop) << c.name;
        EXPECT_FALSE(w.DeviceReadProgress()->isVisibleTo(&w)) << c.name;
        EXPECT_EQ(w.Top(w.ButtonTurnOffiTunesSync()), popupTop - 29) << c.name;
        if (c.selected) EXPECT_EQ(w.Top(w.SearchFrame()), 179) << c.name;
        EXPECT_EQ(w.SearchText()->isEnabled(), c.selected != nullptr) << c.name;
        EXPECT_TRUE(w.TransferButton()->isEnabled()) << c.name;
        Globals::setSelectedDevice(nullptr);
    }
}

TEST_F(DevicePanel, ANewReadDropsTheDoneDisplay) {
    MainWindow w;
    Globals::setSelectedDevice(device("P", "Phone", std::make_shared<IOSDevice>()));
    w.DatabaseReadTimer()->setMode(AppTimer::ModeMultiple);
    runToEnd(w.DatabaseReadTimer());
    w.TransferButton()->setEnabled(false);
    w.DatabaseDoneTimer()->setMode(AppTimer::ModeMultiple);
    w.DatabaseDoneTimer()->fireNow();
    w.DatabaseReadTimer()->setMode(AppTimer::ModeMultiple);
    w.DatabaseDoneTimer()->fireNow();
    EXPECT_EQ(w.DatabaseDoneTimer()->mode(), AppTimer::ModeOff);
    EXPECT_FALSE(w.TransferButton()->isEnabled());
}

namespace {
class SyncBridge : public ITunesBridge {
public:
    bool quitOk = true, backupOk = true;
    QStringList calls;
    bool iTunes_quit(qint32 timeoutSeconds, bool tellUser, qint32 tries) override {
        calls << QStringLiteral("quit %1 %2 %3").arg(timeoutSeconds).arg(tellUser).arg(tries);
        return quitOk;
    }
    bool iTunesPrefs_backup() override {
        calls << "backup";
        return backupOk;
    }
    void iTunesPrefs_restore() override { calls << "restore"; }
    bool iTunes_launch() override {
        calls << "launch";
        return true;
    }
    void LibraryData_get() override { calls << "read"; }
    void Playback_pause() override { calls << "pause"; }
};
}  // namespace

TEST_F(DevicePanel, SyncSwitchTogglesOnlyWhenITunesQuits) {
    struct Case {
        const char* name;
        bool quitOk, backupOk, startAllowed;
        QString caption;
        QStringList calls;
    };
    const Case cases[] = {
        {"iTunes will not quit", false, true, false, UIText::TurnOffDeviceSync(), {"quit 5 1 3"}},
        {"turn off", true, true, false, UIText::AllowDeviceSync(), {"quit 5 1 3", "backup", "delay 1", "launch"}},
        {"backup fails", true, false, false, UIText::TurnOffDeviceSync(), {"quit 5 1 3", "backup"}},
        {"allow again", true, true, true, UIText::TurnOffDeviceSync(), {"quit 5 1 3", "restore"}},
    };
    for (const Case& c : cases) {
        MainWindow w;
        auto bridge = std::make_shared<SyncBridge>();
        bridge->quitOk = c.quitOk;
        bridge->backupOk = c.backupOk;
        Globals::setITunes(bridge);
        w.setSyncSwitchDelayForTests([&](int s) { bridge->calls << QStringLiteral("delay %1").arg(s); });
        if (c.startAllowed) w.ButtonTurnOffiTunesSync()->setText(UIText::AllowDeviceSync());
        w.ButtonTurnOffiTunesSync()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 5000);  // its work runs on a worker
        EXPECT_EQ(w.ButtonTurnOffiTunesSync()->text(), c.caption) << c.name;
        EXPECT_EQ(bridge->calls, c.calls) << c.name;  // no device selected: no re-read
        Globals::setITunes(nullptr);
    }
}

TEST_F(DevicePanel, EjectPausesThePreviewAndEjectsOnlyTheSelectedDevice) {
    MainWindow w;
    auto bridge = std::make_shared<SyncBridge>();
    Globals::setITunes(bridge);
    w.setPreviewPlaying(true);
    w.ButtonEjectiPod()->setEnabled(true);
    w.ButtonEjectiPod()->click();  // no device: only the pause
    EXPECT_EQ(bridge->calls, QStringList{"pause"});
    Globals::setITunes(nullptr);
}
