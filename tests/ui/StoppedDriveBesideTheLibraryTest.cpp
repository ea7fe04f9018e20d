// The library as the target while a drive beside the phone has stopped answering (the tests'
// FUSE folder, its daemon stopped): the library's own look at the devices must not wait on
// that drive, so the phone is compared and its songs go into the library; and a phone
// unplugged while its read still waits on the library, then plugged again, is read again at
// once each time, with no thread left waiting for each plug.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <iostream>
#include <condition_variable>
#include <mutex>

#include "support/QtTestInGTest.h"

#include "../tools/DemoDevice.h"
#include "MainWindowTestSupport.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "core/TransferPause.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "itunes/ITunesBridge.h"
#include "itunes/ScriptFiles.h"
#include "itunes_standin/DeviceSources.h"
#include "itunes_standin/StandInService.h"
#include "compare/LibraryDifferences.h"
#include "platform/applescript/AppleScript.h"
#include "platform/apps/AppRegistry.h"
#include "platform/defaults/Defaults.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "platform/processes/ProcessTable.h"
#include "support/TestDrives.h"
#include "transfer/CopyQueue.h"
#include "ui/main/FormControls.h"
#include "ui/main/Sidebar.h"

using namespace mainwindowtest;

namespace {

// The library's device sources as the stand-in finds them: the mounted volumes are asked
// for iPods exactly as the stand-in asks them. While `held`, each request waits until the
// test answers it (answerUpTo), as a library that answers late does.
class VolumeSources : public DeviceSourceProvider {
public:
    bool refresh(std::vector<DeviceSource>*) override {
        std::unique_lock<std::mutex> lock(mutex_);
        const int ticket = ++asked_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_ || answered_ >= ticket; });
        lock.unlock();
        ConnectedDeviceSources::mountedIPodFolders();
        return false;
    }
    int asked() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    void hold(bool held) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = held;
        answered_ = asked_;
        changed_.notify_all();
    }
    // Answers the requests up to `ticket`; the later ones wait on.
    void answerUpTo(int ticket) {
        std::lock_guard<std::mutex> lock(mutex_);
        answered_ = std::max(answered_, ticket);
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0, answered_ = 0;
    bool held_ = false;
};

// The names of this process's threads.
QStringList threadsOfThisProcess() {
    QStringList names;
    for (const QString& t : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/") + t + QStringLiteral("/comm"));
        names << (comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : t);
    }
    return names;
}

class StoppedDriveBesideTheLibrary : public DeviceLayerFixture {
protected:
    void SetUp() override {
        DeviceLayerFixture::SetUp();
        if (!TestEnv::mountsArePrivate()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
        ASSERT_TRUE(root_.isValid());
        standIn_ = std::make_unique<StandInAsITunes>(root_.path());
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        prefs->setShowOnlyMissingContent(true);

        QString error;
        auto lib = StandInLibrary::open(root_.path() + QStringLiteral("/library"), &error);
        ASSERT_TRUE(lib) << error.toStdString();
        Defaults::setValue(QStringLiteral("com.apple.iapps"), QStringLiteral("iTunesRecentDatabases"),
                           QStringList{Paths::posixToUrl(lib->xmlPath(), false)});
        sources_ = std::make_shared<VolumeSources>();
        service_ = std::make_shared<StandInService>(std::move(lib), sources_);
        AppleScriptEngine::setCurrent(std::make_shared<StandInEngine>(service_));
        auto bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
        bridge->setSleeper([](int, bool) {});
        Globals::setITunes(bridge);
    }
    void TearDown() override {
        if (sources_) sources_->hold(false);
        DeviceLayerFixture::TearDown();
        standIn_.reset();
    }

    // The phone's folder in the simulated provider: 12 songs with their files, and playlists.
    QString plug(MobileDevice::SimulatedDeviceProvider& sim) {
        const QString dir =
            DemoDevice::write(root_.path() + QStringLiteral("/phones"), QStringLiteral("phone"), QStringLiteral("Sim phone"), 12, 200)
                .folder;
        sim.rescan();
        return dir;
    }
    // A scan that starts after the change the test made (one probing may have looked before).
    bool scanAfterTheChange(MainWindow& w) {
        if (!QTest::qWaitFor([&] { return !w.ScanRunning(); }, 15000)) return false;
        controller.RequestScan(QStringLiteral("test"));
        return true;
    }
    // A phone record other than `before`, selected and read (its songs are in), or null.
    std::shared_ptr<MediaDevice> readAnew(const std::shared_ptr<MediaDevice>& before) {
        std::shared_ptr<MediaDevice> now;
        (void)QTest::qWaitFor(
            [&] {
                now = Globals::SelectedDevice();
                return now && now != before && now->MediaItemsCount() == 12;
            },
            15000);
        return now && now != before && now->MediaItemsCount() == 12 ? now : nullptr;
    }
    int libraryTracks() const {
        return int(service_->library().dump().value(QLatin1String("tracks")).toArray().size());
    }

    QTemporaryDir root_;
    std::unique_ptr<StandInAsITunes> standIn_;
    std::shared_ptr<VolumeSources> sources_;
    std::shared_ptr<StandInService> service_;
};

}  // namespace

