#include "build/installer_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "base/parallel_for.h"
#include "build/container_writer.h"
#include "build/head_writer.h"
#include "build/output_check.h"
#include "build/patch_replay.h"
#include "build/patch_stream_writer.h"
#include "lh5/decode/lh5_decoder.h"
#include "payload/container.h"
#include "payload/container_checksum.h"
#include "payload/head_stream.h"
#include "payload/pe_image.h"
#include "payload/text_cp1250.h"
#include "toolbase/installer_file.h"
#include "toolbase/tool_error.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

// A stream that is only read, for the PE lookups: Write refuses, Seek moves
// the position that Read follows.
class TReadOnlyStream : public TStream {
public:
    void Write(const void*, size_t) override { throw EWriteError(); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        int64_t base = 0;
        if (origin == TSeekOrigin::Current) base = static_cast<int64_t>(position_);
        if (origin == TSeekOrigin::End) base = Size();
        if (base + offset < 0) throw EStreamError("seek before the start");
        position_ = static_cast<uint64_t>(base + offset);
        return static_cast<int64_t>(position_);
    }

protected:
    uint64_t position_ = 0;
};

// The stub read in place, with one more byte behind it: the payload's place
// must exist for the lookup. Only the headers are read.
class TStubProbe final : public TReadOnlyStream {
public:
    explicit TStubProbe(std::span<const uint8_t> stub) : stub_(stub) {}
    size_t Read(void* buffer, size_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        size_t n = 0;
        for (; n < count && position_ + n <= stub_.size(); ++n) {
            const uint64_t at = position_ + n;
            out[n] = at < stub_.size() ? stub_[static_cast<size_t>(at)] : 0;
        }
        position_ += n;
        return n;
    }
    int64_t Size() override { return static_cast<int64_t>(stub_.size() + 1); }

private:
    std::span<const uint8_t> stub_;
};

// The stub must be a PE image with nothing behind its last section: bytes
// there would be taken for the start of the payload.
void CheckStub(std::span<const uint8_t> stub, const fs::path& path) {
    TStubProbe probe(stub);
    int64_t end = 0;
    try {
        end = LocatePayload(probe);
    } catch (const ECorruptFile& e) {
        throw EToolError(PathText(path) + ": not a usable stub: " + e.Detail(), kExitFailure);
    }
    if (static_cast<uint64_t>(end) != stub.size()) {
        throw EToolError(PathText(path) + ": " +
                             std::to_string(stub.size() - static_cast<size_t>(end)) +
                             " bytes follow the last section (a payload or a signature "
                             "already?); give the bare stub",
                         kExitFailure);
    }
}

// The installer file as a read-only stream, for the PE lookups.
class TCachedFileStream final : public TReadOnlyStream {
public:
    explicit TCachedFileStream(TCachedFile& file) : file_(file) {}
    size_t Read(void* buffer, size_t count) override {
        const uint64_t size = file_.Size();
        const size_t n = position_ >= size
                             ? 0
                             : static_cast<size_t>(std::min<uint64_t>(count, size - position_));
        if (n > 0) file_.Read(position_, static_cast<uint8_t*>(buffer), n);
        position_ += n;
        return n;
    }
    int64_t Size() override { return static_cast<int64_t>(file_.Size()); }

private:
    TCachedFile& file_;
};

// A range of the installer file, piece by piece, for the decoder.
class TFileRegionSource final : public TLh5Source {
public:
    TFileRegionSource(TCachedFile& file, uint64_t begin, uint64_t end)
        : file_(file), pos_(begin), end_(end) {}
    bool Next(const uint8_t*& begin, const uint8_t*& end) override {
        if (pos_ >= end_) return false;
        const std::span<const uint8_t> piece = file_.BlockAt(pos_);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), end_ - pos_));
        begin = piece.data();
        end = begin + n;
        pos_ += n;
        return true;
    }

private:
    TCachedFile& file_;
    uint64_t pos_;
    uint64_t end_;
};

// The container as the installer gets it, in pieces: decoded from the
// compressed payload, or the stored bytes as they are.
class TContainerReader {
public:
    TContainerReader(TCachedFile& file, uint64_t containerAt, uint64_t size, bool compressed)
        : file_(file), pos_(containerAt), size_(size) {
        if (compressed) {
            source_ = std::make_unique<TFileRegionSource>(file, containerAt, file.Size());
            decoder_ = std::make_unique<TLh5Decoder>(*source_, static_cast<size_t>(size));
            window_.resize(kLh5Window + kPiece);
        }
    }
    TContainerReader(const TContainerReader&) = delete;
    TContainerReader& operator=(const TContainerReader&) = delete;

