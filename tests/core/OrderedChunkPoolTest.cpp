// Jobs run on several threads; results come back in the order the jobs went in, with a
// job's exception in its own place, and a pool destroyed early neither hangs nor runs
// the jobs nobody will take.
#include <gtest/gtest.h>

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/OrderedChunkPool.h"

namespace {
using namespace std::chrono_literals;

struct Job {
    int number;
    int sleepUs;
};
}  // namespace

TEST(OrderedChunkPool, ResultsComeInSubmissionOrderWhateverTheThreadsTake) {
    for (int threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        std::array<std::atomic<int>, 8> busy{};
        std::atomic<bool> overlap{false};
        OrderedChunkPool<Job, int> pool(threads, [&](Job&& job, int worker) {
            // One thread per worker index: state kept per index needs no lock.
            if (worker < 0 || worker >= threads || busy[static_cast<size_t>(worker)].fetch_add(1) != 0) overlap = true;
            std::this_thread::sleep_for(std::chrono::microseconds(job.sleepUs));
            busy[static_cast<size_t>(worker)].fetch_sub(1);
            return job.number * 10;
        });
        EXPECT_EQ(pool.threadCount(), threads);

        std::mt19937 rng(7);
        std::vector<int> got;
        for (int n = 0; n < 200; ++n) {
            pool.submit(Job{n, static_cast<int>(rng() % 300)});
            // Taking what is ready while still handing out jobs, as a reader does.
            while (auto r = pool.next(false)) got.push_back(*r);
        }
        pool.finish();
        while (auto r = pool.next(true)) got.push_back(*r);
        ASSERT_EQ(got.size(), 200u);
        for (int n = 0; n < 200; ++n) ASSERT_EQ(got[static_cast<size_t>(n)], n * 10);
        EXPECT_FALSE(overlap.load());
        EXPECT_FALSE(pool.next(true).has_value());  // finished and empty: no wait
    }
}

TEST(OrderedChunkPool, AFailedJobThrowsInItsPlaceAfterTheResultsBeforeIt) {
    OrderedChunkPool<Job, int> pool(3, [](Job&& job, int) {
        if (job.number == 5) throw std::runtime_error("job five");
        // Later jobs finish first: the failure must still wait for its turn.
        std::this_thread::sleep_for(job.number < 5 ? 2ms : 0ms);
        return job.number;
    });
    for (int n = 0; n < 10; ++n) pool.submit(Job{n, 0});
    pool.finish();
    for (int n = 0; n < 5; ++n) {
        auto r = pool.next(true);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, n);
    }
    try {
        pool.next(true);
        FAIL() << "the failed job did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job five");
    }
    // The ones after it are still there for a caller that goes on.
    auto r = pool.next(true);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 6);
}

TEST(OrderedChunkPool, DestroyedEarlyItDropsJobsNotStartedAndJoins) {
    std::atomic<int> started{0};
    {
        OrderedChunkPool<Job, int> pool(2, [&](Job&& job, int) {
            ++started;
            std::this_thread::sleep_for(5ms);
            return job.number;
        });
        for (int n = 0; n < 100; ++n) pool.submit(Job{n, 0});
        while (started.load() == 0) std::this_thread::sleep_for(100us);
        // No finish(), results not taken: the destructor must not wait for all 100.
    }
    EXPECT_GT(started.load(), 0);
    EXPECT_LT(started.load(), 100);
}

TEST(OrderedChunkPool, NextWithoutWaitingAnswersNothingUntilTheOldestIsDone) {
    std::atomic<bool> release{false};
    OrderedChunkPool<Job, int> pool(2, [&](Job&& job, int) {
        if (job.number == 0)
            while (!release.load()) std::this_thread::sleep_for(100us);
        return job.number;
    });
    EXPECT_FALSE(pool.next(false).has_value());  // nothing submitted
    pool.submit(Job{0, 0});
    pool.submit(Job{1, 0});
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(pool.next(false).has_value());  // job 1 is done, job 0 is not
    release = true;
    auto a = pool.next(true);
    auto b = pool.next(true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, 0);
    EXPECT_EQ(*b, 1);
    pool.stop();
    EXPECT_FALSE(pool.next(true).has_value());  // stopped: no wait for jobs that never come
}
