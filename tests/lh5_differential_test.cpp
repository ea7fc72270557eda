// DecodeBuffer, and the same decoder reading and writing in pieces, against
// the step-by-step reference decoder on seeded random streams: valid ones with
// random codes (long codes and tree walks included), the same streams damaged
// (bit flips, overwritten, inserted and dropped bytes, truncation), and plain
// random bytes. All must give the same bytes, or the same error with the same
// detail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/corrupt_file.h"
#include "lh5/decode/lh5_decoder.h"
#include "lh5_reference.h"
#include "lh5_stream_writer.h"

namespace lh {
namespace {

using TRng = std::mt19937;

struct TResult {
    bool ok = false;
    std::vector<uint8_t> out;
    std::string error;
};

TResult Decode(void (*decode)(const uint8_t*, uint8_t*, size_t), const std::vector<uint8_t>& src) {
    auto in = std::make_unique<uint8_t[]>(src.size());
    if (!src.empty()) std::memcpy(in.get(), src.data(), src.size());
    const int32_t u = src.size() >= 4 ? static_cast<int32_t>(static_cast<uint32_t>(src[0]) |
                                                             static_cast<uint32_t>(src[1]) << 8 |
                                                             static_cast<uint32_t>(src[2]) << 16 |
                                                             static_cast<uint32_t>(src[3]) << 24)
                                      : 0;
    const size_t n = u > 0 ? static_cast<size_t>(u) : 0;
    auto out = std::make_unique<uint8_t[]>(n);
    TResult r;
    try {
        decode(in.get(), out.get(), src.size());
        r.ok = true;
        r.out.assign(out.get(), out.get() + n);
    } catch (const ECorruptFile& e) {
        r.error = std::string(e.what()) + " / " + e.Detail();
    }
    return r;
}

unsigned Uniform(TRng& rng, unsigned lo, unsigned hi) {
    return std::uniform_int_distribution<unsigned>(lo, hi)(rng);
}

// Random complete code over k symbols picked from `symbols`, depth <= maxDepth.
std::vector<uint8_t> RandomLengths(TRng& rng, size_t symbols, unsigned k, unsigned maxDepth,
                                   std::vector<unsigned>* used) {
    std::vector<unsigned> all(symbols);
    for (unsigned i = 0; i < symbols; ++i) all[i] = i;
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<unsigned> depths = {0};
    while (depths.size() < k) {
        const size_t i = Uniform(rng, 0, static_cast<unsigned>(depths.size() - 1));
        if (depths[i] >= maxDepth) {
            // Split the shallowest leaf instead, which always has room.
            const auto it = std::min_element(depths.begin(), depths.end());
            if (*it >= maxDepth) break;
            ++*it;
            depths.push_back(*it);
            continue;
        }
        ++depths[i];
        depths.push_back(depths[i]);
    }
    std::vector<uint8_t> lengths(symbols, 0);
    used->assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(depths.size()));
    if (depths.size() == 1) {
        lengths[all[0]] = 1;  // written as a single-symbol code
    } else {
        for (size_t i = 0; i < depths.size(); ++i)
            lengths[all[i]] = static_cast<uint8_t>(depths[i]);
    }
    return lengths;
}

// A valid stream of 1..4 blocks; returns the source with the size field set
// to what the tokens produce, or (unless exact) up to 300 bytes less, so that
// the output may end inside a block. *bits: the stream's length in bits.
std::vector<uint8_t> RandomStream(TRng& rng, bool exact = false, size_t* bits = nullptr) {
    test::TLh5Writer w;
    size_t produced = 0;
    const unsigned blocks = Uniform(rng, 1, 4);
    for (unsigned b = 0; b < blocks; ++b) {
        const unsigned maxDepth = Uniform(rng, 0, 3) == 0 ? 16 : Uniform(rng, 4, 12);
        std::vector<unsigned> cUsed, pUsed;
        const unsigned cCount = Uniform(rng, 1, Uniform(rng, 0, 1) ? 40 : 510);
        std::vector<uint8_t> cLen =
            RandomLengths(rng, test::kLh5LiteralCodeSize, cCount, maxDepth, &cUsed);
        std::vector<uint8_t> pLen =
            RandomLengths(rng, test::kLh5PositionCodeSize, Uniform(rng, 1, 14), maxDepth, &pUsed);
        std::vector<uint8_t> tLen;
        const unsigned tokens = Uniform(rng, 1, Uniform(rng, 0, 1) ? 50 : 600);
        w.BeginBlock(static_cast<uint16_t>(tokens), cLen, pLen, tLen);
        for (unsigned t = 0; t < tokens; ++t) {
            const unsigned c = cUsed[Uniform(rng, 0, static_cast<unsigned>(cUsed.size() - 1))];
            if (c < 256) {
                w.Literal(static_cast<uint8_t>(c));
                ++produced;
                continue;
            }
            const unsigned p = pUsed[Uniform(rng, 0, static_cast<unsigned>(pUsed.size() - 1))];
            const unsigned j = p == 0 ? 0 : (1u << (p - 1)) + Uniform(rng, 0, (1u << (p - 1)) - 1);
            w.Match(c - 253, j + 1);
            produced += c - 253;
        }
    }
    const int slack = exact ? 0 : static_cast<int>(Uniform(rng, 0, 300));
    const auto u = static_cast<int32_t>(std::max<int>(1, static_cast<int>(produced) - slack));
    if (bits != nullptr) *bits = w.Bits().BitCount();
    return w.Source(u);
}

// Keeps a damaged size field from asking for more than 16 KiB.
void ClampSize(std::vector<uint8_t>& src) {
    if (src.size() < 4) return;
    uint32_t u = static_cast<uint32_t>(src[0]) | static_cast<uint32_t>(src[1]) << 8 |
                 static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[3]) << 24;
    if (static_cast<int32_t>(u) > 16384) u %= 16384;
    for (unsigned i = 0; i < 4; ++i) src[i] = static_cast<uint8_t>(u >> (8 * i));
}

