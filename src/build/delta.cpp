#include "build/delta.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>

#include "base/byte_order.h"
#include "base/parallel_for.h"
#include "build/match_index.h"
#include "build/patch_stream_writer.h"
#include "build/suffix_array.h"
#include "lh5/encode/lh5_encoder.h"

namespace lh::tool {

namespace {

// A copy of one alignment over newData[newStart..newEnd); the bytes inside
// that differ from the old content are patched by write records.
struct TRun {
    int64_t delta;
    size_t newStart;
    size_t newEnd;
};

size_t CommonPrefix(std::span<const uint8_t> a, size_t aPos, std::span<const uint8_t> b,
                    size_t bPos) {
    const size_t limit = std::min(a.size() - aPos, b.size() - bPos);
    size_t i = 0;
    while (i < limit && a[aPos + i] == b[bPos + i]) ++i;
    return i;
}

// Candidate positions of the old content by a hash of their first minMatch
// bytes, newest first in each chain.
class THashIndex {
public:
    THashIndex(std::span<const uint8_t> data, size_t keyLength)
        : data_(data), keyLength_(std::max<size_t>(keyLength, 4)) {
        if (data.size() < keyLength_) return;
        size_t bits = 10;
        while (bits < 24 && (size_t{1} << bits) < data.size()) ++bits;
        bits_ = bits;
        head_.assign(size_t{1} << bits, -1);
        next_.assign(data.size() - keyLength_ + 1, -1);
        for (size_t p = 0; p < next_.size(); ++p) {
            const size_t h = Hash(p);
            next_[p] = head_[h];
            head_[h] = static_cast<int32_t>(p);
        }
    }

    size_t FindLongest(std::span<const uint8_t> pattern, size_t& matchPos) const {
        constexpr int kMaxChain = 64;
        matchPos = 0;
        if (head_.empty() || pattern.size() < keyLength_) return 0;
        size_t best = 0;
        int chain = 0;
        for (int32_t p = head_[HashOf(pattern.data())]; p >= 0 && chain < kMaxChain;
             p = next_[static_cast<size_t>(p)], ++chain) {
            const auto pos = static_cast<size_t>(p);
            const size_t limit = std::min(data_.size() - pos, pattern.size());
            size_t len = 0;
            while (len < limit && data_[pos + len] == pattern[len]) ++len;
            if (len > best) {
                best = len;
                matchPos = pos;
            }
        }
        return best >= keyLength_ ? best : 0;
    }

private:
    size_t HashOf(const uint8_t* p) const {
        uint64_t h = 0;
        for (size_t i = 0; i < keyLength_; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
        return static_cast<size_t>((h ^ (h >> 29)) * 0x9E3779B97F4A7C15ull >> (64 - bits_));
    }
    size_t Hash(size_t pos) const { return HashOf(data_.data() + pos); }

    std::span<const uint8_t> data_;
    size_t keyLength_;
    size_t bits_ = 10;
    std::vector<int32_t> head_;
    std::vector<int32_t> next_;
};

// A polynomial hash of a window of bytes that rolls forward one byte at a time.
class TRollingHash {
public:
    static constexpr uint64_t kBase = 0x100000001B3ull;

