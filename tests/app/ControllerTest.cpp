// The controller: the scan gate, the launched setter, the refusals of the tools and the
// wizard, and the update check without a network.
#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>

#include "AppTestSupport.h"
#include "app/ShellController.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "devices/USBDeviceWatcher.h"
#include "support/LateAnswer.h"
#include "update/VersionCheckThread.h"
#include "ui/widgets/WindowRegistry.h"

#include <QWindow>

namespace {

// Drives a ShellController against a recording main window and replaces its contacts with the
// outside by hooks, so that notices, messages and network answers can be checked as plain values.
// SetUp gives the controller its window first and then the hooks, which append to events and
// messages. The tests set global state such as the selected device or the debug levels and then
// call the controller; the network question and the wait for a reading device run on a worker, so
// those tests turn the event loop until the result is in. TearDown resets the global state while
// the controller still exists.
struct ControllerFixture : ::testing::Test {
    void SetUp() override {
        TestEnv::constants();
        window = new apptest::FakeMainWindow;
        controller = std::make_unique<ShellController>();
        controller->setMainWindow(window);
        controller->hooks().connectionListener = [this] { events << QStringLiteral("listener"); };
        controller->hooks().makeUsbWatcher = [this] {
            events << QStringLiteral("usb watcher");
            return std::unique_ptr<USBDeviceWatcher>();
        };
        // The two texts are joined with a bar, so a message with an empty second text ends in " |
        // ".
        controller->hooks().message = [this](const QString& m, const QString& e) { messages << m + " | " + e; };
        App::setUpdateWindowOpen(false);
        Globals::debugLevelScan = 0;
        ExceptionReporter::debugMode = 0;
    }
    void TearDown() override {
        Globals::setSelectedDevice(nullptr);
        App::setUpdateWindowOpen(false);
        App::setVersionCheck(nullptr);
        Globals::debugLevelScan = 0;
        ExceptionReporter::debugMode = 0;
    }
    apptest::FakeMainWindow* window = nullptr;  // owned by the controller
    std::unique_ptr<ShellController> controller;
    QStringList events;
    QStringList messages;
};

// Before the launch RequestScan refuses silently, even at debug level 1. After it, both a granted
// scan and a refusal are logged at level 1 and silent at 0. When a scan runs and the update window
// is open too, the running scan is the reason named.
TEST_F(ControllerFixture, ScanGate) {
    struct Row {
        bool launched, scanRunning, updateOpen;
        int debug;
        bool fired;
        const char* logLine;  // "" when nothing may be logged
    };
    const QString reason = QStringLiteral("USB Notification: device added");
    const Row rows[] = {
        {false, false, false, 1, false, ""},
        {false, true, true, 1, false, ""},
        {true, false, false, 0, true, ""},
        {true, false, false, 1, true, "Controller executes scan request from: USB Notification: device added"},
        {true, true, false, 0, false, ""},
        {true, true, false, 1, false, "Controller denied scan request from: USB Notification: device added (scan l\u00e4uft noch)"},
        {true, false, true, 0, false, ""},
        {true, false, true, 1, false,
         "Controller denied scan request from: USB Notification: device added (app update fenster offen)"},
        {true, true, true, 1, false, "(scan l\u00e4uft noch)"},
    };
    for (const Row& row : rows) {
        // A new controller per row, so one launched in an earlier row cannot open the gate for
        // this one.
        auto c = std::make_unique<ShellController>();
        auto* w = new apptest::FakeMainWindow;
        c->setMainWindow(w);
        c->hooks().connectionListener = [] {};
        c->hooks().makeUsbWatcher = [] { return std::unique_ptr<USBDeviceWatcher>(); };
        if (row.launched) c->setLaunched(true);
        // setLaunched(true) has itself started the scan timer. Stopping it here means that a
        // ModeSingle seen below can come only from RequestScan.
        w->scanTimer->setMode(AppTimer::ModeOff);
        w->scanRunning = row.scanRunning;
        App::setUpdateWindowOpen(row.updateOpen);
        Globals::debugLevelScan = row.debug;
        apptest::LogTail log;
        c->RequestScan(reason);
        const QString line = QString::fromUtf8(row.logLine);
        EXPECT_EQ(w->scanTimer->mode() == AppTimer::ModeSingle, row.fired) << row.logLine;
        if (line.isEmpty()) { EXPECT_FALSE(log.has(QStringLiteral("scan request"))) << log.text().toStdString(); }
        else EXPECT_TRUE(log.has(line)) << log.text().toStdString();
        Globals::debugLevelScan = 0;
        App::setUpdateWindowOpen(false);
        w->scanTimer->setMode(AppTimer::ModeOff);
    }
}

TEST_F(ControllerFixture, LaunchedSetterRunsItsStepsInOrderAndScans1500msLater) {
    auto* help = new QWidget;
    controller->StartupHelpWindow = help;
    // The checks sit inside the hooks because the order of the steps can be seen only while
    // setLaunched is still running.
    controller->hooks().connectionListener = [&] {
        events << QStringLiteral("listener");
        EXPECT_TRUE(help->isVisible());          // the startup help came first
        EXPECT_FALSE(controller->Launched());    // stored only after the watcher
    };
    controller->hooks().makeUsbWatcher = [&] {
        events << QStringLiteral("usb watcher");
        EXPECT_FALSE(controller->Launched());
        return std::unique_ptr<USBDeviceWatcher>();
    };
    // Cleared first, so the 1500 found below was set by setLaunched.
    window->scanTimer->setPeriod(0);
    controller->setLaunched(true);
    EXPECT_EQ(events, (QStringList{"listener", "usb watcher"}));
    EXPECT_TRUE(controller->Launched());
    EXPECT_EQ(window->scanTimer->period(), 1500);
    EXPECT_EQ(window->scanTimer->mode(), AppTimer::ModeSingle);
    window->scanTimer->setMode(AppTimer::ModeOff);
}

// The listener and the USB watcher are still set up in this case; just the help and the scan are
// left out.
TEST_F(ControllerFixture, LaunchedFalseAndDebugModeNeitherScanNorShowHelp) {
    auto* help = new QWidget;
    controller->StartupHelpWindow = help;
    ExceptionReporter::debugMode = 1;
    controller->setLaunched(false);
    EXPECT_FALSE(help->isVisible());
    EXPECT_EQ(events, (QStringList{"listener", "usb watcher"}));
    EXPECT_EQ(window->scanTimer->mode(), AppTimer::ModeOff);
    EXPECT_NE(window->scanTimer->period(), 1500);
}

TEST_F(ControllerFixture, StartupHelpOpensOverTheMainWindowWhereverItWasLeft) {
    auto* help = new QWidget;
    help->resize(678, 467);
    controller->StartupHelpWindow = help;
    // Where the main window stands when the help is asked for, each time again.
    const QRect places[] = {QRect(0, 0, 920, 660), QRect(651, 340, 920, 660), QRect(40, 300, 1000, 700),
                            QRect(700, 20, 920, 660)};
    window->show();
    for (const QRect& place : places) {
        SCOPED_TRACE(qPrintable(QStringLiteral("%1,%2").arg(place.x()).arg(place.y())));
        window->setGeometry(place);
        controller->ShowStartupHelp();
        ASSERT_TRUE(help->isVisible());
        // Whole pixels cannot always centre exactly: heights of 660 and 467 differ by 193, which
        // splits into 96 and 97. The tolerance of 2 covers both directions added together.
        EXPECT_LE((help->geometry().center() - window->geometry().center()).manhattanLength(), 2);
        help->hide();  // "Understood!"
    }
    window->hide();
}

// Walks one controller through the refusals in turn. Each refusal adds one message, so the index
// tells which one is meant, and a call that goes through must leave the list alone. value() gives
// an empty string for a missing entry, so a lost message fails its check instead of reading past
// the end.
TEST_F(ControllerFixture, ToolsAndWizardRefuseWithTheirMessages) {
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    device->setDeviceName(QStringLiteral("Anna's iPod"));
    controller->TransferWizardWindow = new QWidget;

    Globals::setSelectedDevice(device);
    device->TransferringF = true;
    controller->ShowToolsWindow();
    EXPECT_EQ(messages.value(0),
              "Transfer is running | The Tools are not available while a transfer is in progress.");
    // The tools window is made on demand, so no window at all is as good as a hidden one.
    EXPECT_TRUE(!controller->ToolsWindow || !controller->ToolsWindow->isVisible());
    device->TransferringF = false;

    Globals::setSelectedDevice(nullptr);
    controller->ShowToolsWindow();
    ASSERT_TRUE(controller->ToolsWindow);
    EXPECT_TRUE(controller->ToolsWindow->isVisible());
    controller->ToolsWindow->hide();

    controller->ShowTransferWizard();
    EXPECT_EQ(messages.value(1), "There's no device connected. | Please connect an iPod, iPhone or iPad to "
                                 "transfer it's contents to iTunes.");
    Globals::setSelectedDevice(device);
    device->ReadingF = true;
    controller->ShowTransferWizard();
    EXPECT_EQ(messages.value(2), "The device is being read. | Please wait until Anna's iPod has been read.");
    EXPECT_FALSE(controller->TransferWizardWindow->isVisible());
    device->ReadingF = false;
    controller->ShowTransferWizard();
    EXPECT_TRUE(controller->TransferWizardWindow->isVisible());
    controller->ShowTransferWizard();  // visible already: nothing changes
    EXPECT_EQ(messages.size(), 3);
    controller->TransferWizardWindow->hide();
}

// The first argument asks for the result to be shown, the second for the network to be tested
// first. Offline, (false, true) stays silent and (true, true) gives one message, and neither
// starts the check. (true, false) skips the test and starts it before returning.
TEST_F(ControllerFixture, CheckForUpdateOffline) {
    auto check = std::make_shared<VersionCheckThread>(Services::program());
    App::setVersionCheck(check);
    // Atomic because the hook counts on the worker while the test reads the number on its own
    // thread.
    std::atomic<int> asked{0};
    controller->hooks().isOnline = [&](int timeout) {
        ++asked;
        EXPECT_EQ(timeout, 5);
        return false;
    };
    // The check runs on a worker; its answer comes back through the event loop.
    auto settle = [&] { EXPECT_TRUE(runEventsUntil([&] { return !controller->networkCheckRunning(); })); };
    controller->CheckForUpdate(false, true);  // offline, no result wanted: nothing at all
    settle();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(check->starts(), 0);
    controller->CheckForUpdate(true, true);
    settle();
    EXPECT_EQ(messages, (QStringList{"There's no connection to the internet. | "}));
    EXPECT_EQ(check->starts(), 0);
    EXPECT_EQ(asked, 2);
    // The Update menu command does not test the network.
    controller->CheckForUpdate(true, false);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(check->starts(), 1);
    EXPECT_TRUE(check->ignoreSkip());
    EXPECT_EQ(check->timeoutSeconds(), 20);
}

// A name server that answers late: the menu command returns at once, the window's event
// loop goes on, and the answer is shown when it comes.
TEST_F(ControllerFixture, CheckForUpdateAsksTheNetworkOnAWorker) {
    LateAnswer late;
    controller->hooks().isOnline = [&](int) {
        late.wait();
        return false;
    };
    controller->CheckForUpdate(true, true);
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    // Twenty ticks while the worker is held in the hook show that the event loop still turns;
    // entered() makes sure the network question has really begun.
    ASSERT_TRUE(runEventsUntil([&] { return late.entered() && ticks >= 20; }));
    EXPECT_FALSE(late.calledOnMain());
    EXPECT_TRUE(controller->networkCheckRunning());
    EXPECT_TRUE(messages.isEmpty());
    late.answer();
    // The worker uses the local objects through references, so the test has to see it finish
    // before they go away.
    EXPECT_TRUE(runEventsUntil([&] { return !controller->networkCheckRunning(); }));
    EXPECT_EQ(messages, (QStringList{"There's no connection to the internet. | "}));
}

// With nothing to cancel the future is already finished on return, so result() does not have to
// wait.
TEST_F(ControllerFixture, CancelDeviceJobWithoutADeviceAnswersTrue) {
    Globals::setSelectedDevice(nullptr);
    const QFuture<bool> wait = controller->CancelDeviceJob();
    EXPECT_TRUE(wait.isFinished());
    EXPECT_TRUE(wait.result());
}

// The quit's cancel returns at once while the device still reads; its future is done
// once the reader has stopped, with the cancel flags down again.
TEST_F(ControllerFixture, CancelDeviceJobWaitsForTheReadOnAWorker) {
    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    Globals::setSelectedDevice(device);
    // No reader runs here: the test plays its part by raising and lowering ReadingF itself.
    device->ReadingF = true;
    const QFuture<bool> wait = controller->CancelDeviceJob();
    EXPECT_TRUE(device->ReadCancelF.load());
    // Gives a future that would finish too early the chance to do so; while ReadingF is set it has
    // to stay open.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(wait.isFinished());
    device->ReadingF = false;  // the reader saw the flag
    EXPECT_TRUE(runEventsUntil([&] { return wait.isFinished(); }));
    EXPECT_FALSE(device->ReadCancelF.load());
    EXPECT_FALSE(device->syncCancelPleaseF.load());
}

}  // namespace

