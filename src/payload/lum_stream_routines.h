// The LH5 (-lh5-) decoder: LZSS over an 8 KiB window with static Huffman codes
// sent at the start of every block.
//
// Only decoding lives here; the installer never compresses (the encoder belongs
// to the authoring tool). One call decodes one whole buffer with a fixed amount
// of working memory (about 22 KB on the stack), whatever the sizes; nothing is
// kept between calls, so calls on different buffers may run at the same time.
// The bit stream is described in docs/format-lh5.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lh {

// Decodes the source block: a 4-byte little-endian signed uncompressed size U,
// then the bit stream, sourceSize bytes in all (the size field included).
// Writes exactly max(U, 0) bytes to dest, which must hold that many.
// A sourceSize below 4 throws ECorruptFile (the container rejects such
// payloads first).
// A source shorter than its bit stream needs reads as zero bits past its end;
// nothing is read at or beyond source + sourceSize.
// A match reaching before the first output byte copies zeros.
// Throws ECorruptFile("Compressed file is corrupt"), with a detail naming the
// check and the bit offset, on inconsistent code tables and on every stream
// that would break the format's limits; dest then holds the bytes produced so
// far and, behind them, up to 7 bytes of a match being copied.
void DecodeBuffer(const uint8_t* source, uint8_t* dest, size_t sourceSize);

}  // namespace lh
