/*
 * Turns a playlist into styled, sorted grid rows. fillRows takes a snapshot of rules and sort
 * order, prepareRows makes the rows at once or on the work queue, and showFilled puts them in,
 * restores the scroll position and writes the count. Sorting a big list takes a parallel path:
 * sortElsewhere, sortedCopies, showSorted. Work on the queue touches neither grid nor model; its
 * results come back through a second step, which compares the number it was given with the shared
 * counter and drops results that are out of date.
 */
#include "ui/main/GridFiller.h"

#include <utility>

#include "core/App.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "model/Playlist.h"
#include "settings/Prefs.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/MediaListHost.h"

namespace {
// Decides whether a playlist's rows come from its items or its entries. Row making, column width
// and totals all ask here, so that they agree on which list is counted.
bool isCategory(const Playlist& p) { return TextCI::contains(p.itemKey, QStringLiteral(" categoryPlaylist: ")); }
QString totalText(int total, bool categoryPlaylist) {
    return QString::number(total) + (categoryPlaylist ? QStringLiteral(" media files") : QStringLiteral(" playlist items"));
}
}  // namespace

// The grid's hook and the queue's callback both capture this object, so neither may be called once
// it is gone.
GridFiller::GridFiller(MediaGrid& grid, QLabel& countLabel, MediaListHost& host)
    : grid_(grid), countLabel_(countLabel), host_(host), work_(std::make_unique<LibraryWork>([this](bool busy) {
          working_ = busy;
          if (onBusy) onBusy(busy);
      })) {
    grid_.sortElsewhere = [this](const MediaGrid::SortOrder& sort) { return sortElsewhere(sort); };
}

// The hook goes first, so the grid can ask for no more sorts. Raising both numbers then makes the
// stop tests of running work answer true, which shortens the wait when work_ is destroyed. The
// counters are shared pointers held by the queued steps too, so those tests stay valid.
GridFiller::~GridFiller() {
    grid_.sortElsewhere = nullptr;
    ++*fillNumber_;
    ++*sortNumber_;
}

// Read once and passed by value, so that worker code needs neither the preferences nor the host.
// Without preferences, items in iTunes count as hidden.
GridFiller::Rules GridFiller::currentRules() const {
    Rules r;
    auto prefs = App::Prefs();
    r.grey = prefs && prefs->showExistingItemsInGreyF();
    r.folderTarget = TextCI::equals(host_.TransferTargetText(), UIText::TargetFolder());
    return r;
}

bool GridFiller::FillGridRow(GridRow& row) { return fillRow(row, currentRules()); }

// The order of the tests is the precedence: the iTunes mark, then the copy mark, then failure. An
// object both "copied" and "failed" is grey while the folder is the target and red otherwise. A
// row with neither item nor entry gets no style and so is not shown.
std::optional<RowStyle> GridFiller::styleOf(const GridRow& row, const Rules& rules) {
    if (row.item) {
        const MediaItem& i = *row.item;
        if (i.inITunes.load()) {
            if (!rules.grey) return std::nullopt;
            return RowStyle::Grey;
        }
        if (rules.folderTarget && i.copyStatus.equals(QStringLiteral("copied"))) return RowStyle::Grey;
        if (i.transferStatus.equals(QStringLiteral("failed"))) return RowStyle::Red;
        return RowStyle::Normal;
    }
    if (row.entry) {
        const PlaylistEntry& e = *row.entry;
        if (e.inITunes.load()) {
            if (!rules.grey) return std::nullopt;
            return RowStyle::Grey;
        }
        // Copied into the folder chosen now: the marks a target chosen again gets back are
        // its copy marks, not the entries' iTunes marks the change of target cleared.
        if (rules.folderTarget && e.copyStatus.equals(QStringLiteral("copied"))) return RowStyle::Grey;
        if (e.transferStatus.equals(QStringLiteral("failed"))) return RowStyle::Red;
        return RowStyle::Normal;
    }
    return std::nullopt;
}

