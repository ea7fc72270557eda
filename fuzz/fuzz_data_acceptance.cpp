// Differential: the engine's pre-check (ParseDataStream, which ApplyData and
// DryRunData run before their first write) and lhpatch build's replay must
// accept exactly the same DATA streams, and name the same problem when they
// refuse one. The replay runs against a small old tree; what it finds only on
// that tree (a rebuild of a missing file, a copy past the old copy, a file
// past the size limit) is no refusal of the stream.
#include <cstddef>
#include <cstdint>
#include <string>

#include "build/patch_replay.h"
#include "fuzz_old_tree.h"
#include "patch/patch_stream_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lh::TDataStream stream;
    const lh::TStreamProblem problem = lh::ParseDataStream(data, size, stream);
    lh::fuzz::TOldTree old;
    std::string refusal;
    try {
        lh::tool::ReplayPatch({data, size}, old, 1 << 20);
    } catch (const lh::tool::EReplayError& e) {
        if (e.Fault() == lh::tool::TReplayFault::Stream) refusal = e.what();
    }
    if (static_cast<bool>(problem) != !refusal.empty()) __builtin_trap();
    if (problem) {
        const std::string expected = std::string(problem.what) + " (record " +
                                     std::to_string(problem.record) + ", offset " +
                                     std::to_string(problem.offset) + ")";
        if (refusal.find(expected) == std::string::npos) __builtin_trap();
    }
    return 0;
}
