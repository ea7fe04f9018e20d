#pragma once
// A named list of media of one device or of the iTunes library: a category playlist, a
// user or smart playlist of a device, an iTunes playlist, the separator row ("Trenner")
// or a job list made by Clone. Items and entries are shared with the device's records.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <memory>
#include <variant>
#include <vector>

#include "core/CIDictionary.h"
#include "model/Marks.h"
#include "model/MediaItem.h"
#include "model/PlaylistEntry.h"

enum class SyncTarget;  // settings/Prefs.h

// One selected row of the media list: a media item or a playlist entry.
using SelectionElement = std::variant<std::shared_ptr<MediaItem>, std::shared_ptr<PlaylistEntry>>;

class Playlist {
public:
    Playlist();
    virtual ~Playlist() = default;
    Playlist(const Playlist&) = delete;
    Playlist& operator=(const Playlist&) = delete;

    // The job list of a transfer of this playlist: what the transfer target still lacks,
    // of the whole playlist (empty selection) or of the selected rows. The receiver is not
    // changed; the result holds the same item and entry objects. `target`: the transfer
    // target of the settings, decided by the caller once for the whole job list.
    virtual std::shared_ptr<Playlist> Clone(const std::vector<SelectionElement>& selection, SyncTarget target) const;

    // A playlist key names a category playlist exactly when it holds this text.
    static bool isCategoryKey(const QString& key);
    struct Category {
        QString key;
        QString name;
    };
    // The ten category playlists in their fixed order; names in the current language.
    static std::vector<Category> categoryTable();
    // The persistent ids of a playlist's track-list text (split at blanks). Empty pieces
    // are dropped: an empty text gives no ids.
    static QStringList splitTrackList(const QString& trackList);

    // --- marks ---
    GuardedText transferStatus;
    QString itemKey;
    std::atomic<bool> inITunes{false};

    std::vector<std::shared_ptr<MediaItem>> items;
    // Presence index of items by their itemKey (value empty).
    CIDictionary<QString> itemKeys;
    std::vector<std::shared_ptr<PlaylistEntry>> entries;
    // iTunes playlist: persistent ids of its tracks in playlist order, repeats included.
    QStringList iTunesPersistentIDs;
    // Items and entries iTunes holds thanks to this run's transfers (the window's recount
    // refills them, the comparison's reset empties them).
    GuardedSet<MediaItem> copiedItems;
    GuardedSet<PlaylistEntry> copiedEntries;
    // The playlist's ids in the device database (pid) and its parent folder's (parentPid).
    QString databaseID;
    GuardedText iTunesPlaylistID;
    qint32 isHidden = 0;
    qint32 distinguishedKind = 0;
    bool isSmart = false;
    GuardedText name;
    QString parentID;
    // iTunes playlist: the id of its parent (folder) playlist in iTunes.
    QString iTunesParentID;
};
