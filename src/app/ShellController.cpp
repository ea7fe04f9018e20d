/*
 * Holds the main window and the support windows and decides whether a request may go ahead before
 * it shows a window, arms the scan timer or starts a cancel. It weighs requests against shared
 * state: the launched flag, the selected device in Globals and the update window. Network checks
 * run on a worker and come back as a follow-up step, so the caller returns at once.
 */
#include "app/ShellController.h"

#include <QMetaObject>
#include <QWidget>

#include "core/App.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/SystemUtils.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "devices/USBDeviceWatcher.h"
#include "ui/main/LibraryWork.h"
#include "ui/widgets/MainWindowInterface.h"
#include "ui/widgets/SystemUtilsWindows.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/UpdateWindow.h"
#include "update/Updater.h"
#include "update/VersionCheckThread.h"

ShellController::ShellController() = default;

ShellController::~ShellController() {
    networkWork_.reset();  // a check under way ends within its time limit; its step is dropped
    usbWatcher_.reset();
    // The pointers are QPointers, so a window that Qt has already destroyed reads as null and
    // deleting it does nothing. The main widget goes last.
    for (QPointer<QWidget>* w :
         {&StartupHelpWindow, &ToolsWindow, &TransferWizardWindow, &DiagnosticsWindow, &MetadataOptionsWindow})
        delete w->data();
    if (mainWidget_) delete mainWidget_.data();
}

// Null when no controller is set or the global one is of another class, so callers must test it.
ShellController* ShellController::current() { return dynamic_cast<ShellController*>(Globals::Controller.load()); }

// The interface pointer cannot tell that its window is gone, but the widget pointer is cleared
// when the widget is destroyed. The interface is therefore given out just while the widget lives.
MainWindowInterface* ShellController::MainWindow() const { return mainWidget_ ? mainWindow_ : nullptr; }
QWidget* ShellController::MainWindowWidget() const { return mainWidget_.data(); }

void ShellController::setMainWindow(MainWindowInterface* window) {
    mainWindow_ = window;
    mainWidget_ = window ? window->widget() : nullptr;
}

void ShellController::showMessage(const QString& message, const QString& explanation) {
    if (hooks_.message) hooks_.message(message, explanation);
    else SystemUtils::messageSheet_show(MainWindowWidget(), message, explanation);
}

// Both functions run after this call has returned, check on the worker and then as the follow-up,
// so what they capture must still be valid by that time. The answer travels in a shared atomic
// flag.
void ShellController::checkOnline(std::function<bool()> check, std::function<void(bool)> then) {
    if (!networkWork_) networkWork_ = std::make_unique<LibraryWork>();
    auto answer = std::make_shared<std::atomic<bool>>(false);
    networkWork_->queue(
        QStringLiteral("ShellController.checkOnline"), [answer, check = std::move(check)] { answer->store(check()); },
        [answer, then = std::move(then)](bool ok) {
            // When ok is false the caller hears nothing at all, not an answer of false.
            if (ok) then(answer->load());
        });
}

bool ShellController::networkCheckRunning() const { return networkWork_ && networkWork_->busy(); }

// With checkOnline false the connection is taken for granted and the version check starts at once.
// Otherwise it waits for the answer, and being offline is reported just when showResult is set.
void ShellController::CheckForUpdate(bool showResult, bool checkOnline) {
    auto go = [this, showResult](bool online) {
        if (online) {
            if (auto check = App::VersionCheck()) check->Start(true, 20);
            UpdateWindow::center().StartPolling(QStringLiteral("custom sheet"), MainWindowWidget(), nullptr, showResult);
        } else if (showResult) {
            showMessage(QStringLiteral("There's no connection to the internet."), QString());
        }
    };
    if (!checkOnline) {
        go(true);
        return;
    }
    // The parameter hides the method of the same name, hence this->. The hook is copied so that
    // the worker does not read hooks_.
    this->checkOnline([hook = hooks_.isOnline] { return hook ? hook(5) : SystemUtils::isOnline(5, QString()); },
                      go);
}

// The quit polls the returned future tick by tick. Without a device it is finished from the start,
// so there is no wait. The window is asked first; the device is cancelled directly if there is no
// window or it returns no future.
QFuture<bool> ShellController::CancelDeviceJob() {
    auto device = Globals::SelectedDevice();
    if (!device) return QtFuture::makeReadyFuture(true);
    // The window holds its controls until the wait is done.
    if (MainWindowInterface* window = MainWindow())
        if (std::optional<QFuture<bool>> wait = window->CancelSelectedDevice()) return *wait;
    return MediaDevice::cancelOnWorker(std::move(device));
}

