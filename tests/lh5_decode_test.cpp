// Known answers and malformed streams for DecodeBuffer, and for the same
// decoder reading and writing in pieces. Every stream is built
// field by field; the source sits at the very end of a heap block of exactly
// its size, and dest is exactly the uncompressed size, so a read or write out
// of bounds trips AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "lh5/decode/lh5_decoder.h"
#include "lh5_reference.h"
#include "lh5_stream_writer.h"

namespace lh {
namespace {

using test::TBitWriter;
using test::TLh5Writer;

using TDecoder = void (*)(const uint8_t*, uint8_t*, size_t);

struct TOutcome {
    bool ok = false;
    std::vector<uint8_t> out;
    std::string message;
    std::string detail;
};

// Decodes from exact-size copies of the source and of the output.
TOutcome RunDecoder(TDecoder decode, const std::vector<uint8_t>& source, size_t sourceSize) {
    auto in = std::make_unique<uint8_t[]>(sourceSize);
    std::memcpy(in.get(), source.data(), sourceSize);
    int32_t u = 0;
    if (sourceSize >= 4) {
        u = LoadI32(source.data());
    }
    const size_t outSize = u > 0 ? static_cast<size_t>(u) : 0;
    auto out = std::make_unique<uint8_t[]>(outSize);
    TOutcome r;
    try {
        decode(in.get(), out.get(), sourceSize);
        r.ok = true;
        r.out.assign(out.get(), out.get() + outSize);
    } catch (const ECorruptFile& e) {
        r.message = e.what();
        r.detail = e.Detail();
    }
    return r;
}

std::vector<uint8_t> Single(size_t size, size_t symbol) {
    std::vector<uint8_t> v(size, 0);
    v[symbol] = 1;
    return v;
}

std::vector<uint8_t> Repeat(size_t n, uint8_t byte) { return std::vector<uint8_t>(n, byte); }

// What a list of literals and matches produces; sources before the start read 0.
struct TModel {
    std::vector<uint8_t> out;
    void Literal(uint8_t b) { out.push_back(b); }
    void Match(size_t length, size_t distance) {
        for (size_t i = 0; i < length; ++i) {
            const size_t w = out.size();
            out.push_back(w >= distance ? out[w - distance] : 0);
        }
    }
};

// Writes the empty single-symbol header of a block: pre-tree and position
// code both the single symbol 0, the literal/length code the single symbol
// `literal` (a byte, or 256..509 for a match).
void PutSingleSymbolBlock(TBitWriter& w, uint16_t symbolCount, unsigned literal) {
    w.Put(symbolCount, 16);  // block size
    w.Put(0, 5);             // pre-tree count 0: single symbol
    w.Put(0, 5);             // the pre-tree's symbol
    w.Put(0, 9);             // literal/length count 0: single symbol
    w.Put(literal, 9);       // the symbol
    w.Put(0, 4);             // position count 0: single symbol
    w.Put(0, 4);             // position symbol 0: distance 1
}

struct TBuilt {
    std::vector<uint8_t> source;
    std::vector<uint8_t> expected;  // when detail is empty
    std::string detail;             // the expected error detail, if any
};

struct TCase {
    const char* name;
    std::function<TBuilt()> build;
};

const TCase kCases[] = {
    {"SingleSymbolCodesTakeNoBits",
     [] {
         TBitWriter w;
         PutSingleSymbolBlock(w, 3, 0x41);
         return TBuilt{test::MakeSource(3, w.Bytes()), Repeat(3, 0x41), {}};
     }},
    {"MatchCarriedIntoSecondPiece",
     [] {
         TBitWriter w;
         PutSingleSymbolBlock(w, 1, 0x41);  // one literal A
         PutSingleSymbolBlock(w, 33, 509);  // 33 matches of 256 at distance 1
         return TBuilt{test::MakeSource(8449, w.Bytes()), Repeat(8449, 0x41), {}};
     }},
    {"BlockCountZeroMeans65536Symbols",
     [] {
         TBitWriter w;
         PutSingleSymbolBlock(w, 0, 'B');
         PutSingleSymbolBlock(w, 1, 'C');
         std::vector<uint8_t> expected = Repeat(65536, 'B');
         expected.push_back('C');
         return TBuilt{test::MakeSource(65537, w.Bytes()), expected, {}};
     }},
    {"ZeroLengthCodesNeedNoBitsBehindTheHeader",
     [] {
         // The header ends in the middle of the last byte and the symbols
         // take no bits: the 16-bit views of the symbols lie past the end.
         TBitWriter w;
         PutSingleSymbolBlock(w, 60000, 'Q');
         return TBuilt{test::MakeSource(60000, w.Bytes()), Repeat(60000, 'Q'), {}};
     }},
    {"Size8192IsOnePiece",
     [] {
         TBitWriter w;
         PutSingleSymbolBlock(w, 0, 'Z');
         return TBuilt{test::MakeSource(8192, w.Bytes()), Repeat(8192, 'Z'), {}};
     }},
    {"Size8193IsTwoPieces",
     [] {
         TBitWriter w;
         PutSingleSymbolBlock(w, 0, 'Z');
         return TBuilt{test::MakeSource(8193, w.Bytes()), Repeat(8193, 'Z'), {}};
     }},
    {"SizeZeroWritesNothing",
     [] {
         TBitWriter w;
         PutSingleSymbolBlock(w, 0, 'Z');
         return TBuilt{test::MakeSource(0, w.Bytes()), {}, {}};
     }},
    {"NegativeSizeWritesNothing",
     [] {
         TBitWriter w;
         w.Put(0xFF, 8);  // a block size field whose tables would never be needed
         return TBuilt{test::MakeSource(INT32_MIN, w.Bytes()), {}, {}};
     }},
    {"SingleSymbolPositionCodeStillReadsExtraBits",
     [] {
         // Literals a..g and the match symbol 256 (length 3), all 3 bits;
         // position code: the single symbol 3, distances 5..8 by 2 extra bits.
         std::vector<uint8_t> cLen(test::kLh5LiteralCodeSize, 0);
         for (char c = 'a'; c <= 'g'; ++c) cLen[static_cast<uint8_t>(c)] = 3;
         cLen[256] = 3;
         TLh5Writer w;
         w.BeginBlock(8, cLen, Single(test::kLh5PositionCodeSize, 3));
         TModel m;
         for (char c = 'a'; c <= 'g'; ++c) {
             w.Literal(static_cast<uint8_t>(c));
             m.Literal(static_cast<uint8_t>(c));
         }
         w.Match(3, 7);
         m.Match(3, 7);
         return TBuilt{w.Source(10), m.out, {}};
     }},
    {"MatchBeforeFirstByteReadsZeros",
     [] {
         // 'A' and the match symbol of length 5: one bit each. Position code:
         // the single symbol 2, distance 3 + 1 extra bit.
         std::vector<uint8_t> cLen(test::kLh5LiteralCodeSize, 0);
         cLen['A'] = 1;
         cLen[258] = 1;
         TLh5Writer w;
         w.BeginBlock(2, cLen, Single(test::kLh5PositionCodeSize, 2));
         w.Literal('A');
         w.Match(5, 4);
         return TBuilt{w.Source(6), {'A', 0, 0, 0, 'A', 0}, {}};
     }},
    {"MatchFromJustBeforeTheFirstByte",
     [] {
         // 'A' and the match symbol of length 4; position code: the single
         // symbol 1, distance 2, so the match starts one byte before the output.
         std::vector<uint8_t> cLen(test::kLh5LiteralCodeSize, 0);
         cLen['A'] = 1;
         cLen[257] = 1;
         TLh5Writer w;
         w.BeginBlock(2, cLen, Single(test::kLh5PositionCodeSize, 1));
         w.Literal('A');
         w.Match(4, 2);
         return TBuilt{w.Source(5), {'A', 0, 'A', 0, 'A'}, {}};
     }},
    {"MatchesAcrossThePieceBoundary",
     [] {
         // Literals 0..253 in 8 bits, 254 and 255 and the lengths 256 and 10
         // in 9 bits; a complete position code over the distances used.
         std::vector<uint8_t> cLen(test::kLh5LiteralCodeSize, 8);
         for (size_t i = 256; i < cLen.size(); ++i) cLen[i] = 0;
         cLen[254] = cLen[255] = 9;
         cLen[256 + 253] = cLen[10 + 253] = 9;
         // Distances 5000 and 8192 are position symbol 13, distance 1 symbol 0.
         std::vector<uint8_t> pLen = test::CompleteLengths(test::kLh5PositionCodeSize, {0, 13});
         TLh5Writer w;
         TModel m;
         w.BeginBlock(8190 + 3, cLen, pLen);
         uint32_t x = 12345;
         for (int i = 0; i < 8190; ++i) {
             x = x * 1103515245u + 12345u;
             const auto b = static_cast<uint8_t>(x >> 24);
             w.Literal(b);
             m.Literal(b);
         }
         w.Match(256, 5000);  // runs from 8190 into the second piece
         m.Match(256, 5000);
         w.Match(10, 8192);  // the whole window back
         m.Match(10, 8192);
         w.Match(256, 1);
         m.Match(256, 1);
         return TBuilt{w.Source(static_cast<int32_t>(m.out.size())), m.out, {}};
     }},
    {"LongCodesWalkTheTree",
     [] {
         // Literals a..q with lengths 1..15, 16, 16; the pre-tree uses the same
         // skewed shape, so its long lengths and its own tree are read too.
         std::vector<uint8_t> cLen(test::kLh5LiteralCodeSize, 0);
         for (unsigned i = 0; i < 16; ++i) cLen['a' + i] = static_cast<uint8_t>(i + 1);
         cLen['q'] = 16;
         // Pre-tree symbols: 2 (the run of 97 zeros before 'a'), 3..18 (lengths 1..16).
         std::vector<uint8_t> tLen(test::kLh5PreTreeSize, 0);
         for (unsigned i = 0; i < 16; ++i) tLen[2 + i] = static_cast<uint8_t>(i + 1);
         tLen[18] = 16;
         TLh5Writer w;
         w.BeginBlock(17, cLen, Single(test::kLh5PositionCodeSize, 0), tLen);
         std::vector<uint8_t> expected;
         for (char c = 'q'; c >= 'a'; --c) {
             w.Literal(static_cast<uint8_t>(c));
             expected.push_back(static_cast<uint8_t>(c));
         }
         return TBuilt{w.Source(17), expected, {}};
     }},
    {"OverfullByWholeCodeSpaceBuildsWhatTheTableSays",
     [] {
         // Pre-tree lengths 1,1,2,2,2,2 fill the code space twice: the sum
         // check passes, and the length-2 symbols overwrite the table entries
         // of the length-1 symbols, so only symbols 2..5 can be decoded.
         TBitWriter w;
         w.Put(4, 16);  // block size
         w.Put(6, 5);   // pre-tree count
         w.PutPtLength(1);
         w.PutPtLength(1);
         w.PutPtLength(2);
         w.Put(0, 2);  // no zero run after the third length
         w.PutPtLength(2);
         w.PutPtLength(2);
         w.PutPtLength(2);
         w.Put(67, 9);  // literal/length count
         w.Put(0b00, 2);
         w.Put(65 - 20, 9);  // pre-tree symbol 2: 65 zero lengths
         w.Put(0b01, 2);     // symbol 3: length 1 for 'A'
         w.Put(0b01, 2);     // symbol 3: length 1 for 'B'
         w.Put(0, 4);        // position code: single symbol 0
         w.Put(0, 4);
         w.Put(0b0110, 4);  // A B B A
         return TBuilt{test::MakeSource(4, w.Bytes()), {'A', 'B', 'B', 'A'}, {}};
     }},

    // Errors. The detail names the check and the bit offset in the compressed region.
    {"SourceShorterThanItsSize",
     [] {
         return TBuilt{{1, 0, 0}, {}, "compressed payload shorter than its size"};
     }},
    {"PreTreeLengthsLeaveSpaceEmpty",
     [] {
         TBitWriter w;
         w.Put(1, 16);  // block size
         w.Put(2, 5);   // pre-tree count 2
         w.PutPtLength(2);
         w.PutPtLength(2);  // two 2-bit codes fill half the space
         const std::string at = std::to_string(w.BitCount());
         return TBuilt{test::MakeSource(1, w.Bytes()),
                       {},
                       "pre-tree lengths do not fill the code space at bit " + at};
     }},
    {"CodeLengthAbove16",
     [] {
         TBitWriter w;
         w.Put(1, 16);  // block size
         w.Put(1, 5);   // pre-tree count 1
         const std::string at = std::to_string(w.BitCount());
         w.PutPtLength(17);  // 111, ten 1 bits, 0
         return TBuilt{test::MakeSource(1, w.Bytes()), {}, "code length above 16 at bit " + at};
     }},
    {"PreTreeCountAbove19",
     [] {
         TBitWriter w;
         w.Put(1, 16);
         const std::string at = std::to_string(w.BitCount());
         w.Put(20, 5);
         return TBuilt{test::MakeSource(1, w.Bytes()), {}, "pre-tree count above 19 at bit " + at};
     }},
    {"PositionCountAbove14",
     [] {
         TBitWriter w;
         w.Put(1, 16);
         w.Put(0, 5), w.Put(0, 5);     // pre-tree: single symbol 0
         w.Put(0, 9), w.Put(0x41, 9);  // literal/length: single symbol A
         const std::string at = std::to_string(w.BitCount());
         w.Put(15, 4);
         return TBuilt{
             test::MakeSource(1, w.Bytes()), {}, "position code count above 14 at bit " + at};
     }},
    {"LiteralCountAbove510",
     [] {
         TBitWriter w;
         w.Put(1, 16);
         w.Put(0, 5), w.Put(0, 5);  // pre-tree: single symbol 0
         const std::string at = std::to_string(w.BitCount());
         w.Put(511, 9);
         return TBuilt{
             test::MakeSource(1, w.Bytes()), {}, "literal/length count above 510 at bit " + at};
     }},
    {"ZeroRunPastTheLastLiteral",
     [] {
         TBitWriter w;
         w.Put(1, 16);
         w.Put(4, 5);  // pre-tree count 4: lengths 0,0,1 | no run | 1
         w.PutPtLength(0);
         w.PutPtLength(0);
         w.PutPtLength(1);
         w.Put(0, 2);
         w.PutPtLength(1);  // symbol 2 is code 0, symbol 3 is code 1
         w.Put(509, 9);     // literal/length count
         w.Put(1, 1);       // symbol 3: length 1 for literal 0
         w.Put(0, 1);       // symbol 2: a long zero run ...
         const std::string at = std::to_string(w.BitCount());
         w.Put(490, 9);  // ... of 510 zeros, from 1 to 511
         return TBuilt{test::MakeSource(1, w.Bytes()),
                       {},
                       "zero run past the last literal/length at bit " + at};
     }},
    {"SinglePreTreeSymbolOutsideItsCode",
     [] {
         TBitWriter w;
         w.Put(1, 16);
         w.Put(0, 5);
         const std::string at = std::to_string(w.BitCount());
         w.Put(19, 5);
         return TBuilt{
             test::MakeSource(1, w.Bytes()), {}, "single pre-tree symbol above 18 at bit " + at};
     }},
    {"SinglePositionSymbolOutsideItsCode",
     [] {
         TBitWriter w;
         w.Put(1, 16);
         w.Put(0, 5), w.Put(0, 5);
         w.Put(0, 9), w.Put(0x41, 9);
         w.Put(0, 4);
         const std::string at = std::to_string(w.BitCount());
         w.Put(14, 4);
         return TBuilt{
             test::MakeSource(1, w.Bytes()), {}, "single position symbol above 13 at bit " + at};
     }},
    {"SingleLiteralSymbolOutsideItsCode",
     [] {
         TBitWriter w;
         w.Put(1, 16);
         w.Put(0, 5), w.Put(0, 5);
         w.Put(0, 9);
         const std::string at = std::to_string(w.BitCount());
         w.Put(510, 9);
         return TBuilt{test::MakeSource(1, w.Bytes()),
                       {},
                       "single literal/length symbol above 509 at bit " + at};
     }},
    {"OverfullPastTheTableEnd",
     [] {
         // 1,1,1,2,2: twice the code space, so the sum check passes, but the
         // third 1-bit code would land behind the 256-entry table.
         TBitWriter w;
         w.Put(1, 16);
         w.Put(5, 5);
         w.PutPtLength(1);
         w.PutPtLength(1);
         w.PutPtLength(1);
         w.Put(0, 2);
         w.PutPtLength(2);
         w.PutPtLength(2);
         const std::string at = std::to_string(w.BitCount());
         return TBuilt{test::MakeSource(1, w.Bytes()),
                       {},
                       "code lengths overfill the lookup table at bit " + at};
     }},
    {"LiteralLengthsLeaveSpaceEmpty",
     [] {
         // A single-symbol pre-tree of symbol 4 reads every length as 2
         // without taking bits: three 2-bit codes fill three quarters.
         TBitWriter w;
         w.Put(1, 16);
         w.Put(0, 5), w.Put(4, 5);
         w.Put(3, 9);
         const std::string at = std::to_string(w.BitCount());
         return TBuilt{test::MakeSource(1, w.Bytes()),
                       {},
                       "literal/length code lengths do not fill the code space at bit " + at};
     }},
    {"PositionLengthsLeaveSpaceEmpty",
     [] {
         TBitWriter w;
         w.Put(1, 16);
         w.Put(0, 5), w.Put(0, 5);
         w.Put(0, 9), w.Put(0x41, 9);
         w.Put(1, 4);       // position count 1 ...
         w.PutPtLength(1);  // ... of length 1: half the space
         const std::string at = std::to_string(w.BitCount());
         return TBuilt{test::MakeSource(1, w.Bytes()),
                       {},
                       "position code lengths do not fill the code space at bit " + at};
     }},
    // A region shorter than its bit stream: the zero bits a decoder sees past
    // its end are never taken for symbols. The offset is the region's end.
    {"EmptyRegion",
     [] {
         return TBuilt{test::MakeSource(5, {}),
                       {},
                       "stream cut short: a symbol needs bits past its end at bit 0"};
     }},
    {"RegionEndsAfterTheBlockSize",
     [] {
         // The zero bits behind it would say: single pre-tree symbol 0,
         // single literal 0, single position symbol 0.
         TBitWriter w;
         w.Put(3, 16);
         return TBuilt{test::MakeSource(3, w.Bytes()),
                       {},
                       "stream cut short: a symbol needs bits past its end at bit 16"};
     }},
    {"CutShortIsFoundBeforeTheCheckOfTheFieldItCuts",
     [] {
         // A second block whose pre-tree count 20 (10100) loses its last bit
         // to the region's end: filled with a zero bit it would still read
         // 20 and be refused as above 19, but its missing bit decides first.
         TBitWriter w;
         PutSingleSymbolBlock(w, 2, 'x');
         w.Put(1, 16);
         w.Put(20, 5);  // bits 68..72; the region keeps 9 bytes, bits 0..71
         std::vector<uint8_t> bytes = w.Bytes();
         bytes.pop_back();
         return TBuilt{test::MakeSource(3, bytes),
                       {},
                       "stream cut short: a symbol needs bits past its end at bit 72"};
     }},
    {"ErrorInALaterBlockAfterOutput",
     [] {
         TBitWriter w;
         PutSingleSymbolBlock(w, 2, 'x');
         w.Put(1, 16);
         const std::string at = std::to_string(w.BitCount());
         w.Put(25, 5);
         return TBuilt{test::MakeSource(5, w.Bytes()), {}, "pre-tree count above 19 at bit " + at};
     }},
};

void PrintTo(const TCase& c, std::ostream* os) { *os << c.name; }

class Lh5Decode : public ::testing::TestWithParam<TCase> {};

struct TNamedDecoder {
    const char* name;
    TDecoder decode;
};

// The decoder in each of its ways in, and the reference.
constexpr TNamedDecoder kDecoders[] = {
    {"DecodeBuffer", &DecodeBuffer},
    {"reference", &test::DecodeBufferReference},
    {"DecodeStream, byte by byte", &test::DecodeStreamBytewise},
    {"TLh5Decoder in small pieces", &test::DecodeInSmallPieces},
};

TEST_P(Lh5Decode, EveryDecoderGivesTheExpectedResult) {
    const TBuilt built = GetParam().build();
    for (const TNamedDecoder& d : kDecoders) {
        SCOPED_TRACE(d.name);
        const TOutcome r = RunDecoder(d.decode, built.source, built.source.size());
        if (built.detail.empty()) {
            ASSERT_TRUE(r.ok) << r.detail;
            EXPECT_EQ(r.out, built.expected);
        } else {
            ASSERT_FALSE(r.ok);
            EXPECT_EQ(r.message, "Compressed file is corrupt");
            EXPECT_EQ(r.detail, built.detail);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Lh5Decode, ::testing::ValuesIn(kCases),
                         [](const auto& p) { return std::string(p.param.name); });

// -- Cut short ------------------------------------------------------------------

// A two-block stream with a field of every kind: block sizes; pre-tree
// lengths of 2 bits and of up to 16 (the escape form), the zero run after the
// third; literal/length lengths through the pre-tree, with short and long
// zero runs and long codes that walk the tree; position code lengths;
// literals, matches, position codes and their extra bits. `filler` 1-bit
// literals stand before the last symbol, which is a match (its extra bits
// end the stream) or a 1-bit literal.
struct TEveryField {
    std::vector<uint8_t> source;
    std::vector<uint8_t> expected;
    size_t bits = 0;
};

TEveryField EveryFieldStream(unsigned filler, bool endWithMatch) {
    TLh5Writer w;
    TModel m;
    // Block 1: literals 0..253 in 8 bits; 254, 255, lengths 256 and 10 in 9.
    // The pre-tree then has the symbols 1, 2, 10 and 11, so symbols 3..5 go
    // in the zero run after the third length.
    std::vector<uint8_t> cLen(test::kLh5LiteralCodeSize, 8);
    for (size_t i = 256; i < cLen.size(); ++i) cLen[i] = 0;
    cLen[254] = cLen[255] = cLen[256 + 253] = cLen[10 + 253] = 9;
    w.BeginBlock(6, cLen, test::CompleteLengths(test::kLh5PositionCodeSize, {0, 1, 2, 5, 13}));
    for (uint8_t b : {uint8_t{7}, uint8_t{255}, uint8_t{254}}) {
        w.Literal(b);
        m.Literal(b);
    }
    w.Match(10, 3);  // position symbol 2: one extra bit
    m.Match(10, 3);
    w.Match(256, 20);  // symbol 5: four extra bits
    m.Match(256, 20);
    w.Match(10, 5000);  // symbol 13: twelve extra bits
    m.Match(10, 5000);
    // Block 2: literals a..p with lengths 1..16 and the length 10 with 16;
    // the pre-tree as skewed (symbol 2 for the long zero runs, 3..18 for
    // the lengths 1..16).
    std::vector<uint8_t> cLen2(test::kLh5LiteralCodeSize, 0);
    for (unsigned i = 0; i < 16; ++i) cLen2['a' + i] = static_cast<uint8_t>(i + 1);
    cLen2[10 + 253] = 16;
    std::vector<uint8_t> tLen(test::kLh5PreTreeSize, 0);
    for (unsigned i = 0; i < 16; ++i) tLen[2 + i] = static_cast<uint8_t>(i + 1);
    tLen[18] = 16;
    std::vector<uint8_t> pLen = test::CompleteLengths(test::kLh5PositionCodeSize, {3, 9});
    w.BeginBlock(static_cast<uint16_t>(3 + filler + 1), cLen2, pLen, tLen);
    for (char c : {'p', 'b', 'o'}) {  // codes of 16, 2 and 15 bits
        w.Literal(static_cast<uint8_t>(c));
        m.Literal(static_cast<uint8_t>(c));
    }
    for (unsigned i = 0; i < filler; ++i) {
        w.Literal('a');
        m.Literal('a');
    }
    if (endWithMatch) {
        w.Match(10, 300);  // position symbol 9: eight extra bits
        m.Match(10, 300);
    } else {
        w.Literal('a');
        m.Literal('a');
    }
    const size_t bits = w.Bits().BitCount();
    return {w.Source(static_cast<int32_t>(m.out.size())), m.out, bits};
}

// Every prefix of a stream that ends on a byte boundary, through every
// decoder: the whole stream decodes, and every shorter one is refused at the
// end of what is left, whichever field the cut falls in.
TEST(Lh5DecodeCutShort, EveryShorterRegionIsRefusedAndTheWholeDecodes) {
    for (bool endWithMatch : {true, false}) {
        SCOPED_TRACE(endWithMatch ? "ends with extra bits" : "ends with a 1-bit literal");
        TEveryField f;
        for (unsigned filler = 0; filler < 8; ++filler) {
            f = EveryFieldStream(filler, endWithMatch);
            if (f.bits % 8 == 0) break;
        }
        ASSERT_EQ(f.bits % 8, 0u);
        ASSERT_EQ(f.source.size(), 4 + f.bits / 8);
        for (size_t n = 4; n <= f.source.size(); ++n) {
            SCOPED_TRACE(n);
            for (const TNamedDecoder& d : kDecoders) {
                SCOPED_TRACE(d.name);
                const TOutcome r = RunDecoder(d.decode, f.source, n);
                if (n == f.source.size()) {
                    ASSERT_TRUE(r.ok) << r.detail;
                    EXPECT_EQ(r.out, f.expected);
                } else {
                    ASSERT_FALSE(r.ok);
                    EXPECT_EQ(r.message, "Compressed file is corrupt");
                    EXPECT_EQ(r.detail,
                              "stream cut short: a symbol needs bits past its end at bit " +
                                  std::to_string((n - 4) * 8));
                }
            }
        }
    }
}

// The two streams of the format's description, byte for byte as it gives them.
TEST(Lh5DecodeBytes, WorkedExamplesHaveTheirKnownBytes) {
    TBitWriter one;
    PutSingleSymbolBlock(one, 3, 0x41);
    EXPECT_EQ(
        test::MakeSource(3, one.Bytes()),
        (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x04, 0x10, 0x00}));
    TBitWriter two;
    PutSingleSymbolBlock(two, 1, 0x41);
    PutSingleSymbolBlock(two, 33, 509);
    EXPECT_EQ(test::MakeSource(8449, two.Bytes()),
              (std::vector<uint8_t>{0x01, 0x21, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x04, 0x10,
                                    0x00, 0x02, 0x10, 0x00, 0x01, 0xFD, 0x00}));
}

}  // namespace
}  // namespace lh
