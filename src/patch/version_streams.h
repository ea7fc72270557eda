// The streams of each game version an installer serves (payload/game_versions.h),
// fetched by name as the engine fetches the payload's own.
//
// VersionFetch is the one place where a further version's CRC, DATA and DONE
// are put together from their ranges; everything that runs or checks a
// version goes through it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "payload/game_versions.h"

namespace lh {

// Fills dest with the named payload stream (leaving it untouched when there
// is none), as TLumStreams::GetStream does.
using TStreamFetch = std::function<void(const std::string& name, TMemoryStream& dest)>;

struct TPayloadVersions {
    TMemoryStream ext;  // the EXT stream the versions' ranges lie in
    std::vector<TGameVersion> list;
    // More than one version, or a named first one: the installer was built
    // for versions, and lhpatch names the one it finds.
    bool Named() const { return list.size() > 1 || !list.front().name.empty(); }
};

// Reads the versions of the payload behind fetch; one unnamed version when
// it has no EXT stream or no version sections. Throws ECorruptFile when the
// sections are damaged.
void LoadGameVersions(const TStreamFetch& fetch, TPayloadVersions& versions);

// The payload's streams as version index sees them: CRC, DATA and DONE are
// that version's, every other name the payload's own. The first version's
// fetch is payload itself. versions must outlive the fetch. The fetch throws
// ECorruptFile when a range lies outside the stream it names.
TStreamFetch VersionFetch(const TStreamFetch& payload, const TPayloadVersions& versions,
                          size_t index);

// A further version's stream read where its bytes lie, never put together in
// memory: the ranges in EXT from versions.ext, the ranges of the first
// version's stream of the same kind through first (null when the payload has
// none). versions must outlive the source. Throws ECorruptFile when a range
// lies outside the stream it names.
std::unique_ptr<TStreamSource> OpenVersionStream(const TPayloadVersions& versions,
                                                 const TVersionStream& stream,
                                                 std::unique_ptr<TStreamSource> first);

}  // namespace lh
