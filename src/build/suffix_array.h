// Suffix array of a byte string: the start positions of all its suffixes in
// lexicographic order (a suffix that is a prefix of another sorts first).
// The delta builder searches it for the longest earlier occurrence of the new
// content in the old.
//
// The array of a string is unique, so every construction gives the same
// result: libdivsufsort where the build found it, a portable prefix-doubling
// sort elsewhere (the Windows build). Positions are int32: the patch format
// limits files to 2 GiB - 1 anyway.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace lh::tool {

// Builds the suffix array of data (at most INT32_MAX bytes; throws
// std::length_error beyond). Uses libdivsufsort when available.
std::vector<int32_t> BuildSuffixArray(std::span<const uint8_t> data);

// The portable construction (prefix doubling with radix passes, O(n log n)
// time, about 16 bytes of memory per input byte). Exposed so that tests can
// compare it with the library.
std::vector<int32_t> BuildSuffixArrayPortable(std::span<const uint8_t> data);

// A suffix array packed to the bits its largest position needs (23 bits
// for a 5 MiB file instead of 32). Built from the full array in place, so
// building it takes no more memory than the full array.
class TPackedSuffixArray {
public:
    TPackedSuffixArray() = default;
    // The packed array of data (BuildSuffixArray's result, packed).
    static TPackedSuffixArray Build(std::span<const uint8_t> data);
    // Packs a full array, for tests.
    static TPackedSuffixArray Pack(std::span<const int32_t> sa);

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    unsigned Bits() const { return bits_; }
    size_t MemoryBytes() const { return words_ ? WordsFor(size_, bits_) * 8 : 0; }
    size_t operator[](size_t i) const {
        const uint64_t bit = uint64_t{i} * bits_;
        uint64_t v;
        std::memcpy(
            &v, reinterpret_cast<const uint8_t*>(words_.get()) + static_cast<size_t>(bit / 8), 8);
        return static_cast<size_t>((v >> (bit % 8)) & mask_);
    }

private:
    struct TFree {
        void operator()(uint64_t* p) const { std::free(p); }
    };
    // Words of storage, one more than the bits need so that a read of 8 bytes
    // at the last element stays inside.
    static size_t WordsFor(size_t n, unsigned bits) {
        return static_cast<size_t>((uint64_t{n} * bits + 63) / 64 + 1);
    }
    // Packs the n positions at words (as int32) in place and shrinks the block.
    void PackInPlace(uint64_t* words, size_t n);

    std::unique_ptr<uint64_t, TFree> words_;
    size_t size_ = 0;
    unsigned bits_ = 1;
    uint64_t mask_ = 1;
};

// Longest common prefix of data[pos..] with pattern, found by binary search in
// the suffix array sa of data. Returns the match length and sets matchPos.
size_t FindLongestMatch(std::span<const uint8_t> data, std::span<const int32_t> sa,
                        std::span<const uint8_t> pattern, size_t& matchPos);
size_t FindLongestMatch(std::span<const uint8_t> data, const TPackedSuffixArray& sa,
                        std::span<const uint8_t> pattern, size_t& matchPos);

}  // namespace lh::tool
