// The window's work on the iTunes library runs on a worker: jobs in order with their
// steps on the main thread, the controls it makes unsafe held meanwhile, results dropped
// once the window or the device selection they belong to has gone; the eject slide runs
// by timer.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

#include "support/QtTestInGTest.h"
#include "support/EventDrain.h"

#include "MainWindowTestSupport.h"
#include "core/App.h"
#include "core/Exceptions.h"
#include "core/TextConstants.h"
#include "fixtures/ModelBuilder.h"
#include "compare/LibraryDifferences.h"
#include "ui/main/ControlHold.h"
#include "ui/main/LibraryWork.h"
#include "transfer/CopyQueue.h"
#include "ui/main/GridModel.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/Sidebar.h"

namespace {

// A library read that waits until the test lets it go.
class HeldBridge : public fixtures::FakeBridge {
public:
    std::atomic<bool> release{true};
    std::atomic<int> started{0};
    void LibraryData_get() override {
        ++started;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        FakeBridge::LibraryData_get();
    }
};

}  // namespace

TEST(LibraryWork, JobsRunInOrderWithTheirWorkOffTheMainThreadAndTheirStepsOnIt) {
    QStringList steps;  // written by the workers and the main thread in turn, never at once
    QList<bool> busy;
    LibraryWork work([&](bool b) { busy << b; });
    auto where = [] {
        return QThread::currentThread() == QCoreApplication::instance()->thread() ? QStringLiteral("main")
                                                                                   : QStringLiteral("worker");
    };

    // Nothing ahead: a job without work runs its step before queue returns.
    work.queue("idle", {}, [&](bool ok) { steps << QStringLiteral("idle step %1 %2").arg(ok).arg(where()); });
    EXPECT_EQ(steps, QStringList{"idle step 1 main"});
    EXPECT_TRUE(busy.isEmpty());

    steps.clear();
    std::atomic<bool> go{false};  // the first work waits until the checks below are done
    work.queue(
        "first",
        [&] {
            while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            steps << "first work " + where();
        },
        [&](bool ok) { steps << QStringLiteral("first step %1 %2").arg(ok).arg(where()); });
    work.queue("waits", {}, [&](bool ok) { steps << QStringLiteral("waiting step %1").arg(ok); });
    work.queue("second", [&] { steps << "second work " + where(); }, [&](bool) { steps << "second step " + where(); });
    EXPECT_TRUE(work.busy());
    EXPECT_TRUE(steps.isEmpty());  // nothing waited for the worker
    go = true;
    QTRY_VERIFY_WITH_TIMEOUT(!work.busy(), 5000);
    EXPECT_EQ(steps, (QStringList{"first work worker", "first step 1 main", "waiting step 1", "second work worker",
                                  "second step main"}));
    EXPECT_EQ(busy, (QList<bool>{true, false}));  // once for the whole run
}

TEST(LibraryWork, WorkThatFailsOrEndsInAQuitSkipsTheStepAfterIt) {
    const struct {
        const char* name;
        bool throws, quits;
        bool ok;
    } cases[] = {{"returned", false, false, true}, {"threw", true, false, false}, {"quit meanwhile", false, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        App::Quitting.resetForTests();
        QList<bool> results;
        LibraryWork work;
        work.queue(
            "job",
            [&] {
                if (c.quits) App::Quitting.set();
                if (c.throws) throw RuntimeException("the stand-in went away");
            },
            [&](bool ok) { results << ok; });
        QTRY_VERIFY_WITH_TIMEOUT(!work.busy(), 5000);
        EXPECT_EQ(results, QList<bool>{c.ok});
    }
    App::Quitting.resetForTests();
}

TEST(LibraryWork, ResultsArrivingAfterTheOwnerWentAreDropped) {
    bool stepRan = false;
    std::atomic<bool> worked{false};
    {
        LibraryWork work;
        work.queue(
            "slow",
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                worked = true;
            },
            [&](bool) { stepRan = true; });
        work.queue("behind", [] {}, [&](bool) { stepRan = true; });
    }  // waits for the running work; its result is posted to nobody
    EXPECT_TRUE(worked.load());
    ASSERT_TRUE(drainEvents());
    EXPECT_FALSE(stepRan);
}

