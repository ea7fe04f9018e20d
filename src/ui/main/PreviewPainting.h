#pragma once
// Drawing of the preview player's two bars: a rounded track, a grey pill-shaped fill whose
// length follows the value, and on the position bar the caption, grey on the track and
// white where the fill covers it. Nothing is kept between paints.
#include <QColor>
#include <QString>

class QPainter;

namespace PreviewPainting {

struct BarColours {
    QColor track, border, highlight, fill, outline;
};
BarColours positionColours();
BarColours volumeColours();

// The fill's width for a bar W × H at value v (limited to 0..10000).
int positionFillWidth(int W, int H, int v);
int volumeFillWidth(int W, int v);
// The knob's left for a fill `fill` wide on a volume bar at `left`, `width` wide.
int knobLeft(int fill, int knobWidth, int left, int width);

// Draws a bar of W × H with its fill `fill` wide; an empty caption draws no text.
void paintBar(QPainter& g, int W, int H, int fill, const BarColours& colours, const QString& caption);

}  // namespace PreviewPainting
