#include "itunes/ITunesBridge.h"

void ITunesBridge::LibraryData_get() {
    std::vector<std::shared_ptr<MediaItem>> oldItems;
    std::vector<std::shared_ptr<Playlist>> oldPlaylists;
    std::lock_guard<std::recursive_mutex> lock(LibraryLock);
    oldItems.swap(LibraryItems);
    oldPlaylists.swap(LibraryPlaylists);
}
