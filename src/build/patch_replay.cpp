/*
 * Works out what a patch would produce by bookkeeping on ranges, reading file content only for
 * checksums. ReplayPatch pulls records from a TDataReader and hands them to TReplay, which edits
 * the TContent of the current target; Results then streams the pieces of each target through
 * CrcOfPieces. Records depend on earlier ones through state in TReplay: the content built so far,
 * the target the last file record chose, and the old copy the last rebuild set aside.
 * CompareReplay is a separate step that checks the results against both trees on disk.
 */
#include "build/patch_replay.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "build/build_files.h"
#include "patch/crc.h"
#include "payload/text_cp1250.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

enum class TSource : uint8_t { Zero, Data, OldFile };

// A Zero piece uses neither file nor offset; a Data piece uses only offset.
struct TPiece {
    TSource source;
    size_t file;      // index into the old tree's files (OldFile)
    uint64_t offset;  // in the old file or the DATA stream
    uint64_t length;
};

// A file's content as pieces keyed by their start in the file.
class TContent {
public:
    uint64_t Size() const { return size_; }

    // Pieces lie end to end from 0 to size_, with no gaps, overlaps or empty entries, and the
    // other methods rely on it. An empty piece must be dropped: it would take the key size_, and
    // emplace would then ignore the next real piece.
    void Append(const TPiece& piece) {
        if (piece.length == 0) return;
        pieces_.emplace(size_, piece);
        size_ += piece.length;
    }

    // Growing adds one zero piece for the missing length. Cutting splits the piece that straddles
    // size and drops what starts at or after it: with pieces at 0 and 10, a cut to 12 leaves 2
    // bytes of the second.
    void Resize(uint64_t size) {
        if (size > size_) {
            Append({TSource::Zero, 0, 0, size - size_});
            return;
        }
        SplitAt(size);
        pieces_.erase(pieces_.lower_bound(size), pieces_.end());
        size_ = size;
    }

    // Example: 4 bytes written at 8 into a 10-byte file of one piece. end is 12, the split at 8
    // leaves pieces at 0 and 8, the split at 12 finds nothing to cut, the piece at 8 is replaced,
    // and the size becomes 12.
    void Overwrite(uint64_t at, const TPiece& piece) {
        // A write of nothing writes nothing, and leaves a file shorter than
        // at as it is, as the engine does.
        if (piece.length == 0) return;
        // The gap between the old end and at becomes zeros, so the pieces stay contiguous.
        if (at > size_) Resize(at);
        const uint64_t end = at + piece.length;
        // Both ends must be piece boundaries before the erase, which removes whole pieces by their
        // start.
        SplitAt(at);
        SplitAt(end);
        pieces_.erase(pieces_.lower_bound(at), pieces_.lower_bound(end));
        if (piece.length != 0) pieces_.emplace(at, piece);
        size_ = std::max(size_, end);
    }

    // The pieces of [at, at + length), which must lie inside.
    void AppendSliceTo(TContent& target, uint64_t at, uint64_t length) const {
        const uint64_t end = at + length;
        // The piece that holds at starts at or before it, so the search finds the first start
        // beyond at and steps back one. With pieces at 0 and 10, a slice of 10 bytes at 5 takes
        // bytes 5 to 9 from the first and 10 to 14 from the second.
        auto it = pieces_.upper_bound(at);
        if (it != pieces_.begin()) --it;
        for (; it != pieces_.end() && it->first < end; ++it) {
            const uint64_t start = std::max(at, it->first);
            const uint64_t stop = std::min(end, it->first + it->second.length);
            if (start >= stop) continue;
            TPiece part = it->second;
            // The source offset must move with the start, as the slice may begin inside the piece.
            part.offset += start - it->first;
            part.length = stop - start;
            target.Append(part);
        }
    }

    const std::map<uint64_t, TPiece>& Pieces() const { return pieces_; }

private:
    // Makes pos a piece start without changing the content; does nothing if it already is one or
    // lies at or past the end. A 10-byte piece at 20 with source offset 100, split at 23, becomes
    // 3 bytes from 100 and, keyed at 23, 7 bytes from 103.
    void SplitAt(uint64_t pos) {
        auto it = pieces_.upper_bound(pos);
        if (it == pieces_.begin()) return;
        --it;
        const uint64_t start = it->first;
        TPiece& piece = it->second;
        if (pos <= start || pos >= start + piece.length) return;
        TPiece tail = piece;
        tail.offset += pos - start;
        tail.length = start + piece.length - pos;
        piece.length = pos - start;
        pieces_.emplace(pos, tail);
    }

