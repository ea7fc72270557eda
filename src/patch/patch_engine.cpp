#include "patch/patch_engine.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "patch/file_io.h"
#include "patch/patch_stream_reader.h"

namespace lh {
namespace {

// The old copy, read at given offsets through a few cached blocks. A rebuilt
// file is thousands of copies of a few dozen bytes from scattered places of
// its old copy, and a seek and a read for each cost more than the copying.
// The old copy is held with no sharing, so nothing changes it behind the
// cache. It is read, not mapped: a file cut short under a mapping would end
// the process instead of failing the run.
class TOldCopyReader {
public:
    void Reset(TFileStream* file) {
        file_ = file;
        for (TBlock& b : blocks_) b = TBlock{};
    }

    // Reads count bytes at offset into dest and returns how many there were:
    // fewer only where the file ends. A range of a block or more is read
    // straight into dest.
    size_t Read(int64_t offset, uint8_t* dest, size_t count) {
        if (count >= kBlockBytes) return file_->ReadAt(offset, dest, count);
        size_t done = 0;
        while (done < count) {
            const int64_t at = offset + static_cast<int64_t>(done);
            const size_t slot = Block(at - at % static_cast<int64_t>(kBlockBytes));
            const TBlock& block = blocks_[slot];
            const auto in = static_cast<size_t>(at - block.start);
            if (in >= block.valid) break;  // the file ends here
            const size_t n = std::min(count - done, block.valid - in);
            std::memcpy(dest + done, bytes_.get() + slot * kBlockBytes + in, n);
            done += n;
        }
        return done;
    }

private:
    static constexpr size_t kBlockBytes = 16u << 10;
    static constexpr size_t kBlocks = 64;

    struct TBlock {
        int64_t start = -1;  // file offset of the block, -1 while it holds nothing
        size_t valid = 0;    // bytes read: a whole block, or fewer where the file ends
        uint64_t used = 0;   // when it was last used; the least recent is replaced
    };

    // The slot that holds the block at start, read in if it is not there.
    size_t Block(int64_t start) {
        size_t victim = 0;
        for (size_t i = 0; i < kBlocks; ++i) {
            if (blocks_[i].start == start) {
                blocks_[i].used = ++clock_;
                return i;
            }
            if (blocks_[i].used < blocks_[victim].used) victim = i;
        }
        if (!bytes_) bytes_.reset(new uint8_t[kBlocks * kBlockBytes]);  // not zeroed: read into
        TBlock& b = blocks_[victim];
        b = TBlock{};  // empty until the read has succeeded
        b.valid = file_->ReadAt(start, bytes_.get() + victim * kBlockBytes, kBlockBytes);
        b.start = start;
        b.used = ++clock_;
        return victim;
    }

    TFileStream* file_ = nullptr;
    TBlock blocks_[kBlocks];
    uint64_t clock_ = 0;
    std::unique_ptr<uint8_t[]> bytes_;
};

// The old content of the file being rebuilt, kept under the file's name plus
// ".TempPBF" while the records copy from it, read through a TOldCopyReader.
class TOldCopy {
public:
    // Gives up the old copy before, renames target to its old copy's name
    // (deleting one an earlier failed run left) and opens it.
    void Take(const std::string& target) {
        GiveUp();
        const std::string oldName = target + kOldCopySuffix;
        if (FileExists(oldName)) DeleteFileAt(oldName);  // left by an earlier failed run
        RenameFile(target, oldName);
        file_ = std::make_unique<TFileStream>(oldName, TFileAccess::Read, TFileShare::None,
                                              TFileCreate::OpenExisting);
        name_ = oldName;
        reader_.Reset(file_.get());
    }

    // Closes and deletes the old copy, when there is one.
    void GiveUp() {
        if (!file_) return;
        reader_.Reset(nullptr);
        file_->Close();
        file_.reset();
        DeleteFileAt(name_);
        name_.clear();
    }

    // Whether file is the open old copy itself (its ".TempPBF" name, or
    // another name of the same file).
    bool IsSameFile(const TFileStream& file) const { return file_ && file.SameFileAs(*file_); }

    // The cache forgets what it read: the old copy was written.
    void ForgetCache() { reader_.Reset(file_.get()); }

