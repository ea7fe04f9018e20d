#pragma once
// One row of a device's user or smart playlist: a shared reference to its media item plus
// what belongs to the row (its own id, position, occurrence number and marks). Metadata
// is always read from the item at the moment it is asked for.
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <memory>

#include "model/Marks.h"
#include "model/MediaItem.h"

class PlaylistEntry {
public:
    // Draws the next entry id; the item is not checked here (the getters check it).
    explicit PlaylistEntry(std::shared_ptr<MediaItem> item);
    ~PlaylistEntry() = default;
    PlaylistEntry(const PlaylistEntry&) = delete;
    PlaylistEntry& operator=(const PlaylistEntry&) = delete;

    // Writes artist, album, name and genre to the log file; the mode "full" writes nothing.
    void Log(const QString& mode) const;

    // The last entry id handed out; ids are unique for the whole run, also across threads.
    static std::atomic<qint32> entryCounter;

    // --- marks ---
    // (ordered by width: a playlist row per track of a large library)
    GuardedText transferStatus;
    GuardedText copyStatus;
    CompactText itemKey;
    std::shared_ptr<MediaItem> item;
    std::atomic<qint32> occurrence{0};
    qint32 position = 0;
    std::atomic<bool> inITunes{false};

    // --- the item's metadata (NilObjectException without an item) ---
    QString album() const { return requireItem().album; }
    QString artist() const { return requireItem().artist; }
    QString comment() const { return requireItem().comment; }
    QString genre() const { return requireItem().genre; }
    QString categoryText() const { return requireItem().categoryText(); }
    QString name() const { return requireItem().name; }
    quint32 playCount() const { return requireItem().playCount; }
    quint32 rating() const { return requireItem().rating; }
    quint64 size() const { return requireItem().size; }
    QString totalTimeText() const { return requireItem().totalTimeText; }
    quint32 trackNumber() const { return requireItem().trackNumber; }
    quint32 trackCount() const { return requireItem().trackCount; }
    quint32 year() const { return requireItem().year; }
    qint32 mediaKind() const { return requireItem().mediaKind; }

private:
    const MediaItem& requireItem() const;
};
