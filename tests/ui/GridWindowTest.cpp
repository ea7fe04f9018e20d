// The media list inside the main window: its controls are the list's own classes, fills
// and sorts go through the window, worker threads reach the counts line, and the prefix
// field's commits reach the controller.
#include <gtest/gtest.h>

#include <QTest>
#include <thread>

#include "core/AppController.h"
#include "core/Globals.h"
#include "fixtures/ModelBuilder.h"
#include "readers/ReaderCommon.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/main/GridFiller.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MediaSearch.h"
#include "ui/main/Sidebar.h"

#include <QPushButton>
#include <QTreeView>

namespace {

// Adds nothing to the shared fixture. Each test makes its own MainWindow, so the sort column, rows
// and counts text of one test's widgets don't reach the next.
class GridWindowTest : public mainwindowtest::WindowFixture {};

// Overrides only RequestScan, with an empty body, so the committed prefix text that the test reads
// back is kept by AppController itself.
class PrefixController : public AppController {
public:
    void RequestScan(const QString&) override {}
};

}  // namespace

TEST_F(GridWindowTest, TheListIsSetUpFilledAndSortedThroughTheWindow) {
    MainWindow w;
    w.show();
    MediaGrid* grid = w.ContentView();
    ASSERT_EQ(grid->Cols(), 11);
    EXPECT_EQ(grid->gridModel().headers().first(), "Order");
    // With no playlist shown the Order column is 1 wide; showing a playlist's entries widens it to
    // 45, as the last test checks.
    EXPECT_EQ(grid->ColWidth(GridColumn::Order), 1);
    EXPECT_EQ(grid->ColWidth(GridColumn::Name), 250);
    EXPECT_GE(grid->ColWidth(GridColumn::Comments), 600);
    EXPECT_EQ(grid->SortIndicatorColumn(), 0);
    EXPECT_TRUE(grid->sortOnHeaderClick);
    EXPECT_TRUE(grid->timeColumns[GridColumn::Time]);
    EXPECT_EQ(w.CountLabel()->text(), "");
    // The button on the grid's bottom-right corner stays above the grid's scroll bar.
    w.resize(w.width() + 40, w.height() + 30);
    // Delivers the pending resize and layout events, so that the button's geometry read next is
    // the one after the resize.
    QApplication::processEvents();
    QPushButton* showIn = w.ShowInITunesButton();
    // childAt gives the topmost visible child at that point, so a scroll bar lying over the button
    // would be returned instead of it.
    EXPECT_EQ(grid->childAt(showIn->geometry().center()), showIn);

    fixtures::DeviceBuilder b;
    // Added in the order "b", "a", so "a" in row 1 further down can only come from the sort.
    b.item("b", "x");
    b.item("a", "y");
    auto all = b.category("200 categoryPlaylist: All Media");
    w.FillGrid(nullptr, true);
    w.FillGrid(all, false);
    ASSERT_EQ(grid->Rows(), 2);
    EXPECT_EQ(w.CountLabel()->text(), "0 of 2 media files are in the iTunes library");
    grid->Event_ColumnHeaderClick(GridColumn::Name);
    EXPECT_EQ(grid->gridModel().cellText(GridColumn::Name, 1), "a");
    // A Ctrl-press on a header is the window's: no sort.
    w.FillGrid(nullptr, true);
    // The refill leaves the sort indicator on Name, which is why Name is still expected after the
    // Ctrl-press.
    w.FillGrid(all, false);
    QHeaderView* header = grid->horizontalHeader();
    // Grid columns count from 1 and header sections from 0, hence the minus 1; the 50 pixels move
    // the click inside the section, off its left edge.
    const QPoint artist(header->sectionViewportPosition(GridColumn::Artist - 1) + 50, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::ControlModifier, artist);
    EXPECT_EQ(grid->SortIndicatorColumn(), GridColumn::Name);
    // The same point without Ctrl does sort, which proves that the earlier click hit the Artist
    // header and only the modifier held it back.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, artist);
    EXPECT_EQ(grid->SortIndicatorColumn(), GridColumn::Artist);
    w.FillGrid(nullptr, true);
    EXPECT_EQ(grid->Rows(), 0);
    EXPECT_EQ(w.CountLabel()->text(), "");
}