    // Reads count bytes at offset into dest; throws EFileError where the old
    // copy ends before them.
    void ReadExactly(int64_t offset, uint8_t* dest, size_t count) {
        if (reader_.Read(offset, dest, count) != count) {
            throw EFileError("copy from", name_, kErrorHandleEof,
                             "the old copy ends before the copied range does");
        }
    }

private:
    std::unique_ptr<TFileStream> file_;
    std::string name_;
    TOldCopyReader reader_;
};

// The target of copy, append and write records stays open from the first
// such record to the next file record (or the end of the run) instead of
// being opened and closed by each record: a rebuilt file is thousands of
// records, and the opens cost as much as the copying. Held with no sharing,
// as each record would hold it, so nothing else can slip in between records
// either; so its position and size are followed here, and a seek to where
// the position already stands is left out.
class TTargetFile {
public:
    // The file to open; only while none is open.
    void SetPath(const std::string& path) { path_ = path; }
    bool IsOpen() const { return file_ != nullptr; }

    // Opens the file, unless it is open.
    void Open() {
        if (file_) return;
        file_ = std::make_unique<TFileStream>(path_, TFileAccess::Write, TFileShare::None,
                                              TFileCreate::OpenExisting);
        ForgetPlace();
    }

    // Position and size: -1 while not known.
    int64_t Position() const { return position_; }
    int64_t KnownSize() const { return size_; }

    // The size, found by a seek to the end (which leaves the position there)
    // when it is not known.
    int64_t Size() {
        if (size_ < 0) {
            position_ = -1;
            size_ = file_->Seek(0, TSeekOrigin::End);
            position_ = size_;
        }
        return size_;
    }

    void Seek(int64_t position) {
        if (position_ == position) return;
        position_ = -1;  // unknown until the seek has succeeded
        file_->Seek(position, TSeekOrigin::Begin);
        position_ = position;
    }

    // Writes count bytes at the position; the position and size follow.
    void Write(const uint8_t* bytes, size_t count) {
        const int64_t at = position_;
        position_ = -1;  // a write that fails leaves the position unknown
        file_->WriteBuffer(bytes, count);
        position_ = at + static_cast<int64_t>(count);
        if (size_ >= 0 && position_ > size_) size_ = position_;
    }

    // Position and size become unknown (a write that stopped short may have
    // grown the file).
    void ForgetPlace() {
        position_ = -1;
        size_ = -1;
    }

    void Close() {
        std::unique_ptr<TFileStream> file = std::move(file_);
        file->Close();
    }

private:
    std::string path_;
    std::unique_ptr<TFileStream> file_;
    int64_t position_ = -1;
    int64_t size_ = -1;
};

// What the copy, append and write records write into the open target is
// gathered into a run, an image of up to kRunBytes of the file from
// runStart_ on, and written at once: a rebuilt file is tens of thousands of
// records of a few dozen bytes, copies and appends at its end and writes that
// patch a few bytes back into what was just assembled. A write record joins
// the run when it starts inside it or at its end; anything else writes the
// run first, and so does everything whose outcome depends on the file: a
// file record, the end of the run, a failure.
//
// The run also keeps the writes the records would have made one by one (a
// copy one per kCopyPiece, as they were always made), with where their bytes
// come from. When the run's write fails, those writes are made again in
// their order, so that the failure (a full disk) is the one of the record
// whose write fails and the file holds the same bytes as if nothing had been
// gathered. A record's percentage is shown once its bytes are written: the
// calls come in bursts, in their order, with the values they always had.
class TRecordWriter {
public:
    TRecordWriter(const uint8_t* data, const TDataStream& stream, TOldCopy& oldCopy,
                  TProgress& progress)
        : data_(data), stream_(stream), oldCopy_(oldCopy), progress_(progress) {}

    // The record whose writes follow. After a write that failed: the record
    // whose write it was.
    void SetRecord(size_t index) { record_ = index; }
    size_t Record() const { return record_; }

    // The file the records write from now on; the one before is closed.
    void SetTarget(const std::string& path) { target_.SetPath(path); }

    // Whether the target is the open old copy: then every write is made at
    // once and the old copy's cache forgets what it read.
    void SetWriteThrough(bool through) { writeThrough_ = through; }

