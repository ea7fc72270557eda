#include "patch/percent.h"

namespace lh {
namespace {

// A value m * 2^e with a 64-bit mantissa m (top bit set, or m == 0).
struct TExtended {
    uint64_t m = 0;
    int e = 0;
};

// Rounds to nearest, ties to even, given the bit below the mantissa and
// whether anything below that is nonzero.
void RoundMantissa(TExtended& x, bool roundBit, bool sticky) {
    if (roundBit && (sticky || (x.m & 1u) != 0)) {
        ++x.m;
        if (x.m == 0) {  // carried out of the top: 2^64 is 2^63 * 2
            x.m = uint64_t{1} << 63;
            ++x.e;
        }
    }
}

// num / den rounded to a 64-bit mantissa; num >= 0, den > 0, both below 2^61.
TExtended ExtendedQuotient(uint64_t num, uint64_t den) {
    TExtended q;
    if (num == 0) return q;
    // Scale so that the first quotient bit is the 2^0 bit of r / d (1 <= r/d < 2).
    int p = 0;
    uint64_t d = den;
    uint64_t r = num;
    while (d <= r / 2) {
        d <<= 1;
        ++p;
    }
    while (r < d) {
        r <<= 1;
        --p;
    }
    for (int i = 0; i < 64; ++i) {
        const bool bit = r >= d;
        if (bit) r -= d;
        q.m = (q.m << 1) | (bit ? 1u : 0u);
        r <<= 1;
    }
    const bool roundBit = r >= d;
    if (roundBit) r -= d;
    q.e = p - 63;
    RoundMantissa(q, roundBit, r != 0);
    return q;
}

// x * 100 rounded to a 64-bit mantissa.
TExtended TimesHundred(TExtended x) {
    if (x.m == 0) return x;
    const uint64_t a = (x.m & 0xFFFFFFFFu) * 100u;  // below 2^39
    const uint64_t b = (x.m >> 32) * 100u;          // below 2^39
    uint64_t lo = a + (b << 32);
    uint64_t hi = (b >> 32) + (lo < a ? 1u : 0u);
    int shift = 0;
    while ((hi >> shift) != 0) ++shift;  // 0..7 extra bits above 64
    TExtended y;
    y.e = x.e + shift;
    if (shift == 0) {
        y.m = lo;
        return y;
    }
    y.m = (hi << (64 - shift)) | (lo >> shift);
    const bool roundBit = ((lo >> (shift - 1)) & 1u) != 0;
    const bool sticky = shift > 1 && (lo & ((uint64_t{1} << (shift - 1)) - 1)) != 0;
    RoundMantissa(y, roundBit, sticky);
    return y;
}

}  // namespace

int ProgressPercent(int64_t numerator, int64_t total) {
    if (numerator <= 0 || total <= 0) return 0;
    if (numerator >= total) return 100;
    // The two roundings move the product by less than 2^-55 of 100, so the
    // result is the exact floor(100 * numerator / total) unless that quotient
    // is an integer (then the product may land a hair below it: 53 of 100)
    // or within 2^-55 of one, which a total below 2^50 rules out. Every
    // record calls this; the long division below is the rare case.
    constexpr int64_t kExactBelow = int64_t{1} << 50;
    if (total < kExactBelow) {
        const auto hundredfold = static_cast<uint64_t>(numerator) * 100u;
        const auto t = static_cast<uint64_t>(total);
        if (hundredfold % t != 0) return static_cast<int>(hundredfold / t);
    }
    const TExtended p = TimesHundred(
        ExtendedQuotient(static_cast<uint64_t>(numerator), static_cast<uint64_t>(total)));
    if (p.e >= 0) return 100;  // only reached for quotients of 1 or more
    if (p.e <= -64) return 0;
    const uint64_t value = p.m >> -p.e;
    return value > 100 ? 100 : static_cast<int>(value);
}

}  // namespace lh
