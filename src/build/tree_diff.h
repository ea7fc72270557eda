// Compares an old and a new game directory and builds the patch content
// from the difference: the DATA stream (records sorted by file name, so that
// identical trees give identical bytes), the CRC list of the old files the
// patch depends on, and a report of what happens to each file.
//
// File names become the installer's form, "\dir\file.ext" in Windows-1250.
// Anything Windows or the record format cannot hold is an error raised
// before any work: a name without a Windows-1250 form or with characters
// Windows forbids, two names that differ only in case, a name longer than a
// record allows, a file of 2 GiB or more. Reads the trees, writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "build/delta.h"
#include "patch/patch_stream_reader.h"

namespace lh::tool {

// A tree that cannot be turned into a patch.
class ETreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TTreeFile {
    std::string name;            // "\dir\file.ext", Windows-1250
    std::string displayName;     // "dir/file.ext", UTF-8, for messages
    std::filesystem::path path;  // where it is on disk
    uint64_t size = 0;
};

// Scans a tree: every regular file below root, sorted by name. Warnings
// (empty directories, which a patch cannot create; names that get close to
// the Windows path limit) are added to warnings.
std::vector<TTreeFile> ScanTree(const std::filesystem::path& root,
                                std::vector<std::string>& warnings);

// The key two names share when Windows takes them for the same file: the
// name with its Windows-1250 letters upper-cased, as Windows compares names.
std::string FoldName(const std::string& name1250);

// Which old files get a CRC entry.
enum class TCrcPolicy : uint8_t {
    Changed,  // every old file the patch changes (the default)
    Read,     // only the files it rebuilds from their old content
    All,      // every file of the old tree
    None,     // no version check
};

struct TTreeOptions {
    bool truncateMissing = false;  // cut files the new tree lacks to zero length
    TCrcPolicy crcPolicy = TCrcPolicy::Changed;
    TDeltaOptions delta;
};

struct TFileReport {
    std::string displayName;
    TFileAction action = TFileAction::Unchanged;
    bool inNewTree = true;   // false: only the old tree has it
    bool truncated = false;  // a file the new tree lacks, cut to zero
    uint64_t oldSize = 0;
    uint64_t newSize = 0;
    size_t recordBytes = 0;  // raw DATA bytes of its records
    size_t estimate = 0;     // estimated compressed size of them
    size_t copiedBytes = 0;
};

struct TPatchContent {
    // The DATA stream: CopyTotal, then the records. Only the in-memory
    // BuildPatchContent fills data; the one with a records sink leaves it
    // empty and the records in the sink.
    std::vector<uint8_t> data;
    uint32_t copyTotal = 0;
    uint64_t dataSize = 0;     // of the whole stream, CopyTotal included
    std::vector<uint8_t> crc;  // the CRC stream
    std::vector<TCrcEntry> crcEntries;
    // Every file the patch writes, as the patch leaves it (a cut file: size 0,
    // CRC 0), in the CRC stream's layout: the DONE stream, which lhpatch
    // verify reads to tell a patched game from an unpatched one.
    std::vector<uint8_t> done;
    std::vector<TCrcEntry> doneEntries;
    std::vector<TFileReport> files;    // every file of either tree, by name
    std::vector<std::string> missing;  // old files the new tree lacks (display names)
    std::vector<std::string> warnings;
    bool empty = true;  // no file changes at all
};

// Compares the trees and builds the patch. Throws ETreeError for trees that
// cannot be patched, and the file layer's errors when a file cannot be read.
TPatchContent BuildPatchContent(const std::filesystem::path& oldRoot,
                                const std::filesystem::path& newRoot,
                                const TTreeOptions& options = {});

// The same with the records (DATA without its leading CopyTotal) written to
// records as each file is done, so that they need not be held: content.data
// stays empty, content.copyTotal and content.dataSize say the rest.
TPatchContent BuildPatchContent(const std::filesystem::path& oldRoot,
                                const std::filesystem::path& newRoot, const TTreeOptions& options,
                                TByteSink& records);

// Reads a whole file; throws ETreeError naming it when that fails.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

}  // namespace lh::tool