    // The next count bytes (count at most kPiece), or fewer at the end.
    std::span<const uint8_t> Next(size_t count) {
        count = static_cast<size_t>(std::min<uint64_t>(count, size_ - done_));
        if (!decoder_) {
            if (count == 0) return {};
            const std::span<const uint8_t> piece = file_.BlockAt(pos_);
            const size_t n = std::min(count, piece.size());
            pos_ += n;
            done_ += n;
            return piece.first(n);
        }
        if (filled_ + count > window_.size()) {
            // Keep the last 8 KiB in front for the matches that reach back.
            const size_t keep = std::min(filled_, kLh5Window);
            std::memmove(window_.data(), window_.data() + filled_ - keep, keep);
            filled_ = keep;
        }
        const size_t end = decoder_->Decode(window_.data(), filled_, filled_ + count);
        const std::span<const uint8_t> out(window_.data() + filled_, end - filled_);
        filled_ = end;
        done_ += out.size();
        return out;
    }

    static constexpr size_t kPiece = size_t{1} << 18;

private:
    TCachedFile& file_;
    uint64_t pos_;
    uint64_t size_;
    uint64_t done_ = 0;
    std::unique_ptr<TFileRegionSource> source_;
    std::unique_ptr<TLh5Decoder> decoder_;
    std::vector<uint8_t> window_;
    size_t filled_ = 0;
};

// Takes the container as it is written again and compares it with what the
// reader gives, naming the stream (or the header) a difference falls in. What
// the reader gives goes through the installer's checksum check as well.
class TComparingSink final : public TByteSink {
public:
    TComparingSink(TContainerReader& reader, const std::vector<TContainerPart>& parts,
                   TContainerChecksum& checksum)
        : reader_(reader), checksum_(checksum) {
        uint64_t at = kContainerHeaderSize;
        regions_.push_back({0, "the container's header"});
        for (const TContainerPart& p : parts) {
            regions_.push_back({at, "the entry header of " + p.name});
            at += 6 + p.name.size();
            regions_.push_back({at, "stream " + p.name});
            at += p.size;
        }
    }
    void Write(const uint8_t* data, size_t size) override {
        while (size > 0) {
            const std::span<const uint8_t> got =
                reader_.Next(std::min(size, TContainerReader::kPiece));
            if (got.empty()) Fail(at_, "the container read back ends early");
            checksum_.Feed(got);
            const auto diff = std::mismatch(got.begin(), got.end(), data);
            if (diff.first != got.end()) {
                Fail(at_ + static_cast<uint64_t>(diff.first - got.begin()), "differs");
            }
            at_ += got.size();
            data += got.size();
            size -= got.size();
        }
    }

private:
    [[noreturn]] void Fail(uint64_t at, const std::string& what) const {
        std::string where = regions_.front().second;
        uint64_t start = 0;
        for (const auto& [from, name] : regions_) {
            if (from <= at) {
                where = name;
                start = from;
            }
        }
        throw EToolError("the installer read back does not match what was built: " + where + " " +
                             what + " at byte " + std::to_string(at - start) +
                             " (container offset " + std::to_string(at) + ")",
                         kExitFailure);
    }

    TContainerReader& reader_;
    TContainerChecksum& checksum_;
    std::vector<std::pair<uint64_t, std::string>> regions_;
    uint64_t at_ = 0;
};

// DATA as the build wrote it: CopyTotal, then the records file.
class TRecordsDataSource final : public TDataSource {
public:
    TRecordsDataSource(uint32_t copyTotal, const fs::path& records) : records_(records) {
        StoreU32(copyTotal_, copyTotal);
    }
    uint64_t Size() const override { return 4 + records_.Size(); }
    void Read(uint64_t offset, uint8_t* out, size_t count) override {
        while (count > 0 && offset < 4) {
            *out++ = copyTotal_[offset++];
            --count;
        }
        if (count > 0) records_.Read(offset - 4, out, count);
    }

private:
    uint8_t copyTotal_[4];
    TCachedFile records_;
};

// Passes bytes on and tells the progress of them.
class TProgressSink final : public TByteSink {
public:
    TProgressSink(TByteSink& to, TBuildProgress* progress) : to_(to), progress_(progress) {}
    void Write(const uint8_t* data, size_t size) override {
        to_.Write(data, size);
        if (progress_) progress_->Advance(size);
    }

private:
    TByteSink& to_;
    TBuildProgress* progress_;
};

// Ends the progress line on every way out of the build.
class TEndProgress {
public:
    explicit TEndProgress(TBuildProgress* progress) : progress_(progress) {}
    ~TEndProgress() {
        if (progress_) progress_->End();
    }
    TEndProgress(const TEndProgress&) = delete;
    TEndProgress& operator=(const TEndProgress&) = delete;

private:
    TBuildProgress* progress_;
};

