/*
 * Decodes LH5 data in the plainest way and also drives the production decoder through small
 * pieces, so that tests can compare the results. In the reference decoder, Run asks DecodePiece
 * for up to one window of output, which takes symbols from DecodeC and distances from DecodeP;
 * both look codes up in tables built by MakeTable and draw bits through FillBuf. The pre-tree and
 * the position code share one length array and one table, so the block header has to be read
 * strictly in order. The adapters further down decode the same block through a stream or through a
 * sliding buffer and throw std::logic_error when the decoder breaks its contract.
 */
#include "lh5_reference.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "base/stream.h"
#include "lh5/common/lh5_format.h"
#include "lh5/decode/lh5_decoder.h"

namespace lh::test {
namespace {

// The window, and the size of the output pieces and of the staging buffer.
constexpr unsigned kWindow = kLh5Window;
constexpr unsigned kCTableSize = 1u << kLh5LiteralTableBits;
constexpr unsigned kPtTableSize = 1u << kLh5PtTableBits;

// Keeps a bare pointer to the source, which must outlive it. One object serves one Run, because
// bytesTaken_ and stagePos_ get their starting values only from the member initializers.
class TReferenceDecoder {
public:
    TReferenceDecoder(const uint8_t* source, size_t sourceSize)
        : source_(source), sourceSize_(sourceSize) {}

    void Run(uint8_t* dest) {
        // The window starts zero-filled, so a match reaching before the first
        // output byte copies zeros.
        std::memset(window_, 0, sizeof window_);
        // The size is read as signed, so a value with the top bit set is negative and the loop
        // below produces nothing.
        int32_t u = static_cast<int32_t>(
            static_cast<uint32_t>(source_[0]) | static_cast<uint32_t>(source_[1]) << 8 |
            static_cast<uint32_t>(source_[2]) << 16 | static_cast<uint32_t>(source_[3]) << 24);
        sourcePos_ = 4;
        size_t w = 0;
        inputLeft_ = sourceSize_ - 4;
        bitBuf_ = 0;
        subBitBuf_ = 0;
        bitCount_ = 0;
        // Loads the first 16 bits. BitPos is 0 afterwards: two bytes taken make 16 bits, less the
        // 16 still waiting in bitBuf_.
        FillBuf(16);
        blockSize_ = 0;
        copyLeft_ = 0;
        while (u > 0) {
            const unsigned n = static_cast<unsigned>(std::min<int32_t>(u, kWindow));
            DecodePiece(n);
            std::memcpy(dest + w, window_, n);
            w += n;
            u -= static_cast<int32_t>(n);
        }
    }

private:
    // Bit offsets in the messages count from the first bit after the 4-byte size.
    [[noreturn]] void Fail(const char* what, uint64_t bitPos) {
        throw ECorruptFile(kCompressedFileCorrupt,
                           std::string(what) + " at bit " + std::to_string(bitPos));
    }

    // Bits handed out so far: those fetched, less the ones still in
    // SubBitBuf and BitBuf.
    uint64_t BitPos() const { return bytesTaken_ * 8 - bitCount_ - 16; }

    // Past the end of the input this returns zeros but still counts them, so BitPos keeps
    // advancing and FillBuf can tell when such a bit is really used.
    uint8_t TakeByte() {
        ++bytesTaken_;
        if (inputLeft_ == 0) return 0;
        --inputLeft_;
        // True on the first call and again each time the index wraps, so the staging buffer is
        // refilled exactly when all of it has been consumed.
        if (stagePos_ == 0) {
            const size_t n =
                sourcePos_ < sourceSize_ ? std::min<size_t>(kWindow, sourceSize_ - sourcePos_) : 0;
            std::memcpy(stageBuf_, source_ + sourcePos_, n);
            sourcePos_ += kWindow;
        }
        const uint8_t b = stageBuf_[stagePos_];
        stagePos_ = (stagePos_ + 1) % kWindow;
        return b;
    }

