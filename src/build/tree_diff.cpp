#include "build/tree_diff.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/parallel_for.h"
#include "build/build_files.h"
#include "build/match_index.h"
#include "build/patch_stream_writer.h"
#include "patch/crc.h"
#include "patch/patch_stream_reader.h"
#include "payload/text_cp1250.h"
#include "toolbase/tool_error.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

std::vector<uint8_t> EncodeCrcStream(const std::vector<TCrcEntry>& entries) {
    TCrcWriter writer;
    for (const TCrcEntry& e : entries) writer.Add(e.name, e.size, e.crc);
    return writer.Bytes();
}

// One path component in Windows-1250, or why it cannot be one (the message
// names the whole path).
std::optional<std::string> ConvertComponent(const std::string& utf8, const std::string& display,
                                            std::string& problem) {
    TCodePageFault fault{};
    std::optional<std::string> converted = Utf8ToCp1250(utf8, &fault);
    if (!converted) {
        problem = "file name '" + display + "': " + DescribeCodePageFault(fault);
        return std::nullopt;
    }
    for (const char c : *converted) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            problem =
                "file name '" + display + "': Windows does not allow the character " +
                (b < 0x20 ? "with code " + std::to_string(b) : "'" + std::string(1, c) + "'") +
                " in names";
            return std::nullopt;
        }
    }
    if (converted->back() == '.' || converted->back() == ' ') {
        problem = "file name '" + display + "': Windows drops a trailing dot or space from names";
        return std::nullopt;
    }
    if (IsReservedDeviceName(*converted)) {
        problem = "file name '" + display + "': '" + utf8 + "' is a device name on Windows";
        return std::nullopt;
    }
    return converted;
}

// One regular file of a tree at rel (display: rel for messages), its name in
// the installer's form; what Windows or the records cannot hold is noted as
// its problem.
TTreeFile ScanFile(const fs::path& path, const fs::path& rel, const std::string& display,
                   bool link) {
    TTreeFile file;
    file.displayName = display;
    file.path = path;
    file.link = link;
    for (const fs::path& component : rel) {
        const std::optional<std::string> part =
            ConvertComponent(PathText(component), display, file.problem);
        if (!part) break;
        file.name += '\\';
        file.name += *part;
    }
    if (file.problem.empty()) {
        if (const char* unsafe = UnsafeNameReason(file.name)) {
            file.problem = "file name '" + display + "': " + unsafe;
        } else if (file.name.size() > kMaxRecordName) {
            file.problem = "file name '" + display + "' is longer than " +
                           std::to_string(kMaxRecordName) + " bytes";
        }
    }
    if (!file.problem.empty()) file.name.clear();
    // A byte no folded Windows-1250 name starts with: such a file pairs only
    // with the same name in the other tree.
    file.key = file.problem.empty() ? FoldName(file.name) : "\x01" + display;
    std::error_code ec;
    file.size = fs::file_size(path, ec);
    if (ec) throw ETreeError("cannot read the size of '" + display + "': " + ec.message());
    return file;
}

// What an entry that is no regular file and no directory is, for the report.
std::string KindOf(const fs::file_status& status) {
    switch (status.type()) {
        case fs::file_type::fifo:
            return "a FIFO (named pipe)";
        case fs::file_type::socket:
            return "a socket";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        default:
            break;
    }
    return "no regular file";
}

// The walk of one tree: every directory once, links followed.
struct TScan {
    const fs::path& root;
    const TPathRules& rules;
    std::vector<std::string>& warnings;
    std::vector<TSkippedEntry>* skipped;
    const std::string& treeName;
    std::vector<TTreeFile> files;
    std::vector<std::string> emptyDirs;
    std::vector<fs::path> open;  // the directories being walked, resolved

    void Skip(const std::string& display, const std::string& reason, bool excluded) {
        if (skipped) skipped->push_back({display, treeName, reason, excluded});
    }

