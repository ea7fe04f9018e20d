/*
 * Turns each selected playlist into its own job list, cloned from the shared row selection, and
 * passes the usable ones on through the callback.
 */
#include "ui/main/TransferStart.h"

#include "core/App.h"
#include "core/FileStringUtils.h"
#include "settings/Prefs.h"

namespace {
const QString kSeparator = QStringLiteral("Trenner");
}

void TransferStart::queueJobs(const std::vector<std::shared_ptr<Playlist>>& nodes,
                              const std::vector<SelectionElement>& selection,
                              const std::function<void(const std::shared_ptr<Playlist>&)>& add) {
    if (nodes.empty()) return;
    if (nodes.size() == 1 && nodes.front() && nodes.front()->itemKey == kSeparator) return;
    for (const auto& node : nodes) {
        if (!node || node->itemKey == kSeparator) continue;
        // Read anew for each playlist; without preferences the clone is made for an unknown
        // target.
        const auto prefs = App::Prefs();
        std::shared_ptr<Playlist> job = node->Clone(selection, prefs ? prefs->syncTarget() : SyncTarget::Unknown);
        if (!job) continue;
        const bool empty = job->items.empty() && job->entries.empty();
        // An empty clone is dropped on either ground: a key containing "categoryPlaylist" is
        // enough even when inITunes is false.
        if (empty && (job->inITunes.load() ||
                      FileStringUtils::contains(job->itemKey, QStringLiteral("categoryPlaylist"))))
            continue;
        add(job);
    }
}