    // The current record's percentage, shown once its bytes are written.
    void ShowPercent(int value) {
        if (runUsed_ == 0) {
            progress_.ShowPercent(value);
        } else {
            deferred_.push_back({record_, value});
        }
    }

    // A copy record: length bytes of the old copy from offset from, at the end.
    void Copy(int64_t from, size_t length) {
        RunToEnd(0);
        while (length > 0) {
            const size_t want = std::min(length, kCopyPiece);
            RunToEnd(want);
            const int64_t at = RunEnd();
            oldCopy_.ReadExactly(from, RunAt(at), want);
            Placed(at, want, from);
            WriteThroughOldCopy();
            from += static_cast<int64_t>(want);
            length -= want;
        }
    }

    // An append (at the end) or write record (at its offset).
    void PutData(const TDataRecord& rec, bool append) {
        const uint8_t* bytes = data_ + rec.dataOffset;
        const auto count = static_cast<size_t>(rec.length);
        if (count > kRunBytes / 2) {
            // Too large to gather: written as it stands, after the run.
            Flush();
            if (append) {
                RunToEnd(0);
            } else {
                target_.Open();
                runStart_ = rec.offset;
            }
            target_.Seek(runStart_);
            target_.Write(bytes, count);
            runStart_ = target_.Position();
            WriteThroughOldCopy();
            return;
        }
        int64_t at;
        if (append) {
            RunToEnd(count);
            at = RunEnd();
        } else {
            RunToOffset(rec.offset, count);
            at = rec.offset;
        }
        std::memcpy(RunAt(at), bytes, count);
        Placed(at, count, static_cast<int64_t>(rec.dataOffset));
        WriteThroughOldCopy();
    }

    // Writes the run and shows the percentages that waited for it.
    void Flush() {
        if (runUsed_ == 0) return;
        bool whole = true;
        try {
            target_.Seek(runStart_);
            target_.Write(run_.get(), runUsed_);
        } catch (const EFileError&) {
            whole = false;
        }
        if (!whole) WritePiecesOneByOne();
        runStart_ = RunEnd();
        runUsed_ = 0;
        pieces_.clear();
        for (const TDeferredPercent& d : deferred_) progress_.ShowPercent(d.value);
        deferred_.clear();
    }

    // Writes the run and closes the target, when it is open.
    void Close() {
        if (!target_.IsOpen()) return;
        Flush();
        target_.Close();
    }

private:
    static constexpr size_t kRunBytes = 4u << 20;
    static constexpr size_t kCopyPiece = 1u << 20;
    static constexpr size_t kRunPieces = 1u << 16;

    struct TPiece {
        size_t record;  // index of the record that wrote it
        int64_t at;     // where in the target
        size_t count;
        int64_t source;  // a copy: offset in the old copy; else offset in the DATA stream
    };
    struct TDeferredPercent {
        size_t record;
        int value;
    };

    int64_t RunEnd() const { return runStart_ + static_cast<int64_t>(runUsed_); }

    uint8_t* RunAt(int64_t at) {
        if (!run_) run_.reset(new uint8_t[kRunBytes]);  // not zeroed: every byte is written first
        return run_.get() + (at - runStart_);
    }

    // Count bytes were placed at at (inside the run or at its end). A run of
    // many tiny writes into the same bytes is written once it holds
    // kRunPieces of them, which bounds the memory they take.
    void Placed(int64_t at, size_t count, int64_t source) {
        if (count == 0) return;
        pieces_.push_back({record_, at, count, source});
        const auto end = static_cast<size_t>(at - runStart_) + count;
        if (end > runUsed_) runUsed_ = end;
        if (pieces_.size() >= kRunPieces) Flush();
    }

    // The run's writes one by one, their bytes taken again from where they
    // came from (the image may hold bytes of later records over them).
    void WritePiecesOneByOne() {
        target_.ForgetPlace();
        std::vector<uint8_t> copied;
        for (const TPiece& piece : pieces_) {
            try {
                const TDataRecord& rec = stream_.records[piece.record];
                const uint8_t* bytes = data_ + piece.source;
                if (rec.kind == TRecordKind::Copy) {
                    copied.resize(piece.count);
                    oldCopy_.ReadExactly(piece.source, copied.data(), piece.count);
                    bytes = copied.data();
                }
                target_.Seek(piece.at);
                target_.Write(bytes, piece.count);
            } catch (...) {
                FailedAt(piece.record);
                throw;
            }
        }
    }