// Does not scan itself but arms the main window's scan timer for a single run. A request before
// the launch is dropped silently; the other refusals are logged from scan debug level 1 up.
void ShellController::RequestScan(const QString& reason) {
    if (!Launched()) return;
    MainWindowInterface* window = MainWindow();
    if (window && window->ScanRunning()) {
        if (Globals::debugLevelScan >= 1)
            Logger::lg(QStringLiteral("Controller denied scan request from: ") + reason +
                       QStringLiteral(" (scan l\u00e4uft noch)"));
        return;
    }
    if (App::UpdateWindowOpen()) {
        if (Globals::debugLevelScan >= 1)
            Logger::lg(QStringLiteral("Controller denied scan request from: ") + reason +
                       QStringLiteral(" (app update fenster offen)"));
        return;
    }
    if (Globals::debugLevelScan >= 1)
        Logger::lg(QStringLiteral("Controller executes scan request from: ") + reason);
    if (window) {
        if (AppTimer* timer = window->Timer_iDevices_search()) timer->setMode(AppTimer::ModeSingle);
    }
}

void ShellController::ShowLicenseAgreement() {
    // The window is kept in App, so a later call reuses it.
    QWidget* window = qobject_cast<QWidget*>(App::LicenseAgreementWindow());
    if (!window) {
        window = WindowRegistry::create(WindowRegistry::LicenseAgreementWindow);
        App::setLicenseAgreementWindow(window);
    }
    if (QWidget* main = MainWindowWidget()) SystemUtils::window_centerOn(window, main);
    // The launch waits two seconds without events after this: the window must have drawn itself.
    SystemUtils::window_showDrawn(window);
}

void ShellController::ShowStartupHelp() {
    if (!StartupHelpWindow) return;
    if (StartupHelpWindow->isVisible()) return;
    if (QWidget* main = MainWindowWidget()) SystemUtils::window_centerOn(StartupHelpWindow, main);
    StartupHelpWindow->show();
}

void ShellController::ShowDiagnosticsWindow() {
    if (!DiagnosticsWindow) return;
    DiagnosticsWindow->show();
    // show() alone does not bring an already visible window to the front.
    DiagnosticsWindow->raise();
}

void ShellController::ShowToolsWindow() {
    auto device = Globals::SelectedDevice();
    if (device && device->TransferringF.load()) {
        showMessage(QStringLiteral("Transfer is running"),
                    QStringLiteral("The Tools are not available while a transfer is in progress."));
        return;
    }
    if (!ToolsWindow) ToolsWindow = WindowRegistry::create(WindowRegistry::ToolsWindow);
    if (ToolsWindow->isVisible()) return;
    if (QWidget* main = MainWindowWidget()) SystemUtils::window_centerOn(ToolsWindow, main);
    ToolsWindow->show();
    // Called by name because the registry may supply a window without this method. The lookup
    // needs the signature with its brackets, the call just the name.
    if (ToolsWindow->metaObject()->indexOfMethod("CountPrefixPlaylists()") >= 0)
        QMetaObject::invokeMethod(ToolsWindow, "CountPrefixPlaylists");
}

void ShellController::ShowTransferWizard() {
    auto device = Globals::SelectedDevice();
    if (!device) {
        showMessage(QStringLiteral("There's no device connected."),
                    QStringLiteral("Please connect an iPod, iPhone or iPad to transfer it's contents to iTunes."));
        return;
    }
    if (device->ReadingF.load()) {
        showMessage(QStringLiteral("The device is being read."),
                    QStringLiteral("Please wait until ") + device->DeviceName() + QStringLiteral(" has been read."));
        return;
    }
    if (!TransferWizardWindow) return;
    if (TransferWizardWindow->isVisible()) return;
    if (QWidget* main = MainWindowWidget()) SystemUtils::window_centerOn(TransferWizardWindow, main);
    TransferWizardWindow->show();
}

// The connection listener and the USB watcher are set up whatever value says; the scan period and
// the first scan depend on it.
void ShellController::setLaunched(bool value) {
    if (ExceptionReporter::debugMode.load() == 0) ShowStartupHelp();
    if (hooks_.connectionListener) hooks_.connectionListener();
    else MobileDeviceLink::MyIPhoneConnectionListener();
    usbWatcher_ = hooks_.makeUsbWatcher ? hooks_.makeUsbWatcher() : std::make_unique<USBDeviceWatcher>(Globals::Controller, 0, 0);
    // Must come before RequestScan below, which drops requests while Launched() is false.
    launched_ = value;
    if (value) {
        if (MainWindowInterface* window = MainWindow()) {
            // The period is set before the request below arms the same timer.
            if (AppTimer* timer = window->Timer_iDevices_search()) timer->setPeriod(1500);
        }
        RequestScan(QStringLiteral("Controller: app launched successfully"));
    }
}

bool ShellController::StartupHelpWindowVisible() const { return StartupHelpWindow && StartupHelpWindow->isVisible(); }
