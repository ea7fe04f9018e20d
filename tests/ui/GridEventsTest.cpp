// The window's handlers of the media list: horizontal jump limit, wheel, clicks, the
// last column's width, centring, previews and the show/hide button for items in iTunes.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include "ui/GridTestSupport.h"

using namespace gridtest;

TEST(GridEvents, HorizontalJumpsBecomeThreeColumns) {
    struct Case {
        int last, value, result;
    };
    const Case cases[] = {{1, 2, 2}, {5, 4, 4}, {5, 5, 5}, {1, 6, 4}, {10, 5, 7}, {10, 1, 7}};
    for (const Case& c : cases) EXPECT_EQ(GridEvents::limitedHScroll(c.value, c.last), c.result) << c.last << "→" << c.value;

    Harness h;
    h.show();
    h.grid->resize(400, 300);
    QApplication::processEvents();
    ASSERT_GE(h.grid->horizontalScrollBar()->maximum(), 8);
    h.grid->horizontalScrollBar()->setValue(1);  // one column: passes
    EXPECT_EQ(h.grid->HScrollValue(), 2);
    EXPECT_EQ(h.events.LastHScrollValue, 2);
    h.grid->horizontalScrollBar()->setValue(8);  // a drag far right: three columns
    EXPECT_EQ(h.grid->HScrollValue(), 5);
    EXPECT_EQ(h.events.LastHScrollValue, 5);
    h.grid->horizontalScrollBar()->setValue(0);
    EXPECT_EQ(h.grid->HScrollValue(), 2);
}

TEST(GridEvents, LastColumnKeepsAtLeast600) {
    EXPECT_EQ(GridEvents::lastColumnWidth(700, 1171), 600);
    EXPECT_EQ(GridEvents::lastColumnWidth(2000, 1171), 829);
    Harness h;
    QWidget options(&h.window), log(&h.window);
    options.setGeometry(0, 0, 100, 20);
    log.setGeometry(0, 0, 30, 20);
    h.grid->setGeometry(250, 40, 2000, 300);
    h.events.ContentView_ControlResized(&options, &log, h.wheel);
    EXPECT_EQ(h.grid->ColWidth(GridColumn::Comments), 2000 - 1171);
    // Centred over the grid in window coordinates; the wheel sits inside the grid.
    EXPECT_EQ(options.x(), 250 + (2000 - 100) / 2);
    EXPECT_EQ(log.x(), 250 + (2000 - 30) / 2);
    EXPECT_EQ(h.wheel->x(), (2000 - 32) / 2);
    h.grid->resize(700, 300);
    h.events.ContentView_ControlResized(nullptr, nullptr, nullptr);
    EXPECT_EQ(h.grid->ColWidth(GridColumn::Comments), 600);
}

namespace {

struct Rows {
    fixtures::DeviceBuilder b;
    std::shared_ptr<Playlist> all;
    Rows() {
        for (int n = 0; n < 60; ++n) b.item(QString("Song %1").arg(n), "A");
        all = b.category("200 categoryPlaylist: All Media");
    }
};

QPoint rowPoint(MediaGrid& g, int row0) { return QPoint(100, g.rowViewportPosition(row0) + 5); }

}  // namespace

TEST(GridEvents, ClicksWheelAndCollapse) {
    Harness h;
    h.show();
    Rows rows;
    h.host.roots = {rows.all};
    h.host.select(rows.all);
    QApplication::processEvents();
    QWidget* vp = h.grid->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowPoint(*h.grid, 1));
    EXPECT_EQ(h.grid->selectedRows1(), std::vector<int>({2}));
    // Command-click neither selects nor deselects.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(*h.grid, 4));
    EXPECT_EQ(h.grid->selectedRows1(), std::vector<int>({2}));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, rowPoint(*h.grid, 1));
    EXPECT_EQ(h.grid->selectedRows1(), std::vector<int>({2}));
    // After Select All a plain click leaves only the clicked row.
    h.grid->selectAll();
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowPoint(*h.grid, 3));
    EXPECT_EQ(h.grid->selectedRows1(), std::vector<int>({4}));
    // A press collapses an expanded log.
    h.host.logExpanded = true;
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowPoint(*h.grid, 0));
    EXPECT_EQ(h.host.collapseCalls, 1);
    // The wheel: one notch towards the user scrolls one row down, and back up.
    const QPoint at(50, 50);
    QWheelEvent down(at, vp->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &down);
    EXPECT_EQ(h.grid->VScrollValue(), 2);
    QWheelEvent up(at, vp->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(vp, &up);
    EXPECT_EQ(h.grid->VScrollValue(), 1);
}

