// Shows the main window with a device's All Media in the media list, sorted by "Name",
// some rows grey (in iTunes) and one red (failed), and typed search text; saves a picture:
// media_list_demo <png path> [search text].
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "../fixtures/ModelBuilder.h"
#include "compare/ComparisonSetup.h"
#include "devices/MediaDevice.h"
#include "platform/system/SystemServices.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/SystemEnvironment.h"
#include "settings/Prefs.h"
#include "ui/main/GridFiller.h"
#include "ui/main/MainWindow.h"
#include "update/VersionCheckThread.h"

#include <QTreeView>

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
    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    constants->init();
    Logger::setOnlineCheck([] { return false; });
    Logger::setReportSender([](const QString&) {});
    auto prefs = std::make_shared<Prefs>();
    prefs->PrefsRead(constants->prefsFile, constants->prefsVersion);
    App::setPrefs(prefs);
    App::setEnvironment(std::make_shared<SystemEnvironment>());
    prefs->setShowOnlyMissingContent(true);
    prefs->setShowExistingItemsInGreyF(true);

    fixtures::DeviceBuilder dev;
    const char* names[] = {"Yesterday", "<b>Bold</b> title", "Abba medley", "Zebra", "Morning", "Évora", "apple"};
    int n = 0;
    for (int round = 0; round < 6; ++round) {
        for (const char* name : names) {
            auto i = dev.item(QString::fromUtf8(name) + QStringLiteral(" %1").arg(round), QStringLiteral("Artist %1").arg(n % 5),
                              QStringLiteral("Album %1").arg(n % 3), QStringLiteral("Pop"), 1 + n % 2);
            i->totalTimeText = QStringLiteral("%1:%2").arg(2 + n % 4).arg(n * 7 % 60, 2, 10, QLatin1Char('0'));
            i->size = 3000000ull + 700000ull * n;
            i->trackNumber = n % 12;
            i->trackCount = 12;
            i->year = n % 4 ? 1990 + n : 0;
            i->inITunes = n % 5 == 0;
            if (n == 3) i->transferStatus = "failed";
            ++n;
        }
    }
    Globals::setSelectedDevice(dev.device);
    MainWindow w;
    w.show();
    w.resize(1100, 700);
    // The sidebar's first node (All Media), as a click selects it.
    w.BuildSidebar(QString());
    w.CategoryView()->selectionModel()->select(w.CategoryView()->model()->index(0, 0),
                                               QItemSelectionModel::ClearAndSelect);
    w.ContentView()->Event_ColumnHeaderClick(2);
    if (argc > 2) {
        w.SearchText()->setEnabled(true);
        w.SearchText()->setText(QString::fromLocal8Bit(argv[2]));
    }
    QTimer::singleShot(1500, [&] {
        const bool saved = w.grab().save(out);
        // The main window turns a close into the program's quit sequence; a demo just ends.
        std::fflush(nullptr);
        std::_Exit(saved ? 0 : 1);
    });
    return app.exec();
}
