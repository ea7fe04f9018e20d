#pragma once
// One row of the media list: the media item or playlist entry it shows and its text
// style. Cell texts are made when asked for (only visible rows and sorts ask), so a fill
// of tens of thousands of rows costs one small object per row.
#include <QLocale>
#include <QString>
#include <memory>

#include "model/MediaItem.h"
#include "model/PlaylistEntry.h"

enum class RowStyle : quint8 { Normal, Grey, Red };

// Columns of the media list, numbered from 1 as the window's code counts them.
namespace GridColumn {
enum : int { Order = 1, Name, Artist, Album, Genre, Time, Size, Track, Year, Kind, Comments, Count = Comments };
}

struct GridRow {
    std::shared_ptr<MediaItem> item;       // set when the row shows a media item
    std::shared_ptr<PlaylistEntry> entry;  // set when the row shows a playlist entry
    RowStyle style = RowStyle::Normal;
    int index = -1;  // current 0-based row in the grid, kept by the model

    GridRow() = default;
    explicit GridRow(std::shared_ptr<MediaItem> i) : item(std::move(i)) {}
    explicit GridRow(std::shared_ptr<PlaylistEntry> e) : entry(std::move(e)) {}

    // The object the row stands for: the key of the row look-up and of search results.
    const void* object() const { return item ? static_cast<const void*>(item.get()) : entry.get(); }
    // Text of column 1..11 (empty for other numbers).
    QString cellText(int column) const;
};

namespace GridTexts {
// Megabytes below 1024, else gigabytes; one decimal in the locale's form, no grouping.
// The locale's "0,0 MB" becomes "0,1 MB".
QString sizeText(quint64 bytes, const QLocale& locale = QLocale());
// "3/12", "3", "0/12"; empty for track 0 of 0.
QString trackText(quint32 number, quint32 count);
// Decimal, empty unless above 0.
QString yearText(quint32 year);
}  // namespace GridTexts
