#include "app/Application.h"

#include <QAction>
#include <QApplicationStateChangeEvent>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/OpenEvent.h"
#include "app/QuitSequence.h"
#include "app/RegisterWindows.h"
#include "app/ShellController.h"
#include "app/UnhandledException.h"
#include "compare/ComparisonSetup.h"
#include "devices/MediaDevice.h"
#include "platform/system/SystemServices.h"
#include "core/App.h"
#include "core/AppController.h"
#include "core/DriveLook.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/SafeCall.h"
#include "core/SystemEnvironment.h"
#include "core/SystemUtils.h"
#include "core/Work.h"
#include "devices/IPodLink.h"
#include "devices/MobileDeviceLink.h"
#include "platform/keyboard/Keyboard.h"
#include "readers/IOS7ItemReader.h"
#include "readers/IPodSqliteReader.h"
#include "readers/ITunesDBReader.h"
#include "readers/MediaLibraryReader.h"
#include "ui/widgets/AppIcon.h"
#include "ui/widgets/CompanionWindows.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/QtTextMeasurer.h"
#include "ui/widgets/SystemUtilsWindows.h"
#include "ui/widgets/WindowRegistry.h"
#include "update/UpdateInstall.h"
#include "update/VersionCheckThread.h"

namespace {
int g_signalFd[2] = {-1, -1};
QString g_bundleOverride;

void onUnixSignal(int sig) {
    const char c = static_cast<char>(sig);
    if (g_signalFd[0] >= 0) (void)!::write(g_signalFd[0], &c, 1);
}

// Takes every window of the program off the screen and lets go of the display, for a
// process the kernel may go on holding after its end (a thread in a call on a drive that
// stopped answering keeps every file open, the display's connection too, so the server
// would keep showing its windows). Nothing is deleted (a widget's destructor may wait on
// that thread) and nothing waits for an answer.
// The windows are hidden and the display told at once (`letGo` false), before the end waits
// for work behind them; with `letGo` the native windows go and the display connection ends.
void offScreen(bool letGo) {
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    if (letGo)
        for (QWindow* w : QGuiApplication::topLevelWindows()) w->destroy();
#if QT_CONFIG(xcb)
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    // libxcb is bound by name: the program does not link it, and Qt's xcb plugin has it
    // loaded already wherever there is a connection.
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (!xcb) return;
    using Call = int (*)(xcb_connection_t*);
    const auto flush = reinterpret_cast<Call>(::dlsym(xcb, "xcb_flush"));
    const auto fileDescriptor = reinterpret_cast<Call>(::dlsym(xcb, "xcb_get_file_descriptor"));
    if (flush) flush(connection);
    // The server drops a client whose connection ends, and every window it still has.
    if (letGo)
        if (const int fd = fileDescriptor ? fileDescriptor(connection) : -1; fd >= 0) ::shutdown(fd, SHUT_RDWR);
    ::dlclose(xcb);
#endif
}
void letGoOfScreen() { offScreen(true); }

// Opens the kept window again, or a new one from the registry.
bool openSingle(QPointer<QWidget>& kept, const QString& name) {
    if (WindowRegistry::IsOpen(name) && kept) {
        kept->show();
        kept->raise();
        kept->activateWindow();
        return true;
    }
    kept = WindowRegistry::create(name);
    kept->show();
    kept->raise();
    return true;
}
}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Ferrylark"));
    setDesktopFileName(QStringLiteral("com.ferrylark.Ferrylark"));
    setQuitOnLastWindowClosed(false);
    quit_ = std::make_unique<QuitSequence>();
    open_ = std::make_unique<OpenEvent>();
    UnhandledException::install();
    installSignalHandlers();
}

Application::~Application() {
    if (g_signalFd[0] >= 0) {
        ::close(g_signalFd[0]);
        ::close(g_signalFd[1]);
        g_signalFd[0] = g_signalFd[1] = -1;
    }
}

Application* Application::instance() { return qobject_cast<Application*>(QCoreApplication::instance()); }

bool Application::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    safeCall(QStringLiteral("event"), [&] { result = QApplication::notify(receiver, event); });
    return result;
}

