#include "lh5/decode/lh5_decoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "lh5/common/lh5_format.h"

// How this decoder relates to the step-by-step one (tests/support/lh5_reference.cpp):
//
// - The bit reader keeps up to 64 bits ahead instead of 16 plus a byte. The
//   16-bit view the codes are decoded from is always the next 16 bits of the
//   compressed region followed by zero bits, exactly as with the byte reader.
//   The step-by-step decoder refuses a stream the moment a symbol takes a bit
//   past the region's end; this one finds the same streams a little later
//   (at the next refill, block header or return, see TBitReader). That gives
//   the same error and detail: nothing taken from the zero bits can fail
//   another check first, because the block header checks each field as it
//   reads it, and the symbol loop's one check (a tree walk that never ends)
//   runs only after an Ensure, which has refused the stream if a bit past the
//   end was taken. The region may come in pieces of any size: the reader
//   takes bytes one by one across the seam, so the bits it holds do not
//   depend on where the pieces end.
// - Output goes straight into dest. The 8 KiB pieces of the step-by-step decoder
//   only ever read the last 8192 bytes written, and a match distance is at most
//   8192, so dest itself is the window. A match source before the first output
//   byte reads as zero, which is what a zero-filled window gives. Output in
//   pieces (TLh5Decoder) keeps the last 8192 bytes in front of each piece, and
//   a match cut by a piece's end goes on in the next.
// - The tables (lengths, lookup tables, tree nodes) are the same arrays, built
//   by the same steps and kept from one block to the next, because a block
//   whose code has no lengths at all leaves the previous tables in use.
// - Every limit a damaged stream can break is checked where it is read; the
//   detail names the check and the bit offset in the compressed region, the
//   same text the step-by-step decoder produces.

namespace lh {
namespace {

// The tables are looked up by the first bits of the 16-bit view; a longer
// code's walk starts at the bit below them.
constexpr unsigned kLiteralJut = 16 - kLh5LiteralTableBits;
constexpr unsigned kPtJut = 16 - kLh5PtTableBits;
constexpr unsigned kLiteralTreeMask = 1u << (15 - kLh5LiteralTableBits);
constexpr unsigned kPtTreeMask = 1u << (15 - kLh5PtTableBits);
// A position code and its extra bits.
constexpr unsigned kMaxPositionBits =
    kLh5MaxCodeLength + Lh5PositionExtraBits(kLh5PositionCodeSize - 1);

// An entry of the symbol loop's tables: the table value (a symbol, or a tree
// node to walk from) kFastValueShift up, and below it the symbol's code
// length. One comparison then tells literals, matches and nodes apart.
constexpr unsigned kFastValueShift = 5;
constexpr unsigned kFastLenMask = (1u << kFastValueShift) - 1;
constexpr unsigned kFastMatch = kLh5FirstMatchSymbol << kFastValueShift;  // entries below: literals
constexpr unsigned kFastCNode = kLh5LiteralCodeSize << kFastValueShift;  // entries from here: nodes
constexpr unsigned kFastPNode = kLh5PositionCodeSize << kFastValueShift;

// Everything one call needs besides dest: about 22 KB, on the stack.
struct TState {
    uint8_t cLen[kLh5LiteralCodeSize];
    uint8_t ptLen[kLh5PreTreeSize];
    uint16_t cTable[1u << kLh5LiteralTableBits];
    uint16_t ptTable[1u << kLh5PtTableBits];
    uint16_t left[kLh5TreeNodes];
    uint16_t right[kLh5TreeNodes];
    // cTable and ptTable with the lengths folded in, made after each block
    // header from the tables and lengths then in force.
    uint16_t cFast[1u << kLh5LiteralTableBits];
    uint16_t pFast[1u << kLh5PtTableBits];
};

void FoldLengths(const uint16_t* table, size_t size, const uint8_t* lengths, unsigned symbols,
                 uint16_t* fast) {
    for (size_t i = 0; i < size; ++i) {
        const unsigned e = table[i];
        const unsigned len = e < symbols ? lengths[e] : 0;
        fast[i] = static_cast<uint16_t>((e << kFastValueShift) | len);
    }
}

[[noreturn]] void Fail(const char* what, uint64_t bitPos) {
    ThrowCorrupt(kCompressedFileCorrupt,
                 [&] { return std::string(what) + " at bit " + std::to_string(bitPos); });
}

inline uint64_t LoadBE64(const uint8_t* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
#endif
}

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void FailPastEnd(uint64_t regionBits) {
    Fail("stream cut short: a symbol needs bits past its end", regionBits);
}

// MSB-first reader over the compressed region. The region comes in pieces:
// when one is used up, the source gives the next.
//
// count_ is the number of the region's bits held in buf_, and below them buf_
// holds zero bits, so that a view of 16 bits may look past the region's end.
// Once the region is used up, count_ goes below zero as soon as a consumed
// bit lies past its end. Every Load then refuses the stream, and Load runs
// before any further symbol is decoded (count_ is below every Ensure); the
// block header checks each field at once (TakeField, ConsumeField), and the
// decoding loop checks before it returns output (CheckEnd). The symbol loop
// itself thus pays nothing for the check.
class TBitReader {
public:
    TBitReader(const uint8_t* begin, const uint8_t* end, TLh5Source* source)
        : p_(begin), end_(end), source_(source) {}