void Verify(const fs::path& written, const TBuildRequest& request,
            const std::vector<TContainerPart>& parts, uint64_t containerSize,
            const std::vector<uint8_t>& head) {
    const auto fail = [](const std::string& what) {
        throw EToolError("the installer read back does not match what was built: " + what,
                         kExitFailure);
    };
    // The installer shows its window once HEAD is read and holds HEAD whole;
    // everything behind it is read from the file as it is needed, and a
    // container larger than the format's int32 sizes cannot be written.
    if (head.size() > kMaxHeadSize) {
        throw EToolError("HEAD is " + std::to_string(head.size()) +
                             " bytes; an installer holds at most " + std::to_string(kMaxHeadSize) +
                             " (the pictures are too large: use smaller ones)",
                         kExitFailure);
    }
    // What lies before HEAD is read at start-up too: only small entries.
    bool headSeen = false;
    for (const TContainerPart& part : parts) {
        if (part.name == "HEAD") headSeen = true;
        if (!headSeen && part.size > kHeldEntry) break;
    }
    if (!headSeen || containerSize > INT32_MAX) {
        fail("the container is not one the installer reads in bounded memory");
    }
    {
        // The installer's own reader must take every field of HEAD.
        TMemoryStream stream;
        stream.Write(head.data(), head.size());
        stream.SetPosition(0);
        const THead parsed = ReadHead(stream);
        if (!parsed.error.empty()) fail("the installer cannot read HEAD: " + parsed.error);
        if (stream.Position() != static_cast<int64_t>(head.size())) {
            fail("the installer reads HEAD to another length");
        }
    }
    TCachedFile file(written);
    TCachedFileStream stream(file);
    uint64_t payloadAt = 0;
    try {
        payloadAt = static_cast<uint64_t>(LocatePayload(stream));
    } catch (const ECorruptFile& e) {
        fail("no payload found: " + e.Detail());
    }
    uint8_t flag = 0;
    file.Read(payloadAt, &flag, 1);
    const bool compressed = static_cast<bool>(request.compress);
    if (flag != (compressed ? kCompressedFlag : 0)) fail("the payload's flag byte differs");
    uint64_t containerAt = payloadAt + 1;
    if (compressed) {
        uint8_t size[4] = {};
        if (file.Size() < payloadAt + 5) fail("the payload ends inside its size");
        file.Read(payloadAt + 1, size, 4);
        if (LoadU32(size) != containerSize) fail("the payload's declared size differs");
        containerAt += 4;
    } else if (file.Size() - containerAt < containerSize) {
        fail("the stored container is cut short");
    }
    TContainerReader reader(file, containerAt, containerSize, compressed);
    TContainerChecksum checksum;
    TComparingSink compare(reader, parts, checksum);
    if (request.progress) request.progress->Begin("verifying", containerSize);
    TProgressSink counted(compare, request.progress);
    try {
        WriteContainer(parts, counted);
    } catch (const ECorruptFile& e) {
        fail("the payload does not decode: " + e.Detail());
    }
    const TChecksumResult summed = checksum.Finish();
    if (summed.state != TChecksumState::Match)
        fail("the container's checksum does not check: " +
             (summed.detail.empty() ? std::string("no CSUM found") : summed.detail));
}

// Every version's records replayed on its old tree against the new tree:
// what differs, as the failure's text (empty when nothing does). Needs the
// records files only, not the installer, so it may run while the installer
// is written.
std::string ReplayFailure(const TBuildRequest& request, const TPatchContent& content,
                          const fs::path& records, const std::vector<TBuiltVersion>& versions,
                          const std::vector<fs::path>& versionRecords) {
    for (size_t k = 0; k < std::max<size_t>(versions.size(), 1); ++k) {
        const fs::path& oldDir = k == 0 ? request.oldDir : versions[k].oldDir;
        TRecordsDataSource data(k == 0 ? content.copyTotal : versions[k].content.copyTotal,
                                k == 0 ? records : versionRecords[k - 1]);
        const std::vector<std::string> differences =
            CompareReplay(ReplayPatch(data, oldDir, request.tree.rules), oldDir, request.newDir,
                          request.tree.rules);
        if (!differences.empty()) {
            std::string all;
            for (const std::string& d : differences) all += "\n  " + d;
            return "the patch replayed on the old tree" +
                   (versions.size() > 1 ? " of version '" + Cp1250ToUtf8(versions[k].name) + "'"
                                        : std::string()) +
                   " does not give the new tree:" + all;
        }
    }
    return {};
}

void CheckReplay(const std::string& failure) {
    if (failure.empty()) return;
    throw EToolError("the installer read back does not match what was built: " + failure,
                     kExitFailure);
}