    explicit TRollingHash(size_t window) : window_(window) {
        for (size_t i = 1; i < window; ++i) topPower_ *= kBase;
    }
    uint64_t Start(const uint8_t* p) {
        value_ = 0;
        for (size_t i = 0; i < window_; ++i) value_ = value_ * kBase + p[i];
        return value_;
    }
    // Drops out and takes in: the window moves one byte on.
    uint64_t Roll(uint8_t out, uint8_t in) {
        value_ = (value_ - out * topPower_) * kBase + in;
        return value_;
    }

private:
    size_t window_;
    uint64_t topPower_ = 1;
    uint64_t value_ = 0;
};

// The set of the old content's windows of minMatch bytes as a bit per hash
// bucket (2 to 4 bits per old byte; about one in three absent windows passes). A position of the
// new content whose window is not in it cannot start a copy at a new alignment, so the costly
// search is skipped there: in long runs of new text that is nearly every
// position, and each search would cost a chain of cache misses.
class TWindowFilter {
public:
    TWindowFilter(std::span<const uint8_t> data, size_t window) {
        if (data.size() < window) return;
        size_t bits = 16;
        while (bits < 34 && (size_t{1} << bits) < data.size() * 2) ++bits;
        shift_ = 64 - static_cast<int>(bits);
        bits_.assign((size_t{1} << bits) / 64, 0);
        TRollingHash hash(window);
        uint64_t h = hash.Start(data.data());
        for (size_t p = 0;; ++p) {
            Set(h);
            if (p + window >= data.size()) break;
            h = hash.Roll(data[p], data[p + window]);
        }
    }
    bool Empty() const { return bits_.empty(); }
    bool MayHold(uint64_t h) const {
        const size_t slot = Slot(h);
        return (bits_[slot / 64] >> (slot % 64)) & 1;
    }

private:
    size_t Slot(uint64_t h) const {
        return static_cast<size_t>((h * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void Set(uint64_t h) {
        const size_t slot = Slot(h);
        bits_[slot / 64] |= uint64_t{1} << (slot % 64);
    }

    int shift_ = 48;
    std::vector<uint64_t> bits_;
};

// Greedy parse of the new content into exact matches; longestAt(pos, matchPos)
// gives the longest match of newData[pos..] in the old content.
template <typename TLongest>
std::vector<TMatch> FindMatches(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                                TLongest&& longestAt, const TDeltaOptions& options) {
    std::vector<TMatch> matches;
    bool haveDelta = false;
    int64_t delta = 0;
    const size_t window = std::max<size_t>(options.minMatch, 1);
    const TWindowFilter filter(oldData, window);
    TRollingHash rolling(window);
    uint64_t h = 0;
    size_t hashedAt = SIZE_MAX;  // where the rolling window starts
    // True when the window at pos may occur in the old content.
    const auto mayMatch = [&](size_t pos) {
        if (filter.Empty() || pos + window > newData.size()) return false;
        if (hashedAt == SIZE_MAX || pos < hashedAt || pos - hashedAt > window) {
            h = rolling.Start(newData.data() + pos);
            hashedAt = pos;
        }
        while (hashedAt < pos) {
            h = rolling.Roll(newData[hashedAt], newData[hashedAt + window]);
            ++hashedAt;
        }
        return filter.MayHold(h);
    };
    constexpr size_t kReleaseStep = size_t{1} << 20;
    size_t released = 0;
    size_t i = 0;
    while (i < newData.size()) {
        // Matches read forward from i only; the rolling window starts at i.
        if (options.releaseNew && i - released >= kReleaseStep) {
            released = i;
            options.releaseNew(i);
        }
        size_t continued = 0;
        size_t continuedPos = 0;
        if (haveDelta) {
            const int64_t op = static_cast<int64_t>(i) + delta;
            if (op >= 0 && static_cast<uint64_t>(op) < oldData.size()) {
                continuedPos = static_cast<size_t>(op);
                continued = CommonPrefix(oldData, continuedPos, newData, i);
            }
        }
        size_t matchPos = 0;
        // Without the window in the old content no match reaches minMatch;
        // a continuation then competes with nothing longer than itself.
        const size_t longest = mayMatch(i) ? longestAt(i, matchPos) : 0;
        if (continued >= options.minContinue && continued + options.continueSlack >= longest) {
            matches.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(continuedPos),
                               static_cast<uint32_t>(continued)});
            i += continued;
        } else if (longest >= options.minMatch) {
            matches.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(matchPos),
                               static_cast<uint32_t>(longest)});
            delta = static_cast<int64_t>(matchPos) - static_cast<int64_t>(i);
            haveDelta = true;
            i += longest;
        } else {
            ++i;
        }
    }
    return matches;
}

// Entries of a container that moved by a few bytes against their neighbours
// (one taken out of a directory of fixed-size entries, say) leave the new
// content equal to the old one at a shifted alignment except for a field or
// two in every entry: exact matches there are shorter than minMatch, and the
// parse takes the stretch as literal bytes or as writes over the previous
// alignment. Between the solid matches (kSolid bytes or more), this pass
// takes blocks of kBlock bytes and for each the alignment under which most
// of its bytes agree, among the previous block's and those of seeds of kSeed
// bytes (the longest match at every kSeedStep-th position). Blocks of one
// alignment in a row where at least three quarters of the bytes agree form a
// run, taken when it spans kShortestRun bytes or more (shorter ones, in texts
// mostly, are chance) and its equal bytes outweigh the short matches at other
// alignments it covers; its equal pieces of kPiece bytes or more become
// matches in their place. Merging them into one copy with write records for the differing
// bytes is then MergeMatches' choice.
template <typename TLongest>
std::vector<TMatch> AddApproximateRuns(std::span<const uint8_t> oldData,
                                       std::span<const uint8_t> newData,
                                       const std::vector<TMatch>& matches, TLongest&& longestAt) {
    constexpr size_t kSolid = 32;
    constexpr size_t kBlock = 64;
    constexpr size_t kSeed = 8;
    constexpr size_t kSeedStep = 4;
    constexpr size_t kPiece = 4;
    constexpr size_t kShortestRun = 256;
    std::vector<TMatch> out;
    out.reserve(matches.size());
    const auto same = [&](size_t pos, int64_t delta) {
        const int64_t op = static_cast<int64_t>(pos) + delta;
        return op >= 0 && static_cast<uint64_t>(op) < oldData.size() &&
               oldData[static_cast<size_t>(op)] == newData[pos];
    };
    const auto countSame = [&](size_t from, size_t to, int64_t delta) {
        size_t n = 0;
        for (size_t q = from; q < to; ++q) n += same(q, delta) ? size_t{1} : size_t{0};
        return n;
    };
    struct TRunFound {
        size_t start, end;
        int64_t delta;
        size_t equal;
    };
    std::vector<TRunFound> runs;
    std::vector<int64_t> candidates;
    // The stretch between solid matches: [gapStart, gapEnd), its short
    // matches matches[first..last).
    const auto doGap = [&](size_t gapStart, size_t gapEnd, size_t first, size_t last) {
        if (gapEnd - gapStart < kBlock) {
            out.insert(out.end(), matches.begin() + static_cast<ptrdiff_t>(first),
                       matches.begin() + static_cast<ptrdiff_t>(last));
            return;
        }
        runs.clear();
        bool havePrevious = false;
        int64_t previous = 0;
        for (size_t block = gapStart; block < gapEnd; block += kBlock) {
            const size_t blockEnd = std::min(gapEnd, block + kBlock);
            candidates.clear();
            if (havePrevious) candidates.push_back(previous);
            for (size_t pos = block; pos + kSeed <= blockEnd; pos += kSeedStep) {
                size_t matchPos = 0;
                if (longestAt(pos, matchPos) < kSeed) continue;
                const int64_t delta = static_cast<int64_t>(matchPos) - static_cast<int64_t>(pos);
                if (std::find(candidates.begin(), candidates.end(), delta) == candidates.end()) {
                    candidates.push_back(delta);
                }
            }
            size_t bestEqual = 0;
            int64_t best = 0;
            for (const int64_t delta : candidates) {
                const size_t equal = countSame(block, blockEnd, delta);
                if (equal > bestEqual) {
                    bestEqual = equal;
                    best = delta;
                }
            }
            havePrevious = 4 * bestEqual >= 3 * (blockEnd - block);
            if (!havePrevious) continue;
            previous = best;
            if (!runs.empty() && runs.back().end == block && runs.back().delta == best) {
                runs.back().end = blockEnd;
                runs.back().equal += bestEqual;
            } else {
                runs.push_back({block, blockEnd, best, bestEqual});
            }
        }
        size_t next = first;  // short matches not yet passed on
        for (TRunFound& run : runs) {
            // The short matches at other alignments it would displace must be
            // worth less, and it never cuts into one that reaches past it.
            size_t displaced = 0;
            for (size_t k = next; k < last && matches[k].newPos < run.end; ++k) {
                const size_t a = std::max<size_t>(matches[k].newPos, run.start);
                const size_t b = std::min<size_t>(matches[k].newPos + matches[k].length, run.end);
                if (a < b && matches[k].Delta() != run.delta) displaced += b - a;
            }
            if (run.end - run.start < kShortestRun || 4 * run.equal < 5 * displaced) continue;
            while (next < last && matches[next].newPos + matches[next].length <= run.start) {
                out.push_back(matches[next++]);
            }
            size_t start = run.start;
            if (!out.empty() && out.back().newPos + out.back().length > start) {
                start = out.back().newPos + out.back().length;
            }
            size_t end = run.end;
            for (size_t k = next; k < last && matches[k].newPos < run.end; ++k) {
                if (matches[k].newPos + matches[k].length > run.end) {
                    end = std::min<size_t>(end, matches[k].newPos);
                }
            }
            for (size_t q = start; q < end;) {
                if (!same(q, run.delta)) {
                    ++q;
                    continue;
                }
                size_t r = q;
                while (r < end && same(r, run.delta)) ++r;
                if (r - q >= kPiece) {
                    out.push_back({static_cast<uint32_t>(q),
                                   static_cast<uint32_t>(static_cast<int64_t>(q) + run.delta),
                                   static_cast<uint32_t>(r - q)});
                }
                q = r;
            }
            while (next < last && matches[next].newPos < end) ++next;
        }
        while (next < last) out.push_back(matches[next++]);
    };
    size_t gapStart = 0;
    size_t first = 0;
    for (size_t k = 0; k <= matches.size(); ++k) {
        if (k < matches.size() && matches[k].length < kSolid) continue;
        const size_t gapEnd = k < matches.size() ? matches[k].newPos : newData.size();
        doGap(gapStart, gapEnd, first, k);
        if (k == matches.size()) break;
        out.push_back(matches[k]);
        gapStart = matches[k].newPos + matches[k].length;
        first = k + 1;
    }
    return out;
}

// Calls emit(offset, length) for each write record needed to patch
// newData[begin..end) over the old content at the given alignment. Differing
// bytes closer together than a write record's header share one record.
template <typename TEmit>
void ForEachWrite(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, int64_t delta,
                  size_t begin, size_t end, TEmit&& emit) {
    size_t i = begin;
    while (i < end) {
        const auto oldPos = static_cast<size_t>(static_cast<int64_t>(i) + delta);
        if (oldData[oldPos] == newData[i]) {
            ++i;
            continue;
        }
        const size_t start = i;
        size_t last = i;  // last differing byte
        for (size_t j = i + 1; j < end && j - last <= kWriteRecordSize; ++j) {
            const auto op = static_cast<size_t>(static_cast<int64_t>(j) + delta);
            if (oldData[op] != newData[j]) last = j;
        }
        emit(start, last + 1 - start);
        i = last + 1;
    }
}

size_t WriteCost(std::span<const uint8_t> oldData, std::span<const uint8_t> newData, int64_t delta,
                 size_t begin, size_t end) {
    size_t cost = 0;
    ForEachWrite(oldData, newData, delta, begin, end,
                 [&](size_t, size_t length) { cost += kWriteRecordSize + length; });
    return cost;
}

// Joins matches of one alignment across the bytes between them when write
// records for the changed bytes cost less than the separate records.
std::vector<TRun> MergeMatches(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                               const std::vector<TMatch>& matches, const TDeltaOptions& options) {
    constexpr size_t kLookahead = 16;
    std::vector<TRun> runs;
    size_t idx = 0;
    while (idx < matches.size()) {
        TRun run{matches[idx].Delta(), matches[idx].newPos,
                 matches[idx].newPos + matches[idx].length};
        size_t next = idx + 1;
        for (;;) {
            size_t found = matches.size();
            for (size_t k = next; k < matches.size() && k < next + kLookahead; ++k) {
                if (matches[k].newPos - run.newEnd > options.maxMergeSpan) break;
                if (matches[k].Delta() == run.delta) {
                    found = k;
                    break;
                }
            }
            if (found == matches.size()) break;
            // Separate: the records of the matches in between, appends for
            // the gaps, and a new copy to resume the alignment.
            size_t separate = kCopyRecordSize;
            size_t pos = run.newEnd;
            for (size_t k = next; k <= found; ++k) {
                if (matches[k].newPos > pos) {
                    separate += kAppendRecordSize + (matches[k].newPos - pos);
                }
                if (k < found) separate += kCopyRecordSize;
                pos = matches[k].newPos + matches[k].length;
            }
            const size_t merged =
                WriteCost(oldData, newData, run.delta, run.newEnd, matches[found].newPos);
            if (merged > separate) break;
            run.newEnd = matches[found].newPos + matches[found].length;
            next = found + 1;
        }
        runs.push_back(run);
        idx = next;
    }
    return runs;
}

void PutOps(TByteSink& out, std::span<const TDeltaOp> ops, std::span<const uint8_t> newData);
std::vector<TDeltaOp> PreferAppends(std::span<const TDeltaOp> ops, std::span<const uint8_t> newData,
                                    unsigned threads);

}  // namespace

namespace {

// The operations of a list of matches: merged runs, the bytes between them
// appended.
std::vector<TDeltaOp> OpsOf(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                            const std::vector<TMatch>& matches, const TDeltaOptions& options) {
    const std::vector<TRun> runs = MergeMatches(oldData, newData, matches, options);

    std::vector<TDeltaOp> ops;
    size_t built = 0;  // bytes of the new content the operations have produced
    const auto appendUpTo = [&](size_t end) {
        if (end <= built) return;
        if (!ops.empty() && ops.back().kind == TDeltaOpKind::Append) {
            ops.back().length += end - built;
        } else {
            ops.push_back({TDeltaOpKind::Append, built, end - built});
        }
        built = end;
    };
    for (const TRun& run : runs) {
        const size_t length = run.newEnd - run.newStart;
        const size_t writes = WriteCost(oldData, newData, run.delta, run.newStart, run.newEnd);
        // A short copy that costs more than its bytes as literals is dropped.
        if (kCopyRecordSize + writes >= length) continue;
        appendUpTo(run.newStart);
        ops.push_back({TDeltaOpKind::Copy,
                       static_cast<size_t>(static_cast<int64_t>(run.newStart) + run.delta),
                       length});
        ForEachWrite(oldData, newData, run.delta, run.newStart, run.newEnd,
                     [&](size_t offset, size_t count) {
                         ops.push_back({TDeltaOpKind::Write, offset, count});
                     });
        built = run.newEnd;
    }
    appendUpTo(newData.size());
    return ops;
}

}  // namespace

std::vector<TDeltaOp> ComputeDelta(std::span<const uint8_t> oldData,
                                   std::span<const uint8_t> newData, std::span<const int32_t> sa,
                                   const TDeltaOptions& options) {
    std::vector<TMatch> matches;
    std::vector<TMatch> approximate;  // with the approximate runs, when they add any
    if (options.matcher == TMatcher::Hash) {
        const THashIndex index(oldData, options.minMatch);
        matches = FindMatches(
            oldData, newData,
            [&](size_t pos, size_t& matchPos) {
                return index.FindLongest(newData.subspan(pos), matchPos);
            },
            options);
    } else if (sa.empty() && oldData.size() >= options.indexThreshold) {
        const TLongMatchIndex index(oldData, options.threads);
        matches = index.FindMatches(newData, options.minContinue, options.continueSlack,
                                    options.threads, options.releaseNew);
        if (options.releaseNew) options.releaseNew(newData.size());
    } else {
        const auto search = [&](auto&& longestAt) {
            matches = FindMatches(oldData, newData, longestAt, options);
            if (options.approximateRuns) {
                approximate = AddApproximateRuns(oldData, newData, matches, longestAt);
                if (approximate == matches) approximate.clear();
            }
        };
        if (!sa.empty() || oldData.empty()) {
            search([&](size_t pos, size_t& matchPos) {
                return FindLongestMatch(oldData, sa, newData.subspan(pos), matchPos);
            });
        } else {
            // The index is held only while the matches are searched.
            const TPackedSuffixArray packed = TPackedSuffixArray::Build(oldData);
            search([&](size_t pos, size_t& matchPos) {
                return FindLongestMatch(oldData, packed, newData.subspan(pos), matchPos);
            });
        }
        if (options.releaseNew) options.releaseNew(newData.size());
    }
    if (approximate.empty()) return OpsOf(oldData, newData, matches, options);
    // The approximate runs are kept when the records come out smaller with
    // them: in code with moved addresses they often cost a little more.
    std::vector<TDeltaOp> plain = OpsOf(oldData, newData, matches, options);
    std::vector<TDeltaOp> withRuns = OpsOf(oldData, newData, approximate, options);
    const auto packed = [&](std::vector<TDeltaOp>& ops) {
        TFilePlan plan;
        plan.action = TFileAction::Rebuild;
        plan.ops.swap(ops);
        std::vector<uint8_t> records;
        AppendFileRecords(records, "\\", plan, newData);
        plan.ops.swap(ops);
        return EstimateCompressedSize(records);
    };
    return packed(withRuns) < packed(plain) ? withRuns : plain;
}

std::vector<uint8_t> ApplyDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                                std::span<const TDeltaOp> ops) {
    std::vector<uint8_t> out;
    for (const TDeltaOp& op : ops) {
        const std::span<const uint8_t> source = op.kind == TDeltaOpKind::Copy ? oldData : newData;
        if (!FitsIn(source.size(), op.from, op.length)) {
            throw std::out_of_range("delta operation outside its source");
        }
        const auto first = source.begin() + static_cast<ptrdiff_t>(op.from);
        const auto last = first + static_cast<ptrdiff_t>(op.length);
        if (op.kind == TDeltaOpKind::Write) {
            if (out.size() < op.from + op.length) out.resize(op.from + op.length);
            std::copy(first, last, out.begin() + static_cast<ptrdiff_t>(op.from));
        } else {
            out.insert(out.end(), first, last);
        }
    }
    return out;
}

