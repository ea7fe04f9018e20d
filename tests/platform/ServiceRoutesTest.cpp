// The machine's services reach the platform layer only as installed routes: without them
// each piece falls back quietly, with them the program's own services answer.
#include <gtest/gtest.h>

#include "platform/mobiledevice/MobileDeviceApi.h"
#include "platform/power/PowerInhibitor.h"
#include "platform/services/ServiceRoutes.h"
#include "platform/system/SystemServices.h"
#include "platform/system/UdevUsbMonitor.h"
#include "platform/udisks/VolumeEjector.h"
#include "platform/usb/UsbMonitor.h"
#ifdef FL_HAVE_IMOBILEDEVICE
#include "platform/system/LibIMobileDeviceProvider.h"
#endif

namespace {

const MountEntry kIPod{"/dev/null", "/media/me/iPod", "vfat"};  // a device path that exists

// Every piece asked afresh, with the routes in place at the time.
void forgetMade() {
    PowerInhibitor::setCurrent(nullptr);
    UsbMonitor::setFactory({});
    MobileDevice::setCurrentProvider(nullptr);
}

class ServiceRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ferrylark-test-bus");
    }
    void TearDown() override {
        if (saved_.isNull()) qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        else qputenv("DBUS_SYSTEM_BUS_ADDRESS", saved_);
        SystemServices::install();  // as the test program started
        forgetMade();
    }
    QByteArray saved_;
};

TEST_F(ServiceRoutesTest, WithoutTheServicesEachPieceFallsBackQuietly) {
    ServiceRoutes::set({});
    forgetMade();

    const InhibitResult held = PowerInhibitor::current()->inhibit("PreventUserIdleSystemSleep", "Transfer in progress...");
    EXPECT_NE(held.code, 0);
    EXPECT_TRUE(held.quiet);  // nothing to tell the user
    EXPECT_EQ(held.fd, -1);

    QString why;
    EXPECT_FALSE(UsbMonitor::create()->start(&why));
    EXPECT_FALSE(why.isEmpty());

    const EjectResult ejected = UDisksEjector(UDisksEjector::Route::DBusOnly).eject(kIPod);
    EXPECT_EQ(ejected.code, 1);
    EXPECT_EQ(ejected.output, "no D-Bus in this program");

    MobileDevice::Functions f;
    f.bindMobileDevice(*MobileDevice::currentProvider());
    EXPECT_FALSE(f.fAMDeviceNotificationSubscribe);  // no phone can be found
}

TEST_F(ServiceRoutesTest, InstalledTheProgramsOwnServicesAnswer) {
    SystemServices::install();
    forgetMade();

    EXPECT_NE(dynamic_cast<LogindInhibitor*>(PowerInhibitor::current().get()), nullptr);
    EXPECT_NE(dynamic_cast<UdevUsbMonitor*>(UsbMonitor::create().get()), nullptr);
    // The D-Bus route is taken: here it finds no system bus.
    const EjectResult ejected = UDisksEjector(UDisksEjector::Route::DBusOnly).eject(kIPod);
    EXPECT_EQ(ejected.code, 1);
    EXPECT_EQ(ejected.output, "no system bus");
#ifdef FL_HAVE_IMOBILEDEVICE
    EXPECT_NE(dynamic_cast<MobileDevice::LibIMobileDeviceProvider*>(MobileDevice::currentProvider().get()), nullptr);
#endif
}

}  // namespace
