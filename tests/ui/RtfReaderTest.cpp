// The RTF subset reader and the escaping placeholder expansion.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>

#include "core/AppConstants.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "support/TestEnv.h"
#include "ui/windows/RtfReader.h"

namespace {

// Checks RTF reading at three levels: plain text against a table, character formats at given
// positions, and round trips of escaped text. Text cases go through this helper, which reads into
// a throwaway document and returns its blocks joined by line ends; the format tests keep the
// document, because formats are looked up by position after the read. The escaping tests compare
// the escaped string and then feed it back through the reader, so writer and reader must agree.
// The placeholder test depends on the globally selected device and deselects it again.
QString plainOf(const QString& rtf) {
    QTextDocument doc;
    RtfReader::read(rtf, &doc);
    // raw: toPlainText would turn a no-break space into a space
    return doc.toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

// A line end in expected stands for a paragraph end, and a no-break space stays U+00A0, as plainOf
// returns them.
struct TextCase {
    const char* name;
    QString rtf;
    QString expected;
};

}  // namespace

TEST(RtfReaderText, SubsetTable) {
    // A hundred nested groups: text that deep is dropped, yet the "b" after the last closing brace
    // still shows.
    const QString deep = QString("{").repeated(100) + "lost" + QString("}").repeated(100);
    const TextCase cases[] = {
        {"paragraphs and formatting words",
         R"({\rtf1\ansi\deff0{\fonttbl\f0\fswiss Helvetica;\f1 Courier;}\f0\fs24 Hello \b bold\b0  end\par next\pard\plain  line})",
         "Hello bold end\nnext line"},
        {"cp1252 escapes", R"({\rtf1 caf\'e9 \'93q\'94 \'80})", u"café “q” €"_qs},
        {"unicode with fallback", R"({\rtf1 it\u8217?s})", u"it’s"_qs},
        {"unicode without fallback", R"({\rtf1\uc0 it\u8217 s})", u"it’s"_qs},
        {"unicode with two fallback characters", R"({\rtf1\uc2 \u8217 ab c})", u"’ c"_qs},
        {"fallback given as an escape", R"({\rtf1 x\u233\'e9 y})", u"xé y"_qs},
        {"negative unicode and a surrogate pair", R"({\rtf1 \u-3913?\u-10179?\u-8704?})", u"\uF0B7😀"_qs},
        {"uc is kept per group", R"({\rtf1 {\uc0 a}\u8217?b})", u"a’b"_qs},
        {"escaped syntax characters", R"({\rtf1 a\\b \{c\} d})", R"(a\b {c} d)"},
        {"skipped destinations",
         R"({\rtf1 {\*\unknown secret}A{\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}B{\pict 0a0b}C{\info{\title t}}D{\object o}E})",
         "ABCDE"},
        {"font and colour tables show nothing",
         R"({\rtf1{\fonttbl{\f0\fnil Helvetica;}{\f1\froman Times;}}{\colortbl;\red1\green2\blue3;}x})", "x"},
        {"unknown words are ignored", R"({\rtf1\cocoartf2580\margl1440 \expndtw-10 x\kerning1 y})", "xy"},
        {"tab and nonbreaking space", R"({\rtf1 a\tab b\~c})", u"a\tb\u00A0c"_qs},
        {"extra closing braces", R"({\rtf1 abc}}} def)", "abc def"},
        {"truncated in a group", R"({\rtf1 abc{\b de)", "abcde"},
        {"truncated in a hex escape", R"({\rtf1 ab\'e)", "ab"},
        {"truncated after a backslash", R"({\rtf1 ab\)", "ab"},
        {"groups beyond the depth cap", "{\\rtf1 a" + deep + "b}", "ab"},
        {"plain text without header", "just text", "just text"},
        {"line ends in the source", "{\\rtf1 a\r\nb\n\\par c}", "ab\nc"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plainOf(c.rtf), c.expected);
    }
}

TEST(RtfReaderText, LineBreakStaysInItsParagraph) {
    QTextDocument doc;
    RtfReader::read(R"({\rtf1 one\line two\par three})", &doc);
    // Three pieces of text but two blocks: \line puts U+2028 inside the first block, and only \par
    // starts another.
    EXPECT_EQ(doc.blockCount(), 2);
    EXPECT_EQ(doc.firstBlock().text(), QString(u"one\u2028two"_qs));
}

TEST(RtfReaderFormats, FontSizeStyleAndColourPerCharacter) {
    QTextDocument doc;
    // The size differs from the 12 points expected after \plain, so that 12 cannot come from this
    // font, while the family can.
    QFont base("DejaVu Sans", 11);
    doc.setDefaultFont(base);
    // \fs counts half points, so \fs40 is 20 points. The colour table begins with an empty entry
    // for index 0, which makes \cf1 red and \cf2 blue.
    RtfReader::read(R"({\rtf1\deff1{\fonttbl{\f0 Courier;}{\f1 System;}{\f2 Times;}})"
                    R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
                    R"(\f2\fs40 A\f0\fs21 B\b\i\ul\cf1 C\plain D\cf2\ulnone\ul0 E\f1 F})",
                    &doc);
    // The positions below index into this text, so a wrong text ends the test here.
    ASSERT_EQ(doc.toPlainText(), "ABCDEF");
    struct Expect {
        int pos;
        QString font;
        int size;
        bool bold, italic, underline;
        QColor colour;  // invalid: none set
    };
    const Expect expects[] = {
        {0, "Times", 20, false, false, false, QColor()},
        {1, "Courier", 10, false, false, false, QColor()},  // 10.5 points: whole points
        {2, "Courier", 10, true, true, true, QColor(255, 0, 0)},
        {3, "DejaVu Sans", 12, false, false, false, QColor()},  // \plain: default font, 12 points
        {4, "DejaVu Sans", 12, false, false, false, QColor(0, 0, 255)},
        {5, "DejaVu Sans", 12, false, false, false, QColor(0, 0, 255)},  // "System": the default
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.pos);
        const QTextCharFormat f = RtfReader::formatAt(&doc, e.pos);
        EXPECT_EQ(RtfReader::fontNameAt(&doc, e.pos), e.font);
        EXPECT_EQ(RtfReader::pointSizeAt(&doc, e.pos), e.size);
        EXPECT_EQ(f.fontWeight() == QFont::Bold, e.bold);
        EXPECT_EQ(f.fontItalic(), e.italic);
        EXPECT_EQ(f.fontUnderline(), e.underline);
        // A missing brush is mapped to an invalid colour; foreground() alone would give black and
        // hide that none was set.
        EXPECT_EQ(f.hasProperty(QTextFormat::ForegroundBrush) ? f.foreground().color() : QColor(), e.colour);
    }
}

