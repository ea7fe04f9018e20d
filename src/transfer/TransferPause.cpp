/*
 * Routes each deliberate wait either to a real sleep or to the installed recorder. pause() and
 * waitFor() copy the shared pointer under g_mutex and call the recorder only after unlocking. The
 * copy keeps a recorder alive while it runs, even if setRecorder() replaces it meanwhile.
 */
#include "transfer/TransferPause.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "core/Threads.h"

namespace TransferPause {

namespace {
std::mutex g_mutex;
std::shared_ptr<Recorder> g_recorder;
std::atomic<long long> g_pauses{0};
std::atomic<long long> g_ms{0};
}  // namespace

void pause(int ms) {
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        recorder = g_recorder;
    }
    if (recorder && *recorder) (*recorder)(ms);
    else Threads::sleepMs(ms);
}

void waitFor(int stepMs, const std::function<bool()>& done) {
    std::shared_ptr<Recorder> recorder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        recorder = g_recorder;
    }
    if (!recorder || !*recorder) {
        while (!done()) {
            Threads::sleepMs(stepMs);
            Threads::yield();
        }
        return;
    }
    // A condition that already holds records nothing. Otherwise stepMs is recorded once, however
    // many 1 ms polls follow.
    if (done()) return;
    (*recorder)(stepMs);
    while (!done()) Threads::sleepMs(1);
}

void setRecorder(Recorder recorder) {
    auto next = recorder ? std::make_shared<Recorder>(std::move(recorder)) : nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_recorder = std::move(next);
}

void recordOnly() {
    g_pauses = 0;
    g_ms = 0;
    setRecorder([](int ms) {
        ++g_pauses;
        g_ms += ms;
    });
}

Tally tally() { return Tally{g_pauses.load(), g_ms.load()}; }

}  // namespace TransferPause
