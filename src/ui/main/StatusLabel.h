#pragma once
// The counts line above the media list. Its text and the busy wheel beside it may be set
// from any thread: SetText records the pair under a lock and posts one apply to the
// label's thread while none is pending; the apply shows the last pair recorded.
// A line wider than the label is drawn shortened with "…" and shown whole in its tool tip,
// never cut at both ends.
#include <QLabel>
#include <QPointer>
#include <QString>
#include <mutex>

class StatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit StatusLabel(QWidget* parent = nullptr);

    // Any thread. Returns at once and changes no control.
    void SetText(const QString& text, bool busy);
    // The wheel shown or hidden by the apply (the window's CountBusyWheel).
    void setBusyWheel(QWidget* wheel) { busyWheel_ = wheel; }
    QWidget* busyWheel() const { return busyWheel_; }
    // Applies the pending pair now (main thread); the posted apply calls this.
    void applyPending();
    // Main thread: the wheel shows while held, whatever the texts set meanwhile ask.
    void holdBusy(bool held);
    // What is drawn: the text, or the text shortened to the label's width with "…".
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::mutex mutex_;
    QString pendingText_;
    bool pendingBusy_ = false;
    bool applyPosted_ = false;
    QPointer<QWidget> busyWheel_;
    bool appliedBusy_ = false;  // main thread only, as is the hold
    bool heldBusy_ = false;
};