    // Drops the top n bits of bitBuf_ and shifts n new ones in at the bottom. Only the low
    // bitCount_ bits of subBitBuf_ are still unread. With 2 unread and n = 3, those 2 go in first,
    // a new byte is taken, its top bit fills the last place and 7 remain.
    void FillBuf(unsigned n) {
        bitBuf_ = static_cast<uint16_t>(bitBuf_ << n);
        while (n > bitCount_) {
            n -= bitCount_;
            // The already used bits of subBitBuf_ are ORed in too, but they land on the copies of
            // themselves that are already in bitBuf_, so they change nothing.
            bitBuf_ = static_cast<uint16_t>(bitBuf_ | ((subBitBuf_ << n) & 0xFFFFu));
            subBitBuf_ = TakeByte();
            bitCount_ = 8;
        }
        bitCount_ -= n;
        bitBuf_ = static_cast<uint16_t>(bitBuf_ | (subBitBuf_ >> bitCount_));
        // The buffer looks ahead past the region's end (as zero bits); a bit
        // handed out from there means the stream was cut short.
        const uint64_t regionBits = uint64_t{sourceSize_ - 4} * 8;
        if (BitPos() > regionBits)
            Fail("stream cut short: a symbol needs bits past its end", regionBits);
    }

    unsigned GetBits(unsigned n) {
        const unsigned x = n == 0 ? 0 : static_cast<unsigned>(bitBuf_ >> (16 - n));
        FillBuf(n);
        return x;
    }

    // Values below symbols are decoded symbols; anything higher is a tree node to descend from.
    // The mask starts at the first bit the table index did not cover. No bits are consumed here:
    // the caller does that with the symbol's code length. The step limit turns an endless chain of
    // nodes into an error.
    unsigned Walk(unsigned c, unsigned mask, unsigned symbols) {
        unsigned steps = 0;
        while (c >= symbols) {
            c = (bitBuf_ & mask) != 0 ? right_[c] : left_[c];
            mask >>= 1;
            if (++steps > kLh5WalkLimit) Fail("code tree walk does not end", BitPos());
        }
        return c;
    }

