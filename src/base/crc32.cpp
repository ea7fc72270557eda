// CRC-32 by table look-ups: one byte table and the tables derived from it.
//
// Table 0 is the standard byte table of the reflected polynomial 0xEDB88320:
// entry i is the register after shifting byte i through eight steps. Table d
// holds the effect of byte i followed by d zero bytes, so
//   T[d][i] = (T[d-1][i] >> 8) ^ T[0][T[d-1][i] & 0xFF].
// The register is linear in the message, and a 32-bit value XORed into the
// register before position j does the same as XORing it into the bytes j to
// j+3. So a byte b with d bytes between it and position j can be replaced by
// T[d][b] XORed into the four bytes at j, whatever those bytes are.
//
// Short buffers and tails are sliced sixteen bytes at a time (tables 0 to 15):
// the register is XORed into the first four bytes and all sixteen bytes fold
// into the new register by independent look-ups. That loop waits, every 16
// bytes, for the look-ups that depend on the previous register.
//
// Long buffers are braided: the buffer is cut into rounds of 32 bytes, and
// word l (8 bytes) of every round belongs to lane l of four. Each lane carries
// its own 32-bit state, due to be XORed into the first four bytes of its next
// word 32 bytes on; byte k of a word is 31 - k bytes before that word, so a
// lane step is eight look-ups in tables 24 to 31. The four lanes never wait
// for each other, which keeps the processor's load units busy. The initial
// register starts as lane 0's state. The braided loop stops one round before
// the end of the whole rounds, and there the lanes meet: the four words of
// that round go through the register one by one, each with its lane's state
// XORed in. The result is bit for bit the byte loop's (the tests keep that
// loop as the reference).
//
// The tables are computed once, on the first call, from the polynomial rather
// than compiled in: 24 KiB of constants would add an eighth to the installer,
// and filling them takes a few microseconds.
//
// On x86 processors with the carry-less multiply instruction (PCLMULQDQ,
// since about 2010) long buffers take a faster path, chosen at run time by
// CPUID so that the installer still runs on any older 32-bit machine. It
// folds 64 bytes per step: a 128-bit block B followed by D more bits of
// message has the remainder of B * x^D, and B * x^D mod P is two 64 x 33-bit
// carry-less products with the constants x^(D+32) and x^(D-32) mod P (in the
// bit-reflected order of this CRC, shifted left by one, which absorbs the
// one-bit offset of a reflected product). The constants are computed below
// from the polynomial, not copied in. The last folded 16 bytes go through the
// byte table, which leaves the same register as the whole message would.
#include "base/crc32.h"

#include <array>

#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
#define LH_CRC_CLMUL 1
#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>
#endif

#include "base/byte_order.h"

namespace lh {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kSlices = 16;
constexpr size_t kLanes = 4;  // the states s0 to s3 of BraidUpdate
constexpr size_t kLaneWord = 8;
constexpr size_t kRound = kLanes * kLaneWord;

// The installer is built for size, and there the compiler would call
// LoadU32 out of line once per word: the loops are flattened, which inlines
// it, and what must stay a call is marked so. Built for size, the sliced
// loop stays one copy too; built for speed, it is inlined into its callers
// (which keeps short buffers as fast as a direct call of it).
#if defined(__GNUC__) || defined(__clang__)
#define LH_CRC_FLATTEN __attribute__((flatten))
#define LH_CRC_NOINLINE __attribute__((noinline))
#else
#define LH_CRC_FLATTEN
#define LH_CRC_NOINLINE
#endif
#ifdef __OPTIMIZE_SIZE__
#define LH_CRC_NOINLINE_FOR_SIZE LH_CRC_NOINLINE
#else
#define LH_CRC_NOINLINE_FOR_SIZE
#endif

using TCrcTable = std::array<uint32_t, 256>;

struct TCrcTables {
    std::array<TCrcTable, kSlices> slice;  // T[0] to T[15]
    // T[24] to T[31]: braid[k] is T[kRound - kLaneWord + k]. Only these eight
    // (8 KiB) are read by the braided loop, so it keeps to a small part of the
    // first-level cache.
    std::array<TCrcTable, kLaneWord> braid;
};

// On the heap, not in a static array: a constant initialiser is folded by the
// compiler back into 24 KiB of initialised data, and with data sections the
// Windows toolchain stores even a zero-initialised array in the file.
LH_CRC_NOINLINE const TCrcTables* MakeTables() {
    auto* tables = new TCrcTables;
    TCrcTable& t0 = tables->slice[0];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        t0[i] = c;
    }
    TCrcTable row = t0;
    for (size_t d = 1; d < kRound; ++d) {
        for (uint32_t& v : row) v = (v >> 8) ^ t0[v & 0xFFu];
        if (d < kSlices) tables->slice[d] = row;
        if (d >= kRound - kLaneWord) tables->braid[d - (kRound - kLaneWord)] = row;
    }
    return tables;
}

