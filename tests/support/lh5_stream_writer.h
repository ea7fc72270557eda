// Test-side writer of LH5 bit streams: a bit writer, canonical code values,
// and a block writer that turns chosen code lengths and a list of literals and
// matches into a stream for the decoder. Lets the tests state every field
// they mean instead of carrying opaque byte blobs.
//
// It writes what it is told, valid or not; it never chooses codes for good
// compression (that is the authoring tool's encoder, not this).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace lh::test {

inline constexpr unsigned kLh5LiteralCodeSize = 510;
inline constexpr unsigned kLh5PositionCodeSize = 14;
inline constexpr unsigned kLh5PreTreeSize = 19;

// Most significant bit first, as the decoder reads.
class TBitWriter {
public:
    // Appends the low `bits` bits of value (bits 0..32), highest first.
    void Put(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
            ++count_;
        }
    }
    // A code length of the pre-tree or position code: 3 bits, and for 7 and
    // more the excess as 1 bits closed by a 0 bit.
    void PutPtLength(unsigned len) {
        if (len < 7) {
            Put(len, 3);
            return;
        }
        Put(7, 3);
        for (unsigned i = 7; i < len; ++i) Put(1, 1);
        if (len < 20) Put(0, 1);
    }
    size_t BitCount() const { return count_; }
    // The bits so far, the last byte padded with 0 bits.
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// A source block: the 4-byte little-endian size, then the bit stream.
inline std::vector<uint8_t> MakeSource(int32_t uncompressedSize, const std::vector<uint8_t>& bits) {
    const auto u = static_cast<uint32_t>(uncompressedSize);
    std::vector<uint8_t> out(4 + bits.size());
    for (unsigned i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
    for (size_t i = 0; i < bits.size(); ++i) out[4 + i] = bits[i];
    return out;
}

// Code values as the decoder's tables assign them: shorter codes first, and
// within one length in increasing symbol order.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
    unsigned count[17] = {};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    uint32_t next[18] = {};
    for (unsigned len = 1; len <= 16; ++len) next[len + 1] = (next[len] + count[len]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    return codes;
}

// Lengths of a complete code over the given symbols (all of length L or L-1).
// One symbol gets length 1 and is written as a single-symbol code.
inline std::vector<uint8_t> CompleteLengths(size_t symbols, const std::vector<unsigned>& used) {
    std::vector<uint8_t> lengths(symbols, 0);
    const size_t k = used.size();
    if (k == 1) {
        lengths[used[0]] = 1;
        return lengths;
    }
    unsigned bits = 0;
    while ((size_t{1} << bits) < k) ++bits;
    const size_t shorter = (size_t{1} << bits) - k;
    for (size_t i = 0; i < k; ++i)
        lengths[used[i]] = static_cast<uint8_t>(i < shorter ? bits - 1 : bits);
    return lengths;
}

// Writes blocks: a header from chosen code lengths, then literals and matches.
// A code given with exactly one nonzero length is written in the
// single-symbol form (count field 0), whose symbol takes no bits; one with no
// nonzero length as the single symbol 0.
class TLh5Writer {
public:
    // cLen: 510 literal/length lengths; pLen: 14 position lengths; tLen: the
    // pre-tree lengths, or empty to let the writer pick a complete code over
    // the pre-tree symbols the literal/length lengths need.
    void BeginBlock(uint16_t symbolCount, const std::vector<uint8_t>& cLen,
                    const std::vector<uint8_t>& pLen, std::vector<uint8_t> tLen = {}) {
        bits_.Put(symbolCount, 16);
        cLen_ = cLen;
        pLen_ = pLen;
        cCodes_ = CanonicalCodes(cLen);
        pCodes_ = CanonicalCodes(pLen);
        cSingle_ = NonZero(cLen) <= 1;
        pSingle_ = NonZero(pLen) <= 1;

        // The literal/length lengths as pre-tree symbols: 0 one zero, 1 a run
        // of 3..18 zeros (4 bits), 2 a run of 20..531 zeros (9 bits), c > 2
        // the length c - 2.
        struct TItem {
            unsigned symbol, extra, extraBits;
        };
        std::vector<TItem> items;
        const size_t n = cSingle_ ? 0 : LastNonZero(cLen);
        for (size_t i = 0; i < n;) {
            if (cLen[i] != 0) {
                items.push_back({cLen[i] + 2u, 0, 0});
                ++i;
                continue;
            }
            size_t run = 0;
            while (i + run < n && cLen[i + run] == 0) ++run;
            if (run >= 20) {
                const size_t r = run > 531 ? 531 : run;
                items.push_back({2, static_cast<unsigned>(r - 20), 9});
                i += r;
            } else if (run >= 3) {
                const size_t r = run > 18 ? 18 : run;
                items.push_back({1, static_cast<unsigned>(r - 3), 4});
                i += r;
            } else {
                items.push_back({0, 0, 0});
                ++i;
            }
        }
        if (tLen.empty()) {
            std::vector<unsigned> used;
            for (unsigned s = 0; s < kLh5PreTreeSize; ++s)
                for (const TItem& it : items)
                    if (it.symbol == s) {
                        used.push_back(s);
                        break;
                    }
            if (used.empty()) used.push_back(0);
            tLen = CompleteLengths(kLh5PreTreeSize, used);
        }
        const std::vector<uint32_t> tCodes = CanonicalCodes(tLen);
        const bool tSingle = NonZero(tLen) <= 1;
        WritePtLengths(tLen, 5, 3);

        if (cSingle_) {
            bits_.Put(0, 9);
            bits_.Put(static_cast<uint32_t>(FirstNonZero(cLen)), 9);
        } else {
            bits_.Put(static_cast<uint32_t>(n), 9);
            for (const TItem& it : items) {
                if (!tSingle) bits_.Put(tCodes[it.symbol], tLen[it.symbol]);
                bits_.Put(it.extra, it.extraBits);
            }
        }
        WritePtLengths(pLen, 4, 0);
    }

    void Literal(uint8_t byte) { PutC(byte); }

    // length 3..256, distance 1..8192.
    void Match(unsigned length, unsigned distance) {
        PutC(length + 253);
        const unsigned j = distance - 1;
        unsigned p = 0;
        while ((1u << p) <= j) ++p;
        if (pLen_.at(p) == 0) throw std::logic_error("distance not in the position code");
        if (!pSingle_) bits_.Put(pCodes_[p], pLen_[p]);
        if (p > 1) bits_.Put(j - (1u << (p - 1)), p - 1);
    }

    TBitWriter& Bits() { return bits_; }
    std::vector<uint8_t> Source(int32_t uncompressedSize) const {
        return MakeSource(uncompressedSize, bits_.Bytes());
    }

private:
    static size_t NonZero(const std::vector<uint8_t>& v) {
        size_t n = 0;
        for (uint8_t x : v) n += x != 0;
        return n;
    }
    static size_t LastNonZero(const std::vector<uint8_t>& v) {
        size_t n = v.size();
        while (n > 0 && v[n - 1] == 0) --n;
        return n;
    }
    static size_t FirstNonZero(const std::vector<uint8_t>& v) {
        size_t i = 0;
        while (i < v.size() && v[i] == 0) ++i;
        return i == v.size() ? 0 : i;
    }

    void WritePtLengths(const std::vector<uint8_t>& lengths, unsigned nbit, size_t special) {
        if (NonZero(lengths) <= 1) {
            bits_.Put(0, nbit);
            bits_.Put(static_cast<uint32_t>(FirstNonZero(lengths)), nbit);
            return;
        }
        const size_t n = LastNonZero(lengths);
        bits_.Put(static_cast<uint32_t>(n), nbit);
        for (size_t i = 0; i < n;) {
            bits_.PutPtLength(lengths[i]);
            ++i;
            if (i == special) {
                unsigned zeros = 0;
                while (zeros < 3 && i + zeros < n && lengths[i + zeros] == 0) ++zeros;
                bits_.Put(zeros, 2);
                i += zeros;
            }
        }
    }

    void PutC(unsigned symbol) {
        if (cLen_.at(symbol) == 0) throw std::logic_error("symbol not in the literal/length code");
        if (!cSingle_) bits_.Put(cCodes_[symbol], cLen_[symbol]);
    }

    TBitWriter bits_;
    std::vector<uint8_t> cLen_, pLen_;
    std::vector<uint32_t> cCodes_, pCodes_;
    bool cSingle_ = false, pSingle_ = false;
};

}  // namespace lh::test
