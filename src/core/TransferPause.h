#pragma once
// The one door for every deliberate pause of a transfer: the worker's wait for the
// transfer panel to slide in and the copy's second per chunk while the software-update
// window is open. Normally it sleeps; a recorder installed by tests counts the pauses
// instead of waiting, and the benchmarks count them and sleep them as the program does.
#include <functional>

namespace TransferPause {

using Recorder = std::function<void(int ms)>;

// Sleeps `ms` milliseconds on the calling thread, or hands them to the recorder.
void pause(int ms);
// Waits for another thread: `wait` blocks until that thread is done. With a recorder
// installed the wait counts as one pause of a millisecond.
void waitOn(const std::function<void()>& wait);
// Installs a recorder (empty: real sleeps again). Install it before the copy thread starts.
void setRecorder(Recorder recorder);

// A recorder that counts: the number of pauses and their milliseconds. Thread-safe.
struct Tally {
    long long pauses = 0;
    long long milliseconds = 0;
};
// Installs a counting recorder after clearing the tally.
void recordOnly();
// The same, and every pause is slept as well (what the user waits).
void recordAndSleep();
Tally tally();

}  // namespace TransferPause
