/*
 * A table view that sorts the rows of its own GridModel by one column and passes Qt input events
 * on to optional callbacks. A header click runs from the click handler through Sort, kindEntry and
 * sortRange into sortRows, whose reordered row pointers go back to the model. The marked column,
 * the sort column and the direction are shared state, and the direction must be set before a sort
 * starts because kindEntry reads it. Rows and columns are counted from 1 in the sorting, selection
 * and scrolling calls, and from 0 in the model and in Qt.
 */
#include "ui/main/MediaGrid.h"

#include "ui/main/GridCellDelegate.h"

#include <QItemSelection>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The leading number of a text, with a period as the decimal point; 0 if there is none.
double leadingNumber(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace()) ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) ++i;
    while (i < n && text[i].isDigit()) ++i;
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && text[i].isDigit()) ++i;
    }
    bool ok = false;
    const double v = text.mid(start, i - start).toDouble(&ok);
    return ok ? v : 0.0;
}

// One UTF-16 unit lower-cased (the text key's letters).
inline char16_t lowerUnit(char16_t c) {
    // ASCII takes the short path without a Unicode table lookup. One unit in gives one unit out,
    // so a key is as long as its text.
    if (c < 128) return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    return QChar::toLower(c);
}

// Rounds to the nearest integer and maps NaN and infinity to 0. The clamp keeps the value inside
// the qint64 range, since the result of llround is unspecified for a value that does not fit.
qint64 toKey(double v) {
    if (!std::isfinite(v)) return 0;
    // Sizes of many gigabytes exceed 32 bits once multiplied; keys are 64-bit.
    constexpr double limit = 9.0e18;
    return static_cast<qint64>(std::llround(std::clamp(v, -limit, limit)));
}

// Tries the strict locale reading first and falls back to the leading number when other text is
// attached. With a comma as decimal point and a period as group separator, "1.234,5 x" becomes
// "1234.5 x" and gives 1234.5. The separators must go before the decimal point is replaced, or the
// new period would be removed with them.
double localeNumber(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double v = locale.toDouble(text.trimmed(), &ok);
    if (ok) return v;
    QString plain = text;
    plain.remove(locale.groupSeparator());
    plain.replace(locale.decimalPoint(), QStringLiteral("."));
    return leadingNumber(plain);
}

}  // namespace

MediaGrid::MediaGrid(QWidget* parent) : CColumnResize(parent), model_(new GridModel(this)) {
    // setModel gives the view a new selection model, so it has to come before the selectionChanged
    // connection below.
    setModel(model_);
    setItemDelegate(new GridCellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    // Per-item scrolling makes the scroll bar value count rows instead of pixels; VScrollValue and
    // setVScrollValue depend on that.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(22);
    // Only the arrow is switched on. Qt's own sorting stays off, so a click reaches
    // Event_ColumnHeaderClick and nothing else sorts.
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    horizontalHeader()->setStretchLastSection(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int logical) { Event_ColumnHeaderClick(logical + 1); });
    // The callbacks are tested when the signal arrives, so they can be set or cleared at any time
    // after construction.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnVScoll) OnVScoll();
    });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (OnHScoll) OnHScoll();
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (SelectionChanged) SelectionChanged();
    });
}

void MediaGrid::setSortIndicatorColumn(int column) {
    sortIndicatorColumn_ = column;
    showIndicator();
}

void MediaGrid::setSortedBackwardsFlag(bool backwards) {
    sortedBackwards_ = backwards;
    showIndicator();
}

void MediaGrid::showIndicator() {
    // A column outside 1 to Cols() becomes -1, which makes Qt show no arrow.
    const int c = sortIndicatorColumn_ >= 1 && sortIndicatorColumn_ <= Cols() ? sortIndicatorColumn_ - 1 : -1;
    horizontalHeader()->setSortIndicator(c, sortedBackwards_ ? Qt::DescendingOrder : Qt::AscendingOrder);
}

// --- keys ---

QString MediaGrid::textKey(const QString& text) {
    QString key(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) key[i] = QChar(lowerUnit(text[i].unicode()));
    return key;
}

// The fraction is cut off, so 7.2 and 7.9 share the key 7 and keep their present order.
qint64 MediaGrid::numberKey(const QString& text, const QLocale& locale) {
    return toKey(std::trunc(localeNumber(text, locale)));
}

