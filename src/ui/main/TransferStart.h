#pragma once
// The job lists of one Transfer press: one per selected sidebar playlist, each cloned from
// the same selection of media-list rows. No widgets: the window hands in what is selected.
#include <functional>
#include <memory>
#include <vector>

#include "model/Playlist.h"

namespace TransferStart {

// Clones a job list for every node playlist in order and hands each to `add` as soon as it
// is made (an exception thrown later keeps those already added). A lone separator, or no
// node, queues nothing; a separator among others is passed over. An empty job list is kept
// only for a user or smart playlist that iTunes does not hold yet.
void queueJobs(const std::vector<std::shared_ptr<Playlist>>& nodes, const std::vector<SelectionElement>& selection,
               const std::function<void(const std::shared_ptr<Playlist>&)>& add);

}  // namespace TransferStart
