/*
 * Answers text height questions from Qt font metrics, building the font anew for each call. Both
 * measurements go through fontFor(), so they agree on the font for the same name, size and weight.
 */
#include "ui/widgets/QtTextMeasurer.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <climits>
#include <memory>

#include "core/FileStringUtils.h"

QFont QtTextMeasurer::fontFor(const QString& name, int size, bool bold) {
    QFont f = (name.isEmpty() || name.compare(QLatin1String("System"), Qt::CaseInsensitive) == 0)
                  ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                  : QFont(name);
    // A size of 0 or less keeps the font's own size.
    if (size > 0) f.setPointSize(size);
    f.setBold(bold);
    return f;
}

int QtTextMeasurer::wrappedHeight(const QString& text, int width, const QString& font, int size, bool bold) const {
    const QFontMetrics fm(fontFor(font, size, bold));
    if (text.isEmpty()) return fm.height();
    // Without a positive width the text gets a practically endless line, so only its own line
    // breaks count. Half of INT_MAX leaves room for edge arithmetic without overflow.
    const QRect r = fm.boundingRect(QRect(0, 0, width > 0 ? width : INT_MAX / 2, INT_MAX / 2),
                                    Qt::TextWordWrap, text);
    return r.height();
}

int QtTextMeasurer::lineHeight(const QString& font, int size, bool bold) const {
    return QFontMetrics(fontFor(font, size, bold)).height();
}

void QtTextMeasurer::install() { FileStringUtils::setTextMeasurer(std::make_shared<QtTextMeasurer>()); }
