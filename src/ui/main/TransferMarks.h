#pragma once
// Shows the results of a running transfer: copied rows of the media list turn grey,
// failed ones red, and so do the sidebar names of playlists created in (or refused by)
// iTunes. Each call walks the results it was handed once and then empties what it has
// handled; lists it returns early from stay for the next call.
#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <vector>

class GridModel;
class MediaItem;
class Playlist;
class PlaylistEntry;
class SidebarModel;

namespace TransferMarks {

inline QColor copiedColor() { return QColor(0x7E, 0x7E, 0x7E); }
inline QColor failedColor() { return QColor(0xF9, 0x2D, 0x2F); }

// Marks the rows of `items` (a category view) or of `entries` (the view of the job's own
// playlist). `shown` are the selected sidebar playlists. Answers true when a copied row was
// marked (the counts line needs a refresh).
bool markRows(GridModel& grid, const std::vector<std::shared_ptr<Playlist>>& shown, const Playlist* job,
              const QString& status, std::deque<std::shared_ptr<MediaItem>>& items,
              std::deque<std::shared_ptr<PlaylistEntry>>& entries);

// Playlist key -> first sidebar row showing it; rebuilt on first use after the rows change.
class SidebarKeys : public QObject {
public:
    explicit SidebarKeys(SidebarModel* model);
    int rowOf(const QString& key);

private:
    SidebarModel* model_;
    QHash<QString, int> rows_;
    bool stale_ = true;
};

// Colours the sidebar rows of the playlists (all handled and taken out).
void markPlaylists(SidebarModel& model, SidebarKeys& keys, const QString& status,
                   std::deque<std::shared_ptr<Playlist>>& playlists);

}  // namespace TransferMarks
