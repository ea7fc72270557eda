/*
 * Builds EXT streams in memory with AppendExtSection and reads them back through ParseExtSections
 * and FindExtSection. One test follows order, body offsets, an empty body and an unknown tag; the
 * other cuts the bytes at every length. A section is an 8-byte header and its body, with nothing
 * in between.
 */
#include "payload/ext_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/corrupt_file.h"

namespace lh {
namespace {

std::vector<uint8_t> Body(const std::string& text) { return {text.begin(), text.end()}; }

TEST(ExtStream, SectionsComeBackInOrderWithTheirOffsets) {
    std::vector<uint8_t> ext;
    AppendExtSection(ext, MakeExtTag("CSUM"), Body("1234"));
    AppendExtSection(ext, MakeExtTag("ZZZZ"), {});
    AppendExtSection(ext, MakeExtTag("VERS"), Body("two"));

    const std::vector<TExtSection> sections = ParseExtSections(ext);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].tag, MakeExtTag("CSUM"));
    EXPECT_EQ(sections[0].offset, 8u);
    EXPECT_EQ(Body("1234"), std::vector<uint8_t>(sections[0].body.begin(), sections[0].body.end()));
    EXPECT_TRUE(sections[1].body.empty());
    // The first header and body take 8 + 4 bytes, the empty section 8, the third header 8, so this
    // body starts at 28.
    EXPECT_EQ(sections[2].offset, 8u + 4 + 8 + 8);

    EXPECT_EQ(FindExtSection(sections, MakeExtTag("VERS"))->body.size(), 3u);
    EXPECT_FALSE(FindExtSection(sections, MakeExtTag("NONE")).has_value());
    EXPECT_TRUE(ParseExtSections({}).empty());
}

TEST(ExtStream, EverySectionCutShortIsCorrupt) {
    std::vector<uint8_t> ext;
    AppendExtSection(ext, MakeExtTag("CSUM"), Body("1234"));
    AppendExtSection(ext, MakeExtTag("VERS"), Body("abc"));
    for (size_t cut = 1; cut < ext.size(); ++cut) {
        // With 8 + 4 bytes what is left is a whole stream of one section.
        if (cut == 12) continue;  // ends exactly behind the first section
        const std::span<const uint8_t> shorter(ext.data(), cut);
        EXPECT_THROW(ParseExtSections(shorter), ECorruptFile) << "cut at " << cut;
    }
    EXPECT_EQ(ParseExtSections(std::span<const uint8_t>(ext.data(), 12)).size(), 1u);
}

}  // namespace
}  // namespace lh
