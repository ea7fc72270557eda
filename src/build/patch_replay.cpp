#include "build/patch_replay.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "base/byte_order.h"
#include "build/build_files.h"
#include "patch/crc.h"
#include "payload/text_cp1250.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

enum class TSource : uint8_t { Zero, Data, OldFile };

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

    void Append(const TPiece& piece) {
        if (piece.length == 0) return;
        pieces_.emplace(size_, piece);
        size_ += piece.length;
    }

    void Resize(uint64_t size) {
        if (size > size_) {
            Append({TSource::Zero, 0, 0, size - size_});
            return;
        }
        SplitAt(size);
        pieces_.erase(pieces_.lower_bound(size), pieces_.end());
        size_ = size;
    }

    void Overwrite(uint64_t at, const TPiece& piece) {
        if (at > size_) Resize(at);
        const uint64_t end = at + piece.length;
        SplitAt(at);
        SplitAt(end);
        pieces_.erase(pieces_.lower_bound(at), pieces_.lower_bound(end));
        if (piece.length != 0) pieces_.emplace(at, piece);
        size_ = std::max(size_, end);
    }

    // The pieces of [at, at + length), which must lie inside.
    void AppendSliceTo(TContent& target, uint64_t at, uint64_t length) const {
        const uint64_t end = at + length;
        auto it = pieces_.upper_bound(at);
        if (it != pieces_.begin()) --it;
        for (; it != pieces_.end() && it->first < end; ++it) {
            const uint64_t start = std::max(at, it->first);
            const uint64_t stop = std::min(end, it->first + it->second.length);
            if (start >= stop) continue;
            TPiece part = it->second;
            part.offset += start - it->first;
            part.length = stop - start;
            target.Append(part);
        }
    }

    const std::map<uint64_t, TPiece>& Pieces() const { return pieces_; }

private:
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

struct TTarget {
    std::string name;
    bool exists = false;
    bool touched = false;
    TContent content;
};

// Reads the records through the source: fields into a small buffer, the
// bytes a record carries only checked to be there.
class TReader {
public:
    explicit TReader(TDataSource& data) : data_(data), size_(data.Size()) {}
    bool AtEnd() const { return pos_ >= size_; }
    uint64_t Position() const { return pos_; }

    void Skip(size_t count, const char* what) {
        if (pos_ > size_ || count > size_ - pos_) {
            throw EReplayError(std::string("DATA stream ends inside ") + what + " at offset " +
                               std::to_string(pos_));
        }
        pos_ += count;
    }
    const uint8_t* Take(size_t count, const char* what) {
        const uint64_t at = pos_;
        Skip(count, what);
        if (scratch_.size() < count) scratch_.resize(count);
        data_.Read(at, scratch_.data(), count);
        return scratch_.data();
    }
    int16_t I16(const char* what) { return LoadI16(Take(2, what)); }
    uint32_t Count(const char* what) {
        const uint64_t at = pos_;
        const int32_t v = LoadI32(Take(4, what));
        if (v < 0) {
            throw EReplayError(std::string("negative ") + what + " at offset " +
                               std::to_string(at));
        }
        return static_cast<uint32_t>(v);
    }

private:
    TDataSource& data_;
    uint64_t size_;
    uint64_t pos_ = 0;
    std::vector<uint8_t> scratch_;
};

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
    explicit TDiskOldFiles(const fs::path& root) {
        std::vector<std::string> warnings;
        files_ = ScanTree(root, warnings);
        streams_.resize(files_.size());
    }
    size_t Count() const override { return files_.size(); }
    const std::string& Name(size_t index) const override { return files_[index].name; }
    uint64_t Size(size_t index) const override { return files_[index].size; }
    void Read(size_t index, uint64_t offset, uint8_t* out, size_t count) override {
        std::unique_ptr<std::ifstream>& in = streams_[index];
        if (!in) in = std::make_unique<std::ifstream>(files_[index].path, std::ios::binary);
        in->clear();
        in->seekg(static_cast<std::streamoff>(offset));
        if (!in->read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(count))) {
            throw EReplayError("cannot read '" + files_[index].displayName + "'");
        }
    }

private:
    std::vector<TTreeFile> files_;
    std::vector<std::unique_ptr<std::ifstream>> streams_;
};

}  // namespace

void TSpanDataSource::Read(uint64_t offset, uint8_t* out, size_t count) {
    if (offset > data_.size() || count > data_.size() - offset) {
        throw EReplayError("read outside the DATA stream");
    }
    std::copy_n(data_.data() + offset, count, out);
}

std::vector<TReplayedFile> ReplayPatch(std::span<const uint8_t> data, const fs::path& oldRoot) {
    TSpanDataSource source(data);
    return ReplayPatch(source, oldRoot);
}

std::vector<TReplayedFile> ReplayPatch(TDataSource& data, const fs::path& oldRoot) {
    TDiskOldFiles oldFiles(oldRoot);
    return ReplayPatch(data, oldFiles);
}

