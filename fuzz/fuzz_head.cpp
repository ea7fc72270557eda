// Reads arbitrary bytes as a HEAD stream. Every input must end in a THead
// (possibly with a picture failure) or in ECorruptFile, and the reader must
// never look beyond the input.
#include <cstddef>
#include <cstdint>

#include "base/corrupt_file.h"
#include "payload/head_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lh::TMemoryStream stream;
    stream.WriteBuffer(data, size);
    stream.SetPosition(0);
    try {
        const lh::THead head = lh::ReadHead(stream);
        if (stream.Position() > stream.Size()) __builtin_trap();
        if (!head.mainPicture.Empty() && head.mainPicture.bits.size() > size) __builtin_trap();
    } catch (const lh::ECorruptFile&) {
    }
    return 0;
}
