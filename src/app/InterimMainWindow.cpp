/*
 * Builds a plain main window, a device popup above a log grid, and drives it with a scan timer and
 * two fade timers. A scan asks the device links for devices, then rebuilds the popup from the
 * shared MediaDevice::Devices and logs the result. Both fades and SetTransparency work on one
 * level, transparency_, from 0 (opaque) to 255 (invisible). Closing the window only requests a
 * quit; the close itself is accepted once App::Quitting is set.
 */
#include "app/InterimMainWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenuBar>
#include <QVBoxLayout>
#include <algorithm>

#include "core/App.h"
#include "core/AppController.h"
#include "core/AppTimer.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "devices/IOSDevice.h"
#include "devices/IPodLink.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/MessageGridView.h"

namespace {
// Platforms without window opacity (offscreen) warn on every change.
void setOpacity(QWidget* w, double value) {
    // Read once, at the first call, so the application object must exist by then.
    static const bool supported = QGuiApplication::platformName() != QLatin1String("offscreen");
    if (supported) w->setWindowOpacity(value);
}
}  // namespace

InterimMainWindow::InterimMainWindow() {
    setObjectName(QStringLiteral("MainWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(MainMenuBar::Instance().buildFor(this));
    devicePopup_ = new QComboBox(this);
    devicePopup_->setObjectName(QStringLiteral("DevicePopup"));
    layout->addWidget(devicePopup_);
    // Created without a parent; addWidget below gives it to the window, which then deletes it.
    grid_ = new MessageGridView;
    grid_->setObjectName(QStringLiteral("LogView"));
    layout->addWidget(grid_);
    resize(720, 420);

    scanTimer_ = std::make_unique<AppTimer>(QStringLiteral("Timer_iDevices_search"), 1500,
                                            [this](AppTimer&) { scan(); });
    launchFade_ = std::make_unique<AppTimer>(QStringLiteral("LaunchFadeTimer"), 1, [this](AppTimer& t) {
        transparency_ = std::max(0, transparency_ - 1);
        // Level 51 gives 1 - 51/255 = 0.8 opacity.
        setOpacity(this, 1.0 - transparency_ / 255.0);
        // A quit also ends the fade-in, since this timer would count down the same level that the
        // quit fade counts up.
        if (transparency_ == 0 || App::Quitting.load()) {
            setOpacity(this, 1.0);
            t.setMode(AppTimer::ModeOff);
        }
    });
    quitFade_ = std::make_unique<AppTimer>(QStringLiteral("QuitFadeTimer"), 1, [this](AppTimer& t) {
        transparency_ = std::min(255, transparency_ + 1);
        setOpacity(this, 1.0 - transparency_ / 255.0);
        if (transparency_ == 255) t.setMode(AppTimer::ModeOff);
    });
    // Sets only the level, so the first launch tick goes to 254, an opacity of about 0.004.
    transparency_ = 255;
}

InterimMainWindow::~InterimMainWindow() = default;

void InterimMainWindow::SetTransparency(int level) {
    transparency_ = std::clamp(level, 0, 255);
    setOpacity(this, 1.0 - transparency_ / 255.0);
}

MessageGrid* InterimMainWindow::LogView() { return grid_; }

// Every mode except exactly "hide" shows the grid, an empty one included.
void InterimMainWindow::ShowLogPane(const QString& mode) { grid_->setVisible(mode != QLatin1String("hide")); }

void InterimMainWindow::AddMenuHandlers(MenuCommandRouter& router) {
    router.addHandler(QStringLiteral("SelectAllItem"), [this] {
        if (grid_->hasFocus()) grid_->selectAll();
        // Answers false even after selecting, unlike the handlers below, which answer true even
        // when there is no controller.
        return false;
    }, this);
    router.setEnabler(QStringLiteral("SelectAllItem"), [this] { return grid_->hasFocus(); }, this);
    router.addHandler(QStringLiteral("StartupHelpItem"), [] {
        if (AppController* c = Globals::Controller.load()) c->ShowStartupHelp();
        return true;
    }, this);
    router.addHandler(QStringLiteral("ToolsItem"), [] {
        if (AppController* c = Globals::Controller.load()) c->ShowToolsWindow();
        return true;
    }, this);
    router.addHandler(QStringLiteral("TransferWizardItem"), [] {
        if (AppController* c = Globals::Controller.load()) c->ShowTransferWizard();
        return true;
    }, this);
}

void InterimMainWindow::closeEvent(QCloseEvent* event) {
    if (!App::Quitting.load()) {
        // Closing the main window quits the program, through the application's close request.
        event->ignore();
        // The quit event reaches Application::event, which runs the quit sequence; this window
        // stays open meanwhile.
        QCoreApplication::quit();
        return;
    }
    event->accept();
}

void InterimMainWindow::scan() {
    scanRunning_ = true;
    IPodLink::ScanIPods();
    IPodLink::ScanIPodShuffles();
    if (auto phone = MobileDeviceLink::Timed_Callback()) MediaDevice::Devices.push_back(phone);
    // Cleared only after the links have run, then refilled in list order; the previous selection
    // is lost.
    devicePopup_->clear();
    if (MediaDevice::Devices.empty()) {
        devicePopup_->addItem(QStringLiteral("No device connected"), QStringLiteral("No device connected"));
        Logger::lg(QStringLiteral("No device connected."), QStringLiteral("toUser FontGrey"));
    }
    for (const auto& device : MediaDevice::Devices) {
        devicePopup_->addItem(device->DeviceName);
        // Capacity is rounded to one decimal: 7.96 is logged as 8.0 GB.
        Logger::lg(QStringLiteral("Device: ") + device->DeviceName + QStringLiteral(" (") + device->DatabaseKind +
                       QStringLiteral(", ") + QString::number(device->CapacityGB, 'f', 1) + QStringLiteral(" GB)"),
                   QStringLiteral("toUser FontGrey"));
    }
    scanRunning_ = false;
}
