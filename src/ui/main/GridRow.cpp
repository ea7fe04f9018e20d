/*
 * Turns a row's media item into the text of each column. A row may hold the item itself or a
 * playlist entry that leads to one, and cellText settles that first, then formats or passes on the
 * field.
 */
#include "ui/main/GridRow.h"

namespace GridTexts {

QString sizeText(quint64 bytes, const QLocale& locale) {
    double mb = static_cast<double>(bytes) / 1024.0 / 1024.0;
    QString unit = QStringLiteral(" MB");
    // The unit is chosen before rounding: 1023.96 MB stays "1024.0 MB".
    if (mb >= 1024.0) {
        // 1536 MB becomes "1.5 GB" in a locale with a decimal point.
        mb /= 1024.0;
        unit = QStringLiteral(" GB");
    }
    // The options are set on a copy, so the caller's locale keeps its grouping while the decimal
    // sign stays the locale's own.
    QLocale plain = locale;
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    QString text = plain.toString(mb, 'f', 1) + unit;
    if (text == QLatin1String("0,0 MB")) text = QStringLiteral("0,1 MB");
    return text;
}

QString trackText(quint32 number, quint32 count) {
    QString t = QString::number(number);
    if (count != 0) t += QLatin1Char('/') + QString::number(count);
    return t == QLatin1String("0") ? QString() : t;
}

QString yearText(quint32 year) { return year > 0 ? QString::number(year) : QString(); }

}  // namespace GridTexts

QString GridRow::cellText(int column) const {
    const MediaItem* i = item ? item.get() : (entry ? entry->item.get() : nullptr);
    if (!i) return QString();  // an entry that lost its item shows empty cells
    switch (column) {
    // The entry's own position, not the row number, so the column keeps its values when the grid
    // is sorted.
    case GridColumn::Order: return entry ? QString::number(entry->position) : QString();
    case GridColumn::Name: return i->name;
    case GridColumn::Artist: return i->artist;
    case GridColumn::Album: return i->album;
    case GridColumn::Genre: return i->genre;
    case GridColumn::Time: return i->totalTimeText;
    case GridColumn::Size: return GridTexts::sizeText(i->size);
    case GridColumn::Track: return GridTexts::trackText(i->trackNumber, i->trackCount);
    case GridColumn::Year: return GridTexts::yearText(i->year);
    case GridColumn::Kind: return i->categoryText();
    case GridColumn::Comments: return i->comment;
    default: return QString();
    }
}
