/*
 * Serialises patch records into byte vectors held in memory. Each Add call on TDataWriter puts a
 * 16-bit tag and its fields at the end of records_, so the stream keeps the order of the calls,
 * and returning *this lets calls be chained. Copy lengths are summed on the side, because the
 * total stands ahead of the records yet is known only after the last one. TCrcWriter has no such
 * leading field and grows its finished list directly.
 */
#include "build/data_writer.h"

#include <stdexcept>

#include "base/byte_order.h"

namespace lh {

void TDataWriter::PutI16(int16_t v) {
    uint8_t b[2];
    StoreU16(b, static_cast<uint16_t>(v));
    records_.insert(records_.end(), b, b + 2);
}

void TDataWriter::PutI32(int32_t v) {
    uint8_t b[4];
    StoreU32(b, static_cast<uint32_t>(v));
    records_.insert(records_.end(), b, b + 4);
}

TDataWriter& TDataWriter::AddFile(const std::string& name, int32_t length, bool rebuild) {
    return AddFileRaw(name, length, rebuild ? 1 : 0);
}

TDataWriter& TDataWriter::AddFileRaw(const std::string& name, int32_t length, uint8_t rebuild) {
    // The tag doubles as the record kind: an empty name would give 0, AddWrite's tag, and a length
    // of 32768 would turn negative in int16_t, among the tags of the other records.
    if (name.empty() || name.size() > 32767) {
        throw std::invalid_argument("a file name in DATA must have 1 to 32767 bytes");
    }
    PutI16(static_cast<int16_t>(name.size()));
    records_.insert(records_.end(), name.begin(), name.end());
    PutI32(length);
    records_.push_back(rebuild);
    return *this;
}

TDataWriter& TDataWriter::AddCopy(int32_t offset, int32_t length) {
    PutI16(-2);
    PutI32(offset);
    PutI32(length);
    // Summed in 64 bits, so several int32 lengths cannot overflow it; copies put in through AddRaw
    // are not counted.
    copyLengths_ += length;
    return *this;
}

TDataWriter& TDataWriter::AddAppend(const std::vector<uint8_t>& bytes) {
    PutI16(-1);
    PutI32(static_cast<int32_t>(bytes.size()));
    records_.insert(records_.end(), bytes.begin(), bytes.end());
    return *this;
}

TDataWriter& TDataWriter::AddAppend(const std::string& bytes) {
    return AddAppend(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TDataWriter& TDataWriter::AddWrite(int32_t offset, const std::vector<uint8_t>& bytes) {
    PutI16(0);
    PutI32(offset);
    PutI32(static_cast<int32_t>(bytes.size()));
    records_.insert(records_.end(), bytes.begin(), bytes.end());
    return *this;
}

TDataWriter& TDataWriter::AddWrite(int32_t offset, const std::string& bytes) {
    return AddWrite(offset, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TDataWriter& TDataWriter::AddTag(int16_t tag) {
    PutI16(tag);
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

std::vector<uint8_t> TDataWriter::Bytes() const {
    std::vector<uint8_t> out(4);
    // A total that was set wins, even 0; otherwise copies of 100 and 50 bytes give 150.
    StoreU32(out.data(),
             static_cast<uint32_t>(copyTotal_ ? *copyTotal_ : static_cast<int32_t>(copyLengths_)));
    out.insert(out.end(), records_.begin(), records_.end());
    return out;
}

TCrcWriter& TCrcWriter::Add(const std::string& name, int32_t size, uint32_t crc) {
    // The length field is an unsigned 16-bit one here, hence the higher limit than for a DATA
    // name.
    if (name.size() > 65535)
        throw std::invalid_argument("a CRC entry name has at most 65535 bytes");
    uint8_t b[4];
    // Only two of the four bytes are used for the length; a 3-byte name makes an entry of 2 + 3 +
    // 4 + 4 = 13 bytes.
    StoreU16(b, static_cast<uint16_t>(name.size()));
    bytes_.insert(bytes_.end(), b, b + 2);
    bytes_.insert(bytes_.end(), name.begin(), name.end());
    StoreU32(b, static_cast<uint32_t>(size));
    bytes_.insert(bytes_.end(), b, b + 4);
    StoreU32(b, crc);
    bytes_.insert(bytes_.end(), b, b + 4);
    return *this;
}

TCrcWriter& TCrcWriter::AddRaw(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

}  // namespace lh
