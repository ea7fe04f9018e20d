#pragma once
// The one-column message grid: a table view over a list model whose rows carry their
// text (always plain), colour, size, weight, alignment and height.
#include <QAbstractListModel>
#include <QColor>
#include <QTableView>

#include "core/MessageViews.h"

class MessageFade;

class MessageGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Row {
        QString text;
        QColor colour;
        int pointSize = 12;
        bool bold = false;
        bool centered = false;
        int height = 0;
    };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int append(const Row& row);  // returns the row's index (from 0)
    void clear();
    void setColour(int index, const QColor& colour);
    const Row& row(int index) const { return rows_.at(index); }

private:
    QList<Row> rows_;
};

class MessageGridView : public QTableView, public MessageGrid {
    Q_OBJECT
public:
    explicit MessageGridView(QWidget* parent = nullptr);

    int rowCount() const override;
    void clearRows() override;
    unsigned cellOddColor() const override;
    int columnWidth() const override;
    int defaultRowHeight() const override;
    int appendRow(const QString& text, const LineStyle& style, int height, unsigned startRgb) override;
    void fadeRow(int row, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb) override;
    void setRowColor(int row, unsigned rgb) override;

    // The colour row `row` (from 1) shows now; for tests and the screenshot tool.
    QColor rowColour(int row) const;
    bool fading() const;
    MessageGridModel* gridModel() const { return model_; }

Q_SIGNALS:
    void fadeFinished(int row);

private:
    MessageGridModel* model_;
    MessageFade* fade_;
};
