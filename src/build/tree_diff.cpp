#include "build/tree_diff.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "base/byte_order.h"
#include "build/match_index.h"
#include "patch/crc.h"
#include "patch/data_stream.h"
#include "payload/text_cp1250.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxRecordName = 32767;  // a file record's tag is a positive int16
constexpr size_t kPathWarnLength = 200;   // leaves room for the game directory under MAX_PATH
constexpr uint64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

bool IsReservedDeviceName(const std::string& component) {
    std::string stem = component.substr(0, component.find('.'));
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* n : kNames) {
        if (stem == n) return true;
    }
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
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

}  // namespace

uint64_t MemoryGoal(uint64_t largestChangedOld) {
    return 2 * largestChangedOld + (uint64_t{512} << 20);
}

uint32_t Crc32Of(std::span<const uint8_t> data) {
    return CrcUpdate(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu;
}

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
        TTreeFile file;
        file.displayName = display;
        file.path = it->path();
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
            warnings.push_back("file name '" + display + "' is " +
                               std::to_string(file.name.size()) +
                               " characters long; with the game directory in front it may pass "
                               "the 259 characters Windows allows in a path");
        }
        file.size = it->file_size(ec);
        if (ec) throw ETreeError("cannot read the size of '" + display + "': " + ec.message());
        if (file.size > kMaxFileSize) {
            throw ETreeError("'" + display + "' is " + std::to_string(file.size) +
                             " bytes; a patch holds files up to 2 GiB - 1");
        }
        files.push_back(std::move(file));
    }
    for (const std::string& dir : emptyDirs) {
        warnings.push_back("empty directory '" + dir +
                           "' is left out: a patch creates "
                           "directories only for the files in them");
    }
    std::sort(files.begin(), files.end(),
              [](const TTreeFile& a, const TTreeFile& b) { return a.name < b.name; });
    std::map<std::string, const TTreeFile*> seen;
    for (const TTreeFile& f : files) {
        const auto [pos, inserted] = seen.emplace(FoldName(f.name), &f);
        if (!inserted) {
            throw ETreeError("'" + pos->second->displayName + "' and '" + f.displayName +
                             "' differ only in case; Windows cannot hold both");
        }
    }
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

