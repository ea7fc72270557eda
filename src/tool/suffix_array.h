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

// Longest common prefix of data[pos..] with pattern, found by binary search in
// the suffix array sa of data. Returns the match length and sets matchPos.
size_t FindLongestMatch(std::span<const uint8_t> data, std::span<const int32_t> sa,
                        std::span<const uint8_t> pattern, size_t& matchPos);

}  // namespace lh::tool