bool GridFiller::fillRow(GridRow& row, const Rules& rules) {
    GridModel& model = grid_.gridModel();
    const std::optional<RowStyle> style = styleOf(row, rules);
    if (!style) {
        // Just the record under the object is removed here; the row itself belongs to the caller,
        // who learns from false that it is not to be shown.
        if (row.object()) model.removeRowByItem(row.object());
        return false;
    }
    row.style = *style;
    model.setRowByItem(row.object(), &row);
    return true;
}

// Rows are first made in playlist order, then sorted through plain pointers, and at last moved
// into `out` in sorted order. A stop leaves `rows` empty but `playlist`, `sort` and `rules` set,
// so an empty result alone does not tell a stop from a playlist with nothing to show; callers
// compare the number.
GridFiller::PreparedRows GridFiller::prepareRows(const std::shared_ptr<Playlist>& playlist,
                                                 const std::vector<quint32>* positions, const Rules& rules,
                                                 const MediaGrid::SortOrder& sort, const std::function<bool()>& stop) {
    PreparedRows out;
    out.playlist = playlist;
    out.sort = sort;
    out.rules = rules;
    if (!playlist) return out;
    const bool category = isCategory(*playlist);
    const size_t total = category ? playlist->items.size() : playlist->entries.size();
    const size_t n = positions ? positions->size() : total;
    std::vector<std::unique_ptr<GridRow>> made;
    made.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        // Asked at k = 0, 4096, 8192 and so on, which keeps the cost of the test away from most
        // rows.
        if (stop && (k & 4095) == 0 && stop()) return out;
        const size_t at = positions ? (*positions)[k] : k;
        // A position past the end is skipped, so a playlist shorter than when the positions were
        // found yields fewer rows instead of a read out of range.
        if (at >= total) continue;
        auto row = category ? std::make_unique<GridRow>(playlist->items[at]) : std::make_unique<GridRow>(playlist->entries[at]);
        const std::optional<RowStyle> style = styleOf(*row, rules);
        if (!style) continue;
        row->style = *style;
        // Holds the place in `made` for now, not the display row. After sorting it leads back to
        // the owning pointer: if the third row made sorts first, its index 2 fetches made[2]. It
        // must not change between here and that move.
        row->index = static_cast<int>(made.size());
        made.push_back(std::move(row));
    }
    if (stop && stop()) return out;
    std::vector<GridRow*> order(made.size());
    for (size_t k = 0; k < made.size(); ++k) order[k] = made[k].get();
    MediaGrid::sortRows(order, sort);
    if (stop && stop()) return out;
    out.rows.reserve(made.size());
    out.byItem.reserve(static_cast<qsizetype>(made.size()));
    for (GridRow* r : order) {
        // insert replaces an earlier value, so an object that occurs twice has two rows but is
        // recorded under the later one in display order.
        out.byItem.insert(r->object(), r);
        out.rows.push_back(std::move(made[static_cast<size_t>(r->index)]));
    }
    return out;
}

// Takes ownership of the rows. The rules are read afresh, since preferences or target may have
// changed while the rows were made. A row the fresh rules would hide stays in with the style it
// had; rows are not dropped at this stage.
void GridFiller::applyRows(PreparedRows&& prepared) {
    GridModel& model = grid_.gridModel();
    const Rules rules = currentRules();
    // Styles made under other rules, or with a transfer's marks shown meanwhile, are made
    // again; else they stand (a walk of every row's marks here would stall a big list).
    if (!prepared.stylesAsOf || *prepared.stylesAsOf != model.styleRequests() || !(prepared.rules == rules))
        for (const auto& r : prepared.rows)
            if (const std::optional<RowStyle> style = styleOf(*r, rules)) r->style = *style;
    model.setRows(std::move(prepared.rows), std::move(prepared.byItem));
    // If the sort asked for is still the one the rows were made in, the grid is just told so. If
    // the user chose Year while rows sorted by Name were being made, they are sorted again, on the
    // queue when there are enough of them. This comes after setRows because sortElsewhere copies
    // the model's rows.
    const MediaGrid::SortOrder now = grid_.currentSort();
    if (now == prepared.sort) grid_.sortedAs(prepared.sort);
    else if (now.column < 1 || !sortElsewhere(now)) grid_.Sort(grid_.SortIndicatorColumn());
}