namespace {

// A second call while the window is open must leave the same pointer in App. Closing the window
// sets that pointer to null, and the next call puts a window there again.
TEST_F(ControllerFixture, TheLicenceWindowIsKeptWhileOpenAndForgottenWhenClosed) {
    apptest::LogTail log;
    controller->ShowLicenseAgreement();
    QWidget* first = qobject_cast<QWidget*>(App::LicenseAgreementWindow());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    controller->ShowLicenseAgreement();
    EXPECT_EQ(App::LicenseAgreementWindow(), first);
    first->close();
    EXPECT_EQ(App::LicenseAgreementWindow(), nullptr);
    controller->ShowLicenseAgreement();
    ASSERT_TRUE(App::LicenseAgreementWindow());
    qobject_cast<QWidget*>(App::LicenseAgreementWindow())->close();
    EXPECT_EQ(App::LicenseAgreementWindow(), nullptr);
}

// Counts what the window system and the program did to it.
class PaintCountingWindow : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST_F(ControllerFixture, TheLicenceWindowHasDrawnItselfBeforeTheLaunchWaits) {
    // The launch blocks its event loop right after showing the licence; an undrawn window
    // would stand there as an empty frame.
    PaintCountingWindow* shown = nullptr;
    // The factory writes to a local variable through a reference, so it is taken out again before
    // the test ends.
    WindowRegistry::registerFactory(WindowRegistry::LicenseAgreementWindow, [&] {
        shown = new PaintCountingWindow;
        shown->resize(300, 200);
        return shown;
    });
    controller->ShowLicenseAgreement();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    // The test runs no event loop of its own after the call, so an exposed and painted window
    // shows that ShowLicenseAgreement itself let the drawing happen. windowHandle() is null until
    // a native window exists, hence the check before isExposed().
    EXPECT_TRUE(shown->windowHandle() && shown->windowHandle()->isExposed());
    EXPECT_GE(shown->paints, 1);
    WindowRegistry::registerFactory(WindowRegistry::LicenseAgreementWindow, nullptr);
    // Cleared before the delete, so App is not left pointing at a destroyed window.
    App::setLicenseAgreementWindow(nullptr);
    delete shown;
}

}  // namespace
