/*
 * Computes the container's CRC-32 in one pass with a state machine that reads the layout while the
 * bytes go by. Feed runs the steps, Gather collects fixed-size fields that may be split between
 * pieces, FeedExt follows the sections inside EXT, and EndEntry moves on to the next entry. They
 * share the running CRC, the offsets and the first recorded fault, so the pieces must arrive in
 * order and without gaps. Finish inverts the CRC, compares it with the stored value and turns the
 * outcome into a result, which RequireIntactContainer turns into an exception.
 */
#include "payload/container_checksum.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "base/crc32.h"

namespace lh {

namespace {

constexpr size_t kNameLengthSize = 2;
constexpr size_t kDataSizeSize = 4;
constexpr char kExtName[] = {'E', 'X', 'T'};
constexpr uint8_t kZeros[kCsumSize] = {};

void AppendHex32(std::string& out, uint32_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xFu];
}

}  // namespace

// FeedExt goes on to the end of its piece after a fault, so this can be called again; the empty
// test keeps the first text. Moving to Behind ends the loop in Feed.
void TContainerChecksum::SetMalformed(const char* what, size_t offset) {
    // The first fault is the one reported; the walk stops there.
    if (malformed_.empty()) malformed_ = what + std::to_string(offset);
    step_ = TStep::Behind;
}

// data and size are the caller's own and move past what was taken. A 4-byte field arriving as 1
// and then 3 bytes returns false, then true, with fieldHave_ back at 0 for the next field.
bool TContainerChecksum::Gather(const uint8_t*& data, size_t& size, size_t fieldSize) {
    const size_t n = std::min(size, fieldSize - fieldHave_);
    std::memcpy(field_ + fieldHave_, data, n);
    crc_ = CrcUpdate(crc_, data, n);
    fieldHave_ += n;
    at_ += n;
    data += n;
    size -= n;
    if (fieldHave_ < fieldSize) return false;
    fieldHave_ = 0;
    return true;
}

void TContainerChecksum::Feed(const uint8_t* data, size_t size) {
    while (size > 0 && step_ != TStep::Behind) {
        switch (step_) {
            case TStep::Header:
                // The signature is gathered and checksummed here but not compared.
                if (!Gather(data, size, sizeof field_)) break;
                entriesLeft_ = LoadI32(field_ + 8);
                // A count of zero or less leaves nothing to walk, and Finish then reports Absent.
                step_ = entriesLeft_ > 0 ? TStep::NameLength : TStep::Behind;
                break;
            case TStep::NameLength:
                if (!Gather(data, size, kNameLengthSize)) break;
                left_ = LoadU16(field_);
                nameAt_ = 0;
                // kExtName has no terminating zero, so its size is 3. The length test also keeps
                // the index into kExtName in range below.
                nameIsExt_ = !extSeen_ && left_ == sizeof kExtName;
                step_ = left_ > 0 ? TStep::Name : TStep::DataSize;
                break;
            case TStep::Name: {
                const size_t n = std::min(size, left_);
                for (size_t i = 0; i < n && nameIsExt_; ++i)
                    nameIsExt_ = static_cast<char>(data[i]) == kExtName[nameAt_ + i];
                nameAt_ += n;
                crc_ = CrcUpdate(crc_, data, n);
                at_ += n;
                data += n;
                size -= n;
                left_ -= n;
                if (left_ == 0) step_ = TStep::DataSize;
                break;
            }
            case TStep::DataSize: {
                if (!Gather(data, size, kDataSizeSize)) break;
                const int32_t dataSize = LoadI32(field_);
                if (dataSize < 0) {
                    // Gather has already moved at_ past the field, so its size is subtracted to
                    // name where the field starts.
                    SetMalformed("negative data size at container offset ", at_ - kDataSizeSize);
                    break;
                }
                left_ = static_cast<size_t>(dataSize);
                inExt_ = nameIsExt_;
                if (inExt_) extSeen_ = true;
                step_ = TStep::Data;
                // An empty entry must end here: if it is the last one, no further byte may come to
                // run the Data step, and Finish would report a container cut short.
                if (left_ == 0) EndEntry();
                break;
            }
            case TStep::Data: {
                const size_t n = std::min(size, left_);
                if (inExt_)
                    FeedExt(data, n);
                else
                    crc_ = CrcUpdate(crc_, data, n);
                at_ += n;
                data += n;
                size -= n;
                left_ -= n;
                if (left_ == 0) EndEntry();
                break;
            }
            case TStep::Behind:
                break;
        }
    }
}

