#pragma once
// A main-thread timer with the three modes the program's code relies on: 0 off,
// 1 single (fires once, then switches itself off), 2 multiple (repeats). Its mode can be
// set and read from any thread at once (atomic); the underlying QTimer is only touched on
// the thread that owns the timer object, through queued calls. The action never re-enters
// itself and never lets an exception escape into the event loop.
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QTimer;

class AppTimer : public QObject {
    Q_OBJECT
public:
    enum Mode { ModeOff = 0, ModeSingle = 1, ModeMultiple = 2 };
    using Action = std::function<void(AppTimer&)>;

    // `name` appears in the failure report of an action that throws.
    explicit AppTimer(QString name, int periodMs = 0, Action action = {}, QObject* parent = nullptr);
    ~AppTimer() override;

    int mode() const { return mode_.load(); }
    // Safe from any thread. Setting a running timer's mode again restarts its period.
    void setMode(int mode);
    // Blocks the calling thread, never the owner's, until the mode is off.
    void waitUntilOff() const;
    // The same until the mode is no longer `mode`, for at most `maxMs` milliseconds.
    void waitWhileMode(int mode, int maxMs) const;
    int period() const { return period_.load(); }
    void setPeriod(int ms);
    void setAction(Action action);
    // Called on whichever thread sets the mode, after the change. Set once, before the timer
    // is handed to other threads.
    void setModeWatch(std::function<void()> watch) { modeWatch_ = std::move(watch); }
    const QString& name() const { return name_; }

    // Runs the action once now, on the calling thread, unless it is already running.
    // Used by tests and by code that performs a timer step directly.
    void fireNow();

private:
    void applyOnOwnerThread();
    void onTimeout();
    void storeMode(int mode);

    QString name_;
    std::atomic<int> mode_{ModeOff};
    mutable std::mutex modeMutex_;  // with modeChanged_: the timed wait
    mutable std::condition_variable modeChanged_;
    std::atomic<int> period_{0};
    std::atomic<bool> running_{false};
    Action action_;
    std::function<void()> modeWatch_;
    QTimer* timer_ = nullptr;
};
