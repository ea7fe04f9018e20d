// A simulated iPhone appears, is listed, selected and read, and fills the sidebar; when its
// folder goes, the placeholder row is selected again. Real window, device layer and reader.
#include <gtest/gtest.h>

#include <QDir>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/QtTestInGTest.h"

#include "MainWindowTestSupport.h"
#include "core/AppController.h"
#include "core/Globals.h"
#include "core/ReadDisplay.h"
#include "core/TextConstants.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/IPodDiskDevice.h"
#include "devices/IPodLink.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "fixtures/ModelBuilder.h"
#include "fixtures/medialibrary/MediaLibraryFixture.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "support/TestDrives.h"
#include "ui/main/FormControls.h"

namespace {

using DeviceRoad = mainwindowtest::DeviceLayerFixture;

// The window showing no device and listening for phones, then a phone `uid` (12 items,
// 2 playlists) plugged into the simulated provider of `root`. Answers its folder.
QString plugPhone(const QString& root, MobileDevice::SimulatedDeviceProvider& sim, MainWindow& w,
                  mainwindowtest::ScanningController& controller, const QString& uid) {
    controller.window = &w;
    w.DevicePopup()->DeleteAllRows();
    w.DevicePopup()->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());
    if (!MobileDeviceLink::Load_DLL_Functions()) return {};
    MobileDeviceLink::MyIPhoneConnectionListener();
    const QString dir =
        MediaLibraryFixture::writeDevice(root, QStringLiteral("phone"), uid, QStringLiteral("8.4"), {});
    MediaLibraryFixture::GenOptions options;
    options.items = 12;
    options.playlists = 2;
    MediaLibraryFixture::generate(dir + QStringLiteral("/afc") + MediaLibraryFixture::kDevicePath, options);
    sim.rescan();
    return dir;
}

// Asks for a scan that starts after a change the test made. A scan already probing may
// have looked before it, and a request while one runs is refused; nothing else asks
// again here (the window's volume timer does not see the tests' folders and tmpfs).
bool scanAfterTheChange(MainWindow& w, mainwindowtest::ScanningController& controller) {
    if (!QTest::qWaitFor([&] { return !w.ScanRunning(); }, 15000)) return false;
    controller.RequestScan(QStringLiteral("test"));
    return true;
}

// One scan through the window's timer, waited for to its end (after any scan running now).
bool scanOnce(MainWindow& w) {
    if (!QTest::qWaitFor([&] { return !w.ScanRunning(); }, 15000)) return false;
    AppTimer* t = w.Timer_iDevices_search();
    t->setMode(AppTimer::ModeSingle);
    t->fireNow();
    return w.ScanRunning() && QTest::qWaitFor([&] { return !w.ScanRunning(); }, 15000);
}

// The window's read display, counting the reader's progress ticks: each tick first asks
// whether the program quits fast.
class TickCountingDisplay : public ReadDisplay {
public:
    explicit TickCountingDisplay(std::shared_ptr<ReadDisplay> window) : window_(std::move(window)) {}
    AppTimer* DatabaseReadTimer() override { return window_->DatabaseReadTimer(); }
    void DeviceReadProgress_set(int value) override { window_->DeviceReadProgress_set(value); }
    void BuildSidebar(const QString& mode) override { window_->BuildSidebar(mode); }
    void CountLabel_SetText(const QString& text, bool busy) override { window_->CountLabel_SetText(text, busy); }
    bool UpdateWindowOpen() const override { return window_->UpdateWindowOpen(); }
    bool FastQuit() const override {
        ++ticks;
        return window_->FastQuit();
    }
    mutable std::atomic<int> ticks{0};

private:
    std::shared_ptr<ReadDisplay> window_;
};

}  // namespace

