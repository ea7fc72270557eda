#include "build/container_writer.h"

#include <cstdint>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/crc32.h"
#include "payload/container.h"
#include "payload/container_checksum.h"
#include "payload/ext_stream.h"

namespace lh::tool {

namespace {

constexpr size_t kMaxStreamSize = INT32_MAX;

// Passes bytes on and runs the CRC register over them.
class TCrcSink final : public TByteSink {
public:
    explicit TCrcSink(TByteSink& to) : to_(to) {}
    using TByteSink::Write;
    void Write(const uint8_t* data, size_t size) override {
        to_.Write(data, size);
        crc_ = CrcUpdate(crc_, data, size);
    }
    uint32_t Register() const { return crc_; }

private:
    TByteSink& to_;
    uint32_t crc_ = 0xFFFFFFFFu;
};

std::string WrongSize(const std::string& name, uint64_t wrote, uint64_t size) {
    return "stream \"" + name + "\" wrote " + std::to_string(wrote) + " bytes instead of " +
           std::to_string(size);
}

// The last part, held whole: the checksum of everything before it (the
// register) and of its own bytes, with the checksum's place as zeros, goes
// into that place before the part is written.
void WriteChecksummedPart(const TContainerPart& e, uint32_t reg, TByteSink& out) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(e.size));
    TVectorSink held(bytes);
    if (e.write) e.write(held);
    if (bytes.size() != e.size) throw std::logic_error(WrongSize(e.name, bytes.size(), e.size));
    const uint64_t at = *e.checksumAt;
    if (!FitsIn(bytes.size(), static_cast<size_t>(at), kCsumSize))
        throw std::logic_error("the checksum's place lies outside stream \"" + e.name + "\"");
    uint8_t* const place = bytes.data() + at;
    StoreU32(place, 0);
    StoreU32(place, ~CrcUpdate(reg, bytes.data(), bytes.size()));
    out.Write(bytes);
}

}  // namespace

std::vector<uint8_t> ChecksummedExtStream(std::span<const uint8_t> furtherSections) {
    std::vector<uint8_t> ext;
    const uint8_t zeros[kCsumSize] = {};
    AppendExtSection(ext, kCsumTag, zeros);
    ext.insert(ext.end(), furtherSections.begin(), furtherSections.end());
    return ext;
}

TContainerPart ChecksummedExtPart(const std::vector<uint8_t>& ext) {
    return {kExtStreamName, ext.size(), [&ext](TByteSink& out) { out.Write(ext); },
            kExtSectionHeaderSize};
}

uint64_t ContainerSize(const std::vector<TContainerPart>& parts) {
    if (parts.size() > static_cast<size_t>(kMaxEntries))
        throw std::length_error("a container holds at most 5 streams");
    uint64_t total = kContainerHeaderSize;
    for (const TContainerPart& e : parts) {
        if (e.name.size() > UINT16_MAX)
            throw std::length_error("stream name longer than 65535 bytes");
        if (e.size > kMaxStreamSize)
            throw std::length_error("stream \"" + e.name + "\" is 2 GiB or larger");
        total += 6 + e.name.size() + e.size;
    }
    if (total > kMaxStreamSize) throw std::length_error("container is 2 GiB or larger");
    return total;
}

void WriteContainer(const std::vector<TContainerPart>& parts, TByteSink& out) {
    ContainerSize(parts);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].checksumAt)
            throw std::logic_error("only the last stream can carry the container's checksum");
    }
    TCrcSink summed(out);
    std::vector<uint8_t> head(kSignature, kSignature + sizeof kSignature);
    AppendU32(head, static_cast<uint32_t>(parts.size()));
    summed.Write(head);
    for (const TContainerPart& e : parts) {
        head.clear();
        AppendU16(head, static_cast<uint16_t>(e.name.size()));
        head.insert(head.end(), e.name.begin(), e.name.end());
        AppendU32(head, static_cast<uint32_t>(e.size));
        summed.Write(head);
        if (e.checksumAt) {
            WriteChecksummedPart(e, summed.Register(), out);
            continue;
        }
        TCountingSink counted(summed);
        if (e.write) e.write(counted);
        if (counted.Count() != e.size)
            throw std::logic_error(WrongSize(e.name, counted.Count(), e.size));
    }
}

std::vector<uint8_t> WriteContainer(const std::vector<TContainerEntry>& entries) {
    std::vector<TContainerPart> parts;
    for (const TContainerEntry& e : entries) {
        parts.push_back(
            {e.name, e.data.size(), [&e](TByteSink& out) { out.Write(e.data); }, e.checksumAt});
    }
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(ContainerSize(parts)));
    TVectorSink sink(out);
    WriteContainer(parts, sink);
    return out;
}

std::vector<uint8_t> WriteStoredPayload(const std::vector<uint8_t>& container, uint8_t flag) {
    if (flag == kCompressedFlag) throw std::invalid_argument("flag 38 marks a compressed payload");
    std::vector<uint8_t> out;
    out.reserve(1 + container.size());
    out.push_back(flag);
    out.insert(out.end(), container.begin(), container.end());
    return out;
}

std::vector<uint8_t> WriteCompressedPayload(size_t containerSize,
                                            const std::vector<uint8_t>& bitStream) {
    if (containerSize == 0 || containerSize > kMaxStreamSize)
        throw std::length_error("uncompressed size must be 1 byte to below 2 GiB");
    std::vector<uint8_t> out;
    out.reserve(5 + bitStream.size());
    out.push_back(kCompressedFlag);
    AppendU32(out, static_cast<uint32_t>(containerSize));
    out.insert(out.end(), bitStream.begin(), bitStream.end());
    return out;
}

}  // namespace lh::tool
