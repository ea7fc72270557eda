/*
 * Splits an EXT stream held whole into its sections, in order, and finds one by tag. Bodies are
 * views into the caller's bytes, which must outlive the sections.
 */
#include "payload/ext_stream.h"

#include <string>

#include "base/byte_order.h"
#include "base/corrupt_file.h"

namespace lh {

// Empty input gives an empty list. Tags are not checked for known values or duplicates.
std::vector<TExtSection> ParseExtSections(std::span<const uint8_t> ext) {
    std::vector<TExtSection> sections;
    size_t at = 0;
    while (at < ext.size()) {
        if (!FitsIn(ext.size(), at, kExtSectionHeaderSize))
            ThrowCorrupt(kFileCorrupt, [&] {
                return "EXT section header cut short at EXT offset " + std::to_string(at);
            });
        TExtSection section;
        for (size_t i = 0; i < 4; ++i) section.tag[i] = static_cast<char>(ext[at + i]);
        const uint32_t size = LoadU32(ext.data() + at + 4);
        section.offset = at + kExtSectionHeaderSize;
        // This must come before subspan, which has undefined behaviour when the range exceeds the
        // span.
        if (!FitsIn(ext.size(), section.offset, size))
            ThrowCorrupt(kFileCorrupt, [&] {
                return "EXT section body of " + std::to_string(size) +
                       " bytes runs past the stream at EXT offset " + std::to_string(at);
            });
        section.body = ext.subspan(section.offset, size);
        sections.push_back(section);
        at = section.offset + size;
    }
    return sections;
}

// With duplicate tags the first section wins.
std::optional<TExtSection> FindExtSection(const std::vector<TExtSection>& sections, TExtTag tag) {
    for (const TExtSection& section : sections)
        if (section.tag == tag) return section;
    return std::nullopt;
}

}  // namespace lh
