/*
 * Paints the icon with vector shapes in a 128-unit grid that one scale factor maps to the wanted
 * pixel size. Shapes are laid from back to front, so the order of the drawing calls decides what
 * covers what. The window icon is built by running the same drawing once for each listed size.
 */
#include "ui/widgets/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace AppIcon {

const std::vector<int>& sizes() {
    static const std::vector<int> s{16, 24, 32, 48, 64, 128, 256};
    return s;
}

QImage render(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this the corners outside the tile would show
    // them.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are grid units: at size 32 the factor is 0.25, so the tile's edges at
    // 6 and 122 land on 1.5 and 30.5.
    p.scale(size / 128.0, size / 128.0);
    p.setPen(Qt::NoPen);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(6, 6, 116, 116), 24, 24);
    QLinearGradient sky(0, 6, 0, 122);
    sky.setColorAt(0, QColor(0x5f, 0xb4, 0xf0));
    sky.setColorAt(1, QColor(0x2a, 0x6f, 0xb8));
    p.fillPath(tile, sky);

    // Water: waves along the bottom of the tile, clipped to its rounded corners.
    QPainterPath water;
    water.moveTo(6, 86);
    // Starts at 6, 38, 70 and 102, so the last wave ends at 134, past the tile's edge at 122; the
    // intersection below cuts it off.
    for (int x = 6; x < 122; x += 32) {
        water.quadTo(x + 16, 80, x + 32, 86);
    }
    water.lineTo(122, 122);
    water.lineTo(6, 122);
    water.closeSubpath();
    p.fillPath(water.intersected(tile), QColor(0x1d, 0x4f, 0x8a));

    // Hull, deck and windows.
    QPainterPath hull;
    hull.moveTo(24, 74);
    hull.lineTo(104, 74);
    hull.lineTo(94, 90);
    hull.lineTo(34, 90);
    hull.closeSubpath();
    p.fillPath(hull, Qt::white);
    p.setBrush(QColor(0xf4, 0xf4, 0xf4));
    p.drawRoundedRect(QRectF(40, 60, 44, 14), 3, 3);
    p.setBrush(QColor(0x2a, 0x6f, 0xb8));
    for (int x : {46, 58, 70}) p.drawRoundedRect(QRectF(x, 64, 8, 6), 1, 1);

    // The funnel, a music note.
    const QColor note(0xff, 0xd3, 0x4d);
    // The brush serves the stem and the note head; fillPath takes its own colour. The head spans
    // 73 to 91, so it ends flush with the stem and covers part of the last window.
    p.setBrush(note);
    p.drawRect(QRectF(86, 30, 5, 32));
    QPainterPath flag;
    flag.moveTo(91, 30);
    flag.quadTo(104, 34, 102, 46);
    flag.quadTo(98, 38, 91, 38);
    flag.closeSubpath();
    p.fillPath(flag, note);
    p.drawEllipse(QPointF(82, 62), 9, 6);

    // The lark.
    QPainterPath lark;
    lark.moveTo(30, 36);
    lark.quadTo(38, 28, 46, 36);
    lark.quadTo(54, 28, 62, 36);
    lark.quadTo(54, 32, 46, 40);
    lark.quadTo(38, 32, 30, 36);
    lark.closeSubpath();
    p.fillPath(lark, Qt::white);
    p.end();
    return image;
}

QIcon icon() {
    QIcon icon;
    // Each size is drawn afresh, not scaled from another. QPixmap needs the application object to
    // exist first.
    for (int s : sizes()) icon.addPixmap(QPixmap::fromImage(render(s)));
    return icon;
}

}  // namespace AppIcon