TEST(RtfReaderFormats, SizesAreCappedAndShortTextsUseTheFirstCharacter) {
    struct Case {
        const char* name;
        QString rtf;
        int position;
        int expectedSize;
    };
    // In half points again, 30 gives 15 and 50 gives 25. The huge number must end at 144 instead
    // of wrapping round, and zero or less gives 1.
    const Case cases[] = {
        {"huge size", R"({\rtf1\fs99999999999999 x})", 0, 144},
        {"zero size", R"({\rtf1\fs0 x})", 0, 1},
        {"negative size", R"({\rtf1\fs-30 x})", 0, 1},
        {"one character: the second is the first", R"({\rtf1\fs30 x})", 1, 15},
        {"second character", R"({\rtf1\fs30 x\fs50 y})", 1, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTextDocument doc;
        RtfReader::read(c.rtf, &doc);
        EXPECT_EQ(RtfReader::pointSizeAt(&doc, c.position), c.expectedSize);
    }
    QTextDocument empty;
    empty.setDefaultFont(QFont("DejaVu Sans", 9));
    RtfReader::read(R"({\rtf1 })", &empty);
    // With no character to ask, size and family come from the document's default font, even for
    // position 1.
    EXPECT_EQ(RtfReader::pointSizeAt(&empty, 1), 9);
    EXPECT_EQ(RtfReader::fontNameAt(&empty, 1), "DejaVu Sans");
}

TEST(RtfEscaping, EscapedValuesShowLiterally) {
    struct Case {
        QString value;
        QString escaped;
        QString shown;
    };
    const Case cases[] = {
        {R"({\b x}\par)", R"(\{\\b x\}\\par)", R"({\b x}\par)"},
        {u"Zoë’s iPhone"_qs, R"(Zo\u235?\u8217?s iPhone)", u"Zoë’s iPhone"_qs},
        {u"😀"_qs, R"(\u-10179?\u-8704?)", u"😀"_qs},
        {"a\tb\nc\x01" "d\x7f", "abcd", "abcd"},
        {"#AppName# 100%", "#AppName# 100%", "#AppName# 100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const QString escaped = RtfReader::escapeText(c.value);
        EXPECT_EQ(escaped, c.escaped);
        EXPECT_EQ(plainOf("{\\rtf1\\uc1 " + escaped + "}"), c.shown);
    }
}

TEST(RtfEscaping, PlaceholdersExpandEscapedInOnePass) {
    AppConstants& constants = TestEnv::constants();
    const QString appName = constants.appName;
    // With an empty name, expanding a placeholder would look the same as deleting it.
    ASSERT_FALSE(appName.isEmpty());

    Globals::setSelectedDevice(nullptr);
    // Without a device #DeviceName# stays as written, as do unknown names and lone signs, while
    // #appname# shows that case is ignored.
    EXPECT_EQ(RtfReader::expandPlaceholders("{\\rtf1 #AppName# on #DeviceName#, #appname#, #Other#, ##, #}"),
              "{\\rtf1 " + RtfReader::escapeText(appName) + " on #DeviceName#, " +
                  RtfReader::escapeText(appName) + ", #Other#, ##, #}");

    auto device = std::make_shared<MediaDevice>(DeviceLayer::program());
    device->setDeviceName(R"({\b x}\par #AppName#)");
    device->setDeviceClass(u"iPhone ✓"_qs);
    Globals::setSelectedDevice(device);
    const QString rtf = RtfReader::expandPlaceholders(R"({\rtf1 #DeviceType#: #DeviceName#\par #AppEmail#})");
    // The expanded string already holds the values, so the device is not needed for the read.
    Globals::setSelectedDevice(nullptr);
    QTextDocument doc;
    RtfReader::read(rtf, &doc);
    EXPECT_EQ(doc.blockCount(), 2);  // the name's "\par" made no paragraph
    EXPECT_EQ(doc.toPlainText(),
              u"iPhone ✓: "_qs + R"({\b x}\par )" + appName + "\n" + constants.supportEmail);
    // "iPhone ✓: " fills positions 0 to 9, then come "{" and the backslash, so 12 is the "b" of
    // the name's own "\b".
    EXPECT_NE(RtfReader::formatAt(&doc, 12).fontWeight(), QFont::Bold);
}
