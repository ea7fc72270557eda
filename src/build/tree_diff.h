// Compares an old and a new game directory and builds the patch content
// from the difference: the DATA stream (records sorted by file name, so that
// identical trees give identical bytes), the CRC list of the old files the
// patch depends on, and a report of what happens to each file.
//
// File names become the installer's form, "\dir\file.ext" in Windows-1250.
// The project's include and exclude rules (path_rules.h) decide which files
// are looked at. What Windows or the format cannot hold matters only for the
// files the patch names (those it writes and those its CRC list names): a
// name without a Windows-1250 form or with characters Windows forbids, a
// path that passes Windows' 259 characters behind the game directory, a
// file of 2 GiB or more. Such a file is an error raised before any file is
// read when the trees' sizes already show it changed, else once the
// comparison shows it; unchanged, excluded and old-only files never stop a
// build. Entries that are no regular file (a FIFO, a socket, a device, a
// link that points nowhere) are skipped and reported. Symbolic links are
// followed: a link stands for what it points to (a directory reached again
// through a link below itself is skipped as a loop). Two names of one tree
// that differ only in case are an error; a file whose name differs from the
// old tree's only in case keeps the old tree's spelling (the format cannot
// rename: the player's file keeps its name) and is reported. Reads the
// trees, writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "build/build_progress.h"
#include "build/delta.h"
#include "build/path_rules.h"
#include "patch/patch_stream_reader.h"

namespace lh::tool {

// A tree that cannot be turned into a patch.
class ETreeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TTreeFile {
    std::string name;            // "\dir\file.ext", Windows-1250 (empty: see problem)
    std::string displayName;     // "dir/file.ext", UTF-8, for messages
    std::filesystem::path path;  // where it is on disk
    uint64_t size = 0;
    // Pairs the file with its counterpart in the other tree: the folded name,
    // or for a name without a Windows-1250 form the display name behind a
    // byte no folded name holds.
    std::string key;
    // Why the patch cannot name this file ("file name 'x': ..."), empty when
    // it can: an error only once the patch must write or list it.
    std::string problem;
    bool link = false;  // reached through a symbolic link
};

// An entry of a tree that the build leaves out.
struct TSkippedEntry {
    std::string displayName;  // "dir/file.ext", a directory with a trailing '/'
    std::string tree;         // "old" or "new"
    std::string reason;       // "excluded by 'Movies/'", "a FIFO", ...
    bool excluded = false;    // by the project's rules (else: no regular file)
};

// Scans a tree: every regular file below root that rules take, sorted by
// name. Warnings (empty directories, which a patch cannot create) are added
// to warnings; entries left out, to skipped when given (their tree named
// treeName). Throws ETreeError for two names that differ only in case.
std::vector<TTreeFile> ScanTree(const std::filesystem::path& root,
                                std::vector<std::string>& warnings, const TPathRules& rules = {},
                                std::vector<TSkippedEntry>* skipped = nullptr,
                                const std::string& treeName = "new");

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

// The length of the game directory that paths are checked with when the
// project names none: "C:\Program Files (x86)\" and a publisher's and a
// game's folder of some 15 characters each.
inline constexpr size_t kDefaultGameDirLength = 60;
// The longest path Windows opens without its long-path prefix (MAX_PATH
// less the terminating zero).
inline constexpr size_t kMaxWindowsPath = 259;

struct TTreeOptions {
    bool truncateMissing = false;  // cut files the new tree lacks to zero length
    TCrcPolicy crcPolicy = TCrcPolicy::Changed;
    TDeltaOptions delta;
    TPathRules rules;  // which files of the trees are looked at
    // The game directory's expected length in characters: a name the patch
    // names must fit behind it in kMaxWindowsPath.
    size_t gameDirLength = kDefaultGameDirLength;
    TBuildProgress* progress = nullptr;  // told of the comparing and the deltas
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
    std::string note;  // a case-only rename, a followed link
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
    std::vector<TFileReport> files;      // every file of either tree, by name
    std::vector<std::string> missing;    // old files the new tree lacks (display names)
    std::vector<TSkippedEntry> skipped;  // entries of either tree left out
    size_t caseRenames = 0;              // files named in other case in the new tree
    std::vector<std::string> warnings;
    bool empty = true;  // no file changes at all
    // The largest old file the patch changes, and the memory goal of the
    // build it sets (MemoryGoal): the files are planned on several threads,
    // as many at once as the goal leaves room for.
    uint64_t largestChangedOld = 0;
    uint64_t memoryGoal = 0;
};

// The memory a build is held to: twice the largest old file it changes
// (mapped while its index is built, and beside it the index or the new
// file), and 512 MiB for the rest (the compressor's jobs, small files).
uint64_t MemoryGoal(uint64_t largestChangedOld);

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
