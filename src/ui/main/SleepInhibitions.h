#pragma once
// Sleep inhibitions a window takes and ends. Asking logind is a system bus call (seconds
// when it is slow), so each taking and each end runs on a worker, in the order asked: an
// end runs after its taking even while that is still under way. The owner keeps the
// handles; detach ends every one still held.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "ui/main/LibraryWork.h"

class SleepInhibitions {
public:
    // The inhibition's token: Taking until the system has answered, then the held token,
    // or -1 (refused, or ended).
    static constexpr int Taking = -2;
    using Handle = std::shared_ptr<std::atomic<int>>;

    SleepInhibitions() = default;
    ~SleepInhibitions() { detach(); }
    SleepInhibitions(const SleepInhibitions&) = delete;
    SleepInhibitions& operator=(const SleepInhibitions&) = delete;

    // Main thread. Without an environment nothing is taken (nullptr). `refused` runs on
    // the main thread when the system held none.
    Handle take(const QString& reason, std::function<void(const Handle&)> refused = {});
    // Main thread. Ends the inhibition once its taking has answered; nullptr does nothing.
    void release(const Handle& handle);
    // What is under way is waited for, what is still queued dropped, and every inhibition
    // taken is ended here.
    void detach();
    // The system is still being asked to take or end an inhibition.
    bool busy() const { return work_ && work_->busy(); }

private:
    std::vector<Handle> taken_;  // every one not yet known ended, for detach
    std::unique_ptr<LibraryWork> work_;
};
