// The layout of the patch streams CRC, DONE and DATA: record tags, the sizes
// of their fixed fields, the limits their counts set, and the suffix of the
// old copy a rebuild leaves on disk. One header for the reader
// (patch/patch_stream_reader.h) and the writer (build/patch_stream_writer.h),
// so that both speak of the same bytes. Constants only: nothing here reads or
// writes. docs/format.md describes the streams in full.
//
// DATA: int32 CopyTotal, then records up to the end of the stream, each
// starting with an int16 Tag:
//   Tag > 0   file record:   Name (Tag bytes), int32 Length, uint8 Rebuild
//   Tag = -2  copy record:   int32 Offset, int32 Length
//   Tag = -1  append record: int32 Length, Length data bytes
//   Tag = 0   write record:  int32 Offset, int32 Length, Length data bytes
//   Tag <= -3 nothing follows; the record is skipped
// CRC and DONE: entries up to the end of the stream: uint16 name length,
// Name, int32 Size, uint32 Crc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lh {

inline constexpr int16_t kTagCopy = -2;
inline constexpr int16_t kTagAppend = -1;
inline constexpr int16_t kTagWrite = 0;
// The highest tag of a skipped record; lhpatch build writes it alone into a
// patch that changes nothing, as the record stream must not be empty.
inline constexpr int16_t kTagSkip = -3;

// Only this Rebuild byte moves the file aside; every other keeps it.
inline constexpr uint8_t kRebuild = 1;

// A file record's Tag is its name's length, a positive int16.
inline constexpr size_t kMaxRecordName = 32767;

inline constexpr size_t kCopyTotalSize = 4;
// Record sizes without their name or carried bytes.
inline constexpr size_t kFileRecordSize = 7;    // tag, length, rebuild
inline constexpr size_t kCopyRecordSize = 10;   // tag, offset, length
inline constexpr size_t kAppendRecordSize = 6;  // tag, length
inline constexpr size_t kWriteRecordSize = 10;  // tag, offset, length

// The longest name any stream may hold, and the longest part between its
// separators. Windows' paths (without the long-path prefix, which neither the
// installer nor lhpatch.exe uses) hold at most 259 characters, and the
// shortest game directory a name is put behind is a drive such as "C:"; a
// component holds at most 255. A longer name could never be opened there.
inline constexpr size_t kMaxNameLength = 257;
inline constexpr size_t kMaxNameComponent = 255;

// A CRC or DONE entry: its name length is a uint16.
inline constexpr size_t kMaxCrcEntryName = 65535;
inline constexpr size_t kCrcEntrySize = 10;  // name length, size, crc; without the name

// What a rebuild renames the file's present content to (its name plus this),
// and what it deletes at the next rebuild and after the last record.
inline constexpr char kOldCopySuffix[] = ".TempPBF";

}  // namespace lh
