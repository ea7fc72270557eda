#include "lh5/encode/lh5_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/byte_order.h"
#include "base/parallel_for.h"
#include "lh5/common/lh5_format.h"

namespace lh {
namespace {

// The count field is 16 bits; a field of 0 would mean 65536 symbols to our own
// decoder, but other LH5 readers disagree, so blocks stay below that.
constexpr size_t kMaxBlockSymbols = 65535;

// One coded symbol: a literal (code < 256) or a match (code = length + kLh5MatchBias)
// whose distance minus one is in dist1.
struct TSym {
    uint16_t code;
    uint16_t dist1;
};

inline unsigned PositionSlot(unsigned dist1) {
    return static_cast<unsigned>(std::bit_width(dist1));
}

// Writes bits most significant first, as the decoder reads them.
class TBitWriter {
public:
    explicit TBitWriter(std::vector<uint8_t>& out) : out_(out) {}

    // n <= 32; only the low n bits of value count.
    void Put(unsigned n, uint32_t value) {
        if (n == 0) return;
        acc_ = (acc_ << n) | (value & (0xFFFFFFFFu >> (32 - n)));
        bits_ += n;
        while (bits_ >= 8) {
            bits_ -= 8;
            out_.push_back(static_cast<uint8_t>(acc_ >> bits_));
        }
    }

    // Appends whole bytes, at any bit position.
    void PutBytes(const std::vector<uint8_t>& bytes) {
        if (bits_ == 0) {
            out_.insert(out_.end(), bytes.begin(), bytes.end());
            return;
        }
        // Each byte out is the bits still open and the top of the next byte.
        const size_t at = out_.size();
        out_.resize(at + bytes.size());
        uint8_t* to = out_.data() + at;
        const uint32_t openMask = (1u << bits_) - 1;
        uint32_t open = static_cast<uint32_t>(acc_) & openMask;
        for (const uint8_t b : bytes) {
            *to++ = static_cast<uint8_t>(open << (8 - bits_) | b >> bits_);
            open = b & openMask;
        }
        acc_ = open;
    }

    // The bits not yet in a whole byte, which are then dropped.
    void TakeTail(uint32_t& value, unsigned& n) {
        value = static_cast<uint32_t>(acc_ & ((1u << bits_) - 1));
        n = bits_;
        bits_ = 0;
        acc_ = 0;
    }

    // Pads the last byte with zero bits.
    void Flush() {
        if (bits_ > 0) out_.push_back(static_cast<uint8_t>(acc_ << (8 - bits_)));
        bits_ = 0;
        acc_ = 0;
    }

private:
    std::vector<uint8_t>& out_;
    uint64_t acc_ = 0;
    unsigned bits_ = 0;
};

// Length-limited Huffman code lengths for n symbols. Returns the number of
// symbols that occur; with fewer than two every length stays 0 (the caller
// sends the single-symbol form). With two or more the lengths fill the code
// space exactly, as the decoder's table builder demands.
unsigned BuildLengths(const uint32_t* freq, unsigned n, uint8_t* len) {
    std::array<uint32_t, size_t{2} * kLh5LiteralCodeSize> weight{};
    std::array<uint16_t, size_t{2} * kLh5LiteralCodeSize> parent{};
    std::array<uint16_t, kLh5LiteralCodeSize> order{};
    // The symbols that occur by frequency, then by symbol: one key each, so
    // that the sort compares plain numbers.
    std::array<uint64_t, kLh5LiteralCodeSize> keys;
    unsigned m = 0;
    for (unsigned i = 0; i < n; ++i) {
        len[i] = 0;
        if (freq[i] != 0) keys[m++] = uint64_t{freq[i]} << 16 | i;
    }
    if (m < 2) return m;
    std::sort(keys.begin(), keys.begin() + m);
    for (unsigned i = 0; i < m; ++i) {
        order[i] = static_cast<uint16_t>(keys[i] & 0xFFFF);
        weight[i] = static_cast<uint32_t>(keys[i] >> 16);
    }
    // Two queues: the sorted leaves and the internal nodes, which are made in
    // nondecreasing weight order.
    unsigned leaf = 0;
    unsigned node = m;
    for (unsigned k = m; k < 2 * m - 1; ++k) {
        unsigned pick[2];
        for (unsigned& p : pick) {
            if (leaf < m && (node >= k || weight[leaf] <= weight[node])) {
                p = leaf++;
            } else {
                p = node++;
            }
        }
        weight[k] = weight[pick[0]] + weight[pick[1]];
        parent[pick[0]] = static_cast<uint16_t>(k);
        parent[pick[1]] = static_cast<uint16_t>(k);
    }
    std::array<uint8_t, size_t{2} * kLh5LiteralCodeSize> depth{};
    depth[2 * m - 2] = 0;
    std::array<unsigned, 64> count{};
    for (unsigned k = 2 * m - 2; k-- > 0;) {
        depth[k] = static_cast<uint8_t>(depth[parent[k]] + 1);
        if (k < m) ++count[std::min<unsigned>(depth[k], kLh5MaxCodeLength)];
    }
    // Lengths cut to the limit overfill the code space; move leaves down one
    // level at a time until the Kraft sum is exactly one again.
    uint32_t total = 0;
    for (unsigned l = 1; l <= kLh5MaxCodeLength; ++l) total += count[l] << (kLh5MaxCodeLength - l);
    while (total > (1u << kLh5MaxCodeLength)) {
        --count[kLh5MaxCodeLength];
        for (unsigned l = kLh5MaxCodeLength - 1; l > 0; --l) {
            if (count[l] != 0) {
                --count[l];
                count[l + 1] += 2;
                break;
            }
        }
        --total;
    }
    // The least frequent symbols take the longest codes.
    unsigned i = 0;
    for (unsigned l = kLh5MaxCodeLength; l > 0; --l) {
        for (unsigned c = count[l]; c > 0; --c) len[order[i++]] = static_cast<uint8_t>(l);
    }
    return m;
}

// Canonical codes: shorter codes first, within a length by symbol order.
void MakeCodes(const uint8_t* len, unsigned n, uint16_t* code) {
    std::array<unsigned, kLh5MaxCodeLength + 2> count{};
    for (unsigned i = 0; i < n; ++i) ++count[len[i]];
    count[0] = 0;
    std::array<uint32_t, kLh5MaxCodeLength + 2> next{};
    for (unsigned l = 1; l <= kLh5MaxCodeLength; ++l) next[l + 1] = (next[l] + count[l]) << 1;
    for (unsigned i = 0; i < n; ++i) {
        code[i] = len[i] != 0 ? static_cast<uint16_t>(next[len[i]]++) : 0;
    }
}

// The three codes of one block and the size of its header.
struct TBlockCode {
    std::array<uint8_t, kLh5LiteralCodeSize> cLen{};
    std::array<uint16_t, kLh5LiteralCodeSize> cCode{};
    unsigned cUsed = 0;
    uint16_t cSingle = 0;
    std::array<uint8_t, kLh5PreTreeSize> tLen{};
    std::array<uint16_t, kLh5PreTreeSize> tCode{};
    unsigned tUsed = 0;
    uint16_t tSingle = 0;
    std::array<uint8_t, kLh5PositionCodeSize> pLen{};
    std::array<uint16_t, kLh5PositionCodeSize> pCode{};
    unsigned pUsed = 0;
    uint16_t pSingle = 0;
};

struct THistogram {
    std::array<uint32_t, kLh5LiteralCodeSize> c{};
    std::array<uint32_t, kLh5PositionCodeSize> p{};
    size_t symbols = 0;