TEST_F(DeviceRoad, SimulatedPhoneIsListedReadAndShownThenGoes) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    auto sim = std::make_shared<MobileDevice::SimulatedDeviceProvider>(root.path());
    MobileDevice::setCurrentProvider(sim);
    MainWindow w;
    const QString dir = plugPhone(root.path(), *sim, w, controller, QStringLiteral("SIM-ROAD"));
    ASSERT_FALSE(dir.isEmpty());
    controller.RequestScan(QStringLiteral("test"));

    // Listed, selected by itself (the only device), read, and the tree built.
    QTRY_VERIFY_WITH_TIMEOUT(Globals::SelectedDevice() != nullptr, 15000);
    auto device = Globals::SelectedDevice();
    EXPECT_EQ(device->UniqueDeviceID(), "SIM-ROAD");
    EXPECT_EQ(w.DevicePopup()->Text(), device->DeviceName());
    QTRY_VERIFY_WITH_TIMEOUT(!device->ReadingF.load() && w.SidebarRootCount() > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w.DatabaseDoneTimer()->mode() == AppTimer::ModeOff &&
                                 w.DatabaseReadTimer()->mode() == AppTimer::ModeOff,
                             10000);
    EXPECT_GE(w.SidebarRootCount(), 9 + 2);  // categories, a separator, the two playlists
    EXPECT_TRUE(w.SearchText()->isEnabled());
    EXPECT_TRUE(w.TransferButton()->isEnabled());
    EXPECT_EQ(w.PlaylistPrefixText()->text(), device->DeviceName() + QStringLiteral(": "));

    // Unplugged: the next scan drops it and the placeholder is chosen.
    ASSERT_TRUE(QDir(dir).removeRecursively());
    sim->rescan();
    ASSERT_TRUE(scanAfterTheChange(w, controller));
    QTRY_VERIFY_WITH_TIMEOUT(Globals::SelectedDevice() == nullptr, 15000);
    EXPECT_EQ(w.DevicePopup()->Text(), UIText::NoDeviceConnected());
    EXPECT_EQ(w.SidebarRootCount(), 0);
}

// While the program quits without its farewell, a read that ends changes nothing in the
// window: no tree, no done step, the bar where it was. Its timer keeps running, so once
// the flag is down the read is finished as usual.
TEST_F(DeviceRoad, AReadEndingDuringAFastQuitLeavesTheWindowAlone) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    auto sim = std::make_shared<MobileDevice::SimulatedDeviceProvider>(root.path());
    MobileDevice::setCurrentProvider(sim);
    MainWindow w;
    const QString dir = plugPhone(root.path(), *sim, w, controller, QStringLiteral("SIM-FAST"));
    ASSERT_FALSE(dir.isEmpty());

    App::FastQuit = true;
    controller.RequestScan(QStringLiteral("test"));
    QTRY_VERIFY_WITH_TIMEOUT(Globals::SelectedDevice() != nullptr, 15000);
    auto device = Globals::SelectedDevice();
    QTRY_VERIFY_WITH_TIMEOUT(!device->ReadingF.load(), 30000);  // the reader's thread is done
    const int bar = w.DeviceReadProgress()->value();
    const auto windowDisplay = ReadDisplay::current();
    ASSERT_TRUE(windowDisplay);
    const auto counting = std::make_shared<TickCountingDisplay>(windowDisplay);
    ReadDisplay::setCurrent(counting);
    const bool ticked = QTest::qWaitFor([&] { return counting->ticks.load() >= 6; }, 30000);  // six ticks
    ReadDisplay::setCurrent(windowDisplay);
    ASSERT_TRUE(ticked);
    EXPECT_EQ(w.SidebarRootCount(), 0);
    EXPECT_EQ(w.DeviceReadProgress()->value(), bar);
    EXPECT_NE(bar, 100);
    EXPECT_EQ(w.DatabaseDoneTimer()->mode(), AppTimer::ModeOff);

    App::FastQuit = false;
    QTRY_VERIFY_WITH_TIMEOUT(w.SidebarRootCount() > 0, 10000);
    EXPECT_EQ(w.DeviceReadProgress()->value(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(w.DatabaseDoneTimer()->mode() == AppTimer::ModeOff &&
                                 w.DatabaseReadTimer()->mode() == AppTimer::ModeOff,
                             10000);
    EXPECT_GE(w.SidebarRootCount(), 9 + 2);
}

// A read ends with its comparison, which first asks the library; while that answer is late,
// the window's event loop keeps going and the read's end waits for it: no tree, the bar out.
// Once it comes the read ends as usual.
TEST_F(DeviceRoad, TheWindowKeepsAnsweringWhileAReadsComparisonWaitsOnTheLibrary) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    auto sim = std::make_shared<MobileDevice::SimulatedDeviceProvider>(root.path());
    MobileDevice::setCurrentProvider(sim);
    auto bridge = std::make_shared<fixtures::FakeBridge>();
    Globals::setITunes(bridge);
    // The library's late answer: held until the test gives it.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool asked = false, answer = false, gaveUp = false;
        void open() {
            std::lock_guard<std::mutex> lock(m);
            answer = true;
            cv.notify_all();
        }
        bool wasAsked() {
            std::lock_guard<std::mutex> lock(m);
            return asked;
        }
        bool answeredLate() {
            std::lock_guard<std::mutex> lock(m);
            return gaveUp;
        }
    };
    auto gate = std::make_shared<Gate>();
    bridge->duringRead = [gate] {  // on the reader's thread, under the library's lock
        std::unique_lock<std::mutex> lock(gate->m);
        gate->asked = true;
        gate->gaveUp = !gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->answer; });
    };
    MainWindow w;
    struct OpenOnExit {  // the reader never waits on a test that stopped early
        std::shared_ptr<Gate> gate;
        ~OpenOnExit() { gate->open(); }
    } openOnExit{gate};
    const QString dir = plugPhone(root.path(), *sim, w, controller, QStringLiteral("SIM-LATE"));
    ASSERT_FALSE(dir.isEmpty());
    controller.RequestScan(QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate->wasAsked(); }, 30000));
    auto device = Globals::SelectedDevice();
    ASSERT_NE(device, nullptr);

    int ticks = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 50; }, 20000));
    ticker.stop();
    ASSERT_FALSE(gate->answeredLate()) << "the event loop stood still while the library's answer was held";
    EXPECT_EQ(w.SidebarRootCount(), 0);
    EXPECT_EQ(w.DatabaseDoneTimer()->mode(), AppTimer::ModeOff);
    EXPECT_FALSE(w.SearchText()->isEnabled());

    gate->open();
    QTRY_VERIFY_WITH_TIMEOUT(w.SidebarRootCount() > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w.DatabaseDoneTimer()->mode() == AppTimer::ModeOff &&
                                 w.DatabaseReadTimer()->mode() == AppTimer::ModeOff,
                             10000);
    EXPECT_GE(w.SidebarRootCount(), 9 + 2);
    EXPECT_TRUE(w.SearchText()->isEnabled());
    EXPECT_TRUE(w.TransferButton()->isEnabled());
}

