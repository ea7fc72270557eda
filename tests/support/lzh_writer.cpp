#include "lzh_writer.h"

#include <stdexcept>

#include "base/byte_order.h"

namespace lh {

uint16_t Crc16Arc(uint16_t crc, const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ data[i]);
        for (int b = 0; b < 8; ++b) {
            crc = static_cast<uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
        }
    }
    return crc;
}

std::vector<uint8_t> BuildLzhArchive(const std::vector<TLzhMember>& members) {
    // 2000-01-01 00:00:00 as an MS-DOS time stamp: time in the low half, date
    // in the high half. A fixed stamp keeps archives reproducible.
    constexpr uint32_t kDosStamp = ((20u << 9 | 1u << 5 | 1u) << 16) | 0u;
    std::vector<uint8_t> out;
    for (const TLzhMember& m : members) {
        if (m.name.size() > 233) throw std::invalid_argument("lzh member name too long");
        if (m.method.size() != 5) throw std::invalid_argument("lzh method must be 5 characters");
        if (m.packed.size() > 0xFFFFFFFFu) throw std::invalid_argument("lzh member too large");
        // Level 0: size and checksum of the header from byte 2 on, then the fields.
        std::vector<uint8_t> h(24 + m.name.size());
        h[0] = static_cast<uint8_t>(h.size() - 2);
        for (size_t i = 0; i < 5; ++i) h[2 + i] = static_cast<uint8_t>(m.method[i]);
        StoreU32(&h[7], static_cast<uint32_t>(m.packed.size()));
        StoreU32(&h[11], m.originalSize);
        StoreU32(&h[15], kDosStamp);
        h[19] = 0x20;  // archive attribute
        h[20] = 0;     // header level
        h[21] = static_cast<uint8_t>(m.name.size());
        for (size_t i = 0; i < m.name.size(); ++i) h[22 + i] = static_cast<uint8_t>(m.name[i]);
        StoreU16(&h[22 + m.name.size()], m.crc16);
        unsigned sum = 0;
        for (size_t i = 2; i < h.size(); ++i) sum += h[i];
        h[1] = static_cast<uint8_t>(sum);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), m.packed.begin(), m.packed.end());
    }
    out.push_back(0);
    return out;
}

}  // namespace lh
