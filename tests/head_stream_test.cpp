/*
 * Checks the readers of a HEAD payload, from one bitmap or counted string up to the whole record,
 * against byte images built in memory. A chainable builder appends little-endian fields, the Make
 * helpers assemble them into bitmaps or a full HEAD, and StreamOf turns the result into a rewound
 * stream for the reader under test. Most tests then compare the stream position as well as the
 * values, since a field that takes one byte too many or too few would shift all that follow it.
 * Failures come in two forms: the bitmap reader throws, while ReadHead turns a bad picture into an
 * error text beside the list of fields already read, and throws ECorruptFile for other damage.
 */
#include "payload/head_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/byte_order.h"
#include "base/corrupt_file.h"

namespace lh {
namespace {

using Bytes = std::vector<uint8_t>;
using F = THeadField;

// Builds little-endian field bytes.
class TBuilder {
public:
    TBuilder& U8(uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    TBuilder& U16(uint16_t v) {
        uint8_t t[2];
        StoreU16(t, v);
        b_.insert(b_.end(), t, t + 2);
        return *this;
    }
    TBuilder& U32(uint32_t v) {
        uint8_t t[4];
        StoreU32(t, v);
        b_.insert(b_.end(), t, t + 4);
        return *this;
    }
    TBuilder& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    // The count goes out as 16 bits but all the bytes are appended, so a string over 65535 bytes
    // would get a count that no longer matches it.
    TBuilder& Str(const std::string& s) {
        U16(static_cast<uint16_t>(s.size()));
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    // Appends without a count, for parts such as bitmaps whose length the reader must work out
    // from their own headers.
    TBuilder& Raw(const Bytes& bytes) {
        b_.insert(b_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    TBuilder& Rect(int32_t l, int32_t t, int32_t w, int32_t h) {
        return I32(l).I32(t).I32(w).I32(h);
    }
    // Returns a copy, so the builder keeps its bytes and could be extended further.
    Bytes Take() const { return b_; }

private:
    Bytes b_;
};

// The tests fill this by position, so the member order matters: {1, 1, 8, 0, 3} is a 1 x 1 8-bit
// bitmap with compression 0 and clrUsed 3. Inserting or moving a member would silently change the
// cases.
struct TBmp {
    int32_t width = 2;
    int32_t height = 2;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t clrUsed = 0;
    uint32_t sizeImage = 0;
    uint32_t headerSize = 40;
    uint16_t planes = 1;
    uint32_t bfSize = 0;
    uint32_t bfOffBits = 0;
    size_t extraBytes = 0;  // masks + colour table + pixels, filled with 0x5A
};

// The file and info headers of a BMP, then extraBytes of filler.
Bytes MakeBmp(const TBmp& p) {
    TBuilder b;
    b.U8('B').U8('M').U32(p.bfSize).U16(0).U16(0).U32(p.bfOffBits);
    b.U32(p.headerSize);
    // The 12-byte header has 16-bit dimensions and ends after bitCount, so compression, sizeImage
    // and clrUsed have no place in it and are dropped.
    if (p.headerSize == 12) {
        b.U16(static_cast<uint16_t>(p.width)).U16(static_cast<uint16_t>(p.height));
        b.U16(p.planes).U16(p.bitCount);
    } else {
        b.I32(p.width).I32(p.height).U16(p.planes).U16(p.bitCount).U32(p.compression);
        b.U32(p.sizeImage).I32(2835).I32(2835).U32(p.clrUsed).U32(0);
        // Pads headers longer than 40 bytes up to their stated size. For a stated size of 20 the
        // loop does not run and all 40 bytes are still written, so that case fails on the size
        // value and not for lack of bytes.
        for (uint32_t i = 40; i < p.headerSize; ++i) b.U8(0);
    }
    Bytes out = b.Take();
    out.insert(out.end(), p.extraBytes, 0x5A);
    return out;
}

TMemoryStream StreamOf(const Bytes& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), bytes.size());
    // Writing leaves the position behind the last byte, so without this the reader would find
    // nothing left.
    s.SetPosition(0);
    return s;
}

// How many bytes the bitmap field takes when plenty of bytes follow it.
struct TSizeCase {
    const char* name;
    TBmp bmp;
    size_t consumed;
};

TEST(BitmapField, LengthFollowsHeadersNotFileSize) {
    // The sums are file header, info header, masks or colour table, then pixels. A 3-pixel 24-bit
    // row is 9 bytes padded to 12, and a 33-pixel 1-bit row is 5 bytes padded to 8. Default tables
    // have 2, 16 or 256 entries of 4 bytes, or of 3 bytes with the core header.
    const TSizeCase cases[] = {
        {"24-bit, no colour table, rows padded to 4", {3, 2, 24}, 14 + 40 + 12 * 2},
        {"top-down takes the same", {3, -2, 24}, 14 + 40 + 12 * 2},
        {"8-bit with clrUsed 0 has 256 entries", {1, 1, 8}, 14 + 40 + 1024 + 4},
        {"4-bit default table", {3, 1, 4}, 14 + 40 + 64 + 4},
        {"1-bit default table", {33, 1, 1}, 14 + 40 + 8 + 8},
        {"clrUsed overrides the default", {1, 1, 8, 0, 3}, 14 + 40 + 12 + 4},
        {"16-bit bit fields add masks", {1, 1, 16, 3}, 14 + 40 + 12 + 4},
        {"32-bit bit fields add masks", {1, 2, 32, 3}, 14 + 40 + 12 + 8},
        {"16-bit uncompressed has no masks", {1, 1, 16, 0}, 14 + 40 + 4},
        {"24-bit bit fields have no masks", {1, 1, 24, 3}, 14 + 40 + 4},
        {"masks only with a 40-byte header", {1, 1, 32, 3, 0, 0, 56}, 14 + 56 + 4},
        {"larger header read whole", {1, 1, 24, 0, 0, 0, 124}, 14 + 124 + 4},
        {"biSizeImage wins", {3, 2, 24, 0, 0, 7}, 14 + 40 + 7},
        {"bfSize and bfOffBits ignored", {1, 1, 24, 0, 0, 0, 40, 1, 99999, 5000}, 14 + 40 + 4},
        {"OS/2 core header, 3-byte entries", {2, 2, 1, 0, 0, 0, 12}, 14 + 12 + 6 + 8},
        {"OS/2 core header, 24-bit", {2, 1, 24, 0, 0, 0, 12}, 14 + 12 + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBmp bmp = c.bmp;
        // More than the largest case needs (1024 + 4), so the final position shows the computed
        // length and not the end of the stream.
        bmp.extraBytes = 4096;
        auto stream = StreamOf(MakeBmp(bmp));
        const THeadPicture picture = ReadBitmapField(stream);
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(c.consumed));
        EXPECT_FALSE(picture.Empty());
        // The 14-byte file header is kept in neither part; everything else consumed must be in
        // info or bits.
        EXPECT_EQ(picture.info.size() + picture.bits.size() + 14, c.consumed);
    }
}

TEST(BitmapField, ShortPixelArrayTakesWhatRemains) {
    TBmp bmp{100, 100, 24};
    bmp.extraBytes = 10;
    auto stream = StreamOf(MakeBmp(bmp));
    const THeadPicture picture = ReadBitmapField(stream);
    EXPECT_EQ(picture.bits.size(), 10u);
    // The size the headers call for is kept although only 10 bytes were there: 100 pixels of 3
    // bytes need no padding, times 100 rows.
    EXPECT_EQ(picture.fullBitsSize, 300u * 100u);
    EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(BitmapField, RunLengthTakesEverythingLeft) {
    for (uint32_t compression : {1u, 2u}) {
        TBmp bmp{4, 4, compression == 1 ? uint16_t{8} : uint16_t{4}, compression};
        // Far more than the table and uncompressed rows would take (1024 + 16 at 8 bits), so
        // reaching the end shows that the dimensions do not limit run-length data.
        bmp.extraBytes = 5000;
        auto stream = StreamOf(MakeBmp(bmp));
        ReadBitmapField(stream);
        EXPECT_EQ(stream.Position(), stream.Size());
    }
}

TEST(BitmapField, EmptyStreamGivesEmptyPictureAndConsumesNothing) {
    TMemoryStream stream;
    // No bytes at all means no picture; a stream that ends inside the file header is an error, as
    // the next test shows.
    EXPECT_TRUE(ReadBitmapField(stream).Empty());
    EXPECT_EQ(stream.Position(), 0);
}

TEST(BitmapField, Failures) {
    struct TCase {
        const char* name;
        Bytes bytes;
        const char* message;  // nullptr: ECorruptFile
    };
    Bytes notBm = MakeBmp({});
    notBm[1] = 'A';
    TBmp planes2;
    planes2.planes = 2;
    TBmp shortHeader;
    shortHeader.headerSize = 20;
    const Bytes good = MakeBmp({1, 1, 8});  // 14 + 40 header bytes, no table yet
    Bytes masksCut = MakeBmp({1, 1, 32, 3});
    // The three masks take 12 bytes, so 11 leaves them one byte short.
    masksCut.resize(masksCut.size() + 11);
    Bytes tableCut = good;
    tableCut.resize(good.size() + 1023);
    // Where the data ends decides the exception: a cut in the file header, masks or colour table
    // is a stream read error, while a cut in the size field (16 = 14 + 2 of its 4 bytes) or the
    // info header (53 of 54) is ECorruptFile.
    const TCase cases[] = {
        {"not BM", notBm, kBitmapNotValid},
        {"two planes", MakeBmp(planes2), kBitmapNotValid},
        {"header size below 40", MakeBmp(shortHeader), kBitmapNotValid},
        {"ends in the file header", Bytes(good.begin(), good.begin() + 13), "Stream read error"},
        {"ends in the masks", masksCut, "Stream read error"},
        {"ends in the colour table", tableCut, "Stream read error"},
        {"ends in the size field", Bytes(good.begin(), good.begin() + 16), nullptr},
        {"ends in the info header", Bytes(good.begin(), good.begin() + 53), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = StreamOf(c.bytes);
        if (c.message == nullptr) {
            EXPECT_THROW(ReadBitmapField(stream), ECorruptFile);
            continue;
        }
        try {
            ReadBitmapField(stream);
            // Without this, a call that returned normally would pass the case.
            ADD_FAILURE() << "no failure";
        } catch (const EStreamError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(CountedString, BytesPassUnchanged) {
    // The explicit length keeps the embedded zero byte; built from the literal alone, the string
    // would stop after "&Ins".
    const std::string odd("&Ins\0t\xe8", 7);
    std::string big(40000, 'x');
    for (const std::string& s : {std::string(), odd, big}) {
        // The extra byte gives the reader something to overrun into, which the position check
        // would reveal.
        auto stream = StreamOf(TBuilder().Str(s).U8(0xEE).Take());
        // Starts non-empty so that the zero-length case proves the old text is replaced.
        std::string text = "old";
        ReadCountedString(stream, text);
        EXPECT_EQ(text, s);
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(2 + s.size()));
    }
}

TEST(CountedString, CountAbove32767IsUnsigned) {
    // 0x8000 is 32768, but would be -32768 if read as a signed 16-bit count.
    Bytes bytes = TBuilder().U16(0x8000).Take();
    bytes.resize(2 + 0x8000, 'a');
    auto stream = StreamOf(bytes);
    std::string text;
    ReadCountedString(stream, text);
    EXPECT_EQ(text.size(), 0x8000u);
}

// Two 24-bit pixels take 6 bytes, padded to 8. The fill value tells the pictures of one HEAD
// apart.
Bytes SmallBmp(uint8_t fill) {
    TBmp bmp{2, 1, 24};
    Bytes b = MakeBmp(bmp);
    b.insert(b.end(), 8, fill);
    return b;
}

// A HEAD with the given flags; pictures are 2 x 1 24-bit bitmaps.
Bytes MakeHead(uint8_t showInfo, uint8_t graphic, const Bytes& tail = {}) {
    TBuilder b;
    b.U16(1).Str("Caption").Raw(SmallBmp(1)).Str("Software\\Game\\Path");
    b.U8(showInfo).U8(graphic);
    b.Str("&Instalovat").Rect(10, 20, 75, 25).Str("&Konec").Rect(10, 50, 76, 26);
    if (showInfo != 0) b.Str("Info").Rect(10, 80, 77, 27);
    if (graphic != 0) {
        // The Info picture needs both flags: showInfo alone adds only the caption and rectangle,
        // and graphic alone adds the other two pictures.
        if (showInfo != 0) b.Raw(SmallBmp(2));
        b.Raw(SmallBmp(3)).Raw(SmallBmp(4)).U8(1);
    }
    b.Raw(tail);
    return b.Take();
}

TEST(Head, FieldOrderFollowsFlags) {
    const std::vector<F> base = {F::PathMode,     F::Caption,        F::MainPicture, F::Path,
                                 F::ShowInfo,     F::GraphicButtons, F::InstCaption, F::InstRect,
                                 F::KonecCaption, F::KonecRect};
    struct TCase {
        uint8_t showInfo, graphic;
        std::vector<F> after;
    };
    // The 255 case shows that a flag counts as set for a nonzero value other than 1.
    const TCase cases[] = {
        {0, 0, {}},
        {1, 0, {F::InfoCaption, F::InfoRect}},
        {0, 1, {F::InstPicture, F::KonecPicture, F::TransparentButtons}},
        {255,
         255,
         {F::InfoCaption, F::InfoRect, F::InfoPicture, F::InstPicture, F::KonecPicture,
          F::TransparentButtons}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.showInfo) << "/" << int(c.graphic));
        const Bytes bytes = MakeHead(c.showInfo, c.graphic, {9, 9, 9});
        auto stream = StreamOf(bytes);
        const THead head = ReadHead(stream);
        std::vector<F> expected = base;
        expected.insert(expected.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(head.read, expected);
        EXPECT_TRUE(head.error.empty());
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size() - 3)) << "trailing bytes";
    }
}

// Each rectangle has its own width and height and each picture its own fill, so two swapped fields
// would show up here although the field order test might still pass.
TEST(Head, ValuesLandInTheirFields) {
    auto stream = StreamOf(MakeHead(1, 1));
    const THead head = ReadHead(stream);
    EXPECT_EQ(head.pathMode, 1);
    EXPECT_EQ(head.caption, "Caption");
    EXPECT_EQ(head.path, "Software\\Game\\Path");
    EXPECT_EQ(head.instCaption, "&Instalovat");
    EXPECT_EQ(head.konecRect.width, 76);
    EXPECT_EQ(head.infoRect.height, 27);
    EXPECT_EQ(head.transparentButtons, 1);
    EXPECT_EQ(head.mainPicture.bits, Bytes(8, 1));
    EXPECT_EQ(head.infoPicture.bits, Bytes(8, 2));
    EXPECT_EQ(head.instPicture.bits, Bytes(8, 3));
    EXPECT_EQ(head.konecPicture.bits, Bytes(8, 4));
}

TEST(Head, BadPictureStopsWithThePrefix) {
    // Damage the Install picture's signature (showInfo 0, graphic 1).
    Bytes bytes = MakeHead(0, 1);
    // With showInfo 0 and no tail, this HEAD ends after the Konec rectangle. The graphic flag
    // changes a value before that point but no length, so its size is the offset of the Install
    // picture's 'B' in the longer one.
    const Bytes prefix = MakeHead(0, 0);
    bytes[prefix.size()] = 'X';
    auto stream = StreamOf(bytes);
    const THead head = ReadHead(stream);
    EXPECT_EQ(head.error, kBitmapNotValid);
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(head.read.empty());
    EXPECT_EQ(head.read.back(), F::KonecRect);
}

TEST(Head, BadMainPictureStopsAfterCaption) {
    Bytes bytes = MakeHead(0, 0);
    // Two bytes of path mode, two of string count and seven of "Caption" put the 'B' at offset 11.
    bytes[2 + 2 + 7] = 'X';  // path mode, caption, then 'B'
    auto stream = StreamOf(bytes);
    const THead head = ReadHead(stream);
    EXPECT_EQ(head.error, kBitmapNotValid);
    EXPECT_EQ(head.read, (std::vector<F>{F::PathMode, F::Caption}));
}

// Every field ends in a fixed field, so cutting HEAD anywhere either stops at a
// picture failure or reports a damaged payload, and never reads past the cut.
TEST(Head, TruncationAtEveryLength) {
    for (const auto& full : {MakeHead(1, 1), MakeHead(0, 0)}) {
        // Stops before the full size, because the uncut HEAD reads without an error.
        for (size_t n = 0; n < full.size(); ++n) {
            auto stream = StreamOf(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(n)));
            try {
                const THead head = ReadHead(stream);
                EXPECT_LE(stream.Position(), static_cast<int64_t>(n));
                EXPECT_FALSE(head.error.empty()) << "cut at " << n;
            } catch (const ECorruptFile&) {
            }
        }
    }
}

// Unlike an absent bitmap, an absent HEAD is an error, as its first field is required.
TEST(Head, EmptyHeadIsCorrupt) {
    TMemoryStream stream;
    EXPECT_THROW(ReadHead(stream), ECorruptFile);
}

}  // namespace
}  // namespace lh
