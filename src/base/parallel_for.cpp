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
    TItems(size_t count, const std::function<void(size_t)>& fn) : count_(count), fn_(fn) {}

    // Runs items until none is left or one has failed.
    void Work() {
        for (size_t i; (i = next_.fetch_add(1)) < count_;) {
            try {
                fn_(i);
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
    const size_t count_;
    const std::function<void(size_t)>& fn_;
    std::atomic<size_t> next_{0};
    std::mutex lock_;
    size_t failedItem_ = SIZE_MAX;
    std::exception_ptr failure_;
};

}  // namespace

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& fn) {
    ParallelFor(count, threads, fn,
                [](std::function<void()> body) { return std::thread(std::move(body)); });
}

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& fn,
                 const TThreadStart& startThread) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const size_t used = std::min<size_t>(threads, count);
    if (used <= 1) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    TItems items(count, fn);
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