#include <QProcess>

#include "fixtures/itunesdb/ITunesDBGenerator.h"

namespace {
// A tmpfs mounted for the test and unmounted on every path; empty when mounting is refused.
struct TmpfsMount {
    QString point;
    bool mounted = false;
    explicit TmpfsMount(const QString& at) : point(at) {
        QDir().mkpath(at);
        mounted = QProcess::execute(QStringLiteral("mount"),
                                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                     QStringLiteral("size=16m"), QStringLiteral("tmpfs"), at}) == 0;
    }
    void unmount() {
        if (mounted) mounted = QProcess::execute(QStringLiteral("umount"), {point}) != 0;
    }
    // Unmounts once nothing holds a file there any more (a finished read lets its files
    // go a moment later, when its reader is released on the main thread).
    bool unmountWhenFree(int timeoutMs) {
        for (int waited = 0; mounted && waited < timeoutMs; waited += 100) {
            unmount();
            if (mounted) QTest::qWait(100);
        }
        return !mounted;
    }
    ~TmpfsMount() {
        unmount();
        if (mounted) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), point});
    }
};

// A disk-mode iPod's folders and its database (`tracks` songs, `playlists` playlists) in `volume`.
bool writeDiskModeIPod(const QString& volume, int tracks, int playlists) {
    const QString base = volume + QStringLiteral("/iPod_Control");
    if (!QDir().mkpath(base + QStringLiteral("/iTunes")) || !QDir().mkpath(base + QStringLiteral("/Music")) ||
        !QDir().mkpath(base + QStringLiteral("/Device")))
        return false;
    QFile db(base + QStringLiteral("/iTunes/iTunesDB"));
    return db.open(QIODevice::WriteOnly) && db.write(ITunesDBFixture::generateDatabase(tracks, playlists).bytes()) > 0;
}
// The disk-mode iPod listed on the volume at `point`, if any.
std::shared_ptr<IPodDiskDevice> listedIPodAt(const QString& point) {
    for (const auto& d : MediaDevice::Devices)
        if (auto disk = std::dynamic_pointer_cast<IPodDiskDevice>(d); disk && disk->MountPath == point) return disk;
    return nullptr;
}
}  // namespace