    void Walk(const fs::path& dir, const fs::path& relDir) {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            entries.push_back(*it);
        }
        if (ec) throw ETreeError("cannot read '" + PathText(dir) + "': " + ec.message());
        // Directory listings come in any order; the walk does not depend on it.
        std::sort(entries.begin(), entries.end(),
                  [](const fs::directory_entry& a, const fs::directory_entry& b) {
                      return a.path().filename() < b.path().filename();
                  });
        if (entries.empty() && !relDir.empty())
            emptyDirs.push_back(PathText(relDir.generic_string()));
        for (const fs::directory_entry& entry : entries) {
            const fs::path rel = relDir / entry.path().filename();
            const std::string display = PathText(rel.generic_string());
            const bool link = entry.is_symlink(ec);
            const fs::file_status status = entry.status(ec);  // what a link points to
            if (ec || !fs::exists(status)) {
                Skip(display,
                     link ? "a link that points nowhere" : "cannot be read: " + ec.message(),
                     false);
                continue;
            }
            if (fs::is_directory(status)) {
                if (const std::string why = rules.Why(display, true); !why.empty()) {
                    Skip(display + "/", why, true);
                    continue;
                }
                const fs::path resolved = fs::canonical(entry.path(), ec);
                if (!ec && std::find(open.begin(), open.end(), resolved) != open.end()) {
                    Skip(display + "/", "a link to a directory it lies in (a loop)", false);
                    continue;
                }
                open.push_back(ec ? entry.path() : resolved);
                Walk(entry.path(), rel);
                open.pop_back();
                continue;
            }
            if (!fs::is_regular_file(status)) {
                Skip(display, KindOf(status), false);
                continue;
            }
            if (const std::string why = rules.Why(display, false); !why.empty()) {
                Skip(display, why, true);
                continue;
            }
            files.push_back(ScanFile(entry.path(), rel, display, link));
        }
    }
};

