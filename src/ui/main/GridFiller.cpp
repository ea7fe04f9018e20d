#include "ui/main/GridFiller.h"

#include "core/App.h"
#include "core/TextCI.h"
#include "core/TextConstants.h"
#include "model/Playlist.h"
#include "settings/Prefs.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/MediaListHost.h"

namespace {
bool isCategory(const Playlist& p) { return TextCI::contains(p.itemKey, QStringLiteral(" categoryPlaylist: ")); }
}  // namespace

GridFiller::GridFiller(MediaGrid& grid, QLabel& countLabel, MediaListHost& host)
    : grid_(grid), countLabel_(countLabel), host_(host) {}

GridFiller::Rules GridFiller::currentRules() const {
    Rules r;
    auto prefs = App::Prefs();
    r.grey = prefs && prefs->showExistingItemsInGreyF();
    r.folderTarget = TextCI::equals(host_.TransferTargetText(), UIText::TargetFolder());
    return r;
}

bool GridFiller::FillGridRow(GridRow& row) { return fillRow(row, currentRules()); }

bool GridFiller::fillRow(GridRow& row, const Rules& rules) {
    GridModel& model = grid_.gridModel();
    RowStyle style = RowStyle::Normal;
    if (row.item) {
        const MediaItem& i = *row.item;
        if (i.inITunes.load()) {
            if (!rules.grey) {
                model.removeRowByItem(row.object());
                return false;
            }
            style = RowStyle::Grey;
        } else if (rules.folderTarget && i.copyStatus.equals(QStringLiteral("copied"))) {
            style = RowStyle::Grey;
        } else if (i.transferStatus.equals(QStringLiteral("failed"))) {
            style = RowStyle::Red;
        }
    } else if (row.entry) {
        const PlaylistEntry& e = *row.entry;
        if (e.inITunes.load()) {
            if (!rules.grey) {
                model.removeRowByItem(row.object());
                return false;
            }
            style = RowStyle::Grey;
        } else if (e.transferStatus.equals(QStringLiteral("failed"))) {
            style = RowStyle::Red;
        }
    } else {
        return false;
    }
    row.style = style;
    model.setRowByItem(row.object(), &row);
    return true;
}

void GridFiller::FillGrid(const std::shared_ptr<Playlist>& playlist, bool clearFirst) {
    fillRows(playlist, clearFirst);
    ShowPlaylistCounts(playlist.get());
}

void GridFiller::fillRows(const std::shared_ptr<Playlist>& playlist, bool clearFirst) {
    GridModel& model = grid_.gridModel();
    // The lock and the flag are released on every way out, an exception included.
    struct Restore {
        GridFiller* f;
        bool locked, filling;
        ~Restore() {
            f->grid_.setLockDrawing(locked);
            f->filling_ = filling;
        }
    } restore{this, grid_.LockDrawing(), filling_};
    grid_.setLockDrawing(true);
    filling_ = true;

    if (clearFirst) {
        if (onClear) onClear();
        model.clear();
        shown_.reset();
        grid_.viewport()->update();
    }
    if (!playlist) {
        countLabel_.setText(QString());
        return;
    }
    const bool category = isCategory(*playlist);
    if (category) {
        grid_.setColMinWidth(GridColumn::Order, 1);
        grid_.setColWidth(GridColumn::Order, 1);
    } else {
        grid_.setColMinWidth(GridColumn::Order, 20);
        grid_.setColWidth(GridColumn::Order, 45);
    }
    const Rules rules = currentRules();
    std::vector<std::unique_ptr<GridRow>> rows;
    if (category) {
        rows.reserve(playlist->items.size());
        model.reserveRowByItem(model.rowByItemCount() + static_cast<int>(playlist->items.size()));
        for (const auto& item : playlist->items) {
            auto row = std::make_unique<GridRow>(item);
            if (fillRow(*row, rules)) rows.push_back(std::move(row));
        }
    } else {
        rows.reserve(playlist->entries.size());
        model.reserveRowByItem(model.rowByItemCount() + static_cast<int>(playlist->entries.size()));
        for (const auto& entry : playlist->entries) {
            auto row = std::make_unique<GridRow>(entry);
            if (fillRow(*row, rules)) rows.push_back(std::move(row));
        }
    }
    model.append(std::move(rows));
    shown_ = playlist;
    grid_.Sort(grid_.SortIndicatorColumn());
    if (grid_.Rows() > 0) {
        auto it = scrollByPlaylist_.find(playlist.get());
        if (it != scrollByPlaylist_.end()) {
            grid_.setVScrollValue(it->second.value);
        } else {
            setScrollPosition(playlist, 1);
            grid_.setVScrollValue(1);
        }
    }
}

QString GridFiller::countLine(int present, int total, bool categoryPlaylist, const QString& syncMode) {
    QString text = QString::number(present) + QStringLiteral(" of ") + QString::number(total);
    text += categoryPlaylist ? QStringLiteral(" media files") : QStringLiteral(" playlist items");
    text += Prefs::syncTargetOf(syncMode) == SyncTarget::ITunesLibrary ? QStringLiteral(" are in the iTunes library")
                                                                         : QStringLiteral(" have been copied to folder");
    return text;
}

void GridFiller::ShowPlaylistCounts(const Playlist* playlist) {
    if (!playlist) return;
    const int missing = host_.MissingCount(*playlist);
    const bool category = isCategory(*playlist);
    const int total = static_cast<int>(category ? playlist->items.size() : playlist->entries.size());
    auto prefs = App::Prefs();
    const QString syncMode = prefs ? prefs->syncMode() : UIText::TargetITunesLibrary();
    countLabel_.setText(countLine(total - missing, total, category, syncMode));
}

bool GridFiller::hasScrollPosition(const Playlist* playlist) const { return scrollByPlaylist_.count(playlist) > 0; }

int GridFiller::scrollPosition(const Playlist* playlist) const {
    auto it = scrollByPlaylist_.find(playlist);
    return it == scrollByPlaylist_.end() ? 0 : it->second.value;
}

void GridFiller::setScrollPosition(const std::shared_ptr<Playlist>& playlist, int value) {
    if (!playlist) return;
    scrollByPlaylist_[playlist.get()] = Remembered{playlist, value};
}
