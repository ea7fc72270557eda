// The LH5 (-lh5-) decoder: LZSS over an 8 KiB window with static Huffman codes
// sent at the start of every block.
//
// Only decoding lives here; the installer never compresses (the encoder belongs
// to the authoring tool). One call decodes one whole buffer with a fixed amount
// of working memory, whatever the sizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lh {

// Decodes the source block: a 4-byte little-endian signed uncompressed size U,
// then the bit stream, sourceSize bytes in all (the size field included).
// Writes exactly max(U, 0) bytes to dest, which must hold that many.
// Requires sourceSize >= 4 (the container rejects shorter payloads first).
// A source shorter than its bit stream needs reads as zero bits past its end;
// nothing is read at or beyond source + sourceSize.
// Throws ECorruptFile("Compressed file is corrupt") on inconsistent code
// tables and on every stream that would break the format's limits; dest then
// holds whatever was produced so far.
void DecodeBuffer(const uint8_t* source, uint8_t* dest, size_t sourceSize);

}  // namespace lh
