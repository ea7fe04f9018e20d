#pragma once
// A drawing area holding an integer value and a caption; it draws nothing itself. Its
// owner paints it and handles its mouse (the preview bar's position and volume sliders).
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;

class SliderCanvas : public QWidget {
    Q_OBJECT
public:
    explicit SliderCanvas(QWidget* parent = nullptr);

    qint32 Value() const { return value_; }
    // Stores the value as given and always asks for a redraw, also when it is unchanged.
    void setValue(qint32 value);
    QString Caption() const { return caption_; }
    // Stores and redraws only when the text differs from the stored caption.
    void setCaption(const QString& caption);

    // The owner's handlers. MouseDown answering true keeps the press, so drags follow.
    std::function<void(SliderCanvas&, QPainter&)> Paint;
    std::function<bool(int x, int y)> MouseDown;
    std::function<void(int x, int y)> MouseDrag;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    qint32 value_ = 0;
    QString caption_;
    bool pressed_ = false;
};
