// The device scan tick, the device list rebuild, device selection and the read display.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>
#include <QTimer>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/QtTestInGTest.h"

#include "MainWindowTestSupport.h"
#include "core/App.h"
#include "core/Exceptions.h"
#include "core/LoggerTestFakes.h"
#include "core/TextConstants.h"
#include "core/AppController.h"
#include "core/Globals.h"
#include "core/Threads.h"
#include "core/Work.h"
#include "devices/IOSDevice.h"
#include "devices/IPodDiskDevice.h"
#include "devices/IPodLink.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "platform/ipod/IPodFramework.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "platform/power/PowerInhibitor.h"
#include "platform/udisks/VolumeEjector.h"
#include "platform/volumes/MountTable.h"
#include "support/LateAnswer.h"
#include "support/TestEnv.h"
#include "ui/main/FormControls.h"
#include "ui/windows/TransferWizardWindow.h"
#include "ui/widgets/MainMenuBar.h"

namespace {

class FakeController : public AppController {
public:
    bool launched = true;
    bool startupHelpVisible = false;
    QStringList requests;
    int wizards = 0;
    void RequestScan(const QString& reason) override { requests << reason; }
    int tools = 0;
    void ShowTransferWizard() override { ++wizards; }
    void ShowToolsWindow() override { ++tools; }
    bool Launched() const override { return launched; }
    bool StartupHelpWindowVisible() const override { return startupHelpVisible; }
};

std::shared_ptr<MediaDevice> device(const QString& id, const QString& name,
                                    std::shared_ptr<MediaDevice> d = std::make_shared<MediaDevice>(DeviceLayer::program())) {
    d->setUniqueDeviceID(id);
    d->setDeviceName(name);
    return d;
}

// The device's reader is at work, and ends only when `ends` is answered.
void keepReading(const std::shared_ptr<MediaDevice>& d, LateAnswer& ends) {
    d->ReadingF = true;
    d->AdoptWorker(Work::runLong(QStringLiteral("reader"), [d, &ends] {
        MediaDevice::WorkerScope scope(*d);
        ends.wait();
        d->ReadingF = false;
    }));
}

// Runs the event loop until `done` (or ten seconds, for a test that would else hang).
void waitFor(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The scan probes on a worker: its end comes back through the event loop.
void finishScan(MainWindow& w) {
    waitFor([&w] { return !w.ScanRunning(); });
}

QStringList rows(PopupMenu* p) {
    QStringList out;
    for (int i = 0; i < p->ListCount(); ++i) out << p->itemText(i);
    return out;
}

// The tops a widget is moved to, in order.
class MoveRecorder : public QObject {
public:
    explicit MoveRecorder(QWidget* w) : widget_(w) { w->installEventFilter(this); }
    ~MoveRecorder() override { widget_->removeEventFilter(this); }
    QList<int> tops;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Move) tops << widget_->y();
        return false;
    }

private:
    QWidget* widget_;
};

