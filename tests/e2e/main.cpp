// Main of the end-to-end test program: an isolated HOME and the program's own application
// object, made as the program's main makes it. The road tests call the start function
// themselves; the process tests run the built programs beside this one.
#include <gtest/gtest.h>

#include "app/Application.h"
#include "compare/ComparisonSetup.h"
#include "core/Services.h"
#include "devices/MediaDevice.h"
#include "platform/system/SystemServices.h"
#include "support/RunAllTests.h"
#include "support/TestEnv.h"
#include "update/VersionCheckThread.h"

int main(int argc, char** argv) {
    // A mount table of its own: the iPods the tests mount stay out of every other
    // process's view, and the programs this one starts see them.
    TestEnv::privateMounts();
    TestEnv::isolate();
    SystemServices::install();  // D-Bus, udev and phones, as the program has them
    TestEnv::composeDevices();  // the chosen device; the device links make devices in the layer
    ComparisonSetup::install(DeviceLayer::program());  // as the program composes its layers at start
    MediaDevice::installPlaceholders(DeviceLayer::program());  // #DeviceName#, #DeviceType#
    VersionCheckThread::installPlaceholder(Services::program());  // #AvailableVersion#
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return TestRun::runAllTests();  // the skip code when every test that ran was skipped
}