// Dropping the colons leaves digits that compare like the time itself as long as minutes and
// seconds have two digits: "59:59" gives 5959 and "1:00:00" gives 10000.
qint64 MediaGrid::timeKey(const QString& text) {
    QString t = text;
    t.remove(QLatin1Char(':'));
    return toKey(std::trunc(leadingNumber(t)));
}

qint64 MediaGrid::sizeKey(const QString& text, const QLocale& locale) {
    if (text.contains(QLatin1String("MB"))) {
        QString t = text;
        t.remove(QStringLiteral("MB"));
        return toKey(localeNumber(t, locale) * 1000.0);
    }
    if (text.contains(QLatin1String("GB"))) {
        QString t = text;
        t.remove(QStringLiteral("GB"));
        return toKey(localeNumber(t, locale) * 1000.0 * 1000.0);
    }
    return 0;
}

// --- sorting ---

void MediaGrid::Sort(int column) { Sort(column, 1, Rows()); }

void MediaGrid::Sort(int column, bool backwards) {
    sortIndicatorColumn_ = column;
    sortColumn_ = column;
    sortedBackwards_ = backwards;
    showIndicator();
    Sort(column, 1, Rows());
}

// The flag lists are indexed by the column counted from 1, and a column beyond a list's end counts
// as not flagged, so text is the fallback. If several flags are set, number wins over time and
// time over size. There is no lower bound check; callers make sure the column is at least 1.
MediaGrid::Kind MediaGrid::kindOf(int column) const {
    if (column < static_cast<int>(numberColumns.size()) && numberColumns[column]) return Kind::Number;
    if (column < static_cast<int>(timeColumns.size()) && timeColumns[column]) return Kind::Time;
    if (column < static_cast<int>(sizeColumns.size()) && sizeColumns[column]) return Kind::Size;
    return Kind::Text;
}

// Describes the marked column and direction as a value that sortRows can use on rows outside the
// model. Without a valid marked column the default-built order is returned.
MediaGrid::SortOrder MediaGrid::currentSort() const {
    SortOrder order;
    const int column = sortIndicatorColumn_;
    if (column < 1 || column > Cols()) return order;
    order.column = column;
    order.kind = kindOf(column);
    order.ascending = !sortedBackwards_;
    return order;
}

// The counterpart of currentSort: takes over an order as the grid's state and moves no rows.
void MediaGrid::sortedAs(const SortOrder& order) {
    if (order.column < 1) return;
    sortIndicatorColumn_ = order.column;
    sortColumn_ = order.column;
    sortedBackwards_ = !order.ascending;
    sortDirection_ = sortedBackwards_ ? 1 : -1;
    showIndicator();
}

void MediaGrid::Sort(int column, int firstRow, int lastRow) {
    // An invalid column stops here, before kindEntry changes the sort state.
    if (column < 1 || column > Cols()) return;
    kindEntry(column, firstRow, lastRow, kindOf(column));
}

void MediaGrid::Sort(int column, int firstRow, int lastRow, bool backwards) {
    sortIndicatorColumn_ = column;
    sortColumn_ = column;
    sortedBackwards_ = backwards;
    showIndicator();
    Sort(column, firstRow, lastRow);
}

void MediaGrid::SortNumbers(int column) { SortNumbers(column, 1, Rows()); }

void MediaGrid::SortNumbers(int column, bool backwards) {
    sortIndicatorColumn_ = column;
    sortColumn_ = column;
    sortedBackwards_ = backwards;
    showIndicator();
    SortNumbers(column, 1, Rows());
}

void MediaGrid::SortNumbers(int column, int firstRow, int lastRow) { kindEntry(column, firstRow, lastRow, Kind::Number); }

void MediaGrid::SortNumbers(int column, int firstRow, int lastRow, bool backwards) {
    sortIndicatorColumn_ = column;
    sortColumn_ = column;
    sortedBackwards_ = backwards;
    showIndicator();
    SortNumbers(column, firstRow, lastRow);
}

void MediaGrid::SortSizes(int column, int firstRow, int lastRow) { kindEntry(column, firstRow, lastRow, Kind::Size); }

void MediaGrid::SortTimes(int column, int firstRow, int lastRow) { kindEntry(column, firstRow, lastRow, Kind::Time); }

