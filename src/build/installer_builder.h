// Puts an installer together: the stub executable, then the payload made of
// the EXT stream (the container's checksum), the HEAD, CRC and DATA streams
// and the DONE stream (every file the patch writes, as it leaves it, for
// lhpatch verify; the installer fetches its streams by name and never reads
// it), compressed (flag 38, LH5) or stored, and optionally an Authenticode
// signature behind it.
//
// Nothing is held whole that grows with the patch: the DATA records go to a
// temporary file beside the target (TARGET.lhpatch-data) as each file is
// done, the container is summed from it for the checksum, then streamed from
// it through the compressor into a second temporary file (TARGET.lhpatch-tmp),
// and that file is read back the way the installer reads it (payload located
// behind the last section, decoded in pieces, its checksum checked) and
// compared byte for byte with the container built;
// the DATA records are replayed from their file against the old tree and
// every file that comes out is compared with the new tree by size and
// CRC-32. Only a result that passes is renamed over the target; both
// temporary files are removed on every way out: a failed build leaves no
// half-written installer.
//
// Identical inputs give identical bytes: the streams are built in name order
// and nothing depends on time or on the order of directory listings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "build/build_files.h"
#include "build/build_progress.h"
#include "build/project_file.h"
#include "build/sign.h"
#include "build/tree_diff.h"
#include "build/version_sections.h"
#include "lh5/encode/lh5_encoder.h"

namespace lh::tool {

// Compresses the container into an LH5 bit stream, taking the container in
// pieces and handing the bit stream on to a sink as it goes.
class TCompressor {
public:
    virtual ~TCompressor() = default;
    virtual void Write(const uint8_t* data, size_t size) = 0;
    // After the last piece: writes the rest of the bit stream.
    virtual void Finish() = 0;
};

// Makes a compressor for a container of totalSize bytes that writes to out
// and holds no more than about memoryBudget bytes for itself.
using TCompressorFactory = std::function<std::unique_ptr<TCompressor>(
    uint64_t totalSize, size_t memoryBudget, TByteSink& out)>;

// The payload's LH5 encoder, streaming (TLh5StreamEncoder): as many parse
// jobs at once as the memory budget allows, at most threads of them (0: one
// per processor). The bytes are the same for every count.
TCompressorFactory Lh5Compressor(TLh5Level level, unsigned threads = 0);

// A compressor of one whole buffer: holds the container and compresses it at
// Finish (for tests, and compressors that have no streaming form).
TCompressorFactory WholeBufferCompressor(
    const std::function<std::vector<uint8_t>(std::span<const uint8_t>)>& compress);

struct TBuildResult;

struct TBuildRequest {
    std::filesystem::path project;
    // The first game version's old tree: its streams are the plain CRC,
    // DATA and DONE. Empty: the project's [[versions]] give every old tree.
    std::filesystem::path oldDir;
    // Further game versions' old trees, checked in this order after the
    // first; each against the one new tree.
    std::vector<std::filesystem::path> moreOld;
    std::filesystem::path newDir;
    std::filesystem::path output;
    // Further files the build writes (the report), with their option's name:
    // checked against the old trees when the project gives them (the caller
    // checks them against the trees it names).
    std::vector<std::pair<std::filesystem::path, std::string>> moreOutputs;
    std::filesystem::path stub;          // the stub's file; empty: stubImage
    std::span<const uint8_t> stubImage;  // the stub's bytes when no file is named
    TCompressorFactory compress;         // empty: a stored payload
    TTreeOptions tree;
    // Signing: both files given, or neither (no signature).
    std::string signKey;
    std::string signCert;
    TSignOptions sign;
    // Trees that hold the same files are an error unless this is set: such
    // an installer would "succeed" on any game directory.
    bool allowEmpty = false;
    // Called once the installer has passed its read-back, before it is
    // renamed over the output (the build report is written here): what it
    // throws leaves the output as it was and no temporary file behind.
    std::function<void(const TBuildResult&)> beforeRename;
    TBuildProgress* progress = nullptr;  // told of each phase and its bytes
};

// A game version of the installer: its name, its old tree and (for all but
// the first, whose content is TBuildResult::content) its patch.
struct TBuiltVersion {
    std::string name;  // Windows-1250
    std::filesystem::path oldDir;
    TPatchContent content;  // further versions only
    TVersionShare share;    // further versions only: what its section carries
};

struct TBuildResult {
    TProject project;
    TPatchContent content;  // the first version's
    // Every game version in the order the installer checks them; one, named
    // after its folder, for an installer of one version.
    std::vector<TBuiltVersion> versions;
    // The payload names its versions (VNAM, VERS): more than one, or the
    // project names them.
    bool versionSections = false;
    size_t extSize = 0;  // the EXT stream (0: none)
    size_t headSize = 0;
    size_t containerSize = 0;
    size_t payloadSize = 0;  // flag byte included
    size_t stubSize = 0;
    size_t fileSize = 0;                // the installer as written, signature included
    size_t largestFile = 0;             // of either tree
    size_t compressorBudget = 0;        // what the compressor was allowed to hold
    uint64_t peakMemory = 0;            // the process's peak, when the caller measured it
    std::vector<std::string> warnings;  // project and tree warnings
};

// Builds and writes the installer. The output is checked before anything is
// read (output_check.h: no directory, not inside either tree, its directory
// there). Throws EToolError (or the project's and the tree's errors) on any
// failure, with the output left untouched; messages name the output, never
// its temporary files.
TBuildResult BuildInstaller(const TBuildRequest& request);

// The build report: one line per file with its decision and sizes, the
// files the new tree lacks, the totals.
std::string FormatBuildReport(const TBuildResult& result);

}  // namespace lh::tool
