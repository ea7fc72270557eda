#include "patch/patch_engine.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "patch/data_stream.h"
#include "patch/file_io.h"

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
            switch (rec.kind) {
            case TRecordKind::File: ApplyFile(rec); break;
            case TRecordKind::Copy: ApplyCopy(rec); break;
            case TRecordKind::Append: ApplyData(rec, true); break;
            case TRecordKind::Write: ApplyData(rec, false); break;
            case TRecordKind::Skip: break;
            }
            progress_.ShowPercent(
                ProgressPercent(static_cast<int64_t>(rec.end) + copied_, total_));
        }
        current_ = nullptr;
        CloseTarget();
        GiveUpOldCopy();
    }

    const TDataRecord* Current() const { return current_; }
    const std::string& TargetPath() const { return target_; }

private:
    void GiveUpOldCopy() {
        if (!oldCopy_) return;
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
    // between records either.
    TFileStream& Target() {
        if (!openTarget_) {
            openTarget_ = std::make_unique<TFileStream>(target_, TFileAccess::Write,
                                                        TFileShare::None,
                                                        TFileCreate::OpenExisting);
            targetPos_ = -1;
            targetSize_ = -1;
        }
        return *openTarget_;
    }

    // A rebuilt file is thousands of copy, append and write records in a row.
    // The open target's position and size are followed, so that a seek to
    // where the position already stands is left out (the file is held with
    // no sharing: nothing else moves it meanwhile). -1 means not known.
    TFileStream& TargetAtEnd() {
        TFileStream& file = Target();
        if (targetSize_ < 0 || targetPos_ != targetSize_) {
            targetPos_ = -1;
            targetSize_ = file.Seek(0, TSeekOrigin::End);
            targetPos_ = targetSize_;
        }
        return file;
    }

    void WriteTarget(TFileStream& file, const uint8_t* bytes, size_t count) {
        const int64_t at = targetPos_;
        targetPos_ = -1;  // a write that fails leaves the position unknown
        file.WriteBuffer(bytes, count);
        targetPos_ = at + static_cast<int64_t>(count);
        if (targetSize_ >= 0 && targetPos_ > targetSize_) targetSize_ = targetPos_;
    }

    void CloseTarget() {
        if (!openTarget_) return;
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
            oldCopyPos_ = 0;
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
        file->Close();
    }

    void ApplyCopy(const TDataRecord& rec) {
        TFileStream& file = TargetAtEnd();
        // Consecutive copies often continue where the last one ended.
        if (rec.offset != oldCopyPos_) {
            oldCopyPos_ = -1;  // unknown until the seek has succeeded
            oldCopy_->Seek(rec.offset, TSeekOrigin::Begin);
            oldCopyPos_ = rec.offset;
        }
        size_t remaining = static_cast<size_t>(rec.length);
        if (remaining != 0 && buffer_.empty()) buffer_.resize(kCopyBuffer);
        while (remaining > 0) {
            const size_t want = remaining < buffer_.size() ? remaining : buffer_.size();
            const size_t got = oldCopy_->Read(buffer_.data(), want);
            oldCopyPos_ += static_cast<int64_t>(got);
            if (got != want) {
                throw EFileError("copy from", oldCopyName_, kErrorHandleEof,
                                 "the old copy ends before the copied range does");
            }
            WriteTarget(file, buffer_.data(), want);
            remaining -= want;
        }
        copied_ += rec.length;
    }


    void ApplyData(const TDataRecord& rec, bool append) {
        const uint8_t* bytes = data_ + rec.dataOffset;
        const auto count = static_cast<size_t>(rec.length);
        if (append) {
            WriteTarget(TargetAtEnd(), bytes, count);
            return;
        }
        TFileStream& file = Target();
        if (targetPos_ != rec.offset) {
            targetPos_ = -1;
            file.Seek(rec.offset, TSeekOrigin::Begin);
            targetPos_ = rec.offset;
        }
        WriteTarget(file, bytes, count);
    }

    static constexpr size_t kCopyBuffer = 1u << 20;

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
    int64_t copied_ = 0;
    int64_t targetPos_ = -1;   // the open target's position, -1 when not known
    int64_t targetSize_ = -1;  // the open target's size, -1 when not known
    int64_t oldCopyPos_ = -1;  // the old copy's position, -1 when not known
    std::vector<uint8_t> buffer_;
};

TPatchResult StreamRejected(const TStreamProblem& problem) {
    TPatchResult result;
    result.outcome = TPatchOutcome::InstallError;
    result.failure.what = "the DATA stream is damaged: " + problem.what;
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
            if (DirectoryExists(target)) return fail("the target is a directory", kErrorAccessDenied);
            const int64_t current = sizeOf(target);
            if (rec.rebuild == 1) {
                if (current < 0) return fail("a file to rebuild does not exist", kErrorFileNotFound);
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
                        return fail(std::string("the file cannot be opened for writing: ") +
                                        e.OsText(),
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
            result.failure.what = "the CRC stream names a file outside the game directory: " +
                                  v.failed.detail;
        } else {
            result.outcome = TPatchOutcome::Refused;
            result.failure.what = v.truncated ? "the CRC stream is cut short"
                                              : EntryStateText(v.failed.state);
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