    // Makes at least 56 bits available to Peek/Consume, of the region while
    // it lasts.
    void Refill() {
        if (count_ >= 56) return;
        Load();
    }

    // Makes at least n bits (n <= 56) available.
    void Ensure(int n) {
        if (count_ < n) Load();
    }

    void Load() {
        if (end_ - p_ >= 8) {
            // count_ is 0..55 here: a region that is used up has no bytes left.
            const auto held = static_cast<unsigned>(count_);
            buf_ |= LoadBE64(p_) >> held;
            p_ += (63 - held) >> 3;
            count_ = static_cast<int>(held | 56);
            return;
        }
        // Byte by byte near the end of a piece, and across to the next one.
        while (count_ <= 56) {
            if (p_ == end_ && !NextPiece()) {
                // Nothing is left: the bits below count_ are already zero.
                // The source is not asked again.
                source_ = nullptr;
                CheckEnd();
                return;
            }
            buf_ |= static_cast<uint64_t>(*p_++) << (56 - count_);
            count_ += 8;
        }
    }

    // Refuses the stream when a consumed bit lies past the region's end.
    void CheckEnd() const {
        if (count_ < 0) FailPastEnd(pos_ - static_cast<uint64_t>(-count_));
    }

    // The next 16 bits, first bit in bit 15.
    unsigned Peek16() const { return static_cast<unsigned>(buf_ >> 48); }

    void Consume(unsigned n) {
        buf_ <<= n;
        count_ -= static_cast<int>(n);
        pos_ += n;
    }

    // n in 0..16; needs n bits available.
    unsigned Take(unsigned n) {
        const unsigned x = n == 0 ? 0 : static_cast<unsigned>(buf_ >> (64 - n));
        Consume(n);
        return x;
    }

    // A field of the block header, refused at once when it runs past the end.
    unsigned TakeField(unsigned n) {
        Refill();
        const unsigned x = Take(n);
        CheckEnd();
        return x;
    }
    void ConsumeField(unsigned n) {
        Consume(n);
        CheckEnd();
    }

    uint64_t Position() const { return pos_; }

    void SaveTo(TLh5Decoder::TReaderState& r) const { r = {p_, end_, source_, buf_, count_, pos_}; }
    explicit TBitReader(const TLh5Decoder::TReaderState& r)
        : p_(r.p), end_(r.end), source_(r.source), buf_(r.buf), count_(r.count), pos_(r.pos) {}

private:
    // Through locals, so that the reader's own fields need no address.
    bool NextPiece() {
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
        if (source_ == nullptr || !source_->Next(begin, end)) return false;
        p_ = begin;
        end_ = end;
        return true;
    }