    // A write of the record at index failed: the run ends there. The
    // percentages of the records before it are shown, as they were written.
    void FailedAt(size_t index) {
        record_ = index;
        for (const TDeferredPercent& d : deferred_) {
            if (d.record < index) progress_.ShowPercent(d.value);
        }
        deferred_.clear();
        pieces_.clear();
        runUsed_ = 0;
    }

    // Makes the run end at the end of the target, where copy and append
    // records write, with room for count more bytes.
    void RunToEnd(size_t count) {
        target_.Open();
        if (runUsed_ > 0 && (target_.KnownSize() < 0 || RunEnd() < target_.KnownSize() ||
                             runUsed_ + count > kRunBytes)) {
            Flush();
        }
        if (runUsed_ > 0) return;
        runStart_ = target_.Size();
    }

    // Makes the run take count bytes at offset, where a write record writes.
    void RunToOffset(int64_t offset, size_t count) {
        target_.Open();
        if (runUsed_ > 0 && (offset < runStart_ || offset > RunEnd() ||
                             static_cast<size_t>(offset - runStart_) + count > kRunBytes)) {
            Flush();
        }
        if (runUsed_ == 0) runStart_ = offset;
    }

    // After each write into a target that is the old copy.
    void WriteThroughOldCopy() {
        if (!writeThrough_) return;
        Flush();
        oldCopy_.ForgetCache();
    }

    const uint8_t* data_;
    const TDataStream& stream_;
    TOldCopy& oldCopy_;
    TProgress& progress_;
    TTargetFile target_;
    size_t record_ = 0;
    bool writeThrough_ = false;
    std::unique_ptr<uint8_t[]> run_;  // kRunBytes, made on first use
    size_t runUsed_ = 0;              // bytes of the run from runStart_ on
    int64_t runStart_ = 0;            // where the run goes in the target
    std::vector<TPiece> pieces_;
    std::vector<TDeferredPercent> deferred_;
};

// Applies the records in their order: file records itself, the others
// through the record writer.
class TEngine {
public:
    TEngine(const uint8_t* data, const TDataStream& stream, size_t size, std::string gamePath,
            TProgress& progress)
        : stream_(stream),
          total_(static_cast<int64_t>(stream.copyTotal) + static_cast<int64_t>(size)),
          gamePath_(std::move(gamePath)),
          progress_(progress),
          writer_(data, stream, oldCopy_, progress) {}

    void Run() {
        inRecords_ = true;
        for (size_t i = 0; i < stream_.records.size(); ++i) {
            const TDataRecord& rec = stream_.records[i];
            writer_.SetRecord(i);
            try {
                ApplyRecord(rec);
            } catch (...) {
                // What the records before this one gave, and the part of this
                // one that was read, reaches the file as it would have without
                // the gathering; a write that fails there is the failure.
                writer_.Flush();
                throw;
            }
            writer_.ShowPercent(ProgressPercent(static_cast<int64_t>(rec.end) + copied_, total_));
        }
        writer_.Flush();
        inRecords_ = false;
        writer_.Close();
        oldCopy_.GiveUp();
    }

    // The record that failed; null when the failure came outside the records.
    const TDataRecord* Current() const {
        return inRecords_ ? &stream_.records[writer_.Record()] : nullptr;
    }
    const std::string& TargetPath() const { return target_; }

private:
    void ApplyRecord(const TDataRecord& rec) {
        switch (rec.kind) {
            case TRecordKind::File:
                ApplyFile(rec);
                break;
            case TRecordKind::Copy:
                writer_.Copy(rec.offset, static_cast<size_t>(rec.length));
                copied_ += rec.length;
                break;
            case TRecordKind::Append:
                writer_.PutData(rec, true);
                break;
            case TRecordKind::Write:
                writer_.PutData(rec, false);
                break;
            case TRecordKind::Skip:
                break;
        }
    }