    void Add(TSym s) {
        ++c[s.code];
        if (s.code >= kLh5FirstMatchSymbol) ++p[PositionSlot(s.dist1)];
        ++symbols;
    }
    void Add(const THistogram& h) {
        for (unsigned i = 0; i < kLh5LiteralCodeSize; ++i) c[i] += h.c[i];
        for (unsigned i = 0; i < kLh5PositionCodeSize; ++i) p[i] += h.p[i];
        symbols += h.symbols;
    }
};

unsigned SingleSymbol(const uint32_t* freq, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        if (freq[i] != 0) return i;
    }
    return 0;
}

// Walks the literal/length code lengths the way they are sent: runs of zero
// lengths become pre-tree symbols 0..2 with their extra bits, a length l the
// symbol l + 2. Calls emit(symbol, extraBits, extraValue) for each.
constexpr unsigned kShortZeroRunMax = kLh5ShortZeroRunBase + (1u << kLh5ShortZeroRunBits) - 1;
static_assert(kShortZeroRunMax + 2 == kLh5LongZeroRunBase);

template <class TEmit>
void WalkCLen(const uint8_t* cLen, TEmit&& emit) {
    unsigned n = kLh5LiteralCodeSize;
    while (n > 0 && cLen[n - 1] == 0) --n;
    unsigned i = 0;
    while (i < n) {
        unsigned k = cLen[i++];
        if (k != 0) {
            emit(k + kLh5LengthSymbolBias, 0u, 0u);
            continue;
        }
        unsigned run = 1;
        while (i < n && cLen[i] == 0) {
            ++i;
            ++run;
        }
        if (run < kLh5ShortZeroRunBase) {
            for (unsigned j = 0; j < run; ++j) emit(0u, 0u, 0u);
        } else if (run <= kShortZeroRunMax) {
            emit(1u, kLh5ShortZeroRunBits, run - kLh5ShortZeroRunBase);
        } else if (run < kLh5LongZeroRunBase) {
            // Between the longest short run and the shortest long one.
            emit(0u, 0u, 0u);
            emit(1u, kLh5ShortZeroRunBits, kShortZeroRunMax - kLh5ShortZeroRunBase);
        } else {
            emit(2u, kLh5LongZeroRunBits, run - kLh5LongZeroRunBase);
        }
    }
}

unsigned UsedCount(const uint8_t* len, unsigned n) {
    while (n > 0 && len[n - 1] == 0) --n;
    return n;
}

constexpr unsigned kMaxPreTreeZeroRun = (1u << kLh5PreTreeZeroRunBits) - 1;

// Bits of the lengths of a pre-tree or position code sent as code lengths.
unsigned PtLenBits(const uint8_t* len, unsigned nn, unsigned nbit, unsigned special) {
    unsigned n = UsedCount(len, nn);
    unsigned bits = nbit;
    for (unsigned i = 0; i < n;) {
        unsigned k = len[i++];
        bits += Lh5PtLengthSize(k);
        if (i == special) {
            while (i < special + kMaxPreTreeZeroRun && len[i] == 0) ++i;
            bits += kLh5PreTreeZeroRunBits;
        }
    }
    return bits;
}

void WritePtLen(TBitWriter& w, const uint8_t* len, unsigned nn, unsigned nbit, unsigned special) {
    unsigned n = UsedCount(len, nn);
    w.Put(nbit, n);
    for (unsigned i = 0; i < n;) {
        unsigned k = len[i++];
        if (k < kLh5PtLengthEscape) {
            w.Put(kLh5PtLengthBits, k);
        } else {
            w.Put(Lh5PtLengthSize(k),
                  (1u << Lh5PtLengthSize(k)) - 2);  // 111, then k - 7 ones and a zero
        }
        if (i == special) {
            unsigned j = i;
            while (j < special + kMaxPreTreeZeroRun && len[j] == 0) ++j;
            w.Put(kLh5PreTreeZeroRunBits, j - i);
            i = j;
        }
    }
}

constexpr unsigned kNoSpecial = 0xFFFF;

void BuildBlockCode(const THistogram& h, TBlockCode& bc) {
    bc.cUsed = BuildLengths(h.c.data(), kLh5LiteralCodeSize, bc.cLen.data());
    if (bc.cUsed < 2) {
        bc.cSingle = static_cast<uint16_t>(SingleSymbol(h.c.data(), kLh5LiteralCodeSize));
        bc.tUsed = 0;
        bc.tSingle = 0;
    } else {
        MakeCodes(bc.cLen.data(), kLh5LiteralCodeSize, bc.cCode.data());
        std::array<uint32_t, kLh5PreTreeSize> tFreq{};
        WalkCLen(bc.cLen.data(), [&](unsigned s, unsigned, unsigned) { ++tFreq[s]; });
        bc.tUsed = BuildLengths(tFreq.data(), kLh5PreTreeSize, bc.tLen.data());
        if (bc.tUsed < 2) {
            bc.tSingle = static_cast<uint16_t>(SingleSymbol(tFreq.data(), kLh5PreTreeSize));
        } else {
            MakeCodes(bc.tLen.data(), kLh5PreTreeSize, bc.tCode.data());
        }
    }
    bc.pUsed = BuildLengths(h.p.data(), kLh5PositionCodeSize, bc.pLen.data());
    if (bc.pUsed < 2) {
        bc.pSingle = static_cast<uint16_t>(SingleSymbol(h.p.data(), kLh5PositionCodeSize));
    } else {
        MakeCodes(bc.pLen.data(), kLh5PositionCodeSize, bc.pCode.data());
    }
}

uint64_t HeaderBits(const TBlockCode& bc) {
    uint64_t bits = kLh5BlockSizeBits;
    if (bc.cUsed < 2) {
        bits += 2 * kLh5PreTreeCountBits + 2 * kLh5LiteralCountBits;
    } else {
        bits += bc.tUsed < 2 ? 2 * kLh5PreTreeCountBits
                             : PtLenBits(bc.tLen.data(), kLh5PreTreeSize, kLh5PreTreeCountBits,
                                         kLh5PreTreeZeroRunAfter);
        bits += kLh5LiteralCountBits;
        WalkCLen(bc.cLen.data(),
                 [&](unsigned s, unsigned extraBits, unsigned) { bits += bc.tLen[s] + extraBits; });
    }
    bits += bc.pUsed < 2 ? 2 * kLh5PositionCountBits
                         : PtLenBits(bc.pLen.data(), kLh5PositionCodeSize, kLh5PositionCountBits,
                                     kNoSpecial);
    return bits;
}

uint64_t BodyBits(const THistogram& h, const TBlockCode& bc) {
    uint64_t bits = 0;
    for (unsigned i = 0; i < kLh5LiteralCodeSize; ++i) bits += uint64_t{h.c[i]} * bc.cLen[i];
    for (unsigned j = 0; j < kLh5PositionCodeSize; ++j) {
        bits += uint64_t{h.p[j]} * (bc.pLen[j] + Lh5PositionExtraBits(j));
    }
    return bits;
}

uint64_t BlockBits(const THistogram& h) {
    TBlockCode bc;
    BuildBlockCode(h, bc);
    return HeaderBits(bc) + BodyBits(h, bc);
}

void WriteBlock(TBitWriter& w, const TSym* syms, size_t count, const THistogram& h) {
    TBlockCode bc;
    BuildBlockCode(h, bc);
    w.Put(kLh5BlockSizeBits, static_cast<uint32_t>(count));
    if (bc.cUsed < 2) {
        w.Put(kLh5PreTreeCountBits, 0);
        w.Put(kLh5PreTreeCountBits, 0);
        w.Put(kLh5LiteralCountBits, 0);
        w.Put(kLh5LiteralCountBits, bc.cSingle);
    } else {
        if (bc.tUsed < 2) {
            w.Put(kLh5PreTreeCountBits, 0);
            w.Put(kLh5PreTreeCountBits, bc.tSingle);
        } else {
            WritePtLen(w, bc.tLen.data(), kLh5PreTreeSize, kLh5PreTreeCountBits,
                       kLh5PreTreeZeroRunAfter);
        }
        w.Put(kLh5LiteralCountBits, UsedCount(bc.cLen.data(), kLh5LiteralCodeSize));
        WalkCLen(bc.cLen.data(), [&](unsigned s, unsigned extraBits, unsigned extra) {
            w.Put(bc.tLen[s], bc.tCode[s]);
            w.Put(extraBits, extra);
        });
    }
    if (bc.pUsed < 2) {
        w.Put(kLh5PositionCountBits, 0);
        w.Put(kLh5PositionCountBits, bc.pSingle);
    } else {
        WritePtLen(w, bc.pLen.data(), kLh5PositionCodeSize, kLh5PositionCountBits, kNoSpecial);
    }
    for (size_t i = 0; i < count; ++i) {
        const TSym s = syms[i];
        w.Put(bc.cLen[s.code], bc.cCode[s.code]);
        if (s.code >= kLh5FirstMatchSymbol) {
            unsigned slot = PositionSlot(s.dist1);
            w.Put(bc.pLen[slot], bc.pCode[slot]);
            if (slot > 1) w.Put(Lh5PositionExtraBits(slot), s.dist1);
        }
    }
}

// The fast level's blocks. Collects symbols and cuts them into blocks:
// symbols arrive in chunks, and a chunk joins the open block only when one
// block of both costs no more bits than two blocks would.
class TBlockSplitter {
public:
    explicit TBlockSplitter(TBitWriter& w) : w_(w) {}

