/*
 * Checks how an installer's payload is found behind the executable in front of it, and how the
 * certificate table is read from the PE headers. Small PE images are built in memory, given a
 * one-stream payload and read through a memory stream; for the failure cases single header fields
 * are overwritten at their file offsets. The payload starts where the raw data of the last entry
 * in the section table ends. LocatePayload also leaves the stream at that place, and the container
 * loader reads on from there, so the position matters as much as the result.
 */
#include "payload/pe_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "build/container_writer.h"
#include "payload/container.h"
#include "payload_builder.h"

namespace lh {
namespace {

using test::TBytes;

// Writing leaves the position at the end, so it is set back to 0 for the reader.
TMemoryStream StreamOf(const TBytes& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), bytes.size());
    s.SetPosition(0);
    return s;
}

// Appends the smallest payload that loads: the flag byte 0 for a stored payload, then a container
// whose single stream HEAD holds one byte. The image is taken by value, so the caller's copy stays
// without a payload.
TBytes WithPayload(TBytes image) {
    image.push_back(0);
    const TBytes container = tool::WriteContainer({{"HEAD", {'h'}}});
    image.insert(image.end(), container.begin(), container.end());
    return image;
}

struct TLayoutCase {
    const char* what;
    test::TPeLayout layout;
    // File offset of the payload's flag byte. With sections of 0x200 bytes from 0x400 on, three
    // sections give 0x400 + 3 * 0x200 = 0xA00.
    uint64_t payloadStart;
};

TEST(LocatePayload, FollowsTheHeadersOfEachLayout) {
    test::TPeLayout pe32Plus = test::ConsecutiveSections(0x80, 2);
    // The section table follows the optional header, so with 240 bytes in place of 224 it moves by
    // 16. A reader that assumed the PE32 size would read the wrong fields.
    pe32Plus.optionalHeaderSize = 240;
    test::TPeLayout lastNotFurthest = test::ConsecutiveSections(0x80, 3);
    // This section ends at 0x1000 + 0x800 = 0x1800, yet the expected start stays 0xA00, the end of
    // the third section.
    lastNotFurthest.sections[0] = {0x1000, 0x800};  // ends last in the file, but is first
    const std::vector<TLayoutCase> cases = {
        {"mingw: PE header at 0x80", test::ConsecutiveSections(0x80, 3), 0xA00},
        {"PE header at 0x100", test::ConsecutiveSections(0x100, 4), 0xC00},
        {"one section", test::ConsecutiveSections(0x40, 1), 0x600},
        {"PE32+ optional header", pe32Plus, 0x800},
        {"the table's last section counts", lastNotFurthest, 0xA00},
    };
    for (const TLayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream exe = StreamOf(WithPayload(test::BuildPeImage(c.layout)));
        EXPECT_EQ(LocatePayload(exe), static_cast<int64_t>(c.payloadStart));
        EXPECT_EQ(exe.Position(), static_cast<int64_t>(c.payloadStart));
    }
}

// With the PE header at 0x100 and a 224-byte optional header, reading the
// section count at 262 and the last header at 0x1F8 + 40 (n - 1) gives the
// same start as following the headers.
TEST(LocatePayload, MatchesTheFixedOffsetsOfTheClassicLayout) {
    for (size_t n = 1; n <= 6; ++n) {
        SCOPED_TRACE(n);
        const TBytes file = WithPayload(test::BuildPeImage(test::ConsecutiveSections(0x100, n)));
        // 262 is 0x100 + 6, the section count in the file header.
        const uint16_t count = LoadU16(&file[262]);
        // 0x1F8 is 0x100 + 24 + 224, the start of the section table. Offset 16 in a section header
        // is the raw size and offset 20 the raw pointer; for n = 3 the size is read at 2 * 40 +
        // 504 + 16 = 600.
        const size_t last = (count - 1u) * 40u + 0x1F8 + 16;
        // Widened before the addition so that the sum of two 32-bit fields cannot wrap.
        const int64_t fixed = int64_t{LoadU32(&file[last])} + LoadU32(&file[last + 4]);
        TMemoryStream exe = StreamOf(file);
        EXPECT_EQ(LocatePayload(exe), fixed);
    }
}

