#pragma once
// The application controller: owns the main window and the windows the Open event makes,
// opens the secondary windows on request and gates device scans. Installed in
// Globals::Controller by the Open event; ShellController::current() reaches it as this type.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "core/AppController.h"

class MainWindowInterface;
class QWidget;
class LibraryWork;
class USBDeviceWatcher;

class ShellController : public QObject, public AppController {
    Q_OBJECT
public:
    ShellController();
    ~ShellController() override;

    // Globals::Controller as this type; nullptr when it is not one.
    static ShellController* current();

    // The main window; nullptr before the Open event made it and after it is gone.
    MainWindowInterface* MainWindow() const;
    QWidget* MainWindowWidget() const;
    // Takes the window (the controller deletes it at its end).
    void setMainWindow(MainWindowInterface* window);

    QPointer<QWidget> MetadataOptionsWindow;
    QPointer<QWidget> DiagnosticsWindow;
    QPointer<QWidget> TransferWizardWindow;
    QPointer<QWidget> ToolsWindow;
    QPointer<QWidget> StartupHelpWindow;

    void CheckForUpdate(bool showResult, bool checkOnline) override;
    QFuture<bool> CancelDeviceJob() override;
    void RequestScan(const QString& reason) override;
    void ShowLicenseAgreement() override;
    void ShowStartupHelp() override;
    bool StartupHelpWindowVisible() const override;
    void ShowDiagnosticsWindow() override;
    void ShowToolsWindow() override;
    void ShowTransferWizard() override;
    bool Launched() const override { return launched_.load(); }
    void setLaunched(bool value) override;

    // What the operations reach outside the controller; tests replace them.
    struct Hooks {
        std::function<bool(int timeoutSeconds)> isOnline;                           // default host
        std::function<void(const QString& message, const QString& explanation)> message;  // sheet on the main window
        std::function<void()> connectionListener;                                   // MobileDevice notifications
        std::function<std::unique_ptr<USBDeviceWatcher>()> makeUsbWatcher;
    };
    Hooks& hooks() { return hooks_; }

    // The network check (seconds when the name server does not answer) on a worker:
    // `check` runs there, then `then` with its answer on the main thread, checks in the
    // order asked. `then` is dropped when the controller goes and not run when the
    // program is quitting.
    void checkOnline(std::function<bool()> check, std::function<void(bool online)> then);
    bool networkCheckRunning() const;

private:
    void showMessage(const QString& message, const QString& explanation);

    std::atomic<bool> launched_{false};
    MainWindowInterface* mainWindow_ = nullptr;
    QPointer<QWidget> mainWidget_;
    std::unique_ptr<USBDeviceWatcher> usbWatcher_;
    Hooks hooks_;
    std::unique_ptr<LibraryWork> networkWork_;
};
