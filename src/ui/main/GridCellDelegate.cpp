/*
 * Paints a grid cell in two layers: the style draws the background and selection panel, then the
 * row's text goes on top in the model's font. An index from another model, or one without a row,
 * gets Qt's standard painting.
 */
#include "ui/main/GridCellDelegate.h"

#include <QApplication>
#include <QPainter>

#include "ui/main/GridModel.h"

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const GridModel*>(index.model());
    const GridRow* row = model ? model->row(index.row()) : nullptr;
    if (!row) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt = option;
    opt.index = index;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    // Model columns count from 0, cellText from 1.
    const QString text = row->cellText(index.column() + 1);
    if (text.isEmpty()) return;
    const QRect area = opt.rect.adjusted(LeftIndent, TopIndent, -2, 0);
    if (area.width() <= 0) return;
    painter->save();
    const QFont font = model->rowFont();
    painter->setFont(font);
    const bool selected = opt.state & QStyle::State_Selected;
    // An inactive window may use another highlight colour, so the selected text takes its colour
    // from the matching group.
    const QPalette::ColorGroup group = (opt.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
    painter->setPen(selected ? opt.palette.color(group, QPalette::HighlightedText) : GridModel::styleColor(row->style));
    const QFontMetrics metrics(font);
    painter->drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      metrics.elidedText(text, Qt::ElideRight, area.width()));
    painter->restore();
}
