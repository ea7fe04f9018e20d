#pragma once
// Follows a preview while it plays in iTunes. While the display's PreviewPlaying is set,
// each tick (every 400 ms) starts one poll on a thread of its own unless the previous one
// still runs; a poll asks iTunes for track, duration, position, state and volume through
// "DoSomething", publishes the values under a lock and arms the status timer, which puts
// them on the bars on the main thread. The poll ends the preview (clears PreviewPlaying)
// when iTunes stopped, plays another track, quit, or another device was selected. Once
// PreviewPlaying is clear, ticks slide the position bar back to 0 and the timer goes off.
//
// A poll never touches a control or a QTimer. Stop returns at once: it bumps the
// generation, and a poll of an older generation drops what it found. The destructor joins
// a running poll (the AppleScript layer's time-out bounds the wait).
#include <QFuture>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "core/AppTimer.h"
#include "itunes/HandlerFrame.h"

class MediaDevice;
class PreviewDisplay;

class TimerPreview : public AppTimer {
    Q_OBJECT
public:
    explicit TimerPreview(QString name = QStringLiteral("PreviewTimer"), int periodMs = 10, QObject* parent = nullptr);
    ~TimerPreview() override;

    // The display whose bars and flag the timer drives (not owned; it outlives the
    // timer's use or detaches itself with setDisplay(nullptr), which also stops it).
    void setDisplay(PreviewDisplay* display) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!display) {
            // A poll must not reach a display that is going away.
            ++generation_;
            setMode(ModeOff);
            statusTimer_->setMode(ModeOff);
        }
        display_ = display;
    }

    // A non-empty track id replaces the track id and the device; an empty one keeps both.
    // Then period 1 ms, mode multiple.
    void Start(const QString& trackID, const std::shared_ptr<MediaDevice>& device);
    // Off; status timer off; a running poll's answer is dropped; period 1 ms.
    void Stop();

    // The values the last poll published.
    QString TimeText() const;
    qint32 PositionValue() const;
    qint32 Volume() const;
    QString TrackID() const;
    std::shared_ptr<MediaDevice> Device() const;
    bool pollRunning() const { return pollRunning_.load(); }
    AppTimer* statusTimer() { return statusTimer_.get(); }

    // Seconds as "hh:mm:ss" (hours modulo 24) without a leading "00:".
    static QString timeText(qint32 seconds);
    // What an "updateStatus" answer shows: the bar position (whole percent times 100,
    // 0 for a duration of 0 or a non-finite field), the volume (0..100), the whole seconds.
    struct Status {
        QString trackID;
        QString state;
        qint32 positionValue = 0;
        qint32 volume = 0;
        qint32 seconds = 0;
    };
    static Status parseStatus(const QString& answer);
    static QStringList doSomethingSource();

    // Test seam: waits until a running poll has ended.
    void waitForPoll();

private:
    void Event_Action();
    void StatusTimer_Action();
    void Status_poll(quint64 generation);
    void joinPoll();

    std::atomic<PreviewDisplay*> display_{nullptr};
    std::unique_ptr<AppTimer> statusTimer_;
    ScriptSlot script_;

    // Guards the fields below and every publication of a poll.
    mutable std::mutex mutex_;
    std::weak_ptr<MediaDevice> device_;
    QString trackID_;
    QString timeText_;
    qint32 positionValue_ = 0;
    qint32 volume_ = 0;
    quint64 generation_ = 0;

    QFuture<bool> poll_;  // main thread only
    std::atomic<bool> pollRunning_{false};

    // Main thread only.
    bool wasPlaying_ = false;
    qint32 lastVolumeSliderValue_ = 0;
};
