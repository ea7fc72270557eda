// TLumStreams: the container of named streams that travels behind the
// installer's last PE section, and its loader.
//
// The payload is a flag byte (38: LH5-compressed, anything else: stored), then
// for a compressed payload the 4-byte uncompressed size and the bit stream, or
// for a stored one the container itself. The container is the signature
// 01..08, an int32 entry count and the entries (uint16 name length, name,
// int32 size, data). See docs/format.md.
//
// The component keeps the container as one block it owns: the decoded bytes of
// a compressed payload, or the bytes behind the flag of a stored one. Every
// entry is a read-only view into that block, valid until the next successful
// load, Clear or the component's end; nothing is copied per stream until
// GetStream copies one out. A compressed payload is decoded while it is read,
// piece by piece, so its compressed bytes are never held whole. The component
// never writes to the stream it loads from and never reads beyond the data. It
// knows nothing of PE files (pe_image.h finds where the payload starts) and
// never compresses.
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

class TLumStreams {
public:
    struct TEntry {
        std::string name;               // 8-bit, compared byte for byte
        std::span<const uint8_t> data;  // in the component's block; empty for an empty stream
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

    std::unique_ptr<uint8_t[]> block_;  // the container every entry points into
    std::vector<TEntry> entries_;
    bool compressed_ = true;
    TChecksumResult checksum_;
};

}  // namespace lh
