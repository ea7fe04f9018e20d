// Live resizing of the main window with a long log: 200 resize events of changing width
// over 10,000 log rows. Prints the time the resizes take, the settings writes they cause
// and the time until every log row has its fitted height once the program is idle.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

#include "../tests/support/WindowScene.h"
#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "devices/DeviceLayer.h"
#include "ui/main/MainWindow.h"

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    ToolArguments args(argc, argv, "usage: bench_window_resize");
    args.expect(0, 0);
    if (!args.ok()) return args.refuse();
    QTemporaryDir home;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(var, (home.path() + '/' + var).toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (const int failed = prepareWindowScene()) return failed;

    constexpr int Rows = 10000, Resizes = 200;
    MainWindow w;
    const QString longText = QStringLiteral("The transfer of this item took a while because the device was busy ").repeated(3);
    for (int i = 0; i < Rows; ++i)
        w.LogView()->appendRow(i % 4 ? QStringLiteral("Copied item %1").arg(i) : longText, LineStyle{}, 19, 0);
    w.RestoreWindowPosition();
    w.show();
    QCoreApplication::processEvents();
    const int writesBefore = w.positionWrites();

    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < Resizes; ++i) w.setContentSize(QSize(920 + (i * 7) % 600, 700));
    const qint64 resizeMs = clock.elapsed();

    clock.restart();
    while (!w.logRowsFitted() && clock.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const qint64 fitMs = clock.elapsed();
    const qint64 settle = 400;
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < settle) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const int writes = w.positionWrites() - writesBefore;

    std::printf("resizes=%d log_rows=%d resize_seconds=%.3f settings_writes=%d idle_fit_seconds=%.3f rows_fitted=%s\n",
                Resizes, Rows, resizeMs / 1000.0, writes, fitMs / 1000.0, w.logRowsFitted() ? "yes" : "no");
    std::printf("targets: resize_seconds < 1.000 %s, settings_writes <= 2 %s\n", resizeMs < 1000 ? "met" : "MISSED",
                writes <= 2 ? "met" : "MISSED");
    return 0;
}
