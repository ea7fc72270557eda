#include "build/tree_diff.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <map>
#include <optional>

#include "build/patch_stream_writer.h"
#include "patch/crc.h"
#include "patch/patch_stream_reader.h"
#include "payload/text_cp1250.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

constexpr size_t kPathWarnLength = 200;  // leaves room for the game directory under MAX_PATH
constexpr uint64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

std::vector<uint8_t> EncodeCrcStream(const std::vector<TCrcEntry>& entries) {
    TCrcWriter writer;
    for (const TCrcEntry& e : entries) writer.Add(e.name, e.size, e.crc);
    return writer.Bytes();
}

// Converts one path component, or throws naming the whole path.
std::string ConvertComponent(const std::string& utf8, const std::string& display) {
    TCodePageFault fault{};
    const std::optional<std::string> converted = Utf8ToCp1250(utf8, &fault);
    if (!converted) {
        throw ETreeError("file name '" + display + "': " + DescribeCodePageFault(fault));
    }
    for (const char c : *converted) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            throw ETreeError(
                "file name '" + display + "': Windows does not allow the character " +
                (b < 0x20 ? "with code " + std::to_string(b) : "'" + std::string(1, c) + "'") +
                " in names");
        }
    }
    if (converted->back() == '.' || converted->back() == ' ') {
        throw ETreeError("file name '" + display +
                         "': Windows drops a trailing dot or space from names");
    }
    if (IsReservedDeviceName(*converted)) {
        throw ETreeError("file name '" + display + "': '" + utf8 + "' is a device name on Windows");
    }
    return *converted;
}

// One regular file of a tree at rel (display: rel for messages), its name in
// the installer's form checked against what Windows and the records allow.
TTreeFile ScanFile(const fs::directory_entry& entry, const fs::path& rel,
                   const std::string& display, std::vector<std::string>& warnings) {
    TTreeFile file;
    file.displayName = display;
    file.path = entry.path();
    for (const fs::path& component : rel) {
        file.name += '\\';
        file.name += ConvertComponent(PathText(component), display);
    }
    if (const char* unsafe = UnsafeNameReason(file.name)) {
        throw ETreeError("file name '" + display + "': " + unsafe);
    }
    if (file.name.size() > kMaxRecordName) {
        throw ETreeError("file name '" + display + "' is longer than " +
                         std::to_string(kMaxRecordName) + " bytes");
    }
    if (file.name.size() > kPathWarnLength) {
        warnings.push_back("file name '" + display + "' is " + std::to_string(file.name.size()) +
                           " characters long; with the game directory in front it may pass "
                           "the 259 characters Windows allows in a path");
    }
    std::error_code ec;
    file.size = entry.file_size(ec);
    if (ec) throw ETreeError("cannot read the size of '" + display + "': " + ec.message());
    if (file.size > kMaxFileSize) {
        throw ETreeError("'" + display + "' is " + std::to_string(file.size) +
                         " bytes; a patch holds files up to 2 GiB - 1");
    }
    return file;
}

// Two names of one tree that differ only in case, which Windows cannot hold
// both of: an error naming the first two.
void CheckCaseClashes(const std::vector<TTreeFile>& files) {
    std::map<std::string, const TTreeFile*> seen;
    for (const TTreeFile& f : files) {
        const auto [pos, inserted] = seen.emplace(FoldName(f.name), &f);
        if (!inserted) {
            throw ETreeError("'" + pos->second->displayName + "' and '" + f.displayName +
                             "' differ only in case; Windows cannot hold both");
        }
    }
}

// An old and a new file Windows sees as one; either may be missing.
struct TPair {
    const TTreeFile* oldFile = nullptr;
    const TTreeFile* newFile = nullptr;
};

// Both trees by folded name: the pairs Windows sees as one file.
std::map<std::string, TPair> PairByFoldedName(const std::vector<TTreeFile>& oldFiles,
                                              const std::vector<TTreeFile>& newFiles) {
    std::map<std::string, TPair> pairs;
    for (const TTreeFile& f : oldFiles) pairs[FoldName(f.name)].oldFile = &f;
    for (const TTreeFile& f : newFiles) pairs[FoldName(f.name)].newFile = &f;
    return pairs;
}