TEST(GridEvents, PreviewOnDoubleClickAndFollowingASingleSelection) {
    Harness h;
    h.show();
    Rows rows;
    h.host.select(rows.all);
    QApplication::processEvents();
    QWidget* vp = h.grid->viewport();
    QTest::mouseDClick(vp, Qt::LeftButton, {}, rowPoint(*h.grid, 2));
    EXPECT_EQ(h.host.previewCalls, 1);
    h.host.previewPlaying = true;
    QTest::mouseDClick(vp, Qt::LeftButton, {}, rowPoint(*h.grid, 2));  // no new preview from the double click
    const int afterDouble = h.host.previewCalls;
    QTest::mouseClick(vp, Qt::LeftButton, {}, rowPoint(*h.grid, 5));  // the preview follows the selection
    EXPECT_EQ(h.host.previewCalls, afterDouble + 1);
    h.grid->selectAll();  // several rows: no preview
    EXPECT_EQ(h.host.previewCalls, afterDouble + 1);
}

TEST(GridEvents, ShowInITunesButton) {
    struct OpenCase {
        bool grey, onlyMissing;
        const char* caption;
        bool enabled;
    };
    const OpenCase cases[] = {
        {false, true, "Show Items in iTunes", true},
        {true, true, "Hide Items in iTunes", true},
        {true, false, "Hide Items in iTunes", false},
    };
    Harness h;
    QPushButton button(&h.window);
    for (const OpenCase& c : cases) {
        modeltest::prefs().setShowExistingItemsInGreyF(c.grey);
        modeltest::prefs().setShowOnlyMissingContent(c.onlyMissing);
        h.events.ShowInITunesButton_Open(button);
        EXPECT_EQ(button.text(), QString::fromLatin1(c.caption));
        EXPECT_EQ(button.isEnabled(), c.enabled);
    }
    modeltest::prefs().setShowOnlyMissingContent(true);
    modeltest::prefs().setShowExistingItemsInGreyF(false);
    // Without a search in the field: the sidebar is rebuilt.
    h.events.ShowInITunesButton_Action(button, *h.field, false);
    EXPECT_TRUE(modeltest::prefs().showExistingItemsInGreyF());
    EXPECT_EQ(button.text(), "Hide Items in iTunes");
    EXPECT_EQ(h.host.buildSidebarCalls, 1);
    // With the focus in a search holding text: the search runs again instead.
    Rows rows;
    rows.b.device->MediaItemAt(0)->inITunes = true;  // "Song 0"
    h.host.roots = {rows.all};
    h.host.select(rows.all);
    h.field->setText("Song 0");
    ASSERT_TRUE(h.waitForSearch());
    ASSERT_EQ(h.grid->Rows(), 1);
    h.events.ShowInITunesButton_Action(button, *h.field, true);
    EXPECT_EQ(h.host.buildSidebarCalls, 1);
    EXPECT_FALSE(modeltest::prefs().showExistingItemsInGreyF());
    EXPECT_EQ(button.text(), "Show Items in iTunes");
    EXPECT_EQ(h.field->text(), "Song 0");
    ASSERT_TRUE(h.waitForSearch());
    EXPECT_EQ(h.grid->Rows(), 0);
}
