#pragma once
// Draws the media list's cells: the row's background or selection as the style draws it,
// then the cell text in the row style's colour, indented 5 pixels from the left and 2 from
// the top, cut with "..." where it does not fit. Always plain text.
#include <QStyledItemDelegate>

class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int LeftIndent = 5;
    static constexpr int TopIndent = 2;
};
