/*
 * Plans how each game version after the first stores its CRC, DATA and DONE streams, then writes
 * the result as EXT sections. The constructor cuts the streams into units, finds earlier copies
 * through a CRC index and settles the pieces and the body size of each version. WriteBody later
 * replays that plan, so it must put out exactly the bytes the constructor counted. The streams are
 * read while planning and again while writing, so they must not change in between. The sections
 * from Parts call back into the TVersionSections object, which must stay alive and in place until
 * they are written.
 */
#include "build/version_sections.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "base/byte_order.h"
#include "patch/crc.h"
#include "patch/patch_stream_reader.h"
#include "payload/game_versions.h"

namespace lh::tool {
namespace {

// Streams are read 64 KiB at a time, so a large unit never has to be held in memory whole.
constexpr size_t kChunk = size_t{1} << 16;
// A unit shorter than this is carried unless it continues a range: a piece
// that names a range takes 10 bytes.
constexpr uint32_t kShortestShared = 16;

struct TUnit {
    uint64_t offset = 0;
    uint32_t size = 0;
};

// The register starts at all ones, runs on across the chunks and is inverted at the end, so the
// chunk size has no effect on the result.
uint32_t CrcOf(TDataSource& source, TUnit unit) {
    std::vector<uint8_t> buffer(std::min<size_t>(unit.size, kChunk));
    uint32_t reg = 0xFFFFFFFFu;
    for (uint64_t done = 0; done < unit.size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, unit.size - done));
        source.Read(unit.offset + done, buffer.data(), n);
        reg = CrcUpdate(reg, buffer.data(), n);
        done += n;
    }
    return ~reg;
}

// Settles whether two units that share a key are really equal, since different bytes can have the
// same CRC. It stops at the first chunk that differs.
bool SameBytes(TDataSource& a, uint64_t atA, TDataSource& b, uint64_t atB, uint32_t size) {
    std::vector<uint8_t> x(std::min<size_t>(size, kChunk)), y(x.size());
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
        a.Read(atA + done, x.data(), n);
        b.Read(atB + done, y.data(), n);
        if (std::memcmp(x.data(), y.data(), n) != 0) return false;
        done += n;
    }
    return true;
}

// The entries of a CRC or DONE stream, each a unit (a cut entry at the end
// too).
std::vector<TUnit> ListUnits(TDataSource& source) {
    std::vector<TUnit> units;
    const uint64_t size = source.Size();
    uint64_t at = 0;
    while (at < size) {
        // With a single byte left there is no length to read, so that byte becomes the last unit.
        uint64_t end = size;
        if (size - at >= 2) {
            uint8_t length[2];
            source.Read(at, length, 2);
            // An entry is a 2-byte length, that many bytes of name and 8 bytes more: length 10
            // gives 2 + 10 + 8 = 20. The minimum ends a cut entry at the end of the stream.
            end = std::min<uint64_t>(size, at + 2 + LoadU16(length) + 8);
        }
        units.push_back({at, static_cast<uint32_t>(end - at)});
        at = end;
    }
    return units;
}

// DATA read by the engine's reader, for the offsets of its file records.
class TSourceStream final : public TStreamSource {
public:
    explicit TSourceStream(TDataSource& source) : source_(source) {}
    uint64_t Size() const override { return source_.Size(); }
    // The returned pointer holds only until the next call, which refills the buffer and may move
    // it.
    const uint8_t* Bytes(uint64_t offset, size_t count) override {
        buffer_.resize(count);
        source_.Read(offset, buffer_.data(), count);
        return buffer_.data();
    }

private:
    TDataSource& source_;
    std::vector<uint8_t> buffer_;
};

// DATA's units: CopyTotal, then each file record with the records after it.
std::vector<TUnit> DataUnits(TDataSource& source) {
    // CopyTotal is a unit of its own, so two versions that differ in it can still share the
    // records of their first file.
    std::vector<uint64_t> starts = {0, 4};
    TSourceStream stream(source);
    TDataReader reader(stream);
    TDataRecord record;
    while (reader.Next(record)) {
        // Offset 4 is in the list from the start, so a file record there must not be added twice.
        if (record.kind == TRecordKind::File && record.start != 4) starts.push_back(record.start);
    }
    // Next ends the loop on a problem as well as at the end of the stream, so only this check
    // tells them apart.
    if (reader.Problem()) {
        throw std::logic_error(std::string("a version's DATA stream does not read back: ") +
                               reader.Problem().what);
    }
    starts.push_back(source.Size());
    std::vector<TUnit> units;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        // A stream with nothing but CopyTotal gives the starts 0, 4, 4; the empty stretch between
        // the last two is dropped.
        if (starts[i + 1] > starts[i]) {
            units.push_back({starts[i], static_cast<uint32_t>(starts[i + 1] - starts[i])});
        }
    }
    return units;
}

