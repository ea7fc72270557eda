// The patch run over streams copied into memory: kept apart from the engine
// so that the installer, which reads its streams where they lie, links none
// of it.
#include <memory>
#include <string>
#include <vector>

#include "patch/patch_engine.h"

namespace lh {

TStreamOpen OpenCopies(const TStreamFetch& fetch) {
    return [fetch](const std::string& name) -> std::unique_ptr<TStreamSource> {
        TMemoryStream dest;
        fetch(name, dest);
        if (dest.Position() != 0 || !dest.Bytes().empty()) {
            return std::make_unique<TSpanSource>(std::vector<uint8_t>(dest.Bytes()));
        }
        // An empty stream and no stream both leave dest empty; the engine
        // treats them alike.
        return nullptr;
    };
}

TStreamFetch CopiesOf(const TStreamOpen& open) {
    return [open](const std::string& name, TMemoryStream& dest) {
        std::unique_ptr<TStreamSource> source = open(name);
        if (!source) return;
        ForEachPiece(*source, [&dest](uint64_t, const uint8_t* bytes, size_t count) {
            dest.WriteBuffer(bytes, count);
        });
        dest.SetPosition(0);
    };
}

TPatchResult RunPatch(const TStreamFetch& getStream, const std::string& gamePath,
                      TProgress& progress, bool dryRun, const TBeforeApply& beforeApply) {
    return RunPatch(OpenCopies(getStream), gamePath, progress, dryRun, beforeApply);
}

}  // namespace lh