TEST(ControlHold, HeldControlsStayDisabledAndGetWhatWasAskedLast) {
    const struct {
        const char* name;
        bool before;
        int asked;  // -1 nothing, 0 disable, 1 enable
        bool after;
    } cases[] = {{"enabled, nothing asked", true, -1, true},  {"disabled, nothing asked", false, -1, false},
                 {"disabled, enabled meanwhile", false, 1, true}, {"enabled, disabled meanwhile", true, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        auto* button = new QPushButton(&parent);
        button->setEnabled(c.before);
        ControlHold hold;
        hold.hold({button});
        EXPECT_FALSE(button->isEnabled());
        if (c.asked >= 0) button->setEnabled(c.asked == 1);
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(hold.enabledAsAsked(button), c.asked >= 0 ? c.asked == 1 : c.before);
        hold.release();
        EXPECT_EQ(button->isEnabled(), c.after);
        button->setEnabled(!c.after);  // no longer watched
        EXPECT_EQ(button->isEnabled(), !c.after);
    }
}

namespace {

class WindowLibraryWork : public mainwindowtest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        prefs->setShowOnlyMissingContent(false);
        song = phone.item("Song", "Ann");
        phone.item("Tune", "Bob");
        phone.playlist("Road Trip", {song});
        phone.device->setUniqueDeviceID(QStringLiteral("PHONE"));
        phone.device->LibraryDifferences = std::make_shared<LibraryDifferences>(phone.device.get());
        fixtures::LibraryBuilder library;
        library.track("Song", "Ann");
        bridge = std::make_shared<HeldBridge>();
        bridge->libraryItems = library.bridge->libraryItems;
        Globals::setITunes(bridge);
        Globals::setSelectedDevice(phone.device);
    }
    void TearDown() override {
        bridge->release = true;
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        MediaDevice::Devices.clear();
        WindowFixture::TearDown();
    }
    // The box ticked by a click while the read it starts is held.
    void tickWithReadHeld(MainWindow& w) {
        bridge->release = false;
        const int before = bridge->started.load();
        w.TransferOnlyMissingItems()->click();  // returns while the read waits
        QTRY_VERIFY_WITH_TIMEOUT(bridge->started.load() == before + 1, 5000);
    }

    fixtures::DeviceBuilder phone;
    std::shared_ptr<MediaItem> song;
    std::shared_ptr<HeldBridge> bridge;
};

}  // namespace

TEST_F(WindowLibraryWork, TheTickReadsOnAWorkerWithTheUnsafeControlsHeldUntilTheTreeIsRebuilt) {
    MainWindow w;
    w.show();
    w.BuildSidebar(QString());
    w.TransferButton()->setEnabled(true);
    ASSERT_FALSE(song->inITunes);
    tickWithReadHeld(w);
    const int reads = bridge->started.load();

    // Meanwhile the window runs: only what the read makes unsafe is off, the wheel turns.
    EXPECT_TRUE(w.LibraryWorkRunning());
    for (QWidget* held : std::initializer_list<QWidget*>{w.TransferButton(), w.TransferOnlyMissingItems(),
                                                         w.TransferTarget(), w.ButtonTurnOffiTunesSync(),
                                                         w.PlayStopCanvas(), w.PositionSlider(), w.VolumeSlider()})
        EXPECT_FALSE(held->isEnabled()) << held->objectName().toStdString();
    EXPECT_TRUE(w.ShowSmartPlaylists()->isEnabled());
    EXPECT_TRUE(w.CountBusyWheel()->isVisible());
    EXPECT_FALSE(w.TransferButton()->isDefault());
    // A device read ending meanwhile asks for Transfer: it comes back with the others.
    w.TransferButton()->setEnabled(true);
    EXPECT_FALSE(w.TransferButton()->isEnabled());
    w.TransferOnlyMissingItems()->click();  // a second click finds the box off
    EXPECT_TRUE(w.TransferOnlyMissingItems()->isChecked());

    bridge->release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 5000);
    EXPECT_EQ(bridge->started.load(), reads);  // the refused click read nothing
    EXPECT_TRUE(song->inITunes);
    EXPECT_TRUE(w.TransferButton()->isDefault());
    for (QWidget* back : std::initializer_list<QWidget*>{w.TransferButton(), w.TransferOnlyMissingItems(),
                                                         w.TransferTarget(), w.ButtonTurnOffiTunesSync(),
                                                         w.PlayStopCanvas(), w.PositionSlider(), w.VolumeSlider()})
        EXPECT_TRUE(back->isEnabled()) << back->objectName().toStdString();
    EXPECT_FALSE(w.CountBusyWheel()->isVisible());
    // The tree was rebuilt from the new marks: All Media misses one item, not two.
    int allMedia = -1;
    for (const SidebarRow& row : w.sidebarModel()->rows())
        if (row.playlist && row.playlist->name.get() == QLatin1String("All Media")) allMedia = row.BadgeCount;
    EXPECT_EQ(allMedia, 1);
}

