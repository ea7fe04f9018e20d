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

// A question started on its own thread (`start`): answered once `look` has returned.
template <class T>
class Question {
public:
    bool answered() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return done_;
    }
    // `look`'s value once answered; none before, or when `look` threw.
    std::optional<T> answer() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    // Waits until the answer comes, `until` passes or the quit begins; true when answered.
    bool waitUntil(QuittingFlag& quit, std::chrono::steady_clock::time_point until) {
        const std::shared_ptr<void> wake = quit.onSet([this] {
            std::lock_guard<std::mutex> lock(mutex_);
            changed_.notify_all();
        });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_until(lock, until, [this, &quit] { return done_ || quit.load(); });
        return done_;
    }
    void give(std::optional<T> value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value_ = std::move(value);
            done_ = true;
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;
    bool done_ = false;
};

// Asks `look` on a thread of its own that nobody joins, counted for the program's end.
// The thread holds `look` and the question only: `look` must hold nothing but values.
// Whoever drops the question while the drive is silent leaves the thread blocked.
template <class T>
std::shared_ptr<Question<T>> start(std::function<T()> look) {
    auto question = std::make_shared<Question<T>>();
    enter();
    std::thread([question, look = std::move(look)]() mutable {
        std::optional<T> value;
        try {
            const std::function<T()> body = std::move(look);
            value = body();
        } catch (...) {
        }
        question->give(std::move(value));
        question.reset();
        leave();  // the last act: nothing of the program is touched after it
    }).detach();
    return question;
}

// `look`'s answer, or none when it did not come within `quiet` or the quit began meanwhile
// (or `look` threw). `look` must hold nothing but values.
template <class T>
std::optional<T> ask(QuittingFlag& quit, std::function<T()> look, std::chrono::milliseconds quiet = kQuiet) {
    const auto question = start<T>(std::move(look));
    if (!question->waitUntil(quit, std::chrono::steady_clock::now() + quiet)) return std::nullopt;
    return question->answer();
}

}  // namespace DriveLook
