#include "payload/container.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "base/byte_order.h"
#include "lh5/decode/lh5_decoder.h"

namespace lh {

namespace {

// A stored container lies one byte into the payload (behind the flag), so its
// offsets are reported from the payload start, like every other payload
// check; a decoded container exists only in memory, so its offsets are its own.
std::string At(bool decoded, size_t offset) {
    return decoded ? "decoded container offset " + std::to_string(offset)
                   : "payload offset " + std::to_string(offset + 1);
}

}  // namespace

void TLumStreams::DoCorrupt(std::string detail) {
    if (OnCorrupt) OnCorrupt(*this);
    throw ECorruptFile(kFileCorrupt, std::move(detail));
}

bool TLumStreams::CheckSignature(const uint8_t* buffer, size_t size, bool decoded) {
    if (size < sizeof kSignature || std::memcmp(buffer, kSignature, sizeof kSignature) != 0)
        DoCorrupt("container signature at " + At(decoded, 0) + " is not 01 02 03 04 05 06 07 08");
    return true;
}

void TLumStreams::Clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    block_.reset();
    checksum_ = {};
}

void TLumStreams::ReadContainer(std::unique_ptr<uint8_t[]> block, size_t size, bool decoded) {
    const uint8_t* const buffer = block.get();
    // Too short for the header fails before anything changes, like a bad
    // signature: the previous table stays.
    if (size < kContainerHeaderSize)
        DoCorrupt("container is " + std::to_string(size) +
                  " bytes, shorter than its signature and entry count (12 bytes)");
    CheckSignature(buffer, size, decoded);
    Clear();

    const int32_t count = LoadI32(buffer + 8);
    if (count > kMaxEntries)
        DoCorrupt("container declares " + std::to_string(count) + " entries at " + At(decoded, 8) +
                  "; at most " + std::to_string(kMaxEntries) + " fit");

    // Entries are collected aside so that a failure part way leaves the table
    // empty rather than holding the entries read so far (and the block goes
    // with them).
    std::vector<TEntry> entries;
    size_t pos = kContainerHeaderSize;
    for (int32_t i = 0; i < count; ++i) {
        const std::string which = "entry " + std::to_string(i) + ": ";
        if (!FitsIn(size, pos, 2))
            DoCorrupt(which + "name length at " + At(decoded, pos) + " runs past the end");
        const size_t nameLength = LoadU16(buffer + pos);
        pos += 2;
        if (!FitsIn(size, pos, nameLength))
            DoCorrupt(which + "name of " + std::to_string(nameLength) + " bytes at " +
                      At(decoded, pos) + " runs past the end");
        TEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(buffer + pos), nameLength);
        pos += nameLength;
        if (!FitsIn(size, pos, 4))
            DoCorrupt(which + "data size at " + At(decoded, pos) + " runs past the end");
        const int32_t dataSize = LoadI32(buffer + pos);
        if (dataSize < 0)
            DoCorrupt(which + "negative data size " + std::to_string(dataSize) + " at " +
                      At(decoded, pos));
        pos += 4;
        const size_t length = static_cast<size_t>(dataSize);
        if (!FitsIn(size, pos, length))
            DoCorrupt(which + "data of " + std::to_string(length) + " bytes at " +
                      At(decoded, pos) + " runs past the end");
        entry.data = std::span<const uint8_t>(buffer + pos, length);
        pos += length;
        entries.push_back(std::move(entry));
    }
    checksum_ = ContainerChecksumOf(std::span<const uint8_t>(buffer, pos));
    entries_ = std::move(entries);
    block_ = std::move(block);
}

void TLumStreams::DecodeAndReadContainer(TStream& stream, uint64_t size, const uint8_t* sizeField) {
    if (size < 4)
        DoCorrupt("compressed payload has " + std::to_string(size) +
                  " bytes behind the flag, too few for its 4-byte uncompressed size");
    const int32_t declared = LoadI32(sizeField);
    if (declared <= 0)
        DoCorrupt("uncompressed size " + std::to_string(declared) +
                  " at payload offset 1 is not positive");
    // The size comes from outside and LH5 bounds no expansion ratio (a block of
    // zero-length codes yields output without consuming input), so the block
    // is allocated as declared and a failure becomes the corrupt report.
    // Not zero-filled first: the decoder writes every byte of it.
    const size_t length = static_cast<size_t>(declared);
    std::unique_ptr<uint8_t[]> output(new uint8_t[length]);
    // The bit stream goes from the file into the decoder piece by piece: the
    // compressed bytes are never held whole, and the decoded block is the
    // container the entries point into.
    DecodeStream(stream, size - 4, output.get(), length);
    ReadContainer(std::move(output), length, true);
}

void TLumStreams::LoadFromStream(TStream& stream) {
    uint8_t flag = 0;
    if (stream.Read(&flag, 1) != 1) DoCorrupt("payload is empty: no flag byte at payload offset 0");

    // The payload runs to the end of the stream; the uncompressed size of a
    // compressed payload is the first four bytes of what follows the flag.
    const int64_t start = stream.Position();
    const int64_t end = stream.Size();
    const uint64_t rest = end > start ? static_cast<uint64_t>(end - start) : 0;
    if (rest > SIZE_MAX) DoCorrupt("payload does not fit in memory");
    const size_t size = static_cast<size_t>(rest);

    if (flag == kCompressedFlag) {
        // The size field (or what there is of it) is read before anything can
        // fail, so that a read error there propagates like any other.
        uint8_t sizeField[4] = {};
        stream.ReadBuffer(sizeField, std::min<size_t>(size, sizeof sizeField));
        const uint32_t declaredSize = size >= 4 ? LoadU32(sizeField) : 0;
        // Every failure inside, whatever its kind, is reported as the one
        // corrupt-file error; its detail is kept for the tool. A read error of
        // the stream is no damage of the payload: it propagates.
        bool failed = true;
        std::string detail;
        try {
            DecodeAndReadContainer(stream, size, sizeField);
            failed = false;
        } catch (const ECorruptFile& e) {
            if (std::string(e.what()) == kCompressedFileCorrupt)
                detail = "LH5 stream is corrupt" + (e.Detail().empty() ? "" : ": " + e.Detail());
            else
                detail = e.Detail();
        } catch (const EStreamError&) {
            throw;
        } catch (const std::bad_alloc&) {
            detail = "out of memory expanding to the declared uncompressed size of " +
                     std::to_string(declaredSize) + " bytes";
        } catch (const std::exception& e) {
            detail = std::string("expanding the compressed payload failed: ") + e.what();
        } catch (...) {
            detail = "expanding the compressed payload failed";
        }
        if (failed) DoCorrupt(std::move(detail));
    } else {
        // Not zero-filled first: the read fills it at once, or the load fails.
        // The block becomes the container the entries point into.
        std::unique_ptr<uint8_t[]> block(new uint8_t[size]);
        stream.ReadBuffer(block.get(), size);
        if (size < kContainerHeaderSize)
            DoCorrupt("stored container is " + std::to_string(size) +
                      " bytes, shorter than its signature and entry count (12 bytes)");
        CheckSignature(block.get(), size, false);
        ReadContainer(std::move(block), size, false);
    }
    compressed_ = flag == kCompressedFlag;
}

void TLumStreams::GetStream(const std::string& name, TStream& dest) const {
    if (name.empty()) return;
    for (const TEntry& entry : entries_) {
        if (entry.name != name) continue;
        dest.WriteBuffer(entry.data.data(), entry.data.size());
        dest.SetPosition(0);
        return;
    }
}

}  // namespace lh
