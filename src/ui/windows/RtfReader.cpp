/*
 * Turns RTF source into the content of a QTextDocument, with helpers that query the look of a
 * finished document and that splice values into RTF source. A Parser walks the source once: braces
 * save and restore a State, control words change it or switch its destination, and characters go
 * where that destination says. Text is gathered into a run, which is inserted when the look
 * changes, a paragraph ends or the source ends. expandPlaceholders works on source and so belongs
 * before read; formatAt and its companions belong after it.
 */
#include "ui/windows/RtfReader.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <vector>

#include "core/Globals.h"

namespace RtfReader {
namespace {

// Windows-1252 differs from Latin-1 only in 0x80..0x9F.
const char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Only 0x80 to 0x9F go through the table, so 0x93 reads entry 19; other values already equal their
// Unicode code. Bytes without a character come out as U+FFFD.
QChar fromCp1252(int byte) {
    if (byte >= 0x80 && byte <= 0x9F) return QChar(kCp1252High[byte - 0x80]);
    return QChar(byte);
}

// Compares in long long, so a ten-digit parameter is brought into range before the cast to int
// could overflow.
int clampParam(long long p, long long low, long long high) { return int(p < low ? low : (p > high ? high : p)); }

// Where the characters of the current group go. Being part of State, the outer destination comes
// back by itself when a table or a skipped group closes.
enum class Dest { Text, FontTable, ColourTable, Skip };

// Everything a group inherits from the one around it and gives back at its closing brace. The
// defaults are also the look that \plain restores; dest and uc are not touched by it.
struct State {
    Dest dest = Dest::Text;
    int font = -1;  // -1: the default font
    // In half points, the unit of \fs: 24 means 12 point.
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int colour = 0;
    int uc = 1;  // characters that stand in for each \u
};

// Control words whose group holds no text to show. handle() asks this set before it looks at the
// current destination, so such a word also silences a group nested in the font or colour table.
const QSet<QString>& skippedDestinations() {
    static const QSet<QString> names = {
        QStringLiteral("field"),      QStringLiteral("fldinst"),     QStringLiteral("fldrslt"),
        QStringLiteral("pict"),       QStringLiteral("shppict"),     QStringLiteral("nonshppict"),
        QStringLiteral("shp"),        QStringLiteral("object"),      QStringLiteral("objdata"),
        QStringLiteral("info"),       QStringLiteral("stylesheet"),  QStringLiteral("listtable"),
        QStringLiteral("listoverridetable"), QStringLiteral("listtext"), QStringLiteral("pntext"),
        QStringLiteral("header"),     QStringLiteral("headerl"),     QStringLiteral("headerr"),
        QStringLiteral("headerf"),    QStringLiteral("footer"),      QStringLiteral("footerl"),
        QStringLiteral("footerr"),    QStringLiteral("footerf"),     QStringLiteral("footnote"),
        QStringLiteral("annotation"), QStringLiteral("generator"),   QStringLiteral("themedata"),
        QStringLiteral("colorschememapping"), QStringLiteral("latentstyles"), QStringLiteral("datastore"),
        QStringLiteral("xmlnstbl"),   QStringLiteral("rsidtbl"),     QStringLiteral("filetbl"),
        QStringLiteral("revtbl"),     QStringLiteral("bkmkstart"),   QStringLiteral("bkmkend"),
        QStringLiteral("expandedcolortbl"), QStringLiteral("pgdsctbl"), QStringLiteral("userprops"),
        QStringLiteral("template"),   QStringLiteral("xe"),          QStringLiteral("tc"),
    };
    return names;
}

// Made for one use: the constructor empties the document and run() consumes the source. pos_ only
// moves forward and each turn of the loop takes at least one character, so malformed input comes
// to an end too.
class Parser {
public:
    Parser(const QString& source, QTextDocument* doc) : src_(source.left(kMaxSourceChars)), doc_(doc), cursor_(doc) {
        doc_->clear();
        // A fresh cursor is taken after clear(), so that inserting starts in the emptied document.
        cursor_ = QTextCursor(doc_);
        defaultFamily_ = doc_->defaultFont().family();
    }