    std::map<uint64_t, TPiece> pieces_;
    uint64_t size_ = 0;
};

// exists is kept apart from content because an empty file and an absent one both have no pieces,
// and a rebuild accepts only the former.
struct TTarget {
    std::string name;
    bool exists = false;
    TContent content;
};

// The map yields the pieces by start and they leave no gaps, so one running CRC over them equals
// the CRC of the whole file. It starts from all ones and is inverted at the end, as CRC-32
// requires. A read takes at most 256 KiB, however long the piece.
uint32_t CrcOfPieces(const TContent& content, TOldFiles& oldFiles, TDataSource& data) {
    std::vector<uint8_t> buffer(size_t{1} << 18);
    uint32_t crc = 0xFFFFFFFFu;
    for (const auto& [start, piece] : content.Pieces()) {
        uint64_t left = piece.length;
        uint64_t offset = piece.offset;
        while (left > 0) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            const uint8_t* p = buffer.data();
            if (piece.source == TSource::Zero) {
                std::fill(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n), 0);
            } else if (piece.source == TSource::Data) {
                data.Read(offset, buffer.data(), n);
            } else {
                oldFiles.Read(piece.file, offset, buffer.data(), n);
            }
            crc = CrcUpdate(crc, p, n);
            left -= n;
            offset += n;
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

// The old files of a tree on disk, each opened on first use.
class TDiskOldFiles final : public TOldFiles {
public:
    explicit TDiskOldFiles(const fs::path& root, const TPathRules& rules = {}) {
        std::vector<std::string> warnings;
        files_ = ScanTree(root, warnings, rules);
        // A name the patch cannot hold is named by no record.
        std::erase_if(files_, [](const TTreeFile& f) { return !f.problem.empty(); });
        // Sized after the erase, so that streams_ and files_ share the same indexes.
        streams_.resize(files_.size());
    }
    size_t Count() const override { return files_.size(); }
    const std::string& Name(size_t index) const override { return files_[index].name; }
    uint64_t Size(size_t index) const override { return files_[index].size; }
    void Read(size_t index, uint64_t offset, uint8_t* out, size_t count) override {
        std::unique_ptr<std::ifstream>& in = streams_[index];
        if (!in) in = std::make_unique<std::ifstream>(files_[index].path, std::ios::binary);
        // A read that failed earlier leaves its error bits set, and with them the next read would
        // fail too.
        in->clear();
        // Cleared so that the message cannot pick up the errno of some earlier call; if the
        // failure sets none, EIO stands in.
        errno = 0;
        in->seekg(static_cast<std::streamoff>(offset));
        if (!in->read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count))) {
            const int error = errno;
            const std::string reason =
                in->eof() ? "the file is shorter than when it was compared (it changed while "
                            "the build ran)"
                          : std::strerror(error != 0 ? error : EIO);
            throw EReplayError(TReplayFault::Read,
                               "cannot read '" + files_[index].displayName + "': " + reason);
        }
    }

private:
    std::vector<TTreeFile> files_;
    std::vector<std::unique_ptr<std::ifstream>> streams_;
};

// The replay's DATA source as the reader takes it: fields through a small
// buffer (the reader never asks for the bytes a record carries).
class TSourceBytes final : public TStreamSource {
public:
    explicit TSourceBytes(TDataSource& data) : data_(data) {}
    uint64_t Size() const override { return data_.Size(); }
    // The pointer returned is good only until the next call, which overwrites scratch_ and may
    // reallocate it.
    const uint8_t* Bytes(uint64_t offset, size_t count) override {
        if (scratch_.size() < count) scratch_.resize(count);
        data_.Read(offset, scratch_.data(), count);
        return scratch_.data();
    }

private:
    TDataSource& data_;
    std::vector<uint8_t> scratch_;
};

// The targets of the records applied so far, with the one old copy.
class TReplay {
public:
    TReplay(TOldFiles& oldFiles, uint64_t sizeLimit) : oldFiles_(oldFiles), sizeLimit_(sizeLimit) {
        for (size_t i = 0; i < oldFiles.Count(); ++i) oldByName_[FoldName(oldFiles.Name(i))] = i;
    }