bool Application::event(QEvent* e) {
    if (e->type() == QEvent::Quit) {
        // Every quit goes through the close request, which refuses it until the quit
        // sequence has run; its last step ends the loop itself.
        if (Event_CancelClose()) {
            e->ignore();
            return true;
        }
        return true;
    }
    if (e->type() == QEvent::ApplicationStateChange) {
        // The toolkit sends it to the application object whenever the program becomes the
        // active one or stops being it.
        if (static_cast<QApplicationStateChangeEvent*>(e)->applicationState() == Qt::ApplicationActive)
            Event_Activate();
        else
            Event_Deactivate();
    }
    return QApplication::event(e);
}

void Application::installSignalHandlers() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalFd) != 0) return;
    ::fcntl(g_signalFd[0], F_SETFL, O_NONBLOCK);
    ::fcntl(g_signalFd[1], F_SETFL, O_NONBLOCK);
    signalNotifier_ = new QSocketNotifier(g_signalFd[1], QSocketNotifier::Read, this);
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this] { onSignal(); });
    struct sigaction sa {};
    sa.sa_handler = onUnixSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

void Application::onSignal() {
    char c = 0;
    while (::read(g_signalFd[1], &c, 1) == 1) {
        Logger::lg(QStringLiteral("Signal ") + QString::number(static_cast<int>(c)) +
                   QStringLiteral(" received: quitting."));
        Event_CancelClose();
    }
}

void Application::Event_Activate() { App::IsActive = true; }
void Application::Event_Deactivate() { App::IsActive = false; }
bool Application::Event_CancelClose() { return quit_->Event_CancelClose(); }

void Application::Event_Open() {
    open_->Event_Open();
}

AppTimer* Application::QuitTimer() const { return quit_->QuitTimer(); }
QAction* Application::QuitMenu() const { return MainMenuBar::Instance().QuitMenu(); }

bool Application::UpdateMenu_Action() {
    if (AppController* c = Globals::Controller.load()) c->CheckForUpdate(true, false);
    return true;
}

void Application::setBundleFolderForTests(const QString& folder) { g_bundleOverride = folder; }
void Application::resetQuitForTests() { quit_ = std::make_unique<QuitSequence>(); }

QString Application::knownIssuesPath() {
    if (!g_bundleOverride.isEmpty())
        return g_bundleOverride + QStringLiteral("/Contents/Resources/Docs/Ferrylark_-_Known_Issues.html");
    QString bundle = QCoreApplication::applicationDirPath();
    try {
        bundle = App::Environment()->appBundle().posixPath();
    } catch (const RuntimeException&) {
    }
    return bundle + QStringLiteral("/Contents/Resources/Docs/Ferrylark_-_Known_Issues.html");
}