// Made on the first call; thread-safe, as the tool may checksum on several
// threads at once. Never freed, so a checksum from another static destructor
// still finds the tables.
const TCrcTables& Tables() {
    static const TCrcTables* const tables = MakeTables();
    return *tables;
}

inline uint32_t Slice(const TCrcTable& table, uint32_t word, int shift) {
    return table[(word >> shift) & 0xFFu];
}

LH_CRC_FLATTEN LH_CRC_NOINLINE_FOR_SIZE uint32_t SliceUpdate(uint32_t crc, const uint8_t* p,
                                                             size_t count) {
    const auto& t = Tables().slice;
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
        const uint32_t x0 =
            (Slice(t[15], a, 0) ^ Slice(t[14], a, 8)) ^ (Slice(t[13], a, 16) ^ Slice(t[12], a, 24));
        const uint32_t x1 =
            Slice(t[11], b, 0) ^ Slice(t[10], b, 8) ^ Slice(t[9], b, 16) ^ Slice(t[8], b, 24);
        const uint32_t x2 =
            Slice(t[7], c, 0) ^ Slice(t[6], c, 8) ^ Slice(t[5], c, 16) ^ Slice(t[4], c, 24);
        const uint32_t x3 =
            Slice(t[3], d, 0) ^ Slice(t[2], d, 8) ^ Slice(t[1], d, 16) ^ Slice(t[0], d, 24);
        crc = x0 ^ ((x1 ^ x2) ^ x3);
        p += kSlices;
        count -= kSlices;
    }
    while (count-- > 0) crc = t[0][(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
    return crc;
}

// One 8-byte word with state XORed into its first four bytes, through the
// tables of t: t[7 - k] takes byte k. With the braid tables that is a lane
// step, with slice tables 0 to 7 it is the register over the word.
inline uint32_t FoldWord(const TCrcTable* t, uint32_t state, const uint8_t* q) {
    // Only the first four bytes meet the state; the other four are read one
    // by one straight from memory. That trades the shifts and masks of taking
    // a word apart for loads, sharing the work between the load units and the
    // arithmetic ones (either alone would be the limit).
    const uint32_t a = LoadU32(q) ^ state;
    return ((Slice(t[7], a, 0) ^ Slice(t[6], a, 8)) ^ (Slice(t[5], a, 16) ^ Slice(t[4], a, 24))) ^
           ((t[3][q[4]] ^ t[2][q[5]]) ^ (t[1][q[6]] ^ t[0][q[7]]));
}

// The last round of the braid, where the lanes meet: its words go through
// the register one by one, each with its lane's state XORed in. Kept out of
// line: inlined, the compiler shares the braided loop's loads with it and, on
// 32-bit x86, spills them all.
LH_CRC_FLATTEN LH_CRC_NOINLINE uint32_t JoinLanes(const TCrcTable* slice, uint32_t s0, uint32_t s1,
                                                  uint32_t s2, uint32_t s3, const uint8_t* p) {
    uint32_t crc = FoldWord(slice, s0, p);
    crc = FoldWord(slice, crc ^ s1, p + kLaneWord);
    crc = FoldWord(slice, crc ^ s2, p + 2 * kLaneWord);
    return FoldWord(slice, crc ^ s3, p + 3 * kLaneWord);
}

LH_CRC_FLATTEN uint32_t BraidUpdate(uint32_t crc, const uint8_t* p, size_t count) {
    // At least one braided round and the final one.
    if (count < 2 * kRound) return SliceUpdate(crc, p, count);
    const TCrcTables& tables = Tables();
    const TCrcTable* braid = tables.braid.data();
    // Four named states, not an array: an array of lanes is vectorised by the
    // compiler into stores and reloads that stall the loop.
    uint32_t s0 = crc;
    uint32_t s1 = 0;
    uint32_t s2 = 0;
    uint32_t s3 = 0;
    const uint8_t* const last = p + (count / kRound - 1) * kRound;
    for (; p != last; p += kRound) {
        s0 = FoldWord(braid, s0, p);
        s1 = FoldWord(braid, s1, p + kLaneWord);
        s2 = FoldWord(braid, s2, p + 2 * kLaneWord);
        s3 = FoldWord(braid, s3, p + 3 * kLaneWord);
    }
    crc = JoinLanes(tables.slice.data(), s0, s1, s2, s3, p);
    return SliceUpdate(crc, p + kRound, count % kRound);
}

#ifdef LH_CRC_CLMUL

// x^n mod P in the normal (unreflected) bit order, P = 0x104C11DB7.
constexpr uint64_t PowerMod(int n) {
    uint64_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if ((r >> 32) != 0) r ^= 0x104C11DB7u;
    }
    return r;
}