    void run() {
        const int n = src_.size();
        while (pos_ < n) {
            const QChar c = src_[pos_++];
            if (c == QLatin1Char('{')) {
                openGroup();
            } else if (c == QLatin1Char('}')) {
                closeGroup();
            } else if (c == QLatin1Char('\\')) {
                control();
            } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
                // line ends in the source mean nothing
            } else if (c.unicode() < 0x20 && c != QLatin1Char('\t')) {
                // other control characters are dropped
            } else {
                // Source characters from 0x80 to 0x9F are taken as Windows-1252 bytes, so source
                // decoded as Latin-1 still gives the right characters.
                character(c.unicode() >= 0x80 && c.unicode() <= 0x9F ? fromCp1252(c.unicode()) : c);
            }
        }
        // The last run has no change of look or paragraph after it to push it out, and groups left
        // open by a truncated source need no closing.
        flush();
    }

private:
    // Saves the state for the matching brace. Once kMaxDepth states are saved, deeper groups are
    // only counted: the 65th nested brace raises overflow_ to 1, and its closing brace brings it
    // back to 0 without touching stack_.
    void openGroup() {
        ucSkip_ = 0;
        if (overflow_ > 0 || int(stack_.size()) >= kMaxDepth) {
            ++overflow_;
            return;
        }
        stack_.push_back(state_);
    }

    void closeGroup() {
        ucSkip_ = 0;
        if (overflow_ > 0) {
            --overflow_;
            return;
        }
        if (stack_.empty()) return;  // unbalanced: ignore the extra brace
        // The last font entry may end with its group instead of a semicolon, so its name is stored
        // while the table is still the destination.
        if (state_.dest == Dest::FontTable) commitFont();
        state_ = stack_.back();
        stack_.pop_back();
    }

    bool dropping() const { return overflow_ > 0 || state_.dest == Dest::Skip; }

    void control() {
        if (pos_ >= src_.size()) return;
        const QChar c = src_[pos_];
        if (c.isLetter() && c.unicode() < 0x80) {
            word();
            return;
        }
        ++pos_;
        switch (c.unicode()) {
        case '\'': {
            int value = 0, digits = 0;
            // Takes at most two digits: \'e9 gives 14 * 16 + 9 = 233. A character that is no hex
            // digit stays in the source and is read as usual.
            while (digits < 2 && pos_ < src_.size() && isHex(src_[pos_])) {
                value = value * 16 + hexValue(src_[pos_]);
                ++pos_;
                ++digits;
            }
            if (digits == 2) character(fromCp1252(value));  // a cut-off escape shows nothing
            break;
        }
        case '\\':
        case '{':
        case '}':
            character(c);
            break;
        case '~':
            character(QChar(0x00A0));
            break;
        case '_':
            character(QChar(0x2011));
            break;
        case '*':
            state_.dest = Dest::Skip;
            break;
        case '\n':
        case '\r':
            // A backslash before a line end counts as \par. With CR LF the CR makes the paragraph
            // and run() drops the LF, so there is only one.
            paragraph();
            break;
        default:
            // \- (optional hyphen) and unknown symbols show nothing
            if (ucSkip_ > 0) --ucSkip_;
            break;
        }
    }

    static int hexValue(QChar c) {
        const char16_t u = c.unicode();
        // Expects a character that isHex() accepted. Setting bit 0x20 folds upper case to lower: B
        // becomes b, and 98 - 97 + 10 = 11.
        return u <= '9' ? u - '0' : (u | 0x20) - 'a' + 10;
    }

    static bool isHex(QChar c) {
        const char16_t u = c.unicode();
        return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
    }