    void Add(TSym s) {
        chunk_.push_back(s);
        chunkHist_.Add(s);
        if (chunk_.size() == kChunkSymbols) CloseChunk();
    }

    void Finish() {
        CloseChunk();
        EmitOpen();
    }

private:
    static constexpr size_t kChunkSymbols = 2048;

    void CloseChunk() {
        if (chunk_.empty()) return;
        if (open_.empty()) {
            open_.swap(chunk_);
            openHist_ = chunkHist_;
            openBits_ = BlockBits(openHist_);
        } else {
            uint64_t chunkBits = BlockBits(chunkHist_);
            THistogram merged = openHist_;
            merged.Add(chunkHist_);
            uint64_t mergedBits = BlockBits(merged);
            if (merged.symbols <= kMaxBlockSymbols && mergedBits <= openBits_ + chunkBits) {
                open_.insert(open_.end(), chunk_.begin(), chunk_.end());
                openHist_ = merged;
                openBits_ = mergedBits;
            } else {
                EmitOpen();
                open_.swap(chunk_);
                openHist_ = chunkHist_;
                openBits_ = chunkBits;
            }
        }
        chunk_.clear();
        chunkHist_ = THistogram{};
    }

    void EmitOpen() {
        if (open_.empty()) return;
        WriteBlock(w_, open_.data(), open_.size(), openHist_);
        open_.clear();
        openHist_ = THistogram{};
    }

    TBitWriter& w_;
    std::vector<TSym> open_;
    THistogram openHist_;
    uint64_t openBits_ = 0;
    std::vector<TSym> chunk_;
    THistogram chunkHist_;
};

struct TMatch {
    uint16_t len;
    uint16_t dist;  // 1..8192
};

// Binary-tree match finder over the 8 KiB window: every position is inserted
// into a tree of the earlier positions with the same 3-byte hash, sorted by the
// bytes that follow, so one descent finds the nearest match of every length.
class TMatchFinder {
public:
    TMatchFinder(const uint8_t* data, size_t size, unsigned depth)
        : data_(data),
          size_(size),
          depth_(depth),
          head_(kHashSize, kEmpty),
          cyclicMask_(static_cast<uint32_t>(std::bit_ceil(std::clamp<size_t>(size, 1, kCyclic))) -
                      1),
          son_(2 * (size_t{cyclicMask_} + 1), kEmpty) {}

    // Matches at pos, strictly longer one after the other and each at the
    // smallest distance the search saw for its length. Positions must be
    // visited in increasing order, each by Find or Skip.
    unsigned Find(size_t pos, TMatch* out) { return Search<true>(pos, out); }
    void Skip(size_t pos) { Search<false>(pos, nullptr); }

private:
    // Twice the window, so that a slot is never reused while a node within
    // reach still refers to it.
    static constexpr uint32_t kCyclic = 2 * kLh5Window;
    // The window holds 8192 positions: a few thousand hash heads suffice,
    // and a small table keeps the setup of a small input cheap.
    static constexpr uint32_t kHashBits = 12;
    static constexpr uint32_t kHashSize = 1u << kHashBits;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    template <bool kCollect>
    unsigned Search(size_t pos, TMatch* out) {
        size_t avail = size_ - pos;
        if (avail < kLh5MinMatch) return 0;
        unsigned maxLen = static_cast<unsigned>(std::min<size_t>(avail, kLh5MaxMatch));
        const uint8_t* cur = data_ + pos;
        uint32_t h = ((uint32_t{cur[0]} << 16 | uint32_t{cur[1]} << 8 | cur[2]) * 2654435761u) >>
                     (32 - kHashBits);
        uint32_t p32 = static_cast<uint32_t>(pos);
        uint32_t candidate = head_[h];
        head_[h] = p32;
        uint32_t* ptr0 = &son_[2 * (p32 & cyclicMask_) + 1];
        uint32_t* ptr1 = &son_[size_t{2} * (p32 & cyclicMask_)];
        unsigned len0 = 0;
        unsigned len1 = 0;
        unsigned bestLen = kLh5MinMatch - 1;
        unsigned found = 0;
        for (unsigned depth = depth_;; --depth) {
            if (candidate == kEmpty || depth == 0 || p32 - candidate > kLh5Window) {
                *ptr0 = kEmpty;
                *ptr1 = kEmpty;
                break;
            }
            uint32_t* pair = &son_[size_t{2} * (candidate & cyclicMask_)];
            const uint8_t* pb = data_ + candidate;
            unsigned len = std::min(len0, len1);
            if (pb[len] == cur[len]) {
                len = ExtendMatch(pb, cur, len + 1, maxLen);
                if (len > bestLen) {
                    bestLen = len;
                    if constexpr (kCollect) {
                        out[found++] = TMatch{static_cast<uint16_t>(len),
                                              static_cast<uint16_t>(p32 - candidate)};
                    }
                    if (len == maxLen) {
                        *ptr1 = pair[0];
                        *ptr0 = pair[1];
                        break;
                    }
                }
            }
            if (pb[len] < cur[len]) {
                *ptr1 = candidate;
                ptr1 = &pair[1];
                candidate = *ptr1;
                len1 = len;
            } else {
                *ptr0 = candidate;
                ptr0 = &pair[0];
                candidate = *ptr0;
                len0 = len;
            }
        }
        return found;
    }

    // Length of the common prefix of a and b, known to be at least len, at
    // most maxLen. Compares 8 bytes at a time where 8 bytes remain before
    // the end of the data (b is the later of the two).
    unsigned ExtendMatch(const uint8_t* a, const uint8_t* b, unsigned len, unsigned maxLen) const {
        const uint8_t* end = data_ + size_;
        while (len + 8 <= maxLen && b + len + 8 <= end) {
            uint64_t x;
            uint64_t y;
            std::memcpy(&x, a + len, 8);
            std::memcpy(&y, b + len, 8);
            if (x != y) {
                uint64_t diff = x ^ y;
                // The first differing byte in memory order.
                unsigned skip = std::endian::native == std::endian::little
                                    ? static_cast<unsigned>(std::countr_zero(diff)) / 8
                                    : static_cast<unsigned>(std::countl_zero(diff)) / 8;
                return std::min(len + skip, maxLen);
            }
            len += 8;
        }
        while (len < maxLen && a[len] == b[len]) ++len;
        return len;
    }

