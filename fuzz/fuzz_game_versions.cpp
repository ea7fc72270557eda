// Reads arbitrary bytes as an EXT stream with game versions (VNAM, VERS) and
// puts every version's CRC, DATA and DONE together, with the input itself as
// the first version's streams. Every input must end in versions whose
// streams have the sizes their pieces sum to, or in ECorruptFile; no range
// may be read outside the EXT stream or the first version's streams.
#include <cstddef>
#include <cstdint>

#include "base/corrupt_file.h"
#include "patch/version_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const lh::TStreamFetch payload = [data, size](const std::string& name,
                                                  lh::TMemoryStream& dest) {
        if (name == "EXT" || name == "CRC" || name == "DATA" || name == "DONE") {
            dest.Write(data, size);
            dest.Seek(0, lh::TSeekOrigin::Begin);
        }
    };
    lh::TPayloadVersions versions;
    try {
        lh::LoadGameVersions(payload, versions);
    } catch (const lh::ECorruptFile&) {
        return 0;
    }
    for (size_t k = 0; k < versions.list.size(); ++k) {
        const lh::TStreamFetch fetch = lh::VersionFetch(payload, versions, k);
        for (size_t kind = 0; kind < lh::kVersionStreamKinds; ++kind) {
            lh::TMemoryStream out;
            try {
                fetch(lh::kVersionStreamNames[kind], out);
            } catch (const lh::ECorruptFile&) {
                continue;
            }
            const uint64_t expected = k == 0 ? size : versions.list[k].streams[kind].size;
            if (out.Bytes().size() != expected) __builtin_trap();
        }
    }
    return 0;
}
