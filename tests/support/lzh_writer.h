// Writes .lzh archives of already packed members, so that streams of the LH5
// encoder can be handed to other LHA readers (the oracle tests, benchmarks).
//
// Level-0 headers only, one fixed time stamp, no directories or attributes;
// the module never reads archives and never packs data itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lh {

// CRC-16/ARC (reflected polynomial 0xA001, initial value 0, no final
// complement), the check LHA headers carry; "123456789" gives 0xBB3D.
uint16_t Crc16Arc(uint16_t crc, const uint8_t* data, size_t size);

struct TLzhMember {
    std::string name;              // stored as given, at most 233 bytes
    std::string method = "-lh5-";  // five characters
    std::vector<uint8_t> packed;   // the member's data as the method stores it
    uint32_t originalSize = 0;
    uint16_t crc16 = 0;  // Crc16Arc of the original data
};

// The archive: each member's level-0 header and data, then the end mark.
// Throws std::invalid_argument for a name longer than 233 bytes, a method
// that is not five characters, or packed data of 4 GiB or more.
std::vector<uint8_t> BuildLzhArchive(const std::vector<TLzhMember>& members);

}  // namespace lh