// Starts the replay check beside the writing of the installer, on a thread
// of its own when the build may use more than one (it reads the trees and
// the records while the compressor's threads parse); else it runs after the
// read-back, as it does when no thread can be started.
std::future<std::string> StartReplay(const TBuildRequest& request, const TPatchContent& content,
                                     const fs::path& records,
                                     const std::vector<TBuiltVersion>& versions,
                                     const std::vector<fs::path>& versionRecords) {
    if (ThreadCount(request.tree.delta.threads) <= 1) return {};
    try {
        return std::async(std::launch::async, [&] {
            return ReplayFailure(request, content, records, versions, versionRecords);
        });
    } catch (const std::system_error&) {
        return {};
    }
}

// Hands the container to a compressor.
class TCompressorSink final : public TByteSink {
public:
    explicit TCompressorSink(TCompressor& to) : to_(to) {}
    void Write(const uint8_t* data, size_t size) override { to_.Write(data, size); }

private:
    TCompressor& to_;
};

class TLh5Compressor final : public TCompressor {
public:
    TLh5Compressor(uint64_t totalSize, const TLh5Options& options, TByteSink& out)
        : encoder_(
              totalSize, [&out](const uint8_t* data, size_t size) { out.Write(data, size); },
              options) {}
    void Write(const uint8_t* data, size_t size) override { encoder_.Write(data, size); }
    void Finish() override { encoder_.Finish(); }

private:
    TLh5StreamEncoder encoder_;
};

class TWholeBufferCompressor final : public TCompressor {
public:
    using TFunction = std::function<std::vector<uint8_t>(std::span<const uint8_t>)>;
    TWholeBufferCompressor(TFunction compress, TByteSink& out)
        : compress_(std::move(compress)), out_(out) {}
    void Write(const uint8_t* data, size_t size) override {
        input_.insert(input_.end(), data, data + size);
    }
    void Finish() override { out_.Write(compress_(input_)); }

private:
    TFunction compress_;
    TByteSink& out_;
    std::vector<uint8_t> input_;
};

// What the process holds besides the build's own data: code, libraries,
// the allocator's bookkeeping (measured: about 5 MiB for a build of a
// patch that changes nothing).
constexpr size_t kProcessBase = size_t{6} << 20;

// The stub, checked: read from its file into bytes, or the embedded image.
std::span<const uint8_t> CheckedStub(const TBuildRequest& request, std::vector<uint8_t>& bytes) {
    std::span<const uint8_t> stub = request.stubImage;
    if (!request.stub.empty()) {
        bytes = ReadWholeFile(request.stub);
        stub = bytes;
    }
    CheckStub(stub, request.stub.empty() ? fs::path("the embedded stub") : request.stub);
    return stub;
}

size_t LargestFile(const std::vector<TFileReport>& files) {
    size_t largest = 0;
    for (const TFileReport& f : files) {
        largest = std::max(largest, static_cast<size_t>(std::max(f.oldSize, f.newSize)));
    }
    return largest;
}

// The container's streams: EXT with the checksum of the whole container and
// the project's sections, HEAD, CRC when it lists a file, DATA (CopyTotal,
// then the records file), DONE when it lists a file. EXT comes first so that its place is fixed: no
// damage to a later entry's header can hide the checksum from the reader. The
// parts refer to head, content, recordsPath and ext, which must outlive them.
std::vector<TContainerPart> ContainerParts(const std::vector<uint8_t>& head,
                                           const TPatchContent& content,
                                           const fs::path& recordsPath,
                                           const std::vector<uint8_t>& ext) {
    std::vector<TContainerPart> parts = {
        ChecksummedExtPart(ext),
        {"HEAD", head.size(), [&head](TByteSink& out) { out.Write(head); }}};
    if (!content.crc.empty()) {
        parts.push_back(
            {"CRC", content.crc.size(), [&content](TByteSink& out) { out.Write(content.crc); }});
    }
    parts.push_back({"DATA", content.dataSize, [&content, &recordsPath](TByteSink& out) {
                         uint8_t copyTotal[4];
                         StoreU32(copyTotal, content.copyTotal);
                         out.Write(copyTotal, 4);
                         TCachedFile records(recordsPath, size_t{1} << 18, 1);
                         if (records.Size() > 0) {
                             records.ForEachPiece(
                                 0, records.Size(),
                                 [&](const uint8_t* p, size_t n) { out.Write(p, n); });
                         }
                     }});
    if (!content.done.empty()) {
        parts.push_back(
            {"DONE", content.done.size(), [&content](TByteSink& out) { out.Write(content.done); }});
    }
    return parts;
}

