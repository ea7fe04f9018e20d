#pragma once
// Reads the RTF our help files are written in into a QTextDocument: text with fonts,
// sizes, bold, italic, underline and colours, paragraphs, line breaks and tabs.
//
// Understood: \rtf1, the font and colour tables, \f \fs \b \i \ul \ulnone \cf \pard
// \plain \par \line \tab \'hh (Windows-1252) \uN \ucN \\ \{ \} \~ \- \_. Groups starting
// with \* and the other destinations (fields, pictures, objects, style sheets, info ...)
// are skipped whole; any other control word is ignored. Group depth, text size and
// point sizes are capped, so odd or truncated input still gives a document.
#include <QString>

class QTextDocument;
class QTextCharFormat;

namespace RtfReader {

constexpr int kMaxDepth = 64;             // deeper groups are skipped
constexpr int kMaxSourceChars = 1 << 20;  // the rest of a longer source is not read
constexpr int kMaxHalfPoints = 288;       // \fs is held between 1 and 144 points

// Replaces the document's content. The document's default font stands for "System".
void read(const QString& rtf, QTextDocument* document);

// The character format of the character at `position` (0-based), or of the first one
// when the text is shorter; the document's default when it is empty.
QTextCharFormat formatAt(const QTextDocument* document, int position);
// Font family and whole point size of that format (the document's default filling gaps).
QString fontNameAt(const QTextDocument* document, int position);
int pointSizeAt(const QTextDocument* document, int position);

// A value made safe to splice into RTF source: "\", "{" and "}" escaped, characters
// outside ASCII as \uN? (per UTF-16 unit), control characters dropped.
QString escapeText(const QString& value);

// The placeholders of Globals::ExpandPlaceholders, each replaced by its value escaped
// for RTF. One pass: text that a value brings in is not expanded again.
QString expandPlaceholders(const QString& rtf);

}  // namespace RtfReader
