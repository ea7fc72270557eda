// What lhpatch build reports while it works: its phase ("comparing", "delta",
// "compressing", "verifying") and the bytes done of that phase, for a
// progress line on a terminal. The build calls it from the thread that runs
// the build, never from its worker threads; an implementation draws nothing
// the build depends on, and the installer is the same with or without one.
#pragma once

#include <cstdint>

namespace lh::tool {

class TBuildProgress {
public:
    virtual ~TBuildProgress() = default;
    // A phase begins, of total bytes; the count of bytes done starts at 0.
    virtual void Begin(const char* phase, uint64_t total) = 0;
    // The phase goes on under another name (a changed file's delta within
    // the comparing), its counts kept.
    virtual void Rename(const char* phase) = 0;
    // bytes more of the phase are done.
    virtual void Advance(uint64_t bytes) = 0;
    // The build is over (done or failed): whatever was drawn is taken away.
    virtual void End() = 0;
};

}  // namespace lh::tool
