// The replay check on arbitrary DATA streams against two small old files:
// it must give a result or an EReplayError, never crash or read outside.
#include <cstddef>
#include <cstdint>

#include "build/patch_replay.h"
#include "fuzz_old_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lh::fuzz::TOldTree old;
    try {
        lh::tool::ReplayPatch({data, size}, old, 1 << 20);
    } catch (const lh::tool::EReplayError&) {
    }
    return 0;
}
