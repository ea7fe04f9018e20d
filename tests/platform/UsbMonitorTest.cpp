// The USB monitor: the udev one either runs or says why not; an installed maker replaces it.
#include <gtest/gtest.h>

#include "platform/system/UdevUsbMonitor.h"
#include "platform/usb/UsbMonitor.h"

TEST(UsbMonitor, UdevMonitorStartsOrGivesAReason) {
    UdevUsbMonitor monitor;
    QString why;
    if (!monitor.start(&why)) { EXPECT_FALSE(why.isEmpty()); }
#ifndef FL_HAVE_UDEV
    EXPECT_FALSE(monitor.start(&why));
#endif
}

TEST(UsbMonitor, InstalledFactoryIsUsedAndRemovable) {
    UsbMonitor::setFactory([] { return std::make_unique<FakeUsbMonitor>(); });
    auto m = UsbMonitor::create();
    EXPECT_NE(dynamic_cast<FakeUsbMonitor*>(m.get()), nullptr);
    UsbMonitor::setFactory({});
    auto real = UsbMonitor::create();
    EXPECT_NE(dynamic_cast<UdevUsbMonitor*>(real.get()), nullptr);
}