// A game of one version could pass another version's check when that check
// does not list a file the two hold differently, and would then be patched
// with records that leave the file as it is. So each version's check lists
// also every file that another version's patch changes and its own leaves
// as it is (the player's file must then be as the new tree has it). Warns of
// a version that checks nothing: every game matches it, and the versions
// behind it are never taken.
void ListFilesOtherVersionsChange(std::vector<TBuiltVersion>& versions, TPatchContent& first,
                                  TCrcPolicy policy, std::vector<std::string>& warnings) {
    if (versions.size() < 2 || policy == TCrcPolicy::None) return;
    const auto contentOf = [&](size_t k) -> TPatchContent& {
        return k == 0 ? first : versions[k].content;
    };
    std::map<std::string, std::vector<size_t>> changedBy;  // display name: the versions
    for (size_t k = 0; k < versions.size(); ++k) {
        for (const TFileReport& f : contentOf(k).files) {
            if ((f.inNewTree && f.action != TFileAction::Unchanged) || f.truncated) {
                changedBy[f.displayName].push_back(k);
            }
        }
    }
    for (size_t k = 0; k < versions.size(); ++k) {
        TPatchContent& c = contentOf(k);
        bool added = false;
        for (const TFileReport& f : c.files) {
            if (!f.inNewTree || f.action != TFileAction::Unchanged ||
                !changedBy.count(f.displayName)) {
                continue;
            }
            std::string windowsName = "/" + f.displayName;
            std::replace(windowsName.begin(), windowsName.end(), '/', '\\');
            const std::optional<std::string> name = Utf8ToCp1250(windowsName);
            if (!name) continue;  // unchanged files with such names pass unchecked
            const fs::path path = versions[k].oldDir / fs::path(std::u8string(f.displayName.begin(),
                                                                              f.displayName.end()));
            c.crcEntries.push_back({*name, static_cast<int32_t>(f.oldSize), FileCrc32Of(path)});
            added = true;
        }
        if (added) {
            c.crc.clear();
            TVectorSink out(c.crc);
            for (const TCrcEntry& e : c.crcEntries) PutCrcEntry(out, e.name, e.size, e.crc);
        }
        if (c.crcEntries.empty() && k + 1 < versions.size()) {
            warnings.push_back("version '" + Cp1250ToUtf8(versions[k].name) +
                               "' checks no file: every game matches it, so the versions after "
                               "it are never used");
        }
    }
}

// The old trees of the game versions, in the order the installer checks
// them, each with its name: the project's [[versions]] name of that tree,
// else its folder's name. Without --old, the project's trees. Sets
// request.oldDir and moreOld to the trees.
std::vector<TBuiltVersion> ResolveVersions(TBuildRequest& request, TProject& project) {
    std::vector<fs::path> dirs;
    if (!request.oldDir.empty()) {
        dirs.push_back(request.oldDir);
        dirs.insert(dirs.end(), request.moreOld.begin(), request.moreOld.end());
    } else {
        for (const TProjectVersion& v : project.versions) dirs.push_back(v.old);
    }
    if (dirs.empty()) {
        throw EToolError(
            "no old tree: give --old DIR (once per game version), or list the versions in the "
            "project ([[versions]] with old and name)",
            kExitUsage);
    }
    std::vector<bool> used(project.versions.size(), false);
    std::vector<TBuiltVersion> versions;
    for (const fs::path& dir : dirs) {
        TBuiltVersion v;
        v.oldDir = dir;
        for (size_t i = 0; i < project.versions.size() && v.name.empty(); ++i) {
            std::error_code ec;
            if (fs::equivalent(project.versions[i].old, dir, ec) && !ec) {
                v.name = project.versions[i].name;
                used[i] = true;
            }
        }
        if (v.name.empty()) {
            const fs::path normal = fs::absolute(dir).lexically_normal();
            const fs::path folder =
                normal.has_filename() ? normal.filename() : normal.parent_path().filename();
            TCodePageFault fault{};
            const std::optional<std::string> name = Utf8ToCp1250(PathText(folder), &fault);
            if (!name || name->empty()) {
                throw EToolError(
                    PathText(dir) + ": the folder's name cannot name its game version (" +
                        (name ? std::string("it is empty") : DescribeCodePageFault(fault)) +
                        "); name it in the project ([[versions]] with old and name)",
                    kExitFailure);
            }
            v.name = *name;
        }
        for (const TBuiltVersion& earlier : versions) {
            std::error_code ec;
            if (fs::equivalent(earlier.oldDir, dir, ec) && !ec) {
                throw EToolError(PathText(dir) + ": the same old tree is given twice", kExitUsage);
            }
            if (earlier.name == v.name) {
                throw EToolError("two game versions are named '" + Cp1250ToUtf8(v.name) + "' (" +
                                     PathText(earlier.oldDir) + " and " + PathText(dir) +
                                     "); name them in the project ([[versions]] with old and name)",
                                 kExitUsage);
            }
        }
        versions.push_back(std::move(v));
    }
    for (size_t i = 0; i < used.size(); ++i) {
        if (!used[i] && !request.oldDir.empty()) {
            project.warnings.push_back(project.versions[i].where +
                                       ": [[versions]] names the old tree '" +
                                       PathText(project.versions[i].old) +
                                       "', which no --old gives; the entry is not used");
        }
    }
    request.oldDir = dirs.front();
    request.moreOld.assign(dirs.begin() + 1, dirs.end());
    return versions;
}

