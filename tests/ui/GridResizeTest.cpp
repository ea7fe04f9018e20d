// Column resizing by dragging header borders: the hit test, the column a press resizes,
// the minimum width, and presses that never reach sorting or selection.
#include <gtest/gtest.h>

#include <QMouseEvent>

#include "ui/GridTestSupport.h"

using namespace gridtest;
using ColumnResizeMath::Cell;

TEST(GridResize, HitTestTable) {
    // A header cell from x 100 to 300 (column 2 of 11) in a 900 x 400 grid.
    const Cell header{2, 0, 100, 200};
    struct Case {
        const char* name;
        int x, y;
        Cell cell;
        bool over;
    };
    const Case cases[] = {
        {"5 px right of the left border", 105, 10, header, true},
        {"6 px right of the left border", 106, 10, header, false},
        {"5 px left of the right border", 295, 10, header, true},
        {"6 px left of the right border", 294, 10, header, false},
        {"in a data row", 102, 30, Cell{2, 1, 100, 200}, false},
        {"at x 5", 5, 10, Cell{1, 0, 0, 200}, false},
        {"at x 6 within the band", 6, 10, Cell{2, 0, 3, 200}, true},
        {"in the right scroll-bar strip", 885, 10, Cell{11, 0, 700, 188}, false},
        {"just left of the right strip", 884, 10, Cell{11, 0, 700, 188}, true},
        {"in the bottom strip", 105, 386, header, false},
        {"no column", 105, 10, Cell{0, 0, 100, 200}, false},
        {"column above Cols", 105, 10, Cell{12, 0, 100, 200}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColumnResizeMath::overBorder(c.x, c.y, c.cell, 11, 900, 400), c.over) << c.name;
    }
}

TEST(GridResize, PressResizesTheColumnLeftOfTheBorder) {
    const Cell left{3, 0, 300, 200};   // the band right of the border at x 300
    const Cell right{2, 0, 100, 200};  // the band left of the same border
    EXPECT_EQ(ColumnResizeMath::columnForPress(303, left), 2);
    EXPECT_EQ(ColumnResizeMath::columnForPress(297, right), 2);
    // Both edges within 5 px (a very narrow column): the right edge wins.
    EXPECT_EQ(ColumnResizeMath::columnForPress(103, Cell{4, 0, 100, 6}), 4);
    // Away from both edges: no resize.
    EXPECT_EQ(ColumnResizeMath::columnForPress(200, right), 0);
}

TEST(GridResize, DragWidthStopsAtTheMinimum) {
    EXPECT_EQ(ColumnResizeMath::dragWidth(200, 300, 350, 20), 250);
    EXPECT_EQ(ColumnResizeMath::dragWidth(200, 300, 50, 20), 20);
    EXPECT_EQ(ColumnResizeMath::dragWidth(200, 300, 120, 20), 20);  // exactly the minimum
    EXPECT_EQ(ColumnResizeMath::dragWidth(200, 300, 121, 20), 21);
}

namespace {

void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers mods = {}) {
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(w, &e);
}

}  // namespace

TEST(GridResize, DraggingABorderResizesWithoutSortingOrSelecting) {
    Harness h;
    h.show();
    fixtures::DeviceBuilder b;
    b.item("b", "x");
    b.item("a", "y");
    h.host.select(b.category("200 categoryPlaylist: All Media"));
    int ownerPresses = 0;
    auto windowPress = h.grid->MouseDown;
    h.grid->MouseDown = [&](int x, int y) {
        ++ownerPresses;
        return windowPress(x, y);
    };
    QHeaderView* header = h.grid->horizontalHeader();
    QWidget* hv = header->viewport();
    // The border between "Name" (2) and "Artist" (3), 3 px into "Artist".
    const int border = header->sectionViewportPosition(GridColumn::Artist - 1);
    const QPoint onBorder(border + 3, header->height() / 2);
    send(hv, QEvent::MouseMove, onBorder, Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(h.grid->overBorder());
    EXPECT_EQ(hv->cursor().shape(), Qt::SplitHCursor);
    send(hv, QEvent::MouseButtonPress, onBorder, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(h.grid->resizing());
    EXPECT_EQ(h.grid->resizeColumn(), GridColumn::Name);
    // Far to the left: the column stops at its minimum; back right it grows from the press.
    send(hv, QEvent::MouseMove, onBorder - QPoint(400, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(h.grid->ColWidth(GridColumn::Name), 20);
    send(hv, QEvent::MouseMove, onBorder + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(h.grid->ColWidth(GridColumn::Name), 280);
    send(hv, QEvent::MouseButtonRelease, onBorder + QPoint(30, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(h.grid->SortIndicatorColumn(), 0);
    EXPECT_TRUE(h.grid->selectedRows1().empty());
    EXPECT_EQ(ownerPresses, 0);
    // A press inside a header cell reaches the owner and sorts.
    const QPoint inside(header->sectionViewportPosition(GridColumn::Name - 1) + 60, header->height() / 2);
    send(hv, QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
    EXPECT_FALSE(h.grid->overBorder());
    EXPECT_EQ(hv->cursor().shape(), Qt::ArrowCursor);
    send(hv, QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
    send(hv, QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(ownerPresses, 1);
    EXPECT_FALSE(h.grid->resizing());
    EXPECT_EQ(h.grid->SortIndicatorColumn(), GridColumn::Name);
}