    // Applies one record the reader has checked; throws EReplayError where
    // the engine would stop on this old tree.
    void Apply(const TDataRecord& rec) {
        switch (rec.kind) {
            case TRecordKind::File:
                ApplyFile(rec);
                break;
            case TRecordKind::Copy:
                ApplyCopy(rec);
                break;
            // Append and Write act on the current target, so a file record must have set target_
            // before them.
            case TRecordKind::Append:
                target_->content.Append(DataPiece(rec));
                break;
            case TRecordKind::Write:
                target_->content.Overwrite(static_cast<uint64_t>(rec.offset), DataPiece(rec));
                break;
            case TRecordKind::Skip:
                break;
        }
        // Checking after the record is applied costs little: an oversized file is still only a few
        // more pieces, and its content is not read before Results.
        if (target_ && target_->content.Size() > sizeLimit_) {
            Fail(TReplayFault::TooLarge, rec,
                 "makes '" + Cp1250ToUtf8(target_->name) + "' larger than " +
                     std::to_string(sizeLimit_) + " bytes");
        }
    }

    // Every file a file record named, sorted by name, with its size and CRC-32.
    std::vector<TReplayedFile> Results(TDataSource& data) const {
        std::vector<TReplayedFile> result;
        for (const auto& [key, t] : targets_) {
            result.push_back({t.name, t.content.Size(), CrcOfPieces(t.content, oldFiles_, data)});
        }
        // targets_ is ordered by folded key, which can differ from the order of the names as
        // given.
        std::sort(result.begin(), result.end(),
                  [](const TReplayedFile& a, const TReplayedFile& b) { return a.name < b.name; });
        return result;
    }

private:
    [[noreturn]] static void Fail(TReplayFault fault, const TDataRecord& rec,
                                  const std::string& what) {
        throw EReplayError(fault, "record at offset " + std::to_string(rec.start) + " " + what);
    }

    // Only notes where the record's bytes lie in the stream; the replay fetches them when Results
    // computes the checksums.
    static TPiece DataPiece(const TDataRecord& rec) {
        return {TSource::Data, 0, rec.dataOffset, static_cast<uint64_t>(rec.length)};
    }

    // The target of a file record: its content so far, or the old file's.
    TTarget& TargetFor(const std::string& name) {
        const std::string key = FoldName(name);
        auto [it, inserted] = targets_.try_emplace(key);
        TTarget& target = it->second;
        // Only the first record for a key seeds the content from the old tree; later ones must
        // find what earlier records made of it. A name the old tree lacks starts empty, with
        // exists false.
        if (inserted) {
            if (const auto old = oldByName_.find(key); old != oldByName_.end()) {
                target.exists = true;
                target.content.Append(
                    {TSource::OldFile, old->second, 0, oldFiles_.Size(old->second)});
            }
        }
        target.name = name;
        return target;
    }

    // A rebuild sets the whole current content aside as the source for copies and starts the
    // target empty. Any other file record keeps the content and cuts or zero-fills it to
    // rec.length, which also creates a file that was absent.
    void ApplyFile(const TDataRecord& rec) {
        // The pointer stays good while other targets are added, since std::map does not move its
        // nodes.
        target_ = &TargetFor(rec.name);
        if (rec.rebuild == kRebuild) {
            if (!target_->exists) {
                Fail(TReplayFault::OldTree, rec,
                     "rebuilds '" + Cp1250ToUtf8(target_->name) + "', which does not exist");
            }
            oldCopy_ = std::move(target_->content);
            // The move does not reset size_, so without a fresh object the next append would start
            // at the old length instead of 0.
            target_->content = TContent();
        } else {
            target_->content.Resize(static_cast<uint64_t>(rec.length));
        }
        target_->exists = true;
    }

    void ApplyCopy(const TDataRecord& rec) {
        const auto offset = static_cast<uint64_t>(rec.offset);
        const auto length = static_cast<uint64_t>(rec.length);
        // The reader lets no copy pass before a rebuild, and a rebuild that
        // failed ends the replay: there is an old copy.
        if (offset + length > oldCopy_->Size()) {
            Fail(TReplayFault::OldTree, rec, "reads past the end of the old copy");
        }
        // Only ranges are copied. The old copy stays whole, so later copies can use it again, even
        // for another target named since.
        oldCopy_->AppendSliceTo(target_->content, offset, length);
    }

    TOldFiles& oldFiles_;
    uint64_t sizeLimit_;
    std::map<std::string, size_t> oldByName_;  // by folded name
    std::map<std::string, TTarget> targets_;   // by folded name
    TTarget* target_ = nullptr;
    std::optional<TContent> oldCopy_;
};

}  // namespace

void TSpanDataSource::Read(uint64_t offset, uint8_t* out, size_t count) {
    // Subtracting instead of adding keeps a huge count from wrapping round. With 10 bytes of data,
    // offset 4 and count 7, 7 exceeds the 6 left and the read is refused.
    if (offset > data_.size() || count > data_.size() - offset) {
        throw EReplayError(TReplayFault::Read, "read outside the DATA stream");
    }
    std::copy_n(data_.data() + offset, count, out);
}

