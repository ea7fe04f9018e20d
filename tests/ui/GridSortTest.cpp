// Sorting the media list: keys by column kind, direction, the selection kept by object,
// and the row look-up after every sort.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>

#include "ui/GridTestSupport.h"

using namespace gridtest;

namespace {

// Ascending order of a column by a header click.
QStringList sortedBy(Harness& h, int column) {
    // The first click sorts in the direction in force, which may be descending from an earlier
    // column; a second click on the same column reverses it. The flag tells the two apart, so the
    // result is ascending whatever ran before.
    h.grid->Event_ColumnHeaderClick(column);
    if (h.grid->SortedBackwardsFlag()) h.grid->Event_ColumnHeaderClick(column);
    return h.column(column);
}

// Rows and look-up have to describe each other: as many records as rows, each object leading to
// its row, each row knowing its zero-based place. A failing ASSERT leaves just this helper, and
// the calling test goes on.
void expectLookupConsistent(const Harness& h) {
    const GridModel& m = h.grid->gridModel();
    ASSERT_EQ(m.rowByItemCount(), m.rows());
    for (int r = 0; r < m.rows(); ++r) {
        GridRow* row = m.row(r);
        ASSERT_EQ(m.RowByItem(row->object()), row);
        ASSERT_EQ(row->index, r);
    }
}

}  // namespace