// Two names of one tree that differ only in case, which Windows cannot hold
// both of: an error naming the first two.
void CheckCaseClashes(const std::vector<TTreeFile>& files) {
    std::map<std::string, const TTreeFile*> seen;
    for (const TTreeFile& f : files) {
        const auto [pos, inserted] = seen.emplace(f.key, &f);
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
    for (const TTreeFile& f : oldFiles) pairs[f.key].oldFile = &f;
    for (const TTreeFile& f : newFiles) pairs[f.key].newFile = &f;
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
        if (!f.problem.empty()) continue;  // no Windows-1250 name to compare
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

// The name the patch gives a pair: the old tree's spelling where both trees
// have the file (the player's file keeps its name, whatever case the new
// tree spells it in), else the one tree's.
const std::string& NameOf(const TPair& pair) {
    return pair.oldFile ? pair.oldFile->name : pair.newFile->name;
}

// The pairs in the order of their names as the patch spells them.
std::vector<TPair> InNameOrder(const std::map<std::string, TPair>& pairs) {
    std::vector<TPair> ordered;
    ordered.reserve(pairs.size());
    for (const auto& [key, pair] : pairs) ordered.push_back(pair);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TPair& a, const TPair& b) { return NameOf(a) < NameOf(b); });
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

// The checks of a file the patch names (writes, or lists in CRC or DONE):
// a name Windows and the records can hold, a size the records can hold, a
// path that fits behind the game directory.
void CheckNamed(const TTreeFile& f, const TTreeOptions& options) {
    if (!f.problem.empty()) throw ETreeError(f.problem);
    if (f.size > kMaxFileSize) {
        throw ETreeError("'" + f.displayName + "' is " + std::to_string(f.size) +
                         " bytes; a patch holds files up to 2 GiB - 1");
    }
    if (options.gameDirLength + f.name.size() > kMaxWindowsPath) {
        throw ETreeError("'" + f.displayName + "': behind a game directory of " +
                         std::to_string(options.gameDirLength) + " characters its path is " +
                         std::to_string(options.gameDirLength + f.name.size()) +
                         " characters long, more than the " + std::to_string(kMaxWindowsPath) +
                         " Windows allows (the project's [files] game_dir_length sets the "
                         "directory's length)");
    }
}

// What the sizes alone show, before any file is read: a pair whose sizes
// differ (or a new file) is written, so its names and sizes must pass now;
// and each of its new bytes is either copied or carried, behind a file
// record that holds its name, so those sum to a floor of what the installer
// counts in int32 (CopyTotal and the stream).
void CheckBeforeReading(const std::vector<TPair>& pairs, const TTreeOptions& options) {
    uint64_t sure = 4;  // the CopyTotal field
    for (const TPair& pair : pairs) {
        if (pair.newFile && (!pair.oldFile || pair.oldFile->size != pair.newFile->size)) {
            CheckNamed(*pair.newFile, options);
            if (pair.oldFile) CheckNamed(*pair.oldFile, options);
            sure += pair.newFile->size + NameOf(pair).size();
        }
        if (!pair.newFile && options.truncateMissing && pair.oldFile->size > 0) {
            CheckNamed(*pair.oldFile, options);
        }
        if (pair.oldFile && options.crcPolicy == TCrcPolicy::All) {
            CheckNamed(*pair.oldFile, options);
        }
    }
    if (sure > kMaxFileSize) {
        throw ETreeError(
            "the patch would pass 2 GiB - 1 bytes: its new files and those of "
            "another size alone take " +
            std::to_string(sure) +
            " bytes, each copied or carried (exclude some, or split the patch)");
    }
}

// Passes the records on and lets the new file's pages go behind the bytes
// taken from it, in steps of 4 MiB: a created file of a gigabyte is written
// through its mapping, which would otherwise stay resident until it is done.
class TReleasingSink final : public TByteSink {
public:
    TReleasingSink(TByteSink& out, const TMappedFile& file) : out_(out), file_(file) {}
    using TByteSink::Write;
    void Write(const uint8_t* data, size_t size) override {
        const std::span<const uint8_t> bytes = file_.Bytes();
        const bool inFile = !bytes.empty() && std::less_equal<>()(bytes.data(), data) &&
                            std::less_equal<>()(data + size, bytes.data() + bytes.size());
        if (!inFile) {
            out_.Write(data, size);
            return;
        }
        constexpr size_t kStep = size_t{4} << 20;
        while (size > 0) {
            const size_t n = std::min(size, kStep);
            out_.Write(data, n);
            data += n;
            size -= n;
            if (n == kStep) file_.Release(static_cast<size_t>(data - bytes.data()));
        }
    }

private:
    TByteSink& out_;
    const TMappedFile& file_;
};

// What the process holds beside the files' work while they are planned:
// code, libraries, the records file's buffer.
constexpr uint64_t kHeldBesideFiles = uint64_t{16} << 20;

// Pairs done but not yet written hold their new file's mapping: how far the
// planning may run ahead of the writing.
constexpr size_t kPlannedAhead = 256;

// The CRC-32 of a mapped file's content, a step at a time, its pages let go
// behind it.
uint32_t ReleasingCrc32(const TMappedFile& file) {
    const std::span<const uint8_t> data = file.Bytes();
    constexpr size_t kStep = size_t{4} << 20;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t at = 0; at < data.size(); at += kStep) {
        const size_t n = std::min(kStep, data.size() - at);
        crc = CrcUpdate(crc, data.data() + at, n);
        file.Release(at + n);
    }
    return crc ^ 0xFFFFFFFFu;
}

// The pairs of both trees into the patch. The pairs are planned on several
// threads, in name order each as soon as it fits beside the work in flight
// within the memory goal (alone when it does not fit at all), and written in
// name order: the records are the same for every thread count.
class TPairPlanner {
public:
    TPairPlanner(std::vector<TPair> ordered, const TTreeOptions& options, TPatchContent& content)
        : ordered_(std::move(ordered)),
          options_(options),
          content_(content),
          threads_(ThreadCount(options.delta.threads)),
          same_(ordered_.size(), 0),
          planned_(ordered_.size()) {}

    void Run(TCountingSink& out, uint64_t& copyTotal) {
        CompareEqualSizes();
        ParallelFor(
            ordered_.size(), threads_, [this](size_t k) { Plan(k); },
            [&](size_t k) { Write(k, out, copyTotal); });
    }

private:
    struct TPlanned {
        TFilePlan plan;
        std::optional<uint32_t> oldCrc;  // taken while the old file was mapped
        uint32_t newCrc = 0;
        std::unique_ptr<TMappedFile> newFile;
    };