    const uint8_t* data_;
    size_t size_;
    unsigned depth_;
    std::vector<uint32_t> head_;
    uint32_t cyclicMask_;  // slots - 1: twice the window, or fewer for a small input
    std::vector<uint32_t> son_;
};

// Lazy matching: a match is taken unless the next position starts a longer
// one. Parses data[begin, size); the window before begin is only indexed.
void ParseFast(const uint8_t* data, size_t begin, size_t size, std::vector<TSym>& out) {
    constexpr unsigned kDepth = 12;
    constexpr unsigned kNiceLen = 64;
    // A 3-byte match far back costs more than three literals.
    constexpr unsigned kFarForThree = 2048;
    TMatchFinder mf(data, size, kDepth);
    for (size_t p = begin - std::min<size_t>(begin, kLh5Window); p < begin; ++p) mf.Skip(p);
    std::array<TMatch, kLh5MaxMatch> matches;
    auto best = [&](size_t pos) -> TMatch {
        unsigned n = mf.Find(pos, matches.data());
        if (n == 0) return TMatch{0, 0};
        TMatch m = matches[n - 1];
        if (m.len == kLh5MinMatch && m.dist > kFarForThree) return TMatch{0, 0};
        return m;
    };
    auto emitMatch = [&](TMatch m) {
        out.push_back(
            TSym{static_cast<uint16_t>(m.len + kLh5MatchBias), static_cast<uint16_t>(m.dist - 1)});
    };
    size_t pos = begin;
    TMatch cur = pos < size ? best(pos) : TMatch{0, 0};
    while (pos < size) {
        if (cur.len < kLh5MinMatch) {
            out.push_back(TSym{data[pos], 0});
            ++pos;
            if (pos < size) cur = best(pos);
            continue;
        }
        if (cur.len < kNiceLen && pos + 1 < size) {
            TMatch next = best(pos + 1);
            if (next.len > cur.len) {
                out.push_back(TSym{data[pos], 0});
                ++pos;
                cur = next;
                continue;
            }
            emitMatch(cur);
            for (size_t p = pos + 2; p < pos + cur.len; ++p) mf.Skip(p);
        } else {
            emitMatch(cur);
            for (size_t p = pos + 1; p < pos + cur.len; ++p) mf.Skip(p);
        }
        pos += cur.len;
        if (pos < size) cur = best(pos);
    }
}

// Prices in 1/16 bits of every symbol under one set of codes.
constexpr uint32_t kCostScale = 16;

// log2(x) in 1/4096 bits, for x >= 1, in integers only: the costs steer the
// parse and the block cuts, and floating point could round differently on
// another processor or library, so that the native and the Windows tool
// would write different installers from the same trees. The fraction comes
// from squaring the mantissa (Q30) sixteen times, one bit a squaring.
int64_t Log2Q12(uint64_t x) {
    const int e = static_cast<int>(std::bit_width(x)) - 1;
    uint64_t y = e <= 30 ? x << (30 - e) : x >> (e - 30);
    uint32_t fraction = 0;
    for (int i = 0; i < 16; ++i) {
        y = (y * y) >> 30;
        fraction <<= 1;
        if (y >= (uint64_t{2} << 30)) {
            y >>= 1;
            fraction |= 1;
        }
    }
    return int64_t{e} * 4096 + ((fraction + 8) >> 4);
}

struct TCostModel {
    std::array<uint32_t, 256> lit{};
    std::array<uint32_t, kLh5MaxMatch + 1> len{};
    std::array<uint32_t, kLh5PositionCodeSize> slot{};  // slot code plus its extra bits

    // A symbol the codes lack gets one bit more than the longest code: it
    // would enter the next code as one of its rarest symbols.
    void SetFromCode(const TBlockCode& bc) {
        unsigned cMax = 0;
        for (unsigned i = 0; i < kLh5LiteralCodeSize; ++i)
            cMax = std::max<unsigned>(cMax, bc.cLen[i]);
        unsigned pMax = 0;
        for (unsigned i = 0; i < kLh5PositionCodeSize; ++i)
            pMax = std::max<unsigned>(pMax, bc.pLen[i]);
        auto price = [](unsigned l, unsigned longest) {
            return (l != 0 ? l : longest + 1) * kCostScale;
        };
        for (unsigned i = 0; i < 256; ++i) lit[i] = price(bc.cLen[i], cMax);
        for (unsigned l = kLh5MinMatch; l <= kLh5MaxMatch; ++l)
            len[l] = price(bc.cLen[l + kLh5MatchBias], cMax);
        for (unsigned j = 0; j < kLh5PositionCodeSize; ++j) {
            slot[j] = price(bc.pLen[j], pMax) + Lh5PositionExtraBits(j) * kCostScale;
        }
    }

    // A first guess before any code exists: literals by their byte
    // frequencies, short lengths and near positions cheaper.
    void SetInitial(const uint8_t* data, size_t size) {
        std::array<uint32_t, 256> freq{};
        for (size_t i = 0; i < size; ++i) ++freq[data[i]];
        for (unsigned i = 0; i < 256; ++i) {
            // log2(size / freq) in 1/4096 bits, held to 1..16 bits.
            const int64_t bits =
                freq[i] != 0 ? Log2Q12(size) - Log2Q12(freq[i]) : int64_t{16} * 4096;
            lit[i] = static_cast<uint32_t>(std::clamp<int64_t>(bits, 4096, int64_t{16} * 4096) *
                                           kCostScale / 4096);
        }
        for (unsigned l = kLh5MinMatch; l <= kLh5MaxMatch; ++l) {
            len[l] = (3 + 2 * static_cast<uint32_t>(std::bit_width(l - 2))) * kCostScale;
        }
        for (unsigned j = 0; j < kLh5PositionCodeSize; ++j)
            slot[j] = (3 + Lh5PositionExtraBits(j)) * kCostScale;
    }
};

unsigned SymbolLength(TSym s) {
    return s.code < kLh5FirstMatchSymbol ? 1u : s.code - kLh5MatchBias;
}

// Writes the symbols as blocks of at most kMaxBlockSymbols, each under its
// own code.
void WriteBlocks(TBitWriter& w, const std::vector<TSym>& syms) {
    for (size_t first = 0; first < syms.size(); first += kMaxBlockSymbols) {
        size_t count = std::min(kMaxBlockSymbols, syms.size() - first);
        THistogram h;
        for (size_t k = first; k < first + count; ++k) h.Add(syms[k]);
        WriteBlock(w, syms.data() + first, count, h);
    }
}

// log2(x) for x = 1 + m / 1024, in 1/4096 bits.
const std::array<uint32_t, 1024>& Log2Mantissa() {
    static const std::array<uint32_t, 1024> table = [] {
        std::array<uint32_t, 1024> t{};
        for (unsigned m = 0; m < 1024; ++m)
            t[m] = static_cast<uint32_t>(Log2Q12(1024 + m) - int64_t{10} * 4096);
        return t;
    }();
    return table;
}

// f * log2(f) in 1/4096 bits, from the top 11 significant bits of f.
inline int64_t FLog2FByMantissa(uint32_t f) {
    if (f < 2) return 0;
    unsigned e = static_cast<unsigned>(std::bit_width(f)) - 1;
    unsigned m = (e >= 10 ? f >> (e - 10) : f << (10 - e)) & 1023;
    return int64_t{f} * (int64_t{e} * 4096 + Log2Mantissa()[m]);
}

// The same, from a table for the small counts most pieces and blocks have.
inline int64_t FLog2F(uint32_t f) {
    constexpr uint32_t kTabled = 8192;
    static const std::array<uint32_t, kTabled> table = [] {
        std::array<uint32_t, kTabled> t{};
        for (uint32_t i = 0; i < kTabled; ++i) t[i] = static_cast<uint32_t>(FLog2FByMantissa(i));
        return t;
    }();
    return f < kTabled ? int64_t{table[f]} : FLog2FByMantissa(f);
}

// A quick estimate of a block's bits, kept up to date as pieces come and go:
// the entropy of its literal/length and position symbols, and a few bits of
// code table per symbol that occurs. Extra position bits are left out: they
// are the same however a range is cut.
struct TCostEstimate {
    std::array<uint32_t, kLh5LiteralCodeSize> c{};
    std::array<uint32_t, kLh5PositionCodeSize> p{};
    int64_t cSum = 0;  // sums of f log2 f
    int64_t pSum = 0;
    uint64_t cTotal = 0;
    uint64_t pTotal = 0;
    unsigned used = 0;
    size_t symbols = 0;

