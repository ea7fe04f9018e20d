#include "ui/main/ControlHold.h"

#include <QEvent>

namespace {
// What the window's code asked last: setEnabled(false) marks a control explicitly
// disabled, setEnabled(true) clears the mark; a held control is disabled either way.
bool asked(const QWidget* w) { return !w->testAttribute(Qt::WA_ForceDisabled); }
}  // namespace

ControlHold::~ControlHold() {
    for (const auto& w : held_)
        if (w) w->removeEventFilter(this);
}

void ControlHold::disableKeepingAsk(QWidget* control) {
    const bool ask = asked(control);
    applying_ = true;
    control->setEnabled(false);
    control->setAttribute(Qt::WA_ForceDisabled, !ask);
    applying_ = false;
}

void ControlHold::hold(const std::vector<QWidget*>& controls) {
    for (QWidget* w : controls) {
        if (!w) continue;
        bool known = false;
        for (const auto& h : held_) known = known || h == w;
        if (known) continue;
        held_.emplace_back(w);
        w->installEventFilter(this);
        disableKeepingAsk(w);
    }
}

void ControlHold::release() {
    std::vector<QPointer<QWidget>> held;
    held.swap(held_);
    for (const auto& w : held) {
        if (!w) continue;
        w->removeEventFilter(this);
        w->setEnabled(asked(w));
    }
}

bool ControlHold::holds(const QWidget* control) const {
    for (const auto& h : held_)
        if (h == control) return true;
    return false;
}

bool ControlHold::enabledAsAsked(const QWidget* control) const {
    for (const auto& h : held_)
        if (h == control) return asked(control);
    return control->isEnabled();
}

bool ControlHold::eventFilter(QObject* watched, QEvent* event) {
    // Only an enabling reaches here while held (disabling a disabled control changes
    // nothing but the mark): disable again, keeping the ask.
    if (event->type() == QEvent::EnabledChange && !applying_) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isEnabled()) disableKeepingAsk(w);
    }
    return false;
}
