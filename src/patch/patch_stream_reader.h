// The one reader of the patch streams: the DATA stream (patch records) and
// the CRC and DONE streams (file lists), and the rule that keeps every file
// name of them inside the game directory. The engine's pre-check, the version
// check, lhpatch build's replay, lhpatch inspect and verify all read through
// it, so that they accept and refuse the same streams. The layout is in
// patch/patch_format.h and docs/format.md.
//
// The DATA reader checks each record as it takes it; the engine runs it over
// the whole stream, a record at a time, before it acts on any of it, so a
// damaged or hostile stream is turned away with nothing touched, and reads it
// again for the run: neither holds more than one record. The readers never open
// a file: what only the disk can tell (a missing file, a copy past the end of
// an old copy, a full disk) is for the engine or the replay to find out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/stream.h"
#include "patch/patch_format.h"

namespace lh {

enum class TRecordKind { File, Copy, Append, Write, Skip };

struct TDataRecord {
    TRecordKind kind = TRecordKind::Skip;
    int16_t tag = 0;
    size_t start = 0;       // offset of the Tag in the stream
    size_t end = 0;         // offset just behind the record (its data included)
    std::string name;       // file record
    int32_t length = 0;     // file, copy, append and write records
    int32_t offset = 0;     // copy and write records
    uint8_t rebuild = 0;    // file record; only kRebuild means rebuild
    size_t dataOffset = 0;  // append and write records: where their bytes start
};

// Why a DATA stream was turned away: what is wrong and where.
struct TStreamProblem {
    const char* what = nullptr;  // a fixed English text; null when the stream is sound
    size_t record = 0;           // 1-based record number, 0 for the stream header
    size_t offset = 0;           // byte offset in the stream
    explicit operator bool() const { return what != nullptr; }
};

// Reads a DATA stream a record at a time, each checked as it is taken; a
// record's carried bytes are checked to be there, never read. Turned away: an
// empty stream or one holding only CopyTotal; a negative CopyTotal; fixed
// fields or data cut short by the end of the stream; a negative Length or
// Offset (a rebuild record's Length too, although the rebuild ignores it); a
// copy, append or write record before the first file record; a copy record
// with no rebuild before it; a file name that could leave the game directory
// (UnsafeNameReason). CopyTotal is not compared with the copies: it only
// scales the progress bar. A stream is sound when Next returned false with no
// Problem().
class TDataReader {
public:
    // A stream in memory, which the caller keeps alive.
    TDataReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit TDataReader(TStreamSource& source) : source_(&source) {}

    // The next record into rec: true when there is one; false at the end of
    // the stream or at the first problem, and from then on.
    bool Next(TDataRecord& rec);
    // Goes on from offset, the start of record number records + 1, of a
    // stream that has been read whole without a problem (the engine's second
    // look at the records after a file record). Only for such a stream: the
    // order checks take a file record and a rebuild as seen.
    void ResumeAt(size_t offset, size_t records);
    // The number of records taken so far, the one being read included.
    size_t Records() const { return records_; }
    // The stream's CopyTotal, once Next has been called.
    int32_t CopyTotal() const { return copyTotal_; }
    const TStreamProblem& Problem() const { return problem_; }

private:
    bool ReadFileRecord(TDataRecord& rec);
    bool ReadOperation(TDataRecord& rec);
    bool Fail(const char* what, size_t offset) {
        problem_ = {what, records_, offset};
        return false;
    }
    // The next count bytes, or null (and nothing taken) when the stream ends
    // before them.
    const uint8_t* Take(size_t count);

    const uint8_t* data_ = nullptr;    // in memory, or
    TStreamSource* source_ = nullptr;  // read on demand
    size_t size_ = 0;
    size_t pos_ = 0;      // never past size_
    size_t records_ = 0;  // taken so far, the one being read included
    int32_t copyTotal_ = 0;
    bool started_ = false;
    bool haveTarget_ = false;
    bool haveOldCopy_ = false;
    TStreamProblem problem_;
};

struct TDataStream {
    int32_t copyTotal = 0;
    std::vector<TDataRecord> records;
};

// Reads and checks the whole DATA stream with TDataReader (in memory or
// through a source), every record into out (for the tests and tools; the engine holds one record at
// a time). On a problem, out is incomplete and must not be applied.
TStreamProblem ParseDataStream(const uint8_t* data, size_t size, TDataStream& out);
TStreamProblem ParseDataStream(TStreamSource& source, TDataStream& out);

struct TCrcEntry {
    std::string name;
    int32_t size = 0;
    uint32_t crc = 0;
};

struct TCrcList {
    std::vector<TCrcEntry> entries;
    bool truncated = false;  // the last entry was cut short by the end of the stream
    size_t truncatedAt = 0;  // offset of that entry
};

// Reads a CRC or DONE stream an entry at a time, in place from memory or
// through a TStreamSource, so that a list of any length costs the memory of
// one entry. An entry cut short by the end of the stream ends the list with
// a Problem(). Names are not checked here: the version check does that.
class TCrcReader {
public:
    TCrcReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit TCrcReader(TStreamSource& source) : source_(&source) {}

    // The next entry into entry: true when there is one; false at the end of
    // the stream or at a problem, and from then on.
    bool Next(TCrcEntry& entry);
    // A fixed English text once the stream turned out damaged, else null.
    const char* Problem() const { return problem_; }
    // The offset of the entry Next read last (or found damaged), and the
    // number of complete entries read so far.
    size_t EntryOffset() const { return at_; }
    size_t Entries() const { return entries_; }

private:
    const uint8_t* Take(size_t count);

    const uint8_t* data_ = nullptr;
    TStreamSource* source_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    size_t at_ = 0;
    size_t entries_ = 0;
    bool started_ = false;
    const char* problem_ = nullptr;
};

// Reads every complete entry of a CRC or DONE stream with TCrcReader, into
// memory: for inspect and the tests; the version check and the run read
// entry by entry. An entry cut short by the end of the stream sets truncated
// (the version check refuses such a stream).
TCrcList ParseCrcStream(const uint8_t* data, size_t size);

// Why name, put behind the game directory with no separator, could reach
// outside it or could never be a file there, or nullptr when it cannot: it
// must start with one backslash (a doubled one would name a network share)
// and not end with one (that names a directory), be at most kMaxNameLength
// bytes with no part longer than kMaxNameComponent, and hold no colon (drive
// letters, alternate data streams), no ".." component, no control character
// and no reserved device name (IsReservedDeviceName). Forward slashes count
// as separators as they do on Windows, everywhere a name is cut: the engine
// makes the directories on the way at both. An empty part (a doubled
// separator inside the name) is the directory before it, as on Windows.
const char* UnsafeNameReason(std::string_view name);

// Whether Windows takes one component of a path for a device in every
// directory: CON, PRN, AUX, NUL, CONIN$, CONOUT$, CLOCK$, COM0-9 and LPT0-9
// (and COM or LPT with a superscript 1, 2 or 3, bytes 0xB9, 0xB2, 0xB3) in
// any case, with or without an extension, and with spaces before the
// extension or the end.
bool IsReservedDeviceName(std::string_view component);

}  // namespace lh