TEST_F(DeviceRoad, MountedIPodIsListedReadAndGoesWhenUnmounted) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    MobileDevice::setCurrentProvider(std::make_shared<MobileDevice::SimulatedDeviceProvider>(root.path() + "/none"));
    if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    TmpfsMount volume(root.path() + QStringLiteral("/IPOD"));
    if (!volume.mounted) GTEST_SKIP() << "mounting a tmpfs is refused here (needs root or CAP_SYS_ADMIN)";
    ASSERT_TRUE(writeDiskModeIPod(volume.point, 20, 2));

    MainWindow w;
    w.setEjectSlideSleepForTests(false);
    controller.window = &w;
    w.DevicePopup()->DeleteAllRows();
    w.DevicePopup()->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());
    controller.RequestScan(QStringLiteral("test"));

    QTRY_VERIFY_WITH_TIMEOUT(Globals::SelectedDevice() != nullptr, 15000);
    auto device = Globals::SelectedDevice();
    QTRY_VERIFY_WITH_TIMEOUT(!device->ReadingF.load() && w.SidebarRootCount() > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w.DatabaseDoneTimer()->mode() == AppTimer::ModeOff, 10000);
    EXPECT_GE(w.SidebarRootCount(), 9 + 2);
    EXPECT_TRUE(w.ButtonEjectiPod()->isVisibleTo(&w));  // an iPod shows its eject button

    device->Cancel();
    device.reset();
    ASSERT_TRUE(volume.unmountWhenFree(15000)) << "a file on the iPod stays open after its read";
    ASSERT_TRUE(scanAfterTheChange(w, controller));
    QTRY_VERIFY_WITH_TIMEOUT(Globals::SelectedDevice() == nullptr, 15000);
    EXPECT_EQ(w.DevicePopup()->Text(), UIText::NoDeviceConnected());
}

// A drive whose FUSE daemon stopped (a bindfs folder, an encrypted folder over an sshfs whose
// link hangs) holds up no scan: the phone is listed at once and the drive named once in the
// log, however many scans pass it by; once it answers, the window scans by itself and finds
// the disk-mode iPod put on it meanwhile (no plug, no volume change).
TEST_F(DeviceRoad, APhoneIsListedBesideAStoppedDriveAndAnIPodOnItOnceItAnswers) {
    if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString below = root.path() + QStringLiteral("/below"), point = root.path() + QStringLiteral("/STOPPED");
    const QString phones = root.path() + QStringLiteral("/phones");
    TestDrives::FuseFolder fuse(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, point, QStringList{});
    if (!fuse.ok()) GTEST_SKIP() << fuse.skipReason.toStdString();
    auto sim = std::make_shared<MobileDevice::SimulatedDeviceProvider>(phones);
    MobileDevice::setCurrentProvider(sim);
    IPodLink::resetForTests();
    MainWindow w;
    w.setEjectSlideSleepForTests(false);
    // The window knows its volumes before the drive stops: a later scan by itself comes
    // from the drive answering again, not from a first look at the volumes.
    w.VolumesTimer()->fireNow();
    const int threadsBefore = TestDrives::lookThreadsRunning();
    const qint64 mark = mainwindowtest::logMark();
    const QString line =
        QStringLiteral("The drive at ") + point + QStringLiteral(" does not answer: devices on it are looked for once it answers.");
    TestDrives::StoppedProcess stopped(fuse.daemonPid(), 30000);
    ASSERT_TRUE(stopped.stopped());
    ASSERT_FALSE(plugPhone(phones, *sim, w, controller, QStringLiteral("SIM-BESIDE")).isEmpty());
    controller.RequestScan(QStringLiteral("test"));

    // Not QTRY: a wait that ends late, in its second half, would pass.
    ASSERT_TRUE(QTest::qWaitFor([] { return Globals::SelectedDevice() != nullptr; }, 15000))
        << "the phone is not listed while the drive is stopped";
    EXPECT_FALSE(stopped.rescued()) << "the scan waited on the stopped drive till its rescue";
    EXPECT_EQ(Globals::SelectedDevice()->UniqueDeviceID(), "SIM-BESIDE");
    EXPECT_EQ(w.DevicePopup()->ListCount(), 1);
    for (int scan = 0; scan < 2; ++scan) ASSERT_TRUE(scanOnce(w)) << "scan " << scan;
    EXPECT_FALSE(stopped.rescued()) << "a later scan waited on the stopped drive till its rescue";
    EXPECT_EQ(mainwindowtest::loggedSince(mark, line), 1);

    // A disk-mode iPod put on the drive from below; the drive answers again.
    ASSERT_TRUE(writeDiskModeIPod(below, 5, 1));
    stopped.goOn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return TestDrives::lookThreadsRunning() == threadsBefore; }, 30000))
        << "the question on the drive did not return once it answered";
    std::shared_ptr<IPodDiskDevice> pod;
    const auto podListed = [&] { return (pod = listedIPodAt(point)) != nullptr; };
    EXPECT_TRUE(QTest::qWaitFor(podListed, 15000)) << "the iPod on the drive that answers again is not listed";
    EXPECT_FALSE(stopped.rescued());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ScanRunning(); }, 15000));
    EXPECT_EQ(w.DevicePopup()->ListCount(), 2);
    EXPECT_EQ(Globals::SelectedDevice()->UniqueDeviceID(), "SIM-BESIDE");
    EXPECT_EQ(mainwindowtest::loggedSince(mark, line), 1);
    pod.reset();
    IPodLink::resetForTests();
}

