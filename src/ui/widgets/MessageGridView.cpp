/*
 * Shows message lines as rows of a one-column table and fades the colour of the newest ones. The
 * view's interface counts rows from 1 while the model counts from 0, and the view converts between
 * them. Colour steps travel from the fade through setRowColor() into the model, which announces
 * the change so that the cell is redrawn. Appending a row completes a running fade, and clearing
 * the rows drops it.
 */
#include "ui/widgets/MessageGridView.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QScrollBar>

#include "ui/widgets/MessageFade.h"

// The list is flat, so a valid parent has no children.
int MessageGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant MessageGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& r = rows_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return r.text;  // a display role is drawn as plain text, never as markup
        case Qt::ForegroundRole:
            return r.colour;
        case Qt::FontRole: {
            QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
            f.setPointSize(r.pointSize);
            f.setBold(r.bold);
            return f;
        }
        case Qt::TextAlignmentRole:
            return int((r.centered ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        case Qt::SizeHintRole:
            return QSize(-1, r.height);
        default:
            return {};
    }
}

int MessageGridModel::append(const Row& row) {
    const int at = int(rows_.size());
    beginInsertRows(QModelIndex(), at, at);
    rows_.append(row);
    endInsertRows();
    return at;
}

void MessageGridModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// An index outside the list is ignored, so a colour for a row that does not exist does no harm.
// Only the foreground role is announced, as nothing else of the row changes.
void MessageGridModel::setColour(int index, const QColor& colour) {
    if (index < 0 || index >= rows_.size()) return;
    rows_[index].colour = colour;
    const QModelIndex i = this->index(index);
    Q_EMIT dataChanged(i, i, {Qt::ForegroundRole});
}

MessageGridView::MessageGridView(QWidget* parent) : QTableView(parent), model_(new MessageGridModel(this)) {
    setModel(model_);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(true);
    setTextElideMode(Qt::ElideNone);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The fade hands back the row number it was started with, counted from 1, which is what
    // setRowColor() expects.
    fade_ = new MessageFade([this](int row, unsigned rgb) { setRowColor(row, rgb); }, this);
    connect(fade_, &MessageFade::finished, this, &MessageGridView::fadeFinished);
}

int MessageGridView::rowCount() const { return model_->rowCount(); }

void MessageGridView::clearRows() {
    // Dropped before the rows go: a fade left running would colour whichever new row took the same
    // number.
    fade_->drop();
    model_->clear();
}

// rgb() carries the alpha in its top byte; the mask leaves 0xRRGGBB, so opaque white 0xFFFFFFFF
// becomes 0xFFFFFF.
unsigned MessageGridView::cellOddColor() const { return palette().color(QPalette::Base).rgb() & 0xFFFFFFu; }

int MessageGridView::columnWidth() const {
    const int w = QTableView::columnWidth(0);
    // The column can still have no width, for instance before the first layout; the viewport's
    // width stands in for it.
    return w > 0 ? w : viewport()->width();
}

int MessageGridView::defaultRowHeight() const { return verticalHeader()->defaultSectionSize(); }

int MessageGridView::appendRow(const QString& text, const LineStyle& style, int height, unsigned startRgb) {
    // A line still fading takes its final colour before the next one comes.
    fade_->finish();
    MessageGridModel::Row r;
    r.text = text;
    r.colour = QColor::fromRgb(startRgb);
    r.pointSize = style.pointSize > 0 ? style.pointSize : 12;
    r.bold = style.bold;
    r.centered = style.centered;
    r.height = height > 0 ? height : defaultRowHeight();
    const int index = model_->append(r);
    // The table takes row heights from the vertical header, whose fixed mode does not follow the
    // model's size hint, so the height is set here as well.
    verticalHeader()->resizeSection(index, r.height);
    scrollToBottom();
    // The first row of an empty grid has index 0 and is returned as 1, the number that fadeRow()
    // and setRowColor() take.
    return index + 1;
}

void MessageGridView::fadeRow(int row, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb) {
    // A row outside the grid starts nothing, and fadeFinished is not emitted for it.
    if (row < 1 || row > model_->rowCount()) return;
    fade_->start(row, colours, stepMicros, finalRgb);
}

void MessageGridView::setRowColor(int row, unsigned rgb) {
    model_->setColour(row - 1, QColor::fromRgb(rgb & 0xFFFFFFu));
    viewport()->update();
}

QColor MessageGridView::rowColour(int row) const {
    if (row < 1 || row > model_->rowCount()) return {};
    return model_->row(row - 1).colour;
}

bool MessageGridView::fading() const { return fade_->running(); }