// The engine keeps a rebuilt file's previous content under its name plus
// ".TempPBF" and deletes such files: a game file of that name would be lost
// or locked. Such a name in the new tree is an error, in the old one a
// warning.
void CheckOldCopyNames(const std::vector<TTreeFile>& oldFiles,
                       const std::vector<TTreeFile>& newFiles, std::vector<std::string>& warnings) {
    const std::string oldCopySuffix = FoldName(kOldCopySuffix);
    const auto isOldCopyName = [&](const std::string& name) {
        const std::string folded = FoldName(name);
        return folded.size() >= oldCopySuffix.size() &&
               folded.compare(folded.size() - oldCopySuffix.size(), oldCopySuffix.size(),
                              oldCopySuffix) == 0;
    };
    for (const TTreeFile& f : newFiles) {
        if (isOldCopyName(f.name)) {
            throw ETreeError("'" + f.displayName +
                             "': names ending in .TempPBF are the "
                             "installer's own for the old copies of rebuilt files");
        }
    }
    for (const TTreeFile& f : oldFiles) {
        if (isOldCopyName(f.name)) {
            warnings.push_back("'" + f.displayName +
                               "' in the old tree looks like the "
                               "leftover of a failed patch run");
        }
    }
}

// Every directory the files lie in, by folded name, with a file inside it.
std::map<std::string, const TTreeFile*> DirectoriesOf(const std::vector<TTreeFile>& files) {
    std::map<std::string, const TTreeFile*> dirs;
    for (const TTreeFile& f : files) {
        const std::string folded = FoldName(f.name);
        for (size_t at = folded.find('\\', 1); at != std::string::npos;
             at = folded.find('\\', at + 1)) {
            dirs.emplace(folded.substr(0, at), &f);
        }
    }
    return dirs;
}

// The format can neither delete a file nor remove a directory, so a name
// that is a file in one tree and a directory in the other cannot be patched.
void CheckFileDirectoryClashes(const std::map<std::string, TPair>& pairs,
                               const std::vector<TTreeFile>& oldFiles,
                               const std::vector<TTreeFile>& newFiles) {
    const auto oldDirs = DirectoriesOf(oldFiles);
    const auto newDirs = DirectoriesOf(newFiles);
    for (const auto& [key, pair] : pairs) {
        if (const auto d = newDirs.find(key); pair.oldFile && d != newDirs.end()) {
            throw ETreeError("'" + pair.oldFile->displayName +
                             "' is a file in the old tree and a "
                             "directory in the new one (for '" +
                             d->second->displayName + "'); a patch cannot delete the file");
        }
        if (const auto d = oldDirs.find(key); pair.newFile && d != oldDirs.end()) {
            throw ETreeError("'" + pair.newFile->displayName +
                             "' is a file in the new tree and a "
                             "directory in the old one (holding '" +
                             d->second->displayName + "'); a patch cannot remove the directory");
        }
    }
}

// The pairs in the order of their names as the patch spells them.
std::vector<TPair> InNameOrder(const std::map<std::string, TPair>& pairs) {
    std::vector<TPair> ordered;
    ordered.reserve(pairs.size());
    for (const auto& [key, pair] : pairs) ordered.push_back(pair);
    std::sort(ordered.begin(), ordered.end(), [](const TPair& a, const TPair& b) {
        const std::string& an = a.newFile ? a.newFile->name : a.oldFile->name;
        const std::string& bn = b.newFile ? b.newFile->name : b.oldFile->name;
        return an < bn;
    });
    return ordered;
}

// Whether the CRC list names an old file the patch treats with action.
bool ListsOldFile(TCrcPolicy policy, TFileAction action) {
    switch (policy) {
        case TCrcPolicy::Changed:
            return action != TFileAction::Unchanged;
        case TCrcPolicy::Read:
            return action == TFileAction::Rebuild;
        case TCrcPolicy::All:
            return true;
        case TCrcPolicy::None:
            break;
    }
    return false;
}

