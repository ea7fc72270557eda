// The game versions one installer serves, as the EXT stream describes them.
//
// The plain CRC, DATA and DONE streams belong to the first version, so that
// any reader of the format without EXT still patches that one. A VNAM section
// names it; each VERS section (the tag repeats, in the order the versions are
// checked) describes one further version: its name and its CRC, DATA and DONE
// streams. Each of those is a list of pieces: bytes carried in the section, or
// a range of the same kind of stream of an earlier version, so that what the
// versions share (the records of a file that the patch writes alike for
// both, a CRC entry of a file they hold alike) is carried once. Reading
// resolves every piece into ranges of the first version's stream or of the
// EXT stream itself. The layout is in docs/format.md.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "payload/ext_stream.h"

namespace lh {

inline constexpr TExtTag kFirstVersionTag = MakeExtTag("VNAM");
inline constexpr TExtTag kVersionTag = MakeExtTag("VERS");
// The "from" field of a piece whose bytes follow it in the section.
inline constexpr uint16_t kCarriedPiece = 0xFFFF;
// Resolved ranges of all versions together that a payload may need; more is
// a damaged or hostile EXT stream.
inline constexpr size_t kMaxVersionRanges = size_t{1} << 20;

// A version's streams, in the order the VERS section holds them.
enum class TVersionStreamKind : uint8_t { Crc, Data, Done };
inline constexpr size_t kVersionStreamKinds = 3;
inline constexpr std::array<const char*, kVersionStreamKinds> kVersionStreamNames = {"CRC", "DATA",
                                                                                     "DONE"};

struct TStreamRange {
    bool inExt = false;   // false: of the first version's stream of the same kind
    uint32_t offset = 0;  // in that stream, or in the EXT stream
    uint32_t size = 0;
    uint32_t at = 0;  // where it starts in the version's stream
};

struct TVersionStream {
    std::vector<TStreamRange> ranges;  // in order; their bytes one after another are the stream
    uint64_t size = 0;
};

struct TGameVersion {
    std::string name;   // Windows-1250; empty when the installer names no version
    bool first = true;  // the plain CRC, DATA and DONE streams; streams unused
    std::array<TVersionStream, kVersionStreamKinds> streams;
};

// Every version of the payload in the order they are checked: the first
// (named by VNAM, if there is one), then one per VERS section. A stream
// without versions sections gives the first version alone, unnamed. Throws
// ECorruptFile("File is corrupt.") when a section is cut short or a piece
// names a version that does not come before it, or a range outside it.
// Ranges of the first version's streams are checked when they are read.
std::vector<TGameVersion> ReadGameVersions(std::span<const uint8_t> ext);

// The name as lhpatch shows it: the name, or "version N" (1-based) for one
// the installer does not name.
std::string VersionLabel(const TGameVersion& version, size_t index);

}  // namespace lh
