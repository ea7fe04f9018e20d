/*
 * Runs queued jobs strictly one at a time. queue and finished both lead to startNext, which hands
 * the front job to Work and returns; the end of the work comes back through context_ to finished,
 * which calls the job's `then` and starts the next. told_ pairs each busy notice with one idle
 * notice, however many jobs run in between.
 */
#include "ui/main/LibraryWork.h"

#include "core/App.h"
#include "core/SafeCall.h"
#include "core/Work.h"

LibraryWork::LibraryWork(std::function<void(bool)> busyChanged) : busyChanged_(std::move(busyChanged)) {}

LibraryWork::~LibraryWork() {
    jobs_.clear();
    Work::wait(runningWork_);  // its step, queued to context_, goes with it
}

void LibraryWork::queue(const QString& name, std::function<void()> work, Then then) {
    jobs_.push_back({name, std::move(work), std::move(then)});
    startNext();
}

void LibraryWork::startNext() {
    while (!running_ && !jobs_.empty()) {
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        if (!job.work) {
            // Nothing to wait for beyond the jobs ahead, which are done.
            if (job.then) safeCall(job.name, [&job] { job.then(!App::Quitting.load()); });
            continue;
        }
        if (!told_) {
            told_ = true;
            if (busyChanged_) busyChanged_(true);
        }
        running_ = true;
        current_ = std::move(job);
        runningWork_ = Work::run(current_.name, current_.work);
        Work::then(runningWork_, &context_, [this](bool returned) { finished(returned); });
    }
    if (!running_ && jobs_.empty() && told_) {
        told_ = false;
        if (busyChanged_) busyChanged_(false);
    }
}

void LibraryWork::finished(bool returned) {
    // The running state is cleared before `then` is called, so a `then` that queues more work can
    // have it started within that very call.
    Job job = std::move(current_);
    current_ = Job();
    running_ = false;
    const bool ok = returned && !App::Quitting.load();
    if (job.then) safeCall(job.name, [&job, ok] { job.then(ok); });
    startNext();
}
