// The one writer of the patch streams: DATA records and CRC or DONE entries in
// the layout of patch/patch_format.h, for lhpatch build, the tests and the
// benchmarks. The Put functions write one record or field into a sink as it
// comes, so that the builder need not hold DATA in memory; TDataWriter and
// TCrcWriter gather a whole stream in memory on top of them.
//
// They write what they are told. They refuse only what the layout cannot hold
// (a name too long for its count, a value too large for its field); they do
// not check names, signs or record order, so tests can also build streams that
// the engine must turn away. Only a CopyTotal left to TDataWriter is computed
// (the sum of the copy lengths).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build/build_files.h"
#include "patch/patch_format.h"

namespace lh {

// A size or offset of the builder as a 32-bit record field; throws
// std::length_error when it does not fit.
int32_t RecordField(size_t value);

// The stream's first field.
void PutCopyTotal(tool::TByteSink& out, int32_t copyTotal);
// A file record: Tag is the name's length; throws std::length_error unless it
// is 1 to kMaxRecordName bytes. Only a Rebuild byte of kRebuild rebuilds.
void PutFileRecord(tool::TByteSink& out, std::string_view name, int32_t length, uint8_t rebuild);
void PutCopyRecord(tool::TByteSink& out, int32_t offset, int32_t length);
// Append and write records carry their bytes; the Length field is their count
// (std::length_error past int32).
void PutAppendRecord(tool::TByteSink& out, std::span<const uint8_t> bytes);
void PutWriteRecord(tool::TByteSink& out, int32_t offset, std::span<const uint8_t> bytes);
// A Tag alone: a skipped record for kTagSkip and below; any other tag starts a
// record whose fields do not follow (for malformed streams).
void PutTag(tool::TByteSink& out, int16_t tag);
// A CRC or DONE entry; throws std::length_error for a name longer than
// kMaxCrcEntryName bytes.
void PutCrcEntry(tool::TByteSink& out, std::string_view name, int32_t size, uint32_t crc);

// A DATA stream in memory, record by record.
class TDataWriter {
public:
    TDataWriter& AddFile(const std::string& name, int32_t length, bool rebuild = false);
    // The same with any Rebuild byte.
    TDataWriter& AddFileRaw(const std::string& name, int32_t length, uint8_t rebuild);
    TDataWriter& AddCopy(int32_t offset, int32_t length);
    TDataWriter& AddAppend(const std::vector<uint8_t>& bytes);
    TDataWriter& AddAppend(const std::string& bytes);
    TDataWriter& AddWrite(int32_t offset, const std::vector<uint8_t>& bytes);
    TDataWriter& AddWrite(int32_t offset, const std::string& bytes);
    // A record of its Tag alone (PutTag).
    TDataWriter& AddTag(int16_t tag);
    // Raw bytes behind the last record, for malformed streams.
    TDataWriter& AddRaw(const std::vector<uint8_t>& bytes);

    // Overrides the computed CopyTotal.
    TDataWriter& SetCopyTotal(int32_t copyTotal);

    int64_t CopyLengths() const { return copyLengths_; }
    // CopyTotal followed by the records.
    std::vector<uint8_t> Bytes() const;

private:
    std::vector<uint8_t> records_;
    int64_t copyLengths_ = 0;
    std::optional<int32_t> copyTotal_;
};

// A CRC or DONE stream in memory, entry by entry.
class TCrcWriter {
public:
    TCrcWriter& Add(const std::string& name, int32_t size, uint32_t crc);
    // Raw bytes behind the last entry, for lists cut short.
    TCrcWriter& AddRaw(const std::vector<uint8_t>& bytes);
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace lh