    // Reads the letters, an optional signed number and the one space that ends the word; a second
    // space is text. The name keeps at most 32 letters, and the rest of a longer word is passed
    // over so that it does not show up as text.
    void word() {
        const int start = pos_;
        while (pos_ < src_.size() && pos_ - start < 32 && src_[pos_].unicode() < 0x80 && src_[pos_].isLetter()) ++pos_;
        const QString name = src_.mid(start, pos_ - start);
        while (pos_ < src_.size() && src_[pos_].unicode() < 0x80 && src_[pos_].isLetter()) ++pos_;  // overlong
        bool hasParam = false;
        long long param = 0;
        bool negative = false;
        // The minus belongs to the number only if a digit follows; otherwise it is left to be read
        // as text.
        if (pos_ < src_.size() && src_[pos_] == QLatin1Char('-') && pos_ + 1 < src_.size() && src_[pos_ + 1].isDigit()) {
            negative = true;
            ++pos_;
        }
        int digits = 0;
        while (pos_ < src_.size() && src_[pos_].unicode() < 0x80 && src_[pos_].isDigit()) {
            // Digits after the tenth are consumed but not added, so param cannot overflow however
            // long the number is.
            if (digits < 10) param = param * 10 + src_[pos_].digitValue();
            ++digits;
            ++pos_;
            hasParam = true;
        }
        if (negative) param = -param;
        if (pos_ < src_.size() && src_[pos_] == QLatin1Char(' ')) ++pos_;
        handle(name, hasParam, param);
    }

    // Applies one control word to the state. The order of the tests matters: inside a table only
    // the table's own words count, so \f there names the entry being defined and not the font of
    // the text. Without a number p is 0, but the on/off words then mean on: \b and \b1 switch bold
    // on, \b0 switches it off.
    void handle(const QString& w, bool hasParam, long long p) {
        const bool on = !hasParam || p != 0;
        if (dropping()) {
            return;
        } else if (w == QLatin1String("fonttbl")) {
            state_.dest = Dest::FontTable;
            fontIndex_ = -1;
            fontName_.clear();
        } else if (w == QLatin1String("colortbl")) {
            state_.dest = Dest::ColourTable;
            // -1 marks a component that was not given, which lets character() tell an empty entry
            // from black.
            red_ = green_ = blue_ = -1;
        } else if (skippedDestinations().contains(w)) {
            state_.dest = Dest::Skip;
        } else if (state_.dest == Dest::FontTable) {
            if (w == QLatin1String("f")) {
                commitFont();
                fontIndex_ = (clampParam(p, 0, 1 << 16));
            }
        } else if (state_.dest == Dest::ColourTable) {
            const int v = (clampParam(p, 0, 255));
            if (w == QLatin1String("red")) red_ = v;
            else if (w == QLatin1String("green")) green_ = v;
            else if (w == QLatin1String("blue")) blue_ = v;
        } else if (w == QLatin1String("deff")) {
            defaultFont_ = (clampParam(p, 0, 1 << 16));
            // Text may already be using the default font, so the cached format is no longer valid
            // although the state looks the same.
            runFormatValid_ = false;
        } else if (w == QLatin1String("f")) {
            state_.font = (clampParam(p, 0, 1 << 16));
        } else if (w == QLatin1String("fs")) {
            state_.halfPoints = hasParam ? (clampParam(p, 2, kMaxHalfPoints)) : 24;
        } else if (w == QLatin1String("b")) {
            state_.bold = on;
        } else if (w == QLatin1String("i")) {
            state_.italic = on;
        } else if (w == QLatin1String("ul")) {
            state_.underline = on;
        } else if (w == QLatin1String("ulnone")) {
            state_.underline = false;
        } else if (w == QLatin1String("cf")) {
            state_.colour = (clampParam(p, 0, 1 << 16));
        } else if (w == QLatin1String("plain")) {
            state_.font = -1;
            state_.halfPoints = 24;
            state_.bold = state_.italic = state_.underline = false;
            state_.colour = 0;
        } else if (w == QLatin1String("par")) {
            paragraph();
        } else if (w == QLatin1String("line")) {
            character(QChar(QChar::LineSeparator));
        } else if (w == QLatin1String("tab")) {
            character(QLatin1Char('\t'));
        } else if (w == QLatin1String("uc")) {
            state_.uc = (clampParam(p, 0, 16));
        } else if (w == QLatin1String("u") && hasParam) {
            long long v = p;
            if (v < 0) v += 65536;
            if (v >= 0 && v <= 0xFFFF) {
                ucSkip_ = 0;
                put(QChar(char16_t(v)));
            }
            ucSkip_ = state_.uc;
        }
        // \rtf1, \ansi, \pard and every other word change nothing we keep.
    }

