#pragma once
// What the logger needs of an on-screen message view. The Qt renderers live in the GUI
// layer; the logger calls these on the main thread only. Texts are always plain text.
#include <QList>
#include <QString>

// How one message line looks, read from its flag words.
struct LineStyle {
    unsigned colorRgb = 0x000000;  // exact colour of the colour word (0xRRGGBB)
    int pointSize = 12;
    bool bold = false;
    bool centered = false;
    bool deleteAll = false;
    double fadeMicros = 0;  // 0: no fade
};

// The one-column message grid.
class MessageGrid {
public:
    virtual ~MessageGrid() = default;
    virtual int rowCount() const = 0;
    virtual void clearRows() = 0;                // "FontDeleteAll"
    virtual unsigned cellOddColor() const = 0;   // background the fade starts from, 0xRRGGBB
    virtual int columnWidth() const = 0;         // width of the one column, pixels
    virtual int defaultRowHeight() const = 0;
    // Appends a row (numbered from 1) with the text drawn in `startRgb`, scrolls to it and
    // returns its number.
    virtual int appendRow(const QString& text, const LineStyle& style, int height, unsigned startRgb) = 0;
    // Shows the colours one after the other, `stepMicros` apart, then `finalRgb`. Must not
    // block the event loop; a later appendRow or clearRows may cut the fade short.
    virtual void fadeRow(int row, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb) = 0;
    virtual void setRowColor(int row, unsigned rgb) = 0;
};

// A text area with styled paragraphs (numbered from 0).
class MessageTextArea {
public:
    virtual ~MessageTextArea() = default;
    virtual int paragraphCount() const = 0;
    virtual void clear() = 0;
    virtual void setPlainText(const QString& text) = 0;
    // Appends a paragraph drawn in white with its size, weight and alignment; returns its number.
    virtual int appendParagraph(const QString& text, const LineStyle& style) = 0;
    // As MessageGrid::fadeRow, for one paragraph.
    virtual void fadeParagraph(int paragraph, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb) = 0;
    virtual void setParagraphColor(int paragraph, unsigned rgb) = 0;
    virtual void scrollToParagraph(int paragraph) = 0;
};

// Measures wrapped text for FileStringUtils::textHeight; installed by the GUI layer.
class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    virtual int wrappedHeight(const QString& text, int width, const QString& font, int size, bool bold) const = 0;
    virtual int lineHeight(const QString& font, int size, bool bold) const = 0;
};