std::vector<uint8_t> EncodeCrcStream(const std::vector<TCrcEntry>& entries) {
    std::vector<uint8_t> out;
    for (const TCrcEntry& e : entries) {
        AppendU16(out, static_cast<uint16_t>(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        AppendU32(out, e.size);
        AppendU32(out, e.crc);
    }
    return out;
}

TPatchContent BuildPatchContent(const fs::path& oldRoot, const fs::path& newRoot,
                                const TTreeOptions& options) {
    std::vector<uint8_t> records;
    TVectorSink sink(records);
    TPatchContent content = BuildPatchContent(oldRoot, newRoot, options, sink);
    content.data.resize(4);
    StoreU32(content.data.data(), content.copyTotal);
    content.data.insert(content.data.end(), records.begin(), records.end());
    return content;
}

TPatchContent BuildPatchContent(const fs::path& oldRoot, const fs::path& newRoot,
                                const TTreeOptions& options, TByteSink& records) {
    TPatchContent content;
    std::vector<std::string> oldWarnings;
    const std::vector<TTreeFile> oldFiles = ScanTree(oldRoot, oldWarnings);
    const std::vector<TTreeFile> newFiles = ScanTree(newRoot, content.warnings);

    // Both trees by folded name: the pairs Windows sees as one file.
    struct TPair {
        const TTreeFile* oldFile = nullptr;
        const TTreeFile* newFile = nullptr;
    };
    std::map<std::string, TPair> pairs;
    for (const TTreeFile& f : oldFiles) pairs[FoldName(f.name)].oldFile = &f;
    for (const TTreeFile& f : newFiles) pairs[FoldName(f.name)].newFile = &f;
    // The engine keeps a rebuilt file's previous content under its name plus
    // ".TempPBF" and deletes such files: a game file of that name would be
    // lost or locked.
    constexpr std::string_view kOldCopySuffix = ".TEMPPBF";
    const auto isOldCopyName = [&](const std::string& name) {
        const std::string folded = FoldName(name);
        return folded.size() >= kOldCopySuffix.size() &&
               folded.compare(folded.size() - kOldCopySuffix.size(), kOldCopySuffix.size(),
                              kOldCopySuffix) == 0;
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
            content.warnings.push_back("'" + f.displayName +
                                       "' in the old tree looks like the "
                                       "leftover of a failed patch run");
        }
    }

    // The format can neither delete a file nor remove a directory, so a name
    // that is a file in one tree and a directory in the other cannot be patched.
    const auto directoriesOf = [](const std::vector<TTreeFile>& files) {
        std::map<std::string, const TTreeFile*> dirs;
        for (const TTreeFile& f : files) {
            const std::string folded = FoldName(f.name);
            for (size_t at = folded.find('\\', 1); at != std::string::npos;
                 at = folded.find('\\', at + 1)) {
                dirs.emplace(folded.substr(0, at), &f);
            }
        }
        return dirs;
    };
    const auto oldDirs = directoriesOf(oldFiles);
    const auto newDirs = directoriesOf(newFiles);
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

    std::vector<TPair> ordered;
    for (const auto& [key, pair] : pairs) ordered.push_back(pair);
    std::sort(ordered.begin(), ordered.end(), [](const TPair& a, const TPair& b) {
        const std::string& an = a.newFile ? a.newFile->name : a.oldFile->name;
        const std::string& bn = b.newFile ? b.newFile->name : b.oldFile->name;
        return an < bn;
    });

    // Pairs of equal size are compared first, on several threads: which old
    // files change sets the memory goal the delta work is held to.
    const unsigned threads = ThreadsFor(options.delta.threads);
    std::vector<uint8_t> same(ordered.size(), 0);
    RunPieces(ordered.size(), threads, [&](size_t k) {
        const TPair& pair = ordered[k];
        same[k] = pair.oldFile && pair.newFile && pair.oldFile->size == pair.newFile->size &&
                  SameFileContent(pair.oldFile->path, pair.newFile->path);
    });
    for (size_t k = 0; k < ordered.size(); ++k) {
        if (ordered[k].oldFile && ordered[k].newFile && !same[k]) {
            content.largestChangedOld =
                std::max(content.largestChangedOld, ordered[k].oldFile->size);
        }
    }
    content.memoryGoal = MemoryGoal(content.largestChangedOld);
    const uint64_t budget =
        content.memoryGoal > kHeldBesideFiles ? content.memoryGoal - kHeldBesideFiles : 0;

    // What one pair's work holds at its peak (both files' pages, the index,
    // the estimates' buffers), for the budget: the files are planned on
    // several threads, as many at once as the goal leaves room for, and
    // written in name order.
    const auto costOf = [&](size_t k) -> uint64_t {
        const TPair& pair = ordered[k];
        if (!pair.newFile || same[k]) return 0;
        const uint64_t newSize = pair.newFile->size;
        const uint64_t big = options.delta.indexThreshold;
        const uint64_t oldSize = pair.oldFile ? pair.oldFile->size : 0;
        const uint64_t newPart = newSize < big ? 2 * newSize : newSize;
        if (oldSize == 0) return newPart + (16 << 20);
        if (oldSize < big) return std::max(newPart, 5 * oldSize + oldSize / 2) + (16 << 20);
        return oldSize +
               std::max<uint64_t>(TLongMatchIndex::MemoryFor(static_cast<size_t>(oldSize)),
                                  newSize) +
               (64 << 20);
    };
    struct TPlanned {
        TFilePlan plan;
        uint32_t oldCrc = 0;
        bool haveOldCrc = false;
        uint32_t newCrc = 0;
        std::unique_ptr<TMappedFile> newFile;
    };
    std::vector<TPlanned> planned(ordered.size());
    std::mutex admitLock;
    std::condition_variable admitted;
    size_t nextToAdmit = 0;
    size_t written = 0;  // pairs whose records are written
    uint64_t inFlight = 0;
    // Pairs done but not yet written hold their new file's mapping: how far
    // the planning may run ahead of the writing.
    constexpr size_t kAhead = 256;
    const auto planPair = [&](size_t k) {
        const TPair& pair = ordered[k];
        TPlanned& result = planned[k];
        // In name order, each as soon as it fits beside the work in flight
        // (alone when it does not fit at all).
        const uint64_t cost = costOf(k);
        {
            std::unique_lock<std::mutex> hold(admitLock);
            admitted.wait(hold, [&] {
                return nextToAdmit == k && k < written + kAhead &&
                       (cost == 0 || inFlight == 0 || inFlight + cost <= budget);
            });
            ++nextToAdmit;
            inFlight += cost;
        }
        admitted.notify_all();
        if (!pair.newFile || same[k]) return;
        const auto done = [&] {
            {
                const std::lock_guard<std::mutex> hold(admitLock);
                inFlight -= cost;
            }
            admitted.notify_all();
        };
        try {
            // Both files are mapped, not read: the delta lets the new file's
            // pages go behind its search while the old file's index is held.
            result.newFile = std::make_unique<TMappedFile>(pair.newFile->path);
            const TMappedFile& newFile = *result.newFile;
            const std::span<const uint8_t> newData = newFile.Bytes();
            if (newData.size() != pair.newFile->size) {
                throw ETreeError("'" + pair.newFile->displayName + "' changed while it was read");
            }
            TDeltaOptions delta = options.delta;
            delta.releaseNew = [&newFile](size_t upTo) { newFile.Release(upTo); };
            if (pair.oldFile) {
                const TMappedFile oldFile(pair.oldFile->path);
                const std::span<const uint8_t> oldSpan = oldFile.Bytes();
                result.plan = PlanFile(pair.newFile->name, &oldSpan, newData, delta);
                // While it is mapped, for the CRC list when the policy lists it.
                if (options.crcPolicy != TCrcPolicy::None &&
                    (options.crcPolicy != TCrcPolicy::Read ||
                     result.plan.action == TFileAction::Rebuild)) {
                    result.oldCrc = Crc32Of(oldSpan);
                    result.haveOldCrc = true;
                }
            } else {
                result.plan = PlanFile(pair.newFile->name, nullptr, newData, delta);
            }
            if (result.plan.action != TFileAction::Unchanged) {
                // A step at a time, its pages let go behind it.
                constexpr size_t kStep = size_t{4} << 20;
                uint32_t crc = 0xFFFFFFFFu;
                for (size_t at = 0; at < newData.size(); at += kStep) {
                    const size_t n = std::min(kStep, newData.size() - at);
                    crc = CrcUpdate(crc, newData.data() + at, n);
                    newFile.Release(at + n);
                }
                result.newCrc = crc ^ 0xFFFFFFFFu;
            }
            newFile.Release(newData.size());
        } catch (...) {
            done();
            throw;
        }
        done();
    };

    uint64_t copyTotal = 0;
    TCountingSink out(records);  // its count: the records written so far
    const auto writePair = [&](size_t k) {
        const TPair& pair = ordered[k];
        TPlanned& result = planned[k];
        TFileReport report;
        TFilePlan& plan = result.plan;
        if (pair.oldFile) report.oldSize = pair.oldFile->size;
        if (pair.newFile) {
            report.displayName = pair.newFile->displayName;
            report.newSize = pair.newFile->size;
            if (result.newFile) {
                const std::span<const uint8_t> newData = result.newFile->Bytes();
                const uint64_t before = out.Count();
                TReleasingSink releasing(out, *result.newFile);
                AppendFileRecords(releasing, pair.newFile->name, plan, newData);
                report.recordBytes = static_cast<size_t>(out.Count() - before);
                if (plan.action != TFileAction::Unchanged) {
                    content.doneEntries.push_back(
                        {pair.newFile->name, static_cast<uint32_t>(newData.size()), result.newCrc});
                }
                result.newFile.reset();
            }
        } else {
            report.displayName = pair.oldFile->displayName;
            report.inNewTree = false;
            content.missing.push_back(pair.oldFile->displayName);
            if (options.truncateMissing && pair.oldFile->size > 0) {
                plan.action = TFileAction::Replace;  // to zero length: no write record
                const uint64_t before = out.Count();
                AppendFileRecords(out, pair.oldFile->name, plan, {});
                report.recordBytes = static_cast<size_t>(out.Count() - before);
                report.truncated = true;
                content.doneEntries.push_back({pair.oldFile->name, 0, 0});
            }
        }
        report.action = plan.action;
        if (plan.action != TFileAction::Unchanged) {
            content.empty = false;
            report.estimate =
                plan.action == TFileAction::Rebuild ? plan.rebuildEstimate : plan.replaceEstimate;
            report.copiedBytes = CopiedBytes(plan.ops);
            copyTotal += report.copiedBytes;
        }
        if (pair.oldFile) {
            bool listed = false;
            switch (options.crcPolicy) {
                case TCrcPolicy::Changed:
                    listed = plan.action != TFileAction::Unchanged;
                    break;
                case TCrcPolicy::Read:
                    listed = plan.action == TFileAction::Rebuild;
                    break;
                case TCrcPolicy::All:
                    listed = true;
                    break;
                case TCrcPolicy::None:
                    break;
            }
            if (listed) {
                content.crcEntries.push_back(
                    {pair.oldFile->name, static_cast<uint32_t>(pair.oldFile->size),
                     result.haveOldCrc ? result.oldCrc : FileCrc32Of(pair.oldFile->path)});
            }
        }
        content.files.push_back(std::move(report));
        result.plan = {};
        {
            const std::lock_guard<std::mutex> hold(admitLock);
            ++written;
        }
        admitted.notify_all();
    };
    RunPieces(ordered.size(), threads, planPair, writePair);

    if (content.empty) {
        // A record stream must not be empty; a lone skipped record changes nothing.
        const uint8_t skipped[] = {0xFD, 0xFF};
        out.Write(skipped, sizeof skipped);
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
    return content;
}

}  // namespace lh::tool