// Points the log file at a fresh file and captures the remote reports for one test.
class LogAndReports {
public:
    explicit LogAndReports(const QString& name) : constants_(TestEnv::constants()) {
        savedLog_ = constants_.logFile;
        savedServer_ = constants_.serverBaseURL;
        constants_.logFile = TestEnv::freshFolder(name).child("log.txt");
        constants_.serverBaseURL = QStringLiteral("http://127.0.0.1:9/app_qo/");
        Logger::setOnlineCheck([] { return true; });
        Logger::setReportSender([this](const QString& url) { sent_ << url; });
    }
    ~LogAndReports() {
        Logger::resetForTests();
        Logger::setOnlineCheck([] { return false; });
        Logger::setReportSender([](const QString&) {});
        constants_.serverBaseURL = savedServer_;
        constants_.logFile = savedLog_;
    }
    // The log's lines without their time stamps.
    QStringList lines() const {
        QFile f(constants_.logFile.posixPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        return withoutStamps(QString::fromUtf8(f.readAll())).split(QLatin1Char('\n'));
    }
    QStringList reports() const {
        QStringList out;
        for (const QString& u : sent_ + Logger::reportQueueSnapshot()) out << reportText(u);
        return out;
    }

private:
    AppConstants& constants_;
    FolderItem savedLog_;
    QString savedServer_;
    QStringList sent_;
};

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
        bool detectionFails = false;
        QStringList requests = {};  // scans the tick asks for
        bool rebuilt = false;       // the device list shows the known devices
    };
    const Case cases[] = {
        {"not launched", false, false, false, AppTimer::ModeOff, 1, false},
        // The licence window is open: the tick does nothing at all.
        {"licence open", true, true, false, AppTimer::ModeSingle, 1500, false},
        {"startup help", true, false, true, AppTimer::ModeMultiple, 3000, false},
        {"scan", true, false, false, AppTimer::ModeOff, 1, true, false, {}, true},
        // The iPod detection fails: the list shows what is known and the scan is asked for
        // again, at the timer's period.
        {"detection fails", true, false, false, AppTimer::ModeSingle, 1500, true, true,
         {"Timer_iDevices_search, from ScanError"}, true},
    };
    // The scan sees no device at all: not an iPod another test run has mounted on this
    // machine, nor a phone.
    MountTable::setCurrent(std::make_shared<FakeMountTable>());
    MobileDevice::setCurrentProvider(
        std::make_shared<MobileDevice::SimulatedDeviceProvider>(TestEnv::freshFolder(QStringLiteral("no-phones")).posixPath()));
    auto framework = std::make_shared<FakeIPodFramework>();
    for (const Case& c : cases) {
        MainWindow w;
        w.setEjectSlideSleepForTests(false);
        controller.launched = c.launched;
        controller.startupHelpVisible = c.startupHelp;
        controller.requests.clear();
        framework->available = !c.detectionFails;
        IPodFramework::setCurrent(framework);
        MediaDevice::Devices = {device("K1", "Known")};
        QWidget licence;
        App::setLicenseAgreementWindow(c.licenceOpen ? &licence : nullptr);
        AppTimer* t = w.Timer_iDevices_search();
        t->setPeriod(1500);
        t->setMode(AppTimer::ModeSingle);
        t->fireNow();
        finishScan(w);
        EXPECT_EQ(t->mode(), c.mode) << c.name;
        EXPECT_EQ(t->period(), c.period) << c.name;
        EXPECT_FALSE(w.ScanRunning()) << c.name;
        EXPECT_EQ(w.DeviceBusyWheel()->isVisibleTo(&w), c.wheel) << c.name;
        EXPECT_EQ(controller.requests, c.requests) << c.name;
        EXPECT_EQ(rows(w.DevicePopup()) == QStringList{"Known"}, c.rebuilt) << c.name;
        App::setLicenseAgreementWindow(nullptr);
        Globals::setSelectedDevice(nullptr);
        IPodFramework::setCurrent(nullptr);
        IPodLink::resetForTests();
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
        finishScan(w);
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

// An iPod framework whose listing waits until the test lets it go (at most five seconds, so
// that a scan on the main thread fails the test instead of hanging it), as a slow bus or a
// disk spinning up makes it wait.
class HeldFramework : public FakeIPodFramework {
public:
    std::atomic<bool> release{false};
    std::atomic<int> listings{0};
    int iPodCopyConnected(std::optional<QList<IPodRef>>& list) override {
        ++listings;
        for (int i = 0; i < 5000 && !release.load(); ++i) Threads::sleepMs(1);
        return FakeIPodFramework::iPodCopyConnected(list);
    }
};

TEST_F(DevicePanel, WindowGoesOnWhileTheScanProbesAndRegistersOnItsReturn) {
    struct Case {
        const char* name;
        bool quitting;  // the program quits while the probe waits
    };
    const Case cases[] = {{"scan ends", false}, {"quit during the scan", true}};
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString mp = root.filePath(QStringLiteral("Held"));
    for (const char* sub : {"iPod_Control/iTunes", "iPod_Control/Device", "iPod_Control/Music"})
        ASSERT_TRUE(QDir().mkpath(mp + QLatin1Char('/') + QLatin1String(sub)));
    QFile db(mp + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    db.close();
    MountTable::setCurrent(std::make_shared<FakeMountTable>(QList<MountEntry>{{"/dev/fake0", mp, "vfat"}}));
    MobileDevice::setCurrentProvider(std::make_shared<MobileDevice::SimulatedDeviceProvider>(
        TestEnv::freshFolder(QStringLiteral("no-phones-held")).posixPath()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IPodLink::resetForTests();
        IPodLink::Hooks hooks;
        hooks.delayMs = [](int) {};
        hooks.volumeTotalBytes = [](const FolderItem&) { return qint64(1) << 34; };
        hooks.volumeFreeBytes = [](const FolderItem&) { return qint64(1) << 32; };
        IPodLink::setHooks(hooks);
        auto framework = std::make_shared<HeldFramework>();
        FakeIPodFramework::IPod held;
        held.uniqueId = 7;
        held.name = QStringLiteral("Held");
        held.mountPoint = mp;
        framework->ipods = {held};
        IPodFramework::setCurrent(framework);
        MediaDevice::Devices = {device("K1", "Known")};
        MainWindow w;
        w.setEjectSlideSleepForTests(false);
        const QStringList before = rows(w.DevicePopup());
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start();

        AppTimer* t = w.Timer_iDevices_search();
        t->setMode(AppTimer::ModeSingle);
        t->fireNow();
        ASSERT_TRUE(w.ScanRunning());
        // The listing waits on the scan's worker; the window's timers go on meanwhile.
        waitFor([&] { return framework->listings.load() == 1 && ticks >= 3; });
        EXPECT_GE(ticks, 1);
        EXPECT_TRUE(w.ScanRunning());
        EXPECT_EQ(rows(w.DevicePopup()), before);
        // A tick while it probes starts no second scan.
        t->fireNow();
        EXPECT_EQ(framework->listings.load(), 1);

        if (c.quitting) App::Quitting.set();
        framework->release = true;
        finishScan(w);
        EXPECT_FALSE(w.ScanRunning());
        if (c.quitting) {
            // Nothing is registered, and the lock the probe took is let go.
            EXPECT_EQ(rows(w.DevicePopup()), before);
            EXPECT_EQ(framework->lockCount(), 0);
            EXPECT_FALSE(IPodLink::KnownIPods().hasKey(QStringLiteral("Held7")));
        } else {
            EXPECT_EQ(rows(w.DevicePopup()), (QStringList{"Known", "Held"}));
            EXPECT_EQ(framework->lockCount(), 1);
            EXPECT_EQ(t->mode(), AppTimer::ModeOff);
        }
        EXPECT_EQ(framework->listings.load(), 1);
        App::Quitting.resetForTests();
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
        IPodFramework::setCurrent(nullptr);
        IPodLink::resetForTests();
    }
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
    a->setDeviceName(QStringLiteral("Renamed"));
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(Globals::SelectedDevice(), b);

    // The selected device goes: row 0 (the first remaining device) is read.
    MediaDevice::Devices.erase(MediaDevice::Devices.begin() + 1);
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), QStringList{"Renamed"});
    EXPECT_EQ(Globals::SelectedDevice(), a);

    // The selected device goes while two others stay: row 0, not its neighbour.
    auto c = device("C3", "Gamma");
    MediaDevice::Devices = {a, b, c};
    w.RebuildDevicePopup();
    popup->setListIndex(1);
    ASSERT_EQ(Globals::SelectedDevice(), b);
    MediaDevice::Devices = {a, c};
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), (QStringList{"Renamed", "Gamma"}));
    EXPECT_EQ(popup->ListIndex(), 0);
    EXPECT_EQ(Globals::SelectedDevice(), a);
    MediaDevice::Devices = {a};
    w.RebuildDevicePopup();

    // And the last one: the placeholder, nothing selected, Transfer and search off, and
    // the Eject button slides back behind the list pixel by pixel.
    w.show();
    QCoreApplication::processEvents();
    const int popupTop = w.Top(popup);
    w.SetTop(w.ButtonEjectiPod(), popupTop + 22);
    w.ButtonEjectiPod()->setVisible(true);
    MoveRecorder moves(w.ButtonEjectiPod());
    MediaDevice::Devices.clear();
    w.RebuildDevicePopup();
    EXPECT_EQ(rows(popup), QStringList{UIText::NoDeviceConnected()});
    EXPECT_EQ(Globals::SelectedDevice(), nullptr);
    EXPECT_FALSE(w.TransferButton()->isEnabled());
    EXPECT_FALSE(w.SearchText()->isEnabled());
    EXPECT_FALSE(w.ButtonEjectiPod()->isVisibleTo(&w));
    EXPECT_EQ(w.Top(w.ButtonEjectiPod()), popupTop);
    ASSERT_EQ(moves.tops.size(), 22) << "not one move per pixel";
    for (int i = 1; i < moves.tops.size(); ++i) EXPECT_EQ(moves.tops[i], moves.tops[i - 1] - 1) << i;
}


