/*
 * Lets the controller, the open steps and the quit steps work against MainWindowInterface without
 * knowing the concrete class. It owns its three timers and lends them out as raw pointers: callers
 * set or poll their mode, and the pointers die with the window. Calls it has no use for are empty
 * or give a fixed answer.
 */
#pragma once
// The main window until the real one is registered: the log view, the device list and
// the device scan (iPods, shuffles, iOS devices), with the menu bar.
#include <QWidget>
#include <memory>

#include "ui/widgets/MainWindowInterface.h"

class MessageGridView;
class QComboBox;

class InterimMainWindow : public QWidget, public MainWindowInterface {
    Q_OBJECT
public:
    InterimMainWindow();
    ~InterimMainWindow() override;

    QWidget* widget() override { return this; }
    // ShellController::RequestScan turns requests down while this is true.
    bool ScanRunning() const override { return scanRunning_; }
    AppTimer* Timer_iDevices_search() override { return scanTimer_.get(); }
    AppTimer* LaunchFadeTimer() override { return launchFade_.get(); }
    AppTimer* QuitFadeTimer() override { return quitFade_.get(); }
    MessageGrid* LogView() override;
    QComboBox* DevicePopup() override { return devicePopup_; }
    // The constant false makes the quit skip its pause of playback.
    bool PreviewPlaying() const override { return false; }
    void ShowLogPane(const QString& mode) override;
    void ShowOptionsPane(const QString& mode, int step) override {}
    void SetTransparency(int level) override;
    void SaveWindowPosition() override {}
    void RestoreWindowPosition() override {}
    void AddMenuHandlers(MenuCommandRouter& router) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void scan();

    MessageGridView* grid_ = nullptr;
    QComboBox* devicePopup_ = nullptr;
    bool scanRunning_ = false;
    int transparency_ = 0;
    std::unique_ptr<AppTimer> scanTimer_;
    std::unique_ptr<AppTimer> launchFade_;
    std::unique_ptr<AppTimer> quitFade_;
};