struct TPlace {
    uint16_t version = 0;
    uint64_t offset = 0;
};

// The CRC fills the upper half and the size the lower, so units of different sizes never share a
// key: CRC 0x12345678 and size 20 give 0x1234567800000014.
uint64_t Key(uint32_t crc, uint32_t size) { return (uint64_t{crc} << 32) | size; }

}  // namespace

uint64_t ExtSize(const std::vector<TExtPart>& sections) {
    uint64_t size = 0;
    for (const TExtPart& s : sections) size += kExtSectionHeaderSize + s.size;
    return size;
}

// The size goes out ahead of the body, so it has to be right before the body is written. The count
// afterwards catches a mismatch, but by then the bytes are already in out.
void WriteExtSections(const std::vector<TExtPart>& sections, TByteSink& out) {
    for (const TExtPart& s : sections) {
        if (s.size > UINT32_MAX) throw std::length_error("an EXT section of 4 GiB or more");
        uint8_t header[kExtSectionHeaderSize];
        std::memcpy(header, s.tag.data(), 4);
        StoreU32(header + 4, static_cast<uint32_t>(s.size));
        out.Write(header, sizeof header);
        TCountingSink counted(out);
        s.write(counted);
        if (counted.Count() != s.size) {
            throw std::logic_error("an EXT section wrote another size than it declared");
        }
    }
}

TVersionSections::TVersionSections(std::vector<TVersionInput> versions)
    : versions_(std::move(versions)) {
    // A piece names its version in 16 bits, with kCarriedPiece as the mark for carried bytes, so
    // no version number may reach that value.
    if (versions_.size() >= kCarriedPiece) throw std::length_error("too many game versions");
    // Per kind: where each unit's bytes lie in a stream already planned.
    std::unordered_map<uint64_t, std::vector<TPlace>> index[3];
    // Kind 0 is CRC, 1 is DATA and 2 is DONE; WriteBody lists its sources in the same order.
    const auto sourceOf = [this](size_t version, size_t kind) -> TDataSource& {
        const TVersionInput& v = versions_[version];
        return *(kind == 0 ? v.crc : kind == 1 ? v.data : v.done);
    };
    const auto unitsOf = [&](size_t version, size_t kind) {
        TDataSource& source = sourceOf(version, kind);
        return kind == 1 ? DataUnits(source) : ListUnits(source);
    };
    for (size_t kind = 0; kind < 3; ++kind) {
        // The first version gets no plan: its units only fill the index. At least one version must
        // be given.
        for (const TUnit& u : unitsOf(0, kind)) {
            index[kind][Key(CrcOf(sourceOf(0, kind), u), u.size)].push_back({0, u.offset});
        }
    }
    for (size_t k = 1; k < versions_.size(); ++k) {
        TPlan plan;
        TVersionShare share;
        plan.bodySize = 2 + versions_[k].name.size();
        for (size_t kind = 0; kind < 3; ++kind) {
            TDataSource& own = sourceOf(k, kind);
            std::vector<TPiece>& pieces = plan.pieces[kind];
            std::vector<std::pair<uint64_t, TPlace>> carriedUnits;
            for (const TUnit& u : unitsOf(k, kind)) {
                const uint64_t key = Key(CrcOf(own, u), u.size);
                // This points into pieces, so it is read only before a push_back, which may move
                // them.
                const TPiece* last = pieces.empty() ? nullptr : &pieces.back();
                const TPlace* found = nullptr;
                if (const auto it = index[kind].find(key); it != index[kind].end()) {
                    // A place that continues the last range first.
                    for (int pass = 0; pass < 2 && !found; ++pass) {
                        for (const TPlace& p : it->second) {
                            // A last piece of offset 100 and size 40 is continued by a place at
                            // 140 in the same version.
                            const bool continues = last && last->from == p.version &&
                                                   uint64_t{last->offset} + last->size == p.offset;
                            if ((pass == 0) != continues) continue;
                            // Continuing a range costs no bytes, so the first pass takes units of
                            // any size; only a new range has to be worth its 10 bytes.
                            if (pass == 1 && u.size < kShortestShared) continue;
                            if (SameBytes(own, u.offset, sourceOf(p.version, kind), p.offset,
                                          u.size)) {
                                found = &p;
                                break;
                            }
                        }
                    }
                }
                share.size += u.size;
                if (found) {
                    share.shared += u.size;
                    if (last && last->from == found->version &&
                        uint64_t{last->offset} + last->size == found->offset) {
                        pieces.back().size += u.size;
                    } else {
                        pieces.push_back(
                            {found->version, static_cast<uint32_t>(found->offset), u.size});
                    }
                    continue;
                }
                share.carried += u.size;
                carriedUnits.push_back({key, {static_cast<uint16_t>(k), u.offset}});
                // Neighbouring carried units join into one piece and so share one 6-byte head.
                if (last && last->from == kCarriedPiece &&
                    uint64_t{last->offset} + last->size == u.offset) {
                    pieces.back().size += u.size;
                } else {
                    pieces.push_back({kCarriedPiece, static_cast<uint32_t>(u.offset), u.size});
                }
            }
            // A version's own units enter the index only after its stream is planned, so that a
            // range always points to an earlier version.
            for (const auto& [key, place] : carriedUnits) index[kind][key].push_back(place);
            plan.bodySize += 4;
            // A piece takes 4 bytes of size and 2 of version, then a 4-byte offset or the carried
            // bytes: a range of 5000 bytes costs 10, a carried piece of 20 bytes costs 26.
            for (const TPiece& p : pieces)
                plan.bodySize += 6 + (p.from == kCarriedPiece ? p.size : 4);
            share.pieces += pieces.size();
        }
        plans_.push_back(std::move(plan));
        shares_.push_back(share);
    }
}