    const uint8_t* p_;
    const uint8_t* end_;
    TLh5Source* source_;
    uint64_t buf_ = 0;
    int count_ = 0;
    uint64_t pos_ = 0;
};

// Follows tree nodes from j, testing bits of the 16-bit view from mask downward.
// bitPos is only for the error detail.
inline unsigned WalkTree(const TState& s, unsigned j, unsigned bits, unsigned mask,
                         unsigned symbols, uint64_t bitPos) {
    unsigned steps = 0;
    do {
        j = (bits & mask) != 0 ? s.right[j] : s.left[j];
        mask >>= 1;
        if (++steps > kLh5WalkLimit) Fail("code tree walk does not end", bitPos);
    } while (j >= symbols);
    return j;
}

// Canonical code tables from code lengths: table entries for codes up to
// tableBits long, tree nodes below the table for longer ones. Code values are
// 16-bit and wrap; lengths that overfill the code space by a multiple of 2^16
// pass the sum check and are built as the wrapped values say, as long as
// nothing lands outside the table or the node arrays.
void MakeTable(TState& s, unsigned nchar, const uint8_t* bitLen, unsigned tableBits,
               uint16_t* table, const char* which, uint64_t bitPos) {
    constexpr unsigned kMax = kLh5MaxCodeLength;
    unsigned count[kMax + 1] = {};
    for (unsigned i = 0; i < nchar; ++i) ++count[bitLen[i]];

    uint16_t start[kMax + 2];
    start[1] = 0;
    for (unsigned len = 1; len <= kMax; ++len)
        start[len + 1] = static_cast<uint16_t>(start[len] + (count[len] << (kMax - len)));
    if (start[kMax + 1] != 0) Fail(which, bitPos);

    const unsigned jut = kMax - tableBits;
    unsigned weight[kMax + 1];
    for (unsigned len = 1; len <= tableBits; ++len) {
        start[len] = static_cast<uint16_t>(start[len] >> jut);
        weight[len] = 1u << (tableBits - len);
    }
    for (unsigned len = tableBits + 1; len <= kMax; ++len) weight[len] = 1u << (kMax - len);

    const unsigned tableSize = 1u << tableBits;
    const unsigned firstRoot = static_cast<unsigned>(start[tableBits + 1] >> jut);
    if (firstRoot != 0) std::fill(table + firstRoot, table + tableSize, uint16_t{0});

    unsigned avail = nchar;
    const unsigned mask = 1u << (15 - tableBits);
    for (unsigned ch = 0; ch < nchar; ++ch) {
        const unsigned len = bitLen[ch];
        if (len == 0) continue;
        unsigned k = start[len];
        const unsigned next = k + weight[len];
        if (len <= tableBits) {
            if (next > tableSize) Fail("code lengths overfill the lookup table", bitPos);
            std::fill(table + k, table + next, static_cast<uint16_t>(ch));
            start[len] = static_cast<uint16_t>(next);
            continue;
        }
        uint16_t* slot = &table[k >> jut];
        for (unsigned i = len - tableBits; i != 0; --i) {
            if (*slot == 0) {
                if (avail >= kLh5TreeNodes)
                    Fail("code needs more tree nodes than there are", bitPos);
                s.left[avail] = 0;
                s.right[avail] = 0;
                *slot = static_cast<uint16_t>(avail++);
            }
            const unsigned node = *slot;
            slot = (k & mask) != 0 ? &s.right[node] : &s.left[node];
            k = (k << 1) & 0xFFFFu;
        }
        *slot = static_cast<uint16_t>(ch);
        start[len] = static_cast<uint16_t>(next);
    }
}

// Pre-tree (nn = 19, with the zero run after the third length) or position code.
void ReadPtLen(TState& s, TBitReader& in, unsigned nn, unsigned nbit, unsigned special) {
    const bool preTree = nn == kLh5PreTreeSize;
    const uint64_t fieldPos = in.Position();
    const unsigned n = in.TakeField(nbit);
    if (n > nn) {
        Fail(preTree ? "pre-tree count above 19" : "position code count above 14", fieldPos);
    }
    if (n == 0) {
        const uint64_t symbolPos = in.Position();
        const unsigned c = in.TakeField(nbit);
        if (c >= nn) {
            Fail(preTree ? "single pre-tree symbol above 18" : "single position symbol above 13",
                 symbolPos);
        }
        std::fill(s.ptLen, s.ptLen + nn, uint8_t{0});
        std::fill(std::begin(s.ptTable), std::end(s.ptTable), static_cast<uint16_t>(c));
        return;
    }
    unsigned i = 0;
    while (i < n) {
        in.Refill();
        const unsigned bits = in.Peek16();
        unsigned c = bits >> (16 - kLh5PtLengthBits);
        if (c == kLh5PtLengthEscape) {
            unsigned mask = 1u << (15 - kLh5PtLengthBits);
            while ((mask & bits) != 0) {
                mask >>= 1;
                ++c;
            }
        }
        if (c > kLh5MaxCodeLength) Fail("code length above 16", in.Position());
        in.ConsumeField(Lh5PtLengthSize(c));
        s.ptLen[i++] = static_cast<uint8_t>(c);
        if (i == special) {
            const unsigned zeros = in.TakeField(kLh5PreTreeZeroRunBits);
            // i is 3 here and nn is 19: the run always fits.
            std::fill(s.ptLen + i, s.ptLen + i + zeros, uint8_t{0});
            i += zeros;
        }
    }
    std::fill(s.ptLen + std::min(i, nn), s.ptLen + nn, uint8_t{0});
    MakeTable(s, nn, s.ptLen, kLh5PtTableBits, s.ptTable,
              preTree ? "pre-tree lengths do not fill the code space"
                      : "position code lengths do not fill the code space",
              in.Position());
}

void ReadCLen(TState& s, TBitReader& in) {
    const uint64_t fieldPos = in.Position();
    const unsigned n = in.TakeField(kLh5LiteralCountBits);
    if (n > kLh5LiteralCodeSize) Fail("literal/length count above 510", fieldPos);
    if (n == 0) {
        const uint64_t symbolPos = in.Position();
        const unsigned c = in.TakeField(kLh5LiteralCountBits);
        if (c >= kLh5LiteralCodeSize) Fail("single literal/length symbol above 509", symbolPos);
        std::fill(std::begin(s.cLen), std::end(s.cLen), uint8_t{0});
        std::fill(std::begin(s.cTable), std::end(s.cTable), static_cast<uint16_t>(c));
        return;
    }
    unsigned i = 0;
    while (i < n) {
        in.Refill();
        const unsigned bits = in.Peek16();
        unsigned c = s.ptTable[bits >> kPtJut];
        if (c >= kLh5PreTreeSize)
            c = WalkTree(s, c, bits, kPtTreeMask, kLh5PreTreeSize, in.Position());
        in.ConsumeField(s.ptLen[c]);
        if (c <= 2) {
            const uint64_t runPos = in.Position();
            unsigned zeros = 1;
            if (c == 1) {
                zeros = in.TakeField(kLh5ShortZeroRunBits) + kLh5ShortZeroRunBase;
            } else if (c == 2) {
                zeros = in.TakeField(kLh5LongZeroRunBits) + kLh5LongZeroRunBase;
            }
            if (zeros > kLh5LiteralCodeSize - i)
                Fail("zero run past the last literal/length", runPos);
            std::fill(s.cLen + i, s.cLen + i + zeros, uint8_t{0});
            i += zeros;
        } else {
            s.cLen[i++] = static_cast<uint8_t>(c - kLh5LengthSymbolBias);
        }
    }
    std::fill(s.cLen + i, s.cLen + kLh5LiteralCodeSize, uint8_t{0});
    MakeTable(s, kLh5LiteralCodeSize, s.cLen, kLh5LiteralTableBits, s.cTable,
              "literal/length code lengths do not fill the code space", in.Position());
}

void ReadBlockHeader(TState& s, TBitReader& in, uint32_t& blockLeft) {
    const unsigned size = in.TakeField(kLh5BlockSizeBits);
    blockLeft = size == 0 ? 0x10000u : size;
    ReadPtLen(s, in, kLh5PreTreeSize, kLh5PreTreeCountBits, kLh5PreTreeZeroRunAfter);
    ReadCLen(s, in);
    ReadPtLen(s, in, kLh5PositionCodeSize, kLh5PositionCountBits, 0);
    FoldLengths(s.cTable, std::size(s.cTable), s.cLen, kLh5LiteralCodeSize, s.cFast);
    FoldLengths(s.ptTable, std::size(s.ptTable), s.ptLen, kLh5PositionCodeSize, s.pFast);
}

// Copies a match of n bytes from dist back to out[w..); at is the output
// offset of out[w] in the whole output, and sources before its start read as
// zero. limit is where out may no longer be written.
inline void CopyMatch(uint8_t* out, size_t w, size_t at, size_t dist, size_t n, size_t limit) {
    if (dist > at) {
        const size_t zeros = std::min(n, dist - at);
        std::memset(out + w, 0, zeros);
        w += zeros;
        n -= zeros;
        if (n == 0) return;
    }
    uint8_t* dest = out + w;
    const uint8_t* src = dest - dist;
    if (dist == 1) {
        std::memset(dest, *src, n);
    } else if (dist >= 8 && limit - w >= n + 8) {
        // Whole words may overrun the match by up to 7 bytes; those bytes lie
        // below limit and are rewritten by the output that follows.
        for (size_t i = 0; i < n; i += 8) std::memcpy(dest + i, src + i, 8);
    } else {
        for (size_t i = 0; i < n; ++i) dest[i] = src[i];
    }
}

// What a decoding carries from one piece of output to the next besides the
// tables and the bit reader.
struct TCarry {
    uint32_t blockLeft = 0;
    size_t pendingLength = 0;  // of a match the previous piece's end cut short
    size_t pendingDistance = 0;
};

#if defined(__GNUC__)
#define LH_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define LH_ALWAYS_INLINE inline
#endif

// The decoding loop: fills out[w..limit), where out[w] is output offset at.
// Inlined into each caller, so that a caller whose tables and reader are
// locals keeps them on its stack and in registers.
LH_ALWAYS_INLINE void DecodeLoop(TState& s, TBitReader& in, TCarry& carry, uint8_t* out, size_t w,
                                 size_t at, size_t limit) {
    const size_t base = at - w;  // output offset of out[0], wrapping
    uint32_t blockLeft = carry.blockLeft;
    if (carry.pendingLength != 0) {
        const size_t n = std::min(carry.pendingLength, limit - w);
        CopyMatch(out, w, base + w, carry.pendingDistance, n, limit);
        carry.pendingLength -= n;
        w += n;
    }
    while (w < limit) {
        if (blockLeft == 0) {
            TBitReader header = in;
            ReadBlockHeader(s, header, blockLeft);
            in = header;
        }
        --blockLeft;
        in.Ensure(kLh5MaxCodeLength);
        unsigned bits = in.Peek16();
        unsigned e = s.cFast[bits >> kLiteralJut];
        if (e < kFastMatch) {
            in.Consume(e & kFastLenMask);
            out[w++] = static_cast<uint8_t>(e >> kFastValueShift);
            continue;
        }
        unsigned c;
        if (e < kFastCNode) {
            c = e >> kFastValueShift;
            in.Consume(e & kFastLenMask);
        } else {
            c = WalkTree(s, e >> kFastValueShift, bits, kLiteralTreeMask, kLh5LiteralCodeSize,
                         in.Position());
            in.Consume(s.cLen[c]);
            if (c < kLh5FirstMatchSymbol) {
                out[w++] = static_cast<uint8_t>(c);
                continue;
            }
        }
        const size_t length = c - kLh5MatchBias;
        in.Ensure(kMaxPositionBits);
        bits = in.Peek16();
        e = s.pFast[bits >> kPtJut];
        unsigned p;
        if (e < kFastPNode) {
            p = e >> kFastValueShift;
            in.Consume(e & kFastLenMask);
        } else {
            p = WalkTree(s, e >> kFastValueShift, bits, kPtTreeMask, kLh5PositionCodeSize,
                         in.Position());
            in.Consume(s.ptLen[p]);
        }
        if (p != 0) p = Lh5PositionBase(p) + in.Take(Lh5PositionExtraBits(p));
        size_t n = length;
        if (n > limit - w) {
            // The piece ends inside the match: the rest comes first in the next.
            n = limit - w;
            carry.pendingLength = length - n;
            carry.pendingDistance = size_t{p} + 1;
        }
        CopyMatch(out, w, base + w, size_t{p} + 1, n, limit);
        w += n;
    }
    // The last symbols may have run past the region's end since the last
    // Load; their output must not be handed on.
    in.CheckEnd();
    carry.blockLeft = blockLeft;
}

// The region from begin to end, then whatever source gives, into dest.
void DecodeWhole(const uint8_t* begin, const uint8_t* end, TLh5Source* source, uint8_t* dest,
                 size_t size) {
    TState s;
    std::memset(&s, 0, sizeof s);
    // The loop's reader never has its address taken, so that it can live in
    // registers; the block header is read through a copy.
    TBitReader in(begin, end, source);
    TCarry carry;
    DecodeLoop(s, in, carry, dest, 0, 0, size);
}

}  // namespace

struct TLh5Decoder::TTables : TState {};

void DecodeBuffer(const uint8_t* source, uint8_t* dest, size_t sourceSize) {
    if (sourceSize < 4) {
        throw ECorruptFile(kCompressedFileCorrupt, "compressed payload shorter than its size");
    }
    const int32_t signedSize = LoadI32(source);
    if (signedSize <= 0) return;
    DecodeWhole(source + 4, source + sourceSize, nullptr, dest, static_cast<size_t>(signedSize));
}

void DecodeStream(TStream& input, uint64_t regionSize, uint8_t* dest, size_t size,
                  size_t readPiece) {
    if (size == 0) return;
    TLh5StreamSource source(input, regionSize, readPiece);
    DecodeWhole(nullptr, nullptr, &source, dest, size);
}

TLh5StreamSource::TLh5StreamSource(TStream& input, uint64_t regionSize, size_t readPiece)
    : input_(input),
      left_(regionSize),
      piece_(static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(readPiece, 1), regionSize))) {}

