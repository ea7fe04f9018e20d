#pragma once
// Measures wrapped text with the font metrics of the named font; installed for
// FileStringUtils::textHeight by the GUI's start-up. Main thread only.
#include <QFont>

#include "core/MessageViews.h"

class QtTextMeasurer : public TextMeasurer {
public:
    int wrappedHeight(const QString& text, int width, const QString& font, int size, bool bold) const override;
    int lineHeight(const QString& font, int size, bool bold) const override;

    // "System" (or empty) is the desktop's standard interface font.
    static QFont fontFor(const QString& name, int size, bool bold);
    // Installs a QtTextMeasurer with FileStringUtils::setTextMeasurer.
    static void install();
};
