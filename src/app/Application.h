#pragma once
// The application object: one per process. It receives the application-wide events
// (activation, the Open event, quit requests, exceptions nothing caught, the
// application's menu commands) and holds the quit sequence and the Open event.
#include <QApplication>
#include <QPointer>
#include <memory>

class AppTimer;
class OpenEvent;
class QAction;
class QSocketNotifier;
class QuitSequence;
class QWidget;

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;

    static Application* instance();

    // Every event handler runs inside this: what escapes goes to the unhandled-exception
    // handler, and the program runs on.
    bool notify(QObject* receiver, QEvent* event) override;

    void Event_Activate();
    bool Event_CancelClose();
    void Event_Deactivate();
    void Event_EnableMenuItems() {}
    void Event_Open();

    // Menu handlers, true: handled.
    bool UpdateMenu_Action();
    bool KnownIssuesMenu_Action();
    bool HomepageMenu_Action();
    bool AboutMenu_Action();
    bool EmailMenu_Action();
    bool LicenseMenu_Action();
    bool PreferencesMenu_Action();

    // The menu QuitMenu of the application's menu bar.
    QAction* QuitMenu() const;
    AppTimer* QuitTimer() const;
    QuitSequence& Quit() { return *quit_; }
    OpenEvent& Open() { return *open_; }

    // The known-issues page below the program's resources.
    static QString knownIssuesPath();
    // Tests: another program folder (empty: the real one).
    static void setBundleFolderForTests(const QString& folder);
    // Tests: a fresh quit sequence.
    void resetQuitForTests();

protected:
    bool event(QEvent* event) override;

private:
    void installSignalHandlers();
    void onSignal();

    std::unique_ptr<QuitSequence> quit_;
    std::unique_ptr<OpenEvent> open_;
    QPointer<QWidget> aboutWindow_;
    QPointer<QWidget> preferencesWindow_;
    QSocketNotifier* signalNotifier_ = nullptr;
};

// Binds the application's menu handlers to their items by name.
void ApplicationAddMenuHandlers(Application& app);

// After the application object exists: the menu bar, the menu handlers, the windows'
// factories, and the Open event posted as the first event of the loop.
void startApplication(Application& app);

// After the event loop, while Qt and the device layer still exist: ends a version check
// still asking, waits for the work and the looks at drives still running (within a bound,
// so no job meets the statics going), then lets go of the controller and the device
// records. False when work still ran at the bound (a copy blocked on a drive that stopped
// answering): nothing it may use is let go then, and the process must end by endApplication.
bool finishApplication();
// main's end after the loop: finishApplication, the relaunch an update asked for, and
// `rc` back to main; with work still running it ends the process here, without the
// destructors of the statics (see the definition).
int endApplication(int rc);
// How long the program's end waits for running work.
inline constexpr int kWorkAtExitBoundMs = 5000;
