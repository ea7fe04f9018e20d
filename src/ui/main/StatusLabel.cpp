/*
 * Carries a line of text and a busy flag from any thread to the label. SetText records the pair
 * under the mutex; applyPending copies it out under the same lock and touches the widgets after
 * letting go. The wheel shows while either the applied flag or the hold asks for it. Painting and
 * the tool tip both compare shownText with the full text to learn whether the line was cut.
 */
#include "ui/main/StatusLabel.h"

#include <QHelpEvent>
#include <QMetaObject>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "core/SafeCall.h"
#include "core/Threads.h"
#include "ui/main/FormControls.h"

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
        // Cleared under the same lock as the copy, so a SetText that comes after it posts a new
        // apply and its pair still gets shown.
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

QString StatusLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void StatusLabel::paintEvent(QPaintEvent* event) {
    const QString shown = shownText();
    if (shown == text()) return QLabel::paintEvent(event);
    // Centred, a line too wide would lose both ends.
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shown, foregroundRole());
}

bool StatusLabel::event(QEvent* event) {
    // Only a shortened line shows its text as a tip; otherwise QLabel handles the event.
    if (event->type() == QEvent::ToolTip && shownText() != text()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), plainToolTip(text()), this);
        return true;
    }
    return QLabel::event(event);
}