    void character(QChar c) {
        switch (state_.dest) {
        case Dest::Skip:
            return;
        case Dest::FontTable:
            if (overflow_ > 0) return;
            if (c == QLatin1Char(';')) commitFont();
            else if (fontName_.size() < 256) fontName_ += c;
            return;
        case Dest::ColourTable:
            if (overflow_ > 0) return;
            if (c == QLatin1Char(';') && colours_.size() < 4096) {
                // An entry without components is stored as an invalid colour, not left out, so
                // that later indices stay right: in the table ;\red255\green0\blue0; red is index
                // 1.
                colours_.push_back(red_ < 0 && green_ < 0 && blue_ < 0
                                       ? QColor()
                                       : QColor(qMax(red_, 0), qMax(green_, 0), qMax(blue_, 0)));
                red_ = green_ = blue_ = -1;
                runFormatValid_ = false;
            }
            return;
        case Dest::Text:
            if (overflow_ > 0) return;
            if (ucSkip_ > 0) {
                --ucSkip_;
                return;
            }
            put(c);
            return;
        }
    }

    // Stores the gathered name under the index of the last \f. It runs at a semicolon, at the next
    // \f and at the end of a group; the name is cleared each time, so a repeated call finds it
    // empty and stores nothing. An index defined twice keeps the later name.
    void commitFont() {
        const QString name = fontName_.trimmed();
        if (fontIndex_ >= 0 && !name.isEmpty() && fonts_.size() < 4096) fonts_.insert(fontIndex_, name);
        runFormatValid_ = false;
        fontName_.clear();
    }

    // Resolves the state against the tables. An unset font means the \deff one, and a font that is
    // unknown or called System gives way to the document's family. Colour 0, an index outside the
    // table or an empty entry sets no foreground, so the text takes the colour of the widget that
    // shows it.
    QTextCharFormat currentFormat() const {
        QTextCharFormat f;
        const int index = state_.font >= 0 ? state_.font : defaultFont_;
        QString family = fonts_.value(index);
        if (family.isEmpty() || family.compare(QLatin1String("System"), Qt::CaseInsensitive) == 0)
            family = defaultFamily_;
        f.setFontFamilies(QStringList{family});
        f.setFontPointSize(state_.halfPoints / 2.0);
        f.setFontWeight(state_.bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(state_.italic);
        f.setFontUnderline(state_.underline);
        if (state_.colour > 0 && state_.colour < int(colours_.size()) && colours_[state_.colour].isValid())
            f.setForeground(colours_[state_.colour]);
        return f;
    }

    // dest and uc are left out because they have no effect on the format.
    static bool sameLook(const State& a, const State& b) {
        return a.font == b.font && a.halfPoints == b.halfPoints && a.bold == b.bold && a.italic == b.italic &&
               a.underline == b.underline && a.colour == b.colour;
    }

    void put(QChar c) {
        // The format is made again only when the look changed (or a table did).
        if (!runFormatValid_ || !sameLook(state_, runState_)) {
            // The pending text must be written before runFormat_ changes, as it still belongs to
            // the old look.
            flush();
            runFormat_ = currentFormat();
            runState_ = state_;
            runFormatValid_ = true;
        }
        run_ += c;
    }

    void flush() {
        if (run_.isEmpty()) return;
        cursor_.insertText(run_, runFormat_);
        run_.clear();
    }

    // The run is flushed first, or its text would land in the new block. The block gets the
    // current character format, so that an empty paragraph also has the height of the chosen font
    // size.
    void paragraph() {
        if (dropping() || state_.dest != Dest::Text) return;
        flush();
        cursor_.insertBlock(QTextBlockFormat(), currentFormat());
    }

    QString src_;
    QTextDocument* doc_;
    QTextCursor cursor_;
    QString defaultFamily_;
    int pos_ = 0;
    State state_;
    std::vector<State> stack_;
    int overflow_ = 0;  // groups opened beyond kMaxDepth, skipped
    int ucSkip_ = 0;
    int defaultFont_ = 0;
    QHash<int, QString> fonts_;
    int fontIndex_ = -1;
    QString fontName_;
    std::vector<QColor> colours_;
    int red_ = -1, green_ = -1, blue_ = -1;
    QString run_;
    QTextCharFormat runFormat_;
    State runState_;
    bool runFormatValid_ = false;
};

}  // namespace

void read(const QString& rtf, QTextDocument* document) {
    if (!document) return;
    Parser(rtf, document).run();
}

QTextCharFormat formatAt(const QTextDocument* document, int position) {
    if (!document) return {};
    const int length = document->characterCount() - 1;  // without the final paragraph end
    if (length <= 0) return {};
    // With the text abc characterCount() is 4 and length 3, so positions 0 to 2 are used as given,
    // and -1 or 3 reads the first character.
    if (position < 0 || position >= length) position = 0;
    const QTextBlock block = document->findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.contains(position)) return fragment.charFormat();
    }
    return block.charFormat();  // the paragraph end itself
}