struct TRejectCase {
    const char* what;
    TBytes file;
    // A fragment looked for in the exception's Detail(), which tells the cases apart; what() is
    // the same text for all of them.
    const char* detail;
};

// Each damaged file is a copy of one good installer with one thing changed, so that the check
// named in the table is the one that fails.
TEST(LocatePayload, RejectsWhatIsNoPeImageOrHasNoPayload) {
    const TBytes good = WithPayload(test::BuildPeImage(test::ConsecutiveSections(0x80, 2)));
    TBytes noMz = good;
    noMz.at(0) = 'X';
    TBytes noPe = good;
    noPe.at(0x81) = 'X';
    TBytes lfanewOut = good;
    // The offset at 0x3C is set close to 4 GiB. Adding the 24 bytes of signature and file header
    // in 32 bits would wrap to 8, which lies inside the file.
    test::PutU32(lfanewOut, 0x3C, 0xFFFFFFF0u);
    TBytes noSections = good;
    // 0x86 is the section count, six bytes behind the PE signature's start at 0x80.
    test::PutU16(noSections, 0x86, 0);
    TBytes hugeOptional = good;
    // The size of the optional header, at offset 20 from the signature; 0xFFFF pushes the section
    // table far past the end of the file.
    test::PutU16(hugeOptional, 0x80 + 20, 0xFFFF);
    TBytes manySections = good;
    test::PutU16(manySections, 0x86, 0xFFFF);
    const TBytes imageOnly = test::BuildPeImage(test::ConsecutiveSections(0x80, 2));
    TBytes shortOfImage = imageOnly;
    // The headers end at 0x1C8 and stay whole, so the refusal comes from comparing the section's
    // end with the file's length.
    shortOfImage.resize(0x500);
    TBytes wrapAround = good;
    // Raw size and raw pointer of the second section header. Their sum is 0x1FFFFFFFE, more than
    // 32 bits hold.
    test::PutU32(wrapAround, 0x80 + 24 + 224 + 40 + 16, 0xFFFFFFFFu);
    test::PutU32(wrapAround, 0x80 + 24 + 224 + 40 + 20, 0xFFFFFFFFu);
    const std::vector<TRejectCase> cases = {
        {"empty file", {}, "too short for the DOS header"},
        {"shorter than the DOS header", TBytes(good.begin(), good.begin() + 0x3F),
         "too short for the DOS header"},
        {"no MZ", noMz, "no MZ signature"},
        {"e_lfanew past the end", lfanewOut, "too short for the PE header"},
        {"headers cut", TBytes(good.begin(), good.begin() + 0x90), "too short for the PE header"},
        {"no PE signature", noPe, "no PE signature at file offset 128"},
        {"no sections", noSections, "declares no sections"},
        {"optional header past the end", hugeOptional, "too short for the last section header"},
        {"section table past the end", manySections, "too short for the last section header"},
        {"nothing behind the last section", imageOnly, "no byte behind the last section"},
        {"file ends inside the last section", shortOfImage, "no byte behind the last section"},
        {"section end beyond 4 GiB", wrapAround, "no byte behind the last section"},
    };
    for (const TRejectCase& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream exe = StreamOf(c.file);
        try {
            LocatePayload(exe);
            ADD_FAILURE() << "located";
        } catch (const ECorruptFile& e) {
            EXPECT_STREQ(e.what(), "File is corrupt.");
            EXPECT_NE(e.Detail().find(c.detail), std::string::npos) << e.Detail();
        }
    }
}

// A real mingw executable: this test program in the Windows build, a tiny
// program linked at build time in the native one. Whatever lies behind its
// last section (a symbol table, say) is cut off, a payload appended, and the
// payload must be found and loaded.
#if defined(_WIN32) || defined(LH_TINY_EXE)
TEST(LocatePayload, FindsAPayloadBehindARealExecutable) {
#ifdef _WIN32
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // GetModuleFileNameA returns 0 on failure and the full buffer size when the path was cut, so
    // both ends are checked.
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, sizeof path);
#else
    const char* path = LH_TINY_EXE;