    // entries: (symbol, count) pairs, position slots after the kLh5LiteralCodeSize
    // literal/length symbols.
    void Add(const std::pair<uint16_t, uint16_t>* entries, size_t n, size_t count) {
        for (size_t i = 0; i < n; ++i) Update(entries[i].first, entries[i].second, true);
        symbols += count;
    }
    void Remove(const std::pair<uint16_t, uint16_t>* entries, size_t n, size_t count) {
        for (size_t i = 0; i < n; ++i) Update(entries[i].first, entries[i].second, false);
        symbols -= count;
    }
    void Add(const THistogram& h) {
        for (unsigned i = 0; i < kLh5LiteralCodeSize; ++i) {
            if (h.c[i] != 0) Update(i, h.c[i], true);
        }
        for (unsigned i = 0; i < kLh5PositionCodeSize; ++i) {
            if (h.p[i] != 0) Update(kLh5LiteralCodeSize + i, h.p[i], true);
        }
        symbols += h.symbols;
    }

    int64_t Bits() const {
        constexpr int64_t kTableBitsPerSymbol = 2;
        return FLog2F(static_cast<uint32_t>(cTotal)) - cSum +
               FLog2F(static_cast<uint32_t>(pTotal)) - pSum +
               int64_t{used} * kTableBitsPerSymbol * 4096;
    }

private:
    void Update(unsigned symbol, uint32_t delta, bool add) {
        bool isC = symbol < kLh5LiteralCodeSize;
        uint32_t& f = isC ? c[symbol] : p[symbol - kLh5LiteralCodeSize];
        int64_t& sum = isC ? cSum : pSum;
        uint64_t& total = isC ? cTotal : pTotal;
        sum -= FLog2F(f);
        if (f == 0) ++used;
        f = add ? f + delta : f - delta;
        total = add ? total + delta : total - delta;
        if (f == 0) --used;
        sum += FLog2F(f);
    }
};

// Optimal parsing of one job. The matches of every position are found once.
// A first parse runs in segments of 2 KiB, each under the prices of the code
// the segment before produced (the first from a guess, with a pass more under
// its own): prices that follow the data closely, though no block is that
// short. Its symbols, counted in pieces of 64, give the cost of any block made
// of whole pieces: the job is cut into blocks one cut at a time, each at the
// place in its block where an entropy estimate is lowest, and kept where the
// exact cost of the two blocks, code tables included, beats that of one.
// Every block is then parsed again under its own code, and under the code that
// parse gives; it is sent as the cheaper of the two.
class TOptimalJob {
public:
    // Codes data[begin, end) into w; the window before begin is only indexed.
    TOptimalJob(const uint8_t* data, size_t begin, size_t end)
        : data_(data), begin_(begin), n_(end - begin), mf_(data, end, kDepth) {}

    void Run(TBitWriter& w) {
        for (size_t p = begin_ - std::min<size_t>(begin_, kLh5Window); p < begin_; ++p) {
            mf_.Skip(p);
        }
        CollectMatches();
        FirstParse();
        CountPieces();
        std::vector<size_t> edges;
        Split(0, PieceCount(), edges);
        edges.push_back(PieceCount());
        size_t from = 0;
        for (size_t edge : edges) {
            ParseBlock(pieceStart_[from], pieceStart_[edge] - pieceStart_[from], from, edge);
            WriteBlocks(w, best_);
            from = edge;
        }
    }

private:
    static constexpr size_t kSegment = size_t{1} << 11;  // bytes
    // Block edges fall between pieces of this many symbols of the first parse.
    static constexpr size_t kPieceSymbols = 64;
    static constexpr unsigned kDepth = 48;
    // A match this long is taken as it stands: the positions it covers are
    // only inserted into the match finder, not searched.
    static constexpr unsigned kNiceLen = 192;
    // Matches kept of one position at most: the nearest few and the longest
    // few. More are rare (the search takes kDepth steps) and bound the
    // memory of a job.
    static constexpr unsigned kMaxKept = 8;
    // A block the first parse fills this far is cut, whatever it costs, so
    // that its second parse stays within the count field.
    static constexpr size_t kFullBlock = kMaxBlockSymbols - 4096;

    void CollectMatches() {
        matchStart_.assign(n_ + 1, 0);
        // Room for the most there can be, so that the vectors never grow
        // past it (pages never touched take no memory).
        matches_.reserve(n_ * kMaxKept);
        jobSyms_.reserve(n_);
        syms_.reserve(n_);
        best_.reserve(n_);
        pieceEntries_.reserve(2 * n_);
        std::array<TMatch, kLh5MaxMatch> found;
        size_t i = 0;
        while (i < n_) {
            matchStart_[i] = static_cast<uint32_t>(matches_.size());
            unsigned k = mf_.Find(begin_ + i, found.data());
            if (k <= kMaxKept) {
                matches_.insert(matches_.end(), found.begin(), found.begin() + k);
            } else {
                matches_.insert(matches_.end(), found.begin(), found.begin() + kMaxKept / 2);
                matches_.insert(matches_.end(), found.begin() + (k - kMaxKept / 2),
                                found.begin() + k);
            }
            ++i;
            if (k > 0 && found[k - 1].len >= kNiceLen) {
                size_t end = std::min(n_, i - 1 + found[k - 1].len);
                for (; i < end; ++i) {
                    matchStart_[i] = static_cast<uint32_t>(matches_.size());
                    mf_.Skip(begin_ + i);
                }
            }
        }
        matchStart_[n_] = static_cast<uint32_t>(matches_.size());
    }

    void FirstParse() {
        jobSyms_.clear();
        for (size_t start = 0; start < n_; start += kSegment) {
            size_t n = std::min(kSegment, n_ - start);
            if (start == 0) model_.SetInitial(data_ + begin_, n);
            unsigned passes = start == 0 ? 2 : 1;
            for (unsigned pass = 0; pass < passes; ++pass) {
                Parse(start, n, syms_);
                THistogram h;
                for (const TSym& s : syms_) h.Add(s);
                TBlockCode bc;
                BuildBlockCode(h, bc);
                model_.SetFromCode(bc);
            }
            jobSyms_.insert(jobSyms_.end(), syms_.begin(), syms_.end());
        }
    }

