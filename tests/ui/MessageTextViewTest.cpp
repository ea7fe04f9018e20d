/*
 * Checks the message text view, where each message is a paragraph with its own style and colour.
 * Tests append paragraphs, colour or fade them by the number appendParagraph returned, and read
 * the result back from the view or its QTextDocument. Numbers start at 0 and equal the paragraph
 * count before the append, so replacing the whole text also changes which number comes next.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "core/Logger.h"
#include "ui/widgets/MessageTextView.h"

namespace {

bool processUntilFaded(MessageTextView& view) {
    // The fade's own timer wakes the loop; the deadline only stops a fade that never ends.
    QElapsedTimer deadline;
    deadline.start();
    while (view.fading() && deadline.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return !view.fading();
}

class MessageTextViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(300, 200);
        view.show();
    }
    MessageTextView view;
};

TEST_F(MessageTextViewTest, AppendedParagraphIsPlainWhiteAndStyled) {
    const int before = view.paragraphCount();
    LineStyle s;
    s.pointSize = 16;
    s.bold = true;
    s.centered = true;
    const QString outside = "<i>Track</i> & <a href=x>y</a>";
    const int n = view.appendParagraph(outside, s);
    EXPECT_EQ(n, before);  // the number it becomes is the count before
    EXPECT_EQ(view.paragraphCount(), before + 1);
    EXPECT_EQ(view.paragraphText(n), outside);
    EXPECT_EQ(view.paragraphColour(n), QColor(Qt::white));
    const QTextBlock b = view.document()->findBlockByNumber(n);
    EXPECT_TRUE(b.blockFormat().alignment() & Qt::AlignHCenter);
    QTextCursor c(b);
    // At the start of a block there is no character before the cursor to take the format from, so
    // it steps past the first one.
    c.movePosition(QTextCursor::NextCharacter);
    EXPECT_EQ(c.charFormat().font().pointSize(), 16);
    EXPECT_TRUE(c.charFormat().font().bold());
}

TEST_F(MessageTextViewTest, ParagraphColouringTouchesOnlyItsParagraph) {
    const int a = view.appendParagraph("red line", LineStyle{});
    const int b = view.appendParagraph("blue line", LineStyle{});
    view.setParagraphColor(a, 0xFF0000);
    view.setParagraphColor(b, 0x003CFF);
    // Colouring the second paragraph must leave the first one red, which is why both are read only
    // after both calls.
    EXPECT_EQ(view.paragraphColour(a), QColor(0xFF0000));
    EXPECT_EQ(view.paragraphColour(b), QColor(0x003CFF));
}

TEST_F(MessageTextViewTest, FadeGoesThroughTheGreysToTheFinalColour) {
    const int n = view.appendParagraph("fading", LineStyle{});
    view.fadeParagraph(n, Logger::textAreaFadeColours(), 100, 0x828282);
    EXPECT_TRUE(view.fading());
    ASSERT_TRUE(processUntilFaded(view));
    EXPECT_EQ(view.paragraphColour(n), QColor(0x828282));
}

TEST_F(MessageTextViewTest, CleanUpLeavesTheNoticeAndNumbersGoOn) {
    for (int i = 0; i < 151; ++i) view.appendParagraph(QString::number(i), LineStyle{});
    EXPECT_GT(view.paragraphCount(), 150);
    view.setPlainText("Display is getting too long. Cleaned. Everything has been written to the logfile.\n");
    // The notice ends in a line break, so the document holds the notice and an empty paragraph
    // after it; the next append therefore gets number 2.
    EXPECT_EQ(view.paragraphCount(), 2);
    const int n = view.appendParagraph("next", LineStyle{});
    EXPECT_EQ(n, 2);
    EXPECT_EQ(view.paragraphText(0), "Display is getting too long. Cleaned. Everything has been written to the logfile.");
    view.clear();
    // A QTextDocument keeps one empty block even when cleared, so the count goes to 1 and not to
    // 0.
    EXPECT_EQ(view.paragraphCount(), 1);
}

}  // namespace
