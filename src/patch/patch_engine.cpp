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

// A value m * 2^e with a 64-bit mantissa m (top bit set, or m == 0).
struct TExtended {
    uint64_t m = 0;
    int e = 0;
};

// Rounds to nearest, ties to even, given the bit below the mantissa and
// whether anything below that is nonzero.
void RoundMantissa(TExtended& x, bool roundBit, bool sticky) {
    if (roundBit && (sticky || (x.m & 1u) != 0)) {
        ++x.m;
        if (x.m == 0) {  // carried out of the top: 2^64 is 2^63 * 2
            x.m = uint64_t{1} << 63;
            ++x.e;
        }
    }
}

// num / den rounded to a 64-bit mantissa; num >= 0, den > 0, both below 2^61.
TExtended ExtendedQuotient(uint64_t num, uint64_t den) {
    TExtended q;
    if (num == 0) return q;
    // Scale so that the first quotient bit is the 2^0 bit of r / d (1 <= r/d < 2).
    int p = 0;
    uint64_t d = den;
    uint64_t r = num;
    while (d <= r / 2) {
        d <<= 1;
        ++p;
    }
    while (r < d) {
        r <<= 1;
        --p;
    }
    for (int i = 0; i < 64; ++i) {
        const bool bit = r >= d;
        if (bit) r -= d;
        q.m = (q.m << 1) | (bit ? 1u : 0u);
        r <<= 1;
    }
    const bool roundBit = r >= d;
    if (roundBit) r -= d;
    q.e = p - 63;
    RoundMantissa(q, roundBit, r != 0);
    return q;
}

// x * 100 rounded to a 64-bit mantissa.
TExtended TimesHundred(TExtended x) {
    if (x.m == 0) return x;
    const uint64_t a = (x.m & 0xFFFFFFFFu) * 100u;  // below 2^39
    const uint64_t b = (x.m >> 32) * 100u;          // below 2^39
    uint64_t lo = a + (b << 32);
    uint64_t hi = (b >> 32) + (lo < a ? 1u : 0u);
    int shift = 0;
    while ((hi >> shift) != 0) ++shift;  // 0..7 extra bits above 64
    TExtended y;
    y.e = x.e + shift;
    if (shift == 0) {
        y.m = lo;
        return y;
    }
    y.m = (hi << (64 - shift)) | (lo >> shift);
    const bool roundBit = ((lo >> (shift - 1)) & 1u) != 0;
    const bool sticky = shift > 1 && (lo & ((uint64_t{1} << (shift - 1)) - 1)) != 0;
    RoundMantissa(y, roundBit, sticky);
    return y;
}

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

class TEngine {
public:
    TEngine(const uint8_t* data, const TDataStream& stream, size_t size, std::string gamePath,
            TProgress& progress)
        : data_(data),
          stream_(stream),
          total_(static_cast<int64_t>(stream.copyTotal) + static_cast<int64_t>(size)),
          gamePath_(std::move(gamePath)),
          progress_(progress) {}

    void Run() {
        for (const TDataRecord& rec : stream_.records) {
            current_ = &rec;
            try {
                switch (rec.kind) {
                    case TRecordKind::File:
                        ApplyFile(rec);
                        break;
                    case TRecordKind::Copy:
                        ApplyCopy(rec);
                        break;
                    case TRecordKind::Append:
                        ApplyData(rec, true);
                        break;
                    case TRecordKind::Write:
                        ApplyData(rec, false);
                        break;
                    case TRecordKind::Skip:
                        break;
                }
            } catch (...) {
                // What the records before this one gave, and the part of this
                // one that was read, reaches the file as it would have without
                // the gathering; a write that fails there is the failure.
                Flush();
                throw;
            }
            ShowPercent(ProgressPercent(static_cast<int64_t>(rec.end) + copied_, total_));
        }
        Flush();
        current_ = nullptr;
        CloseTarget();
        GiveUpOldCopy();
    }

