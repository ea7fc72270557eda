#include "tool/lh5_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "payload/byte_order.h"

namespace lh {
namespace {

constexpr unsigned kNC = 510;  // literal/length symbols: 0..255 bytes, 256..509 lengths 3..256
constexpr unsigned kNP = 14;   // position slots
constexpr unsigned kNT = 19;   // pre-tree symbols
constexpr unsigned kCBit = 9;
constexpr unsigned kPBit = 4;
constexpr unsigned kTBit = 5;
constexpr unsigned kMaxCodeLen = 16;
constexpr uint32_t kWindowSize = 8192;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 256;
// The count field is 16 bits; a field of 0 would mean 65536 symbols to our own
// decoder, but other LH5 readers disagree, so blocks stay below that.
constexpr size_t kMaxBlockSymbols = 65535;

// One coded symbol: a literal (code < 256) or a match (code = length + 253)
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
    std::array<uint32_t, 2 * kNC> weight{};
    std::array<uint16_t, 2 * kNC> parent{};
    std::array<uint16_t, kNC> order{};
    unsigned m = 0;
    for (unsigned i = 0; i < n; ++i) {
        len[i] = 0;
        if (freq[i] != 0) order[m++] = static_cast<uint16_t>(i);
    }
    if (m < 2) return m;
    std::sort(order.begin(), order.begin() + m, [&](uint16_t a, uint16_t b) {
        return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
    });
    for (unsigned i = 0; i < m; ++i) weight[i] = freq[order[i]];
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
    std::array<uint8_t, 2 * kNC> depth{};
    depth[2 * m - 2] = 0;
    std::array<unsigned, 64> count{};
    for (unsigned k = 2 * m - 2; k-- > 0;) {
        depth[k] = static_cast<uint8_t>(depth[parent[k]] + 1);
        if (k < m) ++count[std::min<unsigned>(depth[k], kMaxCodeLen)];
    }
    // Lengths cut to the limit overfill the code space; move leaves down one
    // level at a time until the Kraft sum is exactly one again.
    uint32_t total = 0;
    for (unsigned l = 1; l <= kMaxCodeLen; ++l) total += count[l] << (kMaxCodeLen - l);
    while (total > (1u << kMaxCodeLen)) {
        --count[kMaxCodeLen];
        for (unsigned l = kMaxCodeLen - 1; l > 0; --l) {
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
    for (unsigned l = kMaxCodeLen; l > 0; --l) {
        for (unsigned c = count[l]; c > 0; --c) len[order[i++]] = static_cast<uint8_t>(l);
    }
    return m;
}

// Canonical codes: shorter codes first, within a length by symbol order.
void MakeCodes(const uint8_t* len, unsigned n, uint16_t* code) {
    std::array<unsigned, kMaxCodeLen + 2> count{};
    for (unsigned i = 0; i < n; ++i) ++count[len[i]];
    count[0] = 0;
    std::array<uint32_t, kMaxCodeLen + 2> next{};
    for (unsigned l = 1; l <= kMaxCodeLen; ++l) next[l + 1] = (next[l] + count[l]) << 1;
    for (unsigned i = 0; i < n; ++i) {
        code[i] = len[i] != 0 ? static_cast<uint16_t>(next[len[i]]++) : 0;
    }
}

// The three codes of one block and the size of its header.
struct TBlockCode {
    std::array<uint8_t, kNC> cLen{};
    std::array<uint16_t, kNC> cCode{};
    unsigned cUsed = 0;
    uint16_t cSingle = 0;
    std::array<uint8_t, kNT> tLen{};
    std::array<uint16_t, kNT> tCode{};
    unsigned tUsed = 0;
    uint16_t tSingle = 0;
    std::array<uint8_t, kNP> pLen{};
    std::array<uint16_t, kNP> pCode{};
    unsigned pUsed = 0;
    uint16_t pSingle = 0;
};

struct THistogram {
    std::array<uint32_t, kNC> c{};
    std::array<uint32_t, kNP> p{};
    size_t symbols = 0;

    void Add(TSym s) {
        ++c[s.code];
        if (s.code >= 256) ++p[PositionSlot(s.dist1)];
        ++symbols;
    }
    void Add(const THistogram& h) {
        for (unsigned i = 0; i < kNC; ++i) c[i] += h.c[i];
        for (unsigned i = 0; i < kNP; ++i) p[i] += h.p[i];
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
template <class TEmit>
void WalkCLen(const uint8_t* cLen, TEmit&& emit) {
    unsigned n = kNC;
    while (n > 0 && cLen[n - 1] == 0) --n;
    unsigned i = 0;
    while (i < n) {
        unsigned k = cLen[i++];
        if (k != 0) {
            emit(k + 2, 0u, 0u);
            continue;
        }
        unsigned run = 1;
        while (i < n && cLen[i] == 0) {
            ++i;
            ++run;
        }
        if (run <= 2) {
            for (unsigned j = 0; j < run; ++j) emit(0u, 0u, 0u);
        } else if (run <= 18) {
            emit(1u, 4u, run - 3);
        } else if (run == 19) {
            emit(0u, 0u, 0u);
            emit(1u, 4u, 15u);
        } else {
            emit(2u, kCBit, run - 20);
        }
    }
}

unsigned UsedCount(const uint8_t* len, unsigned n) {
    while (n > 0 && len[n - 1] == 0) --n;
    return n;
}

// Bits of the lengths of a pre-tree or position code sent as code lengths.
unsigned PtLenBits(const uint8_t* len, unsigned nn, unsigned nbit, unsigned special) {
    unsigned n = UsedCount(len, nn);
    unsigned bits = nbit;
    for (unsigned i = 0; i < n;) {
        unsigned k = len[i++];
        bits += k <= 6 ? 3 : k - 3;
        if (i == special) {
            while (i < 6 && len[i] == 0) ++i;
            bits += 2;
        }
    }
    return bits;
}

void WritePtLen(TBitWriter& w, const uint8_t* len, unsigned nn, unsigned nbit, unsigned special) {
    unsigned n = UsedCount(len, nn);
    w.Put(nbit, n);
    for (unsigned i = 0; i < n;) {
        unsigned k = len[i++];
        if (k <= 6) {
            w.Put(3, k);
        } else {
            w.Put(k - 3, (1u << (k - 3)) - 2);  // 111, then k - 7 ones and a zero
        }
        if (i == special) {
            unsigned j = i;
            while (j < 6 && len[j] == 0) ++j;
            w.Put(2, j - i);
            i = j;
        }
    }
}

constexpr unsigned kNoSpecial = 0xFFFF;

void BuildBlockCode(const THistogram& h, TBlockCode& bc) {
    bc.cUsed = BuildLengths(h.c.data(), kNC, bc.cLen.data());
    if (bc.cUsed < 2) {
        bc.cSingle = static_cast<uint16_t>(SingleSymbol(h.c.data(), kNC));
        bc.tUsed = 0;
        bc.tSingle = 0;
    } else {
        MakeCodes(bc.cLen.data(), kNC, bc.cCode.data());
        std::array<uint32_t, kNT> tFreq{};
        WalkCLen(bc.cLen.data(), [&](unsigned s, unsigned, unsigned) { ++tFreq[s]; });
        bc.tUsed = BuildLengths(tFreq.data(), kNT, bc.tLen.data());
        if (bc.tUsed < 2) {
            bc.tSingle = static_cast<uint16_t>(SingleSymbol(tFreq.data(), kNT));
        } else {
            MakeCodes(bc.tLen.data(), kNT, bc.tCode.data());
        }
    }
    bc.pUsed = BuildLengths(h.p.data(), kNP, bc.pLen.data());
    if (bc.pUsed < 2) {
        bc.pSingle = static_cast<uint16_t>(SingleSymbol(h.p.data(), kNP));
    } else {
        MakeCodes(bc.pLen.data(), kNP, bc.pCode.data());
    }
}

uint64_t HeaderBits(const TBlockCode& bc) {
    uint64_t bits = 16;
    if (bc.cUsed < 2) {
        bits += 2 * kTBit + 2 * kCBit;
    } else {
        bits += bc.tUsed < 2 ? 2 * kTBit : PtLenBits(bc.tLen.data(), kNT, kTBit, 3);
        bits += kCBit;
        WalkCLen(bc.cLen.data(), [&](unsigned s, unsigned extraBits, unsigned) {
            bits += bc.tLen[s] + extraBits;
        });
    }
    bits += bc.pUsed < 2 ? 2 * kPBit : PtLenBits(bc.pLen.data(), kNP, kPBit, kNoSpecial);
    return bits;
}

uint64_t BodyBits(const THistogram& h, const TBlockCode& bc) {
    uint64_t bits = 0;
    for (unsigned i = 0; i < kNC; ++i) bits += uint64_t{h.c[i]} * bc.cLen[i];
    for (unsigned j = 0; j < kNP; ++j) {
        bits += uint64_t{h.p[j]} * (bc.pLen[j] + (j > 0 ? j - 1 : 0));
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
    w.Put(16, static_cast<uint32_t>(count));
    if (bc.cUsed < 2) {
        w.Put(kTBit, 0);
        w.Put(kTBit, 0);
        w.Put(kCBit, 0);
        w.Put(kCBit, bc.cSingle);
    } else {
        if (bc.tUsed < 2) {
            w.Put(kTBit, 0);
            w.Put(kTBit, bc.tSingle);
        } else {
            WritePtLen(w, bc.tLen.data(), kNT, kTBit, 3);
        }
        w.Put(kCBit, UsedCount(bc.cLen.data(), kNC));
        WalkCLen(bc.cLen.data(), [&](unsigned s, unsigned extraBits, unsigned extra) {
            w.Put(bc.tLen[s], bc.tCode[s]);
            w.Put(extraBits, extra);
        });
    }
    if (bc.pUsed < 2) {
        w.Put(kPBit, 0);
        w.Put(kPBit, bc.pSingle);
    } else {
        WritePtLen(w, bc.pLen.data(), kNP, kPBit, kNoSpecial);
    }
    for (size_t i = 0; i < count; ++i) {
        const TSym s = syms[i];
        w.Put(bc.cLen[s.code], bc.cCode[s.code]);
        if (s.code >= 256) {
            unsigned slot = PositionSlot(s.dist1);
            w.Put(bc.pLen[slot], bc.pCode[slot]);
            if (slot > 1) w.Put(slot - 1, s.dist1);
        }
    }
}

// Collects symbols and cuts them into blocks: symbols arrive in chunks, and a
// chunk joins the open block only when one block of both costs no more bits
// than two blocks would.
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
        : data_(data), size_(size), depth_(depth), head_(kHashSize, kEmpty),
          cyclicMask_(static_cast<uint32_t>(std::bit_ceil(std::clamp<size_t>(size, 1, kCyclic))) - 1),
          son_(2 * (size_t{cyclicMask_} + 1), kEmpty) {}

    // Matches at pos, strictly longer one after the other and each at the
    // smallest distance the search saw for its length. Positions must be
    // visited in increasing order, each by Find or Skip.
    unsigned Find(size_t pos, TMatch* out) { return Search<true>(pos, out); }
    void Skip(size_t pos) { Search<false>(pos, nullptr); }

private:
    // Twice the window, so that a slot is never reused while a node within
    // reach still refers to it.
    static constexpr uint32_t kCyclic = 2 * kWindowSize;
    // The window holds 8192 positions: a few thousand hash heads suffice,
    // and a small table keeps the setup of a small input cheap.
    static constexpr uint32_t kHashBits = 12;
    static constexpr uint32_t kHashSize = 1u << kHashBits;
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    template <bool kCollect>
    unsigned Search(size_t pos, TMatch* out) {
        size_t avail = size_ - pos;
        if (avail < kMinMatch) return 0;
        unsigned maxLen = static_cast<unsigned>(std::min<size_t>(avail, kMaxMatch));
        const uint8_t* cur = data_ + pos;
        uint32_t h = ((uint32_t{cur[0]} << 16 | uint32_t{cur[1]} << 8 | cur[2]) * 2654435761u) >>
                     (32 - kHashBits);
        uint32_t p32 = static_cast<uint32_t>(pos);
        uint32_t candidate = head_[h];
        head_[h] = p32;
        uint32_t* ptr0 = &son_[2 * (p32 & cyclicMask_) + 1];
        uint32_t* ptr1 = &son_[2 * (p32 & cyclicMask_)];
        unsigned len0 = 0;
        unsigned len1 = 0;
        unsigned bestLen = kMinMatch - 1;
        unsigned found = 0;
        for (unsigned depth = depth_;; --depth) {
            if (candidate == kEmpty || depth == 0 || p32 - candidate > kWindowSize) {
                *ptr0 = kEmpty;
                *ptr1 = kEmpty;
                break;
            }
            uint32_t* pair = &son_[2 * (candidate & cyclicMask_)];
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
    for (size_t p = begin - std::min<size_t>(begin, kWindowSize); p < begin; ++p) mf.Skip(p);
    std::array<TMatch, kMaxMatch> matches;
    auto best = [&](size_t pos) -> TMatch {
        unsigned n = mf.Find(pos, matches.data());
        if (n == 0) return TMatch{0, 0};
        TMatch m = matches[n - 1];
        if (m.len == kMinMatch && m.dist > kFarForThree) return TMatch{0, 0};
        return m;
    };
    auto emitMatch = [&](TMatch m) {
        out.push_back(TSym{static_cast<uint16_t>(m.len + 253), static_cast<uint16_t>(m.dist - 1)});
    };
    size_t pos = begin;
    TMatch cur = pos < size ? best(pos) : TMatch{0, 0};
    while (pos < size) {
        if (cur.len < kMinMatch) {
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

struct TCostModel {
    std::array<uint32_t, 256> lit{};
    std::array<uint32_t, kMaxMatch + 1> len{};
    std::array<uint32_t, kNP> slot{};  // slot code plus its extra bits

    // A symbol the codes lack gets one bit more than the longest code: it
    // would enter the next code as one of its rarest symbols.
    void SetFromCode(const TBlockCode& bc) {
        unsigned cMax = 0;
        for (unsigned i = 0; i < kNC; ++i) cMax = std::max<unsigned>(cMax, bc.cLen[i]);
        unsigned pMax = 0;
        for (unsigned i = 0; i < kNP; ++i) pMax = std::max<unsigned>(pMax, bc.pLen[i]);
        auto price = [](unsigned l, unsigned longest) {
            return (l != 0 ? l : longest + 1) * kCostScale;
        };
        for (unsigned i = 0; i < 256; ++i) lit[i] = price(bc.cLen[i], cMax);
        for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) len[l] = price(bc.cLen[l + 253], cMax);
        for (unsigned j = 0; j < kNP; ++j) {
            slot[j] = price(bc.pLen[j], pMax) + (j > 0 ? j - 1 : 0) * kCostScale;
        }
    }

    // A first guess before any code exists: literals by their byte
    // frequencies, short lengths and near positions cheaper.
    void SetInitial(const uint8_t* data, size_t size) {
        std::array<uint32_t, 256> freq{};
        for (size_t i = 0; i < size; ++i) ++freq[data[i]];
        for (unsigned i = 0; i < 256; ++i) {
            double bits = freq[i] != 0 ? std::log2(static_cast<double>(size) / freq[i]) : 16.0;
            lit[i] = static_cast<uint32_t>(std::clamp(bits, 1.0, 16.0) * kCostScale);
        }
        for (unsigned l = kMinMatch; l <= kMaxMatch; ++l) {
            len[l] = (3 + 2 * static_cast<uint32_t>(std::bit_width(l - 2))) * kCostScale;
        }
        for (unsigned j = 0; j < kNP; ++j) slot[j] = (3 + (j > 0 ? j - 1 : 0)) * kCostScale;
    }
};

// Optimal parsing: the input is cut into segments; the matches of a segment
// are found once, then a shortest-path search over its positions picks the
// cheapest symbols under the current prices, twice: once under the prices of
// the previous segment's code, once under the code of that first parse. The
// first segment starts from a guess and gets a third pass.
class TOptimalParser {
public:
    // Parses data[begin, size); the window before begin is only indexed.
    TOptimalParser(const uint8_t* data, size_t begin, size_t size, std::vector<TSym>& out)
        : data_(data), begin_(begin), size_(size), out_(out), mf_(data, size, kDepth) {}

    void Run() {
        for (size_t p = begin_ - std::min<size_t>(begin_, kWindowSize); p < begin_; ++p) {
            mf_.Skip(p);
        }
        bool haveModel = false;
        for (size_t start = begin_; start < size_; start += kSegment) {
            size_t n = std::min(kSegment, size_ - start);
            CollectMatches(start, n);
            if (!haveModel) {
                model_.SetInitial(data_ + start, n);
                haveModel = true;
            }
            THistogram h;
            // The first segment starts from a guess and takes one pass more.
            unsigned passes = start == begin_ ? kPasses + 1 : kPasses;
            for (unsigned pass = 0; pass < passes; ++pass) {
                Parse(start, n);
                h = THistogram{};
                for (const TSym& s : syms_) h.Add(s);
                TBlockCode bc;
                BuildBlockCode(h, bc);
                model_.SetFromCode(bc);
            }
            out_.insert(out_.end(), syms_.begin(), syms_.end());
        }
    }

private:
    static constexpr size_t kSegment = size_t{1} << 16;
    static constexpr unsigned kDepth = 32;
    static constexpr unsigned kPasses = 2;
    // A match this long is taken as it stands: the positions it covers are
    // only inserted into the match finder, not searched.
    static constexpr unsigned kNiceLen = 192;

    void CollectMatches(size_t start, size_t n) {
        matchStart_.assign(n + 1, 0);
        matches_.clear();
        std::array<TMatch, kMaxMatch> found;
        size_t i = 0;
        while (i < n) {
            matchStart_[i] = static_cast<uint32_t>(matches_.size());
            unsigned k = mf_.Find(start + i, found.data());
            matches_.insert(matches_.end(), found.begin(), found.begin() + k);
            ++i;
            if (k > 0 && found[k - 1].len >= kNiceLen) {
                size_t end = std::min(n, i - 1 + found[k - 1].len);
                for (; i < end; ++i) {
                    matchStart_[i] = static_cast<uint32_t>(matches_.size());
                    mf_.Skip(start + i);
                }
            }
        }
        matchStart_[n] = static_cast<uint32_t>(matches_.size());
    }

    void Parse(size_t start, size_t n) {
        constexpr uint32_t kInfinite = std::numeric_limits<uint32_t>::max();
        node_.assign(n + 1, TNode{kInfinite, 0, 0});
        node_[0].price = 0;
        TNode* node = node_.data();
        const uint8_t* base = data_ + start;
        for (size_t i = 0; i < n; ++i) {
            uint32_t p = node[i].price;
            uint32_t lit = p + model_.lit[base[i]];
            if (lit < node[i + 1].price) node[i + 1] = TNode{lit, 1, 0};
            unsigned prevLen = kMinMatch - 1;
            unsigned limit = static_cast<unsigned>(std::min<size_t>(n - i, kMaxMatch));
            for (uint32_t k = matchStart_[i]; k < matchStart_[i + 1]; ++k) {
                TMatch m = matches_[k];
                unsigned len = std::min<unsigned>(m.len, limit);
                uint32_t pd = p + model_.slot[PositionSlot(m.dist - 1u)];
                TNode* target = node + i;
                for (unsigned l = prevLen + 1; l <= len; ++l) {
                    uint32_t c = pd + model_.len[l];
                    if (c < target[l].price) target[l] = TNode{c, static_cast<uint16_t>(l), m.dist};
                }
                if (len >= limit) break;
                prevLen = len;
            }
        }
        syms_.clear();
        for (size_t i = n; i > 0;) {
            unsigned l = node[i].len;
            if (l == 1) {
                syms_.push_back(TSym{base[i - 1], 0});
            } else {
                syms_.push_back(TSym{static_cast<uint16_t>(l + 253),
                                     static_cast<uint16_t>(node[i].dist - 1)});
            }
            i -= l;
        }
        std::reverse(syms_.begin(), syms_.end());
    }

    const uint8_t* data_;
    size_t begin_;
    size_t size_;
    std::vector<TSym>& out_;
    TMatchFinder mf_;
    TCostModel model_;
    std::vector<uint32_t> matchStart_;
    std::vector<TMatch> matches_;
    // The cheapest way found to reach a position: its price and the last
    // symbol (length 1: a literal).
    struct TNode {
        uint32_t price;
        uint16_t len;
        uint16_t dist;
    };
    std::vector<TNode> node_;
    std::vector<TSym> syms_;
};

constexpr size_t kJobSize = size_t{1} << 19;

// The most memory one parse job in flight takes besides its input: its
// symbols (at most one per byte) and the optimal parser's tables, whose
// largest part, one segment's matches, holds at most one match per search
// step of every position.
constexpr size_t kJobWorkingMemory = kJobSize * sizeof(TSym) + (size_t{10} << 20);

// Runs fn(0) .. fn(count - 1), each on its own thread but the first, which
// runs on the caller's. Exceptions (allocation failures) reach the caller.
template <class TFn>
void RunInParallel(size_t count, TFn& fn) {
    std::vector<std::exception_ptr> errors(count);
    std::vector<std::thread> workers;
    auto guarded = [&](size_t k) {
        try {
            fn(k);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    for (size_t k = 1; k < count; ++k) workers.emplace_back(guarded, k);
    guarded(0);
    for (std::thread& t : workers) t.join();
    for (const std::exception_ptr& e : errors) {
        if (e) std::rethrow_exception(e);
    }
}

void CheckInputSize(uint64_t size) {
    if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("input too large for an LH5 source block (at most 2 GiB - 1)");
    }
}

// The input is parsed in jobs of fixed size, each on its own from a fresh
// match finder that has only indexed the window before it, so that the jobs
// can run side by side and the result never depends on the thread count or
// on how much of the input is at hand at once. The symbols then go through
// one block splitter in order; jobs run in rounds so that only a few jobs'
// input and symbols are held at a time.
class TJobRunner {
public:
    TJobRunner(uint64_t size, const TLh5Options& options)
        : size_(static_cast<size_t>(size)), level_(options.level), w_(out_), blocks_(w_) {
        CheckInputSize(size);
        jobCount_ = (size_ + kJobSize - 1) / kJobSize;
        unsigned threads =
            options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
        jobsPerRound_ = std::clamp<unsigned>(threads, 1, 64);
        if (options.memoryBudget != 0) {
            // The input of a round, the window before it and every job's work.
            size_t perJob = kJobSize + kJobWorkingMemory;
            size_t affordable =
                options.memoryBudget > kWindowSize ? (options.memoryBudget - kWindowSize) / perJob : 0;
            jobsPerRound_ = std::clamp<size_t>(affordable, 1, jobsPerRound_);
        }
        jobsPerRound_ = std::min(jobsPerRound_, std::max<size_t>(jobCount_, 1));
        jobSyms_.resize(jobsPerRound_);
    }

    size_t JobCount() const { return jobCount_; }
    size_t JobsPerRound() const { return jobsPerRound_; }

    // Parses the jobs first .. first + count - 1 (count at most JobsPerRound)
    // and codes their symbols. window holds the input from offset
    // windowOffset, which lies no later than the window before the first
    // job, up to the end of the last.
    void Run(const uint8_t* window, size_t windowOffset, size_t first, size_t count) {
        auto runJob = [&](size_t k) {
            size_t begin = (first + k) * kJobSize;
            size_t end = std::min(size_, begin + kJobSize);
            jobSyms_[k].clear();
            if (level_ == TLh5Level::kFast) {
                ParseFast(window, begin - windowOffset, end - windowOffset, jobSyms_[k]);
            } else {
                TOptimalParser(window, begin - windowOffset, end - windowOffset, jobSyms_[k]).Run();
            }
        };
        RunInParallel(count, runJob);
        for (size_t k = 0; k < count; ++k) {
            for (const TSym& sym : jobSyms_[k]) blocks_.Add(sym);
        }
    }

    void Finish() {
        blocks_.Finish();
        w_.Flush();
    }

    // The whole bytes coded so far; the caller may take them away.
    std::vector<uint8_t>& Out() { return out_; }

private:
    size_t size_;
    TLh5Level level_;
    size_t jobCount_ = 0;
    size_t jobsPerRound_ = 1;
    std::vector<std::vector<TSym>> jobSyms_;
    std::vector<uint8_t> out_;
    TBitWriter w_;
    TBlockSplitter blocks_;
};

}  // namespace

std::vector<uint8_t> EncodeLh5(const uint8_t* data, size_t size, const TLh5Options& options) {
    TJobRunner runner(size, options);
    runner.Out().reserve(size / 2 + 64);
    for (size_t first = 0; first < runner.JobCount(); first += runner.JobsPerRound()) {
        runner.Run(data, 0, first, std::min(runner.JobsPerRound(), runner.JobCount() - first));
    }
    runner.Finish();
    return std::move(runner.Out());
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
        : total(totalSize), sink(std::move(sinkFn)), runner(totalSize, options) {
        input.reserve(static_cast<size_t>(
            std::min<uint64_t>(total, kWindowSize + runner.JobsPerRound() * kJobSize)));
    }

    // Parses the jobs whose input is complete, hands the coded bytes on and
    // keeps only the window the next job needs.
    void RunRound() {
        size_t count = std::min(runner.JobsPerRound(), runner.JobCount() - nextJob);
        runner.Run(input.data(), inputOffset, nextJob, count);
        nextJob += count;
        Drain();
        size_t next = nextJob * kJobSize;
        size_t keepFrom = std::min(next - std::min<size_t>(next, kWindowSize),
                                   inputOffset + input.size());
        input.erase(input.begin(), input.begin() + static_cast<ptrdiff_t>(keepFrom - inputOffset));
        inputOffset = keepFrom;
    }

    void Drain() {
        std::vector<uint8_t>& out = runner.Out();
        if (!out.empty()) sink(out.data(), out.size());
        out.clear();
    }

    uint64_t total;
    TSink sink;
    TJobRunner runner;
    std::vector<uint8_t> input;  // the input from inputOffset on
    size_t inputOffset = 0;
    uint64_t received = 0;
    size_t nextJob = 0;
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
        uint64_t roundEnd =
            std::min<uint64_t>(s.total, uint64_t{s.nextJob + s.runner.JobsPerRound()} * kJobSize);
        size_t take = static_cast<size_t>(std::min<uint64_t>(size, roundEnd - s.received));
        s.input.insert(s.input.end(), data, data + take);
        s.received += take;
        data += take;
        size -= take;
        if (s.received == roundEnd) s.RunRound();
    }
}

void TLh5StreamEncoder::Finish() {
    TImpl& s = *impl_;
    if (s.finished) throw std::logic_error("LH5 stream encoder: Finish called twice");
    if (s.received != s.total) {
        throw std::logic_error("LH5 stream encoder: " + std::to_string(s.received) + " of the announced " +
                               std::to_string(s.total) + " bytes written");
    }
    s.finished = true;
    s.runner.Finish();
    s.Drain();
}

}  // namespace lh