TEST_F(WindowLibraryWork, AReadEndingAfterAnotherDeviceWasChosenLeavesItsTreeAlone) {
    MainWindow w;
    w.show();
    tickWithReadHeld(w);

    // Another phone is chosen while the first one's read waits.
    auto other = std::make_shared<MediaDevice>(DeviceLayer::program());
    other->setUniqueDeviceID(QStringLiteral("OTHER"));
    other->setDeviceName(QStringLiteral("Other"));
    MediaDevice::Devices = {other};
    w.DevicePopup()->DeleteAllRows();
    w.DevicePopup()->AddRow(other->DeviceName(), other->UniqueDeviceID());
    w.DevicePopup()->forgetListIndex();
    w.DevicePopup()->setListIndex(0);
    ASSERT_EQ(Globals::SelectedDevice(), other);
    ASSERT_EQ(w.SidebarRootCount(), 0);

    bridge->release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!w.LibraryWorkRunning(), 5000);
    EXPECT_TRUE(song->inITunes);           // the first phone was compared
    EXPECT_EQ(w.SidebarRootCount(), 0);    // but the tree is the new choice's to build
    EXPECT_TRUE(w.TransferButton()->isDefault());
}

TEST_F(WindowLibraryWork, AWindowClosedWhileItsReadRunsDropsTheResult) {
    auto w = std::make_unique<MainWindow>();
    w->show();
    tickWithReadHeld(*w);
    std::thread later([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bridge->release = true;
    });
    w.reset();  // waits for the read; its result finds no window
    later.join();
    ASSERT_TRUE(drainEvents());
    EXPECT_TRUE(song->inITunes);
}

