// Shows the startup guide and, beside a fixed pointer position, the help tag of a topic,
// for looking at them on a screen: help_windows_demo [topic] [width];
// "wizard" or "tools" as the topic shows that window instead.
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "ui/widgets/QtTextMeasurer.h"
#include "ui/windows/HelpTagWindow.h"
#include "ui/windows/StartupHelpWindow.h"
#include "ui/windows/ToolsWindow.h"
#include "ui/windows/TransferWizardWindow.h"

int main(int argc, char** argv) {
    // Its log file and folders stay out of the user's own.
    QTemporaryDir home;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(var, (home.path() + '/' + var).toLocal8Bit());
    QApplication app(argc, argv);
    const QString topic = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("CategoryView_");
    const int width = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 520;

    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    if (!constants->init()) return 3;
    Logger::setOnlineCheck([] { return false; });
    QtTextMeasurer::install();

    if (topic == QLatin1String("wizard")) {
        TransferWizardWindow wizard;
        wizard.move(20, 20);
        wizard.show();
        return app.exec();
    }
    if (topic == QLatin1String("tools")) {
        ToolsWindow tools;
        tools.move(20, 20);
        tools.show();
        tools.CountPrefixPlaylists();
        return app.exec();
    }
    StartupHelpWindow guide;
    guide.move(20, 20);
    guide.show();
    HelpTagWindow::setPointerSource([] { return QPoint(740, 300); });
    QTimer::singleShot(300, [&] { HelpTagWindow::showTopic(width, topic); });
    return app.exec();
}