    // Builds the lookup table for a canonical code. Codes of up to tableBits bits fill every entry
    // that begins with them; longer ones share an entry that leads into the left_/right_ tree.
    void MakeTable(unsigned nchar, const uint8_t* bitLen, unsigned tableBits, uint16_t* table,
                   const char* which) {
        constexpr unsigned kMax = kLh5MaxCodeLength;
        unsigned count[kMax + 1] = {};
        uint16_t start[kMax + 2] = {};
        unsigned weight[kMax + 1] = {};
        for (unsigned i = 0; i < nchar; ++i)
            if (bitLen[i] != 0) ++count[bitLen[i]];
        start[1] = 0;
        // Gives each length its first code, left-aligned in 16 bits. Lengths 1, 2, 2 start at 0
        // for length 1 and at 32768 for length 2, and add up to 65536.
        for (unsigned len = 1; len <= kMax; ++len)
            start[len + 1] = static_cast<uint16_t>(start[len] + count[len] * (1u << (kMax - len)));
        // A complete code adds up to 65536, which wraps to 0 in 16 bits, while an incomplete one
        // leaves a remainder. Larger multiples of 65536 wrap to 0 as well, so the fill loop below
        // checks its index separately.
        if (start[kMax + 1] != 0) Fail(which, BitPos());
        const unsigned jut = kMax - tableBits;
        for (unsigned len = 1; len <= tableBits; ++len) {
            // Short codes are rescaled from 16-bit values to table indices, and their weight is
            // the number of entries they cover: with 8 table bits, a 3-bit code covers 32. Longer
            // codes keep the 16-bit scale.
            start[len] = static_cast<uint16_t>(start[len] >> jut);
            weight[len] = 1u << (tableBits - len);
        }
        for (unsigned len = tableBits + 1; len <= kMax; ++len) weight[len] = 1u << (kMax - len);
        unsigned i = static_cast<unsigned>(start[tableBits + 1] >> jut);
        // When the short codes fill the whole table, this start has wrapped to 0 and no entries
        // remain to be cleared for tree roots.
        if (i != 0) {
            for (; i < (1u << tableBits); ++i) table[i] = 0;
        }
        // Nodes are numbered from nchar upwards, which is how Walk tells a node from a symbol.
        unsigned avail = nchar;
        const unsigned mask = 1u << (15 - tableBits);
        for (unsigned ch = 0; ch < nchar; ++ch) {
            const unsigned len = bitLen[ch];
            if (len == 0) continue;
            unsigned k = start[len];
            const unsigned next = k + weight[len];
            if (len <= tableBits) {
                for (unsigned e = k; e < next; ++e) {
                    if (e >= (1u << tableBits)) {
                        Fail("code lengths overfill the lookup table", BitPos());
                    }
                    table[e] = static_cast<uint16_t>(ch);
                }
            } else {
                uint16_t* slot = &table[k >> jut];
                for (unsigned d = len - tableBits; d != 0; --d) {
                    // Zero means that no node hangs here yet. New nodes get zeroed children so
                    // that the same test works one level further down.
                    if (*slot == 0) {
                        if (avail >= kLh5TreeNodes) {
                            Fail("code needs more tree nodes than there are", BitPos());
                        }
                        left_[avail] = 0;
                        right_[avail] = 0;
                        *slot = static_cast<uint16_t>(avail);
                        ++avail;
                    }
                    slot = (k & mask) != 0 ? &right_[*slot] : &left_[*slot];
                    // Brings the next code bit under the fixed mask and drops the one that has
                    // left the 16-bit range.
                    k = (2 * k) % 0x10000u;
                }
                *slot = static_cast<uint16_t>(ch);
            }
            // The next symbol of the same length takes the following code, so codes within a
            // length rise in symbol order.
            start[len] = static_cast<uint16_t>(next);
        }
    }

    // Reads the lengths of the pre-tree or of the position code, overwriting whichever was there
    // before. After special lengths have been read, a 2-bit count of zero lengths follows; -1
    // never matches, so the position code has no such field.
    void ReadPtLen(unsigned nn, unsigned nbit, int special) {
        const uint64_t fieldPos = BitPos();
        const unsigned n = GetBits(nbit);
        if (n > nn) {
            Fail(nn == kLh5PreTreeSize ? "pre-tree count above 19" : "position code count above 14",
                 fieldPos);
        }
        if (n == 0) {
            const uint64_t symbolPos = BitPos();
            const unsigned c = GetBits(nbit);
            if (c >= nn) {
                Fail(nn == kLh5PreTreeSize ? "single pre-tree symbol above 18"
                                           : "single position symbol above 13",
                     symbolPos);
            }
            // With every length 0 and every entry set to c, the one symbol is decoded without
            // consuming any bits.
            for (unsigned i = 0; i < nn; ++i) ptLen_[i] = 0;
            for (unsigned i = 0; i < kPtTableSize; ++i) ptTable_[i] = static_cast<uint16_t>(c);
            return;
        }
        unsigned i = 0;
        while (i < n) {
            unsigned c = bitBuf_ >> (16 - kLh5PtLengthBits);
            if (c == kLh5PtLengthEscape) {
                // Each 1 bit after the escape adds one to the length: 111 then 110 gives 7 + 2 =
                // 9. The mask runs out after 13 bits, so c stops at 20 and the check below rejects
                // anything above 16.
                unsigned mask = 1u << (15 - kLh5PtLengthBits);
                while ((mask & bitBuf_) != 0) {
                    mask >>= 1;
                    ++c;
                }
            }
            if (c > kLh5MaxCodeLength) Fail("code length above 16", BitPos());
            FillBuf(Lh5PtLengthSize(c));
            ptLen_[i] = static_cast<uint8_t>(c);
            ++i;
            if (static_cast<int>(i) == special) {
                unsigned zeros = GetBits(kLh5PreTreeZeroRunBits);
                while (zeros-- > 0) {
                    if (i >= nn) Fail("zero run past the last pre-tree length", BitPos());
                    ptLen_[i++] = 0;
                }
            }
        }
        while (i < nn) ptLen_[i++] = 0;
        MakeTable(nn, ptLen_, kLh5PtTableBits, ptTable_,
                  nn == kLh5PreTreeSize ? "pre-tree lengths do not fill the code space"
                                        : "position code lengths do not fill the code space");
    }