// Owns its vector by value. `order` points into that vector, so it must not grow or shrink until
// each row has been moved to its own heap object. Unlike prepareRows, it hands `stop` to the sort
// itself, so a long sort can be given up midway.
GridFiller::PreparedRows GridFiller::sortedCopies(std::vector<GridRow> rows, const MediaGrid::SortOrder& sort,
                                                  const std::function<bool()>& stop) {
    PreparedRows out;
    out.sort = sort;
    std::vector<GridRow*> order(rows.size());
    for (size_t k = 0; k < rows.size(); ++k) order[k] = &rows[k];
    MediaGrid::sortRows(order, sort, stop);
    if (stop && stop()) return out;
    out.rows.reserve(rows.size());
    out.byItem.reserve(static_cast<qsizetype>(rows.size()));
    for (GridRow* r : order) {
        out.rows.push_back(std::make_unique<GridRow>(std::move(*r)));
        out.byItem.insert(out.rows.back()->object(), out.rows.back().get());
    }
    return out;
}

bool GridFiller::sortElsewhere(const MediaGrid::SortOrder& sort) {
    // Raised before the size test, so that a small sort done at once by the caller also cancels a
    // queued one, which would otherwise undo it later.
    const quint64 mine = ++*sortNumber_;  // a sort pending from before is not wanted any more
    GridModel& model = grid_.gridModel();
    // With the default 5000, 4999 rows return false. The floor of 2 keeps an empty or one-row list
    // off the queue even when asyncFrom is 0.
    if (model.rows() < std::max(asyncFrom, 2)) return false;
    // Copies of the rows (objects and styles) as they stand: the worker never reads the
    // model's own rows, which the main thread may drop meanwhile.
    auto rows = std::make_shared<std::vector<GridRow>>();
    rows->reserve(static_cast<size_t>(model.rows()));
    for (int r = 0; r < model.rows(); ++r) rows->push_back(*model.row(r));
    auto prepared = std::make_shared<PreparedRows>();
    // The first step runs on the worker and uses just the copies and the shared counter; the
    // second changes the grid. The generation and style counts are captured now, to show whether
    // rows or marks changed while the sort ran.
    work_->queue(
        QStringLiteral("SortGrid"),
        [rows, prepared, sort, number = sortNumber_, mine] {
            *prepared = sortedCopies(std::move(*rows), sort, [&number, mine] { return number->load() != mine; });
        },
        [this, prepared, number = sortNumber_, mine, made = model.generation(), styles = model.styleRequests()](bool ok) {
            // A newer sort, or other rows than those it was made from (a fill or a search
            // result came in meanwhile, sorted as asked by then).
            GridModel& now = grid_.gridModel();
            if (!ok || number->load() != mine || now.generation() != made) return;
            // The rows keep the styles they showed, as in a sort in place; those a transfer
            // marked meanwhile are taken from the rows shown.
            if (now.styleRequests() != styles)
                for (const auto& r : prepared->rows)
                    if (const GridRow* shown = now.RowByItem(r->object())) r->style = shown->style;
            prepared->playlist = shown_;
            showSorted(std::move(*prepared));
        });
    return true;
}

// The former values are saved before being overwritten, so holds can nest: when an inner one ends
// inside another, filling stays true until the outer one ends.
GridFiller::FillingHold::FillingHold(GridFiller& filler)
    : f(filler), locked(filler.grid_.LockDrawing()), filling(filler.filling_) {
    f.grid_.setLockDrawing(true);
    f.filling_ = true;
}

GridFiller::FillingHold::~FillingHold() {
    f.grid_.setLockDrawing(locked);
    f.filling_ = filling;
}

