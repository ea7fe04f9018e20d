#pragma once
// The application controller: the one object through which the program opens the
// secondary windows and asks for device scans. Reached through Globals::Controller
// (nullptr before the Open event made it). The application shell (src/app) provides the
// implementation, which owns the windows; logic code and tests see only this interface.
// Every operation runs on the main thread, except PlaylistPrefixCommittedText.
#include <QFuture>
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

class AppController {
public:
    virtual ~AppController() = default;

    // Starts a version check (after an optional network test) and the polling for its
    // result; showResult tells the user also about "no update" and failures.
    virtual void CheckForUpdate(bool showResult, bool checkOnline) {}
    // Cancels the selected device's reading and transfer; the future is done once both
    // have stopped (the wait runs on a worker, never on the calling thread).
    virtual QFuture<bool> CancelDeviceJob() { return QtFuture::makeReadyFuture(true); }
    // The scan gate: starts the main window's device-scan timer when start-up has
    // finished, no scan runs and the update window is closed; otherwise at most logs.
    virtual void RequestScan(const QString& reason) = 0;
    virtual void ShowLicenseAgreement() {}
    virtual void ShowStartupHelp() {}
    virtual void ShowDiagnosticsWindow() {}
    // Refuses with a message while the selected device transfers.
    virtual void ShowToolsWindow() {}
    // Refuses with a message without a device or while it is read.
    virtual void ShowTransferWizard() {}

    // Start-up has finished. The setter (called once, by the launch) also subscribes to
    // device notifications, starts the USB watcher and, for true, the first scan.
    virtual bool Launched() const { return false; }
    // The startup help window is on screen (the device scan waits for it).
    virtual bool StartupHelpWindowVisible() const { return false; }
    virtual void setLaunched(bool value) {}

    // The last committed text of the main window's playlist-prefix field, which the
    // library comparison reads as the playlist-name prefix. Callable from any thread (the
    // comparison may run on a reader's worker): implementations keep a locked copy.
    // Empty while there is no main window.
    virtual QString PlaylistPrefixCommittedText() const {
        std::lock_guard<std::mutex> lock(prefixMutex_);
        return prefixCommitted_;
    }
    // The prefix field's commits land here (main thread).
    void setPlaylistPrefixCommittedText(const QString& text) {
        std::lock_guard<std::mutex> lock(prefixMutex_);
        prefixCommitted_ = text;
    }

private:
    mutable std::mutex prefixMutex_;
    QString prefixCommitted_;
};

// What the settings run after each save of the licence setting: a device scan, asked of
// the controller in `slot` (none while the settings are read at start-up, so no scan then).
inline std::function<void()> scanOnLicenseSave(const std::atomic<AppController*>& slot) {
    return [&slot] {
        if (AppController* controller = slot.load()) controller->RequestScan(QStringLiteral("Prefs: License was accepted"));
    };
}