// The plan of a version sits one place lower than the version, as the first has none. Any change
// to the layout here needs the same change to bodySize in the constructor.
void TVersionSections::WriteBody(size_t version, TByteSink& out) const {
    const TPlan& plan = plans_[version - 1];
    const std::string& name = versions_[version].name;
    std::vector<uint8_t> fields;
    AppendU16(fields, static_cast<uint16_t>(name.size()));
    fields.insert(fields.end(), name.begin(), name.end());
    out.Write(fields);
    const TDataSource* sources[3] = {versions_[version].crc, versions_[version].data,
                                     versions_[version].done};
    std::vector<uint8_t> buffer;
    for (size_t kind = 0; kind < 3; ++kind) {
        fields.clear();
        AppendU32(fields, static_cast<uint32_t>(plan.pieces[kind].size()));
        out.Write(fields);
        for (const TPiece& p : plan.pieces[kind]) {
            fields.clear();
            AppendU32(fields, p.size);
            AppendU16(fields, p.from);
            if (p.from != kCarriedPiece) AppendU32(fields, p.offset);
            out.Write(fields);
            if (p.from != kCarriedPiece) continue;
            // Only the array above adds the const; TVersionInput holds plain pointers, and Read
            // needs a source it may change.
            TDataSource& source = *const_cast<TDataSource*>(sources[kind]);
            for (uint64_t done = 0; done < p.size;) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, p.size - done));
                buffer.resize(n);
                // For a carried piece the offset lies in this version's own stream and is not
                // written out.
                source.Read(p.offset + done, buffer.data(), n);
                out.Write(buffer);
                done += n;
            }
        }
    }
}

std::vector<TExtPart> TVersionSections::Parts() const {
    std::vector<TExtPart> parts;
    const std::string& first = versions_.front().name;
    // The reference is to the string inside versions_, so it outlives this call but not the
    // object.
    parts.push_back({kFirstVersionTag, first.size(), [&first](TByteSink& out) {
                         out.Write(reinterpret_cast<const uint8_t*>(first.data()), first.size());
                     }});
    for (size_t k = 1; k < versions_.size(); ++k) {
        parts.push_back({kVersionTag, plans_[k - 1].bodySize,
                         [this, k](TByteSink& out) { WriteBody(k, out); }});
    }
    return parts;
}

}  // namespace lh::tool