// The current cell is remembered by object, not by row number, because setRows replaces the rows
// and their order. Scroll values are put back last, after the current index and the selection,
// since setting those can move the view.
void GridFiller::showSorted(PreparedRows&& prepared) {
    GridModel& model = grid_.gridModel();
    grid_.Selection_save();
    const GridRow* current = model.row(grid_.currentIndex().row());
    const void* currentObject = current ? current->object() : nullptr;
    const int currentColumn = grid_.currentIndex().column();
    const int vScroll = grid_.VScrollValue(), hScroll = grid_.HScrollValue();
    {
        const FillingHold hold(*this);
        // The same objects come back selected: nobody hears of a selection change.
        struct Quiet {
            MediaGrid& g;
            std::function<void()> told;
            // Declared after `hold`, so it is destroyed before it: the callback is back in place
            // before drawing and the fill flag are restored, even if something in between throws.
            ~Quiet() { g.SelectionChanged = std::move(told); }
        } quiet{grid_, std::exchange(grid_.SelectionChanged, nullptr)};
        const MediaGrid::SortOrder sort = prepared.sort;
        model.setRows(std::move(prepared.rows), std::move(prepared.byItem));
        grid_.sortedAs(sort);
        // NoUpdate moves the current cell without touching the selection, which Selection_restore
        // puts back. If nothing was current, or its object has no row now, this is skipped.
        if (const GridRow* r = currentObject ? model.RowByItem(currentObject) : nullptr)
            grid_.selectionModel()->setCurrentIndex(model.index(r->index, std::max(currentColumn, 0)),
                                                    QItemSelectionModel::NoUpdate);
        grid_.Selection_restore();
        grid_.setHScrollValue(hScroll);
        grid_.setVScrollValue(vScroll);
    }
    // As after a sort in place: the view goes to the first selected row, if any.
    grid_.ScrollToSelection();
}

void GridFiller::FillGrid(const std::shared_ptr<Playlist>& playlist, bool clearFirst) {
    fillRows(playlist, clearFirst);
}

// Clearing, column set-up and the choice between filling now or on the queue happen here; both
// ways end in showFilled. With no playlist it stops after emptying the count line.
void GridFiller::fillRows(const std::shared_ptr<Playlist>& playlist, bool clearFirst) {
    GridModel& model = grid_.gridModel();
    if (clearFirst) {
        ++*fillNumber_;  // a fill still being made is not wanted any more
        const bool locked = grid_.LockDrawing();
        grid_.setLockDrawing(true);
        if (onClear) onClear();
        model.clear();
        shown_.reset();
        grid_.viewport()->update();
        grid_.setLockDrawing(locked);
    }
    if (!playlist) {
        countLabel_.setText(QString());
        return;
    }
    const bool category = isCategory(*playlist);
    if (category) {
        // The minimum is set before the width, so that the width of 1 is not asked for while a
        // minimum of 20 from another playlist is in force.
        grid_.setColMinWidth(GridColumn::Order, 1);
        grid_.setColWidth(GridColumn::Order, 1);
    } else {
        grid_.setColMinWidth(GridColumn::Order, 20);
        grid_.setColWidth(GridColumn::Order, 45);
    }
    const Rules rules = currentRules();
    const MediaGrid::SortOrder sort = grid_.currentSort();
    const size_t total = category ? playlist->items.size() : playlist->entries.size();
    // 4999 candidates are filled before this returns, 5000 go to the queue. The count is taken
    // before hidden objects are left out.
    if (static_cast<qint64>(total) < asyncFrom) {
        PreparedRows now = prepareRows(playlist, nullptr, rules, sort);
        now.stylesAsOf = model.styleRequests();
        showFilled(std::move(now));
        return;
    }
    const quint64 mine = ++*fillNumber_;
    auto prepared = std::make_shared<PreparedRows>();
    // Read before the work is queued: a mark shown while the worker runs makes the count differ,
    // and applyRows then restyles the rows.
    const quint64 stylesAsOf = model.styleRequests();
    work_->queue(
        QStringLiteral("FillGrid"),
        [prepared, playlist, rules, sort, number = fillNumber_, mine, stylesAsOf] {
            *prepared = prepareRows(playlist, nullptr, rules, sort, [&number, mine] { return number->load() != mine; });
            // Must follow the assignment above, which replaces the whole structure and would wipe
            // a value set earlier.
            prepared->stylesAsOf = stylesAsOf;
        },
        [this, prepared, number = fillNumber_, mine](bool ok) {
            if (!ok || number->load() != mine) return;
            showFilled(std::move(*prepared));
        });
    // Called after the fill is queued, so that work the receiver adds takes its place behind it.
    if (afterQueuedFill) afterQueuedFill(playlist, [number = fillNumber_, mine] { return number->load() != mine; });
}