size_t CopiedBytes(std::span<const TDeltaOp> ops) {
    size_t total = 0;
    for (const TDeltaOp& op : ops) {
        if (op.kind == TDeltaOpKind::Copy) total += op.length;
    }
    return total;
}

const char* FileActionName(TFileAction action) {
    switch (action) {
        case TFileAction::Unchanged:
            return "unchanged";
        case TFileAction::Create:
            return "create";
        case TFileAction::Replace:
            return "replace";
        case TFileAction::Rebuild:
            return "rebuild";
    }
    return "?";
}

size_t EstimateCompressedSize(std::span<const uint8_t> data, unsigned threads) {
    if (data.empty()) return 0;
    // The payload's own compressor, in its fast parse: what a record costs
    // in the installer, give or take the optimal parse's few per cent.
    return EncodeLh5(data.data(), data.size(), {TLh5Level::kFast, threads}).size();
}

namespace {

// The estimate of a content of indexThreshold bytes or more: pieces of 4 MiB
// compressed on their own, on several threads. LH5's window of 8 KiB reaches
// nothing across pieces of megabytes, so the sum differs from one run over the
// whole by the pieces' block headers, a few hundred bytes in a gigabyte.
size_t EstimateSize(std::span<const uint8_t> data, const TDeltaOptions& options,
                    const std::function<void(size_t)>& release = {}) {
    if (data.size() < options.indexThreshold) {
        const size_t size = EstimateCompressedSize(data);
        if (release) release(data.size());
        return size;
    }
    constexpr size_t kPiece = size_t{4} << 20;
    const size_t pieces = (data.size() + kPiece - 1) / kPiece;
    std::vector<size_t> sizes(pieces);
    ParallelFor(
        pieces, options.threads,
        [&](size_t k) {
            sizes[k] = EstimateCompressedSize(
                data.subspan(k * kPiece).first(std::min(kPiece, data.size() - k * kPiece)));
        },
        [&](size_t k) {
            if (release) release(std::min(data.size(), (k + 1) * kPiece));
        });
    size_t total = 0;
    for (const size_t size : sizes) total += size;
    return total;
}

// Estimates what is written to it as EstimateSize does a content of the
// threshold or more, in pieces of 4 MiB, holding one piece per thread at a
// time and estimating them together.
class TPieceEstimateSink final : public TByteSink {
public:
    explicit TPieceEstimateSink(const TDeltaOptions& options)
        : options_(options), batch_(ThreadCount(options.threads)) {}
    using TByteSink::Write;
    void Write(const uint8_t* data, size_t size) override {
        count_ += size;
        while (size > 0) {
            if (pieces_.empty() || pieces_.back().size() == kPiece) {
                if (pieces_.size() == batch_) Estimate();
                pieces_.emplace_back();
                pieces_.back().reserve(kPiece);
            }
            std::vector<uint8_t>& piece = pieces_.back();
            const size_t n = std::min(size, kPiece - piece.size());
            piece.insert(piece.end(), data, data + n);
            data += n;
            size -= n;
        }
    }
    uint64_t Count() const { return count_; }
    // The estimate of everything written.
    size_t Finish() {
        Estimate();
        return total_;
    }

private:
    static constexpr size_t kPiece = size_t{4} << 20;
    void Estimate() {
        std::vector<size_t> sizes(pieces_.size());
        ParallelFor(pieces_.size(), options_.threads,
                    [&](size_t k) { sizes[k] = EstimateCompressedSize(pieces_[k]); });
        for (const size_t size : sizes) total_ += size;
        pieces_.clear();
    }

