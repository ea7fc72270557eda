// Building payloads and PE images in code, for tests: hand-made (also
// damaged) containers, an LH5 bit stream that any conforming decoder expands,
// and minimal PE images with a chosen header layout.
//
// Well-formed containers come from the authoring side's writer
// (tool/container_writer.h); the helpers here add what that writer refuses to
// produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lh::test {

using TBytes = std::vector<uint8_t>;

// Little-endian appenders for building damaged input field by field.
void AppendU8(TBytes& out, uint8_t v);
void AppendU16(TBytes& out, uint16_t v);
void AppendU32(TBytes& out, uint32_t v);
void AppendStr(TBytes& out, const std::string& s);
TBytes Concat(const TBytes& a, const TBytes& b);
// The whole file, or an empty vector when it cannot be read.
TBytes ReadWholeFile(const std::string& path);
// Overwrite a field in place (the vector must hold it).
void PutU16(TBytes& bytes, size_t at, uint16_t v);
void PutU32(TBytes& bytes, size_t at, uint32_t v);

// The signature and an entry count, as the start of a hand-made container.
TBytes ContainerHeader(int32_t count);
// One entry with a declared size that need not match the data.
TBytes RawEntry(const std::string& name, int32_t declaredSize, const std::string& data);

// An LH5 bit stream (without the 4-byte size) that codes every byte as an
// 8-bit literal: one block per 65536 bytes, each sending a single-symbol
// pre-tree (symbol 10: length 8), 256 literal lengths of 8 bits and a
// single-symbol position code. Canonical 8-bit codes make each literal its own
// value, so the stream is the block headers and the bytes themselves.
TBytes EncodeLiteralLh5(const TBytes& data);

struct TPeSection {
    uint32_t rawPointer;
    uint32_t rawSize;
};

struct TPeLayout {
    uint32_t peOffset = 0x80;           // e_lfanew
    uint16_t optionalHeaderSize = 224;  // PE32
    std::vector<TPeSection> sections;
    // NumberOfRvaAndSizes (PE32: 16 for a real image; signing tools want it),
    // written when the optional header has room for it.
    uint32_t dataDirectoryCount = 0;
};

// Sections laid out one after another from 0x400, each 0x200 bytes.
TPeLayout ConsecutiveSections(uint32_t peOffset, size_t count);

// The headers and zero-filled section data up to the furthest raw data end:
// "MZ", e_lfanew, "PE\0\0", a COFF header with the section count and optional
// header size, a zeroed optional header, then the section headers.
TBytes BuildPeImage(const TPeLayout& layout);

}  // namespace lh::test
