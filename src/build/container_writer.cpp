/*
 * Serialises named streams into one container, in memory or into a byte sink, and puts the leading
 * flag on a stored or compressed payload. Each size is written ahead of its data, so a part's
 * write callback must produce exactly the size it declares. When a part has a checksumAt, the
 * container is generated twice: first into a CRC register with zeros at that place, then into the
 * real sink with the sum filled in. The other parts' callbacks then run twice and must give the
 * same bytes both times; the checksum's part is held in memory and its callback runs once.
 */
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

// Runs the CRC register over the bytes and passes them nowhere: the pass
// that only sums the container.
class TCrcSink final : public TByteSink {
public:
    using TByteSink::Write;
    void Write(const uint8_t* data, size_t size) override { crc_ = CrcUpdate(crc_, data, size); }
    uint32_t Crc() const { return ~crc_; }

private:
    // Starts as all ones and is inverted only in Crc(), so the raw register carries over from one
    // Write to the next.
    uint32_t crc_ = 0xFFFFFFFFu;
};

std::string WrongSize(const std::string& name, uint64_t wrote, uint64_t size) {
    return "stream \"" + name + "\" wrote " + std::to_string(wrote) + " bytes instead of " +
           std::to_string(size);
}

// The part that carries the checksum, or none; there is at most one.
const TContainerPart* ChecksumPart(const std::vector<TContainerPart>& parts) {
    const TContainerPart* found = nullptr;
    for (const TContainerPart& e : parts) {
        if (!e.checksumAt) continue;
        if (found) throw std::logic_error("two streams carry the container's checksum");
        // The address is kept because WriteParts recognises the held part by comparing pointers;
        // the vector must stay unchanged until then.
        found = &e;
    }
    return found;
}

// The bytes of the checksum's part, its place as zeros.
std::vector<uint8_t> HoldChecksumPart(const TContainerPart& e) {
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(e.size));
    TVectorSink held(bytes);
    if (e.write) e.write(held);
    if (bytes.size() != e.size) throw std::logic_error(WrongSize(e.name, bytes.size(), e.size));
    if (!FitsIn(bytes.size(), static_cast<size_t>(*e.checksumAt), kCsumSize))
        throw std::logic_error("the checksum's place lies outside stream \"" + e.name + "\"");
    // Clears whatever the callback left there, so the sum does not depend on it.
    StoreU32(bytes.data() + *e.checksumAt, 0);
    return bytes;
}

// Signature, count, the parts in order; the part held is written from
// held instead of its write.
void WriteParts(const std::vector<TContainerPart>& parts, const TContainerPart* heldPart,
                const std::vector<uint8_t>& held, TByteSink& out) {
    std::vector<uint8_t> head(kSignature, kSignature + sizeof kSignature);
    AppendU32(head, static_cast<uint32_t>(parts.size()));
    out.Write(head);
    for (const TContainerPart& e : parts) {
        head.clear();
        // This cast and the one of the size below lose nothing only because ContainerSize has
        // checked both limits first.
        AppendU16(head, static_cast<uint16_t>(e.name.size()));
        head.insert(head.end(), e.name.begin(), e.name.end());
        AppendU32(head, static_cast<uint32_t>(e.size));
        out.Write(head);
        if (&e == heldPart) {
            out.Write(held);
            continue;
        }
        TCountingSink counted(out);
        if (e.write) e.write(counted);
        // Found only after the bytes have gone out, so a throw can leave a partial container in
        // the sink.
        if (counted.Count() != e.size)
            throw std::logic_error(WrongSize(e.name, counted.Count(), e.size));
    }
}

}  // namespace

std::vector<uint8_t> ChecksummedExtStream(std::span<const uint8_t> furtherSections) {
    std::vector<uint8_t> ext;
    const uint8_t zeros[kCsumSize] = {};
    // The checksum's section must come first: ChecksummedExtPart places the sum directly behind
    // the first section header.
    AppendExtSection(ext, kCsumTag, zeros);
    ext.insert(ext.end(), furtherSections.begin(), furtherSections.end());
    return ext;
}

TContainerPart ChecksummedExtPart(const std::vector<uint8_t>& ext) {
    // The callback refers to ext without copying it, so the caller keeps it alive and unchanged
    // until the container is written.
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
        // Checked before adding, so the 64-bit total cannot overflow; 2147483647 bytes still pass
        // here.
        if (e.size > kMaxStreamSize)
            throw std::length_error("stream \"" + e.name + "\" is 2 GiB or larger");
        // 6 is the 2-byte name length plus the 4-byte size: a 3-byte name with 10 bytes of data
        // takes 19.
        total += 6 + e.name.size() + e.size;
    }
    if (total > kMaxStreamSize) throw std::length_error("container is 2 GiB or larger");
    return total;
}

void WriteContainer(const std::vector<TContainerPart>& parts, TByteSink& out) {
    // Called for its exceptions: a broken limit is reported before out receives a byte.
    ContainerSize(parts);
    const TContainerPart* const summed = ChecksumPart(parts);
    std::vector<uint8_t> held;
    if (summed) {
        // One pass to sum the container with the checksum's place as zeros,
        // then the one that writes it with the sum in that place.
        held = HoldChecksumPart(*summed);
        TCrcSink crc;
        WriteParts(parts, summed, held, crc);
        StoreU32(held.data() + *summed->checksumAt, crc.Crc());
    }
    WriteParts(parts, summed, held, out);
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
    // Under this flag the container's first four bytes would stand where WriteCompressedPayload
    // puts the uncompressed size.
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
    // One flag byte and four bytes of uncompressed size precede the bit stream, which is copied as
    // it is.
    out.reserve(5 + bitStream.size());
    out.push_back(kCompressedFlag);
    AppendU32(out, static_cast<uint32_t>(containerSize));
    out.insert(out.end(), bitStream.begin(), bitStream.end());
    return out;
}

}  // namespace lh::tool