TEST_F(DevicePanel, ChoosingAnotherDeviceCancelsTheFirstHoldsOnlyAnIPodAwakeAndSaysSo) {
    LogAndReports log(QStringLiteral("selection"));
    auto power = std::make_shared<FakePowerInhibitor>();
    PowerInhibitor::setCurrent(power);
    const int heldBefore = PowerAssertionStack::instance().size();
    auto pod = device("I1", "Pod", std::make_shared<IPodDiskDevice>(DeviceLayer::program()));
    auto phone = device("P1", "Phone", std::make_shared<IOSDevice>(DeviceLayer::program()));
    phone->setDeviceClass(QStringLiteral("iPhone"));
    phone->setProductType(QStringLiteral("iPhone7,2"));
    phone->setProductVersion(QStringLiteral("8.4"));
    phone->setModelNumber(QStringLiteral("MG4"));
    phone->setFirmwareVersion(QStringLiteral("1.0"));
    MainWindow w;
    FormEvent click;
    click.control = w.DevicePopup();
    w.setEjectSlideSleepForTests(false);
    MediaDevice::Devices = {pod, phone};

    // Two devices at once: row 0, the iPod, which keeps the machine awake.
    w.RebuildDevicePopup();
    ASSERT_EQ(Globals::SelectedDevice(), pod);
    // Taken on a worker.
    runEventsUntil([&] { return PowerAssertionStack::instance().size() == heldBefore + 1; });
    EXPECT_EQ(PowerAssertionStack::instance().size(), heldBefore + 1);
    EXPECT_EQ(power->reasons, QStringList{"Classic iPod disk volume connection established."});

    // The phone is chosen while the iPod is read: the read is cancelled first, on a worker,
    // and a click on the list meanwhile is taken, so the list does not open.
    pod->ReadingF = true;
    QTimer::singleShot(2000, &w, [&] { pod->ReadingF = false; });  // a waiting handler would never end
    w.DevicePopup()->setListIndex(1);
    EXPECT_EQ(Globals::SelectedDevice(), pod) << "the phone was chosen without stopping the iPod's read";
    EXPECT_TRUE(w.dispatch(QStringLiteral("DevicePopup_MouseDown"), click));
    pod->ReadingF = false;  // the reader has stopped
    ASSERT_TRUE(runEventsUntil([&] { return Globals::SelectedDevice() == phone; }));
    EXPECT_FALSE(w.dispatch(QStringLiteral("DevicePopup_MouseDown"), click));
    // The iPod's assertion is released; the phone holds none.
    runEventsUntil([&] { return PowerAssertionStack::instance().size() == heldBefore; });
    EXPECT_EQ(PowerAssertionStack::instance().size(), heldBefore);
    EXPECT_EQ(power->reasons.size(), 1);

    const QString line = QStringLiteral("Selected Device(:iPhone:iPhone7,2:8.4:MG4:1.0): Phone(P1)");
    const QStringList lines = log.lines();
    const qsizetype cancelled = lines.indexOf(QStringLiteral("Cancelling device reading..."));
    EXPECT_GE(cancelled, 0) << lines.join('\n').toStdString();
    EXPECT_GT(lines.indexOf(line), cancelled) << lines.join('\n').toStdString();
    EXPECT_EQ(log.reports().count(line), 1);

    Globals::setSelectedDevice(nullptr);
    while (PowerAssertionStack::instance().size() > heldBefore) PowerAssertionStack::instance().release();
    PowerInhibitor::setCurrent(nullptr);
}

