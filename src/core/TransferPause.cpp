/*
 * Routes each pause to a real sleep, to an installed recorder or to both; a mutex guards the
 * recorder, while the tally and the sleep flag are atomics.
 */
#include "core/TransferPause.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/Threads.h"

namespace TransferPause {

namespace {
std::mutex g_mutex;
std::shared_ptr<Recorder> g_recorder;
std::atomic<bool> g_sleepToo{false};
std::atomic<long long> g_pauses{0};
std::atomic<long long> g_ms{0};

std::shared_ptr<Recorder> currentRecorder() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_recorder && *g_recorder ? g_recorder : nullptr;
}

void count(int ms) {
    ++g_pauses;
    g_ms += ms;
}
}  // namespace

void pause(int ms) {
    const auto recorder = currentRecorder();
    // Called outside the lock on a shared copy, so setRecorder can replace the recorder meanwhile
    // without destroying the one running.
    if (recorder) (*recorder)(ms);
    if (!recorder || g_sleepToo.load()) Threads::sleepMs(ms);
}

void waitOn(const std::function<void()>& wait) {
    if (const auto recorder = currentRecorder()) (*recorder)(1);
    wait();
}

void setRecorder(Recorder recorder) {
    auto next = recorder ? std::make_shared<Recorder>(std::move(recorder)) : nullptr;
    g_sleepToo = false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recorder = std::move(next);
}

void recordOnly() {
    g_pauses = 0;
    g_ms = 0;
    setRecorder(count);
}

void recordAndSleep() {
    recordOnly();
    // Has to follow recordOnly, whose setRecorder call resets the flag to false.
    g_sleepToo = true;
}

Tally tally() { return Tally{g_pauses.load(), g_ms.load()}; }

}  // namespace TransferPause