uint64_t CheckedContainerSize(const std::vector<TContainerPart>& parts) {
    try {
        return ContainerSize(parts);
    } catch (const std::length_error& e) {
        throw EToolError(std::string("the patch does not fit in an installer: ") + e.what(),
                         kExitFailure);
    }
}

// What the compressor may hold: what the goal of six times the largest file
// leaves beside the process and the streams held here.
size_t CompressorBudget(const TBuildResult& result) {
    const size_t held = kProcessBase + 2 * result.stubSize + result.headSize +
                        result.content.crc.size() + result.content.done.size() +
                        (size_t{2} << 20);  // file buffers and read cache
    // The compressor gets what the build's memory goal (twice the largest
    // changed old file and 512 MiB) leaves beside the process and the streams
    // held here.
    const auto goal = static_cast<size_t>(
        std::min<uint64_t>(result.content.memoryGoal, std::numeric_limits<size_t>::max()));
    return goal > held ? goal - held : 1;
}

// Writes the stub and the payload behind it to path: the flag byte, then
// the container compressed (behind its size) or stored. Fills in the
// compressor's budget and the payload's size.
void WriteInstallerFile(const fs::path& path, const TBuildRequest& request,
                        const std::vector<TContainerPart>& parts, uint64_t containerSize,
                        TBuildResult& result) {
    std::vector<uint8_t> stubBytes;
    const std::span<const uint8_t> stub = CheckedStub(request, stubBytes);
    if (stub.size() != result.stubSize) {
        throw EToolError(PathText(request.stub) + ": changed during the build", kExitFailure);
    }
    TFileSink out(path, request.output);
    out.Write(stub);
    if (request.compress) {
        uint8_t header[5] = {kCompressedFlag};
        StoreU32(header + 1, static_cast<uint32_t>(containerSize));
        out.Write(header, sizeof header);
        result.compressorBudget = CompressorBudget(result);
        const std::unique_ptr<TCompressor> compressor =
            request.compress(containerSize, result.compressorBudget, out);
        TCompressorSink sink(*compressor);
        if (request.progress) request.progress->Begin("compressing", containerSize);
        TProgressSink counted(sink, request.progress);
        WriteContainer(parts, counted);
        compressor->Finish();
    } else {
        const uint8_t flag = 0;
        out.Write(&flag, 1);
        if (request.progress) request.progress->Begin("writing", containerSize);
        TProgressSink counted(out, request.progress);
        WriteContainer(parts, counted);
    }
    out.Close();
    result.payloadSize = static_cast<size_t>(out.Written() - stub.size());
}

// Renames the finished installer over the output.
void ReplaceOutput(const fs::path& temp, const fs::path& output) {
    std::error_code ec;
    fs::rename(temp, output, ec);
    if (ec && fs::exists(output)) {
        // Windows renames over no existing file.
        ec.clear();
        fs::remove(output, ec);
        if (!ec) fs::rename(temp, output, ec);
    }
    if (ec) {
        throw EToolError("cannot write '" + PathText(output) + "': " + ec.message(), kExitFailure);
    }
}

}  // namespace

TCompressorFactory Lh5Compressor(TLh5Level level, unsigned threads) {
    return [level, threads](uint64_t totalSize, size_t memoryBudget, TByteSink& out) {
        // As many parse jobs as the memory budget leaves room for, up to the
        // thread count asked for (0: one per processor).
        TLh5Options options{level, threads};
        options.memoryBudget = memoryBudget;
        return std::unique_ptr<TCompressor>(new TLh5Compressor(totalSize, options, out));
    };
}

TCompressorFactory WholeBufferCompressor(
    const std::function<std::vector<uint8_t>(std::span<const uint8_t>)>& compress) {
    return [compress](uint64_t, size_t, TByteSink& out) {
        return std::unique_ptr<TCompressor>(new TWholeBufferCompressor(compress, out));
    };
}