    void ApplyFile(const TDataRecord& rec) {
        writer_.Close();
        target_ = gamePath_ + rec.name;
        writer_.SetTarget(target_);
        // Read-only targets could not be written; clearing the bit may fail
        // (the file is missing, the attributes cannot be changed) and then the
        // open below is what reports the trouble.
        if (const auto attrs = GetFileAttrs(target_)) {
            if ((*attrs & kAttrReadOnly) != 0) SetFileAttrs(target_, *attrs & ~kAttrReadOnly);
        }
        progress_.ShowCurrentFile(target_);
        int64_t length = rec.length;
        if (rec.rebuild == 1) {
            oldCopy_.Take(target_);
            length = 0;
        }
        const size_t cut = target_.find_last_of("\\:");
        ForceDirs(cut == std::string::npos ? std::string() : target_.substr(0, cut + 1));
        std::unique_ptr<TFileStream> file;
        try {
            file = std::make_unique<TFileStream>(target_, TFileAccess::ReadWrite,
                                                 TFileShare::ReadWrite, TFileCreate::OpenExisting);
        } catch (const EFileError& e) {
            if (e.Code() != kErrorFileNotFound) throw;
            file = std::make_unique<TFileStream>(target_, TFileAccess::ReadWrite,
                                                 TFileShare::ReadWrite, TFileCreate::CreateAlways);
        }
        file->Seek(length, TSeekOrigin::Begin);
        file->SetEndAtPosition();
        // A target that is the open old copy itself changes what the copies
        // read: then every write is made at once and the cache forgets what
        // it read.
        const bool isOldCopy = oldCopy_.IsSameFile(*file);
        writer_.SetWriteThrough(isOldCopy);
        if (isOldCopy) oldCopy_.ForgetCache();
        file->Close();
    }

