/*
 * Runs the payload on a worker thread and replays its progress calls on the window thread. Push
 * appends to queued_ under lock_; Deliver swaps that vector with taken_ and replays it outside the
 * lock, so a slow repaint does not hold up the worker. Work sets finished_ under the same lock
 * after the last Push, which lets Deliver tell a queue that is empty for now from a run that is
 * over.
 */
#include <windows.h>

#include <process.h>

#include "ui/patch_run.h"

#include <utility>

namespace lh::ui {
namespace {

class TLock {
public:
    explicit TLock(CRITICAL_SECTION& section) : section_(section) {
        EnterCriticalSection(&section_);
    }
    ~TLock() { LeaveCriticalSection(&section_); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

}  // namespace

TPatchRun::TPatchRun() { InitializeCriticalSection(&lock_); }

TPatchRun::~TPatchRun() {
    Join();
    DeleteCriticalSection(&lock_);
}

void TPatchRun::Start(TLumStreams& payload, const std::string& gamePath, HWND notify,
                      UINT doneMessage) {
    payload_ = &payload;
    gamePath_ = gamePath;
    notify_ = notify;
    doneMessage_ = doneMessage;
    // Reset without the lock, as no worker exists yet. Start therefore needs Active() to be false;
    // thread_ is also overwritten below without a join.
    finished_ = false;
    queued_.clear();
    taken_.clear();
    next_ = 0;
    active_ = true;
    // _beginthreadex, not CreateThread: the worker uses the C runtime.
    const uintptr_t thread = _beginthreadex(nullptr, 0, ThreadEntry, this, 0, nullptr);
    thread_ = reinterpret_cast<HANDLE>(thread);
    if (thread_ == nullptr) Work();
}

unsigned __stdcall TPatchRun::ThreadEntry(void* self) {
    // Nothing may leave a thread's entry: the process would end.
    try {
        static_cast<TPatchRun*>(self)->Work();
    } catch (...) {
    }
    return 0;
}

void TPatchRun::Work() {
    TRunEnd end;
    try {
        end = RunOwnPayload(*payload_, gamePath_, queue_);
    } catch (...) {
        end = TRunEnd{};
    }
    {
        TLock lock(lock_);
        end_ = std::move(end);
        finished_ = true;
    }
    PostMessageW(notify_, doneMessage_, 0, 0);
}

// A failure to queue (memory) reaches the engine, which ends the run with it.
void TPatchRun::Push(TCall call) {
    TLock lock(lock_);
    queued_.push_back(std::move(call));
}

void TPatchRun::TQueue::ShowCurrentFile(const std::string& path) { run_.Push({true, 0, path}); }

void TPatchRun::TQueue::ShowPercent(int value) { run_.Push({false, value, std::string()}); }

bool TPatchRun::Deliver(TProgress& progress, DWORD budgetMs) {
    if (!active_) return false;
    const DWORD start = GetTickCount();
    for (;;) {
        if (next_ == taken_.size()) {
            taken_.clear();
            next_ = 0;
            bool finished = false;
            {
                // The two vectors trade places: each keeps its capacity.
                TLock lock(lock_);
                taken_.swap(queued_);
                finished = finished_;
            }
            // finished was read under the same lock as the swap, so an empty batch with it set
            // means no call can still arrive.
            if (taken_.empty()) {
                if (!finished) return false;
                Join();
                active_ = false;
                return true;
            }
        }
        const TCall& call = taken_[next_++];
        if (call.isPath) {
            progress.ShowCurrentFile(call.path);
        } else {
            progress.ShowPercent(call.percent);
        }
        // Checked after a call, so even a budget of 0 hands over one. With five calls taken and
        // time up after two, next_ is 2 and the next Deliver resumes at the third.
        if (GetTickCount() - start >= budgetMs) return false;
    }
}

void TPatchRun::Join() {
    if (thread_ == nullptr) return;
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    thread_ = nullptr;
}

}  // namespace lh::ui
