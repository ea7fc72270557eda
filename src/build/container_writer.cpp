#include "build/container_writer.h"

#include <cstdint>
#include <stdexcept>

#include "base/byte_order.h"
#include "payload/container.h"

namespace lh::tool {

namespace {

constexpr size_t kMaxStreamSize = INT32_MAX;

}  // namespace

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
    std::vector<uint8_t> head(kSignature, kSignature + sizeof kSignature);
    AppendU32(head, static_cast<uint32_t>(parts.size()));
    out.Write(head);
    for (const TContainerPart& e : parts) {
        head.clear();
        AppendU16(head, static_cast<uint16_t>(e.name.size()));
        head.insert(head.end(), e.name.begin(), e.name.end());
        AppendU32(head, static_cast<uint32_t>(e.size));
        out.Write(head);
        TCountingSink counted(out);
        if (e.write) e.write(counted);
        if (counted.Count() != e.size) {
            throw std::logic_error("stream \"" + e.name + "\" wrote " +
                                   std::to_string(counted.Count()) + " bytes instead of " +
                                   std::to_string(e.size));
        }
    }
}

std::vector<uint8_t> WriteContainer(const std::vector<TContainerEntry>& entries) {
    std::vector<TContainerPart> parts;
    for (const TContainerEntry& e : entries) {
        parts.push_back({e.name, e.data.size(), [&e](TByteSink& out) { out.Write(e.data); }});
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