    const TDataStream& stream_;
    int64_t total_;
    std::string gamePath_;
    TProgress& progress_;
    bool inRecords_ = false;
    std::string target_;
    int64_t copied_ = 0;
    TOldCopy oldCopy_;
    TRecordWriter writer_;
};

TPatchResult StreamRejected(const TStreamProblem& problem) {
    TPatchResult result;
    result.outcome = TPatchOutcome::InstallError;
    result.failure.what = std::string("the DATA stream is damaged: ") + problem.what;
    result.failure.record = problem.record;
    result.failure.offset = problem.offset;
    return result;
}

void FillFromRecord(TPatchFailure& failure, const TDataRecord* rec, size_t index) {
    if (rec == nullptr) return;
    failure.record = index;
    failure.offset = rec->start;
}

}  // namespace

std::vector<size_t> ForceDirsPrefixes(const std::string& dir) {
    // The prefixes are found from the inside out and created from the outside
    // in; working on lengths keeps a name full of backslashes from costing
    // deep recursion or a copy per level.
    std::vector<size_t> lengths{dir.size()};
    size_t len = dir.size();
    while (dir.find('\\') < len) {
        // Cut characters until the last one is a backslash, then cut that too.
        while (len > 0 && dir[len - 1] != '\\') --len;
        --len;
        lengths.push_back(len);
    }
    std::reverse(lengths.begin(), lengths.end());
    return lengths;
}

void ForceDirs(const std::string& dir) {
    for (size_t len : ForceDirsPrefixes(dir)) CreateDir(dir.substr(0, len));
}

TPatchResult ApplyData(const uint8_t* data, size_t size, const std::string& gamePath,
                       TProgress& progress) {
    TDataStream stream;
    if (const TStreamProblem problem = ParseDataStream(data, size, stream)) {
        return StreamRejected(problem);
    }
    TEngine engine(data, stream, size, gamePath, progress);
    TPatchResult result;
    auto fail = [&](std::string what, const std::string& path, uint32_t code) {
        result.outcome = TPatchOutcome::InstallError;
        result.failure.what = std::move(what);
        result.failure.path = path.empty() ? engine.TargetPath() : path;
        result.failure.code = code;
        const TDataRecord* rec = engine.Current();
        if (rec != nullptr) {
            FillFromRecord(result.failure, rec,
                           static_cast<size_t>(rec - stream.records.data()) + 1);
        }
    };
    try {
        engine.Run();
    } catch (const EFileError& e) {
        fail(e.what(), e.Path(), e.Code());
    } catch (const std::bad_alloc&) {
        fail("out of memory", std::string(), 8);  // ERROR_NOT_ENOUGH_MEMORY
    } catch (const std::exception& e) {
        fail(e.what(), std::string(), 0);
    }
    return result;
}

TPatchResult DryRunData(const uint8_t* data, size_t size, const std::string& gamePath) {
    TDataStream stream;
    if (const TStreamProblem problem = ParseDataStream(data, size, stream)) {
        return StreamRejected(problem);
    }
    TPatchResult result;
    // The sizes the files would have, by path as the records spell it.
    std::map<std::string, int64_t> sizes;
    auto sizeOf = [&](const std::string& path) -> int64_t {
        const auto it = sizes.find(path);
        if (it != sizes.end()) return it->second;
        if (!FileExists(path)) return -1;
        try {
            return FileSizeOf(path);
        } catch (const EFileError&) {
            return -1;
        }
    };
    std::string target;
    int64_t oldCopySize = 0;
    std::string oldCopyOf;
    for (size_t i = 0; i < stream.records.size(); ++i) {
        const TDataRecord& rec = stream.records[i];
        auto fail = [&](std::string what, uint32_t code) {
            result.outcome = TPatchOutcome::InstallError;
            result.failure.what = std::move(what);
            result.failure.path = target;
            result.failure.code = code;
            FillFromRecord(result.failure, &rec, i + 1);
            return result;
        };
        if (rec.kind == TRecordKind::File) {
            target = gamePath + rec.name;
            if (DirectoryExists(target))
                return fail("the target is a directory", kErrorAccessDenied);
            const int64_t current = sizeOf(target);
            if (rec.rebuild == 1) {
                if (current < 0)
                    return fail("a file to rebuild does not exist", kErrorFileNotFound);
                oldCopySize = current;
                oldCopyOf = target;
                sizes[target] = 0;
            } else {
                sizes[target] = rec.length;
            }
            if (current >= 0) {
                // Opening for reading and writing changes nothing but tells
                // whether the run could write it (a read-only bit is cleared by
                // the run itself, so such a file is not tried here).
                const auto attrs = GetFileAttrs(target);
                if (attrs && (*attrs & kAttrReadOnly) == 0) {
                    try {
                        TFileStream probe(target, TFileAccess::ReadWrite, TFileShare::None,
                                          TFileCreate::OpenExisting);
                    } catch (const EFileError& e) {
                        return fail(
                            std::string("the file cannot be opened for writing: ") + e.OsText(),
                            e.Code());
                    }
                }
            }
        } else if (rec.kind == TRecordKind::Copy) {
            if (static_cast<int64_t>(rec.offset) + rec.length > oldCopySize) {
                return fail("a copy reaches past the end of the old copy of " + oldCopyOf,
                            kErrorHandleEof);
            }
            sizes[target] += rec.length;
        } else if (rec.kind == TRecordKind::Append) {
            sizes[target] += rec.length;
        } else if (rec.kind == TRecordKind::Write) {
            int64_t& s = sizes[target];
            const int64_t end = static_cast<int64_t>(rec.offset) + rec.length;
            if (end > s) s = end;
        }
    }
    return result;
}

TPatchResult RunPatch(const TStreamFetch& getStream, const std::string& gamePath,
                      TProgress& progress, bool dryRun, const TBeforeApply& beforeApply) {
    TPatchResult result;
    TMemoryStream work;
    getStream("CRC", work);
    result.version = CheckVersion(work.Data(), work.Bytes().size(), gamePath);
    work.Clear();
    if (result.version.outcome != TVersionOutcome::Supported) {
        const TVersionResult& v = result.version;
        if (v.outcome == TVersionOutcome::UnsafeName) {
            result.outcome = TPatchOutcome::InstallError;
            result.failure.what =
                "the CRC stream names a file outside the game directory: " + v.failed.detail;
        } else {
            result.outcome = TPatchOutcome::Refused;
            result.failure.what =
                v.truncated ? "the CRC stream is cut short" : EntryStateText(v.failed.state);
        }
        result.failure.path = v.failed.path;
        return result;
    }
    getStream("DATA", work);
    if (!dryRun && beforeApply) beforeApply(work.Data(), work.Bytes().size());
    TPatchResult data = dryRun ? DryRunData(work.Data(), work.Bytes().size(), gamePath)
                               : ApplyData(work.Data(), work.Bytes().size(), gamePath, progress);
    work.Clear();
    data.version = std::move(result.version);
    return data;
}

}  // namespace lh
