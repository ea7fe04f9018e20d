#pragma once
// One known device and everything read from it. The device subsystem fills in the rest.
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CIDictionary.h"
#include "core/FolderItem.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"

class LibraryDifferences;
class TransferSession;

class MediaDevice : public std::enable_shared_from_this<MediaDevice> {
public:
    // Creates the device's dictionaries and its one comparison object (which makes the
    // device's copy queue).
    MediaDevice();
    virtual ~MediaDevice();
    MediaDevice(const MediaDevice&) = delete;
    MediaDevice& operator=(const MediaDevice&) = delete;

    // Drops what an earlier reading left and makes the ten category playlists. The device
    // subsystem's override then starts the reader of the device's database kind; the base
    // has no reader, so nothing stays reading.
    virtual void Database_read();

    // Forgets which items and playlists are in iTunes and which were transferred; with
    // reloadLibrary it has the library read and compared again.
    virtual void TransferMarks_reset(bool reloadLibrary);

    // Copies one media file off the device; "copied" or an error text. The base copies
    // nothing and answers the empty text.
    virtual QString MediaFile_copy(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                   TransferSession* session);

    // Replaces CategoryPlaylists by ten new, empty category playlists, each also stored
    // under its key in PlaylistsByKey.
    void CategoryPlaylists_create();

    QString DeviceClass;  // "iPod" for disk-mode iPods and shuffles, else the device's class
    QString DeviceName;

    // Every media item read from the device, in database order, and the same by itemKey.
    std::vector<std::shared_ptr<MediaItem>> MediaItems;
    CIDictionary<std::shared_ptr<MediaItem>> MediaItemsById;
    // User and smart playlists read from the device (no category playlists).
    std::vector<std::shared_ptr<Playlist>> Playlists;
    // Category key to category playlist.
    CIDictionary<std::shared_ptr<Playlist>> CategoryPlaylists;
    // Playlist key to playlist: the ten category playlists and every playlist read.
    CIDictionary<std::shared_ptr<Playlist>> PlaylistsByKey;

    std::atomic<bool> ReadingF{false};

    std::shared_ptr<::LibraryDifferences> LibraryDifferences;

    // Guards the lists and dictionaries above while a reader fills them, a comparison
    // walks them or a reset clears marks. Recursive: a reset may run the comparison.
    // Lock order: ITunesBridge::LibraryLock first, then this.
    std::recursive_mutex ModelLock;
};
