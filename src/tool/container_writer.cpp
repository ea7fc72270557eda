/*
 * Lays out named streams as one container and puts a payload header in front of it. WriteContainer
 * checks every count and length before it writes a byte, which is what lets its second loop narrow
 * them to 16 and 32 bits without loss. Its result goes whole into WriteStoredPayload, while
 * WriteCompressedPayload takes only the container's length, plus a bit stream that the caller has
 * made.
 */
#include "tool/container_writer.h"

#include <cstdint>
#include <stdexcept>

#include "payload/byte_order.h"
#include "payload/lum_stream_col.h"

namespace lh::tool {

namespace {

constexpr size_t kMaxStreamSize = INT32_MAX;

}  // namespace

std::vector<uint8_t> WriteContainer(const std::vector<TContainerEntry>& entries) {
    if (entries.size() > static_cast<size_t>(kMaxEntries))
        throw std::length_error("a container holds at most 5 streams");
    size_t total = kContainerHeaderSize;
    for (const TContainerEntry& e : entries) {
        if (e.name.size() > UINT16_MAX)
            throw std::length_error("stream name longer than 65535 bytes");
        if (e.data.size() > kMaxStreamSize)
            throw std::length_error("stream \"" + e.name + "\" is 2 GiB or larger");
        // A record is 2 bytes of name length, the name, 4 bytes of data length, the data: a stream
        // HEAD of 10 bytes adds 6 + 4 + 10 = 20.
        total += 6 + e.name.size() + e.data.size();
    }
    if (total > kMaxStreamSize) throw std::length_error("container is 2 GiB or larger");

    std::vector<uint8_t> out(kSignature, kSignature + sizeof kSignature);
    out.reserve(total);
    AppendU32(out, static_cast<uint32_t>(entries.size()));
    for (const TContainerEntry& e : entries) {
        AppendU16(out, static_cast<uint16_t>(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        AppendU32(out, static_cast<uint32_t>(e.data.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

std::vector<uint8_t> WriteStoredPayload(const std::vector<uint8_t>& container, uint8_t flag) {
    // With this flag, the container's first four bytes would stand where WriteCompressedPayload
    // puts the size.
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
    // The length before compression, not that of bitStream.
    AppendU32(out, static_cast<uint32_t>(containerSize));
    out.insert(out.end(), bitStream.begin(), bitStream.end());
    return out;
}

}  // namespace lh::tool
