// Main of the GUI test program: a QApplication (widgets, fonts, timers) and an isolated HOME.
#include <gtest/gtest.h>

#include <QApplication>

#include "compare/ComparisonSetup.h"
#include "core/Services.h"
#include "devices/MediaDevice.h"
#include "platform/system/SystemServices.h"
#include "support/RunAllTests.h"
#include "support/TestEnv.h"
#include "ui/main/MainWindow.h"
#include "update/VersionCheckThread.h"

int main(int argc, char** argv) {
    TestEnv::privateMounts();  // no test sees a volume another test process mounted
    TestEnv::isolate();
    SystemServices::install();  // D-Bus, udev and phones, as the program has them
    TestEnv::composeDevices();  // the chosen device; the device links make devices in the layer
    ComparisonSetup::install(DeviceLayer::program());  // as the program composes its layers at start
    MediaDevice::installPlaceholders(DeviceLayer::program());  // #DeviceName#, #DeviceType#
    VersionCheckThread::installPlaceholder(Services::program());  // #AvailableVersion#
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // No modal folder dialog in a test program: the target chooser answers "cancelled"
    // unless a test sets its own.
    MainWindow::setFolderChooser([] { return QString(); });
    ::testing::InitGoogleTest(&argc, argv);
    return TestRun::runAllTests();  // the skip code when every test that ran was skipped
}
