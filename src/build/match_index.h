// The matcher of big files: a sampled hash index of the old content that
// finds the long matches of the new content on every core, where a suffix
// array of the whole old file would take minutes to sort on one.
//
// The index holds one old position per hash of a window of kWindow bytes,
// sampled every kStep bytes (about half a byte of index per old byte), so it
// finds every match of at least kWindow + kStep - 1 bytes and, from the sampled
// window on, extends each match backwards and forwards to its full length.
// Shorter matches are not looked for: in a file of a gigabyte the records are
// long copies and the literal bytes between them, and what a 16-byte match
// would save is less than the sort it needs.
//
// The new content is cut into pieces of a fixed size, parsed independently
// and on as many threads as asked; the pieces and the index do not depend on
// the thread count, so neither do the matches. Never touches files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace lh::tool {

// An exact match: newData[newPos..+length) == oldData[oldPos..+length).
// Held as 32-bit fields (files are below 2 GiB): a file of many short
// matches keeps hundreds of thousands of them while the index is held.
struct TMatch {
    uint32_t newPos;
    uint32_t oldPos;
    uint32_t length;
    int64_t Delta() const { return static_cast<int64_t>(oldPos) - static_cast<int64_t>(newPos); }
    bool operator==(const TMatch&) const = default;
};

class TLongMatchIndex {
public:
    static constexpr size_t kWindow = 32;
    static constexpr size_t kStep = 16;
    // Positions kept per hash: the lowest, and with 2 also the highest.
    static constexpr size_t kWays = 2;

    // Indexes data (at most INT32_MAX bytes) on up to threads threads.
    TLongMatchIndex(std::span<const uint8_t> data, unsigned threads);

    size_t MemoryBytes() const { return slots_.size() * sizeof(uint32_t); }
    // Memory an index of an old content of size bytes takes.
    static size_t MemoryFor(size_t size);

    // The matches of newData, in order and not overlapping. A match at the
    // alignment of the previous one wins unless one at a new alignment is
    // longer by more than continueSlack; a match at the previous alignment
    // needs minContinue bytes. releaseNew, when given, is called now and then
    // with a position of newData below which nothing is read again.
    std::vector<TMatch> FindMatches(std::span<const uint8_t> newData, size_t minContinue,
                                    size_t continueSlack, unsigned threads,
                                    const std::function<void(size_t)>& releaseNew) const;

    // Bytes of the new content one piece of the search covers.
    static constexpr size_t kPiece = size_t{8} << 20;

private:
    std::vector<TMatch> FindInPiece(std::span<const uint8_t> newData, size_t begin, size_t end,
                                    size_t minContinue, size_t continueSlack) const;
    size_t SlotOf(uint64_t hash) const {
        return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    std::span<const uint8_t> data_;
    int shift_ = 64;
    std::vector<uint32_t> slots_;  // old positions; kEmpty where none
};

}  // namespace lh::tool
