// ParallelFor: runs one routine over the numbers 0 .. count - 1 on a few
// threads at once, the caller's thread among them, and returns when every
// item is done. The authoring side uses it for the parse jobs of the LH5
// encoder and the weighing of a delta's stretches.
//
// Never part of the installer: the stub's compiler has no std::thread, so
// this file is a library of its own that the installer's build leaves out.
// It knows nothing of what the items are; a result that must not depend on
// the thread count is the caller's to keep so (each item writes only its own
// slot, the slots are joined in order afterwards).
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

#include "base/error_base.h"

namespace lh {

// A thread of a ParallelFor could not be started: the process is short of
// memory or at its limit of threads. The message names the thread and the
// system's reason.
class EThreadStart : public EError {
public:
    using EError::EError;
};

// Starts a thread that runs body; throws std::system_error when it cannot,
// as the std::thread constructor does.
using TThreadStart = std::function<std::thread(std::function<void()> body)>;

// Runs fn(i) once for every i in [0, count) on at most threads threads
// (0: one per processor), the calling thread among them; fewer when there are
// fewer items. The items are handed out in rising order to whichever thread
// is free, so fn must not care which thread runs it nor in what order the
// items finish.
//
// When fn throws, no item is handed out any more, the items under way run to
// their end, and the exception of the lowest item that threw is rethrown:
// every item below it was handed out before it and has run, so that is the
// exception a plain loop would have thrown. When a thread cannot be started,
// the threads already started finish the items they hold and EThreadStart is
// thrown; fn's own exceptions pass as they are.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& fn);

// The same with the threads started by startThread (tests make it fail).
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& fn,
                 const TThreadStart& startThread);

}  // namespace lh
