// Shows one of the support, about, preferences or update windows for a look (screenshots
// under Xvfb): support_windows_demo License|About|Preferences|Diagnostics|Update|Report
// Run it with HOME pointing at a scratch folder.
#include <QApplication>
#include <QTimer>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/SystemEnvironment.h"
#include "core/TextConstants.h"
#include "settings/Prefs.h"
#include "ui/windows/AboutWindow.h"
#include "ui/windows/DiagnosticsWindow.h"
#include "ui/windows/LicenseAgreementWindow.h"
#include "ui/windows/PreferencesWindow.h"
#include "ui/windows/Support/ReportFilesWindow.h"
#include "ui/windows/UpdateWindow.h"
#include "update/Updater.h"

// Sets up the constants, preferences and environment, then builds the one window the first
// argument names and runs the event loop until a timer ends it. With no name, or one that matches
// no branch, the About window is shown.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    constants->init();
    auto prefs = std::make_shared<Prefs>();
    // The file name and version come from the constants, so those have to be set up before the
    // preferences are read.
    prefs->PrefsRead(constants->prefsFile, constants->prefsVersion);
    App::setPrefs(prefs);
    App::setEnvironment(std::make_shared<SystemEnvironment>());
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("About");
    QWidget* w = nullptr;
    if (which == QStringLiteral("License")) {
        w = new LicenseAgreementWindow;
    } else if (which == QStringLiteral("Preferences")) {
        // No main window exists here, so the rebuilder is an empty function.
        PreferencesWindow::setSidebarRebuilder([] {});
        w = new PreferencesWindow;
    } else if (which == QStringLiteral("Diagnostics")) {
        w = new DiagnosticsWindow;
    } else if (which == QStringLiteral("Update")) {
        UpdateInfo info;
        info.version = QStringLiteral("4.9.44");
        info.build = QStringLiteral("0060");
        // The offered update is made up from literals, which gives the window a version, a build
        // and notes to show.
        auto updater = std::make_shared<Updater>(
            info, QStringLiteral("What is new in 4.9.44:\n- Faster reading of large iPod libraries\n- Fixes for iOS 8 playlists"), Services::program());
        w = new UpdateWindow(updater);
    } else if (which == QStringLiteral("Report")) {
        // This composer ignores the message and answers with a fixed text.
        ReportFiles::setComposer([](const Mail::Message&, const QString&, bool*) { return QStringLiteral("true"); });
        w = new ReportFiles(UIText::SupportEmailBody());
    } else {
        w = new AboutWindow;
    }
    w->move(40, 40);
    w->show();
    // The optional second argument is the time in milliseconds until the quit. Text that is not a
    // number becomes 0, which quits as soon as the loop runs.
    QTimer::singleShot(argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 8000, &app, &QApplication::quit);
    return app.exec();
}
