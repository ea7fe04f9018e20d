/*
 * Checks the message grid against a real, shown widget: how rows are numbered and styled, and how
 * a row's colour fades. A test appends a row, hands fadeRow a list of step colours, a duration and
 * a final colour, then either runs the event loop until the fade ends or interrupts it. Row
 * numbers in the grid's own calls start at 1, while the Qt model and rowHeight count from 0, hence
 * the row - 1 in places.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "core/Logger.h"
#include "ui/widgets/MessageGridView.h"

namespace {

// Runs the event loop until the view's fade is over (bounded, so a stuck fade fails).
template <typename View>
bool processUntilFaded(View& view) {
    // The fade's own timer wakes the loop; the deadline only stops a fade that never ends.
    QElapsedTimer deadline;
    // An unstarted QElapsedTimer has no defined elapsed time, so the bound depends on this call.
    deadline.start();
    while (view.fading() && deadline.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return !view.fading();
}

class MessageGridViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        grid.resize(400, 300);
        grid.show();
    }
    // GoogleTest builds a new fixture for each test, so each one starts with an empty grid and no
    // fade running.
    MessageGridView grid;
};

TEST_F(MessageGridViewTest, RowsAreNumberedFromOneAndClearRowsEmptiesTheGrid) {
    LineStyle s;
    EXPECT_EQ(grid.appendRow("one", s, 20, 0), 1);
    EXPECT_EQ(grid.appendRow("two", s, 20, 0), 2);
    EXPECT_EQ(grid.rowCount(), 2);
    grid.clearRows();
    EXPECT_EQ(grid.rowCount(), 0);
    EXPECT_EQ(grid.appendRow("only", s, 20, 0), 1);
    EXPECT_EQ(grid.rowCount(), 1);
}

TEST_F(MessageGridViewTest, RowCarriesPlainTextSizeWeightAlignmentAndHeight) {
    LineStyle s;
    s.pointSize = 14;
    s.bold = true;
    s.centered = true;
    // Markup and entities must come back character for character, which shows that the text is not
    // read as rich text.
    const QString outside = "<b>iPod</b> &amp; \"Track\"";
    const int row = grid.appendRow(outside, s, 37, 0xFFFFFF);
    const QModelIndex i = grid.model()->index(row - 1, 0);
    EXPECT_EQ(i.data(Qt::DisplayRole).toString(), outside);
    const QFont f = i.data(Qt::FontRole).value<QFont>();
    EXPECT_EQ(f.pointSize(), 14);
    EXPECT_TRUE(f.bold());
    // The role holds combined flags, so only the horizontal bit is tested.
    EXPECT_TRUE(i.data(Qt::TextAlignmentRole).toInt() & Qt::AlignHCenter);
    EXPECT_EQ(grid.rowHeight(row - 1), 37);
    EXPECT_EQ(grid.rowColour(row), QColor(0xFFFFFF));
}

TEST_F(MessageGridViewTest, EachColourWordEndsOnItsExactColour) {
    const unsigned finals[] = {0xFF0000, 0x003CFF, 0x828282, 0x000000};
    for (unsigned target : finals) {
        const unsigned start = grid.cellOddColor();
        const int row = grid.appendRow("line", LineStyle{}, 20, start);
        const QList<unsigned> steps = Logger::gridFadeColours(start, target);
        grid.fadeRow(row, steps, 200, target);
        // The step list may be empty for some colour pair, and then no fade has to be running.
        EXPECT_TRUE(grid.fading() || steps.isEmpty());
        ASSERT_TRUE(processUntilFaded(grid));
        // rgb() carries the alpha in its top byte; the mask leaves only the colour to compare.
        EXPECT_EQ(grid.rowColour(row).rgb() & 0xFFFFFF, target);
    }
}

TEST_F(MessageGridViewTest, FadeRunsOnTheEventLoopThroughItsStepsInOrder) {
    const int row = grid.appendRow("grey", LineStyle{}, 20, 0xFFFFFF);
    QList<unsigned> seen;
    // Connected after the row was appended, so seen holds only the changes made by the fade.
    QObject::connect(grid.gridModel(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex&) { seen << (grid.rowColour(a.row() + 1).rgb() & 0xFFFFFF); });
    const QList<unsigned> steps{0xF0F0F0, 0xC8C8C8, 0x969696};
    grid.fadeRow(row, steps, 1000, 0x828282);
    // fadeRow returned at once: the first step is shown, the rest wait for the event loop.
    EXPECT_TRUE(grid.fading());
    EXPECT_EQ(seen, QList<unsigned>{0xF0F0F0});
    ASSERT_TRUE(processUntilFaded(grid));
    EXPECT_EQ(seen, (QList<unsigned>{0xF0F0F0, 0xC8C8C8, 0x969696, 0x828282}));
}

TEST_F(MessageGridViewTest, NewLineOrClearCutsAFadeShort) {
    const int first = grid.appendRow("first", LineStyle{}, 20, 0xFFFFFF);
    // No events are processed before the check below, so it is the next append that ends this
    // fade, and the row must jump to its final colour.
    grid.fadeRow(first, {0xF0F0F0, 0xE0E0E0}, 1e6, 0xFF0000);
    grid.appendRow("second", LineStyle{}, 20, 0xFFFFFF);
    EXPECT_FALSE(grid.fading());
    EXPECT_EQ(grid.rowColour(first), QColor(0xFF0000));

    grid.fadeRow(2, {0xF0F0F0}, 1e6, 0x003CFF);
    grid.clearRows();
    EXPECT_FALSE(grid.fading());
    // Gives any timer event left from the cut fade a chance to run against the now empty grid.
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.rowCount(), 0);
}

TEST_F(MessageGridViewTest, ZeroFadeShowsTheFinalColourAtOnce) {
    const int row = grid.appendRow("now", LineStyle{}, 20, 0xFFFFFF);
    grid.fadeRow(row, {}, 0, 0x828282);
    EXPECT_FALSE(grid.fading());
    EXPECT_EQ(grid.rowColour(row), QColor(0x828282));
}

TEST_F(MessageGridViewTest, GridAnswersItsMeasures) {
    EXPECT_EQ(grid.cellOddColor(), grid.palette().color(QPalette::Base).rgb() & 0xFFFFFF);
    EXPECT_GT(grid.columnWidth(), 0);
    EXPECT_GT(grid.defaultRowHeight(), 0);
}

}  // namespace
