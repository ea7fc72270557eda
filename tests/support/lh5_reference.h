// A plain LH5 decoder that follows the format's decoding steps one for one:
// a 16-bit bit buffer fed byte by byte from an 8 KiB staging buffer, output in
// 8 KiB pieces through a circular window, tables built symbol by symbol.
//
// It exists only to check DecodeBuffer against: the tests and the fuzz target
// decode the same input with both and demand the same bytes, or the same error
// with the same detail. It has the same checks at the same bit offsets. It is
// slow on purpose and never ships.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lh::test {

// Same contract as DecodeBuffer.
void DecodeBufferReference(const uint8_t* source, uint8_t* dest, size_t sourceSize);

// The piecewise ways into the real decoder, behind DecodeBuffer's contract, so
// that the same cases and comparisons hold them to the same results.
//
// DecodeStream over a memory stream that holds the compressed region and junk
// behind it, read readPiece bytes at a time. Throws std::logic_error when the
// decoder read past the region.
void DecodeBufferThroughStream(const uint8_t* source, uint8_t* dest, size_t sourceSize,
                               size_t readPiece);
// TLh5Decoder with input pieces of readPiece bytes and output pieces of
// outPiece bytes, through a buffer of the window and a few pieces: when it is
// full, only the last 8 KiB of output move to its front (as a caller with
// bounded memory would do). Each piece is copied on to dest.
void DecodeBufferInPieces(const uint8_t* source, uint8_t* dest, size_t sourceSize, size_t readPiece,
                          size_t outPiece);

// Fixed piece sizes, as plain decoder functions: one byte at a time through
// the stream; 7-byte reads (always short of the reader's 8-byte loads) and
// output pieces of 1000 bytes, which cut matches and straddle the window.
void DecodeStreamBytewise(const uint8_t* source, uint8_t* dest, size_t sourceSize);
void DecodeInSmallPieces(const uint8_t* source, uint8_t* dest, size_t sourceSize);

}  // namespace lh::test
