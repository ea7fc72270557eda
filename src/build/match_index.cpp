#include "build/match_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/parallel_for.h"

namespace lh::tool {

namespace {

constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kBase = 0x100000001B3ull;
constexpr size_t kMinNew = 48;

constexpr uint64_t PowerOfBase(size_t exponent) {
    uint64_t power = 1;
    for (size_t i = 0; i < exponent; ++i) power *= kBase;
    return power;
}

// The polynomial hash of a window (the sum of its bytes times powers of
// kBase, the last byte times 1), which the search rolls on byte by byte. Four
// lanes of a quarter window each, so that the multiplications of the index's
// construction do not wait on each other.
uint64_t HashWindow(const uint8_t* p) {
    constexpr size_t kLane = TLongMatchIndex::kWindow / 4;
    static_assert(TLongMatchIndex::kWindow % 4 == 0);
    uint64_t lanes[4] = {};
    for (size_t i = 0; i < kLane; ++i) {
        for (size_t l = 0; l < 4; ++l) lanes[l] = lanes[l] * kBase + p[l * kLane + i];
    }
    constexpr uint64_t kShift = PowerOfBase(kLane);
    return ((lanes[0] * kShift + lanes[1]) * kShift + lanes[2]) * kShift + lanes[3];
}

constexpr uint64_t TopPower() { return PowerOfBase(TLongMatchIndex::kWindow - 1); }

// Common prefix of a[0..aSize) and b[0..bSize), eight bytes at a time: the
// copies of a big file run for megabytes.
size_t CommonPrefix(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
    const size_t limit = std::min(aSize, bSize);
    size_t i = 0;
    while (i + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y) / 8);
        i += 8;
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

size_t TLongMatchIndex::MemoryFor(size_t size) {
    if (size < kWindow) return 0;
    const size_t samples = (size - kWindow) / kStep + 1;
    return (kWays << std::max(10, static_cast<int>(std::bit_width(samples)))) * sizeof(uint32_t);
}

TLongMatchIndex::TLongMatchIndex(std::span<const uint8_t> data, unsigned threads) : data_(data) {
    if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("input too large for a match index");
    }
    if (data.size() < kWindow) return;
    const size_t samples = (data.size() - kWindow) / kStep + 1;
    const int bits = std::max(10, static_cast<int>(std::bit_width(samples)));
    shift_ = 64 - bits;
    slots_.assign(kWays << bits, kEmpty);
    // Each slot keeps the lowest position of its hash, whichever thread
    // comes first: the index is the same for every thread count.
    constexpr size_t kSamplesPerPiece = size_t{1} << 18;
    ParallelFor((samples + kSamplesPerPiece - 1) / kSamplesPerPiece, threads, [&](size_t k) {
        const size_t last = std::min(samples, (k + 1) * kSamplesPerPiece);
        // Slots are computed a batch ahead and fetched while the batch before
        // is stored: each store would otherwise wait on a cache miss.
        constexpr size_t kBatch = 16;
        size_t ahead[kBatch];
        const auto slotOf = [&](size_t s) {
            return kWays * SlotOf(HashWindow(data.data() + s * kStep));
        };
        for (size_t s = k * kSamplesPerPiece; s < last; ++s) {
            const size_t b = (s - k * kSamplesPerPiece) % kBatch;
            if (b == 0) {
                for (size_t i = 0; i < kBatch && s + i < last; ++i) {
                    ahead[i] = slotOf(s + i);
                    __builtin_prefetch(&slots_[ahead[i]], 1);
                }
            }
            const auto pos = static_cast<uint32_t>(s * kStep);
            const size_t at = ahead[b];
            std::atomic_ref<uint32_t> low(slots_[at]);
            uint32_t held = low.load(std::memory_order_relaxed);
            while (pos < held && !low.compare_exchange_weak(held, pos, std::memory_order_relaxed)) {
            }
            if (kWays == 1) continue;
            std::atomic_ref<uint32_t> high(slots_[at + 1]);
            held = high.load(std::memory_order_relaxed);
            while ((held == kEmpty || pos > held) &&
                   !high.compare_exchange_weak(held, pos, std::memory_order_relaxed)) {
            }
        }
    });
}

std::vector<TMatch> TLongMatchIndex::FindInPiece(std::span<const uint8_t> newData, size_t begin,
                                                 size_t end, size_t minContinue,
                                                 size_t continueSlack) const {
    constexpr uint64_t kTop = TopPower();
    std::vector<TMatch> matches;
    const uint8_t* oldBytes = data_.data();
    const size_t oldSize = data_.size();
    const uint8_t* newBytes = newData.data();
    size_t covered = begin;  // below: in a match, or literal bytes left behind
    // A match found later may reach back over the last few kilobytes of the
    // matches before it, which are then cut short: in repeated content the
    // index's candidate for a window is one of many places, and a longer match
    // at another alignment often covers the tail of the one taken before.
    constexpr size_t kReachBack = size_t{8} << 10;
    const auto floorOf = [&] { return std::max(begin, covered - std::min(covered, kReachBack)); };

    // The match found through the window at each of the next kStep positions:
    // a match starting at j shows in the index through a window within kStep
    // bytes after it, extended back from there. A slot is computed once, with
    // the back extension stopped at covered (which only grows), and clipped
    // to it when read.
    struct TSeed {
        size_t at = SIZE_MAX;  // the window's position; SIZE_MAX: not computed
        size_t start = 0;      // the match: newData[start..end) at oldPos
        size_t end = 0;
        size_t oldPos = 0;
    };
    TSeed seeds[kStep];
    uint64_t hash = 0;
    size_t hashedAt = SIZE_MAX;  // where the hashed window starts
    const auto seedAt = [&](size_t t) -> const TSeed& {
        TSeed& seed = seeds[t % kStep];
        if (seed.at == t) return seed;
        seed = {t, 0, 0, 0};
        if (slots_.empty() || t + kWindow > newData.size()) return seed;
        if (hashedAt == SIZE_MAX || t < hashedAt || t - hashedAt > kWindow) {
            hash = HashWindow(newBytes + t);
            hashedAt = t;
        }
        for (; hashedAt < t; ++hashedAt) {
            hash = (hash - newBytes[hashedAt] * kTop) * kBase + newBytes[hashedAt + kWindow];
        }
        const size_t at = kWays * SlotOf(hash);
        for (size_t c = 0; c < kWays; ++c) {
            const uint32_t candidate = slots_[at + c];
            if (candidate == kEmpty || (c > 0 && candidate == slots_[at])) continue;
            const size_t forward =
                CommonPrefix(oldBytes + candidate, oldSize - candidate, newBytes + t, end - t);
            if (forward < kWindow) continue;
            size_t back = 0;
            const size_t floor = floorOf();
            while (back < t - floor && back < candidate &&
                   oldBytes[candidate - back - 1] == newBytes[t - back - 1]) {
                ++back;
            }
            if (forward + back >= kMinNew && forward + back > seed.end - seed.start) {
                seed.start = t - back;
                seed.end = t + forward;
                seed.oldPos = candidate - back;
            }
        }
        return seed;
    };

    bool haveDelta = false;
    int64_t delta = 0;
    for (size_t j = begin; j < end;) {
        size_t continued = 0;
        size_t continuedPos = 0;
        if (haveDelta) {
            const int64_t op = static_cast<int64_t>(j) + delta;
            if (op >= 0 && static_cast<uint64_t>(op) < oldSize) {
                continuedPos = static_cast<size_t>(op);
                continued = CommonPrefix(oldBytes + continuedPos, oldSize - continuedPos,
                                         newBytes + j, end - j);
            }
        }
        // The longest-reaching match through j among the next windows.
        size_t bestStart = 0, bestEnd = 0, bestOld = 0;
        const size_t floor = floorOf();
        for (size_t t = j; t < j + kStep && t < end; ++t) {
            const TSeed& seed = seedAt(t);
            const size_t start = std::max(seed.start, floor);
            if (seed.end <= j || start > j || seed.end <= bestEnd) continue;
            bestStart = start;
            bestEnd = seed.end;
            bestOld = seed.oldPos + (start - seed.start);
        }
        if (continued >= minContinue &&
            continued + continueSlack >= bestEnd - std::min(bestEnd, j)) {
            matches.push_back({static_cast<uint32_t>(j), static_cast<uint32_t>(continuedPos),
                               static_cast<uint32_t>(continued)});
            j += continued;
            covered = j;
        } else if (bestEnd > j) {
            while (!matches.empty() && matches.back().newPos >= bestStart) matches.pop_back();
            if (!matches.empty() && matches.back().newPos + matches.back().length > bestStart) {
                matches.back().length = static_cast<uint32_t>(bestStart - matches.back().newPos);
            }
            matches.push_back({static_cast<uint32_t>(bestStart), static_cast<uint32_t>(bestOld),
                               static_cast<uint32_t>(bestEnd - bestStart)});
            delta = static_cast<int64_t>(bestOld) - static_cast<int64_t>(bestStart);
            haveDelta = true;
            j = bestEnd;
            covered = j;
        } else {
            ++j;
        }
    }
    return matches;
}

std::vector<TMatch> TLongMatchIndex::FindMatches(
    std::span<const uint8_t> newData, size_t minContinue, size_t continueSlack, unsigned threads,
    const std::function<void(size_t)>& releaseNew) const {
    const size_t pieces = (newData.size() + kPiece - 1) / kPiece;
    std::vector<std::vector<TMatch>> found(pieces);
    // A piece starts without the alignment the one before it ended on, and in
    // repeated content its first match can take another place of the same
    // bytes. As the pieces are done, in order, each is given the chance the
    // parse of the whole would have had: the previous alignment continued
    // from its start wins as it would anywhere else.
    bool havePrevious = false;
    int64_t previousDelta = 0;
    size_t previousEnd = 0;
    const auto stitch = [&](std::vector<TMatch>& piece, size_t begin, size_t end) {
        if (!havePrevious || previousEnd != begin) return;
        if (!piece.empty() && piece[0].newPos == begin && piece[0].Delta() == previousDelta) return;
        const int64_t op = static_cast<int64_t>(begin) + previousDelta;
        if (op < 0 || static_cast<uint64_t>(op) >= data_.size()) return;
        const auto oldPos = static_cast<size_t>(op);
        const size_t continued = CommonPrefix(data_.data() + oldPos, data_.size() - oldPos,
                                              newData.data() + begin, end - begin);
        const size_t first = !piece.empty() && piece[0].newPos == begin ? piece[0].length : 0;
        if (continued < minContinue || continued + continueSlack < first) return;
        const size_t cut = begin + continued;
        std::vector<TMatch> stitched = {{static_cast<uint32_t>(begin),
                                         static_cast<uint32_t>(oldPos),
                                         static_cast<uint32_t>(continued)}};
        for (const TMatch& m : piece) {
            if (m.newPos + m.length <= cut) continue;
            if (m.newPos >= cut) {
                stitched.push_back(m);
            } else {
                const uint32_t skip = static_cast<uint32_t>(cut - m.newPos);
                stitched.push_back({m.newPos + skip, m.oldPos + skip, m.length - skip});
            }
        }
        piece.swap(stitched);
    };
    // A piece reads the new content from its start on (a window at its end
    // reaches a little into the next one), so once the pieces up to k are
    // done and stitched nothing below the next piece's start is read again.
    ParallelFor(
        pieces, threads,
        [&](size_t k) {
            const size_t begin = k * kPiece;
            const size_t end = std::min(newData.size(), begin + kPiece);
            found[k] = FindInPiece(newData, begin, end, minContinue, continueSlack);
        },
        [&](size_t k) {
            const size_t begin = k * kPiece;
            const size_t end = std::min(newData.size(), begin + kPiece);
            stitch(found[k], begin, end);
            if (!found[k].empty()) {
                havePrevious = true;
                previousDelta = found[k].back().Delta();
                previousEnd = found[k].back().newPos + found[k].back().length;
            }
            if (releaseNew) releaseNew(end);
        });
    size_t total = 0;
    for (const std::vector<TMatch>& f : found) total += f.size();
    std::vector<TMatch> matches;
    matches.reserve(total);
    for (std::vector<TMatch>& f : found) {
        matches.insert(matches.end(), f.begin(), f.end());
        std::vector<TMatch>().swap(f);
    }
    return matches;
}

}  // namespace lh::tool