void MediaGrid::kindEntry(int column, int firstRow, int lastRow, Kind kind) {
    sortIndicatorColumn_ = column;
    sortColumn_ = column;
    // -1 stands for ascending and 1 for descending; sortRange turns it back into a flag.
    sortDirection_ = sortedBackwards_ ? 1 : -1;
    showIndicator();
    // A caller that has already locked drawing keeps its lock. Unlocking here would show the grid
    // in the middle of that caller's work.
    if (LockDrawing()) {
        sortRange(column, firstRow, lastRow, kind);
        return;
    }
    setLockDrawing(true);
    // The destructor releases the lock on every way out of the function, an exception included.
    struct Unlock {
        MediaGrid* g;
        ~Unlock() { g->setLockDrawing(false); }
    } unlock{this};
    sortRange(column, firstRow, lastRow, kind);
}

void MediaGrid::sortRange(int column, int firstRow, int lastRow, Kind kind) {
    firstRow = std::max(firstRow, 1);
    lastRow = std::min(lastRow, Rows());
    if (lastRow <= firstRow) return;  // empty grid, one row, or a reversed range
    // Both ends are included: rows 3 to 7 make n = 5 and are model rows 2 to 6.
    const int n = lastRow - firstRow + 1;
    std::vector<GridRow*> rows(n);
    for (int k = 0; k < n; ++k) rows[k] = model_->row(firstRow - 1 + k);
    sortRows(rows, SortOrder{column, kind, sortDirection_ == -1});
    // The model gets back the same pointers in a new order, for exactly the range they were taken
    // from.
    model_->reorder(firstRow - 1, lastRow - 1, rows);
}

// Works on the given pointers alone and does not touch the grid's state. If stop returns true the
// function leaves early with rows unchanged, because the result is swapped in only at the very
// end.
void MediaGrid::sortRows(std::vector<GridRow*>& rows, const SortOrder& sort, const std::function<bool()>& stop) {
    const int n = static_cast<int>(rows.size());
    if (sort.column < 1 || n < 2) return;
    const int column = sort.column;
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // One key per row, then one sort of the row pointers: rows with equal keys keep
    // their order, so a re-sort after a fill does not shuffle them.
    const bool ascending = sort.ascending;
    if (sort.kind == Kind::Text) {
        // The lower-cased keys side by side in one buffer: no allocation per row, and
        // the comparisons read neighbouring memory.
        std::vector<char16_t> arena;
        std::vector<std::pair<qsizetype, qsizetype>> spans(n);
        // Sixteen units per row is only a starting size; longer texts make the buffer grow.
        arena.reserve(static_cast<size_t>(n) * 16);
        for (int k = 0; k < n; ++k) {
            // Asks at row 0 and then once every 4096 rows, which keeps the cost of the callback
            // small.
            if (stop && (k & 4095) == 0 && stop()) return;
            const QString t = rows[k]->cellText(column);
            const qsizetype at = static_cast<qsizetype>(arena.size());
            for (QChar c : t) arena.push_back(lowerUnit(c.unicode()));
            // Offsets are stored, not pointers, because the buffer may move while it grows.
            spans[k] = {at, t.size()};
        }
        auto key = [&](int k) { return QStringView(arena.data() + spans[k].first, spans[k].second); };
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            // Compares code units, not by language rules, so as text "10" comes before "9".
            // Descending order swaps the test instead of reversing the result; reversing would
            // also turn round rows with equal keys.
            const int c = key(a).compare(key(b));
            return ascending ? c < 0 : c > 0;
        });
    } else {
        const QLocale locale;
        std::vector<qint64> keys(n);
        for (int k = 0; k < n; ++k) {
            if (stop && (k & 4095) == 0 && stop()) return;
            const QString t = rows[k]->cellText(column);
            keys[k] = sort.kind == Kind::Number ? numberKey(t, locale)
                      : sort.kind == Kind::Time ? timeKey(t)
                                                : sizeKey(t, locale);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return ascending ? keys[a] < keys[b] : keys[a] > keys[b]; });
    }
    // The sort itself cannot be interrupted, so a stop that came in meanwhile is noticed here.
    if (stop && stop()) return;
    std::vector<GridRow*> sorted(n);
    for (int k = 0; k < n; ++k) sorted[k] = rows[order[k]];
    rows.swap(sorted);
}

// --- selection ---