// bodyLeft_ tells the two states apart: zero means a header is being gathered, anything else a
// body. A section with an empty body therefore leads straight to the next header.
void TContainerChecksum::FeedExt(const uint8_t* data, size_t size) {
    while (size > 0) {
        if (bodyLeft_ == 0) {
            // A section header; it counts in the checksum as it is.
            const size_t n = std::min(size, kExtSectionHeaderSize - sectionHave_);
            std::memcpy(sectionHeader_ + sectionHave_, data, n);
            crc_ = CrcUpdate(crc_, data, n);
            sectionHave_ += n;
            extAt_ += n;
            data += n;
            size -= n;
            if (sectionHave_ < kExtSectionHeaderSize) continue;
            sectionHave_ = 0;
            ++sections_;
            TExtTag tag;
            std::memcpy(tag.data(), sectionHeader_, tag.size());
            bodyLeft_ = LoadU32(sectionHeader_ + 4);
            if (tag == kCsumTag) {
                // extAt_ already stands behind the header.
                const size_t headerAt = extAt_ - kExtSectionHeaderSize;
                if (sections_ != 1)
                    SetMalformed("CSUM is not the first EXT section: it is at EXT offset ",
                                 headerAt);
                else if (bodyLeft_ != kCsumSize)
                    SetMalformed("CSUM section is not 4 bytes: its size field is at EXT offset ",
                                 headerAt + 4);
                // Only a first section of exactly kCsumSize bytes sets these, so stored_ is filled
                // at most once and cannot overflow.
                inCsum_ = hasCsum_ = sections_ == 1 && bodyLeft_ == kCsumSize;
            }
            continue;
        }
        const size_t n = std::min(size, bodyLeft_);
        if (inCsum_) {
            // The checksum's own bytes count as zeros.
            std::memcpy(stored_ + storedHave_, data, n);
            storedHave_ += n;
            // n is at most kCsumSize here, so kZeros is long enough for any split.
            crc_ = CrcUpdate(crc_, kZeros, n);
        } else {
            crc_ = CrcUpdate(crc_, data, n);
        }
        extAt_ += n;
        data += n;
        size -= n;
        bodyLeft_ -= n;
        if (bodyLeft_ == 0) inCsum_ = false;
    }
}

void TContainerChecksum::EndEntry() {
    if (inExt_) {
        inExt_ = false;
        // Bytes left in sectionHave_ mean a partial header: with extAt_ at 15 and 3 bytes
        // gathered, it began at 12. For a body the number reported is the count of missing bytes,
        // not an offset.
        if (sectionHave_ != 0)
            SetMalformed("EXT section header cut short at EXT offset ", extAt_ - sectionHave_);
        else if (bodyLeft_ != 0)
            SetMalformed("EXT section body runs past the stream by ", bodyLeft_);
    }
    // A fault found here or in FeedExt must leave step_ at Behind; the line below would restart
    // the walk.
    if (!malformed_.empty()) return;
    step_ = --entriesLeft_ > 0 ? TStep::NameLength : TStep::Behind;
}

TChecksumResult TContainerChecksum::Finish() const {
    TChecksumResult result;
    result.detail = malformed_;
    // A recorded fault also ends at Behind, so this text never replaces it.
    if (result.detail.empty() && step_ != TStep::Behind)
        result.detail = "container ends before its last entry, at offset " + std::to_string(at_);
    if (!result.detail.empty()) {
        result.state = TChecksumState::Malformed;
        return result;
    }
    if (!hasCsum_) return result;
    result.stored = LoadU32(stored_);
    // The running value starts with all bits set and is kept uninverted; CRC-32 needs this final
    // inversion.
    result.computed = ~crc_;
    if (result.stored == result.computed) {
        result.state = TChecksumState::Match;
        return result;
    }
    result.state = TChecksumState::Mismatch;
    result.detail = "container checksum ";
    AppendHex32(result.detail, result.computed);
    result.detail += " differs from the ";
    AppendHex32(result.detail, result.stored);
    result.detail += " its CSUM holds";
    return result;
}

TChecksumResult ContainerChecksumOf(std::span<const uint8_t> container) {
    TContainerChecksum checksum;
    checksum.Feed(container);
    return checksum.Finish();
}

// Absent passes like Match, so a container without CSUM is accepted.
void RequireIntactContainer(const TChecksumResult& result) {
    if (result.state == TChecksumState::Mismatch || result.state == TChecksumState::Malformed)
        throw ECorruptFile(kFileCorrupt, result.detail);
}

}  // namespace lh
