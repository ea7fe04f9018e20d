#pragma once
// A drawing area holding an integer value and a caption; it draws nothing itself. Its
// owner paints it and handles its mouse through the canvas hooks (the preview bar's
// position and volume sliders).
#include <QString>

#include "ui/main/FormControls.h"

class SliderCanvas : public FormCanvas {
    Q_OBJECT
public:
    explicit SliderCanvas(QWidget* parent = nullptr);

    qint32 Value() const { return value_; }
    // Stores the value as given and always asks for a redraw, also when it is unchanged.
    void setValue(qint32 value);
    QString Caption() const { return caption_; }
    // Stores and redraws only when the text differs from the stored caption.
    void setCaption(const QString& caption);

private:
    qint32 value_ = 0;
    QString caption_;
};