TEST_F(StoppedDriveBesideTheLibrary, ThePhoneIsComparedAndCopiedAndReadAgainAtEachPlug) {
    const QString below = root_.path() + QStringLiteral("/below"), point = root_.path() + QStringLiteral("/STOPPED");
    TestDrives::FuseFolder fuse(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, point, QStringList{});
    if (!fuse.ok()) GTEST_SKIP() << fuse.skipReason.toStdString();
    auto sim = std::make_shared<MobileDevice::SimulatedDeviceProvider>(root_.path() + QStringLiteral("/phones"));
    MobileDevice::setCurrentProvider(sim);
    MainWindow w;
    w.setEjectSlideSleepForTests(false);
    controller.window = &w;
    w.DevicePopup()->DeleteAllRows();
    w.DevicePopup()->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());
    ASSERT_TRUE(MobileDeviceLink::Load_DLL_Functions());
    MobileDeviceLink::MyIPhoneConnectionListener();

    const qint64 mark = logMark();
    // What the window logged, to read a failure by.
    struct LogOnFailure {
        qint64 mark;
        ~LogOnFailure() {
            if (!::testing::Test::HasFailure()) return;
            QFile f(TestEnv::constants().logFile.posixPath());
            if (f.open(QIODevice::ReadOnly) && f.seek(mark)) std::cerr << f.readAll().toStdString();
        }
    } logOnFailure{mark};
    TestDrives::StoppedProcess stopped(fuse.daemonPid(), 60000);
    ASSERT_TRUE(stopped.stopped());
    QString dir = plug(*sim);
    controller.RequestScan(QStringLiteral("test"));

    // Read, compared with the library (whose look at the devices meets the stopped drive) and
    // shown; Transfer puts the 12 songs into the library.
    std::shared_ptr<MediaDevice> phone = readAnew(nullptr);
    ASSERT_TRUE(phone) << "the phone was not read";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !phone->ReadingF.load() && w.SidebarRootCount() > 0; }, 20000))
        << "the read did not end: its comparison waited on the library";
    EXPECT_GE(sources_->asked(), 1) << "the library was not asked for its devices";
    EXPECT_FALSE(stopped.rescued()) << "the library's look waited on the stopped drive till its rescue";
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.DatabaseDoneTimer()->mode() == AppTimer::ModeOff; }, 10000));
    SidebarModel* model = w.sidebarModel();
    w.CategoryView()->selectionModel()->select(QItemSelection(model->index(0), model->index(model->rowCount() - 1)),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(w.TransferButton()->isEnabled());
    w.TransferButton_Action(w.TransferButton());
    const auto queue = phone->LibraryDifferences->CopyQueue;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !phone->TransferringF.load() && !queue->workerRunning() &&
                   (!queue->monitorTimer() || queue->monitorTimer()->mode() == AppTimer::ModeOff);
        },
        60000));
    EXPECT_EQ(libraryTracks(), 12);
    EXPECT_FALSE(stopped.rescued());

    // From now on the library answers late: the read waits on it when the phone goes.
    sources_->hold(true);
    int threadsAfterFirst = -1;
    for (int plugging = 0; plugging < 3; ++plugging) {
        SCOPED_TRACE(plugging);
        ASSERT_TRUE(QDir(dir).removeRecursively());
        sim->rescan();
        ASSERT_TRUE(scanAfterTheChange(w));
        EXPECT_TRUE(QTest::qWaitFor([] { return Globals::SelectedDevice() == nullptr; }, 15000))
            << "the unplugged phone stays chosen while its read waits on the library";
        const int askedBefore = sources_->asked();
        dir = plug(*sim);
        ASSERT_TRUE(scanAfterTheChange(w));
        const auto again = readAnew(phone);
        ASSERT_TRUE(again) << "the phone plugged again was not read";
        phone = again;
        // The read left behind gets its answer and ends unseen; the new one waits on the
        // library in turn.
        sources_->answerUpTo(askedBefore);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sources_->asked() > askedBefore; }, 15000));
        EXPECT_TRUE(phone->stillRunning());
        QTest::qWait(1500);
        // No thread stays behind for each plug.
        const QStringList threads = threadsOfThisProcess();
        if (plugging == 0) threadsAfterFirst = int(threads.size());
        else EXPECT_LE(threads.size(), threadsAfterFirst + 1) << "threads grow with the plugs: " << threads.join(QStringLiteral(", ")).toStdString();
    }
    EXPECT_FALSE(stopped.rescued());

    // The library answers: the phone chosen now is compared and shown.
    sources_->hold(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !phone->ReadingF.load() && w.SidebarRootCount() > 0; }, 20000));
    EXPECT_EQ(Globals::SelectedDevice(), phone);
    stopped.goOn();
}
