// The container's checksum: the CSUM section of EXT, the CRC-32 of the whole
// container from its signature to the end of its last entry, with CSUM's own
// four bytes counted as zeros.
//
// TContainerChecksum is fed the container's bytes in order, in pieces of any
// size. It follows the container's layout as the bytes pass (the entry
// headers, then the section headers of the first entry named EXT), so it knows
// where CSUM lies by the time its bytes arrive: a loader that holds the
// container whole and one that streams it check it the same way, in one pass
// and without holding anything. Bytes behind the last entry are not part of
// the checksum and may be fed or not. See docs/format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "payload/ext_stream.h"

namespace lh {

inline constexpr TExtTag kCsumTag = MakeExtTag("CSUM");
inline constexpr size_t kCsumSize = 4;

enum class TChecksumState : uint8_t {
    Absent,     // no EXT entry, or an EXT without CSUM: loads as before
    Match,      // CSUM holds the container's CRC-32
    Mismatch,   // the container is damaged
    Malformed,  // EXT's sections cut short, or CSUM not first, not 4 bytes or twice
};

struct TChecksumResult {
    TChecksumState state = TChecksumState::Absent;
    uint32_t stored = 0;    // CSUM's value (Match, Mismatch)
    uint32_t computed = 0;  // the container's CRC-32 (Match, Mismatch)
    std::string detail;     // what is wrong (Mismatch, Malformed)
};

class TContainerChecksum {
public:
    // The next bytes of the container, from its signature on.
    void Feed(const uint8_t* data, size_t size);
    void Feed(std::span<const uint8_t> bytes) { Feed(bytes.data(), bytes.size()); }

    // The result once the last entry has passed. A container that ended
    // before its last entry is Malformed; a loader finds that first.
    TChecksumResult Finish() const;

private:
    enum class TStep : uint8_t { Header, NameLength, Name, DataSize, Data, Behind };

    // Takes up to the rest of the fixed field being gathered; true once it
    // is whole.
    bool Gather(const uint8_t*& data, size_t& size, size_t fieldSize);
    void FeedExt(const uint8_t* data, size_t size);
    void EndEntry();
    // Records the first fault: what, then an offset.
    void SetMalformed(const char* what, size_t offset);

    // Offsets and sizes in size_t: a container is below 2 GiB, and the
    // installer's 32-bit code stays small.
    TStep step_ = TStep::Header;
    size_t at_ = 0;  // container offset of the next byte
    uint32_t crc_ = 0xFFFFFFFFu;
    uint8_t field_[12] = {};  // the header, a name length or a data size
    size_t fieldHave_ = 0;
    int32_t entriesLeft_ = 0;
    size_t left_ = 0;  // of the name or the data
    size_t nameAt_ = 0;
    bool nameIsExt_ = false;
    bool extSeen_ = false;  // only the first EXT entry counts
    bool inExt_ = false;

    // The sections of EXT as they pass.
    size_t extAt_ = 0;
    uint8_t sectionHeader_[kExtSectionHeaderSize] = {};
    size_t sectionHave_ = 0;
    size_t bodyLeft_ = 0;
    size_t sections_ = 0;
    bool inCsum_ = false;
    bool hasCsum_ = false;
    uint8_t stored_[kCsumSize] = {};
    size_t storedHave_ = 0;

    std::string malformed_;
};

// The checksum of a container held whole.
TChecksumResult ContainerChecksumOf(std::span<const uint8_t> container);

// Throws ECorruptFile("File is corrupt.") with the result's detail when it is
// Mismatch or Malformed: the damaged-installer refusal, made right after the
// load and before the version check.
void RequireIntactContainer(const TChecksumResult& result);

}  // namespace lh