    // Cuts jobSyms_ into pieces and counts them.
    void CountPieces() {
        pieceStart_.clear();
        pieceSymbols_.clear();
        pieceEntries_.clear();
        pieceEntryStart_.assign(1, 0);
        // The counts of the open piece by symbol, position slots after the
        // literal/length symbols, and the symbols it has.
        std::array<uint16_t, kLh5LiteralCodeSize + kLh5PositionCodeSize> count{};
        std::array<uint16_t, kPieceSymbols * 2> seen;
        unsigned seenCount = 0;
        uint32_t symbols = 0;
        auto see = [&](unsigned symbol) {
            if (count[symbol]++ == 0) seen[seenCount++] = static_cast<uint16_t>(symbol);
        };
        auto closePiece = [&] {
            for (unsigned k = 0; k < seenCount; ++k) {
                pieceEntries_.emplace_back(seen[k], count[seen[k]]);
                count[seen[k]] = 0;
            }
            seenCount = 0;
            pieceEntryStart_.push_back(pieceEntries_.size());
            pieceSymbols_.push_back(symbols);
            symbols = 0;
        };
        size_t pos = 0;
        for (const TSym& s : jobSyms_) {
            if (symbols == kPieceSymbols) closePiece();
            if (symbols == 0) pieceStart_.push_back(pos);
            see(s.code);
            if (s.code >= kLh5FirstMatchSymbol) see(kLh5LiteralCodeSize + PositionSlot(s.dist1));
            ++symbols;
            pos += SymbolLength(s);
        }
        if (symbols != 0) closePiece();
        pieceStart_.push_back(n_);
    }

    size_t PieceCount() const { return pieceSymbols_.size(); }

    // The counts of pieces [a, b).
    THistogram CountOf(size_t a, size_t b) const {
        THistogram h;
        for (size_t e = pieceEntryStart_[a]; e < pieceEntryStart_[b]; ++e) {
            auto [symbol, count] = pieceEntries_[e];
            if (symbol < kLh5LiteralCodeSize) {
                h.c[symbol] += count;
            } else {
                h.p[symbol - kLh5LiteralCodeSize] += count;
            }
        }
        for (size_t k = a; k < b; ++k) h.symbols += pieceSymbols_[k];
        return h;
    }

    // Appends to edges the block edges within pieces [a, b), in order (b
    // itself not). The cut is searched by an estimate, moving one piece at a
    // time from the right part to the left; the best cut stays if the exact
    // cost of the two blocks beats that of the whole.
    void Split(size_t a, size_t b, std::vector<size_t>& edges) {
        THistogram whole = CountOf(a, b);
        bool mustCut = whole.symbols > kFullBlock;
        if (b - a < 2 || (!mustCut && whole.symbols < kMinSplitSymbols)) return;
        TCostEstimate left;
        TCostEstimate right;
        right.Add(whole);
        int64_t bestEstimate = std::numeric_limits<int64_t>::max();
        size_t best = a;
        for (size_t k = a + 1; k < b; ++k) {
            const auto* entries = pieceEntries_.data() + pieceEntryStart_[k - 1];
            size_t n = pieceEntryStart_[k] - pieceEntryStart_[k - 1];
            size_t count = pieceSymbols_[k - 1];
            left.Add(entries, n, count);
            right.Remove(entries, n, count);
            if (left.symbols > kFullBlock || right.symbols > kFullBlock) continue;
            int64_t estimate = left.Bits() + right.Bits();
            if (estimate < bestEstimate) {
                bestEstimate = estimate;
                best = k;
            }
        }
        if (best == a) {
            // Both parts too full wherever cut: cut in the middle.
            best = a + (b - a) / 2;
        } else if (!mustCut) {
            if (BlockBits(CountOf(a, best)) + BlockBits(CountOf(best, b)) >= BlockBits(whole)) {
                return;
            }
        }
        Split(a, best, edges);
        edges.push_back(best);
        Split(best, b, edges);
    }

    // Parses positions [start, start + n), pieces [pa, pb), again under the
    // code of the first parse, then under the code of that parse, and
    // writes the cheaper result.
    void ParseBlock(size_t start, size_t n, size_t pa, size_t pb) {
        THistogram h = CountOf(pa, pb);
        TBlockCode bc;
        BuildBlockCode(h, bc);
        uint64_t bestBits = std::numeric_limits<uint64_t>::max();
        for (unsigned pass = 0; pass < kBlockPasses; ++pass) {
            model_.SetFromCode(bc);
            Parse(start, n, syms_);
            h = THistogram{};
            for (const TSym& s : syms_) h.Add(s);
            BuildBlockCode(h, bc);
            uint64_t bits = syms_.size() > kMaxBlockSymbols
                                ? std::numeric_limits<uint64_t>::max() - 1
                                : HeaderBits(bc) + BodyBits(h, bc);
            if (bits < bestBits) {
                bestBits = bits;
                best_.swap(syms_);
            }
        }
    }

    // The cheapest parse of positions [start, start + n) under the model.
    void Parse(size_t start, size_t n, std::vector<TSym>& out) {
        FindCheapestPaths(start, n);
        TracePath(start, n, out);
    }

    // price_[i]: the fewest bits that code the first i positions; last_[i]:
    // the step that ends that path at i (1: a literal, else the match's
    // distance << 16 | length).
    void FindCheapestPaths(size_t start, size_t n) {
        constexpr uint32_t kInfinite = std::numeric_limits<int32_t>::max();
        price_.assign(n + 1, kInfinite);
        last_.resize(n + 1);
        price_[0] = 0;
        uint32_t* price = price_.data();
        uint32_t* last = last_.data();
        const uint8_t* base = data_ + begin_ + start;
        const uint32_t* matchStart = matchStart_.data() + start;
        const uint32_t* lenPrice = model_.len.data();
        for (size_t i = 0; i < n; ++i) {
            uint32_t p = price[i];
            uint32_t lit = p + model_.lit[base[i]];
            if (lit < price[i + 1]) {
                price[i + 1] = lit;
                last[i + 1] = 1;
            }
            unsigned prevLen = kLh5MinMatch - 1;
            unsigned limit = static_cast<unsigned>(std::min<size_t>(n - i, kLh5MaxMatch));
            for (uint32_t k = matchStart[i]; k < matchStart[i + 1]; ++k) {
                TMatch m = matches_[k];
                unsigned len = std::min<unsigned>(m.len, limit);
                uint32_t pd = p + model_.slot[PositionSlot(m.dist - 1u)];
                uint32_t* targetPrice = price + i;
                uint32_t* targetLast = last + i;
                const uint32_t tag = uint32_t{m.dist} << 16;
                unsigned l = prevLen + 1;
#ifdef __SSE2__
                // Four lengths at a time; prices stay below 2^31, so the
                // signed comparison is exact.
                const __m128i pdv = _mm_set1_epi32(static_cast<int>(pd));
                __m128i tagv = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(tag | l)),
                                             _mm_setr_epi32(0, 1, 2, 3));
                for (; l + 3 <= len; l += 4) {
                    __m128i c = _mm_add_epi32(
                        pdv, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lenPrice + l)));
                    __m128i* tp = reinterpret_cast<__m128i*>(targetPrice + l);
                    __m128i* tl = reinterpret_cast<__m128i*>(targetLast + l);
                    __m128i t = _mm_loadu_si128(tp);
                    __m128i better = _mm_cmplt_epi32(c, t);
                    _mm_storeu_si128(
                        tp, _mm_or_si128(_mm_and_si128(better, c), _mm_andnot_si128(better, t)));
                    __m128i last4 = _mm_loadu_si128(tl);
                    _mm_storeu_si128(tl, _mm_or_si128(_mm_and_si128(better, tagv),
                                                      _mm_andnot_si128(better, last4)));
                    tagv = _mm_add_epi32(tagv, _mm_set1_epi32(4));
                }
#endif
                for (; l <= len; ++l) {
                    uint32_t c = pd + lenPrice[l];
                    if (c < targetPrice[l]) {
                        targetPrice[l] = c;
                        targetLast[l] = tag | l;
                    }
                }
                if (len >= limit) break;
                prevLen = len;
            }
        }
    }

    // The symbols of the cheapest path to n, read back from its end.
    void TracePath(size_t start, size_t n, std::vector<TSym>& out) const {
        const uint32_t* last = last_.data();
        const uint8_t* base = data_ + begin_ + start;
        out.clear();
        for (size_t i = n; i > 0;) {
            unsigned l = last[i] & 0xFFFF;
            if (l == 1) {
                out.push_back(TSym{base[i - 1], 0});
            } else {
                out.push_back(TSym{static_cast<uint16_t>(l + kLh5MatchBias),
                                   static_cast<uint16_t>((last[i] >> 16) - 1)});
            }
            i -= l;
        }
        std::reverse(out.begin(), out.end());
    }

    static constexpr unsigned kBlockPasses = 2;
    // Below this a block is not worth a search for a cut: two code tables
    // cost more than such a block can gain.
    static constexpr size_t kMinSplitSymbols = 1024;

    const uint8_t* data_;
    size_t begin_;
    size_t n_;
    TMatchFinder mf_;
    TCostModel model_;
    std::vector<uint32_t> matchStart_;
    std::vector<TMatch> matches_;
    // The cheapest way found to reach a position: its price and the last
    // symbol, its length in the low 16 bits (1: a literal), the distance of
    // a match in the high.
    std::vector<uint32_t> price_;
    std::vector<uint32_t> last_;
    std::vector<TSym> syms_;
    std::vector<TSym> best_;
    std::vector<TSym> jobSyms_;
    std::vector<size_t> pieceStart_;  // and the end of the last
    std::vector<uint32_t> pieceSymbols_;
    // The counts of every piece that are not zero, piece after piece.
    std::vector<std::pair<uint16_t, uint16_t>> pieceEntries_;
    std::vector<size_t> pieceEntryStart_;
};

