/*
 * Turns the VNAM and VERS sections of an EXT stream into versions whose streams are flat lists of
 * ranges. The sections are walked once, in order, and each VERS body is read against the versions
 * finished before it. A piece taken from an earlier version is replaced by that version's own
 * ranges, so a finished range refers to the first version's stream or to EXT, never to a version
 * in between. One budget of stored ranges is shared by all versions of the payload.
 */
#include "payload/game_versions.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/corrupt_file.h"

namespace lh {
namespace {

// The one place the details are formed: the installer carries little text.
[[noreturn]] void Corrupt(const char* what, size_t at) {
    std::string detail = "VERS section: ";
    detail += what;
    detail += " at EXT offset ";
    detail += std::to_string(at);
    throw ECorruptFile(kFileCorrupt, std::move(detail));
}

// Reads a VERS body field by field; at is the EXT offset of the body, for
// the pieces carried in it and for details.
class TBodyReader {
public:
    TBodyReader(std::span<const uint8_t> body, size_t at) : body_(body), at_(at) {}

    const uint8_t* Take(size_t count, const char* what) {
        if (!FitsIn(body_.size(), pos_, count)) Corrupt(what, at_ + pos_);
        const uint8_t* p = body_.data() + pos_;
        pos_ += count;
        return p;
    }
    size_t ExtOffset() const { return at_ + pos_; }

private:
    std::span<const uint8_t> body_;
    size_t at_;
    size_t pos_ = 0;
};

// Adds a range, joined to the last one when it continues it.
void AddRange(TVersionStream& stream, TStreamRange range, size_t& budget, size_t at) {
    // With empty ranges dropped, the start positions in a stream strictly increase, which the
    // search in AddSlice relies on.
    if (range.size == 0) return;
    if (!stream.ranges.empty()) {
        TStreamRange& last = stream.ranges.back();
        // A range at offset 150 joins a last one of offset 100 and size 50 from the same source,
        // and costs no budget.
        if (last.inExt == range.inExt && uint64_t{last.offset} + last.size == range.offset &&
            uint64_t{last.size} + range.size <= UINT32_MAX) {
            last.size += range.size;
            stream.size += range.size;
            return;
        }
    }
    // A piece of a few bytes can repeat an earlier version's whole list, so the section's size
    // alone does not bound the number of ranges.
    if (budget == 0) Corrupt("more pieces than any patch needs", at);
    --budget;
    range.at = static_cast<uint32_t>(stream.size);  // below 2 GiB: checked by the callers
    stream.ranges.push_back(range);
    stream.size += range.size;
}

// The part [offset, offset + size) of an earlier version's stream, as ranges.
void AddSlice(TVersionStream& stream, const TVersionStream& from, uint64_t offset, uint64_t size,
              size_t& budget, size_t at) {
    // The first test keeps the subtraction from wrapping. An empty slice at the very end passes
    // and adds nothing.
    if (offset > from.size || size > from.size - offset) {
        Corrupt("a piece reaches past the end of the version it names", at);
    }
    // The last range that starts at or before offset.
    size_t i = 0;
    // Halves the candidates while ranges[i] starts at or before offset. With starts 0, 10 and 30
    // and offset 12, i goes to 1 and stays there.
    for (size_t n = from.ranges.size(); n > 1;) {
        const size_t half = n / 2;
        if (from.ranges[i + half].at <= offset) i += half;
        n -= half;
    }
    while (size > 0) {
        const TStreamRange& r = from.ranges[i];
        // Only the first range can be entered part way. Offset 12 and size 25 over ranges starting
        // at 10 and 30 take 18 bytes from 2 into the first, then 7 from the start of the next.
        const uint64_t within = offset - r.at;
        const uint64_t n = std::min<uint64_t>(size, r.size - within);
        AddRange(stream,
                 {r.inExt, static_cast<uint32_t>(r.offset + within), static_cast<uint32_t>(n)},
                 budget, at);
        offset += n;
        size -= n;
        ++i;
    }
}

TGameVersion ReadVersion(const TExtSection& section, const std::vector<TGameVersion>& earlier,
                         size_t& budget) {
    TBodyReader body(section.body, section.offset);
    TGameVersion version;
    version.first = false;
    const uint16_t nameLength = LoadU16(body.Take(2, "name length cut short"));
    const uint8_t* name = body.Take(nameLength, "name cut short");
    version.name.assign(name, name + nameLength);
    for (size_t kind = 0; kind < kVersionStreamKinds; ++kind) {
        TVersionStream& stream = version.streams[kind];
        const uint32_t pieces = LoadU32(body.Take(4, "piece count cut short"));
        for (uint32_t p = 0; p < pieces; ++p) {
            const size_t at = body.ExtOffset();
            const uint32_t size = LoadU32(body.Take(4, "piece size cut short"));
            const uint16_t from = LoadU16(body.Take(2, "piece source cut short"));
            if (from == kCarriedPiece) {
                // Taken after the size and source fields and before Take moves on: a piece at EXT
                // offset 100 has its bytes at 106.
                const size_t offset = body.ExtOffset();
                body.Take(size, "carried bytes cut short");
                AddRange(stream, {true, static_cast<uint32_t>(offset), size}, budget, at);
            } else if (from == 0) {
                // The first version has no ranges here to slice, so the piece becomes a direct
                // range of its plain stream, whose real length is not known at this point.
                const uint32_t offset = LoadU32(body.Take(4, "piece offset cut short"));
                if (uint64_t{offset} + size > INT32_MAX) {
                    Corrupt("a piece reaches past 2 GiB", at);
                }
                AddRange(stream, {false, offset, size}, budget, at);
            } else if (from < earlier.size()) {
                const uint32_t offset = LoadU32(body.Take(4, "piece offset cut short"));
                AddSlice(stream, earlier[from].streams[kind], offset, size, budget, at);
            } else {
                Corrupt("a piece names a version that does not come before it", at);
            }
            // Checked after each piece, so the next one starts at a position that fits
            // TStreamRange::at.
            if (stream.size > INT32_MAX) Corrupt("a stream of 2 GiB or more", at);
        }
    }
    // Bytes behind the DONE stream's pieces are left for later fields.
    return version;
}

}  // namespace

std::vector<TGameVersion> ReadGameVersions(std::span<const uint8_t> ext) {
    // Index 0 is the first version even without a VNAM section, so VERS sections count from 1, as
    // the source field of a piece does.
    std::vector<TGameVersion> versions(1);
    size_t budget = kMaxVersionRanges;
    bool named = false;
    for (const TExtSection& section : ParseExtSections(ext)) {
        if (section.tag == kFirstVersionTag) {
            if (named) Corrupt("a second VNAM section before it", section.offset);
            named = true;
            versions.front().name.assign(section.body.begin(), section.body.end());
        } else if (section.tag == kVersionTag) {
            // ReadVersion returns before push_back can move the list it reads from.
            versions.push_back(ReadVersion(section, versions, budget));
        }
    }
    return versions;
}

std::string VersionLabel(const TGameVersion& version, size_t index) {
    return version.name.empty() ? "version " + std::to_string(index + 1) : version.name;
}

}  // namespace lh
