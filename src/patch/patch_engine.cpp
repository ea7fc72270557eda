#include "patch/patch_engine.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "patch/file_io.h"
#include "patch/patch_stream_reader.h"
#include "patch/run_journal.h"
#include "patch/version_check.h"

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

// Byte ranges [start, end) of a file, joined where they touch.
class TRanges {
public:
    void Add(int64_t start, int64_t end) {
        if (start >= end) return;
        // Copies and appends go at the end, one after the other: joined to
        // the last range without a search.
        if (!ranges_.empty()) {
            auto& last = *ranges_.rbegin();
            if (start >= last.first && start <= last.second) {
                if (end > last.second) last.second = end;
                return;
            }
        }
        auto it = ranges_.upper_bound(start);
        if (it != ranges_.begin() && std::prev(it)->second >= start) {
            --it;
            start = it->first;
            end = std::max(end, it->second);
            it = ranges_.erase(it);
        }
        while (it != ranges_.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = ranges_.erase(it);
        }
        ranges_.emplace(start, end);
    }
    // Drops everything at or behind end.
    void CutAt(int64_t end) {
        auto it = ranges_.lower_bound(end);
        ranges_.erase(it, ranges_.end());
        if (!ranges_.empty() && ranges_.rbegin()->second > end) ranges_.rbegin()->second = end;
    }
    uint64_t Total() const {
        uint64_t n = 0;
        for (const auto& [start, end] : ranges_) n += static_cast<uint64_t>(end - start);
        return n;
    }
    // The parts of [0, end) that no range covers.
    std::vector<std::pair<int64_t, int64_t>> GapsBefore(int64_t end) const {
        std::vector<std::pair<int64_t, int64_t>> gaps;
        int64_t at = 0;
        for (const auto& [start, stop] : ranges_) {
            if (start >= end) break;
            if (start > at) gaps.push_back({at, start});
            at = std::max(at, stop);
        }
        if (at < end) gaps.push_back({at, end});
        return gaps;
    }
    bool Empty() const { return ranges_.empty(); }
    void Clear() { ranges_.clear(); }

private:
    std::map<int64_t, int64_t> ranges_;
};

bool IsNameSeparator(char c) { return c == '\\' || c == '/'; }

// Folded names to a small number: one map type for the names of the stream
// and for what the run left at each name, as each type of map costs the
// installer a kilobyte or two of code.
using TNameMap = std::map<std::string, uint8_t>;

// Every name the stream's records use, folded: each file record's name, the
// directories on its way, and a rebuilt file's old copy. Kept names and the
// journal must never be one of them. Only whole names are held: a directory
// on the way is found as the start of one, so a name costs its own bytes
// however many levels it has.
class TStreamNames {
public:
    void Add(const TDataRecord& rec) {
        names_.emplace(FoldedName(rec.name), 0);
        if (rec.rebuild == kRebuild) names_.emplace(FoldedName(rec.name + kOldCopySuffix), 0);
    }
    bool Has(const std::string& folded) const {
        if (names_.count(folded) != 0) return true;
        const std::string dir = folded + '\\';
        const auto it = names_.lower_bound(dir);
        return it != names_.end() && it->first.compare(0, dir.size(), dir) == 0;
    }

private:
    TNameMap names_;
};

// What lies at every name the run has touched, and the steps that keep each
// original on disk until the run has succeeded, every one noted in the
// journal before it is taken. A name the run has not touched holds its own
// original (or nothing); one it has touched holds what the run wrote, the
// original of another name (a rebuilt file's old copy), or nothing.
class TOriginals {
public:
    TOriginals(TRunJournal& journal, const TStreamNames& streamNames)
        : journal_(journal), streamNames_(streamNames) {}

    // Whether name holds an original: its own (untouched) or another's.
    bool HoldsOriginal(const std::string& name) const {
        const auto it = state_.find(FoldedName(name));
        return it == state_.end() || it->second == kOriginal;
    }
    bool Untouched(const std::string& name) const {
        return state_.find(FoldedName(name)) == state_.end();
    }

    // Moves the original at name to a kept name and returns that name.
    std::string KeepAway(const std::string& name) {
        std::string kept = NewKeptName(name);
        journal_.Note({TJournalStep::Keep, SpelledAsOnDisk(name), kept, 0});
        RenameFile(journal_.Full(name), journal_.Full(kept));
        state_[FoldedName(name)] = kNothing;
        state_[FoldedName(kept)] = kOriginal;
        return kept;
    }

    // Makes name free: an original lying there is kept, what the run wrote
    // there is deleted (the format deletes an old copy at the next rebuild
    // and at the end; its content is kept when it is an original). A
    // directory stays: the step that needs the name then fails.
    void Vacate(const std::string& name) {
        const std::string full = journal_.Full(name);
        if (!FileExists(full)) return;
        if (HoldsOriginal(name)) {
            KeepAway(name);
            return;
        }
        journal_.Note({TJournalStep::Drop, name, {}, 0});
        DeleteFileOfTheRun(full);
        state_[FoldedName(name)] = kNothing;
    }

    // A rebuild's rename of name to oldName (free by now): what name held
    // moves with it.
    void MoveAside(const std::string& name, const std::string& oldName) {
        journal_.Note({TJournalStep::Move, SpelledAsOnDisk(name), oldName, 0});
        RenameFile(journal_.Full(name), journal_.Full(oldName));
        state_[FoldedName(oldName)] = HoldsOriginal(name) ? kOriginal : kRun;
        state_[FoldedName(name)] = kNothing;
    }

    // Before the file name is created.
    void NoteCreate(const std::string& name) {
        journal_.Note({TJournalStep::Create, name, {}, 0});
        state_[FoldedName(name)] = kRun;
    }

    // Before the directories (relative names, outermost first) are made.
    void NoteDirs(const std::vector<std::string>& names) {
        std::vector<TJournalEntry> entries;
        entries.reserve(names.size());
        for (const std::string& name : names) entries.push_back({TJournalStep::Dir, name, {}, 0});
        journal_.NoteAll(entries);
    }

