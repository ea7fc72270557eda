// The LH5 (-lh5-) decoder: LZSS over an 8 KiB window with static Huffman codes
// sent at the start of every block.
//
// Only decoding lives here; the installer never compresses (the encoder belongs
// to the authoring tool). Three ways in, one decoding loop:
//
// - DecodeBuffer: the whole source block in memory, the whole output in one call.
// - DecodeStream: the compressed region read from a stream piece by piece through
//   one reused buffer, decoded straight into one output block. The installer
//   loads its payload this way, so the compressed bytes are never held whole.
// - TLh5Decoder with a TLh5Source: input and output both in pieces, for a
//   caller that hands the output on (to a file, a checksum) and keeps only a
//   bounded amount of it: the last 8 KiB must stay in front of the next piece.
//
// The decoder's working memory is fixed whatever the sizes: about 22 KB of
// tables (on the stack for DecodeBuffer and DecodeStream, on the heap for a
// TLh5Decoder), and for DecodeStream its read buffer. Nothing is shared
// between decoders, so several may run at the same time.
// The bit stream is described in docs/format.md.
//
// Every way decodes the same bytes and fails the same way: ECorruptFile
// ("Compressed file is corrupt"), with a detail naming the check and the bit
// offset in the compressed region, on inconsistent code tables and on every
// stream that would break the format's limits.
//
// A stream cut short is one of those: when a decoded symbol (a block's symbol
// count, a count or length of a code table, a zero run and its extra bits, a
// literal/length, a position or its extra bits) needs a bit beyond the end of
// the compressed region, the detail is "stream cut short: a symbol needs bits
// past its end at bit N", N being the region's length in bits. The decoder
// looks ahead past the end (a table lookup views 16 bits, the missing ones as
// zero) but takes no bit from there for a symbol, so a region that ends with
// the last byte of its last needed bit, padded with anything, decodes whole.
// Nothing is read beyond the region.
//
// After a failure the output holds the bytes produced so far, and behind them
// (at most up to the output's end or a piece's limit) bytes of the symbols
// decoded since, which are no part of any result: a stream cut short is found
// at the latest before the next block header or before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/stream.h"
#include "lh5/common/lh5_format.h"

namespace lh {

// DecodeStream's read buffer: large enough that the reads cost little beside
// the decoding, small beside any payload worth compressing.
inline constexpr size_t kDecodeReadPiece = 256 * 1024;

// Decodes the source block: a 4-byte little-endian signed uncompressed size U,
// then the bit stream, sourceSize bytes in all (the size field included).
// Writes exactly max(U, 0) bytes to dest, which must hold that many.
// A sourceSize below 4 throws ECorruptFile (the container rejects such
// payloads first). Nothing is read at or beyond source + sourceSize.
// A match reaching before the first output byte copies zeros.
void DecodeBuffer(const uint8_t* source, uint8_t* dest, size_t sourceSize);

// Decodes a compressed region of regionSize bytes that starts at input's
// position (the bit stream alone: the uncompressed size is the caller's) into
// dest, exactly size bytes. The region is read in pieces of readPiece bytes
// (the last one shorter) through one buffer, and no further than the output
// needs: the stream is left behind the last piece read. A short read throws
// EReadError, and any other failure of the stream propagates as it is.
// Decodes as DecodeBuffer does on the same bytes.
void DecodeStream(TStream& input, uint64_t regionSize, uint8_t* dest, size_t size,
                  size_t readPiece = kDecodeReadPiece);

// Where a TLh5Decoder takes its compressed region from, one piece at a time.
class TLh5Source {
public:
    // Sets [begin, end) to the next piece of the region (not empty), valid
    // until the next call, or returns false at the region's end; it is asked
    // again after that and must keep saying false.
    virtual bool Next(const uint8_t*& begin, const uint8_t*& end) = 0;

protected:
    ~TLh5Source() = default;
};

// The region read from a stream: readPiece bytes at a time through one
// buffer, no more than regionSize bytes in all, EReadError on a short read.
class TLh5StreamSource final : public TLh5Source {
public:
    TLh5StreamSource(TStream& input, uint64_t regionSize, size_t readPiece = kDecodeReadPiece);
    bool Next(const uint8_t*& begin, const uint8_t*& end) override;

private:
    TStream& input_;
    uint64_t left_;
    size_t piece_;
    std::unique_ptr<uint8_t[]> buffer_;
};

// One decoding, carried from piece to piece of output.
class TLh5Decoder {
public:
    // size: the uncompressed size, the number of bytes the decoding yields.
    TLh5Decoder(TLh5Source& source, size_t size);
    ~TLh5Decoder();
    TLh5Decoder(const TLh5Decoder&) = delete;
    TLh5Decoder& operator=(const TLh5Decoder&) = delete;

    // Writes the next output bytes to out[pos..limit) and returns where it
    // stopped: at limit, or before it when the output is complete. The bytes
    // out[0..pos) must be the output just before: all of it, or at least its
    // last kLh5Window bytes. Up to 7 bytes past the returned position, below
    // limit, may be overwritten. A piece is returned only when every symbol
    // that made it lies inside the region: a stream cut short throws before
    // its bytes are handed on. After a throw the decoder cannot go on, and
    // out[pos..limit) holds no result.
    size_t Decode(uint8_t* out, size_t pos, size_t limit);

    size_t Produced() const { return produced_; }
    bool Done() const { return produced_ == size_; }

    // Inside the decoding only: its tables, and where its bit reader stands.
    struct TTables;
    struct TReaderState {
        const uint8_t* p = nullptr;
        const uint8_t* end = nullptr;
        TLh5Source* source = nullptr;
        uint64_t buf = 0;
        int count = 0;
        uint64_t pos = 0;
    };

private:
    std::unique_ptr<TTables> tables_;
    TReaderState in_;
    size_t size_;
    size_t produced_ = 0;
    uint32_t blockLeft_ = 0;
    // A match that the last piece's end cut short.
    size_t pendingLength_ = 0;
    size_t pendingDistance_ = 0;
};

}  // namespace lh
