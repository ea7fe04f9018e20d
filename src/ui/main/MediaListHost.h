#pragma once
// What the media list's code (rows, count line, search, grid events) needs of its window:
// the sidebar, the transfer-target popup, the log pane and the preview. The main window
// implements it; tests use a small fake.
#include <QString>
#include <memory>
#include <vector>

class Playlist;

class MediaListHost {
public:
    virtual ~MediaListHost() = default;

    // --- sidebar ---
    virtual int SidebarRootCount() const = 0;
    // The playlists of the selected sidebar nodes.
    virtual std::vector<std::shared_ptr<Playlist>> SelectedSidebarPlaylists() const = 0;
    // Selects the first node (as a click does: the grid refills).
    virtual void SelectFirstSidebarNode() = 0;
    // Items or entries of the playlist that the transfer target lacks (the badge number).
    virtual int MissingCount(const Playlist& playlist) = 0;
    // True while the iTunes library is the target and its last read failed: what it holds
    // is not known, so nothing is counted as in it.
    virtual bool TargetLibraryUnknown() const { return false; }
    virtual void BuildSidebar(const QString& mode) = 0;

    // --- form ---
    // The text the transfer-target popup shows.
    virtual QString TransferTargetText() const = 0;
    virtual bool LogExpanded() const { return false; }
    virtual void CollapseLogView() {}
    virtual bool PreviewPlaying() const { return false; }
    virtual void PreviewSelection() {}
};
