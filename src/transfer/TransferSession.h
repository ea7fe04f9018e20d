#pragma once
// The state of one device's transfers. The recording operations write the outcome of
// each item, entry and playlist onto the device's own records (the copy worker calls
// them; the main window reads the marks).
#include <memory>

#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"

class MediaDevice;

class TransferSession {
public:
    explicit TransferSession(MediaDevice* device);
    virtual ~TransferSession() = default;
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // The item is filed as copied under the device's All Media playlist and the category
    // playlist of its media kind; the playlist argument plays no part.
    void RecordItemCopied(const std::shared_ptr<Playlist>& playlist, const std::shared_ptr<MediaItem>& item);
    void RecordItemFailed(const std::shared_ptr<Playlist>& playlist, const std::shared_ptr<MediaItem>& item);
    void RecordEntryCopied(const std::shared_ptr<Playlist>& playlist, const std::shared_ptr<PlaylistEntry>& entry);
    void RecordEntryFailed(const std::shared_ptr<PlaylistEntry>& entry);
    void RecordPlaylistCreated(const std::shared_ptr<Playlist>& playlist);
    void RecordPlaylistFailed(const std::shared_ptr<Playlist>& playlist);

private:
    // The device's category playlist of that key, or nullptr; under the device's lock.
    std::shared_ptr<Playlist> categoryPlaylist(const QString& key) const;

    MediaDevice* device;
};