    // Decodes the literal/length code lengths with the pre-tree, so it must run while ptTable_ and
    // ptLen_ still hold it, before the position code replaces them.
    void ReadCLen() {
        const uint64_t fieldPos = BitPos();
        const unsigned n = GetBits(kLh5LiteralCountBits);
        if (n > kLh5LiteralCodeSize) Fail("literal/length count above 510", fieldPos);
        if (n == 0) {
            const uint64_t symbolPos = BitPos();
            const unsigned c = GetBits(kLh5LiteralCountBits);
            if (c >= kLh5LiteralCodeSize) Fail("single literal/length symbol above 509", symbolPos);
            for (unsigned i = 0; i < kLh5LiteralCodeSize; ++i) cLen_[i] = 0;
            for (unsigned i = 0; i < kCTableSize; ++i) cTable_[i] = static_cast<uint16_t>(c);
            return;
        }
        unsigned i = 0;
        while (i < n) {
            unsigned c = ptTable_[bitBuf_ >> (16 - kLh5PtTableBits)];
            c = Walk(c, 1u << (15 - kLh5PtTableBits), kLh5PreTreeSize);
            FillBuf(ptLen_[c]);
            // Symbols 0 to 2 stand for runs of zero lengths, and higher ones for a length plus a
            // bias of 2: symbol 10 means length 8.
            if (c <= 2) {
                const uint64_t runPos = BitPos();
                unsigned zeros;
                if (c == 0) {
                    zeros = 1;
                } else if (c == 1) {
                    zeros = GetBits(kLh5ShortZeroRunBits) + kLh5ShortZeroRunBase;
                } else {
                    zeros = GetBits(kLh5LongZeroRunBits) + kLh5LongZeroRunBase;
                }
                // The limit is the array size and not n, so a run may pass the announced count but
                // can never write outside cLen_.
                if (i + zeros > kLh5LiteralCodeSize)
                    Fail("zero run past the last literal/length", runPos);
                while (zeros-- > 0) cLen_[i++] = 0;
            } else {
                cLen_[i] = static_cast<uint8_t>(c - kLh5LengthSymbolBias);
                ++i;
            }
        }
        while (i < kLh5LiteralCodeSize) cLen_[i++] = 0;
        MakeTable(kLh5LiteralCodeSize, cLen_, kLh5LiteralTableBits, cTable_,
                  "literal/length code lengths do not fill the code space");
    }

    // Starts a new block when the previous one is used up. The three header reads must keep this
    // order, since each depends on the bit position, and the second on the tables, left by the one
    // before.
    unsigned DecodeC() {
        if (blockSize_ == 0) {
            blockSize_ = static_cast<uint16_t>(GetBits(kLh5BlockSizeBits));
            ReadPtLen(kLh5PreTreeSize, kLh5PreTreeCountBits, kLh5PreTreeZeroRunAfter);
            ReadCLen();
            ReadPtLen(kLh5PositionCodeSize, kLh5PositionCountBits, -1);
        }
        // A block size of 0 wraps to 65535 here, so such a block holds 65536 symbols.
        blockSize_ = static_cast<uint16_t>(blockSize_ - 1);
        unsigned j = cTable_[bitBuf_ >> (16 - kLh5LiteralTableBits)];
        j = Walk(j, 1u << (15 - kLh5LiteralTableBits), kLh5LiteralCodeSize);
        FillBuf(cLen_[j]);
        return j;
    }