    const TDeltaOptions& options_;
    size_t batch_;
    std::vector<std::vector<uint8_t>> pieces_;
    uint64_t count_ = 0;
    size_t total_ = 0;
};

// The estimate of a content of indexThreshold bytes or more from one piece
// of 4 MiB in every 16, evenly spread, scaled to the whole.
size_t EstimateSampled(std::span<const uint8_t> data, const TDeltaOptions& options) {
    constexpr size_t kPiece = size_t{4} << 20;
    constexpr size_t kEvery = 16;
    const size_t pieces = data.size() / kPiece;
    const size_t taken = pieces / kEvery;
    if (taken == 0) return EstimateSize(data, options);
    std::vector<size_t> sizes(taken);
    ParallelFor(taken, options.threads, [&](size_t k) {
        sizes[k] = EstimateCompressedSize(data.subspan((k * kEvery + kEvery / 2) * kPiece, kPiece));
    });
    uint64_t total = 0;
    for (const size_t size : sizes) total += size;
    return static_cast<size_t>(total * data.size() / (uint64_t{taken} * kPiece));
}

// The estimate of a content no choice depends on, which only the report
// shows (a created file, or one whose old content is empty): whole below
// 1 MiB; from 1 MiB on, from one piece of 64 KiB in every eight, evenly
// spread, each coded after the 8 KiB before it, scaled to the whole. On a
// game tree's created files the sum came to 1.024 times the whole contents'
// estimates, at a third of the work.
size_t EstimateFromSample(std::span<const uint8_t> data, const TDeltaOptions& options) {
    constexpr size_t kPiece = size_t{64} << 10;
    constexpr size_t kEvery = 8;
    constexpr size_t kSampledFrom = size_t{1} << 20;
    if (data.size() < kSampledFrom) return EstimateSize(data, options, options.releaseNew);
    const size_t pieces = data.size() / kPiece;
    const size_t taken = std::max<size_t>(1, pieces / kEvery);
    const size_t every = pieces / taken;
    std::vector<size_t> sizes(taken);
    ParallelFor(taken, options.threads, [&](size_t k) {
        const size_t begin = (k * every + every / 2) * kPiece;
        sizes[k] = EncodedLh5PieceSize(data.data(), begin, begin + kPiece);
    });
    if (options.releaseNew) options.releaseNew(data.size());
    uint64_t total = 0;
    for (const size_t size : sizes) total += size;
    return static_cast<size_t>(total * data.size() / (uint64_t{taken} * kPiece));
}

}  // namespace