std::vector<int> MediaGrid::selectedRows1() const {
    std::vector<int> out;
    for (const QItemSelectionRange& r : selectionModel()->selection()) {
        for (int row = r.top(); row <= r.bottom(); ++row) out.push_back(row + 1);
    }
    // A selection can hold several ranges that touch the same row, so duplicates are removed.
    // Callers rely on the ascending order: the first entry is the topmost row.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

int MediaGrid::SelectedRowCount() const { return static_cast<int>(selectedRows1().size()); }

// Remembers the rows' objects, not their numbers, so the selection can be found again after the
// rows have moved.
void MediaGrid::Selection_save() {
    savedSelectionMade_ = true;
    savedSelection_.clear();
    for (int row : selectedRows1()) {
        if (const GridRow* r = model_->row(row - 1)) savedSelection_.insert(r->object());
    }
}

void MediaGrid::Selection_restore() {
    // One merged selection: selecting row by row costs a signal and a merge per row.
    QItemSelection selection;
    const int cols = Cols();
    int runStart = -1;
    const int rows = Rows();
    // Neighbouring rows are joined into one range. The loop goes one step past the last row to
    // close a run that reaches the end: with 6 rows and 2, 3 and 5 saved, i = 4 closes 2 to 3 and
    // i = 6 closes 5 to 5.
    for (int i = 0; i <= rows; ++i) {
        const bool in = i < rows && savedSelectionMade_ && savedSelection_.contains(model_->row(i)->object());
        if (in && runStart < 0) runStart = i;
        if (!in && runStart >= 0) {
            selection.append(QItemSelectionRange(model_->index(runStart, 0), model_->index(i - 1, cols - 1)));
            runStart = -1;
        }
    }
    // Replaces the present selection; if nothing was saved, or no saved object is left, it ends up
    // empty.
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void MediaGrid::ScrollToSelection() {
    const std::vector<int> rows = selectedRows1();
    if (rows.empty()) return;
    setVScrollValue(rows.front());
    viewport()->update();
}

// --- scrolling ---

int MediaGrid::VScrollValue() const { return verticalScrollBar()->value() + 1; }

void MediaGrid::setVScrollValue(int value) {
    // A scroll bar cuts a value down to its maximum, and that may still be from before rows were
    // added. Updating the geometry first brings the range up to date.
    if (value - 1 > verticalScrollBar()->maximum()) updateGeometries();
    verticalScrollBar()->setValue(value - 1);
}

int MediaGrid::HScrollValue() const { return horizontalScrollBar()->value() + 1; }

void MediaGrid::setHScrollValue(int value) {
    if (value - 1 > horizontalScrollBar()->maximum()) updateGeometries();
    horizontalScrollBar()->setValue(value - 1);
}

// --- events ---

void MediaGrid::Event_Open() {
    const int cols = Cols();
    // One entry more than there are columns, since index 0 stays unused. Flags set before this
    // call are lost, and the size checks below keep a grid with few columns from being written
    // past its end.
    numberColumns.assign(cols + 1, false);
    timeColumns.assign(cols + 1, false);
    sizeColumns.assign(cols + 1, false);
    if (cols >= GridColumn::Order) numberColumns[GridColumn::Order] = true;
    if (cols >= GridColumn::Time) timeColumns[GridColumn::Time] = true;
    if (cols >= GridColumn::Size) sizeColumns[GridColumn::Size] = true;
    sortOnHeaderClick = true;
    sortOnCornerClick = true;
    // Lets a corner click sort by column 1 before any header has been clicked.
    sortColumn_ = 1;
    CColumnResize::Event_Open();
}

void MediaGrid::Event_ColumnHeaderClick(int column) {
    // A callback that returns true has dealt with the click, and no sorting follows.
    if (ColumnHeaderMouseClick && ColumnHeaderMouseClick(column)) return;
    if (!sortOnHeaderClick) return;
    // A click on the marked column turns the direction; a click on another column keeps the
    // present one.
    if (column == sortIndicatorColumn_) {
        sortedBackwards_ = !sortedBackwards_;
        column = sortColumn_;
    }
    if (sortAway(column)) return;
    // The selection must be saved before the rows move. Drawing stays locked until it is restored,
    // and kindEntry leaves this lock alone, so the state between sorting and restoring is not
    // drawn.
    Selection_save();
    const bool wasLocked = LockDrawing();
    setLockDrawing(true);
    Sort(column);
    Selection_restore();
    setLockDrawing(wasLocked);
    ScrollToSelection();
}

void MediaGrid::Event_CornerBtnClick() {
    const bool handled = CornerBtnClick ? CornerBtnClick() : false;
    if (handled || !sortOnCornerClick) return;
    // The direction is turned first because both sortAway and Sort read it.
    sortedBackwards_ = !sortedBackwards_;
    if (sortAway(sortColumn_)) return;
    Sort(sortColumn_);
}

// Offers the sort to the sortElsewhere callback. On true the caller must not sort here; on false,
// for a missing callback, an invalid column or a refusal, it does the sorting itself.
bool MediaGrid::sortAway(int column) {
    if (!sortElsewhere || column < 1 || column > Cols()) return false;
    const SortOrder order{column, kindOf(column), !sortedBackwards_};
    if (!sortElsewhere(order)) return false;
    // Shown at once, and what is filled or searched from now on is made in this order.
    sortedAs(order);
    return true;
}

// The overlays are held through QPointer, so one deleted elsewhere turns null and is skipped when
// raising. Calling this again is harmless for the filter: Qt does not install the same one twice
// on an object.
void MediaGrid::setOverlays(const QList<QWidget*>& overlays) {
    overlays_.clear();
    for (QWidget* w : overlays) overlays_.append(w);
    // The scroll area raises its scroll bars whenever it lays them out (also from a range
    // change deep inside Qt); the bottom one would cover the corner button but for its
    // last letter. Each time they come up, the overlays go back in front.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
        if (QWidget* holder = bar ? bar->parentWidget() : nullptr; holder && holder != this)
            holder->installEventFilter(this);
    raiseOverlays();
}

bool MediaGrid::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::ZOrderChange || event->type() == QEvent::Show) && watched != viewport())
        raiseOverlays();
    // The event is passed on in every case; raising the overlays does not use it up.
    return CColumnResize::eventFilter(watched, event);
}

