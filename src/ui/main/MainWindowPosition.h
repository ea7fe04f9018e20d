#pragma once
// The main window's stored bounds ("left,top,width,height") as plain rules: reading the
// text back with its floors and putting the rectangle on the screen that holds most of it.
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

namespace WindowPosition {

constexpr int MinWidth = 920;
constexpr int MinHeight = 640;

struct Screen {
    QRect geometry;   // in desktop coordinates
    QRect available;  // without panels
};

struct Restored {
    bool apply = false;  // false: keep the window where it is
    QRect bounds;
    QStringList log;       // log-file lines, in order
    QString errorReport;   // sent as an error report too
};

// The number at the start of a field (optional sign, digits), clamped to Int32; 0 when
// the field starts with none.
qint32 fieldValue(const QString& field);

// The index of the screen holding the largest part of `r`; 0 (the primary) when none does.
int screenFor(const QRect& r, const QList<Screen>& screens);

// The stored text applied: empty changes nothing; fewer than 3 characters or fewer than
// four fields are too short; widths and heights are raised to the floors, then the
// rectangle is kept on its screen (in that screen's coordinates) and, last, wholly inside
// that screen's free area, with `chrome` (the menu bar above the content) counted in: a
// window stored maximised, or low on a larger screen, never reaches below the screen.
Restored restore(const QString& text, const QList<Screen>& screens, int chrome = 0);

// `r` (content rectangle, `chrome` above it) moved and, where it must, cut to lie
// wholly inside `available`; its top stays at `lowestTop` or below.
QRect insideArea(const QRect& r, const QRect& available, int chrome, int lowestTop);

QString text(const QRect& bounds);

}  // namespace WindowPosition
