/*
 * Holds the rows of the media list in display order and serves them to Qt's views. Readers go
 * through row(), which answers nullptr outside the list. A change to the rows raises generation_
 * and is bracketed by the reset, insert or layout signals that views rely on. Changes that leave
 * rows end by renumbering, so a row's index equals its place in rows_; rowChanged and reorder
 * depend on that. Rows added by append or filterAndAppend are not entered in the object look-up
 * here; that is left to the caller.
 */
#include "ui/main/GridModel.h"

#include <QApplication>
#include <QColor>
#include <unordered_map>

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {
    rowFont_ = QApplication::font();
    rowFont_.setPixelSize(12);
}

GridModel::~GridModel() = default;

int GridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows(); }

int GridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : headers_.size(); }

QColor GridModel::styleColor(RowStyle style) {
    switch (style) {
    case RowStyle::Grey: return QColor(126, 126, 126);
    case RowStyle::Red: return QColor(249, 45, 47);
    case RowStyle::Normal: break;
    }
    return QColor(12, 12, 12);
}

// Model columns count from 0 and cellText's from 1, so model column 0 asks for column 1. An
// invalid index has row -1, for which row() gives nullptr and the answer is an empty QVariant.
QVariant GridModel::data(const QModelIndex& index, int role) const {
    const GridRow* r = row(index.row());
    if (!r) return {};
    switch (role) {
    case Qt::DisplayRole: return r->cellText(index.column() + 1);
    case Qt::ForegroundRole: return styleColor(r->style);
    case Qt::FontRole: return rowFont_;
    default: return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return section >= 0 && section < headers_.size() ? QVariant(headers_[section]) : QVariant();
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void GridModel::setHeaders(const QStringList& headers) {
    beginResetModel();
    headers_ = headers;
    endResetModel();
}

QString GridModel::cellText(int column1, int row1) const {
    const GridRow* r = row(row1 - 1);
    return r ? r->cellText(column1) : QString();
}

// Rows before `from` must already carry their right numbers; append relies on this and numbers
// only the new rows.
void GridModel::renumber(int from) {
    for (int i = from; i < rows(); ++i) rows_[i]->index = i;
}

void GridModel::clear() {
    ++generation_;
    beginResetModel();
    rows_.clear();
    rowByItem_.clear();
    endResetModel();
}

void GridModel::setRows(std::vector<std::unique_ptr<GridRow>>&& rows, QHash<const void*, GridRow*>&& byItem) {
    ++generation_;
    beginResetModel();
    rows_.swap(rows);
    rowByItem_.swap(byItem);
    renumber(0);
    endResetModel();
    // The old rows go after the views have let go of them.
}

void GridModel::append(std::vector<std::unique_ptr<GridRow>>&& added) {
    if (added.empty()) return;
    ++generation_;
    const int first = rows();
    // The last row number is inclusive: 3 rows added to 10 announce 10 to 12. An empty list has
    // returned above, as its range would end before it starts.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
    rows_.reserve(rows_.size() + added.size());
    for (auto& r : added) rows_.push_back(std::move(r));
    renumber(first);
    endInsertRows();
}

void GridModel::filterAndAppend(const std::function<bool(const GridRow&)>& keep,
                                std::vector<std::unique_ptr<GridRow>>&& added) {
    ++generation_;
    beginResetModel();
    // One pass: removing rows one by one would move the tail for every removal.
    size_t kept = 0;
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (keep(*rows_[i])) {
            // Kept rows slide down over the gaps: of A, B, C with B dropped, C moves from 2 to 1
            // and kept ends at 2.
            if (kept != i) rows_[kept] = std::move(rows_[i]);
            ++kept;
        } else {
            auto it = rowByItem_.find(rows_[i]->object());
            // The look-up may name another row for the same object, and that entry stays. An entry
            // for the row destroyed next must go, or it would dangle.
            if (it != rowByItem_.end() && it.value() == rows_[i].get()) rowByItem_.erase(it);
            rows_[i].reset();
        }
    }
    rows_.resize(kept);
    rows_.reserve(rows_.size() + added.size());
    for (auto& r : added) rows_.push_back(std::move(r));
    renumber(0);
    endResetModel();
}

void GridModel::reorder(int first, int last, const std::vector<GridRow*>& order) {
    if (first < 0 || last >= rows() || last < first || static_cast<int>(order.size()) != last - first + 1) return;
    ++generation_;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Old row number of each row object, to move the view's persistent indexes along.
    std::vector<int> oldToNew(rows_.size());
    // Rows outside the range keep their number, so their persistent indexes map onto themselves.
    for (int i = 0; i < rows(); ++i) oldToNew[i] = i;
    std::vector<std::unique_ptr<GridRow>> moved(order.size());
    // `order` must hold each row of the range once, since r->index tells which slot to empty. All
    // rows are taken out before one is put back, or a write would destroy a row still waiting.
    // With first 2 and old rows 4, 2, 3, the map sends 4 to 2, 2 to 3 and 3 to 4.
    for (size_t k = 0; k < order.size(); ++k) {
        GridRow* r = order[k];
        const int oldRow = r->index;
        oldToNew[oldRow] = first + static_cast<int>(k);
        moved[k] = std::move(rows_[oldRow]);
    }
    for (size_t k = 0; k < moved.size(); ++k) rows_[first + k] = std::move(moved[k]);
    renumber(first);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) to.append(index(oldToNew[i.row()], i.column()));
    changePersistentIndexList(from, to);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void GridModel::rowChanged(GridRow* r) {
    // A row object whose slot now holds another row, or lies outside the list, is ignored.
    if (!r || r->index < 0 || r->index >= rows() || rows_[r->index].get() != r) return;
    Q_EMIT dataChanged(index(r->index, 0), index(r->index, columnCount() - 1));
}

bool GridModel::setRowStyle(const void* object, RowStyle style) {
    ++styleRequests_;  // also without a row: rows made elsewhere meanwhile may show the object
    GridRow* r = RowByItem(object);
    if (!r) return false;
    if (r->style != style) {
        r->style = style;
        rowChanged(r);
    }
    return true;
}