constexpr size_t kJobSize = size_t{1} << 19;

// The most memory one parse job in flight takes besides its input, per byte
// of the job: its matches (at most eight of 4 bytes per position; ordinary
// data has a few), where they start, the path search, three sets of symbols
// (at most one of 4 bytes per byte each), the counts per piece (at most two
// of 4 bytes per symbol, and a little per piece) and the coded output, which
// may grow to twice its size.
constexpr size_t kJobWorkingMemory =
    kJobSize * (8 * sizeof(TMatch) + 4 + 8 + 3 * sizeof(TSym) + size_t{2} * 4 + 1 + 3) +
    (size_t{1} << 20);

void CheckInputSize(uint64_t size) {
    if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("input too large for an LH5 source block (at most 2 GiB - 1)");
    }
}

// The coded bits of one job.
struct TJobBits {
    std::vector<uint8_t> bytes;
    uint32_t tail = 0;  // the last tailBits bits
    unsigned tailBits = 0;
};

void CodeJob(const uint8_t* window, size_t begin, size_t end, TLh5Level level, TJobBits& out) {
    out.bytes.clear();
    TBitWriter w(out.bytes);
    if (level == TLh5Level::kFast) {
        std::vector<TSym> syms;
        ParseFast(window, begin, end, syms);
        TBlockSplitter blocks(w);
        for (const TSym& sym : syms) blocks.Add(sym);
        blocks.Finish();
    } else {
        TOptimalJob(window, begin, end).Run(w);
    }
    w.TakeTail(out.tail, out.tailBits);
}

// The input is coded in jobs of fixed size, each on its own from a fresh
// match finder that has only indexed the window before it and into blocks of
// its own, so that the jobs can run side by side and the result never
// depends on the thread count or on how much of the input is at hand at
// once. The jobs' bits are joined in job order.
//
// The pipeline never waits for a group of jobs to end: a job is queued as
// soon as its input is complete, taken by whichever worker thread is free,
// and its bits are joined by the caller's thread once the jobs before it are
// joined. At most Slots() jobs are held at once (input queued, being coded,
// or bits waiting for an earlier job), at most Parsers() of them coded at
// once; a caller that wants a slot while all are held waits for the oldest
// job and joins it. With one parser the jobs are coded on the caller's
// thread, one at a time, and no thread is started.
class TJobPipeline {
public:
    // slotsPerParser: jobs held per job coded at once, so that a slow job
    // does not stop the threads while the caller waits for it.
    TJobPipeline(uint64_t size, const TLh5Options& options, size_t slotsPerParser)
        : size_(static_cast<size_t>(size)), level_(options.level), w_(out_) {
        CheckInputSize(size);
        jobCount_ = (size_ + kJobSize - 1) / kJobSize;
        parsers_ = std::clamp<size_t>(ThreadCount(options.threads), 1, 64);
        if (options.memoryBudget != 0) {
            // A job coded at once takes its working memory; every slot its
            // input (window included) and its bits.
            const size_t perParser = kJobWorkingMemory + slotsPerParser * kSlotMemory;
            const size_t affordable = options.memoryBudget > kLh5Window
                                          ? (options.memoryBudget - kLh5Window) / perParser
                                          : 0;
            parsers_ = std::clamp<size_t>(affordable, 1, parsers_);
        }
        parsers_ = std::min(parsers_, std::max<size_t>(jobCount_, 1));
        slots_.resize(std::min(parsers_ * slotsPerParser, std::max<size_t>(jobCount_, 1)));
        if (parsers_ > 1) StartWorkers();
    }

    ~TJobPipeline() { StopWorkers(); }
    TJobPipeline(const TJobPipeline&) = delete;
    TJobPipeline& operator=(const TJobPipeline&) = delete;

    size_t JobCount() const { return jobCount_; }
    size_t Slots() const { return slots_.size(); }

    // The slot of job k, the next job, once it is free: the jobs that held it
    // are joined first (waiting for them as need be). Its input buffer may
    // take the job's input.
    std::vector<uint8_t>& Reserve(size_t k) {
        if (k >= slots_.size()) JoinUpTo(k - slots_.size() + 1);
        return slots_[k % slots_.size()].input;
    }

    // Queues job k (reserved, the next job): data holds the input from
    // offset dataOffset, no later than the window before the job, to the
    // job's end, and stays untouched until the job is joined. Joins the
    // jobs that are done.
    void Submit(size_t k, const uint8_t* data, size_t dataOffset) {
        TSlot& slot = slots_[k % slots_.size()];
        const size_t begin = k * kJobSize;
        slot.data = data;
        slot.begin = begin - dataOffset;
        slot.end = std::min(size_, begin + kJobSize) - dataOffset;
        if (workers_.empty()) {
            CodeJob(slot.data, slot.begin, slot.end, level_, slot.bits);
            slot.done = true;
            submitted_ = k + 1;
        } else {
            {
                const std::lock_guard<std::mutex> hold(lock_);
                submitted_ = k + 1;
            }
            work_.notify_one();
        }
        JoinDone();
    }

    // Joins every job; the bit stream is then complete.
    void Finish() {
        JoinUpTo(jobCount_);
        w_.Flush();
    }

    // The whole bytes coded so far; the caller may take them away.
    std::vector<uint8_t>& Out() { return out_; }

private:
    // The most a slot holds: its input with the window before it, and its
    // bits, which are a little more than the input at most.
    static constexpr size_t kSlotMemory = kLh5Window + 2 * kJobSize + 4096;

    struct TSlot {
        std::vector<uint8_t> input;  // the job's input, when the caller keeps none
        const uint8_t* data = nullptr;
        size_t begin = 0;
        size_t end = 0;
        TJobBits bits;
        bool done = false;  // guarded by lock_ when there are workers
        std::exception_ptr failure;
    };