bool TLh5StreamSource::Next(const uint8_t*& begin, const uint8_t*& end) {
    if (left_ == 0) return false;
    // The buffer is made at the first read, so that a decoding that reads
    // nothing allocates nothing.
    if (!buffer_) buffer_.reset(new uint8_t[piece_]);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(piece_, left_));
    input_.ReadBuffer(buffer_.get(), n);
    left_ -= n;
    begin = buffer_.get();
    end = begin + n;
    return true;
}

TLh5Decoder::TLh5Decoder(TLh5Source& source, size_t size) : tables_(new TTables()), size_(size) {
    in_.source = &source;
}

TLh5Decoder::~TLh5Decoder() = default;

size_t TLh5Decoder::Decode(uint8_t* out, size_t pos, size_t limit) {
    if (limit <= pos) return pos;
    limit = pos + std::min(limit - pos, size_ - produced_);
    TBitReader in(in_);
    TCarry carry{blockLeft_, pendingLength_, pendingDistance_};
    DecodeLoop(*tables_, in, carry, out, pos, produced_, limit);
    in.SaveTo(in_);
    blockLeft_ = carry.blockLeft;
    pendingLength_ = carry.pendingLength;
    pendingDistance_ = carry.pendingDistance;
    produced_ += limit - pos;
    return limit;
}

}  // namespace lh
