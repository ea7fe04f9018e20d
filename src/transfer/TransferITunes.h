#pragma once
// What the copy steps ask of iTunes. The iTunes bridge implements it (the copy queue finds
// it by casting Globals::iTunes()); tests install fakes the same way.
#include <QString>
#include <QtGlobal>
#include <memory>

class MediaItem;
class Playlist;

class TransferITunes {
public:
    virtual ~TransferITunes() = default;

    virtual bool iTunes_isRunning() = 0;
    // Starts iTunes as the program does; true when it runs.
    virtual bool iTunes_launch() = 0;
    // True when iTunes answered within the time-out; on False the user has been told.
    virtual bool iTunes_isResponsive(qint32 timeoutSeconds, qint32 tries) = 0;
    // Colon path of the iTunes Media folder, or "n/a".
    virtual QString MediaFolder_get() = 0;
    // Adds the item's copied file (MediaItem::targetPath) to iTunes. On False,
    // `iTunesHoldsFile` (when given) tells whether iTunes nevertheless took the file.
    virtual bool MediaItem_addToiTunes(const std::shared_ptr<MediaItem>& item, bool* iTunesHoldsFile) = 0;
    // Creates the job list's playlist; on True its inITunes and iTunesPlaylistID are set.
    virtual bool Playlist_create(const std::shared_ptr<Playlist>& jobList) = 0;
    // Adds the item's track to the iTunes playlist of the job list's iTunesPlaylistID.
    virtual bool PlaylistEntry_add(const std::shared_ptr<Playlist>& jobList, const std::shared_ptr<MediaItem>& item) = 0;
};
