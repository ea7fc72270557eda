// TPatchRun: the version check and the patch run on a worker thread, so that
// the window thread keeps answering messages (repaints, moves, the system's
// "is it hung" probes) however long the run takes.
//
// The worker calls the engine; the engine's progress calls are queued, in
// their order and with their values, and the window thread hands them to the
// progress window in batches (Deliver), from a timer of its own. The queue is
// drained by WM_TIMER rather than by posted messages: a timer comes only when
// no input or paint is waiting, so however fast the worker produces, the
// player's clicks and the repaints go first. The end of the run is posted as
// a message, after the worker's last progress call.
//
// Nothing here shows a message or decides what the player sees; the run's
// end is a TRunEnd for the main window. No exception leaves the worker: the
// engine call is wrapped (own_payload.h) and the thread's entry catches the
// rest. The stub's compiler has no std::thread (win32 thread model): the
// worker is a _beginthreadex thread, the queue a critical section.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "patch/patch_engine.h"
#include "payload/container.h"
#include "ui/own_payload.h"

namespace lh::ui {

class TPatchRun {
public:
    TPatchRun();
    // Waits for a worker that is still running.
    ~TPatchRun();
    TPatchRun(const TPatchRun&) = delete;
    TPatchRun& operator=(const TPatchRun&) = delete;

    // Starts a run of payload against gamePath (the core's form). When it
    // ends, doneMessage is posted to notify. The payload must stay unchanged
    // until Deliver has returned true. When no thread can be made, the run
    // happens here, before Start returns, and its calls wait in the queue.
    void Start(TLumStreams& payload, const std::string& gamePath, HWND notify, UINT doneMessage);
    // Window thread: hands the queued progress calls to progress, in order,
    // for about budgetMs at most. True once the run has ended and every call
    // has been handed over: End() is then its end, and the run is over.
    bool Deliver(TProgress& progress, DWORD budgetMs);
    // From Start until Deliver has returned true.
    bool Active() const { return active_; }
    const TRunEnd& End() const { return end_; }

private:
    struct TCall {
        bool isPath;
        int percent;
        std::string path;
    };
    // The worker's side of TProgress: each call into the queue.
    class TQueue final : public TProgress {
    public:
        explicit TQueue(TPatchRun& run) : run_(run) {}
        void ShowCurrentFile(const std::string& path) override;
        void ShowPercent(int value) override;

    private:
        TPatchRun& run_;
    };

    static unsigned __stdcall ThreadEntry(void* self);
    void Work();
    void Push(TCall call);
    void Join();

    CRITICAL_SECTION lock_;
    // Guarded by lock_: what the worker queued since the window thread last
    // took it, and whether the worker is done (end_ is then set).
    std::vector<TCall> queued_;
    bool finished_ = false;
    // Window thread only: the calls taken and not yet handed over.
    std::vector<TCall> taken_;
    size_t next_ = 0;

    TQueue queue_{*this};
    TLumStreams* payload_ = nullptr;
    std::string gamePath_;
    HWND notify_ = nullptr;
    UINT doneMessage_ = 0;
    HANDLE thread_ = nullptr;
    bool active_ = false;
    TRunEnd end_;
};

}  // namespace lh::ui