namespace {

// What can be checked before any tree is read: the output, signing, the
// project and the stub. The project and its pictures are checked now and
// loaded again once the delta search is done: they are not held through it.
// Its [files] rules decide which files of the trees are looked at. The stub
// likewise: checked now, read again when the installer is written.
void CheckBeforeBuilding(TBuildRequest& request, TBuildResult& result) {
    {
        std::vector<TTreeRoot> trees = {{request.newDir, "the new tree"}};
        if (!request.oldDir.empty()) trees.push_back({request.oldDir, "the old tree"});
        for (const fs::path& dir : request.moreOld) trees.push_back({dir, "an old tree"});
        CheckOutputPath(request.output, "-o", trees);
    }
    // Signing that cannot succeed fails now, not after the whole build.
    if (!request.signKey.empty()) {
        CheckSigningFiles(request.signKey, request.signCert, request.sign);
    }
    request.tree.progress = request.progress;
    {
        TProject early = LoadProject(request.project);
        const bool fromProject = request.oldDir.empty();
        result.versions = ResolveVersions(request, early);
        result.versionSections = result.versions.size() > 1 || !early.versions.empty();
        if (fromProject) {
            std::vector<TTreeRoot> trees = {{request.newDir, "the new tree"}};
            for (const TBuiltVersion& v : result.versions)
                trees.push_back({v.oldDir, "an old tree"});
            CheckOutputPath(request.output, "-o", trees);
            for (const auto& [path, option] : request.moreOutputs) {
                CheckOutputPath(path, option, trees);
            }
        }
        result.warnings = early.warnings;
        request.tree.rules = TPathRules(early.include, early.exclude);
        if (early.gameDirLength) request.tree.gameDirLength = *early.gameDirLength;
    }
    std::vector<uint8_t> stubBytes;
    result.stubSize = CheckedStub(request, stubBytes).size();
}

}  // namespace

TBuildResult BuildInstaller(const TBuildRequest& given) {
    TBuildResult result;
    TBuildRequest request = given;
    const TEndProgress endProgress(request.progress);
    CheckBeforeBuilding(request, result);

    // Both temporary files beside the target, so that the rename stays on
    // one file system; both are gone when this returns or throws.
    fs::path recordsPath = request.output;
    recordsPath += ".lhpatch-data";
    fs::path temp = request.output;
    temp += ".lhpatch-tmp";
    const TRemoveOnExit removeRecords(recordsPath);
    const TRemoveOnExit removeTemp(temp);
    {
        TFileSink records(recordsPath, request.output);
        result.content = BuildPatchContent(request.oldDir, request.newDir, request.tree, records);
        records.Close();
    }
    if (result.content.empty && !request.allowEmpty) {
        throw EToolError(
            "the old and the new tree hold the same files: the installer would change nothing "
            "(--allow-empty builds it anyway)",
            kExitFailure);
    }
    result.warnings.insert(result.warnings.end(), result.content.warnings.begin(),
                           result.content.warnings.end());
    // Each further version against the same new tree, its records in a
    // temporary file of its own.
    std::vector<fs::path> versionRecords;
    std::vector<std::unique_ptr<TRemoveOnExit>> removeVersionRecords;
    for (size_t k = 1; k < result.versions.size(); ++k) {
        TBuiltVersion& version = result.versions[k];
        fs::path path = request.output;
        path += ".lhpatch-data" + std::to_string(k + 1);
        removeVersionRecords.push_back(std::make_unique<TRemoveOnExit>(path));
        versionRecords.push_back(path);
        TFileSink records(path, request.output);
        version.content = BuildPatchContent(version.oldDir, request.newDir, request.tree, records);
        records.Close();
        const std::string label = "version '" + Cp1250ToUtf8(version.name) + "': ";
        if (version.content.empty && !request.allowEmpty) {
            throw EToolError(label + "its old tree " + PathText(version.oldDir) +
                                 " holds the same files as the new tree: the installer would "
                                 "change nothing there (--allow-empty builds it anyway)",
                             kExitFailure);
        }
        for (const std::string& w : version.content.warnings) result.warnings.push_back(label + w);
    }
    ListFilesOtherVersionsChange(result.versions, result.content, request.tree.crcPolicy,
                                 result.warnings);
    // The versions' EXT sections: the first version's name, then each
    // further one with what it does not share.
    std::vector<std::unique_ptr<TDataSource>> sources;
    std::vector<TExtPart> extSections;
    std::unique_ptr<TVersionSections> sections;
    if (result.versionSections) {
        std::vector<TVersionInput> inputs;
        for (size_t k = 0; k < result.versions.size(); ++k) {
            const TPatchContent& c = k == 0 ? result.content : result.versions[k].content;
            TVersionInput input;
            input.name = result.versions[k].name;
            input.crc = sources.emplace_back(std::make_unique<TSpanDataSource>(c.crc)).get();
            input.data = sources
                             .emplace_back(std::make_unique<TRecordsDataSource>(
                                 c.copyTotal, k == 0 ? recordsPath : versionRecords[k - 1]))
                             .get();
            input.done = sources.emplace_back(std::make_unique<TSpanDataSource>(c.done)).get();
            inputs.push_back(input);
        }
        sections = std::make_unique<TVersionSections>(std::move(inputs));
        extSections = sections->Parts();
        for (size_t k = 1; k < result.versions.size(); ++k) {
            result.versions[k].share = sections->Shares()[k - 1];
        }
        result.extSize = static_cast<size_t>(ExtSize(extSections));
    }
    result.project = LoadProject(request.project);
    const std::vector<uint8_t> head = WriteHeadStream(result.project);
    result.headSize = head.size();
    result.largestFile = LargestFile(result.content.files);

    // EXT: the checksum's section first, then the versions' sections, then
    // the project's (REGL). The container writer holds EXT in memory to fill
    // in the checksum.
    std::vector<uint8_t> sectionBytes;
    if (!extSections.empty()) {
        TVectorSink sink(sectionBytes);
        WriteExtSections(extSections, sink);
    }
    const std::vector<uint8_t> projectSections = WriteProjectSections(result.project);
    sectionBytes.insert(sectionBytes.end(), projectSections.begin(), projectSections.end());
    const std::vector<uint8_t> ext = ChecksummedExtStream(sectionBytes);
    // EXT lies before HEAD, and the installer reads and holds it at start-up:
    // refused before the payload is compressed.
    if (ext.size() > kHeldEntry) {
        throw EToolError(
            "the game versions take " + std::to_string(ext.size()) +
                " bytes of the payload's EXT stream (the records of further versions that the "
                "versions before them do not share), more than the " +
                std::to_string(kHeldEntry) +
                " an installer reads at start-up; build those versions as installers of their own",
            kExitFailure);
    }
    const std::vector<TContainerPart> parts =
        ContainerParts(head, result.content, recordsPath, ext);
    const uint64_t containerSize = CheckedContainerSize(parts);
    result.containerSize = static_cast<size_t>(containerSize);
    std::future<std::string> replay =
        StartReplay(request, result.content, recordsPath, result.versions, versionRecords);
    WriteInstallerFile(temp, request, parts, containerSize, result);
    // Signed behind the payload, then read back like any other installer.
    if (!request.signKey.empty()) {
        TSignOptions sign = request.sign;
        sign.shownAs = PathText(request.output);
        SignInstaller(PathText(temp), request.signKey, request.signCert, sign);
    }
    Verify(temp, request, parts, containerSize, head);
    CheckReplay(replay.valid() ? replay.get()
                               : ReplayFailure(request, result.content, recordsPath,
                                               result.versions, versionRecords));
    std::error_code ec;
    result.fileSize = static_cast<size_t>(fs::file_size(temp, ec));
    if (request.beforeRename) request.beforeRename(result);
    ReplaceOutput(temp, request.output);
    return result;
}