    // Returns the distance less one. Symbol 0 is that value itself; the others add extra bits to a
    // base, so symbol 3 with extra value 1 gives 4 + 1 = 5, a distance of 6.
    unsigned DecodeP() {
        unsigned j = ptTable_[bitBuf_ >> (16 - kLh5PtTableBits)];
        j = Walk(j, 1u << (15 - kLh5PtTableBits), kLh5PositionCodeSize);
        FillBuf(ptLen_[j]);
        if (j != 0) j = Lh5PositionBase(j) + GetBits(Lh5PositionExtraBits(j));
        return j;
    }

    // Writes count bytes from the start of the window. A match cut off by the end of a piece stays
    // in copyPos_ and copyLeft_, and the next call finishes it before decoding another symbol.
    void DecodePiece(unsigned count) {
        unsigned r = 0;
        while (copyLeft_ > 0) {
            window_[r] = window_[copyPos_];
            copyPos_ = (copyPos_ + 1) % kWindow;
            ++r;
            --copyLeft_;
            if (r == count) return;
        }
        for (;;) {
            const unsigned c = DecodeC();
            if (c < kLh5FirstMatchSymbol) {
                window_[r] = static_cast<uint8_t>(c);
                ++r;
                if (r == count) return;
            } else {
                copyLeft_ = c - kLh5MatchBias;
                // Adding the window size keeps the unsigned result from going below zero: at r = 2
                // with a distance of 6, the copy starts at 8188.
                copyPos_ = (r + kWindow - DecodeP() - 1) % kWindow;
                while (copyLeft_ > 0) {
                    // Must go byte by byte, because a match may overlap its own output: distance 1
                    // repeats the last byte.
                    window_[r] = window_[copyPos_];
                    copyPos_ = (copyPos_ + 1) % kWindow;
                    ++r;
                    --copyLeft_;
                    if (r == count) return;
                }
            }
        }
    }