    // Before the original at name is changed in place: a whole copy goes to
    // a kept name first. Only for an old copy that a file record names (the
    // copies after it read what is written into it, so it must stay the
    // same file); every other original is moved, not copied.
    void CopyAside(const std::string& name) {
        const std::string full = journal_.Full(name);
        const std::string kept = NewKeptName(name);
        journal_.Note({TJournalStep::CopyStart, name, kept, 0});
        {
            TFileStream from(full, TFileAccess::Read, TFileShare::ReadWrite,
                             TFileCreate::OpenExisting);
            TFileStream to(journal_.Full(kept), TFileAccess::Write, TFileShare::None,
                           TFileCreate::CreateAlways);
            std::vector<uint8_t> buffer(kCopyBlock);
            while (const size_t n = from.Read(buffer.data(), buffer.size()))
                to.WriteBuffer(buffer.data(), n);
            to.Close();
        }
        CopyFileAttrs(full, journal_.Full(kept));
        journal_.Note({TJournalStep::CopyDone, name, kept, 0});
        state_[FoldedName(name)] = kRun;
        state_[FoldedName(kept)] = kOriginal;
        // Read-only targets could not be written; clearing the bit may fail
        // and then the open that follows is what reports the trouble.
        if (const auto attrs = GetFileAttrs(full)) {
            if ((*attrs & kAttrReadOnly) != 0) {
                journal_.Note({TJournalStep::Attrs, name, {}, *attrs});
                SetFileAttrs(full, *attrs & ~kAttrReadOnly);
            }
        }
    }

    static constexpr size_t kCopyBlock = 1u << 20;

private:
    // What a name the run has touched holds now.
    enum : uint8_t { kRun, kOriginal, kNothing };

    // The relative name of a file as the disk spells it, for the journal: a
    // rename back gives it that spelling again.
    std::string SpelledAsOnDisk(const std::string& name) const {
        return SpelledOnDisk(journal_.Full(name)).substr(journal_.GamePath().size());
    }

    // name plus kKeptSuffix (and a number from 2 on when that is taken): a
    // name no record of the stream uses, that nothing on disk has and that
    // this run has not given out.
    std::string NewKeptName(const std::string& name) {
        // A name at the system's length limit has no room for the suffix:
        // its last part is cut shorter (the journal knows whose it is).
        std::string base = name;
        const size_t lastPart = base.find_last_of("\\/") + 1;
        while (base.size() > lastPart + 1 &&
               !PathWithinLimits(journal_.Full(base + kKeptSuffix + "99"))) {
            base.pop_back();
        }
        for (unsigned n = 1;; ++n) {
            std::string kept = base + kKeptSuffix;
            if (n > 1) kept += std::to_string(n);
            const std::string folded = FoldedName(kept);
            const std::string full = journal_.Full(kept);
            // One lookup for file and directory alike: on POSIX a name that is
            // not there costs a scan of its directory.
            if (streamNames_.Has(folded) || state_.count(folded) != 0 || GetFileAttrs(full))
                continue;
            return kept;
        }
    }

    TRunJournal& journal_;
    const TStreamNames& streamNames_;
    TNameMap state_;  // by folded name: kRun, kOriginal or kNothing; absent: untouched
};

// The old content of the file being rebuilt, under the file's name plus
// ".TempPBF" while the records copy from it, read through a TOldCopyReader.
class TOldCopy {
public:
    explicit TOldCopy(TOriginals& originals) : originals_(originals) {}

    // Gives up the old copy before, frees the old copy's name (an original
    // lying there, such as one an earlier run left, is kept), renames the
    // target (relative name, full path) there and opens it.
    void Take(const std::string& name, const std::string& target) {
        GiveUp();
        const std::string oldName = name + kOldCopySuffix;
        originals_.Vacate(oldName);
        originals_.MoveAside(name, oldName);
        const std::string full = target + kOldCopySuffix;
        file_ = std::make_unique<TFileStream>(full, TFileAccess::Read, TFileShare::None,
                                              TFileCreate::OpenExisting);
        name_ = oldName;
        full_ = full;
        reader_.Reset(file_.get());
    }

    // Closes the old copy, when there is one, and gives up its name: its
    // content is kept when it is an original, deleted when the run wrote it.
    void GiveUp() {
        if (!file_) return;
        reader_.Reset(nullptr);
        file_->Close();
        file_.reset();
        const std::string name = std::move(name_);
        full_.clear();
        originals_.Vacate(name);
    }

    // Closes the old copy with errors ignored, its name left as it is: the
    // run failed and the journal's undo takes over.
    void Abandon() {
        reader_.Reset(nullptr);
        file_.reset();
    }

    // Whether file is the open old copy itself (its ".TempPBF" name, or
    // another name of the same file).
    bool IsSameFile(const TFileStream& file) const { return file_ && file.SameFileAs(*file_); }
    // Whether path names the open old copy.
    bool IsOpenAt(const std::string& path) const {
        return file_ && FoldedName(path) == FoldedName(full_);
    }

    // The cache forgets what it read: the old copy was written.
    void ForgetCache() { reader_.Reset(file_.get()); }

