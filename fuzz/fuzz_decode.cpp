// Fuzz target of DecodeBuffer and of the same decoder reading and writing in
// pieces. The input is a source block (4-byte size, then the bit stream). A
// size above 256 KiB is folded below it in a copy, so that the fuzzer never
// allocates huge outputs; the decoder itself is unchanged. Every input is also
// decoded through DecodeStream and through TLh5Decoder, with piece sizes taken
// from the input's length; inputs of up to 64 KiB of output are decoded by the
// step-by-step reference decoder too. Any difference in bytes or error aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "lh5/decode/lh5_decoder.h"
#include "lh5_reference.h"

namespace {

constexpr uint32_t kMaxOutput = 1u << 18;
constexpr uint32_t kMaxCompared = 1u << 16;

struct TRun {
    bool ok = false;
    std::string error;
    std::unique_ptr<uint8_t[]> out;
};

TRun Run(void (*decode)(const uint8_t*, uint8_t*, size_t), const uint8_t* source, size_t size,
         size_t outSize) {
    TRun r;
    r.out = std::make_unique<uint8_t[]>(outSize);
    try {
        decode(source, r.out.get(), size);
        r.ok = true;
    } catch (const lh::ECorruptFile& e) {
        r.error = std::string(e.what()) + " / " + e.Detail();
    }
    return r;
}

size_t readPiece = 1;
size_t outPiece = 1;

void StreamDecode(const uint8_t* source, uint8_t* dest, size_t size) {
    lh::test::DecodeBufferThroughStream(source, dest, size, readPiece);
}

void PieceDecode(const uint8_t* source, uint8_t* dest, size_t size) {
    lh::test::DecodeBufferInPieces(source, dest, size, readPiece, outPiece);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read behind the input trips the sanitizer.
    std::vector<uint8_t> copy(data, data + size);
    uint8_t* source = copy.data();
    size_t outSize = 0;
    if (size >= 4) {
        int32_t u = lh::LoadI32(source);
        if (u > static_cast<int32_t>(kMaxOutput)) {
            u = static_cast<int32_t>(static_cast<uint32_t>(u) % (kMaxOutput + 1));
            lh::StoreU32(source, static_cast<uint32_t>(u));
        }
        outSize = u > 0 ? static_cast<size_t>(u) : 0;
    }
    const auto same = [outSize](const TRun& a, const TRun& b) {
        return a.ok == b.ok && a.error == b.error &&
               (!a.ok || outSize == 0 || std::memcmp(a.out.get(), b.out.get(), outSize) == 0);
    };
    const TRun fast = Run(&lh::DecodeBuffer, source, size, outSize);
    // Piece sizes from the length, so that the corpus reaches many of them.
    readPiece = 1 + size % 61;
    outPiece = 1 + size % 8209;
    if (!same(fast, Run(&StreamDecode, source, size, outSize)) ||
        !same(fast, Run(&PieceDecode, source, size, outSize)))
        std::abort();
    if (outSize <= kMaxCompared &&
        !same(fast, Run(&lh::test::DecodeBufferReference, source, size, outSize)))
        std::abort();
    return 0;
}
