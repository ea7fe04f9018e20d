/*
 * Lets the user drag column borders in a table's header, in place of Qt's own section resizing.
 * Header and body handlers map the mouse position to grid coordinates and hand it to the shared
 * Event_ methods. A move sets overBorder_ and the cursor, a press there starts the resize, and
 * drags then set the width from the values saved at the press. Presses and drags that are no
 * resize go to the optional callbacks, and to Qt if those decline. Rows and columns count from 1
 * in the grid, with row 0 as the header, while Qt's sections count from 0.
 */
#include "ui/main/CColumnResize.h"

#include <QMouseEvent>
#include <algorithm>

namespace ColumnResizeMath {

// True within 5 pixels of either edge of a header cell. For a cell with left 100 and width 80 that
// means x up to 105 or from 175 on.
bool overBorder(int x, int y, const Cell& cell, int cols, int controlWidth, int controlHeight) {
    if (cell.row != 0 || cell.column < 1 || cell.column > cols) return false;
    // The first pixels on the left and the scroll-bar strips never count.
    if (!(x > 5 && x < controlWidth - 15 && y < controlHeight - 15)) return false;
    const int d = x - cell.left;
    return d <= 5 || cell.width - d <= 5;
}

int columnForPress(int x, const Cell& cell) {
    const int d = x - cell.left;
    int column = 0;
    if (d <= 5) column = cell.column - 1;  // a header's left edge belongs to the column before
    // Tested last, so in a narrow column where both edges are near, the column's own right edge
    // wins: with width 8 and d = 4 both tests hold. 0 means no column, as for the left edge of
    // column 1.
    if (cell.width - d <= 5) column = cell.column;
    return column;
}

// Measures from the press and not from the last move, so stopping at the minimum builds up no
// offset. Width 80 pressed at 178 and dragged to 150 gives 52, or 60 if that is the minimum.
int dragWidth(int startWidth, int startX, int x, int minWidth) {
    const int width = startWidth + (x - startX);
    return width <= minWidth ? minWidth : width;
}

}  // namespace ColumnResizeMath

ColumnResizeHeader::ColumnResizeHeader(CColumnResize* grid) : QHeaderView(Qt::Horizontal, grid), grid_(grid) {
    // Fixed turns off Qt's interactive resizing, which would compete with the drag here;
    // resizeSection still works from code.
    setSectionResizeMode(QHeaderView::Fixed);
    setMinimumSectionSize(1);
    setSectionsClickable(true);
    setHighlightSections(false);
    // Without tracking, moves arrive only while a button is down, and the border cursor could not
    // follow the pointer.
    setMouseTracking(true);
}

void ColumnResizeHeader::mousePressEvent(QMouseEvent* event) {
    const QPoint p = grid_->toGrid(this, event->position());
    grid_->pressModifiers_ = event->modifiers();
    if (event->button() == Qt::LeftButton && grid_->Event_MouseDown(p.x(), p.y())) {
        // Remembers that Qt never saw this press, so the moves and the release that belong to it
        // are withheld too.
        grid_->pressConsumed_ = true;
        event->accept();
        return;
    }
    grid_->pressConsumed_ = false;
    QHeaderView::mousePressEvent(event);
}

void ColumnResizeHeader::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = grid_->toGrid(this, event->position());
    if (event->buttons() & Qt::LeftButton) {
        if (grid_->Event_MouseDrag(p.x(), p.y()) || grid_->pressConsumed_) {
            event->accept();
            return;
        }
        QHeaderView::mouseMoveEvent(event);
        return;
    }
    // Qt's own handling first: it resets the cursor away from its own resize handles.
    QHeaderView::mouseMoveEvent(event);
    grid_->Event_MouseMove(p.x(), p.y());
}

void ColumnResizeHeader::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = grid_->toGrid(this, event->position());
    const bool consumed = grid_->pressConsumed_;
    grid_->pressConsumed_ = false;
    grid_->Event_MouseUp(p.x(), p.y());
    if (consumed) {
        event->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(event);
}

void ColumnResizeHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click on a border must not reach Qt's "fit to contents".
    if (grid_->overBorder()) {
        event->accept();
        return;
    }
    QHeaderView::mouseDoubleClickEvent(event);
}

CColumnResize::CColumnResize(QWidget* parent) : QTableView(parent) {
    setHorizontalHeader(new ColumnResizeHeader(this));
    viewport()->setMouseTracking(true);
}

int CColumnResize::Cols() const { return model() ? model()->columnCount() : 0; }

int CColumnResize::Rows() const { return model() ? model()->rowCount() : 0; }

int CColumnResize::ColWidth(int column) const {
    return column >= 1 && column <= Cols() ? horizontalHeader()->sectionSize(column - 1) : 0;
}

void CColumnResize::setColWidth(int column, int width) {
    if (column < 1 || column > Cols()) return;
    horizontalHeader()->resizeSection(column - 1, std::max(width, 0));
}

int CColumnResize::ColMinWidth(int column) const {
    // Index 0 stays unused, as columns count from 1. A column without a stored minimum gets 0.
    return column >= 1 && column < static_cast<int>(minWidths_.size()) ? minWidths_[column] : 0;
}

void CColumnResize::setColMinWidth(int column, int width) {
    if (column < 1) return;
    if (static_cast<int>(minWidths_.size()) <= column) minWidths_.resize(column + 1, 0);
    minWidths_[column] = width;
}

