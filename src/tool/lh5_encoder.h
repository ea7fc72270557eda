// The LH5 (-lh5-) encoder of the authoring tool: LZSS over an 8 KiB window
// (distances 1..8192, lengths 3..256) whose literals, lengths and positions are
// coded with static Huffman codes sent at the start of every block, in exactly
// the shape the installer's DecodeBuffer reads.
//
// Compression only, of one whole buffer in memory; the installer never links
// this module. The input is parsed by several threads at once; the working
// memory besides input and output is a few MiB per thread, whatever the input
// size. The output depends on the input and the level only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lh {

enum class TLh5Level {
    kFast,     // lazy matching over a shallow match search, one pass
    kOptimal,  // cost-model optimal parse, costs re-estimated from the code it produces
};

struct TLh5Options {
    TLh5Level level = TLh5Level::kOptimal;
    // Threads that parse at once; 0 takes one per processor. The output is
    // the same for every count.
    unsigned threads = 0;
};

// Compresses size bytes at data into the bit stream that follows the 4-byte
// uncompressed size of a source block. An empty input gives an empty stream.
// The last byte is padded with zero bits; nothing else follows the last
// needed bit. Throws std::length_error when size exceeds INT32_MAX (the size
// field is a signed 32-bit number).
std::vector<uint8_t> EncodeLh5(const uint8_t* data, size_t size, const TLh5Options& options = {});

// The whole source block DecodeBuffer takes: size as int32 little-endian, then
// EncodeLh5's stream. Throws as EncodeLh5.
std::vector<uint8_t> EncodeLh5SourceBlock(const uint8_t* data, size_t size,
                                          const TLh5Options& options = {});

}  // namespace lh