    const TDataRecord* Current() const { return current_; }
    const std::string& TargetPath() const { return target_; }

private:
    // What the records write into the open target is gathered into a run, an
    // image of up to kRunBytes of the file from runStart_ on, and written at
    // once: a rebuilt file is tens of thousands of records of a few dozen
    // bytes, copies and appends at its end and writes that patch a few bytes
    // back into what was just assembled. A write record joins the run when
    // it starts inside it or at its end; anything else writes the run first,
    // and so does everything whose outcome depends on the file: a file
    // record, the end of the run, a failure.
    //
    // The run also keeps the writes the records would have made one by one
    // (a copy one per kCopyPiece, as they were always made), with where their
    // bytes come from. When the run's write fails, those writes are made
    // again in their order, so that the failure (a full disk) is the one of
    // the record whose write fails and the file holds the same bytes as if
    // nothing had been gathered. A record's percentage is shown once its
    // bytes are written: the calls come in bursts, in their order, with the
    // values they always had.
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

    size_t RecordIndex() const { return static_cast<size_t>(current_ - stream_.records.data()); }
    int64_t RunEnd() const { return runStart_ + static_cast<int64_t>(runUsed_); }

    void ShowPercent(int value) {
        if (runUsed_ == 0) {
            progress_.ShowPercent(value);
        } else {
            deferred_.push_back({RecordIndex(), value});
        }
    }

    uint8_t* RunAt(int64_t at) {
        if (!run_) run_.reset(new uint8_t[kRunBytes]);  // not zeroed: every byte is written first
        return run_.get() + (at - runStart_);
    }

    // Count bytes were placed at at (inside the run or at its end). A run of
    // many tiny writes into the same bytes is written once it holds
    // kRunPieces of them, which bounds the memory they take.
    void Placed(int64_t at, size_t count, int64_t source) {
        if (count == 0) return;
        pieces_.push_back({RecordIndex(), at, count, source});
        const auto end = static_cast<size_t>(at - runStart_) + count;
        if (end > runUsed_) runUsed_ = end;
        if (pieces_.size() >= kRunPieces) Flush();
    }

    void SeekTarget(int64_t position) {
        if (targetPos_ == position) return;
        targetPos_ = -1;  // unknown until the seek has succeeded
        openTarget_->Seek(position, TSeekOrigin::Begin);
        targetPos_ = position;
    }

    // Writes count bytes at the position; the target's position and size
    // follow.
    void WriteTarget(const uint8_t* bytes, size_t count) {
        const int64_t at = targetPos_;
        targetPos_ = -1;  // a write that fails leaves the position unknown
        openTarget_->WriteBuffer(bytes, count);
        targetPos_ = at + static_cast<int64_t>(count);
        if (targetSize_ >= 0 && targetPos_ > targetSize_) targetSize_ = targetPos_;
    }