TFilePlan PlanFile(std::string_view name, const std::span<const uint8_t>* oldData,
                   std::span<const uint8_t> newData, const TDeltaOptions& options) {
    TFilePlan plan;
    if (oldData && oldData->size() == newData.size() &&
        std::equal(newData.begin(), newData.end(), oldData->begin())) {
        return plan;  // unchanged
    }
    plan.action = oldData ? TFileAction::Replace : TFileAction::Create;
    // The replacement is its record headers and the new content: estimated
    // without copying the content into a record buffer.
    plan.recordBytes =
        kFileRecordSize + name.size() + (newData.empty() ? 0 : kWriteRecordSize + newData.size());
    const size_t headers = plan.recordBytes - newData.size();
    // A big file is searched first: when its rebuild comes out at less than
    // half of what a sample of its content says the replacement would take,
    // the replacement's estimate over the whole content (seconds for a
    // gigabyte) cannot change the choice and is left at the sample's.
    if (!oldData || oldData->empty()) {
        // Nothing to copy from, nothing to choose: the replacement it is.
        plan.replaceEstimate = headers + EstimateFromSample(newData, options);
        return plan;
    }
    const bool big = newData.size() >= options.indexThreshold;
    if (!big) plan.replaceEstimate = headers + EstimateSize(newData, options, options.releaseNew);

    TFilePlan rebuild;
    rebuild.action = TFileAction::Rebuild;
    rebuild.ops =
        PreferAppends(ComputeDelta(*oldData, newData, {}, options), newData, options.threads);
    if (big) {
        // The records of a big file can carry most of its bytes: estimated as
        // they are written, a few pieces at a time.
        TPieceEstimateSink estimate(options);
        AppendFileRecords(estimate, name, rebuild, newData);
        rebuild.recordBytes = static_cast<size_t>(estimate.Count());
        rebuild.rebuildEstimate = estimate.Finish();
        if (options.releaseNew) options.releaseNew(newData.size());
    } else {
        std::vector<uint8_t> encoded;
        AppendFileRecords(encoded, name, rebuild, newData);
        rebuild.recordBytes = encoded.size();
        rebuild.rebuildEstimate = EstimateSize(encoded, options);
    }
    if (big) {
        plan.replaceEstimate = headers + EstimateSampled(newData, options);
        if (CopiedBytes(rebuild.ops) == 0 || rebuild.rebuildEstimate >= plan.replaceEstimate / 2) {
            plan.replaceEstimate = headers + EstimateSize(newData, options, options.releaseNew);
        }
    }
    rebuild.replaceEstimate = plan.replaceEstimate;
    // A rebuild without a single copy needs the old file for nothing: the
    // replacement is as small and does not depend on it.
    if (CopiedBytes(rebuild.ops) > 0 && rebuild.rebuildEstimate < plan.replaceEstimate) {
        return rebuild;
    }
    plan.rebuildEstimate = rebuild.rebuildEstimate;
    return plan;
}

