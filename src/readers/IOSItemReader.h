#pragma once
// The item pass over the media library of an iOS device below iOS 7: every row of the
// table item, completed from nine related tables, becomes one MediaItem of the device.
#include <QString>
#include <QtGlobal>

#include "readers/MediaLibraryReader.h"

class MediaItem;

class IOSItemReader : public MediaLibraryItemReader {
public:
    void readItems(MediaLibraryReader& reader) override;

    // The category key an item of this media kind is filed under by this reader (its
    // podcasts hold 37 and 1024 and lack 8228).
    static QString categoryKeyFor(qint32 mediaKind);

    // Where a media file of base path `basePath` and location `location` lies on the
    // device: the two joined by "/". Empty when the location is empty or would leave the
    // base folder (absolute, "..", NUL or backslash), or the base path is absolute or
    // holds such parts.
    static QString sourcePathFor(const QString& basePath, const QString& location);

    // What the location column does to an item: its source path and extension, or the
    // cloud-only mark when there is no base path. False when a location was refused as
    // unsafe (the item keeps no source path); the caller logs refusedLocationLine.
    static bool applyLocation(MediaItem& item, const QString& basePath, const QString& location);
    static QString refusedLocationLine(const QString& itemKey, const QString& basePath, const QString& location);
};