    // Writes the run and shows the percentages that waited for it.
    void Flush() {
        if (runUsed_ == 0) return;
        bool whole = true;
        try {
            SeekTarget(runStart_);
            WriteTarget(run_.get(), runUsed_);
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

    // The run's writes one by one, their bytes taken again from where they
    // came from (the image may hold bytes of later records over them).
    void WritePiecesOneByOne() {
        targetPos_ = -1;
        targetSize_ = -1;  // a write that stopped short may have grown the file
        std::vector<uint8_t> copied;
        for (const TPiece& piece : pieces_) {
            try {
                const TDataRecord& rec = stream_.records[piece.record];
                const uint8_t* bytes = data_ + piece.source;
                if (rec.kind == TRecordKind::Copy) {
                    copied.resize(piece.count);
                    if (oldReader_.Read(piece.source, copied.data(), piece.count) != piece.count) {
                        throw EFileError("copy from", oldCopyName_, kErrorHandleEof,
                                         "the old copy ends before the copied range does");
                    }
                    bytes = copied.data();
                }
                SeekTarget(piece.at);
                WriteTarget(bytes, piece.count);
            } catch (...) {
                FailedAt(piece.record);
                throw;
            }
        }
    }

    // A write of the record at index failed: the run ends there. The
    // percentages of the records before it are shown, as they were written.
    void FailedAt(size_t index) {
        current_ = &stream_.records[index];
        for (const TDeferredPercent& d : deferred_) {
            if (d.record < index) progress_.ShowPercent(d.value);
        }
        deferred_.clear();
        pieces_.clear();
        runUsed_ = 0;
    }

    void GiveUpOldCopy() {
        if (!oldCopy_) return;
        oldReader_.Reset(nullptr);
        oldCopy_->Close();
        oldCopy_.reset();
        DeleteFileAt(oldCopyName_);
        oldCopyName_.clear();
    }

    // The target of copy, append and write records stays open from the first
    // such record to the next file record (or the end of the run) instead of
    // being opened and closed by each record: a rebuilt file is thousands of
    // records, and the opens cost as much as the copying. Held with no
    // sharing, as each record would hold it, so nothing else can slip in
    // between records either; so its position and size are followed here,
    // and a seek to where the position already stands is left out. -1 means
    // not known.
    TFileStream& Target() {
        if (!openTarget_) {
            openTarget_ = std::make_unique<TFileStream>(
                target_, TFileAccess::Write, TFileShare::None, TFileCreate::OpenExisting);
            targetPos_ = -1;
            targetSize_ = -1;
        }
        return *openTarget_;
    }

    // Makes the run end at the end of the target, where copy and append
    // records write, with room for count more bytes.
    void RunToEnd(size_t count) {
        TFileStream& file = Target();
        if (runUsed_ > 0 &&
            (targetSize_ < 0 || RunEnd() < targetSize_ || runUsed_ + count > kRunBytes)) {
            Flush();
        }
        if (runUsed_ > 0) return;
        if (targetSize_ < 0) {
            targetPos_ = -1;
            targetSize_ = file.Seek(0, TSeekOrigin::End);
            targetPos_ = targetSize_;
        }
        runStart_ = targetSize_;
    }

    // Makes the run take count bytes at offset, where a write record writes.
    void RunToOffset(int64_t offset, size_t count) {
        Target();
        if (runUsed_ > 0 && (offset < runStart_ || offset > RunEnd() ||
                             static_cast<size_t>(offset - runStart_) + count > kRunBytes)) {
            Flush();
        }
        if (runUsed_ == 0) runStart_ = offset;
    }

    void CloseTarget() {
        if (!openTarget_) return;
        Flush();
        std::unique_ptr<TFileStream> file = std::move(openTarget_);
        file->Close();
    }

    void ApplyFile(const TDataRecord& rec) {
        CloseTarget();
        target_ = gamePath_ + rec.name;
        // Read-only targets could not be written; clearing the bit may fail
        // (the file is missing, the attributes cannot be changed) and then the
        // open below is what reports the trouble.
        if (const auto attrs = GetFileAttrs(target_)) {
            if ((*attrs & kAttrReadOnly) != 0) SetFileAttrs(target_, *attrs & ~kAttrReadOnly);
        }
        progress_.ShowCurrentFile(target_);
        int64_t length = rec.length;
        if (rec.rebuild == 1) {
            GiveUpOldCopy();
            const std::string oldName = target_ + kOldCopySuffix;
            if (FileExists(oldName)) DeleteFileAt(oldName);  // left by an earlier failed run
            RenameFile(target_, oldName);
            oldCopy_ = std::make_unique<TFileStream>(oldName, TFileAccess::Read, TFileShare::None,
                                                     TFileCreate::OpenExisting);
            oldCopyName_ = oldName;
            oldReader_.Reset(oldCopy_.get());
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
        // A target that is the open old copy itself (its ".TempPBF" name, or
        // another name of the same file) changes what the copies read: then
        // every write is made at once and the cache forgets what it read.
        targetIsOldCopy_ = oldCopy_ && file->SameFileAs(*oldCopy_);
        if (targetIsOldCopy_) oldReader_.Reset(oldCopy_.get());
        file->Close();
    }

    // After each write into a target that is the old copy.
    void WriteThroughOldCopy() {
        if (!targetIsOldCopy_) return;
        Flush();
        oldReader_.Reset(oldCopy_.get());
    }

    void ApplyCopy(const TDataRecord& rec) {
        RunToEnd(0);
        int64_t from = rec.offset;
        auto remaining = static_cast<size_t>(rec.length);
        while (remaining > 0) {
            const size_t want = std::min(remaining, kCopyPiece);
            RunToEnd(want);
            const int64_t at = RunEnd();
            if (oldReader_.Read(from, RunAt(at), want) != want) {
                throw EFileError("copy from", oldCopyName_, kErrorHandleEof,
                                 "the old copy ends before the copied range does");
            }
            Placed(at, want, from);
            WriteThroughOldCopy();
            from += static_cast<int64_t>(want);
            remaining -= want;
        }
        copied_ += rec.length;
    }

    void ApplyData(const TDataRecord& rec, bool append) {
        const uint8_t* bytes = data_ + rec.dataOffset;
        const auto count = static_cast<size_t>(rec.length);
        if (count > kRunBytes / 2) {
            // Too large to gather: written as it stands, after the run.
            Flush();
            if (append) {
                RunToEnd(0);
            } else {
                Target();
                runStart_ = rec.offset;
            }
            SeekTarget(runStart_);
            WriteTarget(bytes, count);
            runStart_ = targetPos_;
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

    const uint8_t* data_;
    const TDataStream& stream_;
    int64_t total_;
    std::string gamePath_;
    TProgress& progress_;
    const TDataRecord* current_ = nullptr;
    std::string target_;
    std::unique_ptr<TFileStream> openTarget_;
    std::unique_ptr<TFileStream> oldCopy_;
    std::string oldCopyName_;
    TOldCopyReader oldReader_;
    bool targetIsOldCopy_ = false;
    int64_t copied_ = 0;
    int64_t targetPos_ = -1;          // the open target's position, -1 when not known
    int64_t targetSize_ = -1;         // the open target's size on disk, -1 when not known
    std::unique_ptr<uint8_t[]> run_;  // kRunBytes, made on first use
    size_t runUsed_ = 0;              // bytes of the run from runStart_ on
    int64_t runStart_ = 0;            // where the run goes in the target
    std::vector<TPiece> pieces_;
    std::vector<TDeferredPercent> deferred_;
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

int ProgressPercent(int64_t numerator, int64_t total) {
    if (numerator <= 0 || total <= 0) return 0;
    if (numerator >= total) return 100;
    // The two roundings move the product by less than 2^-55 of 100, so the
    // result is the exact floor(100 * numerator / total) unless that quotient
    // is an integer (then the product may land a hair below it: 53 of 100)
    // or within 2^-55 of one, which a total below 2^50 rules out. Every
    // record calls this; the long division below is the rare case.
    constexpr int64_t kExactBelow = int64_t{1} << 50;
    if (total < kExactBelow) {
        const auto hundredfold = static_cast<uint64_t>(numerator) * 100u;
        const auto t = static_cast<uint64_t>(total);
        if (hundredfold % t != 0) return static_cast<int>(hundredfold / t);
    }
    const TExtended p = TimesHundred(
        ExtendedQuotient(static_cast<uint64_t>(numerator), static_cast<uint64_t>(total)));
    if (p.e >= 0) return 100;  // only reached for quotients of 1 or more
    if (p.e <= -64) return 0;
    const uint64_t value = p.m >> -p.e;
    return value > 100 ? 100 : static_cast<int>(value);
}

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
