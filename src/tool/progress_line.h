// The progress line of lhpatch build on a terminal: one line on the errors,
// redrawn in place at most ten times a second, with the phase, the bytes
// done of it, the rate and the time left ("compressing  45.2 of 110.0 MiB
// 38.1 MiB/s  0:02 left"), taken away again when the build ends. Used only
// when the errors go to a terminal: a log or a pipe gets nothing extra.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "build/build_progress.h"

namespace lh::tool {

class TProgressLine final : public TBuildProgress {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    // clock: the time source (the steady clock unless a test gives one).
    explicit TProgressLine(std::ostream& err, TClock clock = {});

    void Begin(const char* phase, uint64_t total) override;
    void Rename(const char* phase) override;
    void Advance(uint64_t bytes) override;
    void End() override;

    // The line for the current state, without the carriage return.
    std::string Line() const;

private:
    void Draw(bool force);

    std::ostream& err_;
    TClock clock_;
    std::string phase_;
    uint64_t total_ = 0;
    uint64_t done_ = 0;
    std::chrono::steady_clock::time_point started_{};
    std::chrono::steady_clock::time_point drawn_{};
    size_t shown_ = 0;  // length of the line on screen
};

// Whether the standard error is a terminal.
bool ErrorsGoToATerminal();

}  // namespace lh::tool
