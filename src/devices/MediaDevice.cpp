#include "devices/MediaDevice.h"

#include "core/Exceptions.h"
#include "core/Globals.h"
#include "itunes/ITunesBridge.h"
#include "model/LibraryDifferences.h"

MediaDevice::MediaDevice() {
    LibraryDifferences = std::make_shared<::LibraryDifferences>(this);
}

MediaDevice::~MediaDevice() = default;

void MediaDevice::Database_read() {
    ReadingF = true;
    {
        std::lock_guard<std::recursive_mutex> lock(ModelLock);
        MediaItems.clear();
        MediaItemsById.clear();
        Playlists.clear();
        PlaylistsByKey.clear();
        CategoryPlaylists_create();
    }
    // No reader in the base record: nothing is left reading.
    ReadingF = false;
}

void MediaDevice::CategoryPlaylists_create() {
    std::lock_guard<std::recursive_mutex> lock(ModelLock);
    CategoryPlaylists = CIDictionary<std::shared_ptr<Playlist>>();
    for (const Playlist::Category& c : Playlist::categoryTable()) {
        auto playlist = std::make_shared<Playlist>();
        playlist->name = c.name;
        playlist->itemKey = c.key;
        CategoryPlaylists.insert(c.key, playlist);
        PlaylistsByKey.insert(c.key, playlist);
    }
}

void MediaDevice::TransferMarks_reset(bool reloadLibrary) {
    {
        std::lock_guard<std::recursive_mutex> lock(ModelLock);
        for (const auto& item : MediaItems) {
            requireObject(item, "MediaItem");
            item->transferStatus = QString();
            item->inITunes = false;
        }
        for (const auto& playlist : Playlists) {
            requireObject(playlist, "Playlist");
            playlist->inITunes = false;
        }
    }
    if (!reloadLibrary) return;
    // Outside the model lock: the library lock is always taken first.
    auto bridge = Globals::iTunes();
    requireObject(bridge, "Globals.iTunes");
    bridge->LibraryData_get();
    // With no device selected the comparison would have nothing to do.
    auto selected = Globals::SelectedDevice();
    if (selected && selected->LibraryDifferences) selected->LibraryDifferences->CompareWithLibrary();
}

QString MediaDevice::MediaFile_copy(const QString&, const FolderItem&, bool, TransferSession*) {
    return QString();
}
