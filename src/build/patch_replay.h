// Replays a DATA stream against an old game tree without writing anything,
// to learn the size and CRC-32 of every file the patch would leave behind.
// lhpatch build runs it on each patch it writes and compares the result with
// the new tree.
//
// Each target is held as a piece table (a sparse overlay): an ordered list of
// ranges taken from an old file, from the DATA stream or reading as zeros.
// Copies append slices of the old copy's pieces, appends add a DATA piece,
// writes at any offset split and replace pieces, resizes cut or add a zero
// piece. No file content is held in memory: at the end each target's pieces
// are streamed from the old files and the DATA bytes through the checksum.
// Memory grows with the number of records, not with the file sizes.
//
// The records mean what they mean to the installer's engine, and are read
// by the engine's own reader (patch/patch_stream_reader.h), so that both take
// and refuse the same streams: the one old-copy slot, rebuild only of an
// existing file, copies that must lie inside the old copy, data that must lie
// inside the stream. As the engine checks the whole stream before it runs,
// a damaged stream is reported as such even when the old tree would stop the
// replay at an earlier record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "build/tree_diff.h"
#include "patch/patch_stream_reader.h"

namespace lh::tool {

// Why a replay failed.
enum class TReplayFault : uint8_t {
    Stream,    // the stream is damaged: the engine refuses it before the first write
    OldTree,   // the engine would stop at a record on this old tree
    TooLarge,  // a file would grow past the replay's size limit
    Read,      // an old file could not be read
};

class EReplayError : public std::runtime_error {
public:
    EReplayError(TReplayFault fault, const std::string& what)
        : std::runtime_error(what), fault_(fault) {}
    TReplayFault Fault() const { return fault_; }

private:
    TReplayFault fault_;
};

struct TReplayedFile {
    std::string name;  // as the last file record gave it (Windows-1250)
    uint64_t size = 0;
    uint32_t crc = 0;
};

// The old files a replay reads: names and sizes, and their bytes on demand.
class TOldFiles {
public:
    virtual ~TOldFiles() = default;
    virtual size_t Count() const = 0;
    virtual const std::string& Name(size_t index) const = 0;  // Windows-1250
    virtual uint64_t Size(size_t index) const = 0;
    // Reads count bytes at offset (inside the file); throws EReplayError.
    virtual void Read(size_t index, uint64_t offset, uint8_t* out, size_t count) = 0;
};

// The DATA stream a replay reads: in memory, or in a file read through a
// small cache (lhpatch build keeps its records on disk).
class TDataSource {
public:
    virtual ~TDataSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads count bytes at offset (inside the stream).
    virtual void Read(uint64_t offset, uint8_t* out, size_t count) = 0;
};

class TSpanDataSource final : public TDataSource {
public:
    explicit TSpanDataSource(std::span<const uint8_t> data) : data_(data) {}
    uint64_t Size() const override { return data_.size(); }
    void Read(uint64_t offset, uint8_t* out, size_t count) override;

private:
    std::span<const uint8_t> data_;
};

// Replays data against old files. Returns every file a file record named,
// sorted by name. A file that would grow past sizeLimit bytes is an
// EReplayError (for fuzzing: a write far out is cheap to state, costly to
// check). Of several faults, a damaged stream is the one reported.
std::vector<TReplayedFile> ReplayPatch(std::span<const uint8_t> data, TOldFiles& oldFiles,
                                       uint64_t sizeLimit = UINT64_MAX);
std::vector<TReplayedFile> ReplayPatch(TDataSource& data, TOldFiles& oldFiles,
                                       uint64_t sizeLimit = UINT64_MAX);

// The same against the tree at oldRoot (read only).
std::vector<TReplayedFile> ReplayPatch(std::span<const uint8_t> data,
                                       const std::filesystem::path& oldRoot);
std::vector<TReplayedFile> ReplayPatch(TDataSource& data, const std::filesystem::path& oldRoot);

// Compares a replay with the new tree: every file of the new tree must come
// out with its size and CRC-32, either from the replay or untouched from the
// old tree; a file only the old tree has must be untouched, or empty when the
// patch cuts it. Files are read a block at a time. Returns one line per
// difference (empty: all equal).
std::vector<std::string> CompareReplay(const std::vector<TReplayedFile>& replayed,
                                       const std::filesystem::path& oldRoot,
                                       const std::filesystem::path& newRoot);

}  // namespace lh::tool
