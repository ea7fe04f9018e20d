#pragma once
// Keeps controls disabled while the window's library work runs. Two holds may hold one
// control: it comes back when both have let go. What the rest of the
// window asks of them meanwhile (a read display enabling Transfer, a target choice
// disabling the only-missing box) is kept and given to them when the hold ends.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

class ControlHold : public QObject {
public:
    explicit ControlHold(QObject* parent = nullptr) : QObject(parent) {}
    ~ControlHold() override;

    void hold(const std::vector<QWidget*>& controls);
    void release();
    // The state last asked of the control, also while it is held.
    bool enabledAsAsked(const QWidget* control) const;
    bool holds(const QWidget* control) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Disables the control and keeps the ask it had (Qt's "explicitly disabled" mark),
    // which every later setEnabled of the window's code then updates.
    void disableKeepingAsk(QWidget* control);

    std::vector<QPointer<QWidget>> held_;
    bool applying_ = false;
};
