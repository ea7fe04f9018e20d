/*
 * Draws the form's small widgets and turns their mouse events into callbacks and signals. For the
 * canvas and the splitter, the press sets a flag by which the later moves and the release are
 * judged. The popup keeps its own chosen row beside the combo box's current one and compares
 * against it to decide whether to raise Change. The thread wrapper shares two atomic flags with
 * its worker and waits for the previous job before starting another.
 */
#include "ui/main/FormControls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "core/SafeCall.h"
#include "core/Work.h"

FormRectangle::FormRectangle(QWidget* parent) : QWidget(parent) {}

void FormRectangle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = QRectF(rect());
    if (cornerWidth > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        // A stroke is centred on its path, so insetting by half the border keeps all of it inside
        // the widget. The corner fields are full oval sizes, hence halved into radii below.
        const qreal half = borderWidth / 2.0;
        QPainterPath path;
        path.addRoundedRect(r.adjusted(half, half, -half, -half), cornerWidth / 2.0, cornerHeight / 2.0);
        p.fillPath(path, fillColor);
        if (borderWidth > 0) p.strokePath(path, QPen(topLeftColor, borderWidth));
        return;
    }
    p.fillRect(rect(), fillColor);
    // Each pass draws a one-pixel frame, one pixel further in. The bottom and right lines come
    // second, so their colour wins the bottom-left and top-right corners they share with the
    // others.
    for (int i = 0; i < borderWidth; ++i) {
        p.setPen(topLeftColor);
        p.drawLine(i, i, width() - 1 - i, i);
        p.drawLine(i, i, i, height() - 1 - i);
        p.setPen(bottomRightColor);
        p.drawLine(i, height() - 1 - i, width() - 1 - i, height() - 1 - i);
        p.drawLine(width() - 1 - i, i, width() - 1 - i, height() - 1 - i);
    }
}

FormSeparator::FormSeparator(QWidget* parent) : QWidget(parent) {}

void FormSeparator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QColor(0xB4, 0xB4, 0xB4));
    p.drawLine(0, 0, width(), 0);
    if (height() > 1) {
        p.setPen(QColor(0xFA, 0xFA, 0xFA));
        p.drawLine(0, 1, width(), 1);
    }
}

BusyWheel::BusyWheel(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
    // Twelve steps of 80 ms make one turn in 960 ms.
    timer_->setInterval(80);
    connect(timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void BusyWheel::showEvent(QShowEvent*) { timer_->start(); }
void BusyWheel::hideEvent(QHideEvent*) { timer_->stop(); }

void BusyWheel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0 - 0.5, inner = side / 4.0;
    QPen pen;
    pen.setWidthF(std::max(1.5, side / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < 12; ++i) {
        // Steps since this spoke was the leading one; the added 12 keeps the remainder from going
        // negative. With step_ 2, spoke 2 has age 0 and alpha 255, while spoke 3 has age 11 and
        // alpha 57.
        const int age = (step_ - i + 12) % 12;
        pen.setColor(QColor(0x40, 0x40, 0x40, 255 - age * 18));
        p.setPen(pen);
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        p.rotate(30);
    }
}

HelpButton::HelpButton(QWidget* parent) : QPushButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void HelpButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The spare pixel leaves room for the outline, which reaches half a pixel beyond the circle.
    const qreal side = std::min(width(), height()) - 1.0;
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QLinearGradient g(circle.topLeft(), circle.bottomLeft());
    g.setColorAt(0, isDown() ? QColor(0xC8, 0xC8, 0xC8) : QColor(0xFF, 0xFF, 0xFF));
    g.setColorAt(1, isDown() ? QColor(0xB0, 0xB0, 0xB0) : QColor(0xE4, 0xE4, 0xE4));
    p.setBrush(g);
    p.setPen(QPen(QColor(0x8C, 0x8C, 0x8C), 1));
    p.drawEllipse(circle);
    QFont f = font();
    f.setBold(true);
    f.setPixelSize(std::max(8, int(side * 0.7)));
    p.setFont(f);
    p.setPen(QColor(0x30, 0x30, 0x30));
    p.drawText(circle, Qt::AlignCenter, QStringLiteral("?"));
}

FormCanvas::FormCanvas(QWidget* parent) : QWidget(parent) {}

void FormCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!backdrop.isNull()) p.drawPixmap(0, 0, backdrop);
    if (onPaint) onPaint(p);
}

void FormCanvas::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    // A missing handler counts as a refusal. The flag then stays false, so the moves and the
    // release of this press are ignored as well.
    tracking_ = onMouseDown && onMouseDown(pos.x(), pos.y());
    if (tracking_)
        e->accept();
    else
        e->ignore();
}

void FormCanvas::mouseMoveEvent(QMouseEvent* e) {
    if (!tracking_) return e->ignore();
    const QPoint pos = e->position().toPoint();
    if (onMouseDrag) onMouseDrag(pos.x(), pos.y());
}

void FormCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (!tracking_) return e->ignore();
    tracking_ = false;
    const QPoint pos = e->position().toPoint();
    if (onMouseUp) onMouseUp(pos.x(), pos.y());
}

PopupMenu::PopupMenu(QWidget* parent) : QComboBox(parent) {
    setFocusPolicy(Qt::TabFocus);
    // Qt emits activated for user choices only, but also when the current row is picked again, so
    // the row is compared first.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index == listIndex_) return;
        listIndex_ = index;
        Q_EMIT Change();
    });
}