void MediaGrid::raiseOverlays() {
    for (const QPointer<QWidget>& w : overlays_) {
        if (w) w->raise();
    }
}

void MediaGrid::updateGeometries() {
    CColumnResize::updateGeometries();
    raiseOverlays();  // a scroll bar shown just now is stacked on top
}

void MediaGrid::resizeEvent(QResizeEvent* event) {
    CColumnResize::resizeEvent(event);
    raiseOverlays();
    // Called after the base class has handled the new size, so the callback does not run ahead of
    // it.
    if (ControlResized) ControlResized();
}

void MediaGrid::wheelEvent(QWheelEvent* event) {
    if (!MouseWheel) {
        CColumnResize::wheelEvent(event);
        return;
    }
    // Whole notches; a fine-grained wheel adds up until it makes one.
    wheelRemainder_ += event->angleDelta().y();
    // A notch is 120 units. Three events of 50 add up to 50, 100 and 150; the third makes one step
    // and leaves 30. Division rounds towards zero, so the other direction works the same way. The
    // callback is also called with 0 steps.
    const int steps = wheelRemainder_ / 120;
    wheelRemainder_ -= steps * 120;
    const QPoint p = event->position().toPoint();
    // The event's position is relative to the viewport, while the callback gets it relative to the
    // whole widget.
    const QPoint g = viewport()->mapTo(this, p);
    // Turning the wheel towards the user scrolls down: the sign is turned.
    if (MouseWheel(g.x(), g.y(), 0, -steps)) {
        event->accept();
        return;
    }
    CColumnResize::wheelEvent(event);
}

void MediaGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    CColumnResize::mouseDoubleClickEvent(event);
    if (!CellDblClick) return;
    const QPoint p = event->position().toPoint();
    // Outside the cells columnAt and rowAt return -1, so the callback sees 0 there. Unlike the
    // wheel callback, this one gets viewport coordinates.
    CellDblClick(columnAt(p.x()) + 1, rowAt(p.y()) + 1, p.x(), p.y());
}

void MediaGrid::enterEvent(QEnterEvent* event) {
    CColumnResize::enterEvent(event);
    if (MouseEnter) MouseEnter();
}

void MediaGrid::keyPressEvent(QKeyEvent* event) {
    // The callback comes first and can keep a key from the view; keys it does not take still reach
    // the base class for its normal handling.
    if (KeyDown && KeyDown(event->key(), static_cast<int>(event->modifiers()), 0)) {
        event->accept();
        return;
    }
    CColumnResize::keyPressEvent(event);
}