bool Application::KnownIssuesMenu_Action() {
    const QString name = QStringLiteral("Ferrylark_-_Known_Issues.html");
    const QString path = knownIssuesPath();
    if (!QFileInfo(path).isFile()) {
        Logger::lg(QStringLiteral("Could not find the help file: ") + name, QStringLiteral("toUser FontRed sendErrMsg"));
        return true;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return true;
}

bool Application::HomepageMenu_Action() {
    AppConstants* c = App::Constants();
    const QUrl url(c ? c->homepageURL : QString());
    if (!c || url.host().isEmpty() || url.host().endsWith(QLatin1String(".invalid"))) {
        Logger::lg(QStringLiteral("No homepage is configured in this build."), QStringLiteral("toUser FontGrey"));
        return true;
    }
    QDesktopServices::openUrl(url);
    return true;
}

bool Application::AboutMenu_Action() { return openSingle(aboutWindow_, WindowRegistry::AboutWindow); }
bool Application::PreferencesMenu_Action() { return openSingle(preferencesWindow_, WindowRegistry::PreferencesWindow); }

bool Application::EmailMenu_Action() {
    if (WindowRegistry::IsOpen(WindowRegistry::ReportFiles)) return true;
    QWidget* w = WindowRegistry::create(WindowRegistry::ReportFiles);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    return true;
}

bool Application::LicenseMenu_Action() {
    if (AppController* c = Globals::Controller.load()) c->ShowLicenseAgreement();
    return true;
}

void ApplicationAddMenuHandlers(Application& app) {
    MenuCommandRouter& r = MenuCommandRouter::instance();
    Application* a = &app;
    r.addHandler(QStringLiteral("UpdateItem"), [a] { return a->UpdateMenu_Action(); });
    for (const char* name : {"KnownIssuesItem", "KnownIssuesItem2", "KnownIssuesItem3", "KnownIssuesItem4"})
        r.addHandler(QString::fromLatin1(name), [a] { return a->KnownIssuesMenu_Action(); });
    r.addHandler(QStringLiteral("HomepageItem"), [a] { return a->HomepageMenu_Action(); });
    r.addHandler(QStringLiteral("AboutItem"), [a] { return a->AboutMenu_Action(); });
    r.addHandler(QStringLiteral("EmailItem"), [a] { return a->EmailMenu_Action(); });
    r.addHandler(QStringLiteral("LicenseItem"), [a] { return a->LicenseMenu_Action(); });
    r.addHandler(QStringLiteral("PreferencesItem"), [a] { return a->PreferencesMenu_Action(); });
}

void startApplication(Application& app) {
    SystemServices::install();  // power, volumes, USB notices and phones through the system's services
    QApplication::setWindowIcon(AppIcon::icon());
    QtTextMeasurer::install();
    SystemUtils::installWindowRaiser();
    CompanionWindows::install([]() -> QWidget* {
        ShellController* c = ShellController::current();
        return c ? c->MainWindowWidget() : nullptr;
    });
    Keyboard::setCurrent(std::make_shared<X11Keyboard>(
        []() -> std::optional<bool> {
            return (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) != 0;
        },
        QGuiApplication::platformName(), [](const QString& text) { Logger::lg(text); }));
    MainMenuBar::Instance();
    ApplicationAddMenuHandlers(app);
    registerAllWindows();
    // The devices found are made in the program's device layer, which knows the window's
    // chosen device.
    DeviceLayer& devices = DeviceLayer::program();
    devices.setChosenDevice(Globals::SelectedDevice);
    IPodLink::useLayer(devices);
    MobileDeviceLink::useLayer(devices);
    // Each device gets its comparison, and a read ends with the library step.
    ComparisonSetup::install(devices);
    // The device's and the update's placeholders in texts.
    MediaDevice::installPlaceholders(devices);
    VersionCheckThread::installPlaceholder(Services::program());
    // Each database kind starts its own reader.
    ITunesDBReader::registerStarters(devices);
    IPodSQLiteReader::registerStarter(devices);
    IOS7ItemReader::registerReaders();
    MediaLibraryReader::registerStarter(devices);
    QTimer::singleShot(0, &app, [&app] { safeCall(QStringLiteral("App Open"), [&app] { app.Event_Open(); }); });
}

bool finishApplication() {
    // A version check still asking the server ends here, while Qt still exists.
    App::setVersionCheck(nullptr);
    QDeadlineTimer bound(kWorkAtExitBoundMs);
    const bool workEnded = Work::waitForAll(kWorkAtExitBoundMs);
    // The looks at drives run on threads nobody joins: they are waited for in the same bound.
    if (!DriveLook::waitForAll(std::chrono::milliseconds(bound.remainingTime())) || !workEnded) return false;
    Globals::Controller = nullptr;
    // Device records talk to the device layer as they go: release them while it still
    // exists, not among the statics at exit.
    Globals::setSelectedDevice(nullptr);
    MediaDevice::Devices.clear();
    return true;
}

int endApplication(int rc) {
    // The loop has ended: nothing the windows show answers any more. They leave the screen
    // now, not after the end's wait for work still running (a thread blocked on a drive that
    // stopped answering keeps it for its whole bound).
    offScreen(false);
    const bool settled = finishApplication();
    // After an update: give up the single-instance lock and start the new release.
    UpdateInstall::runPendingRelaunch();
    if (settled) return rc;
    // A thread blocked in a call on a drive that stopped answering can't be interrupted:
    // it still holds the device record, the copy queue (whose destructor waits for it) and
    // the pools (whose destructors join it), and would run on in freed memory once the
    // drive answers. So no destructor runs: _exit ends the process as it stands. What must
    // outlast it is kept already: the quit has written the log line by line and let go of
    // the single-instance lock, every setting is committed as it is set, and the copy
    // writes under a hidden temporary name that only a finished copy renames (the next
    // run sweeps what is left). The windows go first, since the kernel may hold the
    // process on after _exit; then only the standard streams are flushed.
    letGoOfScreen();
    std::fflush(nullptr);
    ::_exit(rc);
}
