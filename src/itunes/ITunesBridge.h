#pragma once
// The one object that stands for iTunes: it holds the library's tracks and playlists as
// they were read last. The iTunes subsystem adds finding, starting and talking to our
// iTunes stand-in.
#include <memory>
#include <mutex>
#include <vector>

#include "model/MediaItem.h"
#include "model/Playlist.h"

class ITunesBridge {
public:
    ITunesBridge() = default;
    virtual ~ITunesBridge() = default;
    ITunesBridge(const ITunesBridge&) = delete;
    ITunesBridge& operator=(const ITunesBridge&) = delete;

    // Reads the library data: empties LibraryItems and LibraryPlaylists and refills them
    // from iTunes, all under LibraryLock. The base has no iTunes to ask and leaves both
    // lists empty.
    virtual void LibraryData_get();

    // One record per file track of the library and one per playlist, in library order.
    std::vector<std::shared_ptr<MediaItem>> LibraryItems;
    std::vector<std::shared_ptr<Playlist>> LibraryPlaylists;

    // Covers LibraryItems and LibraryPlaylists: held while they are refilled and for the
    // whole of a library comparison, which may run on a reader's worker thread.
    // Lock order: LibraryLock before any MediaDevice::ModelLock.
    std::recursive_mutex LibraryLock;
};