void Mutate(TRng& rng, std::vector<uint8_t>& src) {
    const unsigned edits = Uniform(rng, 1, 4);
    for (unsigned e = 0; e < edits && src.size() > 4; ++e) {
        const size_t at = Uniform(rng, 4, static_cast<unsigned>(src.size() - 1));
        switch (Uniform(rng, 0, 4)) {
            case 0:
                src[at] ^= static_cast<uint8_t>(1u << Uniform(rng, 0, 7));
                break;
            case 1:
                src[at] = static_cast<uint8_t>(Uniform(rng, 0, 255));
                break;
            case 2:
                src.insert(src.begin() + static_cast<std::ptrdiff_t>(at),
                           static_cast<uint8_t>(Uniform(rng, 0, 255)));
                break;
            case 3:
                src.erase(src.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            default:
                src.resize(at);
                break;
        }
    }
}

// DecodeBuffer, and the same decoder reading and writing in pieces, each
// against the reference.
void ExpectSame(const std::vector<uint8_t>& src, const char* kind, unsigned i) {
    const TResult ref = Decode(&test::DecodeBufferReference, src);
    for (auto* decode : {&DecodeBuffer, &test::DecodeStreamBytewise, &test::DecodeInSmallPieces}) {
        const TResult fast = Decode(decode, src);
        const char* way = decode == &DecodeBuffer                 ? "DecodeBuffer"
                          : decode == &test::DecodeStreamBytewise ? "DecodeStream"
                                                                  : "TLh5Decoder";
        ASSERT_EQ(fast.ok, ref.ok)
            << way << ", " << kind << " case " << i << ": " << fast.error << " | " << ref.error;
        if (fast.ok) {
            ASSERT_TRUE(fast.out == ref.out)
                << way << ", " << kind << " case " << i << ": outputs differ";
        } else {
            ASSERT_EQ(fast.error, ref.error) << way << ", " << kind << " case " << i;
        }
    }
}

TEST(Lh5Differential, ValidDamagedAndRandomStreamsDecodeAlike) {
    TRng rng(20261218);
    unsigned valid = 0, failed = 0;
    for (unsigned i = 0; i < 800; ++i) {
        std::vector<uint8_t> src = RandomStream(rng);
        const TResult check = Decode(&DecodeBuffer, src);
        ASSERT_TRUE(check.ok) << "valid case " << i << ": " << check.error;
        ExpectSame(src, "valid", i);
        ++valid;
        for (unsigned m = 0; m < 3; ++m) {
            std::vector<uint8_t> bad = src;
            Mutate(rng, bad);
            ClampSize(bad);
            ExpectSame(bad, "damaged", i);
            failed += !Decode(&DecodeBuffer, bad).ok;
        }
    }
    for (unsigned i = 0; i < 2000; ++i) {
        std::vector<uint8_t> src(Uniform(rng, 4, 300));
        for (auto& b : src) b = static_cast<uint8_t>(Uniform(rng, 0, 255));
        src[1] &= 0x0F;  // sizes up to 4 KiB
        src[2] = src[3] = 0;
        ExpectSame(src, "random", i);
        failed += !Decode(&DecodeBuffer, src).ok;
    }
    // The damaged and random streams must reach the error paths, not only output.
    EXPECT_GT(failed, 1000u);
    EXPECT_EQ(valid, 800u);
}

// Multi-block streams cut at every length, the same way in both decoders and
// never read past the cut (the copies are exact-size heap blocks): a stream
// that decodes its whole bit stream is refused at every shorter length, at
// the end of what is left; one whose output ends before its last block may
// lose its tail and still decode.
TEST(Lh5Differential, StreamCutAtEveryLengthDecodesAlike) {
    TRng rng(42);
    for (bool exact : {true, false}) {
        std::vector<uint8_t> src;
        size_t bits = 0;
        do {
            src = RandomStream(rng, exact, &bits);
        } while (src.size() < 300 || src.size() > 3000);
        for (size_t n = 4; n <= src.size(); ++n) {
            const std::vector<uint8_t> cut(src.begin(),
                                           src.begin() + static_cast<std::ptrdiff_t>(n));
            ExpectSame(cut, exact ? "exact, cut" : "cut", static_cast<unsigned>(n));
            if (!exact) continue;
            const TResult r = Decode(&DecodeBuffer, cut);
            if ((n - 4) * 8 >= bits) {
                EXPECT_TRUE(r.ok) << n << ": " << r.error;
            } else {
                EXPECT_EQ(r.error,
                          "Compressed file is corrupt / stream cut short: a symbol needs bits past "
                          "its end at bit " +
                              std::to_string((n - 4) * 8));
            }
        }
    }
}

}  // namespace
}  // namespace lh