TEST_F(DevicePanel, SelectionLines) {
    auto shuffle = device("S1", "Shuffle");
    shuffle->setModelName(QStringLiteral("iPod Shuffle"));
    shuffle->setDeviceClass(QStringLiteral("iPod"));
    shuffle->setProductType(QStringLiteral("M1"));
    EXPECT_EQ(MainWindow::selectionLine(*shuffle), "Selected Device(iPod:M1): Shuffle");
    auto phone = device("P1", "Phone");
    phone->setDeviceClass(QStringLiteral("iPhone"));
    phone->setProductType(QStringLiteral("iPhone7,2"));
    phone->setProductVersion(QStringLiteral("8.4"));
    phone->setModelNumber(QStringLiteral("MG4"));
    phone->setFirmwareVersion(QStringLiteral("1.0"));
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
        bool wizardSetting;  // the done display's end opens the wizard by itself
    };
    const Case cases[] = {
        {"iPod", device("I", "iPod", std::make_shared<IPodDiskDevice>(DeviceLayer::program())), true, true},
        {"iOS", device("P", "Phone", std::make_shared<IOSDevice>(DeviceLayer::program())), false, false},
        // Without a device both displays still end, so no reader waits for ever.
        {"none", nullptr, false, true},
    };
    for (const Case& c : cases) {
        prefs->setShowTransferWizardAutomaticallyF(c.wizardSetting);
        controller.wizards = 0;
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
        if (c.ejectShown) { EXPECT_EQ(w.Top(w.ButtonEjectiPod()), popupTop + 22) << c.name; }

        w.DatabaseDoneTimer()->setMode(AppTimer::ModeMultiple);
        EXPECT_EQ(controller.wizards, 0) << c.name;
        ASSERT_LT(runToEnd(w.DatabaseDoneTimer()), 1000) << c.name;
        EXPECT_EQ(controller.wizards, c.wizardSetting ? 1 : 0) << c.name;
        EXPECT_EQ(w.Top(w.DeviceReadProgress()), popupTop) << c.name;
        EXPECT_FALSE(w.DeviceReadProgress()->isVisibleTo(&w)) << c.name;
        EXPECT_EQ(w.Top(w.ButtonTurnOffiTunesSync()), popupTop - 29) << c.name;
        if (c.selected) { EXPECT_EQ(w.Top(w.SearchFrame()), 179) << c.name; }
        EXPECT_EQ(w.SearchText()->isEnabled(), c.selected != nullptr) << c.name;
        EXPECT_TRUE(w.TransferButton()->isEnabled()) << c.name;
        Globals::setSelectedDevice(nullptr);
    }
}

// The read display keeps the machine awake for the read, saying why, and the done display
// lets it sleep again.
TEST_F(DevicePanel, TheReadDisplayHoldsTheMachineAwakeUntilTheDoneDisplay) {
    auto power = std::make_shared<FakePowerInhibitor>();
    PowerInhibitor::setCurrent(power);
    const int heldBefore = PowerAssertionStack::instance().size();
    {
        MainWindow w;
        Globals::setSelectedDevice(device("P", "Phone", std::make_shared<IOSDevice>(DeviceLayer::program())));
        w.DatabaseReadTimer()->setMode(AppTimer::ModeMultiple);
        runToEnd(w.DatabaseReadTimer());
        // Taken and given back on a worker.
        runEventsUntil([&] { return !w.sleepInhibitionWorkRunning(); });
        EXPECT_EQ(power->reasons, QStringList{"Database-read in progress..."});
        EXPECT_EQ(PowerAssertionStack::instance().size(), heldBefore + 1);
        w.DatabaseDoneTimer()->setMode(AppTimer::ModeMultiple);
        runToEnd(w.DatabaseDoneTimer());
        runEventsUntil([&] { return !w.sleepInhibitionWorkRunning(); });
        EXPECT_EQ(PowerAssertionStack::instance().size(), heldBefore);
        EXPECT_EQ(power->reasons.size(), 1);
        Globals::setSelectedDevice(nullptr);
    }
    while (PowerAssertionStack::instance().size() > heldBefore) PowerAssertionStack::instance().release();
    PowerInhibitor::setCurrent(nullptr);
}

TEST_F(DevicePanel, ANewReadDropsTheDoneDisplay) {
    prefs->setShowTransferWizardAutomaticallyF(true);
    MainWindow w;
    Globals::setSelectedDevice(device("P", "Phone", std::make_shared<IOSDevice>(DeviceLayer::program())));
    w.DatabaseReadTimer()->setMode(AppTimer::ModeMultiple);
    runToEnd(w.DatabaseReadTimer());
    w.TransferButton()->setEnabled(false);
    w.DatabaseDoneTimer()->setMode(AppTimer::ModeMultiple);
    w.DatabaseDoneTimer()->fireNow();
    w.DatabaseReadTimer()->setMode(AppTimer::ModeMultiple);
    w.DatabaseDoneTimer()->fireNow();
    EXPECT_EQ(w.DatabaseDoneTimer()->mode(), AppTimer::ModeOff);
    EXPECT_FALSE(w.TransferButton()->isEnabled());
    EXPECT_EQ(controller.wizards, 0);
}