    const uint8_t* source_;
    size_t sourceSize_;
    size_t sourcePos_ = 4;
    size_t inputLeft_ = 0;
    uint64_t bytesTaken_ = 0;
    uint16_t bitBuf_ = 0;
    unsigned subBitBuf_ = 0;
    unsigned bitCount_ = 0;
    uint8_t stageBuf_[kWindow] = {};
    unsigned stagePos_ = 0;
    uint8_t cLen_[kLh5LiteralCodeSize] = {};
    uint16_t cTable_[kCTableSize] = {};
    uint8_t ptLen_[kLh5PreTreeSize] = {};
    uint16_t ptTable_[kPtTableSize] = {};
    // Both trees use these arrays. The pre-tree and position nodes start at 19 and 14 and add at
    // most 16 per symbol, so they stay below 510, where the literal/length nodes begin, and
    // reading the position code leaves that tree intact.
    uint16_t left_[kLh5TreeNodes] = {};
    uint16_t right_[kLh5TreeNodes] = {};
    uint16_t blockSize_ = 0;
    unsigned copyPos_ = 0;
    unsigned copyLeft_ = 0;
    uint8_t window_[kWindow];
};

}  // namespace

void DecodeBufferReference(const uint8_t* source, uint8_t* dest, size_t sourceSize) {
    // Run reads the four size bytes unconditionally and subtracts 4 from the length, so shorter
    // input has to be stopped here.
    if (sourceSize < 4) {
        throw ECorruptFile(kCompressedFileCorrupt, "compressed payload shorter than its size");
    }
    auto decoder = std::make_unique<TReferenceDecoder>(source, sourceSize);
    decoder->Run(dest);
}

namespace {

// The uncompressed size of a source block, or the corrupt report
// DecodeBuffer gives for a block too short to hold one.
size_t OutputSize(const uint8_t* source, size_t sourceSize) {
    if (sourceSize < 4) {
        throw ECorruptFile(kCompressedFileCorrupt, "compressed payload shorter than its size");
    }
    const int32_t u = LoadI32(source);
    // Negative sizes count as empty, in line with the loop in Run.
    return u > 0 ? static_cast<size_t>(u) : 0;
}

// A memory source handing out the region readPiece bytes at a time.
class TPieceSource final : public TLh5Source {
public:
    TPieceSource(const uint8_t* begin, const uint8_t* end, size_t piece)
        : p_(begin), end_(end), piece_(piece) {}
    bool Next(const uint8_t*& begin, const uint8_t*& end) override {
        if (p_ == end_) return false;
        begin = p_;
        // The last piece is whatever remains. piece_ must not be 0, or Next would hand out empty
        // ranges without ever reaching the end.
        p_ += std::min(piece_, static_cast<size_t>(end_ - p_));
        end = p_;
        return true;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    size_t piece_;
};

}  // namespace

void DecodeBufferThroughStream(const uint8_t* source, uint8_t* dest, size_t sourceSize,
                               size_t readPiece) {
    // Comes first because it rejects blocks under 4 bytes, for which sourceSize - 4 would wrap
    // around.
    const size_t size = OutputSize(source, sourceSize);
    static constexpr uint8_t kJunk[] = {0xA5, 0x5A, 0xFF, 0x00, 0x81};
    TMemoryStream stream;
    stream.WriteBuffer(kJunk, sizeof kJunk);  // the stream starts elsewhere
    stream.WriteBuffer(source + 4, sourceSize - 4);
    stream.WriteBuffer(kJunk, sizeof kJunk);
    stream.SetPosition(sizeof kJunk);
    DecodeStream(stream, sourceSize - 4, dest, size, readPiece);
    // Only reading too far is an error; the decoder may stop before the region's end.
    if (stream.Position() > static_cast<int64_t>(sizeof kJunk + sourceSize - 4))
        throw std::logic_error("DecodeStream read past the compressed region");
}

void DecodeBufferInPieces(const uint8_t* source, uint8_t* dest, size_t sourceSize, size_t readPiece,
                          size_t outPiece) {
    const size_t size = OutputSize(source, sourceSize);
    TPieceSource input(source + 4, source + sourceSize, readPiece);
    TLh5Decoder decoder(input, size);
    // Room for the window and a few pieces. When the next piece does not fit,
    // the last 8 KiB of output move to the front and the rest is overwritten
    // with bytes the decoder must never read, as a caller with bounded memory
    // would do. At the start the window is all such bytes.
    std::vector<uint8_t> buffer(kLh5Window + std::max(outPiece, 3 * kLh5Window), 0xCC);
    size_t pos = kLh5Window;
    while (!decoder.Done()) {
        // After the move the free room is at least outPiece, given how the buffer was sized.
        // memmove is needed because a large outPiece can make the two ranges overlap.
        if (buffer.size() - pos < outPiece) {
            std::memmove(buffer.data(), buffer.data() + pos - kLh5Window, kLh5Window);
            pos = kLh5Window;
            std::memset(buffer.data() + pos, 0xCC, buffer.size() - pos);
        }
        const size_t end = decoder.Decode(buffer.data(), pos, pos + outPiece);
        // Without this check a decoder that stalls would keep the loop running forever.
        if (end == pos) throw std::logic_error("TLh5Decoder made no progress");
        // Produced() already includes this piece, so its length is subtracted to find where it
        // belongs: after a second piece of 1000 bytes, 2000 - 1000 = 1000.
        std::memcpy(dest + decoder.Produced() - (end - pos), buffer.data() + pos, end - pos);
        pos = end;
    }
    if (decoder.Produced() != size) throw std::logic_error("TLh5Decoder produced too much");
}

void DecodeStreamBytewise(const uint8_t* source, uint8_t* dest, size_t sourceSize) {
    DecodeBufferThroughStream(source, dest, sourceSize, 1);
}

void DecodeInSmallPieces(const uint8_t* source, uint8_t* dest, size_t sourceSize) {
    DecodeBufferInPieces(source, dest, sourceSize, 7, 1000);
}

}  // namespace lh::test
