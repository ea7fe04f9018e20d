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

namespace {

class GridWindowTest : public mainwindowtest::WindowFixture {};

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
    EXPECT_EQ(grid->ColWidth(GridColumn::Order), 1);
    EXPECT_EQ(grid->ColWidth(GridColumn::Name), 250);
    EXPECT_GE(grid->ColWidth(GridColumn::Comments), 600);
    EXPECT_EQ(grid->SortIndicatorColumn(), 0);
    EXPECT_TRUE(grid->sortOnHeaderClick);
    EXPECT_TRUE(grid->timeColumns[GridColumn::Time]);
    EXPECT_EQ(w.CountLabel()->text(), "");

    fixtures::DeviceBuilder b;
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
    w.FillGrid(all, false);
    QHeaderView* header = grid->horizontalHeader();
    const QPoint artist(header->sectionViewportPosition(GridColumn::Artist - 1) + 50, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::ControlModifier, artist);
    EXPECT_EQ(grid->SortIndicatorColumn(), GridColumn::Name);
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
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.CountLabel()->text() == "Reading tracks..."; }, 2000));
    EXPECT_TRUE(w.CountBusyWheel()->isVisible());
    std::thread done([&] { display->CountLabel_SetText("", false); });
    done.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.CountBusyWheel()->isVisible(); }, 2000));
    EXPECT_EQ(w.CountLabel()->text(), "");
}

TEST_F(GridWindowTest, PrefixCommitsReachTheController) {
    PrefixController controller;
    Globals::Controller = &controller;
    {
        MainWindow w;
        CommittedTextField* field = w.PlaylistPrefixText();
        field->setEnabled(true);
        field->setText("Mine: ");
        EXPECT_EQ(controller.PlaylistPrefixCommittedText(), "");  // typing commits nothing
        EXPECT_FALSE(w.PlaylistPrefixText_KeyDown(field, "\r"));  // Return is not consumed
        EXPECT_EQ(controller.PlaylistPrefixCommittedText(), "Mine: ");
        field->setText("Other: ");
        w.PlaylistPrefixText_LostFocus(field);
        std::thread reader([&] { EXPECT_EQ(controller.PlaylistPrefixCommittedText(), "Other: "); });
        reader.join();
    }
    Globals::Controller = nullptr;
}
