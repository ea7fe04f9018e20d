/*
 * Works out fill widths and knob positions from bar values, and draws a bar in layers: track,
 * caption, fill, caption again. paintBar uses the fill width as given, so it should come from
 * positionFillWidth or volumeFillWidth, which keep it in bounds. The second caption is clipped to
 * the fill, which makes the text change colour at the fill's edge.
 */
#include "ui/main/PreviewPainting.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {
int limited(int v) { return std::clamp(v, 0, 10000); }
}  // namespace

PreviewPainting::BarColours PreviewPainting::positionColours() {
    return {QColor(0xF7, 0xF7, 0xF7), QColor(0x72, 0x72, 0x72), QColor(0xC4, 0xC4, 0xC4), QColor(0x93, 0x93, 0x93),
            QColor(0x72, 0x72, 0x72)};
}

PreviewPainting::BarColours PreviewPainting::volumeColours() {
    return {QColor(0xB2, 0xB2, 0xB2), QColor(0x59, 0x59, 0x59), QColor(0x87, 0x87, 0x87), QColor(0x93, 0x93, 0x93),
            QColor(0x7F, 0x7F, 0x7F)};
}

int PreviewPainting::positionFillWidth(int W, int H, int v) {
    // For W 200 and H 14, value 5000 gives 98 + 7 = 105; value 0 gives 5, raised to 14 so the ends
    // stay round; value 10000 gives 205, cut to 198.
    int w = static_cast<int>(W / 10000.0 * limited(v) - 2) + H / 2;
    if (w < H) w = H;
    if (w > W - 2) w = W - 2;
    return w;
}

int PreviewPainting::volumeFillWidth(int W, int v) {
    // Value 0 would give -2; one pixel is the least.
    return std::max(1, static_cast<int>(W / 10000.0 * limited(v) - 2));
}

int PreviewPainting::knobLeft(int fill, int knobWidth, int left, int width) {
    const int wanted = static_cast<int>(fill - knobWidth / 2.0 + left);
    return std::clamp(wanted, left - 1, left + width - knobWidth + 1);
}

void PreviewPainting::paintBar(QPainter& g, int W, int H, int fill, const BarColours& c, const QString& caption) {
    g.save();
    g.setRenderHint(QPainter::Antialiasing, true);
    // The track.
    QPainterPath track;
    track.addRoundedRect(QRectF(0.5, 0.5, W - 1, H - 1), H / 2.0, H / 2.0);
    g.fillPath(track, c.track);
    g.setPen(c.border);
    g.drawPath(track);
    g.setPen(c.highlight);
    g.drawLine(QPoint(static_cast<int>(H / 2.0 - 2), 1), QPoint(static_cast<int>(W - H / 2.0 + 2), 1));

    QFont font(QStringLiteral("Helvetica Neue"), 10);
    font.setBold(true);
    int tw = 0, baseline = 0;
    if (!caption.isEmpty()) {
        g.setFont(font);
        tw = QFontMetrics(font).horizontalAdvance(caption);
        baseline = H / 2 + 10 / 2 - 3;
        g.setPen(QColor(0x99, 0x99, 0x99));
        g.drawText(W / 2 - tw / 2, baseline + 1, caption);
    }

    // The fill: a pill at (1, 1), w × (H − 2); a clip path stands for the mask.
    QPainterPath pill;
    pill.addRoundedRect(QRectF(1, 1, fill, H - 2), (H - 2) / 2.0, (H - 2) / 2.0);
    // The clip holds until restore, which also returns the caller's pen and font.
    g.setClipPath(pill);
    g.fillRect(QRect(1, 1, fill, H - 2), c.fill);
    g.setPen(c.outline);
    // Its right and bottom edges lie outside the clip, so only the top and left ones show.
    g.drawRoundedRect(QRectF(1.5, 1.5, fill + 1, H - 1), (H - 2) / 2.0, (H - 2) / 2.0);
    if (!caption.isEmpty()) {
        g.setPen(Qt::white);
        g.drawText(1 + W / 2 - tw / 2, baseline + 1, caption);
    }
    g.restore();
}