TEST_F(DevicePanel, SelectionAndReadAskForTheirInhibitionsOnAWorkerAndEndThemAfter) {
    struct Case {
        const char* name;
        const char* reason;
        std::function<void(MainWindow&)> take, end;
        bool closeBeforeAnswer;  // the window goes while logind has not answered
    };
    auto pod = device("I1", "Pod", std::make_shared<IPodDiskDevice>(DeviceLayer::program()));
    auto phone = device("P1", "Phone", std::make_shared<IOSDevice>(DeviceLayer::program()));
    auto choosePod = [&](MainWindow& w) {
        MediaDevice::Devices = {pod, phone};
        w.RebuildDevicePopup();  // row 0, the iPod
        ASSERT_EQ(Globals::SelectedDevice(), pod);
    };
    auto read = [](MainWindow& w) {
        w.DatabaseReadTimer()->setMode(AppTimer::ModeMultiple);
        runToEnd(w.DatabaseReadTimer());
    };
    auto readDone = [](MainWindow& w) {
        w.DatabaseDoneTimer()->setMode(AppTimer::ModeMultiple);
        runToEnd(w.DatabaseDoneTimer());
    };
    const Case cases[] = {
        {"iPod chosen, then the phone", "Classic iPod disk volume connection established.", choosePod,
         [](MainWindow& w) { w.DevicePopup()->setListIndex(1); }, false},
        {"read, then done", "Database-read in progress...", read, readDone, false},
        {"read, window closed", "Database-read in progress...", read, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto logind = std::make_shared<mainwindowtest::LateInhibitor>();
        PowerInhibitor::setCurrent(logind);
        const int heldBefore = PowerAssertionStack::instance().size();
        {
            MainWindow w;
            w.setEjectSlideSleepForTests(false);
            Globals::setSelectedDevice(phone);  // the read display needs no inhibition of its own
            c.take(w);
            // logind has not answered: the event loop runs on all the same.
            EXPECT_TRUE(ticksWhileWaiting(logind->late));
            ASSERT_TRUE(logind->late.entered());
            EXPECT_FALSE(logind->late.calledOnMain());
            EXPECT_EQ(PowerAssertionStack::instance().size(), heldBefore);
            if (!c.closeBeforeAnswer) {
                // The end is asked for before the answer: it waits for it.
                c.end(w);
                logind->late.answer();
                // The fake's lists are written on the worker: read them once its work is done.
                EXPECT_TRUE(runEventsUntil([&] { return !w.sleepInhibitionWorkRunning(); }));
                EXPECT_FALSE(logind->released.empty());
            } else {
                logind->late.answer();
                while (PowerAssertionStack::instance().size() == heldBefore) std::this_thread::yield();
            }
        }
        EXPECT_EQ(logind->reasons, QStringList{QString::fromUtf8(c.reason)});
        EXPECT_EQ(logind->released, std::vector<int>{10});
        EXPECT_TRUE(logind->held.empty());
        EXPECT_EQ(PowerAssertionStack::instance().size(), heldBefore);
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
    }
    PowerInhibitor::setCurrent(nullptr);
}

namespace {
class SyncBridge : public ITunesBridge {
public:
    SyncBridge() : ITunesBridge(DeviceLayer::program()) {}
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
    struct Case {
        const char* name;
        std::shared_ptr<MediaDevice> selected;
        QStringList lines;  // of the log, in order
    };
    const Case cases[] = {
        {"no device: only the pause", nullptr, {}},
        // The read is stopped before the volume goes.
        {"disk-mode iPod", device("I1", "Pod", std::make_shared<IPodDiskDevice>(DeviceLayer::program())),
         {"Cancelling device reading...", "iPod ejected: Pod. "}},
        {"phone: stopped, not ejected", device("P1", "Phone", std::make_shared<IOSDevice>(DeviceLayer::program())),
         {"Cancelling device reading..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogAndReports log(QStringLiteral("eject"));
        MainWindow w;
        auto bridge = std::make_shared<SyncBridge>();
        Globals::setITunes(bridge);
        if (c.selected) {
            IPodLink::KnownIPods().insert(c.selected->UniqueDeviceID(), QStringLiteral("iPod Shuffle"));
            MediaDevice::Devices = {c.selected};
            Globals::setSelectedDevice(c.selected);
            c.selected->ReadingF = true;
            QTimer::singleShot(0, &w, [d = c.selected] { d->ReadingF = false; });
        }
        w.setPreviewPlaying(true);
        w.ButtonEjectiPod()->setEnabled(true);
        w.ButtonEjectiPod()->click();
        waitFor([&w] { return !w.LibraryWorkRunning(); });  // the wait and the eject run on a worker
        EXPECT_EQ(bridge->calls, QStringList{"pause"});
        EXPECT_EQ(log.lines().filter(QRegularExpression(
                      QStringLiteral("^(Cancelling device reading\\.\\.\\.|iPod ejected: .*|EjectIPod: .*)$"))),
                  c.lines);
        Globals::setITunes(nullptr);
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
        IPodLink::resetForTests();
    }
}

// A key press or a click that comes while the device left behind still stops runs no
// handler: the device list, Transfer and Eject are held until the wait, on a worker, is
// done, and the new device is chosen only after it.
TEST_F(DevicePanel, InputWhileTheDeviceLeftBehindStopsRunsNothingUntilItHasStopped) {
    auto first = device("D1", "First");
    auto second = device("D2", "Second");
    auto third = device("D3", "Third");
    MediaDevice::Devices = {first, second, third};
    MainWindow w;
    w.setEjectSlideSleepForTests(false);
    w.RebuildDevicePopup();
    ASSERT_EQ(Globals::SelectedDevice(), first);
    PopupMenu* list = w.DevicePopup();
    QPushButton* transfer = w.TransferButton();
    QWidget* held[] = {list, transfer, w.ButtonEjectiPod()};
    for (QWidget* c : held) c->setEnabled(true);

    // The first device's reader is still at work, and ends only when the test lets it.
    LateAnswer readerEnds;
    keepReading(first, readerEnds);
    ASSERT_TRUE(runEventsUntil([&] { return readerEnds.entered(); }));

    // A key that would choose the next device and a click on Transfer, waiting in the queue.
    mainwindowtest::Trace trace;
    QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));
    QCoreApplication::postEvent(list, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier));
    const QPointF centre = QRectF(transfer->rect()).center();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
        QCoreApplication::postEvent(transfer, new QMouseEvent(t, centre, transfer->mapToGlobal(centre), Qt::LeftButton,
                                                              t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                              Qt::NoModifier));
    // What has run by the time the reader is let go (a wait inside the handler would run
    // this timer too, and never return before it).
    QStringList ranBeforeTheEnd;
    bool selectedBeforeTheEnd = false;
    QTimer::singleShot(300, &w, [&] {
        ranBeforeTheEnd = trace.calls;
        selectedBeforeTheEnd = Globals::SelectedDevice() != first;
        for (QWidget* c : held) EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
        readerEnds.answer();
    });
    list->setListIndex(1);
    EXPECT_FALSE(readerEnds.calledOnMain());
    EXPECT_TRUE(w.cancelRunning());
    EXPECT_TRUE(first->ReadCancelF.load());

    ASSERT_TRUE(runEventsUntil([&] { return Globals::SelectedDevice() == second; }));
    EXPECT_EQ(ranBeforeTheEnd.count("DevicePopup_Change"), 1) << ranBeforeTheEnd.join(' ').toStdString();
    EXPECT_FALSE(ranBeforeTheEnd.contains("TransferButton_Action")) << ranBeforeTheEnd.join(' ').toStdString();
    EXPECT_FALSE(selectedBeforeTheEnd);
    EXPECT_EQ(trace.calls.count("DevicePopup_Change"), 1);
    EXPECT_FALSE(trace.calls.contains("TransferButton_Action"));
    // The cancel has ended: the flags are down, the new device is read and the controls
    // are back as asked.
    EXPECT_FALSE(w.cancelRunning());
    EXPECT_FALSE(first->ReadCancelF.load());
    for (QWidget* c : held) EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
}

// The other ways to start work on the device, or on the library its transfer fills: the
// menu's wizard and tools, their buttons, the wizard's own Transfer and the target.
// Each tried while the device left behind stops runs nothing; each works again after.
TEST_F(DevicePanel, MenusWizardAndTargetAreHeldWhileTheDeviceLeftBehindStops) {
    auto first = device("D1", "First");
    auto second = device("D2", "Second");
    MediaDevice::Devices = {first, second};
    MainWindow w;
    w.setEjectSlideSleepForTests(false);
    MenuCommandRouter::instance().resetForTests();
    w.AddMenuHandlers(MenuCommandRouter::instance());
    w.RebuildDevicePopup();
    ASSERT_EQ(Globals::SelectedDevice(), first);
    TransferWizardWindow wizard;
    wizard.AllMissingItemsBox->setChecked(true);
    wizard.UpdateTransferButton();
    wizard.show();
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    for (QWidget* c : {static_cast<QWidget*>(w.WizardButton()), static_cast<QWidget*>(w.ToolsButton()),
                       static_cast<QWidget*>(w.TransferTarget())})
        c->setEnabled(true);
    // The wizard's Transfer ticks this box first, before any wait.
    w.TransferOnlyMissingItems()->setChecked(false);
    ASSERT_TRUE(runEventsUntil([&] { return !w.LibraryWorkRunning(); }));
    const int targetIndex = w.TransferTarget()->ListIndex();
    QAction* wizardItem = MainMenuBar::Instance().item(QStringLiteral("TransferWizardItem"));
    QAction* toolsItem = MainMenuBar::Instance().item(QStringLiteral("ToolsItem"));
    mainwindowtest::Trace trace;

    struct Input {
        const char* name;
        std::function<void()> act;
        std::function<bool()> ran;
    };
    const Input inputs[] = {
        {"Transfer Wizard item", [&] { wizardItem->trigger(); }, [&] { return controller.wizards > 0; }},
        {"Tools item", [&] { toolsItem->trigger(); }, [&] { return controller.tools > 0; }},
        {"Wizard button", [&] { w.WizardButton()->click(); }, [&] { return controller.wizards > 0; }},
        {"Tools button", [&] { w.ToolsButton()->click(); }, [&] { return controller.tools > 0; }},
        {"the wizard's Transfer", [&] { wizard.TransferButton->click(); },
         // It starts, or finds no device chosen and closes.
         [&] { return wizard.starting() || w.TransferOnlyMissingItems()->isChecked() || !wizard.isVisible(); }},
        {"another target", [&] { QTest::keyClick(w.TransferTarget(), Qt::Key_Down); },
         [&] { return trace.calls.contains("TransferTarget_Change"); }},
    };

    LateAnswer readerEnds;
    keepReading(first, readerEnds);
    ASSERT_TRUE(runEventsUntil([&] { return readerEnds.entered(); }));
    w.DevicePopup()->setListIndex(1);
    ASSERT_TRUE(w.cancelRunning());
    EXPECT_FALSE(wizardItem->isEnabled());
    EXPECT_FALSE(toolsItem->isEnabled());
    for (const Input& in : inputs) {
        in.act();
        QCoreApplication::processEvents();
        EXPECT_FALSE(in.ran()) << in.name;
    }
    EXPECT_EQ(w.TransferTarget()->ListIndex(), targetIndex);

    readerEnds.answer();
    ASSERT_TRUE(runEventsUntil([&] { return Globals::SelectedDevice() == second && !w.cancelRunning(); }));
    EXPECT_TRUE(wizardItem->isEnabled());
    EXPECT_TRUE(toolsItem->isEnabled());
    EXPECT_TRUE(wizard.TransferButton->isEnabled());
    for (QWidget* c : {static_cast<QWidget*>(w.WizardButton()), static_cast<QWidget*>(w.ToolsButton()),
                       static_cast<QWidget*>(w.TransferTarget())})
        EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    // Not stale holds: the menu's item reaches the controller once the device has stopped.
    wizardItem->trigger();
    toolsItem->trigger();
    EXPECT_EQ(controller.wizards, 1);
    EXPECT_EQ(controller.tools, 1);
    QTest::keyClick(w.TransferTarget(), Qt::Key_Down);
    EXPECT_TRUE(trace.calls.contains("TransferTarget_Change"));
    MenuCommandRouter::instance().resetForTests();
}

namespace {

// A volume layer that answers only when the test lets it.
class LateEjector : public VolumeEjector {
public:
    EjectResult eject(const MountEntry& mount) override {
        late.wait();
        ejected.append(mount);
        return {};
    }
    LateAnswer late;
    QList<MountEntry> ejected;
};

// A disk-mode iPod on a mounted temporary volume, selected and still being read.
struct EjectScene {
    QTemporaryDir volume;
    std::shared_ptr<FakeMountTable> mounts = std::make_shared<FakeMountTable>();
    std::shared_ptr<LateEjector> ejector = std::make_shared<LateEjector>();
    std::shared_ptr<IPodDiskDevice> pod = std::make_shared<IPodDiskDevice>(DeviceLayer::program());
    EjectScene() {
        mounts->entries_.append({QStringLiteral("/dev/fake1"), volume.path(), QStringLiteral("vfat")});
        MountTable::setCurrent(mounts);
        VolumeEjector::setCurrent(ejector);
        device(QStringLiteral("I1"), QStringLiteral("Pod"), pod);
        pod->Volume = FolderItem(volume.path());
        IPodLink::KnownIPods().insert(pod->UniqueDeviceID(), QStringLiteral("iPod Shuffle"));
        MediaDevice::Devices = {pod};
        Globals::setSelectedDevice(pod);
        pod->ReadingF = true;
    }
    ~EjectScene() {
        ejector->late.answer();
        pod->ReadingF = false;
        VolumeEjector::setCurrent(nullptr);
        IPodLink::resetForTests();
    }
};

}  // namespace

TEST_F(DevicePanel, EjectWaitsOnAWorkerInOrderWithItsControlsHeld) {
    LogAndReports log(QStringLiteral("eject-late"));
    EjectScene scene;
    MainWindow w;
    QWidget* held[] = {w.ButtonEjectiPod(), w.DevicePopup(), w.TransferButton()};
    for (QWidget* c : held) c->setEnabled(true);
    // The click returns at once: it runs no event loop of its own to wait for the read.
    bool clicked = false, ranInsideTheClick = false;
    QTimer::singleShot(0, &w, [&] {
        ranInsideTheClick = !clicked;
        if (ranInsideTheClick) scene.pod->ReadingF = false;  // a waiting click would never end
    });
    w.ButtonEjectiPod()->click();
    clicked = true;
    EXPECT_FALSE(ranInsideTheClick);

    // The read has not stopped yet: the event loop goes on, the volume is left alone.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    EXPECT_TRUE(runEventsUntil([&] { return ticks >= 20; }));
    EXPECT_FALSE(scene.ejector->late.entered());
    EXPECT_TRUE(w.LibraryWorkRunning());

    // The reader ends: the eject follows, on a worker, and the window still answers.
    scene.pod->ReadingF = false;
    ASSERT_TRUE(runEventsUntil([&] { return scene.ejector->late.entered(); }));
    EXPECT_FALSE(scene.ejector->late.calledOnMain());
    const int before = ticks;
    EXPECT_TRUE(runEventsUntil([&] { return ticks >= before + 20; }));
    for (QWidget* c : held) EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
    w.ButtonEjectiPod()->setEnabled(true);  // as the read display does: still held
    EXPECT_FALSE(w.ButtonEjectiPod()->isEnabled());
    EXPECT_FALSE(log.lines().contains(QStringLiteral("iPod ejected: Pod. ")));

    scene.ejector->late.answer();
    ASSERT_TRUE(runEventsUntil([&w] { return !w.LibraryWorkRunning(); }));
    for (QWidget* c : held) EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
    ASSERT_EQ(scene.ejector->ejected.size(), 1);
    EXPECT_EQ(scene.ejector->ejected[0].mountPoint, scene.volume.path());
    EXPECT_TRUE(log.lines().contains(QStringLiteral("iPod ejected: Pod. ")));
}

TEST_F(DevicePanel, AWindowClosedWhileItsEjectWaitsForTheReadEjectsNothing) {
    EjectScene scene;
    auto w = std::make_unique<MainWindow>();
    w->ButtonEjectiPod()->setEnabled(true);
    bool clicked = false, ranInsideTheClick = false;
    QTimer::singleShot(0, w.get(), [&] {
        ranInsideTheClick = !clicked;
        if (ranInsideTheClick) scene.pod->ReadingF = false;  // a waiting click would never end
    });
    w->ButtonEjectiPod()->click();
    clicked = true;
    EXPECT_FALSE(ranInsideTheClick);
    ASSERT_TRUE(w->LibraryWorkRunning());
    w.reset();  // returns although the read never stops
    EXPECT_FALSE(scene.ejector->late.entered());
    EXPECT_TRUE(scene.pod->ReadCancelF.load());  // the read is still asked to stop
}

TEST_F(DevicePanel, ARefusedDuplicateIsEjectedOnAWorkerAndTheUserToldAfter) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QList<MountEntry> mounts;
    for (const char* name : {"a/IPOD_A", "b/IPOD_B"}) {
        const QString mp = root.filePath(QLatin1String(name));
        for (const char* sub : {"iPod_Control/iTunes", "iPod_Control/Device", "iPod_Control/Music"})
            ASSERT_TRUE(QDir().mkpath(mp + QLatin1Char('/') + QLatin1String(sub)));
        QFile db(mp + QStringLiteral("/iPod_Control/iTunes/iTunesDB"));
        ASSERT_TRUE(db.open(QIODevice::WriteOnly));
        mounts.append({QStringLiteral("/dev/fake") + QString::number(mounts.size()), mp, QStringLiteral("vfat")});
    }
    MountTable::setCurrent(std::make_shared<FakeMountTable>(mounts));
    auto ejector = std::make_shared<LateEjector>();
    VolumeEjector::setCurrent(ejector);
    MobileDevice::setCurrentProvider(std::make_shared<MobileDevice::SimulatedDeviceProvider>(
        TestEnv::freshFolder(QStringLiteral("no-phones-refused")).posixPath()));
    IPodLink::resetForTests();
    QStringList sheets;
    IPodLink::Hooks hooks;
    hooks.delayMs = [](int) {};
    hooks.volumeTotalBytes = [](const FolderItem&) { return qint64(1) << 34; };
    hooks.volumeFreeBytes = [](const FolderItem&) { return qint64(1) << 32; };
    hooks.messageSheet = [&](const QString& message, const QString&) {
        // The volumes are ejected by the time the user reads that they should be.
        EXPECT_FALSE(ejector->ejected.isEmpty());
        sheets << message;
    };
    IPodLink::setHooks(hooks);
    auto framework = std::make_shared<FakeIPodFramework>();
    FakeIPodFramework::IPod first, second;
    first.uniqueId = 1;
    second.uniqueId = 2;
    first.name = second.name = QStringLiteral("Blue");
    first.mountPoint = mounts[0].mountPoint;
    second.mountPoint = mounts[1].mountPoint;
    framework->ipods = {first, second};
    IPodFramework::setCurrent(framework);
    auto phone = device("P1", "Phone", std::make_shared<IOSDevice>(DeviceLayer::program()));
    MediaDevice::Devices = {phone};
    {
        MainWindow w;
        w.setEjectSlideSleepForTests(false);
        for (QWidget* c : {static_cast<QWidget*>(w.ButtonEjectiPod()), static_cast<QWidget*>(w.DevicePopup())})
            c->setEnabled(true);
        AppTimer* t = w.Timer_iDevices_search();
        t->setMode(AppTimer::ModeSingle);
        t->fireNow();

        // The volume layer has not answered: the window goes on, the duplicates are forgotten
        // already, and the scan stays running with the device list held.
        EXPECT_TRUE(ticksWhileWaiting(ejector->late));
        ASSERT_TRUE(ejector->late.entered());
        EXPECT_FALSE(ejector->late.calledOnMain());
        EXPECT_EQ(MediaDevice::Devices, (std::vector<std::shared_ptr<MediaDevice>>{phone}));
        EXPECT_TRUE(IPodLink::KnownIPods().isEmpty());
        EXPECT_EQ(framework->lockCount(), 0);
        EXPECT_TRUE(w.ScanRunning());
        EXPECT_FALSE(w.DevicePopup()->isEnabled());
        EXPECT_FALSE(w.ButtonEjectiPod()->isEnabled());
        EXPECT_TRUE(sheets.isEmpty());
        EXPECT_TRUE(controller.requests.isEmpty());

        ejector->late.answer();
        finishScan(w);
        EXPECT_FALSE(w.ScanRunning());
        EXPECT_EQ(sheets, QStringList{"Could not read: Blue"});
        EXPECT_EQ(controller.requests, QStringList{"Timer_iDevices_search, from ScanError"});
        EXPECT_TRUE(w.DevicePopup()->isEnabled());
        EXPECT_FALSE(ejector->ejected.isEmpty());
        for (const MountEntry& m : ejector->ejected) EXPECT_EQ(m.mountPoint, mounts[0].mountPoint);
    }
    Globals::setSelectedDevice(nullptr);
    MediaDevice::Devices.clear();
    VolumeEjector::setCurrent(nullptr);
    IPodFramework::setCurrent(nullptr);
    IPodLink::resetForTests();
}
