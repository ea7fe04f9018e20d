/*
 * Steps a target through a list of colours on a timer and ends on a final colour. The owner
 * supplies the function that paints, so the class knows only a target number, where -1 means that
 * no fade runs. One fade runs at a time: start() first completes the one before it.
 */
#include "ui/widgets/MessageFade.h"

#include <cmath>

#include "core/SafeCall.h"

MessageFade::MessageFade(Apply apply, QObject* parent) : QObject(parent), apply_(std::move(apply)) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { safeCall(QStringLiteral("MessageFade"), [this] { tick(); }); });
}

void MessageFade::start(int target, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb) {
    finish();
    if (colours.isEmpty() || stepMicros <= 0) {
        apply_(target, finalRgb);
        Q_EMIT finished(target);
        return;
    }
    target_ = target;
    colours_ = colours;
    next_ = 0;
    final_ = finalRgb;
    apply_(target_, colours_.at(next_++));
    // Rounded to whole milliseconds and at least 1: 2500 µs gives 3 ms, 300 µs gives 1 ms.
    timer_.start(std::max(1, int(std::lround(stepMicros / 1000.0))));
}

void MessageFade::tick() {
    if (target_ < 0) {
        timer_.stop();
        return;
    }
    if (next_ < colours_.size()) {
        apply_(target_, colours_.at(next_++));
        return;
    }
    finish();
}

void MessageFade::finish() {
    timer_.stop();
    if (target_ < 0) return;
    const int t = target_;
    // Cleared before the callback and the signal, so a slot that calls back in finds no running
    // fade.
    target_ = -1;
    apply_(t, final_);
    Q_EMIT finished(t);
}

void MessageFade::drop() {
    timer_.stop();
    target_ = -1;
}
