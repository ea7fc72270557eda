#include "base/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace lh {
namespace {

// Starts threads as std::thread does, counting them; the start numbered
// failAt (1-based) and every later one fail as a process out of threads.
struct TCountingStart {
    std::atomic<size_t> started{0};
    size_t failAt = 0;  // 0: none fails

    TThreadStart Starter() {
        return [this](std::function<void()> body) {
            if (failAt != 0 && started + 1 >= failAt) {
                throw std::system_error(EAGAIN, std::generic_category());
            }
            ++started;
            return std::thread(std::move(body));
        };
    }
};

TEST(ParallelFor, RunsEveryItemOnceOnNoMoreThreadsThanAsked) {
    struct TCase {
        size_t count;
        unsigned threads;
        size_t helpers;  // threads started besides the caller's
    } const cases[] = {
        {0, 4, 0}, {1, 4, 0}, {5, 1, 0}, {5, 3, 2}, {3, 8, 2}, {1000, 7, 6},
    };
    for (const TCase& c : cases) {
        std::vector<std::atomic<int>> runs(c.count);
        TCountingStart start;
        ParallelFor(
            c.count, c.threads, [&](size_t i) { ++runs[i]; }, start.Starter());
        for (size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(runs[i], 1) << c.count << " items on " << c.threads << ", item " << i;
        }
        EXPECT_EQ(start.started, c.helpers) << c.count << " items on " << c.threads;
    }
    // 0: one per processor.
    std::atomic<size_t> total{0};
    ParallelFor(100, 0, [&](size_t i) { total += i; });
    EXPECT_EQ(total, 4950u);
}

// Items 3 and 7 throw: whatever the thread count and timing, the exception
// is item 3's, as in a plain loop.
TEST(ParallelFor, RethrowsTheLowestFailingItemsException) {
    for (const unsigned threads : {1u, 2u, 4u, 16u}) {
        std::atomic<size_t> ran{0};
        try {
            ParallelFor(1000, threads, [&](size_t i) {
                ++ran;
                if (i == 3 || i == 7) throw std::runtime_error("item " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception on " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 3") << threads << " threads";
        }
        // On one thread nothing runs after the failure; on more, what the
        // others took before it.
        if (threads == 1) {
            EXPECT_EQ(ran, 4u);
        }
    }
}

TEST(ParallelFor, AThreadThatCannotStartIsAnErrorAfterTheOthersAreJoined) {
    for (const size_t failAt : {1u, 3u}) {
        TCountingStart start;
        start.failAt = failAt;
        std::atomic<size_t> ran{0};
        try {
            ParallelFor(
                10000, 6, [&](size_t) { ++ran; }, start.Starter());
            ADD_FAILURE() << "no error when start " << failAt << " fails";
        } catch (const EThreadStart& e) {
            const std::string expected =
                "cannot start thread " + std::to_string(failAt + 1) +
                " of 6: " + std::error_code(EAGAIN, std::generic_category()).message();
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(start.started, failAt - 1);
        // Without a thread started, the caller's thread takes no item either.
        if (failAt == 1) {
            EXPECT_EQ(ran, 0u);
        }
    }
}

}  // namespace
}  // namespace lh
