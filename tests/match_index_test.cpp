// The matcher of big files: its operations must rebuild the new content
// exactly, find the long copies, not depend on the thread count, and take
// over from the suffix array exactly at the threshold.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <string>

#include "build/delta.h"
#include "build/match_index.h"

namespace lh::tool {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes RandomBytes(std::mt19937& rng, size_t size, int alphabet = 256) {
    TBytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng() % static_cast<unsigned>(alphabet));
    return out;
}

// The old content with count edits: overwritten bytes, insertions of new
// bytes or of old bytes from elsewhere, deletions, in the proportions of
// scripts/make-big-pair.sh.
TBytes Edited(const TBytes& oldData, std::mt19937& rng, int count, size_t largest) {
    TBytes out = oldData;
    for (int e = 0; e < count && !out.empty(); ++e) {
        const size_t at = rng() % out.size();
        const size_t n = 1 + rng() % largest;
        const auto pos = out.begin() + static_cast<ptrdiff_t>(at);
        switch (rng() % 4) {
            case 0:
                for (size_t i = at; i < std::min(out.size(), at + n % 200); ++i) {
                    out[i] = static_cast<uint8_t>(rng());
                }
                break;
            case 1: {
                const TBytes piece = RandomBytes(rng, n);
                out.insert(pos, piece.begin(), piece.end());
                break;
            }
            case 2:
                out.erase(pos, pos + static_cast<ptrdiff_t>(std::min(n, out.size() - at)));
                break;
            default: {
                const size_t from = rng() % oldData.size();
                const size_t len = std::min(n, oldData.size() - from);
                out.insert(pos, oldData.begin() + static_cast<ptrdiff_t>(from),
                           oldData.begin() + static_cast<ptrdiff_t>(from + len));
            }
        }
    }
    return out;
}

TDeltaOptions IndexOptions(unsigned threads = 3) {
    TDeltaOptions options;
    options.indexThreshold = 0;
    options.threads = threads;
    return options;
}

void ExpectRebuilds(const TBytes& oldData, const TBytes& newData, const TDeltaOptions& options) {
    const std::vector<TDeltaOp> ops = ComputeDelta(oldData, newData, {}, options);
    EXPECT_EQ(ApplyDelta(oldData, newData, ops), newData);
    size_t built = 0;
    for (const TDeltaOp& op : ops) {
        EXPECT_GT(op.length, 0u);
        if (op.kind == TDeltaOpKind::Write) {
            EXPECT_LE(op.from + op.length, built);
        } else {
            if (op.kind == TDeltaOpKind::Append) {
                EXPECT_EQ(op.from, built);
            }
            built += op.length;
        }
    }
}