std::string FormatBuildReport(const TBuildResult& result) {
    std::ostringstream out;
    out << "file\taction\told size\tnew size\trecord bytes\testimated packed\tcopied\tnote\n";
    for (const TFileReport& f : result.content.files) {
        out << f.displayName << "\t"
            << (f.inNewTree   ? FileActionName(f.action)
                : f.truncated ? "truncate"
                              : "missing")
            << "\t" << f.oldSize << "\t" << f.newSize << "\t" << f.recordBytes << "\t" << f.estimate
            << "\t" << f.copiedBytes << "\t" << f.note << "\n";
    }
    // What was left out: excluded by the project, or no regular file.
    size_t excluded = 0;
    for (const TSkippedEntry& e : result.content.skipped) {
        excluded += e.excluded;
        out << e.displayName << "\t" << (e.excluded ? "excluded" : "skipped") << "\t\t\t\t\t\t"
            << e.tree << " tree: " << e.reason << "\n";
    }
    out << "# excluded\t" << excluded << "\n"
        << "# skipped\t" << result.content.skipped.size() - excluded << "\n"
        << "# case-only renames\t" << result.content.caseRenames << "\n"
        << "# CRC entries\t" << result.content.crcEntries.size() << "\n"
        << "# HEAD bytes\t" << result.headSize << "\n"
        << "# DATA bytes\t" << result.content.dataSize << "\n"
        << "# DONE bytes\t" << result.content.done.size() << "\n"
        << "# container bytes\t" << result.containerSize << "\n"
        << "# payload bytes\t" << result.payloadSize << "\n"
        << "# stub bytes\t" << result.stubSize << "\n"
        << "# largest changed old file\t" << result.content.largestChangedOld << "\n"
        << "# memory goal bytes\t" << result.content.memoryGoal << "\n";
    if (result.versionSections) {
        out << "# EXT bytes\t" << result.extSize << "\n";
        for (size_t k = 0; k < result.versions.size(); ++k) {
            const TBuiltVersion& v = result.versions[k];
            const TPatchContent& c = k == 0 ? result.content : v.content;
            out << "# version\t" << Cp1250ToUtf8(v.name) << "\t" << PathText(v.oldDir)
                << "\tDATA bytes " << c.dataSize << "\tCRC entries " << c.crcEntries.size();
            if (k > 0) {
                out << "\tcarried " << v.share.carried << "\tshared " << v.share.shared;
            }
            out << "\n";
        }
    }
    if (result.peakMemory != 0) out << "# peak memory bytes\t" << result.peakMemory << "\n";
    return out.str();
}

}  // namespace lh::tool
