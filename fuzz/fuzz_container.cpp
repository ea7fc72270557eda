// Loads the input as a payload (flag byte first) and fetches every stream it
// holds, plus the three names the installer asks for. Of a stored payload the
// container's checksum is taken again, the container fed in pieces: the same
// result as the loader's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/byte_order.h"
#include "base/stream.h"
#include "payload/container.h"
#include "payload/container_checksum.h"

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

    if (data[0] != lh::kCompressedFlag) {
        // The bytes behind the last entry go in too: they must not count.
        const std::span<const uint8_t> container(data + 1, size - 1);
        const size_t piece = size % 13 + 1;
        lh::TContainerChecksum checksum;
        for (size_t at = 0; at < container.size(); at += piece)
            checksum.Feed(container.subspan(at, std::min(piece, container.size() - at)));
        const lh::TChecksumResult again = checksum.Finish();
        const lh::TChecksumResult& loaded = streams.Checksum();
        if (again.state != loaded.state || again.detail != loaded.detail ||
            again.computed != loaded.computed || again.stored != loaded.stored)
            __builtin_trap();
    }
    return 0;
}
