#pragma once
// The one door for every deliberate pause of a transfer (the device copy's pause per
// chunk, the waits after a failed copy and between job lists). Normally it sleeps; a
// recorder installed by tests and benchmarks counts the pauses instead of waiting.
#include <functional>

namespace TransferPause {

using Recorder = std::function<void(int ms)>;

// Sleeps `ms` milliseconds on the calling thread, or hands them to the recorder.
void pause(int ms);
// Waits until `done` answers true, looking every `stepMs` milliseconds. With a recorder
// installed the wait counts as one step and then only waits for the other thread.
void waitFor(int stepMs, const std::function<bool()>& done);
// Installs a recorder (empty: real sleeps again). Install it before the copy thread starts.
void setRecorder(Recorder recorder);

// A recorder that counts: the number of pauses and their milliseconds. Thread-safe.
struct Tally {
    long long pauses = 0;
    long long milliseconds = 0;
};
// Installs a counting recorder after clearing the tally.
void recordOnly();
Tally tally();

}  // namespace TransferPause
