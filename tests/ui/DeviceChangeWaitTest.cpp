// Device choices made while the device left behind still stops: only the newest choice is
// read, and none once the program quits; the quit's cancel of that device joins the one
// under way and ends only once its reader has stopped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFuture>
#include <atomic>
#include <memory>
#include <optional>

#include "MainWindowTestSupport.h"
#include "core/App.h"
#include "core/Services.h"
#include "core/Work.h"
#include "devices/DeviceLayer.h"
#include "support/EventDrain.h"
#include "support/HeldReader.h"
#include "support/LateAnswer.h"

namespace {

const QString kTestKind = QStringLiteral("Test kind, read at once");


class DeviceChangeWait : public mainwindowtest::WindowFixture {
protected:
    void SetUp() override {
        mainwindowtest::WindowFixture::SetUp();
        MediaDevice::Devices.clear();
        Globals::Controller = &controller;
        // The devices' reader notes which device it was asked to read, and is done.
        layer().setReaderStarter(kTestKind, [this](const std::shared_ptr<MediaDevice>& d) {
            reads << d->UniqueDeviceID();
            d->ReadingF = false;
        });
    }
    void TearDown() override {
        layer().setReaderStarter(kTestKind, nullptr);
        App::Quitting.resetForTests();
        Globals::Controller = nullptr;
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
        mainwindowtest::WindowFixture::TearDown();
    }
    // Outlives every device, whichever thread lets the last one go.
    static DeviceLayer& layer() {
        static DeviceLayer devices{Services::program()};
        return devices;
    }
    static std::shared_ptr<MediaDevice> device(const QString& id) {
        auto d = std::make_shared<MediaDevice>(layer());
        d->setUniqueDeviceID(id);
        d->setDeviceName(QStringLiteral("Device ") + id);
        d->setDatabaseKind(kTestKind);
        return d;
    }

    mainwindowtest::ScanningController controller;
    QStringList reads;
};

}  // namespace

TEST_F(DeviceChangeWait, OnlyTheNewestChoiceIsReadAndNoneOnceTheProgramQuits) {
    struct Case {
        const char* name;
        QList<int> rows;  // the rows chosen, in order, while the first device stops
        bool quit;        // then the program quits
        QStringList reads;
        QString selected;
    };
    const Case cases[] = {
        {"D2", {1}, false, {"D2"}, "D2"},
        {"D2, then D3", {1, 2}, false, {"D3"}, "D3"},
        {"D2, then the quit", {1}, true, {}, "D1"},
        {"D2, then D3, then the quit", {1, 2}, true, {}, "D1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto d1 = device("D1");
        MediaDevice::Devices = {d1, device("D2"), device("D3")};
        {
            MainWindow w;
            w.setEjectSlideSleepForTests(false);
            w.RebuildDevicePopup();
            ASSERT_EQ(Globals::SelectedDevice(), d1);
            reads.clear();
            const auto reader = startHeldReader(d1);
            ASSERT_TRUE(runEventsUntil([&] { return reader->ends.entered(); }));

            for (int row : c.rows) w.DevicePopup()->setListIndex(row);
            ASSERT_TRUE(w.cancelRunning());
            std::optional<QFuture<bool>> quitCancel;
            if (c.quit) {
                App::Quitting.set();
                // The quit's step 4: the device still selected is the one that stops.
                quitCancel = w.CancelSelectedDevice();
                ASSERT_TRUE(quitCancel.has_value());
            }
            drainEvents();
            EXPECT_TRUE(reads.isEmpty()) << "read before the device left behind stopped: "
                                         << reads.join(' ').toStdString();
            EXPECT_EQ(Globals::SelectedDevice(), d1);
            if (quitCancel) {
                EXPECT_FALSE(quitCancel->isFinished()) << "the quit's cancel ended under a running reader";
            }

            reader->ends.answer();
            ASSERT_TRUE(runEventsUntil([&] { return !w.cancelRunning(); }));
            drainEvents();
            EXPECT_EQ(reads, c.reads) << reads.join(' ').toStdString();
            ASSERT_TRUE(Globals::SelectedDevice());
            EXPECT_EQ(Globals::SelectedDevice()->UniqueDeviceID().toStdString(), c.selected.toStdString());
            if (quitCancel) {
                EXPECT_TRUE(quitCancel->isFinished());
                EXPECT_TRUE(reader->bodyDone.load());
            }
            EXPECT_EQ(d1->WorkersAlive.load(), 0);
            EXPECT_FALSE(d1->ReadCancelF.load());
            Work::wait(reader->thread);
        }
        App::Quitting.resetForTests();
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
        drainEvents();
    }
}
