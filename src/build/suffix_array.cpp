#include "build/suffix_array.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

// Under AddressSanitizer malloc is the sanitizer's, and glibc's own heap is
// never set up: the first malloc_trim would set it up from whichever planning
// thread gets there, and two at once leave its thread count wrong (glibc then
// aborts when the threads end). There is nothing of glibc's to trim anyway.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LH_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LH_UNDER_ASAN 1
#endif
#if defined(__GLIBC__) && !defined(LH_UNDER_ASAN)
#define LH_TRIM_GLIBC_HEAP 1
#else
#define LH_TRIM_GLIBC_HEAP 0
#endif

#if LH_TRIM_GLIBC_HEAP
#include <malloc.h>
#endif

#ifdef LH_HAVE_DIVSUFSORT
#include <divsufsort.h>
#endif

namespace lh::tool {

namespace {

void CheckSize(size_t size) {
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("input too large for a suffix array");
    }
}

size_t CommonPrefix(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
    const size_t limit = std::min(aSize, bSize);
    size_t i = 0;
    // Eight bytes at a time while they agree.
    while (i + 8 <= limit) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
        i += 8;
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

template <typename TArray>
size_t LongestMatchIn(std::span<const uint8_t> data, const TArray& sa,
                      std::span<const uint8_t> pattern, size_t& matchPos) {
    matchPos = 0;
    if (sa.empty() || pattern.empty()) return 0;
    // Binary search for the first suffix not below the pattern; the longest
    // match is with it or with its predecessor. Every suffix between the two
    // bounds shares at least the shorter of the bounds' common prefixes with
    // the pattern, so comparisons start there instead of at 0: repetitive
    // content (texts of a small vocabulary) would otherwise compare the same
    // long prefixes again at every step.
    size_t lo = 0, hi = sa.size();
    size_t lcpLo = 0, lcpHi = 0;  // common prefix with sa[lo - 1] and with sa[hi]
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const auto p = static_cast<size_t>(sa[mid]);
        const size_t sufLen = data.size() - p;
        const size_t limit = std::min(sufLen, pattern.size());
        size_t k = std::min(lcpLo, lcpHi);
        k += CommonPrefix(data.data() + p + k, limit - k, pattern.data() + k, limit - k);
        const bool less = k < limit ? data[p + k] < pattern[k] : sufLen < pattern.size();
        if (less) {
            lo = mid + 1;
            lcpLo = k;
        } else {
            hi = mid;
            lcpHi = k;
        }
    }
    size_t best = 0;
    if (lo < sa.size() && lcpHi > best) {
        best = lcpHi;
        matchPos = static_cast<size_t>(sa[lo]);
    }
    if (lo > 0 && lcpLo > best) {
        best = lcpLo;
        matchPos = static_cast<size_t>(sa[lo - 1]);
    }
    return best;
}

}  // namespace

std::vector<int32_t> BuildSuffixArrayPortable(std::span<const uint8_t> data) {
    CheckSize(data.size());
    const size_t n = data.size();
    std::vector<int32_t> sa(n);
    if (n == 0) return sa;
    std::vector<int32_t> rank(n), tmp(n);
    std::vector<size_t> count(std::max<size_t>(n, 256) + 1);

    // Bucket by the first byte.
    for (size_t i = 0; i < n; ++i) ++count[data[i] + 1u];
    for (size_t c = 1; c <= 256; ++c) count[c] += count[c - 1];
    for (size_t i = 0; i < n; ++i) sa[count[data[i]]++] = static_cast<int32_t>(i);
    for (size_t i = 0; i < n; ++i) rank[i] = data[i];
    size_t classes = 256;

    for (size_t k = 1;; k *= 2) {
        // Order by the second key (rank at i + k; missing counts as smallest),
        // then stably by the first key.
        size_t t = 0;
        for (size_t i = n - std::min(k, n); i < n; ++i) tmp[t++] = static_cast<int32_t>(i);
        for (size_t j = 0; j < n; ++j) {
            const auto p = static_cast<size_t>(sa[j]);
            if (p >= k) tmp[t++] = static_cast<int32_t>(p - k);
        }
        std::fill(count.begin(), count.begin() + static_cast<ptrdiff_t>(classes + 1), 0);
        for (size_t i = 0; i < n; ++i) ++count[static_cast<size_t>(rank[i]) + 1];
        for (size_t c = 1; c <= classes; ++c) count[c] += count[c - 1];
        for (size_t j = 0; j < n; ++j) {
            const auto p = static_cast<size_t>(tmp[j]);
            sa[count[static_cast<size_t>(rank[p])]++] = static_cast<int32_t>(p);
        }
        // New classes: equal when both halves are equal.
        const auto second = [&](size_t p) { return p + k < n ? rank[p + k] : -1; };
        tmp[static_cast<size_t>(sa[0])] = 0;
        int32_t cls = 0;
        for (size_t j = 1; j < n; ++j) {
            const auto p = static_cast<size_t>(sa[j]);
            const auto q = static_cast<size_t>(sa[j - 1]);
            if (rank[p] != rank[q] || second(p) != second(q)) ++cls;
            tmp[p] = cls;
        }
        rank.swap(tmp);
        classes = static_cast<size_t>(cls) + 1;
        if (classes == n || k >= n) break;
    }
    return sa;
}

