#include "patch/version_streams.h"

#include "base/corrupt_file.h"

namespace lh {

void LoadGameVersions(const TStreamFetch& fetch, TPayloadVersions& versions) {
    versions.ext.Clear();
    fetch("EXT", versions.ext);
    versions.list = ReadGameVersions(versions.ext.Bytes());
}

TStreamFetch VersionFetch(const TStreamFetch& payload, const TPayloadVersions& versions,
                          size_t index) {
    const TGameVersion& version = versions.list.at(index);
    if (version.first) return payload;
    return [payload, &versions, &version](const std::string& name, TMemoryStream& dest) {
        size_t kind = 0;
        while (kind < kVersionStreamKinds && name != kVersionStreamNames[kind]) ++kind;
        if (kind == kVersionStreamKinds) {
            payload(name, dest);
            return;
        }
        const TVersionStream& stream = version.streams[kind];
        if (stream.ranges.empty()) return;
        // The first version's stream of this kind, fetched when a range needs it.
        TMemoryStream base;
        bool fetched = false;
        const std::vector<uint8_t>& ext = versions.ext.Bytes();
        for (const TStreamRange& r : stream.ranges) {
            const uint8_t* from = nullptr;
            if (r.inExt) {
                from = ext.data() + r.offset;  // inside: ReadGameVersions checked it
            } else {
                if (!fetched) payload(name, base);
                fetched = true;
                if (uint64_t{r.offset} + r.size > base.Bytes().size()) {
                    throw ECorruptFile(kFileCorrupt,
                                       "VERS section: a piece reaches past the end of the first "
                                       "version's stream");
                }
                from = base.Data() + r.offset;
            }
            dest.Write(from, r.size);
        }
        dest.Seek(0, TSeekOrigin::Begin);
    };
}

}  // namespace lh
