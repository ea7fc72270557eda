/*
 * Tests the CRC-32 code in three ways: against fixed known values, against a slow table loop kept
 * here as the reference, and against itself with the input split in two. CrcUpdate and
 * CrcUpdatePortable are handled as raw register steps, so the caller supplies the starting value
 * and does the final inversion, while Crc32Of and FileCrc32 are compared as finished checksums.
 * The random data comes from fixed seeds, so a failing offset and length come up again on the next
 * run.
 */
#include "patch/crc.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace lh {
namespace {

// The plain byte loop over the standard table: the reference the sliced
// CrcUpdate must agree with.
uint32_t ReferenceCrc(uint32_t crc, const uint8_t* p, size_t n) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Works on the low bit first, hence the right shifts and the bit-reversed polynomial.
            // For i = 128 seven shifts bring c down to 1, and the eighth step gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // No inversion before or after, so the result can be compared with CrcUpdate for any seed.
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

uint32_t PortableCrc32(const std::string& s) {
    // Empty text leaves the register at all ones, and the last XOR turns that into 0, as the table
    // of known values expects.
    return CrcUpdatePortable(0xFFFFFFFFu, s.data(), s.size()) ^ 0xFFFFFFFFu;
}

std::string EveryByteValue(size_t repeats) {
    std::string s;
    for (size_t r = 0; r < repeats; ++r) {
        for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
    }
    return s;
}

// The long ones (from zlib's crc32) reach the braided and the folding loops.
TEST(CrcUpdate, KnownValues) {
    const struct {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"123456789", 0xCBF43926u},
        {"abc", 0x352441C2u},
        {"", 0u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(4099, '\xFF'), 0xB4D212AAu},
        {EveryByteValue(256), 0xB11DE6A1u},
        {std::string(1000000, 'a'), 0xDC25BFBCu},
    };
    for (const auto& c : cases) {
        // Keeps a failure on the million-byte case from printing the whole text.
        const std::string shown = c.text.size() <= 64 ? c.text : c.text.substr(0, 8) + "...";
        EXPECT_EQ(Crc32Of(c.text), c.crc) << c.text.size() << " bytes \"" << shown << '"';
        EXPECT_EQ(PortableCrc32(c.text), c.crc) << c.text.size() << " bytes \"" << shown << '"';
    }
}

TEST(CrcUpdate, CountZeroKeepsTheRegister) {
    EXPECT_EQ(CrcUpdate(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(CrcUpdate, MatchesTheByteLoopAtEveryLengthAndAlignment) {
    std::mt19937 rng(7);
    // The spare 16 bytes cover the largest offset: 15 + 4095 stays within 4112.
    std::vector<uint8_t> buf(4096 + 16);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 16; ++offset) {
        // From 64 bytes the portable path braids rounds of 32; past 256
        // bytes the carry-less path takes over where the CPU has it. Every
        // remainder of 64, 32 and 16 is covered from there on.
        for (size_t len = 0; len < 1100; ++len) {
            // A fresh seed each time also checks that an arbitrary incoming register is carried
            // through correctly.
            const uint32_t seed = static_cast<uint32_t>(rng());
            const uint32_t want = ReferenceCrc(seed, buf.data() + offset, len);
            ASSERT_EQ(CrcUpdate(seed, buf.data() + offset, len), want)
                << "offset " << offset << " length " << len;
            ASSERT_EQ(CrcUpdatePortable(seed, buf.data() + offset, len), want)
                << "offset " << offset << " length " << len;
        }
    }
    for (int i = 0; i < 200; ++i) {
        const size_t offset = rng() % 16;
        const size_t len = rng() % 4096;
        ASSERT_EQ(CrcUpdate(0xFFFFFFFFu, buf.data() + offset, len),
                  ReferenceCrc(0xFFFFFFFFu, buf.data() + offset, len));
    }
}

// Long buffers at random lengths and alignments: the portable path against
// the carry-less one (where the CPU has it) and both against the byte loop.
TEST(CrcUpdate, PathsAgreeOnLongBuffers) {
    std::mt19937 rng(11);
    std::vector<uint8_t> buf((1u << 20) + 64);
    for (auto& b : buf) b = static_cast<uint8_t>(rng());
    for (int i = 0; i < 24; ++i) {
        const size_t offset = rng() % 64;
        // The + 1 lets a range end exactly at the end of the buffer, never past it.
        const size_t len = rng() % (buf.size() - offset + 1);
        const uint32_t seed = static_cast<uint32_t>(rng());
        const uint8_t* p = buf.data() + offset;
        const uint32_t portable = CrcUpdatePortable(seed, p, len);
        ASSERT_EQ(portable, CrcUpdate(seed, p, len)) << "offset " << offset << " length " << len;
        ASSERT_EQ(portable, ReferenceCrc(seed, p, len)) << "offset " << offset << " length " << len;
    }
}

TEST(CrcUpdate, SplitUpdatesEqualOnePass) {
    const std::string data = test::Bytes(1000, 3);
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const uint32_t whole = CrcUpdate(0xFFFFFFFFu, p, data.size());
    for (size_t cut : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{999}}) {
        // The inner result feeds the outer call unchanged, which works only because CrcUpdate
        // leaves out the final inversion.
        EXPECT_EQ(CrcUpdate(CrcUpdate(0xFFFFFFFFu, p, cut), p + cut, data.size() - cut), whole);
    }
}

TEST(FileCrc32, WholeFilesAcrossTheBlockSize) {
    test::TTempDir dir;
    // 262144 is tried one byte short, exact and one byte over; 600000 spans it twice with 75712
    // bytes left.
    for (size_t size : {size_t{0}, size_t{1}, size_t{9}, size_t{262143}, size_t{262144},
                        size_t{262145}, size_t{600000}}) {
        const std::string content = size == 9 ? "123456789" : test::Bytes(size, 11);
        dir.Write("\\f.bin", content);
        // A junk value shows that the call really stores a result; starting from 0 would hide a
        // missing store for the empty file, whose CRC is 0.
        uint32_t crc = 0xDEADBEEFu;
        ASSERT_TRUE(FileCrc32(dir.Game("\\f.bin"), crc)) << size;
        EXPECT_EQ(crc, Crc32Of(content)) << size;
    }
}

TEST(FileCrc32, FailuresAreFalse) {
    test::TTempDir dir;
    // Makes \\sub exist as a directory, so the last check below is not just another missing path.
    dir.Write("\\sub\\x", "x");
    uint32_t crc = 0;
    EXPECT_FALSE(FileCrc32(dir.Game("\\missing.bin"), crc));
    EXPECT_FALSE(FileCrc32(dir.Game("\\nodir\\missing.bin"), crc));
    EXPECT_FALSE(FileCrc32(dir.Game("\\sub"), crc));  // a directory
}

}  // namespace
}  // namespace lh
