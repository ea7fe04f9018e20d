#pragma once
// A table view whose columns the user widens or narrows by dragging the border between
// two column headers, never below each column's own minimum width. Qt's own section
// resizing has one minimum for all columns, so the sections are fixed and the drag is
// done here. Presses and drags that are not a border drag, and every release, go on to
// the owner's handlers. Coordinates are the grid's own (the whole control, header
// included); row 0 is the header row and columns count from 1.
#include <QHeaderView>
#include <QTableView>
#include <functional>
#include <vector>

namespace ColumnResizeMath {
// The cell under a point and the horizontal bounds of its header cell.
struct Cell {
    int column = 0;  // 1..Cols, 0 outside any column
    int row = -1;    // 0 = header row
    int left = 0;
    int width = 0;
};
// Whether the pointer is over a header border: header row, a valid column, x > 5,
// x < width - 15, y < height - 15, and within 5 pixels of either edge of the cell.
bool overBorder(int x, int y, const Cell& cell, int cols, int controlWidth, int controlHeight);
// The column a press on a border resizes: the one left of the border. 0 when the press
// lies more than 5 pixels from both edges (the pointer moved without a move event).
int columnForPress(int x, const Cell& cell);
// The width a drag gives: the start width plus the pointer's travel, at least minWidth.
int dragWidth(int startWidth, int startX, int x, int minWidth);
}  // namespace ColumnResizeMath

class CColumnResize;

// The header of the grid: fixed sections; mouse events go through the grid first.
class ColumnResizeHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit ColumnResizeHeader(CColumnResize* grid);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CColumnResize* grid_;
};

class CColumnResize : public QTableView {
    Q_OBJECT
public:
    explicit CColumnResize(QWidget* parent = nullptr);

    int Cols() const;
    int Rows() const;
    // Width and minimum width of column 1..Cols.
    int ColWidth(int column) const;
    void setColWidth(int column, int width);
    int ColMinWidth(int column) const;
    void setColMinWidth(int column, int width);

    // The cell under a point in grid coordinates (row 0: header; -1: none).
    ColumnResizeMath::Cell CellFromPoint(int x, int y) const;

    // Suppresses drawing while on.
    void setLockDrawing(bool on);
    bool LockDrawing() const { return lockDrawing_; }

    // Keyboard modifiers of the press being handled.
    Qt::KeyboardModifiers pressModifiers() const { return pressModifiers_; }
    bool overBorder() const { return overBorder_; }
    bool resizing() const { return resizing_; }
    int resizeColumn() const { return resizeColumn_; }

    // The handlers the control's mouse events reach, in grid coordinates.
    void Event_MouseMove(int x, int y);
    bool Event_MouseDown(int x, int y, bool flag = false);
    bool Event_MouseDrag(int x, int y);
    void Event_MouseUp(int x, int y);
    virtual void Event_Open();

    // The owner's events. MouseDown/MouseDrag answer true when the owner handled them.
    std::function<bool(int x, int y)> MouseDown;
    std::function<bool(int x, int y)> MouseDrag;
    std::function<void(int x, int y)> MouseUp;
    std::function<void()> Open;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class ColumnResizeHeader;
    void ResizeCursor_update(int x, int y);
    QPoint toGrid(const QWidget* from, const QPointF& pos) const;

    bool resizing_ = false;
    bool overBorder_ = false;
    int startWidth_ = 0;
    int startX_ = 0;
    int resizeColumn_ = 0;
    bool lockDrawing_ = false;
    bool pressConsumed_ = false;
    Qt::KeyboardModifiers pressModifiers_;
    std::vector<int> minWidths_;
};
