#pragma once
// Fills the media list for one playlist: one row per media item of a category playlist or
// per entry of any other playlist, styled by the object's marks, sorted by the user's last
// sort and scrolled to the playlist's remembered position; then writes the count line.
// A big playlist's rows are made and sorted on a worker (the grid's work queue, shared
// with the search, so fills and searches come back in the order they were asked) and
// come into the grid in one model reset; a newer fill or a clearing one drops a pending
// fill's rows. A header click's sort of a big list is made the same way: the grid's rows
// copied, sorted on the worker, put in with one reset; only the newest sort applies, and
// only to the rows it was made from.
#include <QHash>
#include <QLabel>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ui/main/GridRow.h"
#include "ui/main/LibraryWork.h"
#include "ui/main/MediaGrid.h"

class MediaGrid;
class MediaListHost;
class Playlist;

class GridFiller {
public:
    GridFiller(MediaGrid& grid, QLabel& countLabel, MediaListHost& host);
    // A fill still being made gives up; the queue waits only for that.
    ~GridFiller();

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
        bool operator==(const Rules&) const = default;
    };
    Rules currentRules() const;
    bool FillGridRow(GridRow& row, const Rules& rules) { return fillRow(row, rules); }
    // The style of a row's object under the rules; none when it is not shown. Reads only
    // the object's marks, so it may run on any thread.
    static std::optional<RowStyle> styleOf(const GridRow& row, const Rules& rules);

    // Rows made away from the grid: in display order, each object's row, and the
    // playlist and sort they were made for.
    struct PreparedRows {
        std::shared_ptr<Playlist> playlist;
        std::vector<std::unique_ptr<GridRow>> rows;
        QHash<const void*, GridRow*> byItem;
        MediaGrid::SortOrder sort;
        // The rules the styles were made by and the grid's styleRequests then (set on the
        // main thread when the work is asked for); unset: restyled when put in.
        Rules rules;
        std::optional<quint64> stylesAsOf;
    };
    // Rows of the playlist's candidates (items of a category playlist, else entries) at
    // `positions` (all when null), the hidden left out, sorted by `sort`. Any thread;
    // gives up early (empty rows) once `stop` returns true.
    static PreparedRows prepareRows(const std::shared_ptr<Playlist>& playlist, const std::vector<quint32>* positions,
                                    const Rules& rules, const MediaGrid::SortOrder& sort,
                                    const std::function<bool()>& stop = {});
    // Puts prepared rows in place of the grid's rows (main thread): one reset, the
    // styles brought up to date (a transfer may have marked objects meanwhile), and a
    // re-sort only when the user chose another sort meanwhile.
    void applyRows(PreparedRows&& prepared);
    // Sorts the grid's rows by `sort` on the worker when there are at least asyncFrom of
    // them (true: queued; they come in with the selection kept by object); false: none
    // queued, the caller sorts at once.
    bool sortElsewhere(const MediaGrid::SortOrder& sort);
    // New rows for the same objects in `sort`'s order (any thread); empty when `stop` said so.
    static PreparedRows sortedCopies(std::vector<GridRow> rows, const MediaGrid::SortOrder& sort,
                                     const std::function<bool()>& stop = {});
    // The grid's work queue: fills of big playlists and every search run there.
    LibraryWork& work() { return *work_; }
    bool working() const { return working_; }
    // Playlists with at least this many rows are filled on the worker.
    int asyncFrom = 5000;
    // Told when the work queue starts and ends (busy wheel, held controls).
    std::function<void(bool busy)> onBusy;
    // Told when a big playlist's fill has been queued, with a test of whether that fill
    // is still wanted: what else belongs to the shown rows is queued behind it.
    std::function<void(const std::shared_ptr<Playlist>&, const std::function<bool()>& dropped)> afterQueuedFill;
    // The count line for a playlist; nil leaves the line as it is.
    void ShowPlaylistCounts(const Playlist* playlist);
    // The count line's text.
    static QString countLine(int present, int total, bool categoryPlaylist, const QString& syncMode);
    // The line while the iTunes library is the target and not known.
    static QString unknownLibraryCountLine(int total, bool categoryPlaylist);
    // The line while the iTunes library is the target but not compared ("only missing"
    // unticked): the total alone.
    static QString uncomparedCountLine(int total, bool categoryPlaylist);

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
    // Drawing locked and the fill flag up while it lives; both given back on every way
    // out, an exception included. The reset's own scrolling is not the user's.
    struct FillingHold {
        explicit FillingHold(GridFiller& filler);
        ~FillingHold();
        FillingHold(const FillingHold&) = delete;
        FillingHold& operator=(const FillingHold&) = delete;
        GridFiller& f;
        bool locked, filling;
    };
    void fillRows(const std::shared_ptr<Playlist>& playlist, bool clearFirst);
    bool fillRow(GridRow& row, const Rules& rules);
    // The end of a fill: rows in, scroll position, count line.
    void showFilled(PreparedRows&& prepared);
    // The end of a sort made on the worker: rows in, selection, current row and view kept.
    void showSorted(PreparedRows&& prepared);

    MediaGrid& grid_;
    QLabel& countLabel_;
    MediaListHost& host_;
    std::shared_ptr<Playlist> shown_;
    bool filling_ = false;
    bool working_ = false;  // as the work queue last told
    struct Remembered {
        std::shared_ptr<Playlist> playlist;  // held so that a freed playlist's address is never reused as a key
        int value = 1;
    };
    std::unordered_map<const Playlist*, Remembered> scrollByPlaylist_;
    // Bumped by every fill and clear: a pending fill of an older number is dropped.
    std::shared_ptr<std::atomic<quint64>> fillNumber_ = std::make_shared<std::atomic<quint64>>(0);
    // Bumped by every sort asked for: a pending sort of an older number is dropped.
    std::shared_ptr<std::atomic<quint64>> sortNumber_ = std::make_shared<std::atomic<quint64>>(0);
    // Last: destroyed first, so no queued step outlives the rest.
    std::unique_ptr<LibraryWork> work_;
};
