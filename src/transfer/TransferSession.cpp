#include "transfer/TransferSession.h"

#include "core/Exceptions.h"
#include "devices/MediaDevice.h"

TransferSession::TransferSession(MediaDevice* deviceIn) : device(deviceIn) {}

std::shared_ptr<Playlist> TransferSession::categoryPlaylist(const QString& key) const {
    requireObject(device, "TransferSession.device");
    std::lock_guard<std::recursive_mutex> lock(device->ModelLock);
    return device->CategoryPlaylists.value(key, nullptr);
}

void TransferSession::RecordItemCopied(const std::shared_ptr<Playlist>&, const std::shared_ptr<MediaItem>& item) {
    requireObject(item, "MediaItem");
    item->transferStatus = QStringLiteral("copied");
    if (auto all = categoryPlaylist(QStringLiteral("200 categoryPlaylist: All Media"))) all->copiedItems.insert(item);
    if (auto own = categoryPlaylist(MediaItem::categoryKeyFor(item->mediaKind))) own->copiedItems.insert(item);
}

void TransferSession::RecordItemFailed(const std::shared_ptr<Playlist>& playlist,
                                       const std::shared_ptr<MediaItem>& item) {
    requireObject(item, "MediaItem");
    item->transferStatus = QStringLiteral("failed");
    if (playlist) playlist->copiedItems.remove(item.get());
}

void TransferSession::RecordEntryCopied(const std::shared_ptr<Playlist>& playlist,
                                        const std::shared_ptr<PlaylistEntry>& entry) {
    requireObject(entry, "PlaylistEntry");
    entry->inITunes = true;
    entry->transferStatus = QStringLiteral("copied");
    requireObject(playlist, "Playlist");
    playlist->copiedEntries.insert(entry);
}

void TransferSession::RecordEntryFailed(const std::shared_ptr<PlaylistEntry>& entry) {
    requireObject(entry, "PlaylistEntry");
    entry->transferStatus = QStringLiteral("failed");
}

void TransferSession::RecordPlaylistCreated(const std::shared_ptr<Playlist>& playlist) {
    requireObject(playlist, "Playlist");
    playlist->transferStatus = QStringLiteral("copied");
}

void TransferSession::RecordPlaylistFailed(const std::shared_ptr<Playlist>& playlist) {
    requireObject(playlist, "Playlist");
    playlist->transferStatus = QStringLiteral("failed");
}