// A drive slower than the scan's bound (each request answered late, an iPod's look being
// several requests) is still listed: the window takes the answer that came after the bound
// by a scan of its own, and names the drive once however often it is asked.
TEST_F(DeviceRoad, AnIPodOnADriveSlowerThanTheScansBoundIsListedAndTheDriveNamedOnce) {
    if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString below = root.path() + QStringLiteral("/below"), point = root.path() + QStringLiteral("/SLOW");
    ASSERT_TRUE(writeDiskModeIPod(below, 5, 1));
    // About 5 requests of 500 ms: a look takes some 2.5 s, past the 2 s bound; the iPod's
    // registration asks the drive a few dozen times more.
    TestDrives::FuseFolder fuse(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, point,
                                {QStringLiteral("--delay-every"), QStringLiteral("500")});
    if (!fuse.ok()) GTEST_SKIP() << fuse.skipReason.toStdString();
    MobileDevice::setCurrentProvider(std::make_shared<MobileDevice::SimulatedDeviceProvider>(root.path() + "/none"));
    IPodLink::resetForTests();
    MainWindow w;
    w.setEjectSlideSleepForTests(false);
    controller.window = &w;
    w.DevicePopup()->DeleteAllRows();
    w.DevicePopup()->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());
    w.VolumesTimer()->fireNow();
    const qint64 mark = mainwindowtest::logMark();
    const QString line =
        QStringLiteral("The drive at ") + point + QStringLiteral(" does not answer: devices on it are looked for once it answers.");
    controller.RequestScan(QStringLiteral("test"));

    std::shared_ptr<IPodDiskDevice> pod;
    const auto podListed = [&] { return (pod = listedIPodAt(point)) != nullptr; };
    // A few of its looks' times: the first look's late answer, taken by the scan after it.
    EXPECT_TRUE(QTest::qWaitFor(podListed, 30000)) << "the iPod on the slow drive is not listed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ScanRunning(); }, 15000));
    // Asked again (late again, and taken again): still listed, still named once.
    for (int scan = 0; scan < 2; ++scan) ASSERT_TRUE(scanOnce(w)) << "scan " << scan;
    QTest::qWait(4000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ScanRunning(); }, 15000));
    EXPECT_TRUE(listedIPodAt(point)) << "the iPod went from the list when the drive was asked again";
    EXPECT_EQ(mainwindowtest::loggedSince(mark, line), 1);
    if (auto d = Globals::SelectedDevice()) d->Cancel();
    Globals::setSelectedDevice(nullptr);
    pod.reset();
    IPodLink::resetForTests();
}
