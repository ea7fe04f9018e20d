#pragma once
// Fills the media list for one playlist: one row per media item of a category playlist or
// per entry of any other playlist, styled by the object's marks, sorted by the user's last
// sort and scrolled to the playlist's remembered position; then writes the count line.
#include <QLabel>
#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>

#include "ui/main/GridRow.h"

class MediaGrid;
class MediaListHost;
class Playlist;

class GridFiller {
public:
    GridFiller(MediaGrid& grid, QLabel& countLabel, MediaListHost& host);

    // Fills the grid for `playlist` (rows added to those there unless clearFirst); nil
    // with clearFirst empties the grid, nil alone only empties the count line.
    void FillGrid(const std::shared_ptr<Playlist>& playlist, bool clearFirst);
    // Styles the row by its object's marks and records it under the object; false when
    // the object is not shown (its record is removed; no cell work is done).
    bool FillGridRow(GridRow& row);
    // The settings and form state the row styles depend on, read once for many rows.
    struct Rules {
        bool grey = false;          // objects in iTunes are shown grey, not left out
        bool folderTarget = false;  // the transfer target shows the folder
    };
    Rules currentRules() const;
    bool FillGridRow(GridRow& row, const Rules& rules) { return fillRow(row, rules); }
    // The count line for a playlist; nil leaves the line as it is.
    void ShowPlaylistCounts(const Playlist* playlist);
    // The count line's text.
    static QString countLine(int present, int total, bool categoryPlaylist, const QString& syncMode);

    // The playlist whose rows the grid shows (nil after a clearing fill).
    std::shared_ptr<Playlist> shownPlaylist() const { return shown_; }
    // True while a fill changes the grid (its scroll changes are not the user's).
    bool filling() const { return filling_; }

    // Remembered vertical scroll position per playlist (ScrollByPlaylist).
    bool hasScrollPosition(const Playlist* playlist) const;
    int scrollPosition(const Playlist* playlist) const;
    void setScrollPosition(const std::shared_ptr<Playlist>& playlist, int value);
    void clearScrollPositions() { scrollByPlaylist_.clear(); }

    // Runs when a clearing fill empties the grid (the search drops its pending work).
    std::function<void()> onClear;

private:
    void fillRows(const std::shared_ptr<Playlist>& playlist, bool clearFirst);
    bool fillRow(GridRow& row, const Rules& rules);

    MediaGrid& grid_;
    QLabel& countLabel_;
    MediaListHost& host_;
    std::shared_ptr<Playlist> shown_;
    bool filling_ = false;
    struct Remembered {
        std::shared_ptr<Playlist> playlist;  // held so that a freed playlist's address is never reused as a key
        int value = 1;
    };
    std::unordered_map<const Playlist*, Remembered> scrollByPlaylist_;
};