QString fontNameAt(const QTextDocument* document, int position) {
    const QStringList families = formatAt(document, position).fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty()) return families.first();
    return document ? document->defaultFont().family() : QString();
}

int pointSizeAt(const QTextDocument* document, int position) {
    const double size = formatAt(document, position).fontPointSize();
    // Half points are cut off: \fs25 is 12.5 point and gives 12. A format without a size reports 0
    // and falls through to the default.
    if (size > 0) return int(size);
    return document ? document->defaultFont().pointSize() : 0;
}

QString escapeText(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += QLatin1Char('\\');
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            // control characters would end up as RTF syntax or as nothing visible
        } else if (u < 0x80) {
            out += c;
        } else {
            out += QStringLiteral("\\u%1?").arg(int(int16_t(u)));
        }
    }
    return out;
}

QString expandPlaceholders(const QString& rtf) {
    static const QStringList names = {
        QStringLiteral("DeviceType"), QStringLiteral("DeviceName"), QStringLiteral("AppName"),
        QStringLiteral("AppVersion"), QStringLiteral("AppEmail"),   QStringLiteral("AvailableVersion"),
    };
    QString out;
    out.reserve(rtf.size());
    int i = 0;
    const int n = rtf.size();
    while (i < n) {
        if (rtf[i] != QLatin1Char('#')) {
            out += rtf[i++];
            continue;
        }
        const int close = rtf.indexOf(QLatin1Char('#'), i + 1);
        if (close < 0) {
            out += rtf.mid(i);
            break;
        }
        // The text between two hashes need not be a name. In "#1 #AppName#" the first pair
        // encloses "1 ", so only the first hash is copied and the second can still open the
        // placeholder.
        const QString inner = rtf.mid(i + 1, close - i - 1);
        bool known = false;
        for (const QString& name : names) known = known || inner.compare(name, Qt::CaseInsensitive) == 0;
        if (known) {
            const QString token = rtf.mid(i, close - i + 1);
            const QString value = Globals::ExpandPlaceholders(token);
            if (value != token) {
                // The value is escaped so that a brace or backslash in it, say in a device name,
                // does not become RTF syntax.
                out += escapeText(value);
                i = close + 1;
                continue;
            }
        }
        // not a placeholder (or one with no value now): keep the "#", the next may start one
        out += rtf[i++];
    }
    return out;
}

}  // namespace RtfReader
