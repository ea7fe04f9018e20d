#pragma once
// The media list's table model: a vector of row objects in display order, and the
// look-up from a media item or playlist entry to its row (stable across sorts, since it
// points at the row object, not at a row number).
#include <QAbstractTableModel>
#include <QFont>
#include <QHash>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "ui/main/GridRow.h"

class GridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(QObject* parent = nullptr);
    ~GridModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Header texts; their number is the column count.
    void setHeaders(const QStringList& headers);
    QStringList headers() const { return headers_; }

    int rows() const { return static_cast<int>(rows_.size()); }
    // Changes whenever rows come, go or move: work made from the rows of one moment tells
    // by it whether they are still the rows shown.
    quint64 generation() const { return generation_; }
    GridRow* row(int index0) const { return index0 >= 0 && index0 < rows() ? rows_[index0].get() : nullptr; }
    // Text of a cell, row and column counted from 1 (the window's numbering).
    QString cellText(int column1, int row1) const;

    // Empties the rows and the look-up.
    void clear();
    // Replaces every row with `rows` (already in display order) and the look-up with
    // `byItem`, which maps each row's object to its row: one model reset, so rows
    // prepared elsewhere come in without one long step per row.
    void setRows(std::vector<std::unique_ptr<GridRow>>&& rows, QHash<const void*, GridRow*>&& byItem);
    // Appends rows (one model update).
    void append(std::vector<std::unique_ptr<GridRow>>&& rows);
    // Keeps the rows whose object `keep` accepts and appends `added`, in one model update;
    // the objects of dropped rows leave the look-up.
    void filterAndAppend(const std::function<bool(const GridRow&)>& keep, std::vector<std::unique_ptr<GridRow>>&& added);
    // Puts rows [first, last] (0-based) in the order of `order`, which holds the same row
    // objects; the view's selection and current index follow their rows.
    void reorder(int first, int last, const std::vector<GridRow*>& order);
    // Redraws one row (after its style changed).
    void rowChanged(GridRow* row);
    // Gives the row of a media item or playlist entry another style and redraws it (the
    // transfer's marking of copied and failed rows); false when the object has no row.
    bool setRowStyle(const void* object, RowStyle style);
    // Counts the setRowStyle calls: rows made elsewhere since a count carry the styles of
    // their objects' marks as they were then only while it stands.
    quint64 styleRequests() const { return styleRequests_; }

    // The row of a media item or playlist entry, or nullptr.
    GridRow* RowByItem(const void* object) const { return rowByItem_.value(object, nullptr); }
    void setRowByItem(const void* object, GridRow* row) { rowByItem_.insert(object, row); }
    void removeRowByItem(const void* object) { rowByItem_.remove(object); }
    int rowByItemCount() const { return static_cast<int>(rowByItem_.size()); }
    void reserveRowByItem(int n) { rowByItem_.reserve(n); }

    // The row font and the styles' colours (shared by every row).
    static QColor styleColor(RowStyle style);
    const QFont& rowFont() const { return rowFont_; }

private:
    void renumber(int from);

    QStringList headers_;
    std::vector<std::unique_ptr<GridRow>> rows_;
    QHash<const void*, GridRow*> rowByItem_;
    QFont rowFont_;
    quint64 generation_ = 0;
    quint64 styleRequests_ = 0;
};