void GridFiller::showFilled(PreparedRows&& prepared) {
    GridModel& model = grid_.gridModel();
    const FillingHold hold(*this);
    // Copied out first, because `prepared` is moved from below while the playlist is still needed
    // for scroll position and count.
    const std::shared_ptr<Playlist> playlist = prepared.playlist;
    if (model.rows() == 0) {
        applyRows(std::move(prepared));
    } else {
        // Rows added to those there: the whole grid is sorted again.
        for (const auto& r : prepared.rows) model.setRowByItem(r->object(), r.get());
        model.append(std::move(prepared.rows));
        grid_.Sort(grid_.SortIndicatorColumn());
    }
    shown_ = playlist;
    if (grid_.Rows() > 0) {
        // A playlist without a remembered position starts at 1, and that is recorded at once. An
        // empty grid neither restores nor records one.
        auto it = scrollByPlaylist_.find(playlist.get());
        if (it != scrollByPlaylist_.end()) {
            grid_.setVScrollValue(it->second.value);
        } else {
            setScrollPosition(playlist, 1);
            grid_.setVScrollValue(1);
        }
    }
    ShowPlaylistCounts(playlist.get());
}

// 7 present of 10 in a category playlist reads "7 of 10 media files are in the iTunes library";
// any target other than the library gives the folder wording.
QString GridFiller::countLine(int present, int total, bool categoryPlaylist, const QString& syncMode) {
    QString text = QString::number(present) + QStringLiteral(" of ") + totalText(total, categoryPlaylist);
    text += Prefs::syncTargetOf(syncMode) == SyncTarget::ITunesLibrary ? QStringLiteral(" are in the iTunes library")
                                                                         : QStringLiteral(" have been copied to folder");
    return text;
}

QString GridFiller::unknownLibraryCountLine(int total, bool categoryPlaylist) {
    return totalText(total, categoryPlaylist) + QStringLiteral("; iTunes library not known");
}

QString GridFiller::uncomparedCountLine(int total, bool categoryPlaylist) { return totalText(total, categoryPlaylist); }

// Total and missing are counted over the whole playlist, not the rows shown, so hidden items still
// count: 10 items with 3 missing give "7 of 10". The two early exits apply to the library target
// alone. Without preferences the library is taken as the target.
void GridFiller::ShowPlaylistCounts(const Playlist* playlist) {
    if (!playlist) return;
    const bool category = isCategory(*playlist);
    const int total = static_cast<int>(category ? playlist->items.size() : playlist->entries.size());
    auto prefs = App::Prefs();
    const QString syncMode = prefs ? prefs->syncMode() : UIText::TargetITunesLibrary();
    if (Prefs::syncTargetOf(syncMode) == SyncTarget::ITunesLibrary) {
        // Not compared, nothing is marked as in the library: "0 of N" would be a count of nothing.
        if (prefs && !prefs->showOnlyMissingContent()) return countLabel_.setText(uncomparedCountLine(total, category));
        // Nor after a failed read, which leaves every item unmatched.
        if (host_.TargetLibraryUnknown()) return countLabel_.setText(unknownLibraryCountLine(total, category));
    }
    const int missing = host_.MissingCount(*playlist);
    countLabel_.setText(countLine(total - missing, total, category, syncMode));
}

bool GridFiller::hasScrollPosition(const Playlist* playlist) const { return scrollByPlaylist_.count(playlist) > 0; }

// 0 stands for "nothing remembered", but a stored value may be 0 as well; hasScrollPosition tells
// the two apart.
int GridFiller::scrollPosition(const Playlist* playlist) const {
    auto it = scrollByPlaylist_.find(playlist);
    return it == scrollByPlaylist_.end() ? 0 : it->second.value;
}

void GridFiller::setScrollPosition(const std::shared_ptr<Playlist>& playlist, int value) {
    if (!playlist) return;
    // Replaces any earlier value. The entry keeps the playlist alive until clearScrollPositions or
    // the end of this object.
    scrollByPlaylist_[playlist.get()] = Remembered{playlist, value};
}
