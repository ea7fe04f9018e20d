// Every USB add or remove becomes one scan request to the controller; a monitor that
// cannot start leaves the watcher idle.
#include <gtest/gtest.h>

#include <QStringList>

#include "core/AppController.h"
#include "core/Globals.h"
#include "devices/USBDeviceWatcher.h"
#include "platform/usb/UsbMonitor.h"
#include "support/TestEnv.h"

namespace {
class RecordingController : public AppController {
public:
    // Keeps the reason instead of scanning, so a test can check the number and order of requests.
    void RequestScan(const QString& reason) override { reasons << reason; }
    QStringList reasons;
};

class UsbWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestEnv::constants();
        // Reads startResult only when a monitor is made, so a test must set it before constructing
        // its watcher.
        UsbMonitor::setFactory([this] {
            auto m = std::make_unique<FakeUsbMonitor>();
            m->startResult = startResult;
            // Ownership leaves with the return; this raw pointer is valid only while the monitor's
            // new owner keeps it.
            monitor = m.get();
            return m;
        });
    }
    void TearDown() override {
        // The factory captures this fixture, so it must not outlive it; the same goes for the
        // global pointer to the controller member.
        UsbMonitor::setFactory({});
        Globals::Controller = nullptr;
    }
    FakeUsbMonitor* monitor = nullptr;
    bool startResult = true;
    RecordingController controller;
};
}  // namespace

TEST_F(UsbWatcherTest, AddAndRemoveRequestScansWithTheirReasons) {
    Globals::Controller = &controller;
    USBDeviceWatcher watcher(Globals::Controller, 0, 0);
    ASSERT_TRUE(watcher.isWatching());
    monitor->plugIn();
    monitor->pullOut();
    monitor->plugIn();
    // Three events give three entries: the second add is not merged with the first.
    EXPECT_EQ(controller.reasons, (QStringList{"USB Notification: device added", "USB Notification: device removed",
                                               "USB Notification: device added"}));
}

TEST_F(UsbWatcherTest, NoControllerYetAndNoUdevAreHarmless) {
    startResult = false;
    USBDeviceWatcher watcher(Globals::Controller, 0, 0);
    EXPECT_FALSE(watcher.isWatching());
    monitor->plugIn();  // nothing to ask
    // Set after the watcher was built, so the removal arrives only if the pointer is read at event
    // time.
    Globals::Controller = &controller;
    monitor->pullOut();
    // The earlier add is dropped, not queued for later.
    EXPECT_EQ(controller.reasons, QStringList{"USB Notification: device removed"});
}
