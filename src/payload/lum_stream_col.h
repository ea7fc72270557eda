// TLumStreams: the container of named streams that travels behind the
// installer's last PE section, and its loader.
//
// The payload is a flag byte (38: LH5-compressed, anything else: stored), then
// for a compressed payload the 4-byte uncompressed size and the bit stream, or
// for a stored one the container itself. The container is the signature
// 01..08, an int32 entry count and the entries (uint16 name length, name,
// int32 size, data). See docs/format.md.
//
// The component owns the bytes of every stream it holds. It never writes to
// the stream it loads from and never reads beyond the data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "payload/corrupt_file.h"
#include "payload/stream.h"

namespace lh {

inline constexpr uint8_t kCompressedFlag = 38;
inline constexpr uint8_t kSignature[8] = {1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr int kMaxEntries = 5;

class TLumStreams {
public:
    struct TEntry {
        std::string name;           // 8-bit, compared byte for byte
        std::vector<uint8_t> data;  // empty for an empty stream
    };

    TLumStreams() = default;

    // Loads the payload from the stream's position to its end, replacing the
    // table. Throws ECorruptFile("File is corrupt.") on a damaged payload; a
    // load that fails before the signature matched keeps the previous table,
    // one that fails while reading the entries leaves it empty.
    void LoadFromStream(TStream& stream);

    // Writes the first stream called name into dest at dest's position and
    // rewinds dest. An empty name, or a name no entry has, leaves dest untouched.
    void GetStream(const std::string& name, TStream& dest) const;

    void Clear();

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    const std::vector<TEntry>& Entries() const { return entries_; }

    // True after construction; after each successful load, whether that
    // payload was compressed. Loading never consults it.
    bool Compressed() const { return compressed_; }
    void SetCompressed(bool compressed) { compressed_ = compressed; }

    // Called with the component just before ECorruptFile is raised.
    std::function<void(TLumStreams&)> OnCorrupt;

private:
    void ReadContainer(const uint8_t* buffer, size_t size);
    bool CheckSignature(const uint8_t* buffer, size_t size);
    [[noreturn]] void DoCorrupt(std::string detail);

    std::vector<TEntry> entries_;
    bool compressed_ = true;
};

}  // namespace lh