QPoint CColumnResize::toGrid(const QWidget* from, const QPointF& pos) const {
    return from->mapTo(this, pos.toPoint());
}

// Takes grid coordinates and returns the cell's left edge in them too, so callers can subtract it
// from x directly. A point outside header and body, or beyond the last row or column, returns an
// untouched Cell.
ColumnResizeMath::Cell CColumnResize::CellFromPoint(int x, int y) const {
    ColumnResizeMath::Cell cell;
    const QHeaderView* header = horizontalHeader();
    const QRect hg = header->geometry();
    if (header->isVisible() && hg.contains(x, y)) {
        const int logical = header->logicalIndexAt(x - hg.x());
        if (logical < 0) return cell;
        cell.row = 0;
        cell.column = logical + 1;
        // The viewport position includes horizontal scrolling, so left can lie outside the visible
        // header.
        cell.left = hg.x() + header->sectionViewportPosition(logical);
        cell.width = header->sectionSize(logical);
        return cell;
    }
    const QRect vg = viewport()->geometry();
    if (!vg.contains(x, y)) return cell;
    const int r = rowAt(y - vg.y());
    const int c = columnAt(x - vg.x());
    if (r < 0 || c < 0) return cell;
    cell.row = r + 1;
    cell.column = c + 1;
    cell.left = vg.x() + columnViewportPosition(c);
    cell.width = horizontalHeader()->sectionSize(c);
    return cell;
}

void CColumnResize::setLockDrawing(bool on) {
    if (lockDrawing_ == on) return;
    lockDrawing_ = on;
    viewport()->setUpdatesEnabled(!on);
    horizontalHeader()->viewport()->setUpdatesEnabled(!on);
}

void CColumnResize::ResizeCursor_update(int x, int y) {
    const bool over = ColumnResizeMath::overBorder(x, y, CellFromPoint(x, y), Cols(), width(), height());
    // The cursor is set only when the state changes, not on every move.
    if (over == overBorder_) return;
    overBorder_ = over;
    horizontalHeader()->viewport()->setCursor(over ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void CColumnResize::Event_MouseMove(int x, int y) { ResizeCursor_update(x, y); }

bool CColumnResize::Event_MouseDown(int x, int y, bool) {
    if (overBorder_) {
        // overBorder_ stems from the last move or release, but the column is worked out from the
        // press itself.
        const int column = ColumnResizeMath::columnForPress(x, CellFromPoint(x, y));
        // A press away from both edges (no move event since) is no resize.
        if (column >= 1 && column <= Cols()) {
            resizing_ = true;
            resizeColumn_ = column;
            startX_ = x;
            startWidth_ = ColWidth(column);
            return true;
        }
    }
    resizing_ = false;
    return MouseDown ? MouseDown(x, y) : false;
}

bool CColumnResize::Event_MouseDrag(int x, int y) {
    if (resizing_) {
        const int w = ColumnResizeMath::dragWidth(startWidth_, startX_, x, ColMinWidth(resizeColumn_));
        if (ColWidth(resizeColumn_) != w) {
            // Restores the earlier state and does not simply unlock, so a caller that had already
            // locked drawing keeps its lock.
            const bool wasLocked = lockDrawing_;
            setLockDrawing(true);
            setColWidth(resizeColumn_, w);
            setLockDrawing(wasLocked);
        }
        // True even when the width did not change, for instance at the minimum, so the drag does
        // not reach Qt.
        return true;
    }
    return MouseDrag ? MouseDrag(x, y) : false;
}

void CColumnResize::Event_MouseUp(int x, int y) {
    // Drags do not update the hover state, and the pointer may have left the border by now.
    ResizeCursor_update(x, y);
    if (MouseUp) MouseUp(x, y);
}

void CColumnResize::Event_Open() {
    // Until a move or release sets the state again, a press cannot start a resize.
    overBorder_ = false;
    if (Open) Open();
}

void CColumnResize::mousePressEvent(QMouseEvent* event) {
    const QPoint p = toGrid(viewport(), event->position());
    // Stored before Event_MouseDown, which may run the MouseDown callback.
    pressModifiers_ = event->modifiers();
    if (Event_MouseDown(p.x(), p.y())) {
        pressConsumed_ = true;
        event->accept();
        return;
    }
    pressConsumed_ = false;
    QTableView::mousePressEvent(event);
}

void CColumnResize::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = toGrid(viewport(), event->position());
    if (event->buttons() & Qt::LeftButton) {
        if (Event_MouseDrag(p.x(), p.y()) || pressConsumed_) {
            event->accept();
            return;
        }
    } else {
        // Hovering over the body also matters: its rows are never 0, so this ends the border state
        // when the pointer leaves the header downwards.
        Event_MouseMove(p.x(), p.y());
    }
    QTableView::mouseMoveEvent(event);
}

void CColumnResize::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = toGrid(viewport(), event->position());
    const bool consumed = pressConsumed_;
    // Cleared before Event_MouseUp runs the callback; the local copy still decides whether Qt gets
    // the release.
    pressConsumed_ = false;
    Event_MouseUp(p.x(), p.y());
    if (consumed) {
        event->accept();
        return;
    }
    QTableView::mouseReleaseEvent(event);
}
