// Puts an installer together: the stub executable, then the payload made of
// the HEAD, CRC and DATA streams and the DONE stream (every file the patch
// writes, as it leaves it, for lhpatch verify; the installer fetches its
// streams by name and never reads it), compressed (flag 38, LH5) or stored,
// and optionally an Authenticode signature behind it. Before
// anything is written the result is read back the way the installer reads it
// (payload located behind the last section, container loaded and decoded),
// its HEAD and CRC compared with what went in and its DATA replayed against
// the old tree and compared with the new one. Only a result that passes is
// written, to a temporary file in the target's directory that is then renamed
// over the target: a failed build leaves no half-written installer.
//
// Identical inputs give identical bytes: the streams are built in name order
// and nothing depends on time or on the order of directory listings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "tool/project_file.h"
#include "tool/sign.h"
#include "tool/tree_diff.h"

namespace lh::tool {

// Compresses the container into an LH5 bit stream.
using TCompressor = std::function<std::vector<uint8_t>(std::span<const uint8_t>)>;

struct TBuildRequest {
    std::filesystem::path project;
    std::filesystem::path oldDir;
    std::filesystem::path newDir;
    std::filesystem::path output;
    std::filesystem::path stub;         // the stub's file; empty: stubImage
    std::span<const uint8_t> stubImage;  // the stub's bytes when no file is named
    TCompressor compress;  // empty: a stored payload
    TTreeOptions tree;
    // Signing: both files given, or neither (no signature).
    std::string signKey;
    std::string signCert;
    TSignOptions sign;
};

struct TBuildResult {
    TProject project;
    TPatchContent content;
    size_t headSize = 0;
    size_t containerSize = 0;
    size_t payloadSize = 0;  // flag byte included
    size_t stubSize = 0;
    size_t fileSize = 0;  // the installer as written, signature included
    std::vector<std::string> warnings;  // project and tree warnings
};

// Builds and writes the installer. Throws EToolError (or the project's and
// the tree's errors) on any failure, with the output left untouched.
TBuildResult BuildInstaller(const TBuildRequest& request);

// The build report: one line per file with its decision and sizes, the
// files the new tree lacks, the totals.
std::string FormatBuildReport(const TBuildResult& result);

}  // namespace lh::tool
