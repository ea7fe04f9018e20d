#include "transfer/FolderRunAhead.h"

#include <algorithm>
#include <utility>

#include "core/Work.h"
#include "devices/MediaFileCopy.h"

FolderRunAhead::FolderRunAhead(std::vector<Group> groups, const std::atomic<bool>& cancel, FolderStep folderStep)
    : groups_(std::move(groups)), cancel_(cancel), folderStep_(std::move(folderStep)) {
    const size_t count = groups_.empty() ? 0 : groups_.back().end;
    groupOf_.resize(count);
    for (size_t g = 0; g < groups_.size(); ++g)
        for (size_t k = groups_[g].begin; k < groups_[g].end; ++k) groupOf_[k] = std::uint32_t(g);
    slots_.resize(count);
    hasFileStep_.assign(count, 0);
    state_.assign(count, Pending);
    helper_ = Work::runLong(QStringLiteral("FolderRunAhead"), [this] { helperBody(); });
}

FolderRunAhead::~FolderRunAhead() { stop(); }

void FolderRunAhead::stop() {
    stopping_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        helperCv_.notify_all();
    }
    Work::wait(helper_);
}

ItemCopy* FolderRunAhead::finished(size_t k) {
    release(k);
    std::lock_guard<std::mutex> lock(mutex_);
    return k < state_.size() && state_[k] == Done && slots_[k] ? &slots_[k]->result : nullptr;
}

void FolderRunAhead::release(size_t k) {
    // Neither thread looks at a booked element's slot again: the helper finds out from
    // hasFileStep_ which elements of its group it has to do.
    for (k = std::min(k, slots_.size()); released_ < k; ++released_) slots_[released_].reset();
}

bool FolderRunAhead::canPrepare() const {
    return !stopped() && nextGroup_ < groups_.size() && !groups_[nextGroup_].serial;
}

void FolderRunAhead::wakeBooker() {
    if (bookerWaits_ && state_[waitK_] != Pending &&
        (inFlight_ <= Ahead / 2 || !canPrepare() || queue_.empty() || state_[waitK_] == Never))
        bookerCv_.notify_one();
}

void FolderRunAhead::drop(size_t g, size_t from) {
    for (size_t k = from; k < groups_[g].end; ++k) {
        if (state_[k] != Pending) continue;
        state_[k] = Never;
        if (hasFileStep_[k]) --inFlight_;
    }
}

void FolderRunAhead::helperBody() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    try {
        // The device folder the copies read from, held for this thread's copies.
        MediaFileCopy::SourceRootScope sourceRoot;
        lock.lock();
        for (;;) {
            if (stopped()) {
                // Nothing handed over starts any more.
                for (const size_t g : queue_) drop(g, groups_[g].begin);
                queue_.clear();
                wakeBooker();
                if (stopping_.load()) break;
            }
            if (queue_.empty()) {
                if (bookerWaits_) bookerCv_.notify_one();  // idle: all it gave is done
                helperWaits_ = true;
                helperCv_.wait(lock);
                helperWaits_ = false;
                continue;
            }
            const size_t g = queue_.front();
            queue_.pop_front();
            lock.unlock();
            copyGroup(g);
            lock.lock();
        }
    } catch (...) {
        // The steps never throw; should anything else, the booking thread ends the run.
        if (!lock.owns_lock()) lock.lock();
    }
    for (const size_t g : queue_) drop(g, groups_[g].begin);
    queue_.clear();
    helperGone_ = true;
    bookerCv_.notify_all();
}

void FolderRunAhead::copyGroup(size_t g) {
    const Group group = groups_[g];
    size_t k = group.begin;
    for (; k < group.end; ++k) {
        if (!hasFileStep_[k]) continue;  // finished at its folder step (and maybe booked)
        if (stopped()) break;
        Slot& slot = *slots_[k];  // this thread's until it is marked done
        {
            Logger::HoldLines hold(slot.result.lines);
            slot.fileStep();
        }
        // The step stays until the booking frees it: what it holds goes on the thread that
        // made it.
        const bool ends = slot.result.ends;
        std::lock_guard<std::mutex> done(mutex_);
        state_[k] = Done;
        --inFlight_;
        wakeBooker();
        if (ends) {
            ++k;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (k < group.end) {
        drop(g, k);
        wakeBooker();
    }
}

void FolderRunAhead::prepareNext(std::unique_lock<std::mutex>& lock) {
    const size_t g = nextGroup_++;
    const Group group = groups_[g];
    lock.unlock();
    for (size_t k = group.begin; k < group.end; ++k) {
        auto slot = std::make_unique<Slot>();
        {
            Logger::HoldLines hold(slot->result.lines);
            slot->fileStep = folderStep_(k, slot->result);
        }
        hasFileStep_[k] = slot->fileStep ? 1 : 0;
        slots_[k] = std::move(slot);
    }
    lock.lock();
    bool handOver = false;
    for (size_t k = group.begin; k < group.end; ++k) {
        if (hasFileStep_[k]) {
            ++inFlight_;
            handOver = true;
        } else {
            state_[k] = Done;
        }
    }
    if (handOver) queue_.push_back(g);
    if (helperWaits_ && (inFlight_ >= Ahead / 2 || !canPrepare())) helperCv_.notify_one();
}

FolderRunAhead::Turn FolderRunAhead::take(size_t k, ItemCopy** out) {
    *out = nullptr;
    release(k);
    std::unique_lock<std::mutex> lock(mutex_);
    if (k >= state_.size()) return Turn::Stopped;
    // Serial groups the booking thread has gone past are done: folder steps go on after them.
    while (nextGroup_ < groups_.size() && groups_[nextGroup_].serial && groups_[nextGroup_].end <= k) ++nextGroup_;
    for (;;) {
        if (state_[k] == Done) {
            *out = &slots_[k]->result;
            break;
        }
        if (state_[k] == Never || helperGone_) break;
        const size_t g = groupOf_[k];
        if (groups_[g].serial) return Turn::Yours;  // nothing is handed over before it is done
        if (g >= nextGroup_) {
            // Not prepared yet: it is the next group (the groups go in order).
            if (stopped()) break;
            prepareNext(lock);
            continue;
        }
        // In the helper's hands: the next groups' folders meanwhile, while it has little.
        if (canPrepare() && inFlight_ < Ahead) {
            prepareNext(lock);
            continue;
        }
        if (helperWaits_ && !queue_.empty()) helperCv_.notify_one();
        if (queue_.size() > 1 && !stopped()) {
            // The helper is behind: the last group handed over is copied here instead.
            const size_t last = queue_.back();
            queue_.pop_back();
            lock.unlock();
            copyGroup(last);
            lock.lock();
            continue;
        }
        bookerWaits_ = true;
        waitK_ = k;
        bookerCv_.wait(lock);
        bookerWaits_ = false;
    }
    // Whatever the helper was given, it is working on before this thread books.
    if (helperWaits_ && !queue_.empty()) helperCv_.notify_one();
    return *out ? Turn::Done : Turn::Stopped;
}
