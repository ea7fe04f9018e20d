// Ferrylark's program entry. Until the main window exists, it opens a message view, logs
// the launch and lists the disk-mode iPods it finds, so what works so far can be seen.
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/SystemEnvironment.h"
#include "platform/ipod/IPodFramework.h"
#include "ui/widgets/MessageGridView.h"
#include "ui/widgets/QtTextMeasurer.h"
#include "ui/widgets/SystemUtilsWindows.h"

namespace {
void listIPods() {
    auto framework = IPodFramework::current();
    std::optional<QList<IPodRef>> list;
    if (framework->iPodCopyConnected(list) != 0 || !list || list->isEmpty()) {
        Logger::lg(QStringLiteral("No disk-mode iPod is mounted."), QStringLiteral("toUser FontGrey"));
        return;
    }
    for (const IPodRef& ipod : *list) {
        const QString name = framework->iPodCopyName(ipod).value_or(QStringLiteral("iPod"));
        const QString mount = framework->iPodCopyMountpoint(ipod).value_or(QString());
        Logger::lg(QStringLiteral("iPod found: ") + name + QStringLiteral(" at ") + mount,
                   QStringLiteral("toUser FontBlue"));
    }
}
}  // namespace

int main(int argc, char** argv) {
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

    QTimer::singleShot(0, [&] {
        safeCall(QStringLiteral("launch"), [&] {
            Logger::lg(constants->appName + QStringLiteral(" ") + constants->version +
                           QStringLiteral(" (build ") + constants->build + QStringLiteral(")"),
                       QStringLiteral("toUser FontBig FontBold FontCentered"));
            Logger::lg(QStringLiteral("This build logs, reports and finds disk-mode iPods; the main window, "
                                      "device reading and transfers are not in it yet."),
                       QStringLiteral("toUser"));
            Logger::lg(QStringLiteral("Log file: ") + constants->logFile.posixPath(), QStringLiteral("toUser FontGrey"));
            listIPods();
        });
    });
    return app.exec();
}
