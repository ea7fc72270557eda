// CRC-32 by slicing: sixteen bytes per step through sixteen derived tables.
//
// Table 0 is the standard byte table of the reflected polynomial 0xEDB88320:
// entry i is the register after shifting byte i through eight steps. Table k
// holds the effect of byte i followed by k zero bytes, so
//   T[k][i] = (T[k-1][i] >> 8) ^ T[0][T[k-1][i] & 0xFF].
// With those, sixteen input bytes fold into the register by sixteen independent
// look-ups, which is what makes it fast; the result is bit for bit the byte
// loop's (the tests keep that loop as the reference). The tables are computed
// by the compiler, so there is no generated file and no start-up cost.
//
// Only portable code: the installer runs on 32-bit x86 machines of any age, so
// nothing here depends on instructions a CPU might lack.
#include "patch/crc.h"

#include <array>
#include <exception>
#include <vector>

#include "patch/file_io.h"
#include "payload/byte_order.h"

namespace lh {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kSlices = 16;
constexpr size_t kFileBlock = 262144;  // one read of FileCrc32

using TCrcTables = std::array<std::array<uint32_t, 256>, kSlices>;

constexpr TCrcTables MakeTables() {
    TCrcTables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < kSlices; ++k) {
        for (size_t i = 0; i < 256; ++i) {
            const uint32_t prev = t[k - 1][i];
            t[k][i] = (prev >> 8) ^ t[0][prev & 0xFFu];
        }
    }
    return t;
}

constexpr TCrcTables kTables = MakeTables();

inline uint32_t Slice(size_t table, uint32_t word, int shift) {
    return kTables[table][(word >> shift) & 0xFFu];
}

}  // namespace

uint32_t CrcUpdate(uint32_t crc, const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (count >= kSlices) {
        // The register overlaps the first four bytes; the other twelve only
        // need their zero-byte shifted tables.
        const uint32_t a = LoadU32(p) ^ crc;
        const uint32_t b = LoadU32(p + 4);
        const uint32_t c = LoadU32(p + 8);
        const uint32_t d = LoadU32(p + 12);
        // Four independent partial sums: only the first depends on the
        // register, so the next step's look-ups need not wait for a long
        // chain of exclusive ors.
        const uint32_t x0 = (Slice(15, a, 0) ^ Slice(14, a, 8)) ^ (Slice(13, a, 16) ^ Slice(12, a, 24));
        const uint32_t x1 = Slice(11, b, 0) ^ Slice(10, b, 8) ^ Slice(9, b, 16) ^ Slice(8, b, 24);
        const uint32_t x2 = Slice(7, c, 0) ^ Slice(6, c, 8) ^ Slice(5, c, 16) ^ Slice(4, c, 24);
        const uint32_t x3 = Slice(3, d, 0) ^ Slice(2, d, 8) ^ Slice(1, d, 16) ^ Slice(0, d, 24);
        crc = x0 ^ ((x1 ^ x2) ^ x3);
        p += kSlices;
        count -= kSlices;
    }
    while (count-- > 0) crc = kTables[0][(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
    return crc;
}

bool FileCrc32(const std::string& path, uint32_t& crc) {
    try {
        TFileStream file(path, TFileAccess::Read, TFileShare::ReadWrite,
                         TFileCreate::OpenExisting);
        int64_t remaining = file.Size();
        if (remaining == 0) {
            crc = 0;
            return true;
        }
        std::vector<uint8_t> buffer(kFileBlock);
        uint32_t reg = 0xFFFFFFFFu;
        while (remaining > 0) {
            const size_t want = remaining < static_cast<int64_t>(kFileBlock)
                                    ? static_cast<size_t>(remaining)
                                    : kFileBlock;
            // A file that shrinks under us gives fewer bytes than its size
            // promised: that is a failed read, not a shorter checksum.
            if (file.Read(buffer.data(), want) != want) return false;
            reg = CrcUpdate(reg, buffer.data(), want);
            remaining -= static_cast<int64_t>(want);
        }
        crc = reg ^ 0xFFFFFFFFu;
        return true;  // the destructor closes the file and ignores a close error
    } catch (...) {
        // Any failure at all (open, size, read, allocation) is a false result.
        return false;
    }
}

}  // namespace lh