    // Pairs of equal size are compared first, on several threads: which old
    // files change sets the memory goal the delta work is held to.
    void CompareEqualSizes() {
        ParallelFor(ordered_.size(), threads_, [this](size_t k) {
            const TPair& pair = ordered_[k];
            same_[k] = pair.oldFile && pair.newFile && pair.oldFile->size == pair.newFile->size &&
                       SameFileContent(pair.oldFile->path, pair.newFile->path);
        });
        for (size_t k = 0; k < ordered_.size(); ++k) {
            if (ordered_[k].oldFile && ordered_[k].newFile && !same_[k]) {
                content_.largestChangedOld =
                    std::max(content_.largestChangedOld, ordered_[k].oldFile->size);
            }
        }
        content_.memoryGoal = MemoryGoal(content_.largestChangedOld);
        budget_ =
            content_.memoryGoal > kHeldBesideFiles ? content_.memoryGoal - kHeldBesideFiles : 0;
    }

    // What one pair's work holds at its peak (both files' pages, the index,
    // the estimates' buffers).
    uint64_t CostOf(size_t k) const {
        const TPair& pair = ordered_[k];
        if (!pair.newFile || same_[k]) return 0;
        const uint64_t newSize = pair.newFile->size;
        const uint64_t big = options_.delta.indexThreshold;
        const uint64_t oldSize = pair.oldFile ? pair.oldFile->size : 0;
        const uint64_t newPart = newSize < big ? 2 * newSize : newSize;
        if (oldSize == 0) return newPart + (16 << 20);
        if (oldSize < big) return std::max(newPart, 5 * oldSize + oldSize / 2) + (16 << 20);
        return oldSize +
               std::max<uint64_t>(TLongMatchIndex::MemoryFor(static_cast<size_t>(oldSize)),
                                  newSize) +
               (64 << 20);
    }

