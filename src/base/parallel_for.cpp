#include "base/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace lh {

namespace {

// The items, handed out one at a time, and the first failure among them.
class TItems {
public:
    TItems(size_t count, const std::function<void(size_t)>& fn,
           const std::function<void(size_t)>& finished)
        : count_(count), fn_(fn), finished_(finished) {
        if (finished_) done_.assign(count, 0);
    }

    // Runs items until none is left or one has failed.
    void Work() {
        for (size_t i; (i = next_.fetch_add(1)) < count_;) {
            try {
                fn_(i);
                if (finished_) Finish(i);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(lock_);
                if (i < failedItem_) {
                    failedItem_ = i;
                    failure_ = std::current_exception();
                }
                Stop();
            }
        }
    }

    // Hands out no more items; those under way run to their end.
    void Stop() { next_ = count_; }

    // Rethrows the exception of the lowest item that failed, if any did.
    void RethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    // Marks item i done and calls finished for every item up to the first
    // one not done yet.
    void Finish(size_t i) {
        const std::lock_guard<std::mutex> hold(finishLock_);
        done_[i] = 1;
        while (finishedUpTo_ < count_ && done_[finishedUpTo_] != 0) finished_(finishedUpTo_++);
    }

    const size_t count_;
    const std::function<void(size_t)>& fn_;
    const std::function<void(size_t)>& finished_;
    std::mutex finishLock_;
    std::vector<uint8_t> done_;
    size_t finishedUpTo_ = 0;
    std::atomic<size_t> next_{0};
    std::mutex lock_;
    size_t failedItem_ = SIZE_MAX;
    std::exception_ptr failure_;
};

}  // namespace

unsigned ThreadCount(unsigned threads) {
    return threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
}

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& fn) {
    ParallelFor(count, threads, fn, {});
}

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& fn,
                 const std::function<void(size_t)>& finished) {
    ParallelFor(count, threads, fn, finished,
                [](std::function<void()> body) { return std::thread(std::move(body)); });
}

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& fn,
                 const std::function<void(size_t)>& finished, const TThreadStart& startThread) {
    const size_t used = std::min<size_t>(ThreadCount(threads), count);
    if (used <= 1) {
        for (size_t i = 0; i < count; ++i) {
            fn(i);
            if (finished) finished(i);
        }
        return;
    }
    TItems items(count, fn, finished);
    std::vector<std::thread> helpers;
    helpers.reserve(used - 1);
    // A thread that cannot be started ends the run with an error rather than
    // leaving the work to the threads there are: the process is then short of
    // memory or of threads, the thread count was asked for (or taken from the
    // processors) and sized the memory the work holds, and a build that
    // quietly runs slower than asked hides the trouble. The threads already
    // started are joined first: a thread left running would end the process.
    size_t failedThread = 0;  // 1-based; 0: every thread started
    std::error_code startError;
    std::exception_ptr otherFailure;
    for (size_t t = 1; t < used && failedThread == 0 && !otherFailure; ++t) {
        try {
            helpers.push_back(startThread([&items] { items.Work(); }));
        } catch (const std::system_error& e) {
            failedThread = t + 1;
            startError = e.code();
            items.Stop();
        } catch (...) {
            otherFailure = std::current_exception();
            items.Stop();
        }
    }
    items.Work();
    for (std::thread& helper : helpers) helper.join();
    if (failedThread != 0) {
        throw EThreadStart("cannot start thread " + std::to_string(failedThread) + " of " +
                           std::to_string(used) + ": " + startError.message());
    }
    if (otherFailure) std::rethrow_exception(otherFailure);
    items.RethrowFailure();
}

}  // namespace lh