std::vector<TReplayedFile> ReplayPatch(std::span<const uint8_t> data, const fs::path& oldRoot,
                                       const TPathRules& rules) {
    TSpanDataSource source(data);
    return ReplayPatch(source, oldRoot, rules);
}

std::vector<TReplayedFile> ReplayPatch(TDataSource& data, const fs::path& oldRoot,
                                       const TPathRules& rules) {
    TDiskOldFiles oldFiles(oldRoot, rules);
    return ReplayPatch(data, oldFiles);
}

std::vector<TReplayedFile> ReplayPatch(std::span<const uint8_t> data, TOldFiles& oldFiles,
                                       uint64_t sizeLimit) {
    TSpanDataSource source(data);
    return ReplayPatch(source, oldFiles, sizeLimit);
}

std::vector<TReplayedFile> ReplayPatch(TDataSource& data, TOldFiles& oldFiles, uint64_t sizeLimit) {
    TSourceBytes bytes(data);
    TDataReader reader(bytes);
    TReplay replay(oldFiles, sizeLimit);
    // After a fault of the old tree the records are still read, only no more
    // applied: the engine checks the whole stream before its first write, so
    // a damaged stream must be what is reported.
    std::optional<EReplayError> treeFault;
    TDataRecord rec;
    while (reader.Next(rec)) {
        if (treeFault) continue;
        try {
            replay.Apply(rec);
        } catch (const EReplayError& e) {
            // Kept rather than rethrown, so that the loop can go on reading to the end of the
            // stream.
            treeFault = e;
        }
    }
    if (const TStreamProblem& problem = reader.Problem()) {
        throw EReplayError(TReplayFault::Stream, std::string("the DATA stream is damaged: ") +
                                                     problem.what + " (record " +
                                                     std::to_string(problem.record) + ", offset " +
                                                     std::to_string(problem.offset) + ")");
    }
    if (treeFault) throw *treeFault;
    // The old files are first read here, so a Read fault can still arise after every record was
    // applied.
    return replay.Results(data);
}

// A new file is checked against the replay if a record named it, else against the old file with
// the same key, which the patch leaves in place. Matched entries are struck from byName, so what
// remains there has no counterpart in the new tree. An old file that no record names and the new
// tree lacks raises no difference.
std::vector<std::string> CompareReplay(const std::vector<TReplayedFile>& replayed,
                                       const fs::path& oldRoot, const fs::path& newRoot,
                                       const TPathRules& rules) {
    std::vector<std::string> warnings, differences;
    const std::vector<TTreeFile> oldFiles = ScanTree(oldRoot, warnings, rules);
    const std::vector<TTreeFile> newFiles = ScanTree(newRoot, warnings, rules);
    std::map<std::string, const TReplayedFile*> byName;
    // The maps hold pointers into replayed and the scanned lists, so those must not change while
    // the maps are in use.
    for (const TReplayedFile& r : replayed) byName[FoldName(r.name)] = &r;
    std::map<std::string, const TTreeFile*> oldByName;
    for (const TTreeFile& f : oldFiles) oldByName[f.key] = &f;

    const auto crcOfFile = [](const TTreeFile& f) { return FileCrc32Of(f.path); };
    for (const TTreeFile& f : newFiles) {
        const std::string& key = f.key;
        const auto r = byName.find(key);
        uint64_t size = 0;
        uint32_t crc = 0;
        if (r != byName.end()) {
            size = r->second->size;
            crc = r->second->crc;
            byName.erase(r);
        } else if (const auto old = oldByName.find(key); old != oldByName.end()) {
            size = old->second->size;
            crc = crcOfFile(*old->second);
        } else {
            differences.push_back("'" + f.displayName + "' is not produced by the patch");
            continue;
        }
        // A size mismatch settles the matter without reading the new file for its checksum.
        if (size != f.size || crc != crcOfFile(f)) {
            differences.push_back(
                "'" + f.displayName + "' comes out different: " + std::to_string(size) +
                " bytes instead of " + std::to_string(f.size) + ", or another CRC-32");
        }
    }
    // What is left was produced for files the new tree lacks: only cutting
    // them to zero is expected.
    for (const auto& [key, r] : byName) {
        if (r->size != 0) {
            differences.push_back("'" + Cp1250ToUtf8(r->name) +
                                  "' is produced by the patch but not in the new tree");
        }
    }
    return differences;
}

}  // namespace lh::tool