// A library read that fails leaves nothing built on it: no row shown as held by iTunes,
// no badge counting what it lacks, and Transfer of what is missing reads the library again
// first and queues nothing while that read fails too.
TEST_F(WindowLibraryWork, AFailedReadLeavesNoGreyRowNoBadgeAndNoTransferBuiltOnIt) {
    prefs->setShowExistingItemsInGreyF(true);  // rows iTunes holds show grey, not left out
    MainWindow w;
    w.show();
    w.BuildSidebar(QString());
    const auto settled = [&] { return QTest::qWaitFor([&] { return !w.LibraryWorkRunning(); }, 10000); };
    const auto greyRows = [&] {
        int n = 0;
        const GridModel& model = w.ContentView()->gridModel();
        for (int r = 0; r < model.rows(); ++r) n += model.row(r)->style == RowStyle::Grey;
        return n;
    };
    const auto badges = [&] {
        int sum = 0;
        for (const SidebarRow& row : w.sidebarModel()->rows()) sum += row.BadgeCount;
        return sum;
    };
    const auto chooseITunesTarget = [&] {  // its change handling reads the library again
        w.TransferTarget()->forgetListIndex();
        w.TransferTarget()->setListIndex(0);
    };
    w.TransferOnlyMissingItems()->click();
    ASSERT_TRUE(settled());
    w.SelectFirstSidebarNode();  // All Media
    ASSERT_TRUE(song->inITunes);
    ASSERT_EQ(greyRows(), 1);
    ASSERT_GT(badges(), 0);

    bridge->failure = QStringLiteral("iTunes ended during the read");
    chooseITunesTarget();
    ASSERT_TRUE(settled());
    ASSERT_TRUE(bridge->libraryUnknown());
    EXPECT_FALSE(song->inITunes);
    EXPECT_EQ(greyRows(), 0);
    EXPECT_EQ(badges(), 0);

    const QString refused = ITunesBridge::unknownLibraryTransferText();
    const QString queued = QStringLiteral("CQ add joblist from Button:All Media(Media items: 1)(Playlist entries: 0)");
    qint64 mark = mainwindowtest::logMark();
    int reads = bridge->reads;
    w.TransferButton()->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->reads, reads + 1);  // read again first
    EXPECT_EQ(mainwindowtest::loggedSince(mark, refused), 1);
    for (const int items : {1, 2})
        EXPECT_EQ(mainwindowtest::loggedSince(
                      mark, QStringLiteral("CQ add joblist from Button:All Media(Media items: %1)(Playlist entries: 0)")
                                .arg(items)),
                  0);
    EXPECT_FALSE(phone.device->TransferringF.load());

    // The read whole again: the transfer takes what is missing, and the badges come back.
    bridge->failure.clear();
    mark = mainwindowtest::logMark();
    reads = bridge->reads;
    w.TransferButton()->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(bridge->reads, reads + 1);
    EXPECT_EQ(mainwindowtest::loggedSince(mark, refused), 0);
    EXPECT_EQ(mainwindowtest::loggedSince(mark, queued), 1);
    EXPECT_TRUE(song->inITunes);
    const auto queue = phone.device->LibraryDifferences->CopyQueue;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !phone.device->TransferringF.load() && !queue->workerRunning() &&
                   (!queue->monitorTimer() || queue->monitorTimer()->mode() == AppTimer::ModeOff);
        },
        60000));
}

TEST_F(WindowLibraryWork, TheEjectButtonSlidesBackByTimerUnlessADeviceTakesItOver) {
    Globals::setSelectedDevice(nullptr);
    for (const bool deviceChosen : {false, true}) {
        SCOPED_TRACE(deviceChosen ? "a device chosen meanwhile" : "runs to the end");
        MainWindow w;
        w.show();
        PopupMenu* popup = w.DevicePopup();
        const int top = w.Top(popup);
        popup->DeleteAllRows();
        popup->AddRow(UIText::NoDeviceConnected(), UIText::NoDeviceConnected());
        w.SetTop(w.ButtonEjectiPod(), top + 22);  // out below the list, as for an iPod
        w.ButtonEjectiPod()->show();
        popup->forgetListIndex();
        popup->setListIndex(0);

        // The handler is back before the slide has ended.
        EXPECT_TRUE(w.ejectSliding());
        EXPECT_TRUE(w.ButtonEjectiPod()->isVisible());
        EXPECT_GT(w.Top(w.ButtonEjectiPod()), top);
        if (!deviceChosen) {
            QTRY_VERIFY_WITH_TIMEOUT(!w.ejectSliding(), 5000);
            EXPECT_EQ(w.Top(w.ButtonEjectiPod()), top);
            EXPECT_FALSE(w.ButtonEjectiPod()->isVisible());
            continue;
        }
        const int handedBack = w.Top(w.ButtonEjectiPod());
        QTRY_VERIFY_WITH_TIMEOUT(w.Top(w.ButtonEjectiPod()) < handedBack, 5000);  // a step by the timer
        auto chosen = std::make_shared<MediaDevice>(DeviceLayer::program());
        chosen->setUniqueDeviceID(QStringLiteral("P2"));
        chosen->setDeviceName(QStringLiteral("Phone"));
        MediaDevice::Devices = {chosen};
        popup->AddRow(chosen->DeviceName(), chosen->UniqueDeviceID());
        popup->setListIndex(1);
        EXPECT_FALSE(w.ejectSliding());
        const int stopped = w.Top(w.ButtonEjectiPod());
        ASSERT_TRUE(drainEvents());
        EXPECT_EQ(w.Top(w.ButtonEjectiPod()), stopped);
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
    }
}
