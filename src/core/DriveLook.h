#pragma once
// A question to a drive (a folder's existence, its canonical path) asked on a thread of its
// own that nobody joins, answered within a bound. A drive that stops answering (a NAS gone,
// an sshfs whose daemon stopped) blocks that thread in the kernel, never the caller: the
// caller gives up after `quiet`, or at once when the quit begins. The thread holds only
// the question's own values and its answer, so it may outlive every object of the program.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/Services.h"

namespace DriveLook {

// How long a look waits for a drive that does not answer.
inline constexpr std::chrono::milliseconds kQuiet{5000};

namespace detail {
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    int count = 0;
};
// Made once and never destroyed: a look blocked in the kernel may end while the statics go.
inline Running& running() {
    static Running* r = new Running;
    return *r;
}
}  // namespace detail

// A thread of the caller's own that may block on a drive (the copy marks' stats) is counted
// as a look's: the program's end waits for it too. `leave` is its last act.
inline void enter() {
    detail::Running& r = detail::running();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.count;
}
inline void leave() {
    detail::Running& r = detail::running();
    std::lock_guard<std::mutex> lock(r.mutex);
    --r.count;
    r.ended.notify_all();
}

// The program's end: waits until no look's thread runs, at most `bound`; true when none
// does. A thread still blocked on a drive then must not meet the statics going (it would
// run on in Qt's destroyed ones once the drive answers): the process ends without them.
inline bool waitForAll(std::chrono::milliseconds bound) {
    detail::Running& r = detail::running();
    std::unique_lock<std::mutex> lock(r.mutex);
    return r.ended.wait_for(lock, bound, [&r] { return r.count == 0; });
}

// `look`'s answer, or none when it did not come within `quiet` or the quit began meanwhile
// (or `look` threw). `look` must hold nothing but values.
template <class T>
std::optional<T> ask(QuittingFlag& quit, std::function<T()> look, std::chrono::milliseconds quiet = kQuiet) {
    struct Answer {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<T> value;
        bool done = false;
        bool quitting = false;
    };
    auto answer = std::make_shared<Answer>();
    detail::Running& running = detail::running();
    {
        std::lock_guard<std::mutex> lock(running.mutex);
        ++running.count;
    }
    std::thread([answer, look = std::move(look), &running]() mutable {
        std::optional<T> value;
        try {
            const std::function<T()> body = std::move(look);
            value = body();
        } catch (...) {
        }
        {
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->value = std::move(value);
            answer->done = true;
        }
        answer->changed.notify_all();
        answer.reset();
        // The last act: nothing of the program is touched after it.
        std::lock_guard<std::mutex> lock(running.mutex);
        --running.count;
        running.ended.notify_all();
    }).detach();
    const std::shared_ptr<void> wake = quit.onSet([answer] {
        {
            std::lock_guard<std::mutex> lock(answer->mutex);
            answer->quitting = true;
        }
        answer->changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(answer->mutex);
    answer->changed.wait_for(lock, quiet, [&answer] { return answer->done || answer->quitting; });
    if (!answer->done) return std::nullopt;
    return answer->value;
}

}  // namespace DriveLook