std::vector<TReplayedFile> ReplayPatch(std::span<const uint8_t> data, TOldFiles& oldFiles,
                                       uint64_t sizeLimit) {
    TSpanDataSource source(data);
    return ReplayPatch(source, oldFiles, sizeLimit);
}

std::vector<TReplayedFile> ReplayPatch(TDataSource& data, TOldFiles& oldFiles, uint64_t sizeLimit) {
    std::map<std::string, size_t> oldByName;
    for (size_t i = 0; i < oldFiles.Count(); ++i) oldByName[FoldName(oldFiles.Name(i))] = i;

    std::map<std::string, TTarget> targets;  // by folded name
    const auto targetFor = [&](const std::string& name) -> TTarget& {
        const std::string key = FoldName(name);
        auto [it, inserted] = targets.try_emplace(key);
        if (inserted) {
            const auto old = oldByName.find(key);
            if (old != oldByName.end()) {
                it->second.exists = true;
                it->second.content.Append(
                    {TSource::OldFile, old->second, 0, oldFiles.Size(old->second)});
            }
        }
        it->second.name = name;
        return it->second;
    };
    TReader in(data);
    in.Take(4, "CopyTotal");
    TTarget* target = nullptr;
    std::optional<TContent> oldCopy;
    do {
        const uint64_t at = in.Position();
        const int16_t tag = in.I16("a record tag");
        if (tag > 0) {
            const uint8_t* name = in.Take(static_cast<size_t>(tag), "a file name");
            target = &targetFor(
                std::string(reinterpret_cast<const char*>(name), static_cast<size_t>(tag)));
            const uint32_t length = in.Count("file length");
            const uint8_t rebuild = *in.Take(1, "a rebuild flag");
            target->touched = true;
            if (rebuild == 1) {
                if (!target->exists) {
                    throw EReplayError("record at offset " + std::to_string(at) + " rebuilds '" +
                                       Cp1250ToUtf8(target->name) + "', which does not exist");
                }
                oldCopy = std::move(target->content);
                target->content = TContent();
            } else {
                target->content.Resize(length);
            }
            target->exists = true;
        } else if (tag >= -2) {
            if (!target) {
                throw EReplayError("record at offset " + std::to_string(at) +
                                   " comes before the first file record");
            }
            if (tag == -2) {
                const uint32_t offset = in.Count("copy offset");
                const uint32_t length = in.Count("copy length");
                if (!oldCopy) {
                    throw EReplayError("copy record at offset " + std::to_string(at) +
                                       " without an old copy");
                }
                if (uint64_t{offset} + length > oldCopy->Size()) {
                    throw EReplayError("copy record at offset " + std::to_string(at) +
                                       " reads past the end of the old copy");
                }
                oldCopy->AppendSliceTo(target->content, offset, length);
            } else {
                const uint32_t offset = tag == 0 ? in.Count("write offset") : 0;
                const uint32_t length = in.Count(tag == 0 ? "write length" : "append length");
                const uint64_t dataAt = in.Position();
                in.Skip(length, "record data");
                const TPiece piece{TSource::Data, 0, dataAt, length};
                if (tag == 0) {
                    target->content.Overwrite(offset, piece);
                } else {
                    target->content.Append(piece);
                }
            }
        }
        // Tags of -3 and below are skipped records: the tag alone.
        if (target && target->content.Size() > sizeLimit) {
            throw EReplayError("record at offset " + std::to_string(at) + " makes '" +
                               Cp1250ToUtf8(target->name) + "' larger than " +
                               std::to_string(sizeLimit) + " bytes");
        }
    } while (!in.AtEnd());

    std::vector<TReplayedFile> result;
    for (const auto& [key, t] : targets) {
        if (!t.touched) continue;
        result.push_back({t.name, t.content.Size(), CrcOfPieces(t.content, oldFiles, data)});
    }
    std::sort(result.begin(), result.end(),
              [](const TReplayedFile& a, const TReplayedFile& b) { return a.name < b.name; });
    return result;
}

std::vector<std::string> CompareReplay(const std::vector<TReplayedFile>& replayed,
                                       const fs::path& oldRoot, const fs::path& newRoot) {
    std::vector<std::string> warnings, differences;
    const std::vector<TTreeFile> oldFiles = ScanTree(oldRoot, warnings);
    const std::vector<TTreeFile> newFiles = ScanTree(newRoot, warnings);
    std::map<std::string, const TReplayedFile*> byName;
    for (const TReplayedFile& r : replayed) byName[FoldName(r.name)] = &r;
    std::map<std::string, const TTreeFile*> oldByName;
    for (const TTreeFile& f : oldFiles) oldByName[FoldName(f.name)] = &f;

    const auto crcOfFile = [](const TTreeFile& f) { return FileCrc32Of(f.path); };
    for (const TTreeFile& f : newFiles) {
        const std::string key = FoldName(f.name);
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
