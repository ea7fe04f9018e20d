#include "ui/main/LibraryWork.h"

#include "core/App.h"
#include "core/SafeCall.h"
#include "core/Threads.h"

LibraryWork::LibraryWork(std::function<void(bool)> busyChanged)
    : busyChanged_(std::move(busyChanged)), self_(std::make_shared<LibraryWork*>(this)) {}

LibraryWork::~LibraryWork() {
    jobs_.clear();
    self_.reset();  // a result posted from now on finds nobody
    if (thread_.joinable()) thread_.join();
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
        std::weak_ptr<LibraryWork*> self = self_;
        thread_ = Threads::start(current_.name, [self, name = current_.name, work = current_.work] {
            const bool returned = safeCall(name, work);
            Threads::postToMain([self, returned] {
                if (const auto owner = self.lock()) (*owner)->finished(returned);
            });
        });
    }
    if (!running_ && jobs_.empty() && told_) {
        told_ = false;
        if (busyChanged_) busyChanged_(false);
    }
}

void LibraryWork::finished(bool returned) {
    // The worker's last act was to post this: the join does not wait.
    if (thread_.joinable()) thread_.join();
    Job job = std::move(current_);
    current_ = Job();
    running_ = false;
    const bool ok = returned && !App::Quitting.load();
    if (job.then) safeCall(job.name, [&job, ok] { job.then(ok); });
    startNext();
}
