/*
 * Encodes the records of a DATA stream and the entries of a CRC or DONE stream. A Put function
 * packs the fixed fields into a small stack buffer and sends them to the sink together with any
 * name or payload, in stream order. Apart from the raw-byte calls, the Add methods wrap their own
 * growing vector in a short-lived sink and call the matching Put function, so streaming and
 * in-memory use share one encoding. The DATA writer puts the copy total in front only when the
 * stream is asked for, because the sum is not known earlier.
 */
#include "build/patch_stream_writer.h"

#include <limits>
#include <stdexcept>

#include "base/byte_order.h"

namespace lh {

namespace {

void StoreI16(uint8_t* p, int16_t v) { StoreU16(p, static_cast<uint16_t>(v)); }
void StoreI32(uint8_t* p, int32_t v) { StoreU32(p, static_cast<uint32_t>(v)); }

std::span<const uint8_t> BytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

int32_t RecordField(size_t value) {
    // Compared as size_t before the cast, so 2147483647 passes and 2147483648 throws instead of
    // becoming a negative length.
    if (value > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw std::length_error("value too large for a 32-bit record field");
    }
    return static_cast<int32_t>(value);
}

void PutCopyTotal(tool::TByteSink& out, int32_t copyTotal) {
    uint8_t b[kCopyTotalSize];
    StoreI32(b, copyTotal);
    out.Write(b, sizeof b);
}

void PutFileRecord(tool::TByteSink& out, std::string_view name, int32_t length, uint8_t rebuild) {
    // The name's length doubles as the tag, a signed 16-bit field, so 32768 would be stored as
    // -32768 and no longer read as a length. The check comes before the first write, so a refused
    // name leaves nothing in the sink.
    if (name.empty() || name.size() > kMaxRecordName) {
        throw std::length_error("a file record name must be 1 to 32767 bytes");
    }
    uint8_t tag[2];
    StoreI16(tag, static_cast<int16_t>(name.size()));
    out.Write(tag, sizeof tag);
    out.Write(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    // The record size counts the two tag bytes already written but not the name. What remains is
    // the four-byte length and the rebuild byte at index 4.
    uint8_t fields[kFileRecordSize - 2];
    StoreI32(fields, length);
    fields[4] = rebuild;
    out.Write(fields, sizeof fields);
}

void PutCopyRecord(tool::TByteSink& out, int32_t offset, int32_t length) {
    uint8_t b[kCopyRecordSize];
    StoreI16(b, kTagCopy);
    StoreI32(b + 2, offset);
    StoreI32(b + 6, length);
    out.Write(b, sizeof b);
}

void PutAppendRecord(tool::TByteSink& out, std::span<const uint8_t> bytes) {
    uint8_t b[kAppendRecordSize];
    StoreI16(b, kTagAppend);
    // RecordField throws here, ahead of the first Write, so an oversized payload leaves no half
    // record in the sink.
    StoreI32(b + 2, RecordField(bytes.size()));
    out.Write(b, sizeof b);
    out.Write(bytes);
}

void PutWriteRecord(tool::TByteSink& out, int32_t offset, std::span<const uint8_t> bytes) {
    uint8_t b[kWriteRecordSize];
    StoreI16(b, kTagWrite);
    StoreI32(b + 2, offset);
    StoreI32(b + 6, RecordField(bytes.size()));
    out.Write(b, sizeof b);
    out.Write(bytes);
}

void PutTag(tool::TByteSink& out, int16_t tag) {
    uint8_t b[2];
    StoreI16(b, tag);
    out.Write(b, sizeof b);
}

void PutCrcEntry(tool::TByteSink& out, std::string_view name, int32_t size, uint32_t crc) {
    // Unlike a file record's name, this one may be empty, and its count is unsigned, so lengths up
    // to 65535 fit.
    if (name.size() > kMaxCrcEntryName) {
        throw std::length_error("a CRC entry name has at most 65535 bytes");
    }
    uint8_t count[2];
    StoreU16(count, static_cast<uint16_t>(name.size()));
    out.Write(count, sizeof count);
    out.Write(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    uint8_t fields[kCrcEntrySize - 2];
    StoreI32(fields, size);
    StoreU32(fields + 4, crc);
    out.Write(fields, sizeof fields);
}

TDataWriter& TDataWriter::AddFile(const std::string& name, int32_t length, bool rebuild) {
    return AddFileRaw(name, length, rebuild ? kRebuild : 0);
}

TDataWriter& TDataWriter::AddFileRaw(const std::string& name, int32_t length, uint8_t rebuild) {
    tool::TVectorSink sink(records_);
    PutFileRecord(sink, name, length, rebuild);
    return *this;
}

TDataWriter& TDataWriter::AddCopy(int32_t offset, int32_t length) {
    tool::TVectorSink sink(records_);
    PutCopyRecord(sink, offset, length);
    // Summed in 64 bits: lengths of 100 and 50 give 150. A negative length lowers the sum, and
    // copy records passed through AddRaw are not counted.
    copyLengths_ += length;
    return *this;
}

TDataWriter& TDataWriter::AddAppend(const std::vector<uint8_t>& bytes) {
    tool::TVectorSink sink(records_);
    PutAppendRecord(sink, bytes);
    return *this;
}

TDataWriter& TDataWriter::AddAppend(const std::string& bytes) {
    tool::TVectorSink sink(records_);
    PutAppendRecord(sink, BytesOf(bytes));
    return *this;
}

TDataWriter& TDataWriter::AddWrite(int32_t offset, const std::vector<uint8_t>& bytes) {
    tool::TVectorSink sink(records_);
    PutWriteRecord(sink, offset, bytes);
    return *this;
}

TDataWriter& TDataWriter::AddWrite(int32_t offset, const std::string& bytes) {
    tool::TVectorSink sink(records_);
    PutWriteRecord(sink, offset, BytesOf(bytes));
    return *this;
}

TDataWriter& TDataWriter::AddTag(int16_t tag) {
    tool::TVectorSink sink(records_);
    PutTag(sink, tag);
    return *this;
}

TDataWriter& TDataWriter::AddRaw(const std::vector<uint8_t>& bytes) {
    records_.insert(records_.end(), bytes.begin(), bytes.end());
    return *this;
}

TDataWriter& TDataWriter::SetCopyTotal(int32_t copyTotal) {
    copyTotal_ = copyTotal;
    return *this;
}

// Leaves the writer unchanged, so more records can be added afterwards and a longer stream taken
// with a second call.
std::vector<uint8_t> TDataWriter::Bytes() const {
    std::vector<uint8_t> out;
    tool::TVectorSink sink(out);
    // A sum past int32 is written as its low 32 bits, as the field would hold it.
    PutCopyTotal(sink, copyTotal_ ? *copyTotal_ : static_cast<int32_t>(copyLengths_));
    sink.Write(records_);
    return out;
}

TCrcWriter& TCrcWriter::Add(const std::string& name, int32_t size, uint32_t crc) {
    tool::TVectorSink sink(bytes_);
    PutCrcEntry(sink, name, size, crc);
    return *this;
}

TCrcWriter& TCrcWriter::AddRaw(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

}  // namespace lh
