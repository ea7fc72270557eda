// TLumStreams: the container of named streams that travels behind the
// installer's last PE section, and its loader.
//
// The payload is a flag byte (38: LH5-compressed, anything else: stored), then
// for a compressed payload the 4-byte uncompressed size and the bit stream, or
// for a stored one the container itself. The container is the signature
// 01..08, an int32 entry count and the entries (uint16 name length, name,
// int32 size, data). See docs/format.md.
//
// LoadFromStream keeps the container as one block it owns: the decoded bytes
// of a compressed payload, or the bytes behind the flag of a stored one.
// Every entry is a read-only view into that block, valid until the next
// successful load, Clear or the component's end; nothing is copied per stream
// until GetStream copies one out. A compressed payload is decoded while it is
// read, piece by piece, so its compressed bytes are never held whole.
//
// Open takes the file itself, for payloads of any size the format allows
// (a container up to 2 GiB - 1) in bounded memory: a container of at most
// kHeldContainer bytes is loaded as LoadFromStream does, a larger one is read
// only as far as the end of HEAD; Index reads the rest once, checking it, and
// keeps HEAD and the small entries; OpenStream hands out any entry as a
// TStreamSource that reads the file at an offset (stored) or decodes the
// payload again from its start (compressed).
//
// The component never writes to the stream it loads from and never reads
// beyond the data. It knows nothing of PE files (pe_image.h finds where the
// payload starts) and never compresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/corrupt_file.h"
#include "base/stream.h"
#include "payload/container_checksum.h"

namespace lh {

inline constexpr uint8_t kCompressedFlag = 38;
inline constexpr uint8_t kSignature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// The signature and the int32 entry count.
inline constexpr size_t kContainerHeaderSize = 12;
// The table holds five entries; a container that declares more is rejected.
inline constexpr int kMaxEntries = 5;
// Open loads a container of up to this many bytes whole, as LoadFromStream
// does; a larger one is read from the file as it is needed.
inline constexpr uint64_t kHeldContainer = 16u << 20;
// Of a container read from the file, Index keeps HEAD and every entry up to
// this size in memory (CRC, DONE and EXT, as lhpatch build writes them).
inline constexpr uint64_t kHeldEntry = 4u << 20;
// lhpatch build writes no HEAD larger than this: the installer holds HEAD
// whole from its start to its end.
inline constexpr uint64_t kMaxHeadSize = 8u << 20;

// Called by Index with the container's bytes in order, from its signature to
// the end of its last entry, each piece with its container offset.
using TContainerObserver = std::function<void(uint64_t offset, const uint8_t* bytes, size_t count)>;

class TLumStreams {
public:
    struct TEntry {
        std::string name;  // 8-bit, compared byte for byte
        // The bytes, when the component holds them (held): in its block or
        // kept by Index; else empty.
        std::span<const uint8_t> data;
        uint64_t offset = 0;  // of the data in the container
        uint64_t size = 0;
        bool held = true;
    };

    TLumStreams() = default;

    // Loads the payload from the stream's position to its end, replacing the
    // table. Throws ECorruptFile("File is corrupt.") on a damaged payload, with
    // a detail naming the check and an offset (from the payload start, or in
    // the container: see docs/format.md). A load that fails before or at the
    // signature keeps the previous table; one that fails while reading the
    // entries leaves it empty. Compressed changes only when the load succeeds.
    // A read error of the stream itself propagates as EStreamError, before
    // anything changes.
    //
    // A stored payload is read whole, at once. Of a compressed one the size
    // is read, the block of that size allocated (a failure is a corrupt
    // payload), and the bit stream decoded as it is read in pieces; reading
    // stops at the piece that completes the output, so bytes behind the bit
    // stream beyond that piece are never read. The peak is the decoded size
    // plus one read piece (DecodeStream), or the stored payload's size.
    void LoadFromStream(TStream& stream);

    // Loads the payload of file from its position to its end and keeps the
    // file for the reads that follow. A container of at most kHeldContainer
    // bytes is loaded as LoadFromStream loads it (Indexed() at once); of a
    // larger one the entries are read as far as the first one called HEAD
    // (or the last), HEAD kept in memory, and every check on the way made as
    // LoadFromStream makes it, with the same errors (the table then empty).
    // holdUpTo replaces kHeldContainer (tests read small payloads from the
    // file with it).
    void Open(std::unique_ptr<TStream> file, uint64_t holdUpTo = kHeldContainer);

