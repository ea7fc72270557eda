#include "payload/container_checksum.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "base/crc32.h"

namespace lh {

namespace {

constexpr size_t kNameLengthSize = 2;
constexpr size_t kDataSizeSize = 4;
constexpr char kExtName[] = {'E', 'X', 'T'};
constexpr uint8_t kZeros[kCsumSize] = {};

std::string Hex32(uint32_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xFu];
    return out;
}

}  // namespace

void TContainerChecksum::SetMalformed(std::string detail) {
    // The first fault is the one reported; the walk stops there.
    if (malformed_.empty()) malformed_ = std::move(detail);
    step_ = TStep::Behind;
}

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
                if (!Gather(data, size, sizeof field_)) break;
                entriesLeft_ = LoadI32(field_ + 8);
                step_ = entriesLeft_ > 0 ? TStep::NameLength : TStep::Behind;
                break;
            case TStep::NameLength:
                if (!Gather(data, size, kNameLengthSize)) break;
                left_ = LoadU16(field_);
                nameAt_ = 0;
                nameIsExt_ = !extSeen_ && left_ == sizeof kExtName;
                step_ = left_ > 0 ? TStep::Name : TStep::DataSize;
                break;
            case TStep::Name: {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(size, left_));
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
                    SetMalformed("negative data size at container offset " +
                                 std::to_string(at_ - kDataSizeSize));
                    break;
                }
                left_ = static_cast<uint64_t>(dataSize);
                inExt_ = nameIsExt_;
                if (inExt_) extSeen_ = true;
                step_ = TStep::Data;
                if (left_ == 0) EndEntry();
                break;
            }
            case TStep::Data: {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(size, left_));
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
            const uint64_t headerAt = extAt_ - kExtSectionHeaderSize;
            if (tag == kCsumTag) {
                if (sections_ != 1)
                    SetMalformed("CSUM is not the first EXT section (EXT offset " +
                                 std::to_string(headerAt) + ")");
                else if (bodyLeft_ != kCsumSize)
                    SetMalformed("CSUM section of " + std::to_string(bodyLeft_) +
                                 " bytes at EXT offset " + std::to_string(headerAt) +
                                 " (4 expected)");
                inCsum_ = hasCsum_ = sections_ == 1 && bodyLeft_ == kCsumSize;
            }
            continue;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size, bodyLeft_));
        if (inCsum_) {
            // The checksum's own bytes count as zeros.
            std::memcpy(stored_ + storedHave_, data, n);
            storedHave_ += n;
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
        if (sectionHave_ != 0)
            SetMalformed("EXT section header cut short at EXT offset " +
                         std::to_string(extAt_ - sectionHave_));
        else if (bodyLeft_ != 0)
            SetMalformed("EXT section body runs " + std::to_string(bodyLeft_) +
                         " bytes past the stream");
    }
    if (!malformed_.empty()) return;
    step_ = --entriesLeft_ > 0 ? TStep::NameLength : TStep::Behind;
}

TChecksumResult TContainerChecksum::Finish() const {
    TChecksumResult result;
    if (!malformed_.empty()) {
        result.state = TChecksumState::Malformed;
        result.detail = malformed_;
        return result;
    }
    if (step_ != TStep::Behind) {
        result.state = TChecksumState::Malformed;
        result.detail =
            "container ends at offset " + std::to_string(at_) + ", before its last entry";
        return result;
    }
    if (!hasCsum_) return result;
    result.stored = LoadU32(stored_);
    result.computed = ~crc_;
    if (result.stored == result.computed) {
        result.state = TChecksumState::Match;
    } else {
        result.state = TChecksumState::Mismatch;
        result.detail = "container checksum " + Hex32(result.computed) + " differs from the " +
                        Hex32(result.stored) + " its CSUM holds";
    }
    return result;
}

TChecksumResult ContainerChecksumOf(std::span<const uint8_t> container) {
    TContainerChecksum checksum;
    checksum.Feed(container);
    return checksum.Finish();
}

void RequireIntactContainer(const TChecksumResult& result) {
    if (result.state == TChecksumState::Mismatch || result.state == TChecksumState::Malformed)
        throw ECorruptFile(kFileCorrupt, result.detail);
}

}  // namespace lh
