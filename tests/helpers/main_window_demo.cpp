// Shows the main window as the launch leaves it, with a few log lines, and saves a
// picture of it: main_window_demo <png path> [width height].
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/SystemEnvironment.h"
#include "settings/Prefs.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/QtTextMeasurer.h"

int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(var, (home.path() + '/' + var).toLocal8Bit());
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);

    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    if (!constants->init()) return 3;
    Logger::setOnlineCheck([] { return false; });
    QtTextMeasurer::install();
    auto prefs = std::make_shared<Prefs>();
    if (!prefs->PrefsRead(QStringLiteral("Vers1"))) return 4;
    App::setPrefs(prefs);
    App::setEnvironment(std::make_shared<SystemEnvironment>());

    MainWindow window;
    window.setWindowTitle(constants->appName);
    if (argc > 3) window.setContentSize(QSize(QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]).toInt()));
    constants->logGrid = window.LogView();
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