    // Waits until pair k may start: the pairs before it have started, it does
    // not run too far ahead of the writing, and its cost fits.
    void Admit(size_t k, uint64_t cost) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            admitted_.wait(hold, [&] {
                return nextToAdmit_ == k && k < written_ + kPlannedAhead &&
                       (cost == 0 || inFlight_ == 0 || inFlight_ + cost <= budget_);
            });
            ++nextToAdmit_;
            inFlight_ += cost;
        }
        admitted_.notify_all();
    }

    void Release(uint64_t cost) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            inFlight_ -= cost;
        }
        admitted_.notify_all();
    }

    void Plan(size_t k) {
        const uint64_t cost = CostOf(k);
        Admit(k, cost);
        const TPair& pair = ordered_[k];
        if (!pair.newFile || same_[k]) return;
        try {
            PlanChangedFile(pair, planned_[k]);
        } catch (...) {
            Release(cost);
            throw;
        }
        Release(cost);
    }

    // A new file that differs from its old one (if any). Both files are
    // mapped, not read: the delta lets the new file's pages go behind its
    // search while the old file's index is held.
    void PlanChangedFile(const TPair& pair, TPlanned& result) const {
        CheckNamed(*pair.newFile, options_);
        if (pair.oldFile) CheckNamed(*pair.oldFile, options_);
        const std::string& name = NameOf(pair);
        result.newFile = std::make_unique<TMappedFile>(pair.newFile->path);
        const TMappedFile& newFile = *result.newFile;
        const std::span<const uint8_t> newData = newFile.Bytes();
        if (newData.size() != pair.newFile->size) {
            throw ETreeError("'" + pair.newFile->displayName + "' changed while it was read");
        }
        TDeltaOptions delta = options_.delta;
        delta.releaseNew = [&newFile](size_t upTo) { newFile.Release(upTo); };
        if (pair.oldFile) {
            const TMappedFile oldFile(pair.oldFile->path);
            const std::span<const uint8_t> oldSpan = oldFile.Bytes();
            result.plan = PlanFile(name, &oldSpan, newData, delta);
            // While it is mapped, for the CRC list when the policy lists it.
            if (options_.crcPolicy != TCrcPolicy::None &&
                (options_.crcPolicy != TCrcPolicy::Read ||
                 result.plan.action == TFileAction::Rebuild)) {
                result.oldCrc = Crc32Of(oldSpan);
            }
        } else {
            result.plan = PlanFile(name, nullptr, newData, delta);
        }
        if (result.plan.action != TFileAction::Unchanged) result.newCrc = ReleasingCrc32(newFile);
        newFile.Release(newData.size());
    }

    // A new file's records, its report and DONE entry.
    void WriteNewFile(const TPair& pair, TPlanned& result, TCountingSink& out,
                      TFileReport& report) {
        report.displayName = pair.newFile->displayName;
        report.newSize = pair.newFile->size;
        if (!result.newFile) return;  // unchanged
        const std::span<const uint8_t> newData = result.newFile->Bytes();
        const uint64_t before = out.Count();
        TReleasingSink releasing(out, *result.newFile);
        AppendFileRecords(releasing, NameOf(pair), result.plan, newData);
        report.recordBytes = static_cast<size_t>(out.Count() - before);
        if (result.plan.action != TFileAction::Unchanged) {
            content_.doneEntries.push_back(
                {NameOf(pair), static_cast<int32_t>(newData.size()), result.newCrc});
        }
        result.newFile.reset();
    }

    // A file only the old tree has: reported missing, and cut to zero length
    // when the options ask for it.
    void WriteMissingFile(const TTreeFile& oldFile, TFilePlan& plan, TCountingSink& out,
                          TFileReport& report) {
        report.displayName = oldFile.displayName;
        report.inNewTree = false;
        content_.missing.push_back(oldFile.displayName);
        if (options_.truncateMissing && oldFile.size > 0) {
            CheckNamed(oldFile, options_);
            plan.action = TFileAction::Replace;  // to zero length: no write record
            const uint64_t before = out.Count();
            AppendFileRecords(out, oldFile.name, plan, {});
            report.recordBytes = static_cast<size_t>(out.Count() - before);
            report.truncated = true;
            content_.doneEntries.push_back({oldFile.name, 0, 0});
        }
    }

    // One pair into the patch, in name order: its records, its report, its
    // CRC entry.
    void Write(size_t k, TCountingSink& out, uint64_t& copyTotal) {
        const TPair& pair = ordered_[k];
        TPlanned& result = planned_[k];
        TFilePlan& plan = result.plan;
        TFileReport report;
        if (pair.oldFile) report.oldSize = pair.oldFile->size;
        if (pair.newFile) {
            WriteNewFile(pair, result, out, report);
        } else {
            WriteMissingFile(*pair.oldFile, plan, out, report);
        }
        report.action = plan.action;
        if (plan.action != TFileAction::Unchanged) {
            content_.empty = false;
            report.estimate =
                plan.action == TFileAction::Rebuild ? plan.rebuildEstimate : plan.replaceEstimate;
            report.copiedBytes = CopiedBytes(plan.ops);
            copyTotal += report.copiedBytes;
        }
        if (pair.oldFile && pair.newFile && pair.oldFile->name != pair.newFile->name) {
            report.note = "case-only rename to '" + pair.newFile->displayName +
                          "': the file keeps the old tree's spelling";
            ++content_.caseRenames;
        } else if ((pair.newFile && pair.newFile->link) || (pair.oldFile && pair.oldFile->link)) {
            report.note = "reached through a symbolic link";
        }
        if (pair.oldFile && ListsOldFile(options_.crcPolicy, plan.action)) {
            CheckNamed(*pair.oldFile, options_);
            content_.crcEntries.push_back(
                {pair.oldFile->name, static_cast<int32_t>(pair.oldFile->size),
                 result.oldCrc ? *result.oldCrc : FileCrc32Of(pair.oldFile->path)});
        }
        content_.files.push_back(std::move(report));
        if (options_.progress && pair.newFile) options_.progress->Advance(pair.newFile->size);
        result.plan = {};
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ++written_;
        }
        admitted_.notify_all();
    }

    const std::vector<TPair> ordered_;
    const TTreeOptions& options_;
    TPatchContent& content_;
    const unsigned threads_;
    std::vector<uint8_t> same_;  // the pair's files are equal
    std::vector<TPlanned> planned_;
    uint64_t budget_ = 0;
    std::mutex lock_;
    std::condition_variable admitted_;
    size_t nextToAdmit_ = 0;
    size_t written_ = 0;  // pairs whose records are written
    uint64_t inFlight_ = 0;
};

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

