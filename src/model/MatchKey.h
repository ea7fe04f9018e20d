#pragma once
// The key by which a device item and a library track count as the same media item.
#include <QString>

class MediaItem;

// Name, artist, album and genre joined by U+001F (so that "AB"+"C" and "A"+"BC" differ),
// case-folded.
QString mediaItemMatchKey(const MediaItem& item);
