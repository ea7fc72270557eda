/*
 * Keeps one status line current on a stream by returning to its start and writing over it. Begin
 * sets the total and start time, Advance adds bytes, and both go through Draw, which takes its
 * text from Line. The width last drawn is shared: Draw pads with it and End blanks with it.
 */
#include "tool/progress_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace lh::tool {

namespace {

std::string Mib(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string Duration(double seconds) {
    // Rounding comes before the split, so 59.6 seconds prints as 1:00, not 0:60.
    const auto whole = static_cast<uint64_t>(std::llround(seconds));
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(whole / 3600),
                      static_cast<unsigned long long>(whole / 60 % 60),
                      static_cast<unsigned long long>(whole % 60));
    } else {
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(whole / 60),
                      static_cast<unsigned long long>(whole % 60));
    }
    return text;
}

}  // namespace

TProgressLine::TProgressLine(std::ostream& err, TClock clock)
    : err_(err),
      clock_(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}

void TProgressLine::Begin(const char* phase, uint64_t total) {
    phase_ = phase;
    total_ = total;
    done_ = 0;
    started_ = clock_();
    Draw(true);
}

// Count, total and start time carry on, so the rate spans both phases.
void TProgressLine::Rename(const char* phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    Draw(true);
}

void TProgressLine::Advance(uint64_t bytes) {
    done_ += bytes;
    Draw(false);
}

std::string TProgressLine::Line() const {
    std::string line = phase_;
    line.resize(std::max<size_t>(line.size(), 12), ' ');
    line += Mib(done_) + " of " + Mib(total_) + " MiB";
    const double seconds = std::chrono::duration<double>(clock_() - started_).count();
    // A rate from the first half second or the first hundredth says little.
    if (seconds >= 0.5 && done_ > 0 && done_ >= total_ / 100) {
        // With 50 of 200 MiB done in 10 seconds, the rate is 5 MiB/s and the 150 MiB left give
        // 0:30.
        const double rate = static_cast<double>(done_) / seconds;
        line += "  " + Mib(static_cast<uint64_t>(rate)) + " MiB/s";
        if (total_ > done_) {
            line += "  " + Duration(static_cast<double>(total_ - done_) / rate) + " left";
        }
    }
    return line;
}

void TProgressLine::Draw(bool force) {
    const auto now = clock_();
    // Bytes of a skipped update are already in done_, so the next drawing includes them.
    if (!force && now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    std::string line = Line();
    const size_t length = line.size();
    // Spaces cover the tail of a longer previous line: 40 characters after 46 get 6. shown_ then
    // keeps the unpadded 40.
    if (length < shown_) line += std::string(shown_ - length, ' ');
    shown_ = length;
    err_ << '\r' << line << std::flush;
}

void TProgressLine::End() {
    // With no line on screen, as after an earlier End, nothing is written.
    if (shown_ == 0) return;
    err_ << '\r' << std::string(shown_, ' ') << '\r' << std::flush;
    shown_ = 0;
}

bool ErrorsGoToATerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace lh::tool
