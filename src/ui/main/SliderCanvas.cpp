/*
 * Holds the value and caption its owner paints, and requests the repaint that shows them.
 */
#include "ui/main/SliderCanvas.h"

SliderCanvas::SliderCanvas(QWidget* parent) : FormCanvas(parent) {}

void SliderCanvas::setValue(qint32 value) {
    value_ = value;
    update();
}

void SliderCanvas::setCaption(const QString& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    update();
}
