// Reading the members of an .lzh archive (header levels 0, 1 and 2), for the
// tests and benchmarks that take LH5 streams made by other LHA tools. Only
// what those need: method, sizes, name and the packed bytes; no CRC check,
// no attributes, no extraction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/byte_order.h"

namespace lh::test {

struct TMember {
    std::string name;
    std::string method;
    uint32_t originalSize = 0;
    size_t dataOffset = 0;  // where the packed bytes start in the archive
    size_t packedSize = 0;
    std::vector<uint8_t> packed;  // empty unless asked for
};

// Walks an .lzh archive of level-0, -1 and -2 headers.
inline std::vector<TMember> ParseArchive(const std::vector<uint8_t>& a, bool copyPacked = true) {
    std::vector<TMember> members;
    size_t pos = 0;
    while (FitsIn(a.size(), pos, 22)) {
        const uint8_t* h = a.data() + pos;
        const unsigned level = h[20];
        TMember m;
        m.method.assign(reinterpret_cast<const char*>(h + 2), 5);
        uint32_t packed = LoadU32(h + 7);
        m.originalSize = LoadU32(h + 11);
        size_t data = 0;
        size_t ext = 0;  // offset of the first extended header, 0 if none
        size_t extSize = 0;
        if (level == 2) {
            const size_t total = LoadU16(h);
            if (total == 0) break;
            data = pos + total;
            ext = pos + 26;
            extSize = LoadU16(h + 24);
        } else {
            const size_t size = h[0];
            if (size == 0) break;
            const size_t nameLen = h[21];
            m.name.assign(reinterpret_cast<const char*>(h + 22), nameLen);
            data = pos + 2 + size;
            if (level == 1) {
                // Extended headers follow the basic one and count as packed bytes.
                ext = data;
                extSize = LoadU16(a.data() + data - 2);
            }
        }
        for (size_t e = ext; ext != 0 && extSize != 0;) {
            if (!FitsIn(a.size(), e, extSize) || extSize < 3)
                throw std::runtime_error("bad header");
            if (a[e] == 0x01) m.name.assign(reinterpret_cast<const char*>(&a[e + 1]), extSize - 3);
            const size_t next = LoadU16(&a[e + extSize - 2]);
            e += extSize;
            extSize = next;
            if (level == 1) {
                packed -= static_cast<uint32_t>(e - data);
                data = e;
            }
        }
        if (!FitsIn(a.size(), data, packed)) throw std::runtime_error("member runs past the end");
        m.dataOffset = data;
        m.packedSize = packed;
        if (copyPacked) {
            m.packed.assign(a.begin() + static_cast<std::ptrdiff_t>(data),
                            a.begin() + static_cast<std::ptrdiff_t>(data + packed));
        }
        members.push_back(std::move(m));
        pos = data + packed;
    }
    return members;
}

}  // namespace lh::test
