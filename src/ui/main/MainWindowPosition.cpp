/*
 * Turns the stored bounds text into a rectangle that fits one of the given screens, and a
 * rectangle back into text. restore reads the fields, raises small sizes, picks the screen by
 * overlap, fits the rectangle in that screen's own coordinates and then again in desktop
 * coordinates. The order matters: the screen is chosen with the raised size, and the last fit may
 * still cut below those floors. No state is kept between calls.
 */
#include "ui/main/MainWindowPosition.h"

#include <algorithm>
#include <limits>

#include "ui/widgets/SystemUtilsWindows.h"

namespace WindowPosition {

qint32 fieldValue(const QString& field) {
    const QString f = field.trimmed();
    int i = 0;
    bool negative = false;
    if (i < f.size() && (f[i] == QLatin1Char('-') || f[i] == QLatin1Char('+'))) negative = f[i++] == QLatin1Char('-');
    qint64 value = 0;
    bool any = false;
    for (; i < f.size() && f[i].isDigit() && f[i].unicode() < 128; ++i) {
        any = true;
        // Stopping at 2147483648, one past the largest qint32, keeps a long run of digits from
        // overflowing and still lets the negative limit through: "-99999999999" gives -2147483648,
        // the same digits without the sign 2147483647.
        value = std::min<qint64>(value * 10 + (f[i].unicode() - '0'), qint64(std::numeric_limits<qint32>::max()) + 1);
    }
    if (!any) return 0;
    if (negative) value = -value;
    return qint32(std::clamp<qint64>(value, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

int screenFor(const QRect& r, const QList<Screen>& screens) {
    int best = 0;
    qint64 bestArea = 0;
    for (int i = 0; i < screens.size(); ++i) {
        const QRect& s = screens[i].geometry;
        // 64-bit edges: stored rectangles may reach past Int32 on their right.
        const qint64 l = std::max<qint64>(r.left(), s.left());
        const qint64 t = std::max<qint64>(r.top(), s.top());
        const qint64 rr = std::min<qint64>(qint64(r.left()) + r.width(), qint64(s.left()) + s.width());
        const qint64 b = std::min<qint64>(qint64(r.top()) + r.height(), qint64(s.top()) + s.height());
        // Without the check, two negative spans would multiply into a positive area for a screen
        // lying diagonally off the rectangle.
        const qint64 area = (rr > l && b > t) ? (rr - l) * (b - t) : 0;
        // Strictly larger, so of two equal parts the earlier screen wins.
        if (area > bestArea) {
            bestArea = area;
            best = i;
        }
    }
    return best;
}

QRect insideArea(const QRect& r, const QRect& available, int chrome, int lowestTop) {
    // Cutting the width first keeps the clamp's upper bound from falling below its lower one,
    // which std::clamp requires.
    const int width = std::min(r.width(), available.width());
    const int left = std::clamp(r.left(), available.left(), available.left() + available.width() - width);
    const int areaBottom = available.top() + available.height();
    const int floorTop = std::max(available.top(), lowestTop);
    int top = r.top(), height = r.height();
    // With an area from 25 to 825, chrome 22 and lowestTop 44, a height of 790 at top 300 moves up
    // to 13, is then put at 44 and cut to 759, so it ends exactly at 825.
    if (top + chrome + height > areaBottom) top = areaBottom - chrome - height;
    if (top < floorTop) {
        top = floorTop;
        height = std::min(height, std::max(1, areaBottom - chrome - top));
    }
    return QRect(left, top, width, height);
}

Restored restore(const QString& text, const QList<Screen>& screens, int chrome) {
    Restored out;
    if (text.isEmpty()) return out;
    const QStringList fields = text.split(QLatin1Char(','));
    if (text.size() < 3 || fields.size() < 4) {
        out.log << QStringLiteral("Prefs: WindowPosition too short");
        out.errorReport = out.log.last();
        return out;
    }
    const qint32 left = fieldValue(fields[0]), top = fieldValue(fields[1]);
    qint32 width = fieldValue(fields[2]), height = fieldValue(fields[3]);
    if (width < MinWidth) {
        out.log << QStringLiteral("Window pref was too small in width");
        width = MinWidth;
    }
    if (height < MinHeight) {
        out.log << QStringLiteral("Window pref was too small in height");
        height = MinHeight;
    }
    // Keep the rectangle's edges representable before any arithmetic on it.
    constexpr qint32 far = 1 << 28;
    // far is 268435456, so a left edge plus a width is at most 536870912, well inside qint32.
    width = std::min(width, far);
    height = std::min(height, far);
    const QRect stored(std::clamp(left, -far, far), std::clamp(top, -far, far), width, height);
    if (screens.isEmpty()) {
        out.apply = true;
        out.bounds = stored;
        return out;
    }
    const Screen& screen = screens[screenFor(stored, screens)];
    const QPoint origin = screen.geometry.topLeft();
    // Cut to the screen first, so the lowest top is reckoned from the height it will have
    // (a huge stored height would otherwise push the window far above the screen).
    const QRect cut(stored.topLeft(), QSize(stored.width(), std::min(stored.height(), screen.available.height())));
    QStringList lines;
    const QRect kept = FileStringUtils::keptOnScreen(cut.translated(-origin), QRect(QPoint(0, 0), screen.geometry.size()),
                                                     screen.available.height(), &lines);
    out.log << lines;
    out.apply = true;
    out.bounds = insideArea(kept.translated(origin), screen.available, chrome, origin.y() + 44);
    return out;
}

QString text(const QRect& b) {
    return QStringLiteral("%1,%2,%3,%4").arg(b.left()).arg(b.top()).arg(b.width()).arg(b.height());
}

}  // namespace WindowPosition
