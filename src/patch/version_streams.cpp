/*
 * Builds a further game version's streams from ranges of bytes that lie in EXT or in the first
 * version's stream of the same kind. LoadGameVersions fills the TPayloadVersions that the other
 * functions read, so it runs first. VersionFetch then joins the ranges in memory, while
 * OpenVersionStream returns a source that copies only for reads spanning ranges.
 */
#include "patch/version_streams.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/corrupt_file.h"

namespace lh {

void LoadGameVersions(const TStreamFetch& fetch, TPayloadVersions& versions) {
    // A fetch that finds no stream leaves its target untouched, so an EXT from an earlier load
    // would otherwise remain.
    versions.ext.Clear();
    fetch("EXT", versions.ext);
    versions.list = ReadGameVersions(versions.ext.Bytes());
}

TStreamFetch VersionFetch(const TStreamFetch& payload, const TPayloadVersions& versions,
                          size_t index) {
    const TGameVersion& version = versions.list.at(index);
    if (version.first) return payload;
    // The fetch copies payload but refers to versions and its list element: reloading the list
    // leaves it dangling.
    return [payload, &versions, &version](const std::string& name, TMemoryStream& dest) {
        size_t kind = 0;
        while (kind < kVersionStreamKinds && name != kVersionStreamNames[kind]) ++kind;
        if (kind == kVersionStreamKinds) {
            payload(name, dest);
            return;
        }
        const TVersionStream& stream = version.streams[kind];
        // Leaves dest untouched, just as a missing stream does.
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
                // Set even if nothing arrived, so a missing stream is asked for once; its empty
                // base then fails the check below.
                fetched = true;
                // Summed in 64 bits: offset 0xFFFFFFF0 plus size 0x20 gives 0x100000010 and is
                // refused, where 32 bits would wrap to 0x10.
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

namespace {

[[noreturn]] void PastFirstStream() {
    throw ECorruptFile(kFileCorrupt,
                       "VERS section: a piece reaches past the end of the first version's stream");
}

// The ranges one after another, each read from EXT or from the first
// version's stream; a read that spans ranges is gathered into a buffer.
class TVersionSource final : public TStreamSource {
public:
    TVersionSource(std::span<const uint8_t> ext, const TVersionStream& stream,
                   std::unique_ptr<TStreamSource> first)
        : ext_(ext), stream_(stream), first_(std::move(first)) {
        // Checking every range here lets From index without checks. A null first is accepted as
        // long as all ranges lie in EXT.
        for (const TStreamRange& r : stream_.ranges) {
            if (r.inExt) {
                if (uint64_t{r.offset} + r.size > ext_.size()) PastFirstStream();
            } else if (!first_ || uint64_t{r.offset} + r.size > first_->Size()) {
                PastFirstStream();
            }
        }
    }

    uint64_t Size() const override { return stream_.size; }

    const uint8_t* Bytes(uint64_t offset, size_t count) override {
        const std::vector<TStreamRange>& ranges = stream_.ranges;
        // The last range that starts at or before offset.
        auto it = std::upper_bound(
            ranges.begin(), ranges.end(), offset,
            [](uint64_t at, const TStreamRange& r) { return at < uint64_t{r.at}; });
        // With ranges starting at 0, 100 and 250, offset 120 finds 250 and steps back to 100.
        --it;
        if (offset + count <= uint64_t{it->at} + it->size) return From(*it, offset, count);
        buffer_.resize(count);
        size_t done = 0;
        while (done < count) {
            const uint64_t at = offset + done;
            // With ranges 0-100 and 100-250, 50 bytes at 80 are gathered as 20, then 30.
            const size_t n = static_cast<size_t>(
                std::min<uint64_t>(count - done, uint64_t{it->at} + it->size - at));
            // Copied before the next From, since first_ may reuse its buffer.
            std::memcpy(buffer_.data() + done, From(*it, at, n), n);
            done += n;
            ++it;
        }
        return buffer_.data();
    }

private:
    // count bytes at offset of the version's stream, all inside range r.
    const uint8_t* From(const TStreamRange& r, uint64_t offset, size_t count) {
        // For a range at 100 with offset 4000, stream offset 120 becomes 4020.
        const uint64_t inRange = r.offset + (offset - r.at);
        return r.inExt ? ext_.data() + inRange : first_->Bytes(inRange, count);
    }

    // A view into versions.ext, which must stay unchanged while this source lives.
    std::span<const uint8_t> ext_;
    const TVersionStream& stream_;
    std::unique_ptr<TStreamSource> first_;
    std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<TStreamSource> OpenVersionStream(const TPayloadVersions& versions,
                                                 const TVersionStream& stream,
                                                 std::unique_ptr<TStreamSource> first) {
    // The constructor checks the ranges, so damage throws here, before any read.
    return std::make_unique<TVersionSource>(versions.ext.Bytes(), stream, std::move(first));
}

}  // namespace lh