    void StartWorkers() {
        workers_.reserve(parsers_);
        for (size_t t = 0; t < parsers_; ++t) {
            try {
                workers_.emplace_back([this] { Work(); });
            } catch (const std::system_error& e) {
                // As ParallelFor: a build that quietly runs on fewer threads
                // than its memory was sized for hides the trouble.
                StopWorkers();
                throw EThreadStart("cannot start thread " + std::to_string(t + 1) + " of " +
                                   std::to_string(parsers_) + ": " + e.code().message());
            }
        }
    }

    void StopWorkers() {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        work_.notify_all();
        for (std::thread& t : workers_) t.join();
        workers_.clear();
    }

    // A worker: codes the queued jobs in order until stopped.
    void Work() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            work_.wait(hold, [this] { return stop_ || taken_ < submitted_; });
            if (stop_) return;
            TSlot& slot = slots_[taken_++ % slots_.size()];
            hold.unlock();
            try {
                CodeJob(slot.data, slot.begin, slot.end, level_, slot.bits);
            } catch (...) {
                slot.failure = std::current_exception();
            }
            hold.lock();
            slot.done = true;
            done_.notify_all();
        }
    }

    // Joins the jobs below end, in order, waiting for each.
    void JoinUpTo(size_t end) {
        while (joined_ < end) {
            TSlot& slot = slots_[joined_ % slots_.size()];
            if (!workers_.empty()) {
                std::unique_lock<std::mutex> hold(lock_);
                done_.wait(hold, [&slot] { return slot.done; });
            }
            Join(slot);
        }
    }

    // Joins the jobs that are done, in order, without waiting.
    void JoinDone() {
        while (joined_ < submitted_) {
            TSlot& slot = slots_[joined_ % slots_.size()];
            if (!workers_.empty()) {
                const std::lock_guard<std::mutex> hold(lock_);
                if (!slot.done) return;
            }
            Join(slot);
        }
    }

    void Join(TSlot& slot) {
        if (slot.failure) std::rethrow_exception(slot.failure);
        w_.PutBytes(slot.bits.bytes);
        w_.Put(slot.bits.tailBits, slot.bits.tail);
        if (!workers_.empty()) {
            const std::lock_guard<std::mutex> hold(lock_);
            slot.done = false;
        } else {
            slot.done = false;
        }
        ++joined_;
    }

    size_t size_;
    TLh5Level level_;
    size_t jobCount_ = 0;
    size_t parsers_ = 1;
    std::vector<TSlot> slots_;
    std::vector<uint8_t> out_;
    TBitWriter w_;
    size_t joined_ = 0;  // jobs whose bits are in out_ (the caller's thread only)
    // Guarded by lock_ when there are workers.
    size_t submitted_ = 0;  // jobs queued
    size_t taken_ = 0;      // jobs a worker has taken
    bool stop_ = false;
    std::mutex lock_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::vector<std::thread> workers_;
};

}  // namespace

std::vector<uint8_t> EncodeLh5(const uint8_t* data, size_t size, const TLh5Options& options) {
    // The input is the caller's: only the jobs' bits are held, a few per
    // thread.
    TJobPipeline pipeline(size, options, 4);
    pipeline.Out().reserve(size / 2 + 64);
    for (size_t k = 0; k < pipeline.JobCount(); ++k) {
        pipeline.Reserve(k);
        pipeline.Submit(k, data, 0);
    }
    pipeline.Finish();
    return std::move(pipeline.Out());
}

size_t EncodedLh5PieceSize(const uint8_t* data, size_t begin, size_t end, TLh5Level level) {
    if (end < begin || end - begin > kJobSize) {
        throw std::invalid_argument("an LH5 piece is at most one job of 512 KiB");
    }
    if (begin == end) return 0;
    const size_t from = begin - std::min(begin, kLh5Window);
    TJobBits bits;
    CodeJob(data + from, begin - from, end - from, level, bits);
    return bits.bytes.size() + (bits.tailBits != 0 ? 1 : 0);
}

std::vector<uint8_t> EncodeLh5SourceBlock(const uint8_t* data, size_t size,
                                          const TLh5Options& options) {
    std::vector<uint8_t> stream = EncodeLh5(data, size, options);
    std::vector<uint8_t> block(4 + stream.size());
    StoreU32(block.data(), static_cast<uint32_t>(size));
    std::copy(stream.begin(), stream.end(), block.begin() + 4);
    return block;
}

struct TLh5StreamEncoder::TImpl {
    TImpl(uint64_t totalSize, TSink sinkFn, const TLh5Options& options)
        : total(totalSize), sink(std::move(sinkFn)), pipeline(totalSize, options, 2) {}

    // Takes the next job's slot and starts its input with the window before
    // it.
    void OpenJob() {
        input = &pipeline.Reserve(nextJob);
        input->assign(window.begin(), window.end());
        input->reserve(window.size() + kJobSize);
        jobOpen = true;
    }

    // Queues the job whose input is complete, keeps the window the next job
    // needs and hands on the bytes coded so far.
    void SubmitJob() {
        const size_t keep = std::min(input->size(), kLh5Window);
        window.assign(input->end() - static_cast<ptrdiff_t>(keep), input->end());
        const size_t begin = nextJob * kJobSize;
        const size_t windowBytes = std::min(begin, kLh5Window);
        pipeline.Submit(nextJob, input->data(), begin - windowBytes);
        ++nextJob;
        jobOpen = false;
        Drain();
    }

    void Drain() {
        std::vector<uint8_t>& out = pipeline.Out();
        if (!out.empty()) sink(out.data(), out.size());
        out.clear();
    }

    uint64_t total;
    TSink sink;
    TJobPipeline pipeline;
    std::vector<uint8_t>* input = nullptr;  // the open job's slot
    std::vector<uint8_t> window;            // the last bytes of the job before
    uint64_t received = 0;
    size_t nextJob = 0;
    bool jobOpen = false;
    bool finished = false;
};

TLh5StreamEncoder::TLh5StreamEncoder(uint64_t totalSize, TSink sink, const TLh5Options& options)
    : impl_(std::make_unique<TImpl>(totalSize, std::move(sink), options)) {}

TLh5StreamEncoder::~TLh5StreamEncoder() = default;
TLh5StreamEncoder::TLh5StreamEncoder(TLh5StreamEncoder&&) noexcept = default;
TLh5StreamEncoder& TLh5StreamEncoder::operator=(TLh5StreamEncoder&&) noexcept = default;

void TLh5StreamEncoder::Write(const uint8_t* data, size_t size) {
    TImpl& s = *impl_;
    if (s.finished) throw std::logic_error("LH5 stream encoder: write after Finish");
    if (size > s.total - s.received) {
        throw std::logic_error("LH5 stream encoder: more input than the announced " +
                               std::to_string(s.total) + " bytes");
    }
    while (size > 0) {
        if (!s.jobOpen) s.OpenJob();
        const uint64_t jobEnd = std::min<uint64_t>(s.total, uint64_t{s.nextJob + 1} * kJobSize);
        const auto take = static_cast<size_t>(std::min<uint64_t>(size, jobEnd - s.received));
        s.input->insert(s.input->end(), data, data + take);
        s.received += take;
        data += take;
        size -= take;
        if (s.received == jobEnd) s.SubmitJob();
    }
}

void TLh5StreamEncoder::Finish() {
    TImpl& s = *impl_;
    if (s.finished) throw std::logic_error("LH5 stream encoder: Finish called twice");
    if (s.received != s.total) {
        throw std::logic_error("LH5 stream encoder: " + std::to_string(s.received) +
                               " of the announced " + std::to_string(s.total) + " bytes written");
    }
    s.finished = true;
    s.pipeline.Finish();
    s.Drain();
}

}  // namespace lh
