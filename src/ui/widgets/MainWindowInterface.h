#pragma once
// What the application shell (Open event, launch, controller, quit, menus) uses of the
// main window. The main window implements it; the shell reaches the window only through
// it, so tests drive the shell with a fake.
#include <QFuture>
#include <QString>
#include <optional>

class AppTimer;
class MessageGrid;
class MenuCommandRouter;
class QComboBox;
class QWidget;

class MainWindowInterface {
public:
    virtual ~MainWindowInterface() = default;

    // The top-level window itself (title, placement, opacity, show, close).
    virtual QWidget* widget() = 0;

    // A device scan runs (the scan gate refuses requests meanwhile).
    virtual bool ScanRunning() const = 0;
    // The one-shot device-scan timer: the gate sets it to single mode; the launch sets its
    // period to 1500 ms. Its action is the device scan.
    virtual AppTimer* Timer_iDevices_search() = 0;
    // Fade timers (period 1 ms): the launch sets LaunchFadeTimer to multiple mode and waits
    // until it is off (opacity up to 1, stops early when quitting); the quit does the same
    // with QuitFadeTimer (opacity down to 0). nullptr when the window has none.
    virtual AppTimer* LaunchFadeTimer() = 0;
    virtual AppTimer* QuitFadeTimer() = 0;

    // The on-screen log, which becomes the logger's default grid at launch.
    virtual MessageGrid* LogView() = 0;
    // The device list; the launch adds the "No device connected" row with that text as
    // its tag (item data).
    virtual QComboBox* DevicePopup() = 0;

    // A preview plays in iTunes (the quit pauses it).
    virtual bool PreviewPlaying() const = 0;
    // The window's own work on iTunes (a library read, the device-sync switch) runs on a
    // worker; the quit leaves iTunes and its preferences alone until it has ended.
    virtual bool LibraryWorkRunning() const { return false; }

    // Cancels the selected device's reading and transfer with the window's controls held
    // until the wait, on a worker, is done (the future). None: the caller cancels itself.
    virtual std::optional<QFuture<bool>> CancelSelectedDevice() { return std::nullopt; }

    // mode "show" or "hide".
    virtual void ShowLogPane(const QString& mode) = 0;
    // mode "show" or "hide"; step: animation step in pixels.
    virtual void ShowOptionsPane(const QString& mode, int step) = 0;
    // Transparency of the whole window: 0 opaque to 255 fully transparent. The launch
    // sets 255 before it shows the window; the fades step through the levels.
    virtual void SetTransparency(int level) = 0;
    virtual void SaveWindowPosition() = 0;
    virtual void RestoreWindowPosition() = 0;

    // Rebuilds the sidebar's tree ("" the whole tree); the preferences ask it when a
    // setting that shapes the tree changes.
    virtual void BuildSidebar(const QString& mode) {}

    // Registers the window's own menu handlers (SelectAllItem, StartupHelpItem, ToolsItem,
    // TransferWizardItem) and enablers with the router, keyed by widget().
    virtual void AddMenuHandlers(MenuCommandRouter& router) = 0;
};