void PopupMenu::setListIndex(int index) {
    // -1 is accepted and means no row; other values out of range leave the choice as it was.
    if (index < -1 || index >= count()) return;
    if (index == listIndex_) return;
    listIndex_ = index;
    // This doesn't emit activated, so the handler in the constructor stays silent and Change is
    // raised once, below. listIndex_ is already new when listeners run.
    setCurrentIndex(index);
    Q_EMIT Change();
}

void PopupMenu::AddRow(const QString& text, const QString& tag) {
    // Qt selects the first row itself; that is bookkeeping, not a Change.
    const QSignalBlocker block(this);
    addItem(text, tag);
    if (count() == 1) listIndex_ = 0;
    // Brings the combo box back to the row held here. After forgetListIndex that is -1, so adding
    // to a non-empty list shows no row until one is set.
    setCurrentIndex(listIndex_);
}

QString PopupMenu::RowTag(int index) const { return itemData(index).toString(); }

QString PopupMenu::Text() const { return listIndex_ >= 0 ? itemText(listIndex_) : QString(); }

void PopupMenu::DeleteAllRows() {
    const QSignalBlocker block(this);
    clear();
    listIndex_ = -1;
}

void PopupMenu::wheelEvent(QWheelEvent* e) { e->ignore(); }

WindowSplitter::WindowSplitter(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends moves only while a button is down, and the hover branch of
    // mouseMoveEvent would not run.
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
}

int WindowSplitter::clampedPosition(int position, bool limitAfter) const {
    if (limitAfter && parentWidget()) position = std::min(position, parentWidget()->width() - MinAfterArea - width());
    // Applied last, so the left minimum wins when the parent is too narrow for both. Parent 500,
    // MinAfterArea 300 and bar 10 cap the position at 190; a MinBeforeArea of 200 still gives 200.
    return std::max(position, MinBeforeArea);
}

void WindowSplitter::setPosition(int position, bool limitAfter) {
    position = clampedPosition(position, limitAfter);
    const int delta = position - x();
    if (delta == 0) return;
    move(position, y());
    for (const Registered& r : registered_) {
        QRect g = r.control->geometry();
        if (r.before) {
            if (!r.resize) continue;
            g.setWidth(g.width() + delta);
        } else {
            // Moving the left edge by delta and taking delta off the width keeps the right edge in
            // place; without resizing the whole control shifts.
            g.moveLeft(g.left() + delta);
            if (r.resize) g.setWidth(g.width() - delta);
        }
        r.control->setGeometry(g);
    }
    Q_EMIT positionChanged();
}

void WindowSplitter::AddControl(QWidget* control, bool before) { registered_.push_back({control, before, true}); }

void WindowSplitter::AddControlNoResize(QWidget* control, bool before) {
    registered_.push_back({control, before, false});
}

void WindowSplitter::setGrip(int left, int width) {
    gripLeft_ = left;
    gripWidth_ = width;
    applyGrip();
}

QRect WindowSplitter::grip() const {
    return gripWidth_ < 0 ? rect() : QRect(gripLeft_, 0, gripWidth_, height());
}

// A mask limits where the bar is hit (and drawn); outside it the controls underneath get the pointer.
void WindowSplitter::applyGrip() {
    if (gripWidth_ < 0)
        clearMask();
    else
        setMask(QRegion(grip()));
}

void WindowSplitter::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // The mask holds the height it was built with, so it is rebuilt for the new size.
    applyGrip();
}

void WindowSplitter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (onPaint) onPaint(p);
}

void WindowSplitter::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return e->ignore();
    dragging_ = true;
    grabX_ = e->position().toPoint().x();
    Q_EMIT ChangeMouseCursor(true, true);
}

void WindowSplitter::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = e->position().toPoint();
    if (!dragging_) {
        Q_EMIT ChangeMouseCursor(rect().contains(pos), false);
        return;
    }
    const int before = x();
    // The pointer position is relative to the bar, which itself moves. Grabbed at 3 with the bar
    // at 200, a pointer at 10 gives 207, and the pointer is then at 3 again.
    setPosition(x() + pos.x() - grabX_);
    if (x() != before) Q_EMIT SplitterMoved(pos.x(), pos.y());
}

void WindowSplitter::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_) return e->ignore();
    dragging_ = false;
    const QPoint pos = e->position().toPoint();
    Q_EMIT MouseUp(pos.x(), pos.y());
}

void WindowSplitter::enterEvent(QEnterEvent*) { Q_EMIT ChangeMouseCursor(true, dragging_); }

void WindowSplitter::leaveEvent(QEvent*) {
    if (!dragging_) Q_EMIT MouseExit();
}

FormThread::FormThread(QObject* parent) : QObject(parent) {}

// The worker uses this object's flags, so it has to end before they are destroyed.
FormThread::~FormThread() { Kill(); }

void FormThread::join() { Work::wait(job_); }

void FormThread::Run() {
    if (running_.load()) return;
    // The worker clears running_ just before its job ends, so the former job may still be
    // finishing here. Waiting comes before stop_ is cleared, or that job could miss its stop
    // request.
    join();
    stop_ = false;
    running_ = true;
    // The worker runs its own copy, so assigning body later doesn't touch a running job.
    auto work = body;
    job_ = Work::run(QStringLiteral("SearchThread"), [this, work] {
        // The destructor clears the flag on every way out of the body, an exception included.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = false; }
        } done{running_};
        if (work) work();
    });
}

void FormThread::Kill() {
    stop_ = true;
    join();
    running_ = false;
}

QString plainToolTip(const QString& text) {
    // Wrapping an empty text would make it non-empty, and Qt shows no tool tip only for an empty
    // one.
    if (text.isEmpty()) return text;
    // The tag makes Qt read the text as rich text, so the escaped characters show as themselves;
    // pre-wrap keeps line breaks and runs of spaces.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
