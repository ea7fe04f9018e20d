#pragma once
// A few workers (Work::runLong) that work through jobs handed to them one by one and give the results
// back in the order the jobs came in. A reader walks a file on its own thread, hands
// out chunks of records to decode, and adds the decoded objects in file order.
//
// The work function runs on the pool's threads; whatever it throws is caught there and
// rethrown by next() on the taking thread, in its place in the order. Destroying the
// pool stops it: jobs not started are dropped, running ones finish, workers are waited for.
#include <QFuture>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/Work.h"

template <class Job, class Result>
class OrderedChunkPool {
public:
    // `work(job, worker)` gets the index (0 … threads-1) of the thread it runs on, so a
    // caller can keep one state per thread without locking.
    using Work = std::function<Result(Job&&, int worker)>;

    OrderedChunkPool(int threads, Work work) : work_(std::move(work)) {
        if (threads < 1) threads = 1;
        threads_.reserve(static_cast<size_t>(threads));
        try {
            for (int n = 0; n < threads; ++n)
                threads_.push_back(::Work::runLong(QStringLiteral("OrderedChunkPool"), [this, n] { run(n); }));
        } catch (...) {
            // Fewer threads than asked still do the work; none at all cannot.
            if (threads_.empty()) throw;
        }
    }
    ~OrderedChunkPool() { stop(); }
    OrderedChunkPool(const OrderedChunkPool&) = delete;
    OrderedChunkPool& operator=(const OrderedChunkPool&) = delete;

    // Drops the jobs not started, lets running ones finish and joins the threads.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        jobReady_.notify_all();
        resultReady_.notify_all();
        for (const auto& t : threads_) ::Work::wait(t);
    }

    int threadCount() const { return static_cast<int>(threads_.size()); }

    void submit(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            slots_.push_back(Slot{std::move(job), std::nullopt, nullptr, false});
        }
        jobReady_.notify_one();
    }

    // No more jobs will come: next(true) answers nullopt once every result is taken.
    void finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        resultReady_.notify_all();
    }

    // The result of the oldest job not yet taken. Without `wait`, nullopt when it is not
    // done yet; with it, waits for it, and nullopt only after finish() and the last result
    // (or after stop()).
    // A job whose work threw rethrows here.
    std::optional<Result> next(bool wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wait) {
            resultReady_.wait(lock, [this] {
                return stopping_ || (!slots_.empty() && slots_.front().done) || (slots_.empty() && finished_);
            });
        }
        if (slots_.empty() || !slots_.front().done) return std::nullopt;
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        --claimed_;
        ++taken_;
        lock.unlock();
        if (slot.error) std::rethrow_exception(slot.error);
        return std::move(slot.result);
    }

private:
    struct Slot {
        Job job;
        std::optional<Result> result;
        std::exception_ptr error;
        bool done;
    };

    void run(int worker) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            jobReady_.wait(lock, [this] { return stopping_ || claimed_ < slots_.size(); });
            if (stopping_) return;
            // Slots before claimed_ are taken by a thread; taking results only removes
            // from the front, which moves the count down with it.
            const size_t index = claimed_++;
            Job job = std::move(slots_[index].job);
            const size_t taken = taken_;
            lock.unlock();

            std::optional<Result> result;
            std::exception_ptr error;
            try {
                result.emplace(work_(std::move(job), worker));
            } catch (...) {
                error = std::current_exception();
            }

            lock.lock();
            // Results leave from the front only, and not before they are done, so the
            // slot has not moved further than the results taken since.
            Slot& slot = slots_[index - (taken_ - taken)];
            slot.result = std::move(result);
            slot.error = error;
            slot.done = true;
            resultReady_.notify_all();
        }
    }

    Work work_;
    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable resultReady_;
    std::deque<Slot> slots_;
    size_t claimed_ = 0;  // slots [0, claimed_) are running or done
    size_t taken_ = 0;    // results taken since the start
    bool finished_ = false;
    bool stopping_ = false;
    std::vector<QFuture<bool>> threads_;
};