    // Reads the container to its end once, checking all of it as
    // LoadFromStream does (for a compressed payload the whole bit stream
    // decoded), and fills the table; HEAD and the entries up to kHeldEntry
    // bytes are kept. observer, when given, sees every byte of the container
    // up to the end of its last entry. Throws as LoadFromStream does, the
    // table then as it was. For a container in memory only the observer is
    // called. Safe to call again.
    void Index(const TContainerObserver& observer = {});
    // Whether the whole container has been read and checked.
    bool Indexed() const { return indexed_; }

    // A reader of the first stream called name, or null when no entry has
    // that name. It reads from the component (its block, its kept entries or
    // its file), which must outlive it and stay unchanged; only one reader
    // reads the file at a time.
    std::unique_ptr<TStreamSource> OpenStream(const std::string& name) const;

    // Writes the first stream called name into dest at dest's position and
    // rewinds dest (also for an empty stream). An empty name, or a name no
    // entry has, leaves dest untouched, its position included.
    void GetStream(const std::string& name, TStream& dest) const;

    // Releases the block and empties the table.
    void Clear();

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    const std::vector<TEntry>& Entries() const { return entries_; }

    // True after construction; after each successful load, whether that
    // payload was compressed. Loading never consults it.
    bool Compressed() const { return compressed_; }
    void SetCompressed(bool compressed) { compressed_ = compressed; }

    // The container's checksum as the last successful load found it (Absent
    // after construction and Clear). The load never refuses on it: callers
    // check it with RequireIntactContainer before the version check, and
    // inspect shows it.
    const TChecksumResult& Checksum() const { return checksum_; }

    // Called with the component just before ECorruptFile is raised. A damaged
    // compressed payload calls it once more from the guard around decoding,
    // so a bad signature in the decoded bytes calls it twice.
    std::function<void(TLumStreams&)> OnCorrupt;

private:
    // Takes the container bytes as the component's block once the signature
    // has matched. decoded: the bytes came out of the decoder (offsets in
    // details are then the container's own, not the payload's).
    void ReadContainer(std::unique_ptr<uint8_t[]> block, size_t size, bool decoded);
    bool CheckSignature(const uint8_t* buffer, size_t size, bool decoded);
    // size: the bytes behind the flag; the stream stands behind the 4-byte
    // sizeField (when size allows one).
    void DecodeAndReadContainer(TStream& stream, uint64_t size, const uint8_t* sizeField);
    [[noreturn]] void DoCorrupt(std::string detail);
    // "entry N: what [number unit] at <where>[ runs past the end]".
    [[noreturn]] void EntryCorrupt(int32_t entry, const char* what, const int64_t* number,
                                   const char* unit, uint64_t at, bool decoded, bool pastEnd);

    // The container, as Open left it in the file: the whole of it as a source.
    std::unique_ptr<TStreamSource> ContainerSource() const;
    // Reads the entries of a container (in memory, or the whole of it as a
    // source) with every check of the format: up to the first HEAD
    // (untilHead) or all of them. Entries of a container in memory are views
    // into it; of one read from the file HEAD and the entries up to
    // kHeldEntry bytes are copied into held.
    using THeld = std::unique_ptr<uint8_t[]>[kMaxEntries];
    void WalkContainer(TStreamSource& container, bool decoded, bool untilHead,
                       const TContainerObserver& observer, std::vector<TEntry>& entries,
                       THeld& held);
    // WalkContainer over the file, the table replaced when it succeeds; every
    // failure but a read error of the file is the corrupt-file error.
    void WalkFile(bool untilHead, const TContainerObserver& observer);

    std::unique_ptr<uint8_t[]> block_;  // the container every entry points into
    std::vector<TEntry> entries_;
    bool compressed_ = true;
    bool indexed_ = true;
    // Open with a container read from the file: the file, where its
    // container starts (behind the flag, or for a compressed payload the
    // bit stream behind the size field), the container's size and for a
    // compressed payload the bit stream's.
    std::unique_ptr<TStream> file_;
    bool streamed_ = false;
    int64_t start_ = 0;
    uint64_t containerSize_ = 0;
    uint64_t regionSize_ = 0;
    THeld held_;  // the entries Index (or Open) kept, by entry number
    TChecksumResult checksum_;
};

}  // namespace lh
