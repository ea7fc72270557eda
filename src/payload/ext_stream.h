// EXT: the container's fifth stream, a run of tagged sections that carries
// everything the format gained after HEAD, CRC, DATA and DONE.
//
// Each section is a 4-byte ASCII tag, a uint32 body size and the body; the
// sections run to the end of the stream, with no header and no count. A reader
// skips tags it does not know, so a new section never disturbs an older
// reader. See docs/format.md for the tags and their bodies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace lh {

inline constexpr char kExtStreamName[] = "EXT";
// The tag and the size field in front of every body.
inline constexpr size_t kExtSectionHeaderSize = 8;

using TExtTag = std::array<char, 4>;

constexpr TExtTag MakeExtTag(std::string_view text) { return {text[0], text[1], text[2], text[3]}; }

struct TExtSection {
    TExtTag tag{};
    size_t offset = 0;  // of the body, from the start of the EXT stream
    std::span<const uint8_t> body;
};

// Splits an EXT stream into its sections, in stream order. Throws
// ECorruptFile("File is corrupt.") with a detail naming the offset when a
// section's header or body runs past the end of the stream. An empty stream
// has no sections.
std::vector<TExtSection> ParseExtSections(std::span<const uint8_t> ext);

// The first section with the tag, or nothing.
std::optional<TExtSection> FindExtSection(const std::vector<TExtSection>& sections, TExtTag tag);

// Appends one section (header and body) to an EXT stream being written.
// The body must be shorter than 4 GiB.
void AppendExtSection(std::vector<uint8_t>& ext, TExtTag tag, std::span<const uint8_t> body);

}  // namespace lh