// A file of the new tree: planned against its old file (if any) and its
// records written to out. oldCrc gets the old file's CRC when it was taken
// while the file was mapped.
TFilePlan PlanNewFile(const TPair& pair, const TTreeOptions& options, TCountingSink& out,
                      TFileReport& report, TPatchContent& content,
                      std::optional<uint32_t>& oldCrc) {
    TFilePlan plan;
    report.displayName = pair.newFile->displayName;
    report.newSize = pair.newFile->size;
    if (pair.oldFile && pair.oldFile->size == pair.newFile->size &&
        SameFileContent(pair.oldFile->path, pair.newFile->path)) {
        plan.action = TFileAction::Unchanged;
        return plan;
    }
    // Both files are mapped, not read: an unchanged pair is compared a block
    // at a time, and the delta lets the new file's pages go behind its
    // search while the old file's index is held.
    const TMappedFile newFile(pair.newFile->path);
    const std::span<const uint8_t> newData = newFile.Bytes();
    if (newData.size() != pair.newFile->size) {
        throw ETreeError("'" + pair.newFile->displayName + "' changed while it was read");
    }
    TDeltaOptions delta = options.delta;
    delta.releaseNew = [&newFile](size_t upTo) { newFile.Release(upTo); };
    if (pair.oldFile) {
        const TMappedFile oldFile(pair.oldFile->path);
        const std::span<const uint8_t> oldSpan = oldFile.Bytes();
        plan = PlanFile(pair.newFile->name, &oldSpan, newData, delta);
        // While it is mapped, for the CRC list when the policy lists it.
        if (options.crcPolicy != TCrcPolicy::None &&
            (options.crcPolicy != TCrcPolicy::Read || plan.action == TFileAction::Rebuild)) {
            oldCrc = Crc32Of(oldSpan);
        }
    } else {
        plan = PlanFile(pair.newFile->name, nullptr, newData, delta);
    }
    const uint64_t before = out.Count();
    AppendFileRecords(out, pair.newFile->name, plan, newData);
    report.recordBytes = static_cast<size_t>(out.Count() - before);
    if (plan.action != TFileAction::Unchanged) {
        content.doneEntries.push_back(
            {pair.newFile->name, static_cast<int32_t>(newData.size()), Crc32Of(newData)});
    }
    return plan;
}

// A file only the old tree has: reported missing, and cut to zero length
// when the options ask for it.
TFilePlan PlanMissingFile(const TTreeFile& oldFile, const TTreeOptions& options, TCountingSink& out,
                          TFileReport& report, TPatchContent& content) {
    TFilePlan plan;
    report.displayName = oldFile.displayName;
    report.inNewTree = false;
    content.missing.push_back(oldFile.displayName);
    if (options.truncateMissing && oldFile.size > 0) {
        plan.action = TFileAction::Replace;  // to zero length: no write record
        const uint64_t before = out.Count();
        AppendFileRecords(out, oldFile.name, plan, {});
        report.recordBytes = static_cast<size_t>(out.Count() - before);
        report.truncated = true;
        content.doneEntries.push_back({oldFile.name, 0, 0});
    }
    return plan;
}

// One pair into the patch: its records, its report, its CRC entry.
void AddPair(const TPair& pair, const TTreeOptions& options, TCountingSink& out,
             TPatchContent& content, uint64_t& copyTotal) {
    TFileReport report;
    std::optional<uint32_t> oldCrc;
    if (pair.oldFile) report.oldSize = pair.oldFile->size;
    const TFilePlan plan = pair.newFile
                               ? PlanNewFile(pair, options, out, report, content, oldCrc)
                               : PlanMissingFile(*pair.oldFile, options, out, report, content);
    report.action = plan.action;
    if (plan.action != TFileAction::Unchanged) {
        content.empty = false;
        report.estimate =
            plan.action == TFileAction::Rebuild ? plan.rebuildEstimate : plan.replaceEstimate;
        report.copiedBytes = CopiedBytes(plan.ops);
        copyTotal += report.copiedBytes;
    }
    if (pair.oldFile && ListsOldFile(options.crcPolicy, plan.action)) {
        content.crcEntries.push_back({pair.oldFile->name, static_cast<int32_t>(pair.oldFile->size),
                                      oldCrc ? *oldCrc : FileCrc32Of(pair.oldFile->path)});
    }
    content.files.push_back(std::move(report));
}

