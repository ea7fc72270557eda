// Writing the stream container and the payload that carries it, the
// authoring side's counterpart of TLumStreams.
//
// Only well-formed output is produced: at most five entries, names of at most
// 65535 bytes, streams below 2 GiB. The writer never compresses; a compressed
// payload is put together from the container's size and an LH5 bit stream
// made elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "build/build_files.h"

namespace lh::tool {

struct TContainerEntry {
    std::string name;  // 8-bit, stored as is
    std::vector<uint8_t> data;
    // As TContainerPart's.
    std::optional<uint64_t> checksumAt = std::nullopt;
};

// An entry whose bytes are written when the container is: size bytes,
// passed to the sink by write (from a file, say, instead of memory).
struct TContainerPart {
    std::string name;
    uint64_t size = 0;
    std::function<void(TByteSink&)> write;
    // The offset in the stream of a uint32 that the writer fills with the
    // CRC-32 of the whole container (those four bytes counted as zeros; what
    // write puts there is ignored): EXT's CSUM. One part at most carries it;
    // the writer holds that part in memory and calls every other part's
    // write twice, once to sum the container and once to write it.
    std::optional<uint64_t> checksumAt = std::nullopt;
};

// The EXT stream lhpatch build writes: the CSUM section first (its value
// left for the container writer), then the further sections given as they
// are (whole sections, AppendExtSection).
std::vector<uint8_t> ChecksummedExtStream(std::span<const uint8_t> furtherSections = {});

// The part of an EXT stream made by ChecksummedExtStream; ext must outlive
// the part. lhpatch build puts it first: see docs/format.md.
TContainerPart ChecksummedExtPart(const std::vector<uint8_t>& ext);

// The container's size; throws std::length_error when the parts break the
// format's limits.
uint64_t ContainerSize(const std::vector<TContainerPart>& parts);

// Streams the container to out: signature, count, the parts in order, with
// the checksum filled in where a part asks for it. Throws as ContainerSize,
// and std::logic_error when a part writes another number of bytes than its
// size, or the checksum's place is asked for twice or outside its part.
void WriteContainer(const std::vector<TContainerPart>& parts, TByteSink& out);

// The container: signature, count, the entries in the given order.
// Throws std::length_error when the entries break the format's limits.
std::vector<uint8_t> WriteContainer(const std::vector<TContainerEntry>& entries);

// A stored payload: the flag byte, then the container. Throws
// std::invalid_argument for the compressed flag (38), which a stored payload
// must not carry.
std::vector<uint8_t> WriteStoredPayload(const std::vector<uint8_t>& container, uint8_t flag = 0);

// A compressed payload: the flag 38, the container's size, the LH5 bit stream.
// Throws std::length_error for a size that int32 cannot carry or that is 0.
std::vector<uint8_t> WriteCompressedPayload(size_t containerSize,
                                            const std::vector<uint8_t>& bitStream);

}  // namespace lh::tool
