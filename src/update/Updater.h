#pragma once
// The software update: the polling for the version check's result (UpdateCenter), and the
// controller of one newer release (download, check, install, relaunch). Logic only: the
// update window and the message sheets are reached through the Presenter that the GUI
// gives the center.
//
// The download has its own cancel flag, set by the window's Cancel and by the program
// quitting; the services' quitting flag is only read here, never written.
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "update/UpdateFeed.h"

class MessageTextArea;
class QTimer;
class Services;

class Updater : public QObject, public std::enable_shared_from_this<Updater> {
    Q_OBJECT
public:
    // What the polling and the updater need of the windows (installed by the GUI).
    class Presenter {
    public:
        virtual ~Presenter() = default;
        // Opens the update window for `updater`: as a window-modal sheet of `parent` in
        // mode "custom sheet", else as a window of its own.
        virtual void showUpdateWindow(const std::shared_ptr<Updater>& updater, const QString& mode, QObject* parent) = 0;
        virtual void setStatusLabel(QObject* label, const QString& text) = 0;
        // A message with an OK button, window-modal on `parent`.
        virtual void showMessageSheet(QObject* parent, const QString& text) = 0;
    };
    // Works with the constants, settings, placeholders and quitting flag of `services`,
    // which must outlive it.
    Updater(const UpdateInfo& info, const QString& details, Services& services);
    ~Updater() override;

    const UpdateInfo& info() const { return info_; }
    QString details() const { return details_; }
    // "Update from version … to … available", with the placeholders filled.
    QString headingText() const;
    // The free/paid note.
    QString noteText() const;

    // Why this copy cannot update itself, as a text for the window; empty when it can.
    // `homepageOffered` is set when the homepage should be offered instead.
    QString installBlocker(bool* homepageOffered = nullptr) const;

    // Stores the release's build as the one to skip.
    void IgnoreRelease();

    // Starts the download, check and installation on a worker thread. Progress goes to
    // the log and, via Logger, into the view set with setProgressView.
    void PrepareANDtriggerDownload();
    // Stops a running download; nothing of it is kept.
    void Cancel();
    bool isRunning() const { return running_.load(); }
    bool cancelRequested() const;

    // The window's text area for the progress lines (main thread; nullptr detaches).
    void setProgressView(MessageTextArea* view) { view_ = view; }

    // What ends the program for the relaunch (main thread, before the download starts):
    // the shell sets the fast-quit flag and requests the quit. None set: QCoreApplication::quit.
    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }

Q_SIGNALS:
    // Main thread. ok: installed and the relaunch scheduled; else message says why
    // (empty after a cancel).
    void finished(bool ok, const QString& message);
    void progressLine(const QString& text, const QString& flags);

private:
    void say(const QString& text, const QString& flags);  // any thread
    void runDownloadAndInstall();                          // worker

    UpdateInfo info_;
    QString details_;
    Services& services_;
    std::function<void()> quitHandler_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
    MessageTextArea* view_ = nullptr;
};

// The polling for the version check's result, the presenter the GUI gives, what ends the
// program for a relaunch, and the updater of the newer release found. The shell owns one;
// main thread only.
class UpdateCenter {
public:
    explicit UpdateCenter(Services& services);
    ~UpdateCenter();
    UpdateCenter(const UpdateCenter&) = delete;
    UpdateCenter& operator=(const UpdateCenter&) = delete;

    void setPresenter(std::shared_ptr<Updater::Presenter> presenter) { presenter_ = std::move(presenter); }
    // Given to each updater this center makes.
    void setQuitHandler(std::function<void()> handler) { quitHandler_ = std::move(handler); }

    // Keeps the four values and (re)starts the 1001 ms polling timer; an earlier polling
    // timer is replaced.
    void StartPolling(const QString& mode, QObject* parent, QObject* statusLabel, bool showResult);
    void PollTimer_Action();
    bool isPolling() const { return timer_ != nullptr; }

    // The updater of the newer release found, or nullptr.
    std::shared_ptr<Updater> current() const { return current_; }
    // Drops the current updater (the update window has closed).
    void Release();

private:
    void dropPollingTimer();

    Services& services_;
    std::shared_ptr<Updater::Presenter> presenter_;
    std::function<void()> quitHandler_;
    std::shared_ptr<Updater> current_;
    std::unique_ptr<QTimer> timer_;
    QString mode_;
    QPointer<QObject> parent_;
    QPointer<QObject> label_;
    bool hasLabel_ = false;
    bool showResult_ = false;
};
