// The delta builder for one file: turns the old content and the new content
// into the copy, append and write records that rebuild the new file from the
// old one, and decides whether a file is better rebuilt, replaced whole or
// left alone.
//
// Record semantics it builds for (a rebuilt file): the file starts empty; a
// copy appends a range of the old content, an append appends literal bytes,
// a write overwrites (or extends) at any offset. All literal bytes of the
// operations are slices of the new content, so an operation list is small
// and carries no data of its own.
//
// Matching: a suffix array of the old content gives the longest match at each
// position of the new; a match that keeps the alignment of the previous copy
// is preferred unless another is clearly longer. Copies of one alignment that
// are separated by a few changed bytes are merged into one copy plus write
// records for the changed bytes, which is cheaper than copy, append, copy.
// Never touches files; the caller brings both contents in memory (a mapped
// file will do: the passes over the new content go forward and say, through
// TDeltaOptions::releaseNew, what they will not read again).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build/build_files.h"
#include "patch/patch_format.h"

namespace lh::tool {

enum class TDeltaOpKind : uint8_t { Copy, Append, Write };

// One operation. Copy: from is the offset in the old content. Append and
// Write: from is the position in the new content of the bytes carried, which
// is also the offset they land at in the rebuilt file.
struct TDeltaOp {
    TDeltaOpKind kind;
    size_t from;
    size_t length;

    bool operator==(const TDeltaOp&) const = default;
};

// How matches are found. The suffix array finds the longest match at every
// position; the hash index only matches of at least minMatch bytes among a
// bounded number of candidates. Kept for comparison (bench_delta).
enum class TMatcher : uint8_t { SuffixArray, Hash };

struct TDeltaOptions {
    TMatcher matcher = TMatcher::SuffixArray;
    // Shortest match that starts a copy at a new alignment.
    size_t minMatch = 16;
    // Shortest match accepted at the previous copy's alignment.
    size_t minContinue = 4;
    // A match at the previous alignment wins over one this much longer.
    size_t continueSlack = 8;
    // How far (in new bytes) a copy may be stretched over changed bytes to
    // reach the next match of its alignment.
    size_t maxMergeSpan = 4096;
    // Called now and then with a position of the new content below which the
    // pass under way reads nothing more; a later pass may start again from
    // the beginning. Lets a mapped new file drop its pages behind the search
    // while the old file's index is held. Does not change any result.
    std::function<void(size_t)> releaseNew;
    // Threads that weigh a rebuild's stretches and estimate its compressed
    // size; 0: one per processor (at most eight for the weighing). Does not
    // change any result.
    unsigned threads = 0;
};

// Computes the operations that rebuild newData from oldData. sa is the
// suffix array of oldData (BuildSuffixArray); pass it when one old content
// is diffed more than once, else leave it empty and one is built (with the
// suffix-array matcher).
std::vector<TDeltaOp> ComputeDelta(std::span<const uint8_t> oldData,
                                   std::span<const uint8_t> newData,
                                   std::span<const int32_t> sa = {},
                                   const TDeltaOptions& options = {});

// Runs operations on an empty file, the reference meaning of the records:
// copies read oldData, appends and writes take their bytes from newData.
// Throws std::out_of_range on a range outside either content.
std::vector<uint8_t> ApplyDelta(std::span<const uint8_t> oldData, std::span<const uint8_t> newData,
                                std::span<const TDeltaOp> ops);

// Sum of the lengths of the copy operations (what CopyTotal counts).
size_t CopiedBytes(std::span<const TDeltaOp> ops);

// What the patch does with one file of the new tree.
enum class TFileAction : uint8_t {
    Unchanged,  // no record
    Create,     // not in the old tree: file record, Length = size, one write
    Replace,    // file record without rebuild, Length = size, one write
    Rebuild,    // file record with rebuild, then the delta operations
};

const char* FileActionName(TFileAction action);

struct TFilePlan {
    TFileAction action = TFileAction::Unchanged;
    std::vector<TDeltaOp> ops;   // the records after the file record
    size_t recordBytes = 0;      // raw DATA bytes of this file's records
    size_t replaceEstimate = 0;  // estimated compressed size as a whole replacement
    size_t rebuildEstimate = 0;  // estimated compressed size as a rebuild (0: not tried)
};

// Size of data after compression by the payload's LH5 encoder in its fast
// parse (the optimal parse of the final payload gains a few per cent more).
// threads: parse threads, 0 for one per processor; the size is the same for
// every count.
size_t EstimateCompressedSize(std::span<const uint8_t> data, unsigned threads = 0);

// Chooses what to do with a file. name is the record name (Windows-1250);
// oldData is null for a file the old tree lacks. Rebuild is chosen only when
// its estimate is smaller than the whole replacement's.
TFilePlan PlanFile(std::string_view name, const std::span<const uint8_t>* oldData,
                   std::span<const uint8_t> newData, const TDeltaOptions& options = {});

// Appends the records of one file (file record and its operations) in the
// DATA stream's encoding (build/patch_stream_writer.h). The name must be 1 to
// kMaxRecordName bytes (std::length_error).
void AppendFileRecords(std::vector<uint8_t>& out, std::string_view name, const TFilePlan& plan,
                       std::span<const uint8_t> newData);
// The same into a sink, the new content's bytes passed on without a copy.
void AppendFileRecords(TByteSink& out, std::string_view name, const TFilePlan& plan,
                       std::span<const uint8_t> newData);

}  // namespace lh::tool
