/*
 * Checks that text heights come out as whole lines of the font and never shrink as the width gets
 * smaller. The fixture installs the Qt measurer before each test and sets it back to null
 * afterwards, so the first test can reach it through FileStringUtils, while the other two ask the
 * fixture's own measurer directly.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "core/FileStringUtils.h"
#include "ui/widgets/QtTextMeasurer.h"

namespace {

class TextHeightTest : public ::testing::Test {
protected:
    void SetUp() override { QtTextMeasurer::install(); }
    void TearDown() override { FileStringUtils::setTextMeasurer(nullptr); }
    QtTextMeasurer m;
};

TEST_F(TextHeightTest, HeightsAreWholeLinesOfTheFont) {
    struct Case {
        QString text;
        int width;
        int size;
        bool bold;
        int minLines, maxLines;
    };
    const QString longText = QString("word ").repeated(60);
    const Case cases[] = {
        {"One line", 400, 12, false, 1, 1},
        {"", 400, 12, false, 1, 1},
        {"Bold and big", 400, 14, true, 1, 1},
        {longText, 100, 12, false, 3, 60},
        {"first\nsecond", 400, 11, false, 2, 3},
    };
    for (const Case& c : cases) {
        const int line = m.lineHeight("System", c.size, c.bold);
        // Must hold before the checks below, which divide by this height to turn pixels into lines
        // and so stay independent of the platform's font.
        ASSERT_GT(line, 0);
        const int h = FileStringUtils::textHeight(c.text, c.width, "System", c.size, c.bold);
        EXPECT_EQ(h % line, 0) << c.text.left(20).toStdString();
        EXPECT_GE(h / line, c.minLines) << c.text.left(20).toStdString();
        EXPECT_LE(h / line, c.maxLines) << c.text.left(20).toStdString();
    }
}

TEST_F(TextHeightTest, NarrowerWidthNeverGivesFewerLines) {
    const QString text = QString("Transfer of the playlist ").repeated(8);
    // Zero lets the first and widest width pass; after that each narrower one is held against its
    // predecessor.
    int previous = 0;
    for (int width : {800, 400, 200, 100}) {
        const int h = m.wrappedHeight(text, width, "System", 12, false);
        EXPECT_GE(h, previous) << width;
        previous = h;
    }
}

TEST_F(TextHeightTest, LineHeightFollowsTheFont) {
    EXPECT_EQ(m.lineHeight("System", 12, false), QFontMetrics(QtTextMeasurer::fontFor("System", 12, false)).height());
    EXPECT_GT(m.lineHeight("System", 24, false), m.lineHeight("System", 12, false));
}

}  // namespace
