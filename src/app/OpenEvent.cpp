/*
 * Builds the program's long-lived objects in a fixed order, hands them to App and Globals, creates
 * the windows hidden and then runs the launch. Later steps use what earlier ones stored: the
 * settings need the constants' path and version, and the windows go to the controller. step_ is
 * updated before the work it names, so a failure message or exception report tells how far the
 * start had come. Where a hook is set it replaces the program's own call.
 */
#include "app/OpenEvent.h"

#include <QAction>
#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

#include "app/AppLauncher.h"
#include "app/ShellController.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/SpecialFolders.h"
#include "core/SystemEnvironment.h"
#include "itunes/ITunesBridge.h"
#include "settings/Prefs.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/MainWindowInterface.h"
#include "ui/widgets/WindowRegistry.h"
#include "update/VersionCheckThread.h"

// Constructor and destructor are defined here because destroying the unique_ptr member needs the
// complete AppLauncher, which the header just forward-declares.
OpenEvent::OpenEvent() = default;
OpenEvent::~OpenEvent() = default;

void OpenEvent::fail() {
    failed_ = true;
    QString logFile;
    // The constants are registered before they are initialised, so they may exist with logFile
    // still null; the logs folder then supplies the path.
    if (AppConstants* c = App::Constants(); c && !c->logFile.isNull()) logFile = c->logFile.posixPath();
    else logFile = SpecialFolders::logs().posixPath() + QStringLiteral("/Ferrylark5.log");
    if (hooks_.fatal) {
        hooks_.fatal(step_, logFile);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Ferrylark"),
                    QStringLiteral("Ferrylark could not start (step \"") + step_ +
                        QStringLiteral("\").\nThe log file may tell more: ") + logFile,
                    QMessageBox::Ok);
    // Keeps Qt from reading markup into the step name or the path.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    QCoreApplication::exit(1);
}

bool OpenEvent::Event_Open() {
    const QString logName = QStringLiteral("App Open");
    step_ = QStringLiteral("start");
    try {
        // 1: the quit timer exists with the application object (QuitSequence).
        // 2
        Globals::NotificationScansEnabled = true;
        // 3
        if (QAction* quitMenu = MainMenuBar::Instance().QuitMenu()) quitMenu->setVisible(false);
        // 4
        step_ = QStringLiteral("apc (lai)");
        auto constants = std::make_shared<AppConstants>();
        // Registered before init() runs, so that fail() can already ask App for a log path that
        // init() managed to set.
        App::setConstants(constants);
        const bool ok = hooks_.initConstants ? hooks_.initConstants(*constants) : constants->init();
        if (!ok) {
            fail();
            return false;
        }
        // 5
        step_ = QStringLiteral("fle (lai)");
        Logger::lg(QStringLiteral("\n\n\n\n\n\nI launch, therefore I am! Look, I even have feelings, lots of them, "
                                  "and most are good ones: "
                                  ":-) :-} :-| :-{ :-( :-/ ;-) .-) :-D :-DD :-DDD :-* :-O :-{} :-= :-# ':-) *-) ;-D"));
        // 6
        step_ = QStringLiteral("pr (lai)");
        auto prefs = std::make_shared<Prefs>();
        App::setPrefs(prefs);
        prefs->onLicenseAccepted(scanOnLicenseSave(Globals::Controller));
        const bool read = hooks_.prefsRead ? hooks_.prefsRead(*prefs, constants->prefsVersion)
                                           : prefs->PrefsRead(constants->prefsFile, constants->prefsVersion);
        if (!read) {
            ExceptionReporter::logLeftEarly(logName, step_);
            fail();
            return false;
        }
        // 7
        step_ = QStringLiteral("ci (lai)");
        auto* controller = new ShellController;
        Globals::Controller = controller;
        // 8
        step_ = QStringLiteral("it (lai)");
        Globals::setITunes(hooks_.makeITunes ? hooks_.makeITunes() : std::make_shared<ITunesBridge>(DeviceLayer::program()));
        // 9
        step_ = QStringLiteral("en (lai)");
        App::setEnvironment(std::make_shared<SystemEnvironment>());
        // 10
        step_ = QStringLiteral("wi (lai)");
        MainWindowInterface* main = hooks_.makeMainWindow ? hooks_.makeMainWindow() : WindowRegistry::createMainWindow();
        if (!main) main = new MainWindow;  // a caller that registered no windows still gets the real one
        controller->setMainWindow(main);
        main->AddMenuHandlers(MenuCommandRouter::instance());
        // Gives null when no window comes back for the name. The controller then holds that null,
        // and its Show methods test for it.
        auto make = [&](const QString& name) {
            QWidget* w = hooks_.makeWindow ? hooks_.makeWindow(name) : WindowRegistry::create(name);
            if (w) w->hide();
            return w;
        };
        controller->MetadataOptionsWindow = make(WindowRegistry::MetadataOptionsWindow);
        controller->DiagnosticsWindow = make(WindowRegistry::DiagnosticsWindow);
        controller->TransferWizardWindow = make(WindowRegistry::TransferWizardWindow);
        controller->ToolsWindow = make(WindowRegistry::ToolsWindow);
        controller->StartupHelpWindow = make(WindowRegistry::StartupHelpWindow);
        App::FastQuit = false;
        // 11
        step_ = QStringLiteral("al (lai)");
        launcher_ = std::make_unique<AppLauncher>();
        // 12
        step_ = QStringLiteral("fc (lai)");
        App::setVersionCheck(std::make_shared<VersionCheckThread>(Services::program()));
        // 13
        step_ = QStringLiteral("wk (lai)");
        if (hooks_.launch) hooks_.launch(*launcher_);
        else launcher_->AppLaunch();
        // A launch that did not get as far as Launched() keeps its launcher, which Launcher()
        // still hands out.
        if (controller->Launched()) launcher_.reset();
        // A quit begun during the launch counts as success even without a visible window, because
        // the program must go on for the quit timer to tick through its steps. Without a quit, a
        // hidden main window would leave the user a running program they cannot reach.
        if (!App::Quitting.load()) {
            QWidget* w = controller->MainWindowWidget();
            if (!w || !w->isVisible()) {
                fail();
                return false;
            }
        }
        return true;
    } catch (const EndException&) {
        // Ends without fail(): no failure message appears and failed() stays false.
        QCoreApplication::quit();
        return false;
    } catch (const ThreadEndException&) {
        return false;
    } catch (const RuntimeException& e) {
        ExceptionReporter::HandleException(e, logName, step_, true, true, true);
    } catch (const std::exception& e) {
        ExceptionReporter::HandleException(toRuntimeException(e), logName, step_, true, true, true);
    }
    // Reached after an exception has been reported. During a quit the failure message is left out
    // and the end is left to the quit steps.
    if (!App::Quitting.load()) fail();
    return false;
}
