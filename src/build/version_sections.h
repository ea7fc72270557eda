// The EXT sections of an installer that serves several game versions
// (payload/game_versions.h): VNAM names the first version, whose streams are
// the plain CRC, DATA and DONE; one VERS section per further version carries
// its name and its three streams as pieces.
//
// What a further version shares with an earlier one is not carried again:
// its streams are cut into units (a CRC or DONE entry; DATA's CopyTotal and
// the records of one file, from its file record to the next), and a unit whose
// bytes an earlier version's stream holds becomes a range of that stream;
// runs of such units that follow each other in the earlier stream become one
// range. The records of a file are the same for two versions whenever the
// patch writes it alike (a file replaced whole, or an old file the versions
// hold alike), so the new content is mostly carried once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "build/build_files.h"
#include "build/patch_replay.h"
#include "payload/ext_stream.h"

namespace lh::tool {

// An EXT section whose body is written when the container is.
struct TExtPart {
    TExtTag tag{};
    uint64_t size = 0;
    std::function<void(TByteSink&)> write;
};

// The EXT container part of sections, in order (each behind its tag and
// size); nothing when there are none.
uint64_t ExtSize(const std::vector<TExtPart>& sections);
void WriteExtSections(const std::vector<TExtPart>& sections, TByteSink& out);

// One version's streams as the build wrote them; the sources must outlive
// the sections.
struct TVersionInput {
    std::string name;  // Windows-1250
    TDataSource* crc = nullptr;
    TDataSource* data = nullptr;  // CopyTotal, then the records
    TDataSource* done = nullptr;
};

// What a further version's streams take in its section.
struct TVersionShare {
    uint64_t size = 0;     // of its three streams together
    uint64_t carried = 0;  // bytes carried in its section
    uint64_t shared = 0;   // bytes that are ranges of an earlier version's streams
    size_t pieces = 0;
};

class TVersionSections {
public:
    // versions[0] is the first version. Reads every stream once, and the units
    // that may be shared once more to compare them.
    explicit TVersionSections(std::vector<TVersionInput> versions);

    // VNAM, then one VERS section per further version.
    std::vector<TExtPart> Parts() const;
    // For each further version (versions[1] first).
    const std::vector<TVersionShare>& Shares() const { return shares_; }

private:
    struct TPiece {
        uint16_t from = 0;    // a version, or kCarriedPiece
        uint32_t offset = 0;  // in that version's stream, or in this one's for carried bytes
        uint32_t size = 0;
    };
    struct TPlan {
        std::vector<TPiece> pieces[3];
        uint64_t bodySize = 0;
    };
    void WriteBody(size_t version, TByteSink& out) const;

    std::vector<TVersionInput> versions_;
    std::vector<TPlan> plans_;  // for versions_[1] on
    std::vector<TVersionShare> shares_;
};

}  // namespace lh::tool
