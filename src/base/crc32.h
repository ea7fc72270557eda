// CRC-32 of ISO 3309 / ITU-T V.42 (zlib's, PNG's, ZIP's): reflected polynomial
// 0xEDB88320. The check value of "123456789" is 0xCBF43926. Sliced tables on
// every CPU, carry-less multiplication where the processor has it. In the base
// library because both the payload's container checksum and the patch
// streams' file checks use it; patch/crc.h adds the checksum of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lh {

// Runs the CRC register over count bytes. Applies neither the initial value
// 0xFFFFFFFF nor the final complement: the caller does both. Count 0 returns
// crc unchanged.
uint32_t CrcUpdate(uint32_t crc, const void* data, size_t count);
// The same without the carry-less multiply path, whatever the CPU: for tests
// and benchmarks of the path older processors take.
uint32_t CrcUpdatePortable(uint32_t crc, const void* data, size_t count);

// The CRC-32 of a whole block: CrcUpdate from 0xFFFFFFFF, then complemented.
// An empty block gives 0.
inline uint32_t Crc32Of(std::span<const uint8_t> data) {
    return ~CrcUpdate(0xFFFFFFFFu, data.data(), data.size());
}
// The same over the bytes of a text.
inline uint32_t Crc32Of(std::string_view bytes) {
    return ~CrcUpdate(0xFFFFFFFFu, bytes.data(), bytes.size());
}

}  // namespace lh