// What the author should know of: entries that are no regular file (the
// excluded ones were asked for), and files renamed only in case.
void WarnAboutLeftOut(TPatchContent& content) {
    std::vector<const TSkippedEntry*> odd;
    for (const TSkippedEntry& e : content.skipped)
        if (!e.excluded) odd.push_back(&e);
    if (!odd.empty()) {
        std::string list;
        for (size_t i = 0; i < odd.size() && i < 3; ++i) {
            list += (i ? ", '" : "'") + odd[i]->displayName + "' (" + odd[i]->reason + ")";
        }
        if (odd.size() > 3) list += ", ...";
        content.warnings.push_back(
            std::to_string(odd.size()) +
            " entries of the trees are no regular file and are skipped: " + list);
    }
    if (content.caseRenames > 0) {
        content.warnings.push_back(
            std::to_string(content.caseRenames) +
            " files differ from the old tree only in the case of their names; they keep the old "
            "tree's spelling on the player's disk (a patch cannot rename)");
    }
}

}  // namespace

uint64_t MemoryGoal(uint64_t largestChangedOld) {
    return 2 * largestChangedOld + (uint64_t{512} << 20);
}

std::string FoldName(const std::string& name1250) {
    std::string folded = name1250;
    for (char& c : folded) c = static_cast<char>(Cp1250ToUpper(static_cast<unsigned char>(c)));
    return folded;
}

std::vector<TTreeFile> ScanTree(const fs::path& root, std::vector<std::string>& warnings,
                                const TPathRules& rules, std::vector<TSkippedEntry>* skipped,
                                const std::string& treeName) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        throw ETreeError("'" + PathText(root) + "' is not a directory");
    }
    TScan scan{root, rules, warnings, skipped, treeName, {}, {}, {}};
    const fs::path resolved = fs::canonical(root, ec);
    scan.open.push_back(ec ? root : resolved);
    scan.Walk(root, {});
    for (const std::string& dir : scan.emptyDirs) {
        warnings.push_back("empty directory '" + dir +
                           "' is left out: a patch creates "
                           "directories only for the files in them");
    }
    std::vector<TTreeFile> files = std::move(scan.files);
    std::sort(files.begin(), files.end(), [](const TTreeFile& a, const TTreeFile& b) {
        return a.name != b.name ? a.name < b.name : a.displayName < b.displayName;
    });
    CheckCaseClashes(files);
    return files;
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
    try {
        TCachedFile file(path, size_t{1} << 18, 1);
        std::vector<uint8_t> data(static_cast<size_t>(file.Size()));
        if (!data.empty()) file.Read(0, data.data(), data.size());
        return data;
    } catch (const EToolError& e) {
        throw ETreeError(e.what());
    }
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
    const std::vector<TTreeFile> oldFiles =
        ScanTree(oldRoot, oldWarnings, options.rules, &content.skipped, "old");
    const std::vector<TTreeFile> newFiles =
        ScanTree(newRoot, content.warnings, options.rules, &content.skipped, "new");
    const std::map<std::string, TPair> pairs = PairByFoldedName(oldFiles, newFiles);
    CheckOldCopyNames(oldFiles, newFiles, content.warnings);
    CheckFileDirectoryClashes(pairs, oldFiles, newFiles);
    const std::vector<TPair> ordered = InNameOrder(pairs);
    CheckBeforeReading(ordered, options);

    uint64_t copyTotal = 0;
    TCountingSink out(records);  // its count: the records written so far
    uint64_t total = 0;
    for (const TPair& pair : ordered) total += pair.newFile ? pair.newFile->size : 0;
    if (options.progress) options.progress->Begin("comparing", total);
    TPairPlanner(ordered, options, content).Run(out, copyTotal);
    FinishContent(out, copyTotal, content);
    WarnAboutLeftOut(content);
    return content;
}

}  // namespace lh::tool
