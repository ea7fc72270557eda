// Writers of the patch streams, for the builder and the tests: TDataWriter
// makes a DATA stream record by record, TCrcWriter a CRC list.
//
// They write what they are told. Only a CopyTotal left to them is computed
// (the sum of the copy lengths); they do not check names or record order, so
// tests can also build streams that the engine must turn away.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lh {

class TDataWriter {
public:
    // A file record: Tag is the name's length (1 to 32767 bytes).
    TDataWriter& AddFile(const std::string& name, int32_t length, bool rebuild = false);
    // The same with any Rebuild byte (only 1 means rebuild).
    TDataWriter& AddFileRaw(const std::string& name, int32_t length, uint8_t rebuild);
    TDataWriter& AddCopy(int32_t offset, int32_t length);
    TDataWriter& AddAppend(const std::vector<uint8_t>& bytes);
    TDataWriter& AddAppend(const std::string& bytes);
    TDataWriter& AddWrite(int32_t offset, const std::vector<uint8_t>& bytes);
    TDataWriter& AddWrite(int32_t offset, const std::string& bytes);
    // A record of its Tag alone (-3 and below are skipped by the engine).
    TDataWriter& AddTag(int16_t tag);
    // Raw bytes behind the last record, for malformed streams.
    TDataWriter& AddRaw(const std::vector<uint8_t>& bytes);

    // Overrides the computed CopyTotal.
    TDataWriter& SetCopyTotal(int32_t copyTotal);

    int64_t CopyLengths() const { return copyLengths_; }
    // CopyTotal followed by the records.
    std::vector<uint8_t> Bytes() const;

private:
    void PutI16(int16_t v);
    void PutI32(int32_t v);

    std::vector<uint8_t> records_;
    int64_t copyLengths_ = 0;
    std::optional<int32_t> copyTotal_;
};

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