std::vector<int32_t> BuildSuffixArray(std::span<const uint8_t> data) {
    CheckSize(data.size());
#ifdef LH_HAVE_DIVSUFSORT
    std::vector<int32_t> sa(data.size());
    if (!data.empty() &&
        divsufsort(data.data(), sa.data(), static_cast<saidx_t>(data.size())) != 0) {
        throw std::runtime_error("suffix array construction failed");
    }
    return sa;
#else
    return BuildSuffixArrayPortable(data);
#endif
}

size_t FindLongestMatch(std::span<const uint8_t> data, std::span<const int32_t> sa,
                        std::span<const uint8_t> pattern, size_t& matchPos) {
    return LongestMatchIn(data, sa, pattern, matchPos);
}

size_t FindLongestMatch(std::span<const uint8_t> data, const TPackedSuffixArray& sa,
                        std::span<const uint8_t> pattern, size_t& matchPos) {
    return LongestMatchIn(data, sa, pattern, matchPos);
}

void TPackedSuffixArray::PackInPlace(uint64_t* words, size_t n) {
    words_.reset(words);
    size_ = n;
    bits_ = n > 1 ? static_cast<unsigned>(std::bit_width(n - 1)) : 1;
    mask_ = (uint64_t{1} << bits_) - 1;
    // Element j is read from bytes 4j..4j+3 before the word holding its
    // packed bits is stored; a stored word k covers bytes 8k..8k+7, which
    // hold elements up to 2k + 1, all read by then since bits_ <= 31.
    const auto* source = reinterpret_cast<const uint8_t*>(words);
    uint64_t acc = 0;
    unsigned have = 0;
    size_t out = 0;
    for (size_t j = 0; j < n; ++j) {
        uint32_t v;
        std::memcpy(&v, source + 4 * j, 4);
        acc |= static_cast<uint64_t>(v) << have;
        have += bits_;
        if (have >= 64) {
            std::memcpy(reinterpret_cast<uint8_t*>(words) + 8 * out++, &acc, 8);
            have -= 64;
            acc = have == 0 ? 0 : static_cast<uint64_t>(v) >> (bits_ - have);
        }
    }
    const size_t words_needed = WordsFor(n, bits_);
    while (out < words_needed) {
        std::memcpy(reinterpret_cast<uint8_t*>(words) + 8 * out++, &acc, 8);
        acc = 0;
    }
    if (void* smaller = std::realloc(words, words_needed * 8)) {
        // realloc has taken the old block over: let go of it without freeing.
        static_cast<void>(words_.release());
        words_.reset(static_cast<uint64_t*>(smaller));
    }
}

TPackedSuffixArray TPackedSuffixArray::Pack(std::span<const int32_t> sa) {
    TPackedSuffixArray packed;
    if (sa.empty()) return packed;
    if (sa.size() > SIZE_MAX / 4) throw std::bad_alloc();
    const size_t bytes = std::max(sa.size() * 4, WordsFor(sa.size(), 31) * 8);
    auto* words = static_cast<uint64_t*>(std::malloc(bytes));
    if (!words) throw std::bad_alloc();
    std::memcpy(words, sa.data(), sa.size() * 4);
    packed.PackInPlace(words, sa.size());
    return packed;
}

TPackedSuffixArray TPackedSuffixArray::Build(std::span<const uint8_t> data) {
    CheckSize(data.size());
#ifdef LH_HAVE_DIVSUFSORT
    TPackedSuffixArray packed;
    if (data.empty()) return packed;
#if LH_TRIM_GLIBC_HEAP
    // The build's peak is here, with the old file and the full array: what
    // the allocator keeps free from the work before (the compressed-size
    // estimates, their threads' blocks) goes back to the system first.
    malloc_trim(0);
#endif
    // Room for the full array, and never less than the packed words.
    if (data.size() > SIZE_MAX / 4) throw std::bad_alloc();
    const size_t bytes = std::max(data.size() * 4, WordsFor(data.size(), 31) * 8);
    auto* words = static_cast<uint64_t*>(std::malloc(bytes));
    if (!words) throw std::bad_alloc();
    if (divsufsort(data.data(), reinterpret_cast<saidx_t*>(words),
                   static_cast<saidx_t>(data.size())) != 0) {
        std::free(words);
        throw std::runtime_error("suffix array construction failed");
    }
    packed.PackInPlace(words, data.size());
    return packed;
#else
    return Pack(BuildSuffixArrayPortable(data));
#endif
}

}  // namespace lh::tool