#endif
    TBytes file = test::ReadWholeFile(path);
    ASSERT_GT(file.size(), 0x400u) << path;
    EXPECT_EQ(LoadU32(&file[0x3C]), 0x80u);  // where the mingw linker puts the PE header

    TMemoryStream exe = StreamOf(file);
    // Stays at the file's length if LocatePayload throws: with no byte behind the last section,
    // the whole file is the image. Otherwise the returned offset is where the image ends.
    size_t imageEnd = file.size();
    try {
        imageEnd = static_cast<size_t>(LocatePayload(exe));
    } catch (const ECorruptFile& e) {
        EXPECT_NE(e.Detail().find("no byte behind"), std::string::npos) << e.Detail();
    }
    file.resize(imageEnd);
    file = WithPayload(file);
    TMemoryStream installer = StreamOf(file);
    EXPECT_EQ(LocatePayload(installer), static_cast<int64_t>(imageEnd));
    TLumStreams streams;
    // Reads from the position LocatePayload has just left, without seeking.
    streams.LoadFromStream(installer);
    EXPECT_EQ(streams.Count(), 1);
}
#endif

// Data directory 4 holds the certificate table's file offset and size: at
// optional header offset 128 in PE32, 144 in PE32+, when NumberOfRvaAndSizes
// (at 92, or 108) reaches it.
TEST(FindCertificateTable, ReadsDataDirectoryFour) {
    const struct {
        const char* what;
        uint16_t magic;
        uint16_t optionalHeaderSize;
        uint32_t count;
        uint32_t offset, size;
        // Says whether the table lies wholly inside the file. One that reaches past the end is
        // still returned, with this flag false.
        bool found, inFile;
    } cases[] = {
        {"PE32", 0x10B, 224, 16, 0xA18, 0x20, true, true},
        {"PE32+", 0x20B, 240, 16, 0xA18, 0x20, true, true},
        {"reaching past the end", 0x10B, 224, 16, 0xA18, 0x10000, true, false},
        {"starting past the end", 0x10B, 224, 16, 0xFFFFFFF0, 0x20, true, false},
        {"no such directory: count 4", 0x10B, 224, 4, 0xA18, 0x20, false, false},
        {"offset 0", 0x10B, 224, 16, 0, 0x20, false, false},
        {"size 0", 0x10B, 224, 16, 0xA18, 0, false, false},
        {"optional header too short for it", 0x10B, 132, 16, 0xA18, 0x20, false, false},
        {"unknown magic", 0x107, 224, 16, 0xA18, 0x20, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TPeLayout layout = test::ConsecutiveSections(0x80, 3);
        layout.optionalHeaderSize = c.optionalHeaderSize;
        for (size_t i = 0; i < layout.sections.size(); ++i)
            layout.sections[i].rawPointer = static_cast<uint32_t>(0x400 + 0x200 * i);
        TBytes image = test::BuildPeImage(layout);
        const size_t optional = 0x80 + 24;
        test::PutU16(image, optional, c.magic);
        const size_t countAt = optional + (c.magic == 0x20B ? 108 : 92);
        // A field is written only if it fits in the declared optional header. With 132 bytes the
        // count at 92 fits, but the entry at 128 to 136 does not, and writing it would overwrite
        // the section table.
        if (countAt + 4 <= optional + c.optionalHeaderSize) test::PutU32(image, countAt, c.count);
        // Four bytes of count, then four directories of 8 bytes each: 92 + 36 = 128, or 108 + 36 =
        // 144.
        const size_t entryAt = countAt + 4 + 32;
        if (entryAt + 8 <= optional + c.optionalHeaderSize) {
            test::PutU32(image, entryAt, c.offset);
            test::PutU32(image, entryAt + 4, c.size);
        }
        image = WithPayload(image);
        // Gives the file a length of 0xA38, so a table of 0x20 bytes at 0xA18 ends exactly at the
        // end of the file and still counts as inside.
        image.resize(0xA18 + 0x20, 0);
        TMemoryStream exe = StreamOf(image);
        const auto table = FindCertificateTable(exe);
        ASSERT_EQ(table.has_value(), c.found);
        if (table) {
            EXPECT_EQ(table->offset, c.offset);
            EXPECT_EQ(table->size, c.size);
            EXPECT_EQ(table->inFile, c.inFile);
        }
    }
}

}  // namespace
}  // namespace lh