// After the last pair: a record for a patch that changes nothing, the size
// limits, the CRC and DONE streams.
void FinishContent(TCountingSink& out, uint64_t copyTotal, TPatchContent& content) {
    if (content.empty) {
        // A record stream must not be empty; a lone skipped record changes nothing.
        PutTag(out, kTagSkip);
        content.warnings.push_back("the trees hold the same files: the patch changes nothing");
    }
    // The installer counts progress in int32: copies plus the stream itself.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (copyTotal > limit || out.Count() + 4 > limit - copyTotal) {
        throw ETreeError("the patch is too large: its records and copies pass 2 GiB - 1 bytes");
    }
    content.copyTotal = static_cast<uint32_t>(copyTotal);
    content.dataSize = 4 + out.Count();
    content.crc = EncodeCrcStream(content.crcEntries);
    content.done = EncodeCrcStream(content.doneEntries);
}

}  // namespace

std::string FoldName(const std::string& name1250) {
    std::string folded = name1250;
    for (char& c : folded) c = static_cast<char>(Cp1250ToUpper(static_cast<unsigned char>(c)));
    return folded;
}

std::vector<TTreeFile> ScanTree(const fs::path& root, std::vector<std::string>& warnings) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        throw ETreeError("'" + PathText(root) + "' is not a directory");
    }
    std::vector<TTreeFile> files;
    std::vector<std::string> emptyDirs;
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) throw ETreeError("cannot read '" + PathText(root) + "': " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) throw ETreeError("cannot read '" + PathText(root) + "': " + ec.message());
        const fs::path rel = it->path().lexically_relative(root);
        const std::string display = PathText(rel.generic_string());
        if (it->is_directory(ec)) {
            if (fs::is_empty(it->path(), ec)) emptyDirs.push_back(display);
            continue;
        }
        if (!it->is_regular_file(ec)) {
            throw ETreeError("'" + display + "' is neither a file nor a directory");
        }
        files.push_back(ScanFile(*it, rel, display, warnings));
    }
    for (const std::string& dir : emptyDirs) {
        warnings.push_back("empty directory '" + dir +
                           "' is left out: a patch creates "
                           "directories only for the files in them");
    }
    std::sort(files.begin(), files.end(),
              [](const TTreeFile& a, const TTreeFile& b) { return a.name < b.name; });
    CheckCaseClashes(files);
    return files;
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ETreeError("cannot open '" + PathText(path) + "'");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) throw ETreeError("cannot read '" + PathText(path) + "'");
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (!data.empty() &&
        !in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
        throw ETreeError("cannot read '" + PathText(path) + "'");
    }
    return data;
}

TPatchContent BuildPatchContent(const fs::path& oldRoot, const fs::path& newRoot,
                                const TTreeOptions& options) {
    std::vector<uint8_t> records;
    TVectorSink sink(records);
    TPatchContent content = BuildPatchContent(oldRoot, newRoot, options, sink);
    TVectorSink data(content.data);
    PutCopyTotal(data, static_cast<int32_t>(content.copyTotal));
    data.Write(records);
    return content;
}

TPatchContent BuildPatchContent(const fs::path& oldRoot, const fs::path& newRoot,
                                const TTreeOptions& options, TByteSink& records) {
    TPatchContent content;
    std::vector<std::string> oldWarnings;
    const std::vector<TTreeFile> oldFiles = ScanTree(oldRoot, oldWarnings);
    const std::vector<TTreeFile> newFiles = ScanTree(newRoot, content.warnings);
    const std::map<std::string, TPair> pairs = PairByFoldedName(oldFiles, newFiles);
    CheckOldCopyNames(oldFiles, newFiles, content.warnings);
    CheckFileDirectoryClashes(pairs, oldFiles, newFiles);

    uint64_t copyTotal = 0;
    TCountingSink out(records);  // its count: the records written so far
    for (const TPair& pair : InNameOrder(pairs)) AddPair(pair, options, out, content, copyTotal);
    FinishContent(out, copyTotal, content);
    return content;
}

}  // namespace lh::tool