TEST(LongMatchIndex, RoundTripsOnEdgeAndEditedInputs) {
    std::mt19937 rng(14);
    const TBytes some = RandomBytes(rng, 5000);
    const TBytes shortOld = RandomBytes(rng, TLongMatchIndex::kWindow - 1);
    const TBytes repeated = [&] {  // a period of 4 KiB, as in padded archives
        const TBytes period = RandomBytes(rng, 4096);
        TBytes out;
        for (int i = 0; i < 64; ++i) out.insert(out.end(), period.begin(), period.end());
        return out;
    }();
    const TBytes fewSymbols = RandomBytes(rng, 200000, 3);
    const struct {
        const char* name;
        TBytes oldData, newData;
    } cases[] = {
        {"both empty", {}, {}},
        {"empty old", {}, some},
        {"empty new", some, {}},
        {"same", some, some},
        {"old shorter than a window", shortOld, some},
        {"zeros grown", TBytes(100000, 0), TBytes(150000, 0)},
        {"repeated content edited", repeated, Edited(repeated, rng, 30, 3000)},
        {"three symbols edited", fewSymbols, Edited(fewSymbols, rng, 40, 2000)},
        {"random edited", some, Edited(some, rng, 10, 300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRebuilds(c.oldData, c.newData, IndexOptions());
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const TBytes oldData = RandomBytes(rng, 1 + rng() % 300000, round % 4 == 0 ? 4 : 256);
        ExpectRebuilds(oldData, Edited(oldData, rng, static_cast<int>(rng() % 40), 5000),
                       IndexOptions(1 + static_cast<unsigned>(round) % 4));
    }
}

// What the index is for: long stretches of the old content, moved and cut
// by a few edits, come out as few copies, however they lie in the pieces.
TEST(LongMatchIndex, FindsTheLongCopiesAcrossPieces) {
    std::mt19937 rng(15);
    const TBytes oldData = RandomBytes(rng, 2 * TLongMatchIndex::kPiece + 12345);
    TBytes newData(oldData.begin() + 1000, oldData.end());  // every alignment moves
    newData.insert(newData.begin() + 5000000, 700, 0x55);
    const TBytes tail(oldData.begin() + 100, oldData.begin() + 1100);
    newData.insert(newData.end(), tail.begin(), tail.end());  // moved to the end
    const std::vector<TDeltaOp> ops = ComputeDelta(oldData, newData, {}, IndexOptions());
    EXPECT_EQ(ApplyDelta(oldData, newData, ops), newData);
    EXPECT_EQ(CopiedBytes(ops), newData.size() - 700);
    EXPECT_LE(ops.size(), 5u);  // copy, append, copy, copy (+ one at most)
}

TEST(LongMatchIndex, ResultDoesNotDependOnTheThreadCount) {
    std::mt19937 rng(16);
    // Pieces of the search and of the index: several of each, and repeated
    // content where a piece's first window has more than one place to go.
    TBytes oldData = RandomBytes(rng, 2 * TLongMatchIndex::kPiece + 777);
    oldData.insert(oldData.end(), oldData.begin() + 3000000, oldData.begin() + 7000000);
    const TBytes newData = Edited(oldData, rng, 60, 40000);
    const std::vector<TDeltaOp> one = ComputeDelta(oldData, newData, {}, IndexOptions(1));
    EXPECT_EQ(ApplyDelta(oldData, newData, one), newData);
    for (const unsigned threads : {2u, 5u, 16u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(ComputeDelta(oldData, newData, {}, IndexOptions(threads)), one);
    }
}

TEST(LongMatchIndex, TakesOverAtTheThreshold) {
    std::mt19937 rng(17);
    const TBytes base = RandomBytes(rng, 50000, 16);
    const TBytes oldData = Edited(base, rng, 20, 500);
    const TBytes newData = Edited(oldData, rng, 30, 800);
    TDeltaOptions suffixArray;
    suffixArray.indexThreshold = SIZE_MAX;
    const std::vector<TDeltaOp> bySuffixArray = ComputeDelta(oldData, newData, {}, suffixArray);
    const std::vector<TDeltaOp> byIndex = ComputeDelta(oldData, newData, {}, IndexOptions());
    ASSERT_NE(bySuffixArray, byIndex);  // else the case shows nothing
    TDeltaOptions at;
    at.indexThreshold = oldData.size();
    EXPECT_EQ(ComputeDelta(oldData, newData, {}, at), byIndex);
    at.indexThreshold = oldData.size() + 1;
    EXPECT_EQ(ComputeDelta(oldData, newData, {}, at), bySuffixArray);
}

// A container's directory of fixed-size entries after a repack: every
// position field changed, and two entries moved to the end, so that the
// entries behind each sit 16 bytes from their old place. Exact matches there
// are 12 bytes (size and name), below the 16 a new alignment needs; the
// approximate runs copy the entries at their shifted places and write the
// positions, where the parse alone writes or appends them whole.
TEST(Delta, ShiftedDirectoryEntriesAreCopiedWithTheirFieldsWritten) {
    std::mt19937 rng(18);
    const TBytes body = RandomBytes(rng, 60000, 64);
    const auto directory = [&](const std::vector<int>& order, uint32_t shift) {
        TBytes out;
        for (const int i : order) {
            const auto u = static_cast<uint32_t>(i);
            const uint32_t size = (u * 2654435761u) >> 12;  // sizes of no pattern
            const uint32_t fields[2] = {u * 70001 + (u > 900 ? shift : 0), size};
            for (const uint32_t f : fields) {
                for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(f >> (8 * b)));
            }
            const std::string name = "LUMP" + std::to_string(10000 + i).substr(1);
            out.insert(out.end(), name.begin(), name.end());
        }
        return out;
    };
    std::vector<int> order(2000);
    for (int i = 0; i < 2000; ++i) order[static_cast<size_t>(i)] = i;
    TBytes oldData = body;
    const TBytes oldDirectory = directory(order, 0);
    oldData.insert(oldData.end(), oldDirectory.begin(), oldDirectory.end());
    order.erase(order.begin() + 1200);
    order.erase(order.begin() + 500);
    order.push_back(500);
    order.push_back(1200);
    TBytes newData = body;
    newData.insert(newData.begin() + 30000, 37, 'x');
    const TBytes newDirectory = directory(order, 37);
    newData.insert(newData.end(), newDirectory.begin(), newDirectory.end());

    const auto packed = [&](bool approximate) {
        TDeltaOptions options;
        options.approximateRuns = approximate;
        TFilePlan plan;
        plan.action = TFileAction::Rebuild;
        plan.ops = ComputeDelta(oldData, newData, {}, options);
        EXPECT_EQ(ApplyDelta(oldData, newData, plan.ops), newData);
        TBytes records;
        AppendFileRecords(records, "\\f", plan, newData);
        return EstimateCompressedSize(records);
    };
    const size_t with = packed(true);
    const size_t without = packed(false);
    EXPECT_LT(with * 10, without * 8) << with << " against " << without;
}

}  // namespace
}  // namespace lh::tool