namespace {

// The carried bytes of an operation; throws std::out_of_range when they lie
// outside the new content.
std::span<const uint8_t> Carried(std::span<const uint8_t> newData, size_t from, size_t length) {
    if (!FitsIn(newData.size(), from, length)) {
        throw std::out_of_range("record data outside the new content");
    }
    return newData.subspan(from, length);
}

void PutOps(TByteSink& out, std::span<const TDeltaOp> ops, std::span<const uint8_t> newData) {
    for (const TDeltaOp& op : ops) {
        switch (op.kind) {
            case TDeltaOpKind::Copy:
                PutCopyRecord(out, RecordField(op.from), RecordField(op.length));
                break;
            case TDeltaOpKind::Append:
                PutAppendRecord(out, Carried(newData, op.from, op.length));
                break;
            case TDeltaOpKind::Write:
                PutWriteRecord(out, RecordField(op.from), Carried(newData, op.from, op.length));
                break;
        }
    }
}

// Short copies of a rebuilt file can cost more in the payload than the bytes
// they stand for: a copy record's offset and length look random to the
// compressor, while the bytes themselves often repeat what comes just before
// them in the new file (pictures of the same cells with other noise, say).
// Stretch by stretch of the new content (kStretch bytes or a little more,
// cut between a copy's writes and the next operation), the records are
// estimated as they are and with every copy shorter than a candidate length
// turned into appended bytes (its writes go with it: the appended bytes are
// the new content), and the smallest is kept. Stretches without a short copy
// are kept as they are without an estimate. The stretches are weighed on
// several threads; the result does not depend on their number.
constexpr size_t kStretch = size_t{32} << 10;
constexpr size_t kCandidates[] = {64, 320, 1024};
constexpr size_t kLongestCandidate = 1024;

// One stretch of the operations.
struct TStretch {
    size_t first, count;  // its operations
    size_t built;         // where in the new content the first one starts
    bool hasShortCopy;
    std::vector<TDeltaOp> best;  // when hasShortCopy
};

// Adds op to out, joining an append to an append that ends where it starts.
void PutJoined(std::vector<TDeltaOp>& out, const TDeltaOp& op) {
    if (op.kind == TDeltaOpKind::Append && !out.empty() &&
        out.back().kind == TDeltaOpKind::Append && out.back().from + out.back().length == op.from) {
        out.back().length += op.length;
    } else {
        out.push_back(op);
    }
}

// Cuts the operations into stretches of about kStretch new bytes each.
std::vector<TStretch> CutStretches(std::span<const TDeltaOp> ops) {
    std::vector<TStretch> stretches;
    for (size_t i = 0, built = 0; i < ops.size();) {
        size_t j = i;
        size_t end = built;
        bool hasShortCopy = false;
        while (j < ops.size() && (end - built < kStretch || ops[j].kind == TDeltaOpKind::Write)) {
            if (ops[j].kind != TDeltaOpKind::Write) {
                hasShortCopy |=
                    ops[j].kind == TDeltaOpKind::Copy && ops[j].length < kLongestCandidate;
                end += ops[j].length;
            }
            ++j;
        }
        stretches.push_back({i, j - i, built, hasShortCopy, {}});
        i = j;
        built = end;
    }
    return stretches;
}

// The stretch (starting at built in the new content) with every copy shorter
// than shorter, and the writes that patch it, turned into appended bytes.
void ShortCopiesAsAppends(std::span<const TDeltaOp> stretch, size_t built, size_t shorter,
                          std::vector<TDeltaOp>& variant) {
    variant.clear();
    size_t at = built;
    bool dropWrites = false;
    for (const TDeltaOp& op : stretch) {
        if (op.kind == TDeltaOpKind::Write) {
            if (!dropWrites) variant.push_back(op);
            continue;
        }
        dropWrites = op.kind == TDeltaOpKind::Copy && op.length < shorter;
        PutJoined(variant, dropWrites ? TDeltaOp{TDeltaOpKind::Append, at, op.length} : op);
        at += op.length;
    }
}

// The cheapest of the stretch as it is and its variants, by estimate.
std::vector<TDeltaOp> WeighStretch(std::span<const TDeltaOp> stretch, size_t built,
                                   std::span<const uint8_t> newData) {
    std::vector<uint8_t> encoded;
    const auto cost = [&](std::span<const TDeltaOp> some) {
        encoded.clear();
        TVectorSink sink(encoded);
        PutOps(sink, some, newData);
        return EstimateCompressedSize(encoded);
    };
    std::vector<TDeltaOp> best(stretch.begin(), stretch.end());
    size_t bestCost = cost(best);
    std::vector<TDeltaOp> variant;
    for (const size_t shorter : kCandidates) {
        ShortCopiesAsAppends(stretch, built, shorter, variant);
        if (variant == best) continue;
        const size_t variantCost = cost(variant);
        if (variantCost < bestCost) {
            bestCost = variantCost;
            best.swap(variant);
        }
    }
    return best;
}

std::vector<TDeltaOp> PreferAppends(std::span<const TDeltaOp> ops, std::span<const uint8_t> newData,
                                    unsigned threads) {
    std::vector<TStretch> stretches = CutStretches(ops);
    // Without a count asked for: one per processor, at most eight.
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    ParallelFor(stretches.size(), threads, [&](size_t k) {
        TStretch& st = stretches[k];
        if (st.hasShortCopy)
            st.best = WeighStretch(ops.subspan(st.first, st.count), st.built, newData);
    });

    std::vector<TDeltaOp> out;
    out.reserve(ops.size());
    for (const TStretch& st : stretches) {
        if (st.hasShortCopy) {
            for (const TDeltaOp& op : st.best) PutJoined(out, op);
        } else {
            for (const TDeltaOp& op : ops.subspan(st.first, st.count)) PutJoined(out, op);
        }
    }
    return out;
}
}  // namespace

void AppendFileRecords(std::vector<uint8_t>& out, std::string_view name, const TFilePlan& plan,
                       std::span<const uint8_t> newData) {
    TVectorSink sink(out);
    AppendFileRecords(sink, name, plan, newData);
}

void AppendFileRecords(TByteSink& out, std::string_view name, const TFilePlan& plan,
                       std::span<const uint8_t> newData) {
    if (plan.action == TFileAction::Unchanged) return;
    const bool rebuild = plan.action == TFileAction::Rebuild;
    PutFileRecord(out, name, rebuild ? 0 : RecordField(newData.size()), rebuild ? kRebuild : 0);
    if (!rebuild) {
        if (!newData.empty()) PutWriteRecord(out, 0, newData);
        return;
    }
    PutOps(out, plan.ops, newData);
}

}  // namespace lh::tool