// The expected orders are ones that plain text comparison would get wrong for time, size and
// position, while the track column is expected to follow text order. The locale is set before the
// fill, as the size cells are written with its decimal comma.
TEST(GridSort, KeysByColumnKind) {
    LocaleScope scope("de_DE");
    Harness h;
    fixtures::DeviceBuilder b;
    struct Fields {
        const char* time;
        quint64 bytes;
        quint32 track, trackCount, year;
    };
    const Fields rows[] = {
        {"10:00", 1073741824ull, 2, 12, 1999},       // 1,0 GB
        {"1:00:00", 950ull * 1048576, 10, 12, 0},    // 950,0 MB; empty year
        {"9:59", 5ull * 1048576, 0, 0, 2004},        // 5,0 MB
        {"59:59", 0, 1, 0, 1998},                    // 0,1 MB
    };
    std::vector<std::shared_ptr<MediaItem>> items;
    for (const Fields& f : rows) {
        auto i = b.item("n", "a");
        i->totalTimeText = f.time;
        i->size = f.bytes;
        i->trackNumber = f.track;
        i->trackCount = f.trackCount;
        i->year = f.year;
        items.push_back(i);
    }
    // Positions 1..10 as entries, so "Order" holds 9 and 10.
    std::vector<std::shared_ptr<MediaItem>> repeated;
    // With four items, n % 4 uses the first two three times and the last two twice, which is why
    // 10:00 and 1:00:00 appear three times below.
    for (int n = 0; n < 10; ++n) repeated.push_back(items[n % items.size()]);
    h.host.select(b.playlist("P", repeated));

    EXPECT_EQ(sortedBy(h, GridColumn::Time).mid(0, 10),
              QStringList({"9:59", "9:59", "10:00", "10:00", "10:00", "59:59", "59:59", "1:00:00", "1:00:00", "1:00:00"}));
    EXPECT_EQ(sortedBy(h, GridColumn::Size).mid(0, 10),
              QStringList({"0,1 MB", "0,1 MB", "5,0 MB", "5,0 MB", "950,0 MB", "950,0 MB", "950,0 MB", "1,0 GB",
                           "1,0 GB", "1,0 GB"}));
    EXPECT_EQ(sortedBy(h, GridColumn::Order), QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
    // Compared as text, "10/12" comes before "2/12" because 1 precedes 2. The item with neither
    // track nor count has an empty cell, which sorts first.
    const QStringList tracks = sortedBy(h, GridColumn::Track);
    EXPECT_LT(tracks.indexOf("10/12"), tracks.indexOf("2/12"));  // a text column
    EXPECT_EQ(tracks.first(), "");
    const QStringList years = sortedBy(h, GridColumn::Year);
    EXPECT_EQ(years.first(), "");
    EXPECT_EQ(years.last(), "2004");
    expectLookupConsistent(h);
}

TEST(GridSort, KeyFunctions) {
    const QLocale de("de_DE"), en("en_US");
    EXPECT_LT(MediaGrid::timeKey("9:59"), MediaGrid::timeKey("10:00"));
    EXPECT_LT(MediaGrid::timeKey("59:59"), MediaGrid::timeKey("1:00:00"));
    // The parts are joined in steps of 100: 1 * 10000 + 2 * 100 + 3. So 59:59 gives 5959 and stays
    // below the 10000 of 1:00:00.
    EXPECT_EQ(MediaGrid::timeKey("1:02:03"), 10203);
    EXPECT_EQ(MediaGrid::timeKey(""), 0);
    EXPECT_LT(MediaGrid::sizeKey("950,0 MB", de), MediaGrid::sizeKey("1,0 GB", de));
    // A gigabyte weighs 1000000 and a megabyte 1000, which puts 950 MB at 950000, below 1 GB. A
    // text with another unit, such as kB, gets 0.
    EXPECT_EQ(MediaGrid::sizeKey("1.5 GB", en), 1500000);
    EXPECT_EQ(MediaGrid::sizeKey("1024.0 MB", en), 1024000);
    EXPECT_EQ(MediaGrid::sizeKey("12 kB", en), 0);
    // Thousands of gigabytes do not wrap.
    EXPECT_GT(MediaGrid::sizeKey("4000.0 GB", en), MediaGrid::sizeKey("3000.0 GB", en));
    EXPECT_LT(MediaGrid::numberKey("9", de), MediaGrid::numberKey("10", de));
    EXPECT_EQ(MediaGrid::numberKey("", de), 0);
    EXPECT_EQ(MediaGrid::textKey("Apple"), MediaGrid::textKey("apple"));
}

// One grid goes through the whole sequence, so each step depends on the direction and column left
// by the one before.
TEST(GridSort, HeaderClicksToggleAndKeepTheDirection) {
    Harness h;
    fixtures::DeviceBuilder b;
    b.item("b", "x");
    b.item("c", "z");
    b.item("a", "y");
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    h.grid->Event_ColumnHeaderClick(GridColumn::Name);
    EXPECT_EQ(h.column(GridColumn::Name), QStringList({"a", "b", "c"}));
    EXPECT_EQ(h.grid->horizontalHeader()->sortIndicatorSection(), GridColumn::Name - 1);
    h.grid->Event_ColumnHeaderClick(GridColumn::Name);
    EXPECT_EQ(h.column(GridColumn::Name), QStringList({"c", "b", "a"}));
    EXPECT_TRUE(h.grid->SortedBackwardsFlag());
    // Another header sorts in the direction in force.
    h.grid->Event_ColumnHeaderClick(GridColumn::Artist);
    EXPECT_EQ(h.column(GridColumn::Artist), QStringList({"z", "y", "x"}));
    h.grid->Event_ColumnHeaderClick(GridColumn::Artist);
    EXPECT_EQ(h.column(GridColumn::Artist), QStringList({"x", "y", "z"}));
    EXPECT_EQ(h.grid->sortColumn(), GridColumn::Artist);
    // Here -1 stands for ascending, as the x, y, z order just checked shows.
    EXPECT_EQ(h.grid->sortDirection(), -1);
    // A refill follows the last sort.
    b.item("w", "a");
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    EXPECT_EQ(h.column(GridColumn::Artist), QStringList({"a", "x", "y", "z"}));
    // Columns out of range and tiny grids change nothing.
    h.grid->Sort(0);
    h.grid->Sort(12);
    EXPECT_EQ(h.grid->sortColumn(), GridColumn::Artist);
    EXPECT_EQ(h.column(GridColumn::Artist), QStringList({"a", "x", "y", "z"}));
    expectLookupConsistent(h);
    h.filler.FillGrid(nullptr, true);
    h.grid->Sort(GridColumn::Name, true);
    EXPECT_EQ(h.grid->Rows(), 0);
}

TEST(GridSort, ARealHeaderClickSorts) {
    Harness h;
    h.show();
    fixtures::DeviceBuilder b;
    b.item("b", "x");
    b.item("a", "y");
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    QHeaderView* header = h.grid->horizontalHeader();
    // The click lands 100 px into the column, well away from its borders, where a press would
    // start a resize instead of a sort.
    const int x = header->sectionViewportPosition(GridColumn::Name - 1) + 100;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    EXPECT_EQ(h.grid->SortIndicatorColumn(), GridColumn::Name);
    EXPECT_EQ(h.column(GridColumn::Name), QStringList({"a", "b"}));
}

TEST(GridSort, SelectionFollowsItsObjectsAndScrollsToIt) {
    Harness h;
    h.show();
    fixtures::DeviceBuilder b;
    std::vector<std::shared_ptr<MediaItem>> items;
    // Zero padding makes text order equal to creation order, so item n stands at row n after the
    // ascending sort.
    for (int n = 0; n < 200; ++n) items.push_back(b.item(QString("%1").arg(n, 3, 10, QChar('0')), "A"));
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    h.grid->Event_ColumnHeaderClick(GridColumn::Name);
    // Select "010" and "011" and "150".
    auto rowOf = [&](int n) { return h.grid->gridModel().RowByItem(items[n].get())->index; };
    QItemSelection sel;
    // The ranges span model columns 0 to 10, all eleven, so that the rows count as fully selected.
    sel.select(h.grid->model()->index(rowOf(10), 0), h.grid->model()->index(rowOf(11), 10));
    sel.select(h.grid->model()->index(rowOf(150), 0), h.grid->model()->index(rowOf(150), 10));
    h.grid->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    // Reversing 200 rows moves row r to 199 - r: 10 goes to 189, 11 to 188 and 150 to 49.
    h.grid->Event_ColumnHeaderClick(GridColumn::Name);  // descending
    expectTheChosenThreeFollowedTheSort(h);
    expectLookupConsistent(h);
    // With nothing selected, nothing is selected afterwards and the view stays.
    h.grid->clearSelection();
    h.grid->setVScrollValue(7);
    h.grid->Event_ColumnHeaderClick(GridColumn::Artist);
    EXPECT_TRUE(h.grid->selectedRows1().empty());
    EXPECT_EQ(h.grid->VScrollValue(), 7);
}

TEST(GridSort, RestoreWithoutSaveSelectsNothing) {
    Harness h;
    fixtures::DeviceBuilder b;
    b.item("a", "x");
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    h.grid->selectAll();
    // Restoring replaces the current selection with the saved one; with nothing saved, even a full
    // selection has to end up empty.
    h.grid->Selection_restore();
    EXPECT_EQ(h.grid->SelectedRowCount(), 0);
}

TEST(GridSort, RestylingFindsTheRowWhereverItMoved) {
    Harness h;
    fixtures::DeviceBuilder b;
    auto x = b.item("b", "x");
    b.item("a", "y");
    auto gone = b.item("c", "z");
    gone->inITunes = true;  // left out: no row
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    h.grid->Event_ColumnHeaderClick(GridColumn::Name);
    // The spy is attached after the sort, so the single signal counted below comes from the
    // restyling.
    QSignalSpy changed(h.grid->model(), &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(h.grid->gridModel().setRowStyle(x.get(), RowStyle::Grey));
    // An ASSERT, because the next line reads the first recorded signal and must not run on an
    // empty list.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);  // "b" sorted below "a"
    EXPECT_EQ(h.grid->gridModel().row(1)->style, RowStyle::Grey);
    EXPECT_EQ(h.grid->model()->data(h.grid->model()->index(1, 1), Qt::ForegroundRole).value<QColor>(),
              QColor(126, 126, 126));
    // An object without a row is reported by the return value, so a caller can restyle without
    // checking first whether the object is shown.
    EXPECT_FALSE(h.grid->gridModel().setRowStyle(gone.get(), RowStyle::Red));
}
