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

}  // namespace lh::test