    // Reads count bytes at offset into dest; throws EFileError where the old
    // copy ends before them.
    void ReadExactly(int64_t offset, uint8_t* dest, size_t count) {
        if (reader_.Read(offset, dest, count) != count) {
            throw EFileError("copy from", full_, kErrorHandleEof,
                             "the old copy ends before the copied range does");
        }
    }

private:
    TOriginals& originals_;
    std::unique_ptr<TFileStream> file_;
    std::string name_;  // relative
    std::string full_;
    TOldCopyReader reader_;
};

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

    // Closes the file with errors ignored.
    void Abandon() {
        file_.reset();
        ForgetPlace();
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
    TRecordWriter(TStreamSource& data, TOldCopy& oldCopy, TProgress& progress)
        : data_(data), oldCopy_(oldCopy), progress_(progress) {}

    // The record whose writes follow (its index and the offset of its Tag).
    // After a write that failed: the record whose write it was.
    void SetRecord(size_t index, size_t start) {
        record_ = index;
        recordStart_ = start;
    }
    size_t Record() const { return record_; }
    size_t RecordStart() const { return recordStart_; }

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
            // Records that write nothing (skipped ones) would make the list
            // grow without end: it is bounded as the pieces are.
            if (deferred_.size() >= kRunPieces) Flush();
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
            Placed(at, want, from, true);
            WriteThroughOldCopy();
            from += static_cast<int64_t>(want);
            length -= want;
        }
    }

    // An append (at the end) or write record (at its offset).
    void PutData(const TDataRecord& rec, bool append) {
        const auto count = static_cast<size_t>(rec.length);
        if (count > kRunBytes / 2) {
            // Too large to gather: written as it stands, after the run, in
            // pieces as the DATA stream hands them out.
            Flush();
            if (append) {
                RunToEnd(0);
            } else {
                target_.Open();
                runStart_ = rec.offset;
            }
            target_.Seek(runStart_);
            for (size_t done = 0; done < count;) {
                const size_t piece = std::min(count - done, kRunBytes / 2);
                target_.Write(data_.Bytes(rec.dataOffset + done, piece), piece);
                done += piece;
            }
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
        // Taken after the run has made room: writing the run may read the
        // DATA stream again, which ends the validity of bytes taken before.
        std::memcpy(RunAt(at), data_.Bytes(rec.dataOffset, count), count);
        Placed(at, count, static_cast<int64_t>(rec.dataOffset), false);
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

    // Drops the run and closes the target with errors ignored: the run
    // failed and the journal's undo takes over.
    void Abandon() {
        runUsed_ = 0;
        pieces_.clear();
        deferred_.clear();
        target_.Abandon();
    }

private:
    static constexpr size_t kRunBytes = 4u << 20;
    static constexpr size_t kCopyPiece = 1u << 20;
    static constexpr size_t kRunPieces = 1u << 16;

    struct TPiece {
        size_t record;       // index of the record that wrote it
        size_t recordStart;  // and the offset of its Tag
        bool copy;           // a copy record's: its bytes come from the old copy
        int64_t at;          // where in the target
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
    void Placed(int64_t at, size_t count, int64_t source, bool copy) {
        if (count == 0) return;
        pieces_.push_back({record_, recordStart_, copy, at, count, source});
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
                const uint8_t* bytes = nullptr;
                if (piece.copy) {
                    copied.resize(piece.count);
                    oldCopy_.ReadExactly(piece.source, copied.data(), piece.count);
                    bytes = copied.data();
                } else {
                    bytes = data_.Bytes(static_cast<uint64_t>(piece.source), piece.count);
                }
                target_.Seek(piece.at);
                target_.Write(bytes, piece.count);
            } catch (...) {
                FailedAt(piece);
                throw;
            }
        }
    }

    // A write of the record at index failed: the run ends there. The
    // percentages of the records before it are shown, as they were written.
    void FailedAt(const TPiece& piece) {
        const size_t index = piece.record;
        record_ = index;
        recordStart_ = piece.recordStart;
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

    TStreamSource& data_;
    TOldCopy& oldCopy_;
    TProgress& progress_;
    TTargetFile target_;
    size_t record_ = 0;
    size_t recordStart_ = 0;
    bool writeThrough_ = false;
    std::unique_ptr<uint8_t[]> run_;  // kRunBytes, made on first use
    size_t runUsed_ = 0;              // bytes of the run from runStart_ on
    int64_t runStart_ = 0;            // where the run goes in the target
    std::vector<TPiece> pieces_;
    std::vector<TDeferredPercent> deferred_;
};

// Applies the records in their order, read one at a time from a stream that
// has been checked whole (a stream of any length costs the memory of one
// record): file records itself, the others through the record writer.
class TEngine {
public:
    TEngine(TStreamSource& data, size_t size, int32_t copyTotal, std::string gamePath,
            TProgress& progress, TOriginals& originals)
        : data_(data),
          total_(static_cast<int64_t>(copyTotal) + static_cast<int64_t>(size)),
          gamePath_(std::move(gamePath)),
          progress_(progress),
          originals_(originals),
          oldCopy_(originals),
          writer_(data, oldCopy_, progress) {}

    void Run() {
        inRecords_ = true;
        TDataReader reader(data_);
        TDataRecord& rec = rec_;
        for (size_t i = 0; reader.Next(rec); ++i) {
            writer_.SetRecord(i, rec.start);
            try {
                ApplyRecord(rec, i);
            } catch (...) {
                // What the records before this one gave, and the part of this
                // one that was read, reaches the file as it would have without
                // the gathering; a write that fails there is the failure.
                writer_.Flush();
                throw;
            }
            writer_.ShowPercent(ProgressPercent(static_cast<int64_t>(rec.end) + copied_, total_));
        }
        // The stream was read whole before; it cannot turn out damaged now.
        if (reader.Problem()) throw EError("the DATA stream changed during the run");
        writer_.Flush();
        inRecords_ = false;
        writer_.Close();
        oldCopy_.GiveUp();
    }

    // Closes every file the run holds, errors ignored, before the undo.
    void Abandon() {
        writer_.Abandon();
        oldCopy_.Abandon();
    }

    // The record that failed (its 1-based number and the offset of its Tag);
    // false when the failure came outside the records.
    bool Current(size_t& number, size_t& start) const {
        if (!inRecords_) return false;
        number = writer_.Record() + 1;
        start = writer_.RecordStart();
        return true;
    }
    const std::string& TargetPath() const { return target_; }
    // Whether path is the old copy the run holds open itself (a sharing
    // violation there is no other program's doing).
    bool HoldsOpen(const std::string& path) const { return oldCopy_.IsOpenAt(path); }

private:
    void ApplyRecord(const TDataRecord& rec, size_t index) {
        switch (rec.kind) {
            case TRecordKind::File:
                ApplyFile(rec, index);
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

    void ApplyFile(const TDataRecord& rec, size_t index) {
        writer_.Close();
        target_ = gamePath_ + rec.name;
        writer_.SetTarget(target_);
        const bool exists = FileExists(target_);
        const bool untouched = originals_.Untouched(rec.name);
        // An earlier rebuild's old copy, named by this record and changed in
        // place: copied aside whole, as the copies after it must read what
        // is written into it (and it stays the same file).
        if (rec.rebuild != kRebuild && exists && !untouched && originals_.HoldsOriginal(rec.name)) {
            originals_.CopyAside(rec.name);
        }
        progress_.ShowCurrentFile(target_);
        int64_t length = rec.length;
        std::string kept;
        // Where the file is made when the open finds none: a file made anew in
        // place of one kept away keeps that one's spelling.
        std::string createAs = target_;
        std::vector<std::pair<int64_t, int64_t>> keptParts;
        if (rec.rebuild == kRebuild) {
            // The rename to the old copy's name moves the original aside
            // already, read-only attribute and all; it costs nothing. The
            // file made anew keeps the spelling the original has on disk (a
            // native game on a case-sensitive file system opens it by that).
            createAs = SpelledOnDisk(target_);
            oldCopy_.Take(rec.name, target_);
            length = 0;
        } else if (exists && untouched) {
            // A file changed in place is renamed to its kept name and made
            // anew, and the bytes the records leave as they are are copied
            // back: a rename costs nothing, and the copy only what survives,
            // which is nothing for a replacement (lhpatch build writes every
            // file it does not rebuild as a file record of the new size and
            // one write of the whole content). A copy of the whole file
            // instead would cost its whole size for every replaced file. The
            // undo is then a rename back, which needs no disk space and
            // writes no data.
            keptParts = KeptParts(rec, index, std::min(length, FileSizeOf(target_)));
            createAs = SpelledOnDisk(target_);
            kept = originals_.KeepAway(rec.name);
        }
        const std::unique_ptr<TFileStream> file = OpenTarget(createAs);
        if (!kept.empty()) RefillFromKept(gamePath_ + kept, createAs, *file, keptParts);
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

    // The target's directories made (and noted first), then the target
    // opened, or made (noted first) when there is none.
    std::unique_ptr<TFileStream> OpenTarget(const std::string& createAs) {
        const size_t cut = target_.find_last_of("\\/:");
        const std::string folder =
            cut == std::string::npos ? std::string() : target_.substr(0, cut + 1);
        const std::vector<std::string> missing = MissingDirs(folder);
        if (!missing.empty()) originals_.NoteDirs(missing);
        ForceDirs(folder);
        try {
            return std::make_unique<TFileStream>(createAs, TFileAccess::ReadWrite,
                                                 TFileShare::ReadWrite, TFileCreate::OpenExisting);
        } catch (const EFileError& e) {
            if (e.Code() != kErrorFileNotFound) throw;
            originals_.NoteCreate(createAs.substr(gamePath_.size()));
            return std::make_unique<TFileStream>(createAs, TFileAccess::ReadWrite,
                                                 TFileShare::ReadWrite, TFileCreate::CreateAlways);
        }
    }

    // A file made anew in place of its kept original: the original's
    // attributes (the permission bits on POSIX), but not its read-only one,
    // since a file the patch changes in place has always had that bit
    // cleared; and the bytes the records leave as they are.
    void RefillFromKept(const std::string& keptPath, const std::string& createAs, TFileStream& file,
                        const std::vector<std::pair<int64_t, int64_t>>& keptParts) {
        CopyFileAttrs(keptPath, createAs);
        if (const auto attrs = GetFileAttrs(createAs)) {
            if ((*attrs & kAttrReadOnly) != 0) SetFileAttrs(createAs, *attrs & ~kAttrReadOnly);
        }
        CopyBack(keptPath, file, keptParts);
    }

    // The directories of folder under the game directory that ForceDirs
    // will make, outermost first, as relative names. Along the prefixes a
    // directory exists only under one that does, so a binary search finds
    // the first missing one in a few lookups (a name of thousands of levels
    // costs no lookup per level).
    std::vector<std::string> MissingDirs(const std::string& folder) const {
        const std::vector<size_t> lengths = ForceDirsPrefixes(folder);
        size_t lo = 0;
        while (lo < lengths.size() && lengths[lo] <= gamePath_.size()) ++lo;
        size_t hi = lengths.size();
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (DirectoryExists(folder.substr(0, lengths[mid]))) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        std::vector<std::string> missing;
        for (size_t i = lo; i < lengths.size(); ++i) {
            // The prefix with its separator is the directory before it again,
            // and so is one that ends in a "." component (which a POSIX rmdir
            // would refuse to remove).
            const size_t end = lengths[i];
            if (end == 0 || IsNameSeparator(folder[end - 1])) continue;
            if (end >= 2 && folder[end - 1] == '.' && IsNameSeparator(folder[end - 2])) continue;
            missing.push_back(folder.substr(gamePath_.size(), lengths[i] - gamePath_.size()));
        }
        return missing;
    }

    // The ranges of [0, end) of the file of the record at index that no write
    // record up to the next file record overwrites.
    std::vector<std::pair<int64_t, int64_t>> KeptParts(const TDataRecord& file, size_t index,
                                                       int64_t end) const {
        TRanges written;
        TDataReader reader(data_);
        reader.ResumeAt(file.end, index + 1);
        TDataRecord r;
        while (reader.Next(r) && r.kind != TRecordKind::File) {
            if (r.kind == TRecordKind::Write) {
                written.Add(r.offset, static_cast<int64_t>(r.offset) + r.length);
            }
        }
        return written.GapsBefore(end);
    }

    // Copies the parts from the kept original at keptPath to the same places
    // of file.
    static void CopyBack(const std::string& keptPath, TFileStream& file,
                         const std::vector<std::pair<int64_t, int64_t>>& parts) {
        if (parts.empty()) return;
        TFileStream from(keptPath, TFileAccess::Read, TFileShare::ReadWrite,
                         TFileCreate::OpenExisting);
        std::vector<uint8_t> buffer(TOriginals::kCopyBlock);
        for (const auto& [start, end] : parts) {
            for (int64_t at = start; at < end;) {
                const auto want = static_cast<size_t>(
                    std::min<int64_t>(end - at, static_cast<int64_t>(buffer.size())));
                if (from.ReadAt(at, buffer.data(), want) != want) {
                    throw EFileError("copy back from", keptPath, kErrorHandleEof,
                                     "the kept original is shorter than it was");
                }
                file.Seek(at, TSeekOrigin::Begin);
                file.WriteBuffer(buffer.data(), want);
                at += static_cast<int64_t>(want);
            }
        }
    }

    TStreamSource& data_;
    int64_t total_;
    std::string gamePath_;
    TProgress& progress_;
    TOriginals& originals_;
    bool inRecords_ = false;
    std::string target_;
    int64_t copied_ = 0;
    TOldCopy oldCopy_;
    TRecordWriter writer_;
    TDataRecord rec_;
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

// Sets the outcome for a failure with a file error code: a file another
// program holds is told apart.
void SetFailure(TPatchResult& result, std::string what, const std::string& path, uint32_t code) {
    result.outcome = IsFileInUse(code) ? TPatchOutcome::FileInUse : TPatchOutcome::InstallError;
    result.failure.what = std::move(what);
    result.failure.path = path;
    result.failure.code = code;
}

// One file as the checks before the first write see it: its size after the
// records so far (-1: no file), and the bytes the run will have written into
// it since the file was last started anew (copies back into a file changed
// in place count: the file is made anew).
struct TModelFile {
    int64_t size = -1;
    bool directory = false;
    bool touched = false;  // changed by an earlier record: no longer what the disk shows
    uint32_t openError = 0;
    std::string openText;
    TRanges written;
};

// The checks before the first write (DryRunData): the records walked over a
// model of the files they touch, by folded name, so that a name spelt in
// another case is the same file, as on Windows.
class TStreamCheck {
public:
    explicit TStreamCheck(const std::string& gamePath) : gamePath_(gamePath) {}

    // Reads the stream a record at a time (each checked by the reader) and
    // walks each over the model; names gets every name the records use. A
    // damaged stream is told first, then a record that names the journal,
    // then the first record the model stops at: the reading goes on to the
    // end after that one.
    TPatchResult Run(TStreamSource& data, TStreamNames& names) {
        TDataReader reader(data);
        TDataRecord rec;
        const std::string journal = FoldedName(kJournalName);
        bool namesJournal = false;
        for (size_t i = 0; reader.Next(rec); ++i) {
            if (rec.kind == TRecordKind::File) {
                names.Add(rec);
                namesJournal = namesJournal || NamesJournal(rec, journal);
            }
            const char* what = nullptr;
            uint32_t code = 0;
            std::string detail;
            if (result_.outcome == TPatchOutcome::Success &&
                !CheckRecord(rec, what, detail, code)) {
                SetFailure(result_, std::string(what) + detail, target_, code);
                FillFromRecord(result_.failure, &rec, i + 1);
            }
        }
        if (reader.Problem()) return StreamRejected(reader.Problem());
        if (namesJournal) {
            TPatchResult refused;
            refused.outcome = TPatchOutcome::InstallError;
            refused.failure.what =
                std::string("the patch writes ") + kJournalName + ", where a run keeps its journal";
            refused.failure.path = gamePath_ + kJournalName;
            return refused;
        }
        if (result_.outcome != TPatchOutcome::Success) return result_;
        copyTotal_ = reader.CopyTotal();
        if (oldCopy_ != nullptr) oldCopy_->size = -1;
        CheckSpace();
        return result_;
    }

    int32_t CopyTotal() const { return copyTotal_; }

private:
    // Whether the file record writes the journal's name, or makes it a
    // directory on its way.
    static bool NamesJournal(const TDataRecord& rec, const std::string& journal) {
        const std::string folded = FoldedName(rec.name);
        return folded == journal ||
               (folded.size() > journal.size() && folded.compare(0, journal.size(), journal) == 0 &&
                folded[journal.size()] == '\\') ||
               (rec.rebuild == kRebuild && FoldedName(rec.name + kOldCopySuffix) == journal);
    }

    // The directories on the way to name: each must be one, or be one the
    // run makes (where nothing lies); a file there, on disk or written by an
    // earlier record, would stop the run when it makes them.
    bool CheckWay(const std::string& name, const char*& what, std::string& detail, uint32_t& code) {
        for (size_t i = 1; i < name.size(); ++i) {
            if (!IsNameSeparator(name[i]) || IsNameSeparator(name[i - 1])) continue;
            const std::string dir = name.substr(0, i);
            const std::string folded = FoldedName(dir);
            if (dirs_.count(folded) != 0) continue;
            const auto it = files_.find(folded);
            bool file = false;
            if (it != files_.end() && it->second.touched) {
                file = it->second.size >= 0;
            } else if (const std::optional<uint32_t> attrs = GetFileAttrs(gamePath_ + dir)) {
                file = (*attrs & kAttrDirectory) == 0;
            }
            if (file) {
                what = "a directory on the way is a file: ";
                detail = dir;
                code = kErrorPathNotFound;
                return false;
            }
            dirs_.emplace(folded, 0);
        }
        return true;
    }

    // The model of a name, read from the disk the first time.
    TModelFile& Model(const std::string& name) {
        const auto [it, added] = files_.try_emplace(FoldedName(name));
        TModelFile& m = it->second;
        if (!added) return m;
        const std::string full = gamePath_ + name;
        // One lookup tells a file from a directory from nothing (on POSIX a
        // name that is not there costs a scan of its directory).
        const std::optional<uint32_t> attrs = GetFileAttrs(full);
        m.directory = attrs && (*attrs & kAttrDirectory) != 0;
        if (!attrs || m.directory) return m;
        try {
            m.size = FileSizeOf(full);
            // Opening for reading and writing changes nothing but tells
            // whether the run could write it (a read-only bit is cleared by
            // the run itself, so such a file is not tried here).
            if ((*attrs & kAttrReadOnly) == 0) {
                TFileStream probe(full, TFileAccess::ReadWrite, TFileShare::None,
                                  TFileCreate::OpenExisting);
            }
        } catch (const EFileError& e) {
            m.openError = e.Code();
            m.openText = e.OsText();
        }
        return m;
    }

    // One record over the model; false with what failed (and a detail to
    // follow it) and the error code when the run would stop there.
    bool CheckRecord(const TDataRecord& rec, const char*& what, std::string& detail,
                     uint32_t& code) {
        switch (rec.kind) {
            case TRecordKind::File:
                return CheckFile(rec, what, detail, code);
            case TRecordKind::Copy:
                if (static_cast<int64_t>(rec.offset) + rec.length > oldCopy_->size) {
                    what = "a copy reaches past the end of the old copy of ";
                    detail = oldCopyOf_;
                    code = kErrorHandleEof;
                    return false;
                }
                current_->written.Add(current_->size, current_->size + rec.length);
                current_->size += rec.length;
                return true;
            case TRecordKind::Append:
                current_->written.Add(current_->size, current_->size + rec.length);
                current_->size += rec.length;
                return true;
            case TRecordKind::Write: {
                // A write of nothing leaves the file as it is, even at an
                // offset past its end.
                if (rec.length == 0) return true;
                const int64_t end = static_cast<int64_t>(rec.offset) + rec.length;
                current_->written.Add(rec.offset, end);
                current_->size = std::max(current_->size, end);
                return true;
            }
            default:
                return true;
        }
    }

    // A file record: the target must be a file the run can open, and a
    // rebuild needs the file and a free name for its old copy.
    bool CheckFile(const TDataRecord& rec, const char*& what, std::string& detail, uint32_t& code) {
        target_ = gamePath_ + rec.name;
        if (!CheckWay(rec.name, what, detail, code)) return false;
        if (!PathWithinLimits(target_) ||
            (rec.rebuild == kRebuild && !PathWithinLimits(target_ + kOldCopySuffix))) {
            what = rec.rebuild == kRebuild
                       ? "the path or its old copy's is too long for this system"
                       : "the path is too long for this system";
            code = kErrorFilenameTooLong;
            return false;
        }
        TModelFile& m = Model(rec.name);
        if ((!m.touched && m.directory) || dirs_.count(FoldedName(rec.name)) != 0) {
            what = "the target is a directory";
            code = kErrorAccessDenied;
            return false;
        }
        if (!m.touched && m.openError != 0) {
            what = "the file cannot be opened for writing: ";
            detail = m.openText;
            code = m.openError;
            return false;
        }
        if (rec.rebuild == kRebuild) {
            if (!CheckRebuild(rec, m, what, detail, code)) return false;
        } else if (!m.touched && m.size >= 0) {
            m.written.Clear();
            m.written.Add(0, std::min<int64_t>(rec.length, m.size));
            m.size = rec.length;
        } else {
            m.written.CutAt(rec.length);
            m.size = rec.length;
        }
        m.touched = true;
        current_ = &m;
        return true;
    }

    bool CheckRebuild(const TDataRecord& rec, TModelFile& m, const char*& what, std::string& detail,
                      uint32_t& code) {
        if (oldCopy_ != nullptr) {
            // Given up: its name is free again.
            oldCopy_->size = -1;
            oldCopy_->written.Clear();
        }
        if (m.size < 0) {
            what = "a file to rebuild does not exist";
            code = kErrorFileNotFound;
            return false;
        }
        TModelFile& old = Model(rec.name + kOldCopySuffix);
        if ((!old.touched && old.directory) ||
            dirs_.count(FoldedName(rec.name + kOldCopySuffix)) != 0) {
            what = "a directory has the old copy's name";
            code = kErrorAlreadyExists;
            return false;
        }
        if (!old.touched && old.openError != 0) {
            what = "the old copy's name is held: ";
            detail = old.openText;
            code = old.openError;
            return false;
        }
        old.size = m.size;
        old.written = std::move(m.written);
        old.touched = true;
        oldCopy_ = &old;
        oldCopyOf_ = target_;
        m.size = 0;
        m.written.Clear();
        return true;
    }

    // Every original stays until the end: what the run writes needs room of
    // its own. Zeros that only extend a file are not counted (a sparse file
    // on POSIX needs no room for them), nor the rounding to clusters: the
    // figure is the least the run surely needs.
    void CheckSpace() {
        for (const auto& [key, m] : files_) {
            if (m.size >= 0) result_.spaceNeeded += m.written.Total();
        }
        const std::optional<uint64_t> free = FreeDiskSpace(gamePath_);
        if (!free) return;
        result_.spaceFree = static_cast<int64_t>(std::min<uint64_t>(*free, INT64_MAX));
        if (result_.spaceNeeded > *free) {
            SetFailure(result_,
                       "not enough free disk space: the run writes " +
                           std::to_string(result_.spaceNeeded) +
                           " bytes and keeps every original until it has succeeded; the disk "
                           "has " +
                           std::to_string(*free) + " bytes free",
                       gamePath_, kErrorDiskFull);
        }
    }

    const std::string& gamePath_;
    TPatchResult result_;
    std::map<std::string, TModelFile> files_;
    TNameMap dirs_;  // folded: a directory there, or one the run makes
    int32_t copyTotal_ = 0;
    std::string target_;
    TModelFile* current_ = nullptr;
    TModelFile* oldCopy_ = nullptr;  // the latest rebuild's old copy
    std::string oldCopyOf_;
};

// A stream that passed the checks before the first write: what they found,
// every name its records use and its CopyTotal.
struct TCheckedStream {
    TPatchResult result;
    TStreamNames names;
    int32_t copyTotal = 0;
};

TCheckedStream CheckStream(TStreamSource& data, const std::string& gamePath) {
    TCheckedStream checked;
    TStreamCheck check(gamePath);
    checked.result = check.Run(data, checked.names);
    checked.copyTotal = check.CopyTotal();
    return checked;
}

// The files the run checks after its records: a DONE list read already, or
// the DONE stream's bytes, read an entry at a time.
struct TDoneFiles {
    const TCrcList* list = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0;

    bool Present() const { return list != nullptr || data != nullptr; }
    // fn(entry) for every entry until it returns false; false then.
    template <typename TFn>
    bool ForEach(TFn&& fn) const {
        if (list != nullptr) {
            for (const TCrcEntry& entry : list->entries)
                if (!fn(entry)) return false;
            return true;
        }
        TCrcReader reader(data, size);
        TCrcEntry entry;
        while (reader.Next(entry))
            if (!fn(entry)) return false;
        return true;
    }
};

// Whether the files DONE lists are as the patch leaves them; the first that
// is not goes into result as the failure.
bool CheckDone(const TDoneFiles& done, const std::string& gamePath, TPatchResult& result) {
    return done.ForEach([&](const TCrcEntry& entry) {
        const TEntryCheck c = CheckEntry(entry, gamePath);
        if (c.state == TEntryState::Ok) return true;
        std::string what = "the file is not as the patch leaves it: ";
        switch (c.state) {
            case TEntryState::Missing:
                what += "it is missing";
                break;
            case TEntryState::WrongSize:
                what += "size " + std::to_string(c.actualSize) + ", expected " +
                        std::to_string(entry.size);
                break;
            case TEntryState::WrongCrc:
                what += "CRC " + std::to_string(c.actualCrc) + ", expected " +
                        std::to_string(entry.crc);
                break;
            default:
                what += c.detail;
                break;
        }
        SetFailure(result, what, c.path, c.code);
        return false;
    });
}

// The records applied with every step in the journal, the DONE check, and the
// commit; on a failure the undo.
TPatchResult ApplyStream(TStreamSource& data, const TCheckedStream& checked,
                         const std::string& gamePath, TProgress& progress, const TDoneFiles& done) {
    TRunJournal journal(gamePath);
    TOriginals originals(journal, checked.names);
    TEngine engine(data, static_cast<size_t>(data.Size()), checked.copyTotal, gamePath, progress,
                   originals);
    TPatchResult result;
    auto fail = [&](std::string what, const std::string& path, uint32_t code) {
        const std::string at = path.empty() ? engine.TargetPath() : path;
        // The run's own hold on its old copy is no other program's.
        SetFailure(result, std::move(what), at, engine.HoldsOpen(at) ? 0 : code);
        result.failure.code = code;
        size_t number = 0;
        size_t start = 0;
        if (engine.Current(number, start)) {
            result.failure.record = number;
            result.failure.offset = start;
        }
    };
    try {
        journal.Start();
        engine.Run();
        if (!done.Present() || CheckDone(done, gamePath, result)) {
            if (journal.Commit()) return result;
            fail("the run journal could not be written", gamePath + kJournalName, kErrorDiskFull);
        }
    } catch (const EFileError& e) {
        fail(e.what(), e.Path(), e.Code());
    } catch (const std::bad_alloc&) {
        fail("out of memory", std::string(), 8);  // ERROR_NOT_ENOUGH_MEMORY
    } catch (const std::exception& e) {
        fail(e.what(), std::string(), 0);
    }
    engine.Abandon();
    result.failure.putBack = !journal.Entries().empty();
    result.failure.notPutBack = journal.Undo();
    if (!result.failure.notPutBack.empty()) {
        result.outcome = TPatchOutcome::InstallErrorNotRestored;
        result.failure.journal = gamePath + kJournalName;
    }
    return result;
}

// The outcome when an earlier run's journal could not be dealt with.
TPatchResult NotRecovered(const TRecovery& recovery, const std::string& gamePath) {
    TPatchResult result;
    result.outcome = TPatchOutcome::InstallErrorNotRestored;
    result.failure.journal = gamePath + kJournalName;
    result.failure.path = result.failure.journal;
    if (recovery.heldCode != 0) {
        // Another run (a second installer, lhpatch) holds the journal open:
        // the game is that run's to finish.
        result.outcome = TPatchOutcome::FileInUse;
        result.failure.code = recovery.heldCode;
        result.failure.what = "another run holds its journal";
        return result;
    }
    result.failure.notPutBack = recovery.problems;
    result.failure.what =
        recovery.damaged.empty()
            ? "a run that did not end could not be undone"
            : "the journal of a run that did not end is damaged: " + recovery.damaged;
    return result;
}

}  // namespace

std::vector<size_t> ForceDirsPrefixes(const std::string& dir) {
    // One look at each character: working on lengths keeps a name full of
    // separators from costing a copy or a search per level.
    std::vector<size_t> lengths;
    for (size_t i = 0; i < dir.size(); ++i)
        if (IsNameSeparator(dir[i])) lengths.push_back(i);
    lengths.push_back(dir.size());
    return lengths;
}

void ForceDirs(const std::string& dir) {
    for (size_t len : ForceDirsPrefixes(dir)) CreateDir(dir.substr(0, len));
}

TPatchResult ApplyData(const uint8_t* data, size_t size, const std::string& gamePath,
                       TProgress& progress, const TCrcList* done) {
    const TRecovery recovery = RecoverInterruptedRun(gamePath);
    if (!recovery.Ok()) return NotRecovered(recovery, gamePath);
    TSpanSource source(std::span<const uint8_t>(data, size));
    const TCheckedStream checked = CheckStream(source, gamePath);
    if (checked.result.outcome != TPatchOutcome::Success) return checked.result;
    TDoneFiles doneFiles;
    doneFiles.list = done;
    TPatchResult result = ApplyStream(source, checked, gamePath, progress, doneFiles);
    result.spaceNeeded = checked.result.spaceNeeded;
    result.spaceFree = checked.result.spaceFree;
    return result;
}

TPatchResult DryRunData(const uint8_t* data, size_t size, const std::string& gamePath) {
    TSpanSource source(std::span<const uint8_t>(data, size));
    return CheckStream(source, gamePath).result;
}

namespace {

// Fetches a stream of a game version; a range of it that lies outside the
// payload's streams is an installation error, with nothing written.
bool FetchStream(const TStreamFetch& fetch, const char* name, TMemoryStream& dest,
                 TPatchResult& result) {
    try {
        fetch(name, dest);
        return true;
    } catch (const ECorruptFile& e) {
        result.outcome = TPatchOutcome::InstallError;
        result.failure.what = "the payload's game versions are damaged: " + e.Detail();
        return false;
    }
}

// The version check of each game version in turn, before anything is
// written: the first that matches (or that stops the question: a file in
// use, an unsafe name) decides, with its fetch in fetch; when none matches,
// the first version's refusal. False when the versions cannot be read
// (result then says why).
bool ChooseVersion(const TStreamFetch& getStream, const std::string& gamePath,
                   TPayloadVersions& versions, TStreamFetch& fetch, TPatchResult& result) {
    try {
        LoadGameVersions(getStream, versions);
    } catch (const ECorruptFile& e) {
        result.outcome = TPatchOutcome::InstallError;
        result.failure.what = "the payload's game versions are damaged: " + e.Detail();
        return false;
    }
    TMemoryStream work;
    for (size_t i = 0; i < versions.list.size(); ++i) {
        TStreamFetch candidate = VersionFetch(getStream, versions, i);
        work.Clear();
        if (!FetchStream(candidate, "CRC", work, result)) return false;
        TVersionResult v = CheckVersion(work.Data(), work.Bytes().size(), gamePath);
        if (v.outcome == TVersionOutcome::NotSupported) {
            if (i == 0) result.version = std::move(v);  // the answer when none matches
            continue;
        }
        result.version = std::move(v);
        result.versionIndex = i;
        result.versionName = versions.list[i].name;
        fetch = std::move(candidate);
        return true;
    }
    // None matched: the first version's refusal stands.
    result.versionIndex = 0;
    result.versionName = versions.list.front().name;
    fetch = getStream;
    return true;
}

}  // namespace

TPatchResult RunPatch(const TStreamOpen& openStream, const std::string& gamePath,
                      TProgress& progress, bool dryRun, const TBeforeApply& beforeApply) {
    // The small streams (CRC, DONE, EXT) are read whole; the first version's
    // DATA is read through its source as the checks and the records go, twice
    // for a stream that is not in memory. A further version's DATA is read
    // through its ranges the same way (version_streams.h).
    const TStreamFetch getStream = CopiesOf(openStream);
    TPatchResult result;
    if (!dryRun) {
        const TRecovery recovery = RecoverInterruptedRun(gamePath);
        if (!recovery.Ok()) return NotRecovered(recovery, gamePath);
    } else if (JournalExists(gamePath)) {
        result.outcome = TPatchOutcome::InstallError;
        result.failure.path = gamePath + kJournalName;
        result.failure.what =
            "a run that did not end left its journal: the next run puts the game back as it was "
            "before it checks anything; nothing was checked";
        return result;
    }
    TPayloadVersions versions;
    TStreamFetch fetch;
    if (!ChooseVersion(getStream, gamePath, versions, fetch, result)) return result;
    if (result.version.outcome != TVersionOutcome::Supported) {
        const TVersionResult& v = result.version;
        if (v.outcome == TVersionOutcome::UnsafeName) {
            result.outcome = TPatchOutcome::InstallError;
            result.failure.what =
                "the CRC stream names a file outside the game directory: " + v.failed.detail;
        } else if (v.outcome == TVersionOutcome::InUse) {
            result.outcome = TPatchOutcome::FileInUse;
            result.failure.what = v.failed.detail;
            result.failure.code = v.failed.code;
        } else {
            result.outcome = TPatchOutcome::Refused;
            result.failure.what =
                v.truncated ? "the CRC stream is cut short" : EntryStateText(v.failed.state);
        }
        result.failure.path = v.failed.path;
        return result;
    }
    // DONE lists every file the patch writes as it leaves it: the run checks
    // them before it reports success. Read, and refused when damaged, before
    // anything is written.
    TMemoryStream doneStream;
    if (!FetchStream(fetch, "DONE", doneStream, result)) return result;
    const std::vector<uint8_t>& doneBytes = doneStream.Bytes();
    const bool haveDone = !doneBytes.empty();
    if (haveDone) {
        TCrcReader reader(doneBytes.data(), doneBytes.size());
        TCrcEntry e;
        const char* problem = nullptr;
        while (problem == nullptr && reader.Next(e)) {
            problem = e.name.empty() ? "an entry has an empty name" : UnsafeNameReason(e.name);
            if (problem != nullptr) result.failure.path = gamePath + e.name;
        }
        if (problem == nullptr && reader.Problem() != nullptr) problem = "it is cut short";
        if (problem != nullptr) {
            result.outcome = TPatchOutcome::InstallError;
            result.failure.what = std::string("the DONE stream is damaged: ") + problem;
            return result;
        }
    }
    std::unique_ptr<TStreamSource> source;
    const TGameVersion& chosen = versions.list.at(result.versionIndex);
    if (chosen.first) {
        source = openStream("DATA");
    } else {
        try {
            source = OpenVersionStream(
                versions, chosen.streams[static_cast<size_t>(TVersionStreamKind::Data)],
                openStream("DATA"));
        } catch (const ECorruptFile& e) {
            result.outcome = TPatchOutcome::InstallError;
            result.failure.what = "the payload's game versions are damaged: " + e.Detail();
            return result;
        }
    }
    if (!source) source = std::make_unique<TSpanSource>(std::span<const uint8_t>());
    const TCheckedStream checked = CheckStream(*source, gamePath);
    TPatchResult data = checked.result;
    if (!dryRun && data.outcome == TPatchOutcome::Success) {
        if (beforeApply) beforeApply(*source);
        TDoneFiles doneFiles;
        if (haveDone) {
            doneFiles.data = doneBytes.data();
            doneFiles.size = doneBytes.size();
        }
        data = ApplyStream(*source, checked, gamePath, progress, doneFiles);
        data.spaceNeeded = checked.result.spaceNeeded;
        data.spaceFree = checked.result.spaceFree;
    }
    data.version = std::move(result.version);
    data.versionIndex = result.versionIndex;
    data.versionName = std::move(result.versionName);
    return data;
}

}  // namespace lh
