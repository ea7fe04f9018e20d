/*
 * Turns transfer results into colours in the media list and the sidebar. markRows picks items or
 * entries by the kind of playlist on view and sets a row style in the grid. markPlaylists finds
 * each playlist's row through SidebarKeys, which keeps a key-to-row map until the model reports a
 * change of rows. Handled lists are emptied, so a result is coloured once.
 */
#include "ui/main/TransferMarks.h"

#include "core/FileStringUtils.h"
#include "model/Playlist.h"
#include "ui/main/GridModel.h"
#include "ui/main/Sidebar.h"

namespace {
const QString kCopied = QStringLiteral("copied");
const QString kFailed = QStringLiteral("failed");
}  // namespace

bool TransferMarks::markRows(GridModel& grid, const std::vector<std::shared_ptr<Playlist>>& shown,
                             const Playlist* job, const QString& status,
                             std::deque<std::shared_ptr<MediaItem>>& items,
                             std::deque<std::shared_ptr<PlaylistEntry>>& entries) {
    if (items.empty() && entries.empty()) return false;
    if (shown.size() != 1 || !shown.front()) return false;
    const Playlist& view = *shown.front();
    if (view.itemKey == Sidebar::separatorKey()) return false;
    const bool categoryView = FileStringUtils::contains(view.itemKey, QStringLiteral(" categoryPlaylist:"));
    // A category view takes items whatever the job is; a playlist view needs the job's own key,
    // and without a job nothing can match.
    if (!categoryView && (!job || view.itemKey != job->itemKey)) {
        // Another playlist's results: nothing of them shows in this view.
        items.clear();
        entries.clear();
        return false;
    }
    // An empty grid, like an unknown status below, leaves both lists untouched for a later call.
    if (grid.rows() == 0) return false;
    RowStyle style;
    if (status == kCopied) style = RowStyle::Grey;
    else if (status == kFailed) style = RowStyle::Red;
    else return false;

    bool marked = false;
    if (categoryView) {
        // Entries have no rows in a category view, so they are dropped unmarked.
        entries.clear();
        for (const auto& item : items)
            if (item && grid.setRowStyle(item.get(), style)) marked = true;
        items.clear();
    } else {
        items.clear();
        for (const auto& entry : entries)
            if (entry && grid.setRowStyle(entry.get(), style)) marked = true;
        entries.clear();
    }
    return marked && style == RowStyle::Grey;
}

TransferMarks::SidebarKeys::SidebarKeys(SidebarModel* model) : QObject(model), model_(model) {
    // The signals only set a flag, so several changes in a row cost one rebuild at the next
    // lookup.
    auto stale = [this] { stale_ = true; };
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    connect(model, &QAbstractItemModel::rowsInserted, this, stale);
    connect(model, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(model, &QAbstractItemModel::rowsMoved, this, stale);
    connect(model, &QAbstractItemModel::layoutChanged, this, stale);
}

int TransferMarks::SidebarKeys::rowOf(const QString& key) {
    if (stale_) {
        rows_.clear();
        const auto& rows = model_->rows();
        rows_.reserve(static_cast<int>(rows.size()));
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const auto& p = rows[i].playlist;
            // The first row wins: a key in rows 2 and 5 maps to 2. Separators share one key and
            // are left out.
            if (p && !rows[i].separator && !rows_.contains(p->itemKey)) rows_.insert(p->itemKey, i);
        }
        stale_ = false;
    }
    return rows_.value(key, -1);
}

void TransferMarks::markPlaylists(SidebarModel& model, SidebarKeys& keys, const QString& status,
                                  std::deque<std::shared_ptr<Playlist>>& playlists) {
    if (playlists.empty()) return;
    // Here each status other than "copied" gives the failed colour, while markRows ignores
    // statuses it doesn't know.
    const QColor colour = status == kCopied ? copiedColor() : failedColor();
    bool changed = false;
    for (const auto& p : playlists) {
        if (!p) continue;
        const int row = keys.rowOf(p->itemKey);
        if (SidebarRow* r = row >= 0 ? model.rowAt(row) : nullptr) {
            r->TextColor = colour;
            changed = true;
        }
    }
    playlists.clear();
    // One notice after the loop covers all the rows coloured.
    if (changed) model.badgesChanged();
}
