// Readers of the patch streams: the DATA stream (patch records) and the CRC
// stream (the version check list), and the rule that keeps every file name of
// either inside the game directory.
//
// Both readers check a whole stream in memory before the engine acts on any
// of it, so a damaged or hostile stream is turned away with nothing touched.
// They never open a file; what only the disk can tell (a missing file, a copy
// past the end of an old copy, a full disk) is the engine's to find out.
//
// DATA: int32 CopyTotal, then records up to the end of the stream, each
// starting with an int16 Tag:
//   Tag > 0   file record:   Name (Tag bytes), int32 Length, uint8 Rebuild
//   Tag = -2  copy record:   int32 Offset, int32 Length
//   Tag = -1  append record: int32 Length, Length data bytes
//   Tag = 0   write record:  int32 Offset, int32 Length, Length data bytes
//   Tag <= -3 nothing follows; the record is skipped
// CRC: entries up to the end of the stream: uint16 name length, Name,
// int32 Size, uint32 Crc. See docs/format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

inline constexpr int16_t kTagCopy = -2;
inline constexpr int16_t kTagAppend = -1;
inline constexpr int16_t kTagWrite = 0;
inline constexpr char kOldCopySuffix[] = ".TempPBF";

enum class TRecordKind { File, Copy, Append, Write, Skip };

struct TDataRecord {
    TRecordKind kind = TRecordKind::Skip;
    int16_t tag = 0;
    size_t start = 0;       // offset of the Tag in the stream
    size_t end = 0;         // offset just behind the record (its data included)
    std::string name;       // file record
    int32_t length = 0;     // file, copy, append and write records
    int32_t offset = 0;     // copy and write records
    uint8_t rebuild = 0;    // file record; only 1 means rebuild
    size_t dataOffset = 0;  // append and write records: where their bytes start
};

struct TDataStream {
    int32_t copyTotal = 0;
    std::vector<TDataRecord> records;
};

// Why a DATA stream was turned away: what is wrong and where.
struct TStreamProblem {
    std::string what;   // empty when the stream is sound
    size_t record = 0;  // 1-based record number, 0 for the stream header
    size_t offset = 0;  // byte offset in the stream
    explicit operator bool() const { return !what.empty(); }
};

// Reads and checks the whole DATA stream. Turned away: an empty stream or one
// holding only CopyTotal; a negative CopyTotal; fixed fields or data cut short
// by the end of the stream; a negative Length where it is used (a rebuild
// record ignores its Length) or a negative Offset; a copy, append or write
// record before the first file record; a copy record with no rebuild before
// it; a file name that could leave the game directory (UnsafeNameReason).
// CopyTotal is not compared with the copies: it only scales the progress bar.
// On a problem, out is incomplete and must not be applied.
TStreamProblem ParseDataStream(const uint8_t* data, size_t size, TDataStream& out);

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

// Reads every complete entry of the CRC stream. An entry cut short by the end
// of the stream sets truncated (the version check refuses such a stream).
TCrcList ParseCrcStream(const uint8_t* data, size_t size);

// Why name, put behind the game directory with no separator, could reach
// outside it, or nullptr when it cannot: it must start with one backslash (a
// doubled one would name a network share), and hold no colon (drive letters,
// alternate data streams), no ".." component, no control character and no
// reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without
// an extension). Forward slashes count as separators as they do on Windows.
const char* UnsafeNameReason(std::string_view name);

}  // namespace lh
