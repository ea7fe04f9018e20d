// Ferrylark's program entry. Until the main window exists, it opens a message view, logs
// the launch and lists the disk-mode iPods it finds, so what works so far can be seen.
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>

#include "platform/memory/HeapTuning.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/SystemEnvironment.h"
#include "devices/IOSDevice.h"
#include "devices/IPodLink.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "devices/USBDeviceWatcher.h"
#include "core/AppController.h"
#include "core/Globals.h"
#include "readers/IOS7ItemReader.h"
#include "readers/IPodSqliteReader.h"
#include "readers/ITunesDBReader.h"
#include "readers/MediaLibraryReader.h"
#include "ui/widgets/MessageGridView.h"
#include "ui/widgets/QtTextMeasurer.h"
#include "ui/widgets/SystemUtilsWindows.h"

namespace {
// One scan as the device-scan timer will run it: iPods, shuffles, then iOS devices.
void scanDevices() {
    IPodLink::ScanIPods();
    IPodLink::ScanIPodShuffles();
    if (auto phone = MobileDeviceLink::Timed_Callback()) MediaDevice::Devices.push_back(phone);
    if (MediaDevice::Devices.empty()) {
        Logger::lg(QStringLiteral("No device connected."), QStringLiteral("toUser FontGrey"));
        return;
    }
    for (const auto& device : MediaDevice::Devices) {
        Logger::lg(QStringLiteral("Device: ") + device->DeviceName + QStringLiteral(" (") + device->DatabaseKind +
                       QStringLiteral(", ") + QString::number(device->CapacityGB, 'f', 1) + QStringLiteral(" GB)"),
                   QStringLiteral("toUser FontBlue"));
    }
}
// Until the application controller exists: every scan request (device notification,
// USB change) runs one scan a moment later, never two at once.
class InterimController : public AppController {
public:
    void RequestScan(const QString& reason) override {
        if (pending_) return;
        pending_ = true;
        QTimer::singleShot(1500, [this] {
            pending_ = false;
            safeCall(QStringLiteral("scan"), scanDevices);
        });
    }

private:
    bool pending_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    HeapTuning::reexecWithHugePages(argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrylark"));

    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    if (!constants->init()) return 1;
    QtTextMeasurer::install();
    SystemUtils::installWindowRaiser();

    QWidget window;
    window.setWindowTitle(constants->appName);
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new MessageGridView;
    layout->addWidget(grid);
    window.resize(720, 420);
    window.show();
    constants->logGrid = grid;

    InterimController controller;
    Globals::Controller = &controller;
    Globals::NotificationScansEnabled = true;
    std::unique_ptr<USBDeviceWatcher> usbWatcher;

    QTimer::singleShot(0, [&] {
        safeCall(QStringLiteral("launch"), [&] {
            Logger::lg(constants->appName + QStringLiteral(" ") + constants->version +
                           QStringLiteral(" (build ") + constants->build + QStringLiteral(")"),
                       QStringLiteral("toUser FontBig FontBold FontCentered"));
            Logger::lg(QStringLiteral("This build finds disk-mode iPods, shuffles and iOS devices and can read "
                                      "their databases (see bench/read_device); the main window and transfers "
                                      "are not in it yet."),
                       QStringLiteral("toUser"));
            Logger::lg(QStringLiteral("Log file: ") + constants->logFile.posixPath(), QStringLiteral("toUser FontGrey"));
            // Each database kind starts its own reader.
            ITunesDBReader::registerStarters();
            IPodSQLiteReader::registerStarter();
            IOS7ItemReader::registerReaders();
            MediaLibraryReader::registerStarter();
            if (MobileDeviceLink::Load_DLL_Functions()) MobileDeviceLink::MyIPhoneConnectionListener();
            usbWatcher = std::make_unique<USBDeviceWatcher>();
            scanDevices();
        });
    });
    const int rc = app.exec();
    Globals::Controller = nullptr;
    return rc;
}