constexpr uint64_t Reflect32(uint64_t v) {
    uint64_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

// The folding constant for a distance of n bits.
constexpr uint64_t FoldConstant(int n) { return Reflect32(PowerMod(n)) << 1; }

constexpr uint64_t kFold512Lo = FoldConstant(512 + 32);
constexpr uint64_t kFold512Hi = FoldConstant(512 - 32);
constexpr uint64_t kFold128Lo = FoldConstant(128 + 32);
constexpr uint64_t kFold128Hi = FoldConstant(128 - 32);
static_assert(kFold128Lo == 0x1751997D0u && kFold128Hi == 0x0CCAA009Eu,
              "folding constants of the reflected CRC-32 polynomial");

bool HasClmul() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    const bool sse2 = (d & (1u << 26)) != 0;
    const bool pclmul = (c & (1u << 1)) != 0;
    return sse2 && pclmul;
}

const bool kHasClmul = HasClmul();

#define LH_CLMUL_TARGET __attribute__((target("sse2,pclmul")))

LH_CLMUL_TARGET inline __m128i Load(const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// Low half times the low constant, high half times the high one.
LH_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Needs count >= 64. The stack is realigned on entry: 32-bit Windows only
// promises 4-byte alignment, and spilled vector registers need 16.
LH_CLMUL_TARGET __attribute__((force_align_arg_pointer, noinline)) uint32_t ClmulUpdate(
    uint32_t crc, const uint8_t* p, size_t count) {
    const __m128i k512 =
        _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
    const __m128i k128 =
        _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
    __m128i x0 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load(p + 16);
    __m128i x2 = Load(p + 32);
    __m128i x3 = Load(p + 48);
    p += 64;
    count -= 64;
    while (count >= 64) {
        x0 = _mm_xor_si128(Fold(x0, k512), Load(p));
        x1 = _mm_xor_si128(Fold(x1, k512), Load(p + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), Load(p + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), Load(p + 48));
        p += 64;
        count -= 64;
    }
    __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
    x = _mm_xor_si128(Fold(x, k128), x2);
    x = _mm_xor_si128(Fold(x, k128), x3);
    while (count >= 16) {
        x = _mm_xor_si128(Fold(x, k128), Load(p));
        p += 16;
        count -= 16;
    }
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(last), x);
    return SliceUpdate(SliceUpdate(0, last, 16), p, count);
}

#endif

}  // namespace

uint32_t CrcUpdate(uint32_t crc, const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
#ifdef LH_CRC_CLMUL
    // Short buffers are not worth the setup of the vector path.
    if (count >= 256 && kHasClmul) return ClmulUpdate(crc, p, count);
#endif
    return BraidUpdate(crc, p, count);
}

uint32_t CrcUpdatePortable(uint32_t crc, const void* data, size_t count) {
    return BraidUpdate(crc, static_cast<const uint8_t*>(data), count);
}

}  // namespace lh
