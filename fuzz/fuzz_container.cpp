// Loads the input as a payload (flag byte first) and fetches every stream it
// holds, plus the three names the installer asks for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/byte_order.h"
#include "base/stream.h"
#include "payload/container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A compressed payload declares its uncompressed size, and the loader
    // allocates and fills that much: up to 2 GiB from a few input bytes, all of
    // it legitimate. Such inputs test the memory and patience of the machine,
    // not the code; 64 KiB still spans several 8 KiB decoder pieces.
    if (size >= 5 && data[0] == lh::kCompressedFlag && lh::LoadI32(data + 1) > (1 << 16)) return 0;

    lh::TMemoryStream input;
    input.WriteBuffer(data, size);
    input.SetPosition(0);
    lh::TLumStreams streams;
    int corrupt = 0;
    streams.OnCorrupt = [&corrupt](lh::TLumStreams&) { ++corrupt; };
    try {
        streams.LoadFromStream(input);
    } catch (const lh::ECorruptFile&) {
        if (corrupt == 0) __builtin_trap();  // every corrupt report goes through OnCorrupt
        return 0;
    }
    if (corrupt != 0 || streams.Count() > lh::kMaxEntries) __builtin_trap();
    lh::TMemoryStream dest;
    for (const auto& entry : streams.Entries()) {
        dest.Clear();
        streams.GetStream(entry.name, dest);
        if (dest.Position() != 0) __builtin_trap();
    }
    for (const char* name : {"HEAD", "CRC", "DATA", ""}) streams.GetStream(name, dest);
    return 0;
}