TEST_F(GridWindowTest, ReadersSetTheCountsLineFromTheirThreads) {
    MainWindow w;
    w.show();
    auto display = ReaderCommon::readDisplay();
    ASSERT_NE(display, nullptr);
    std::thread worker([&] {
        display->CountLabel_SetText("Reading playlists...", true);
        display->CountLabel_SetText("Reading tracks...", true);
    });
    // The join blocks the main thread without running its event loop, so CountLabel_SetText must
    // return without waiting for that thread, or this would hang. Joining before the assertion
    // also matters: a failed ASSERT returns, and destroying a joinable std::thread ends the
    // process.
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.CountLabel()->text() == "Reading tracks..."; }, 30000));
    EXPECT_TRUE(w.CountBusyWheel()->isVisible());
    std::thread done([&] { display->CountLabel_SetText("", false); });
    done.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.CountBusyWheel()->isVisible(); }, 30000));
    EXPECT_EQ(w.CountLabel()->text(), "");
}

TEST_F(GridWindowTest, PrefixCommitsReachTheController) {
    PrefixController controller;
    Globals::Controller = &controller;
    {
        // The inner block destroys the window while Globals::Controller still points to a live
        // controller.
        MainWindow w;
        CommittedTextField* field = w.PlaylistPrefixText();
        field->setEnabled(true);
        field->setText("Mine: ");
        EXPECT_EQ(controller.PlaylistPrefixCommittedText(), "");  // typing commits nothing
        EXPECT_FALSE(w.PlaylistPrefixText_KeyDown(field, "\r"));  // Return is not consumed
        EXPECT_EQ(controller.PlaylistPrefixCommittedText(), "Mine: ");
        field->setText("Other: ");
        w.PlaylistPrefixText_LostFocus(field);
        // Reads the committed text from a second thread, as it must be readable away from the main
        // one.
        std::thread reader([&] { EXPECT_EQ(controller.PlaylistPrefixCommittedText(), "Other: "); });
        reader.join();
    }
    // The controller is a local of this test, so the global pointer must not outlive it.
    Globals::Controller = nullptr;
}

TEST_F(GridWindowTest, SidebarClicksFillAndTypingFilters) {
    MainWindow w;
    w.show();
    fixtures::DeviceBuilder b;
    auto abba = b.item("Waterloo", "Abba");
    auto other = b.item("Song", "Other");
    auto tab = b.item("Table", "Nobody");
    auto mix = b.playlist("Mix", {other, abba});
    Globals::setSelectedDevice(b.device);
    w.BuildSidebar(QString());
    const QModelIndex allMedia = w.sidebarModel()->index(0);
    ASSERT_EQ(w.SelectedSidebarPlaylists().size(), 0u);
    w.CategoryView()->selectionModel()->select(allMedia, QItemSelectionModel::ClearAndSelect);
    MediaGrid* grid = w.ContentView();
    ASSERT_EQ(grid->Rows(), 3);
    EXPECT_EQ(w.CountLabel()->text(), "0 of 3 media files are in the iTunes library");

    w.SearchText()->setEnabled(true);
    w.SearchText()->setText("ab");
    // Waits for the row count as well, because the timer is also off before the search has
    // delivered anything. "ab" matches "Abba" by artist and "Table" by name but not "Song" by
    // "Other", so 3 rows become 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.SearchResultTimer()->mode() == AppTimer::ModeOff && grid->Rows() == 2; }, 30000));
    EXPECT_NE(grid->gridModel().RowByItem(abba.get()), nullptr);
    EXPECT_NE(grid->gridModel().RowByItem(tab.get()), nullptr);

    // A click on another node before the result's tick: the new node's rows stay.
    w.SearchText()->setText("abb");
    // "Mix" is the only playlist made, and its node is the sidebar's last row.
    const int mixRow = w.sidebarModel()->rowCount() - 1;
    w.CategoryView()->selectionModel()->select(w.sidebarModel()->index(mixRow), QItemSelectionModel::ClearAndSelect);
    // The search ended and its result's tick has come or been called off.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !w.mediaSearch().isRunning() && w.SearchResultTimer()->mode() == AppTimer::ModeOff; }, 30000));
    // "abb" matches only "Waterloo" by Abba, so a late result would leave 1 row; 2 means both
    // entries of "Mix" stayed.
    EXPECT_EQ(grid->Rows(), 2);
    EXPECT_EQ(w.CountLabel()->text(), "0 of 2 playlist items are in the iTunes library");
    EXPECT_EQ(grid->ColWidth(GridColumn::Order), 45);
    Globals::setSelectedDevice(nullptr);
}
