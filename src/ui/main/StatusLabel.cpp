#include "ui/main/StatusLabel.h"

#include <QMetaObject>

#include "core/SafeCall.h"
#include "core/Threads.h"

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void StatusLabel::SetText(const QString& text, bool busy) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingText_ = text;
        pendingBusy_ = busy;
        if (!applyPosted_) applyPosted_ = post = true;
    }
    // One queued apply covers every call made before it runs.
    if (post) Threads::postTo(this, [this] { safeCall(QStringLiteral("StatusLabel apply"), [this] { applyPending(); }); });
}

void StatusLabel::applyPending() {
    QString text;
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        text = pendingText_;
        busy = pendingBusy_;
        applyPosted_ = false;
    }
    setText(text);
    update();
    appliedBusy_ = busy;
    if (busyWheel_) busyWheel_->setVisible(busy || heldBusy_);
}

void StatusLabel::holdBusy(bool held) {
    heldBusy_ = held;
    if (busyWheel_) busyWheel_->setVisible(appliedBusy_ || heldBusy_);
}
