#pragma once
// The media list of the main window: a column-resizing grid over the rows model that
// sorts by a header click (key and comparison by the column's kind: text, whole number,
// time, size), keeps the selected objects across such a sort, and re-sorts by the
// current sort column after the window refills or filters the rows.
#include <QPointer>
#include <QSet>
#include <functional>
#include <vector>

#include "ui/main/CColumnResize.h"
#include "ui/main/GridModel.h"

class MediaGrid : public CColumnResize {
    Q_OBJECT
public:
    explicit MediaGrid(QWidget* parent = nullptr);

    GridModel& gridModel() { return *model_; }
    const GridModel& gridModel() const { return *model_; }

    bool sortOnHeaderClick = false;
    bool sortOnCornerClick = false;
    // Per column (index = column number, 0 unused): the sort kind.
    std::vector<bool> numberColumns{false};
    std::vector<bool> sizeColumns{false};
    std::vector<bool> timeColumns{false};

    // The current sort: 0 = none until the first header click.
    int SortIndicatorColumn() const { return sortIndicatorColumn_; }
    void setSortIndicatorColumn(int column);
    bool SortedBackwardsFlag() const { return sortedBackwards_; }
    void setSortedBackwardsFlag(bool backwards);
    int sortColumn() const { return sortColumn_; }
    int sortDirection() const { return sortDirection_; }

    // The sort families; rows count from 1.
    void Sort(int column);
    void Sort(int column, bool backwards);
    void Sort(int column, int firstRow, int lastRow);
    void Sort(int column, int firstRow, int lastRow, bool backwards);
    void SortNumbers(int column);
    void SortNumbers(int column, bool backwards);
    void SortNumbers(int column, int firstRow, int lastRow);
    void SortNumbers(int column, int firstRow, int lastRow, bool backwards);
    void SortSizes(int column, int firstRow, int lastRow);
    void SortTimes(int column, int firstRow, int lastRow);
    static int CompareNumbers(qint64 a, qint64 b) { return a < b ? -1 : (a > b ? 1 : 0); }

    // Sort keys of a cell text, by kind.
    static QString textKey(const QString& text);
    static qint64 numberKey(const QString& text, const QLocale& locale = QLocale());
    static qint64 timeKey(const QString& text);
    static qint64 sizeKey(const QString& text, const QLocale& locale = QLocale());

    // A sort as the grid would do it now, to be done elsewhere on rows not yet shown:
    // the column (below 1: none), its kind and the direction.
    enum class Kind { Text, Number, Time, Size };
    struct SortOrder {
        int column = 0;
        Kind kind = Kind::Text;
        bool ascending = true;
        bool operator==(const SortOrder&) const = default;
    };
    SortOrder currentSort() const;
    // Rows put in sorted by `order` elsewhere: the grid takes it as its last sort.
    void sortedAs(const SortOrder& order);
    // Sorts row pointers in that order; rows with equal keys keep their order. Reads only
    // the rows' items, so it may run on any thread; gives up early (rows unchanged) once
    // `stop` returns true.
    static void sortRows(std::vector<GridRow*>& rows, const SortOrder& sort, const std::function<bool()>& stop = {});
    // Set by the owner: takes a sort of the shown rows to be done elsewhere and answers
    // true (the rows come in sorted later), or answers false and the grid sorts at once.
    std::function<bool(const SortOrder&)> sortElsewhere;

    void Selection_save();
    void Selection_restore();
    void ScrollToSelection();
    // Selected rows (1-based, ascending).
    std::vector<int> selectedRows1() const;
    int SelectedRowCount() const;

    // First visible row, counted from 1; setting it scrolls.
    int VScrollValue() const;
    void setVScrollValue(int value);
    // First visible column, counted from 1.
    int HScrollValue() const;
    void setHScrollValue(int value);

    // Controls lying on the grid (busy wheel, buttons): kept above the grid's own scroll
    // bars, which are laid out again on every resize.
    void setOverlays(const QList<QWidget*>& overlays);

    void Event_Open() override;
    void Event_ColumnHeaderClick(int column);
    void Event_CornerBtnClick();

    // Events to the owner. ColumnHeaderMouseClick/CornerBtnClick answer true = handled.
    std::function<bool(int column)> ColumnHeaderMouseClick;
    std::function<bool()> CornerBtnClick;
    // The window's handlers of the grid's own events.
    std::function<void()> ControlResized;
    std::function<void()> OnVScoll;
    std::function<void()> OnHScoll;
    std::function<bool(int x, int y, int deltaX, int deltaY)> MouseWheel;
    std::function<void()> SelectionChanged;
    std::function<void(int column, int row, int x, int y)> CellDblClick;
    std::function<void()> MouseEnter;
    std::function<bool(int key, int modifiers, int unused)> KeyDown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Kind kindOf(int column) const;
    void kindEntry(int column, int firstRow, int lastRow, Kind kind);
    // A header or corner click's sort handed to sortElsewhere; false: not taken.
    bool sortAway(int column);
    void sortRange(int column, int firstRow, int lastRow, Kind kind);
    void showIndicator();

    GridModel* model_;
    int sortColumn_ = 0;
    int sortDirection_ = -1;
    int sortIndicatorColumn_ = 0;
    bool sortedBackwards_ = false;
    bool savedSelectionMade_ = false;
    QSet<const void*> savedSelection_;
    int wheelRemainder_ = 0;
    QList<QPointer<QWidget>> overlays_;
    void raiseOverlays();
};
