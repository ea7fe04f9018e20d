#include "ui/main/SliderCanvas.h"

#include <QMouseEvent>
#include <QPainter>

SliderCanvas::SliderCanvas(QWidget* parent) : QWidget(parent) {}

void SliderCanvas::setValue(qint32 value) {
    value_ = value;
    update();
}

void SliderCanvas::setCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    update();
}

void SliderCanvas::paintEvent(QPaintEvent*) {
    if (!Paint) return;
    QPainter painter(this);
    Paint(*this, painter);
}

void SliderCanvas::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    pressed_ = MouseDown ? MouseDown(p.x(), p.y()) : false;
    event->accept();
}

void SliderCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPoint p = event->position().toPoint();
    if (MouseDrag) MouseDrag(p.x(), p.y());
}

void SliderCanvas::mouseReleaseEvent(QMouseEvent*) { pressed_ = false; }
