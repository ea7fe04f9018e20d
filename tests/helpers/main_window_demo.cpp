// Shows the main window as the launch leaves it, with a few log lines, and saves a
// picture of it: main_window_demo <png path> [width height].
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "../support/WindowScene.h"
#include "compare/ComparisonSetup.h"
#include "devices/MediaDevice.h"
#include "platform/system/SystemServices.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "ui/main/MainWindow.h"
#include "update/VersionCheckThread.h"

int main(int argc, char** argv) {
    SystemServices::install();  // D-Bus, udev and phones, as the program has them
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    MediaDevice::installPlaceholders(DeviceLayer::program());  // #DeviceName#, #DeviceType#
    DeviceLayer::program().setChosenDevice(Globals::SelectedDevice);  // of the window's chosen device
    VersionCheckThread::installPlaceholder(Services::program());  // #AvailableVersion#
    QTemporaryDir home;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(var, (home.path() + '/' + var).toLocal8Bit());
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);

    if (const int failed = prepareWindowScene()) return failed;

    MainWindow window;
    window.setWindowTitle(App::Constants()->appName);
    if (argc > 3) window.setContentSize(QSize(QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]).toInt()));
    App::Constants()->logGrid = window.LogView();
    window.DevicePopup()->AddRow(QStringLiteral("No device connected"), QStringLiteral("No device connected"));
    window.show();
    Logger::lg(QStringLiteral("Welcome to Ferrylark"), QStringLiteral("toUser FontBig FontBold FontCentered"));
    Logger::lg(QStringLiteral("Connect your iPod or iPhone."), QStringLiteral("toUser"));

    QTimer::singleShot(1500, [&] {
        window.grab().save(out);
        app.quit();
    });
    return app.exec();
}
