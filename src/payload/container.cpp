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
std::string At(bool decoded, uint64_t offset) {
    return decoded ? "decoded container offset " + std::to_string(offset)
                   : "payload offset " + std::to_string(offset + 1);
}

constexpr bool Fits(uint64_t size, uint64_t offset, uint64_t count) {
    return offset <= size && count <= size - offset;
}

// The container behind the flag of a stored payload, read at offsets of the
// file through a buffer that reads ahead.
class TStoredSource final : public TStreamSource {
public:
    TStoredSource(TStream& file, int64_t start, uint64_t size)
        : file_(file), start_(start), size_(size) {}
    uint64_t Size() const override { return size_; }
    const uint8_t* Bytes(uint64_t offset, size_t count) override {
        if (offset < bufStart_ || offset + count > bufStart_ + bufUsed_) {
            const size_t want = static_cast<size_t>(
                std::min<uint64_t>(std::max(count, kReadAhead), size_ - offset));
            if (buffer_.size() < want) buffer_.resize(want);
            file_.SetPosition(start_ + static_cast<int64_t>(offset));
            file_.ReadBuffer(buffer_.data(), want);
            bufStart_ = offset;
            bufUsed_ = want;
        }
        return buffer_.data() + (offset - bufStart_);
    }

private:
    static constexpr size_t kReadAhead = 1u << 20;
    TStream& file_;
    int64_t start_;
    uint64_t size_;
    std::vector<uint8_t> buffer_;
    uint64_t bufStart_ = 0;
    size_t bufUsed_ = 0;
};

// The bit stream of a compressed payload, read at offsets of the file (so
// that several readers in turn need no position of their own).
class TRegionPieces final : public TLh5Source {
public:
    TRegionPieces(TStream& file, int64_t start, uint64_t size)
        : file_(file), at_(start), left_(size), buffer_(new uint8_t[kDecodeReadPiece]) {}
    bool Next(const uint8_t*& begin, const uint8_t*& end) override {
        if (left_ == 0) return false;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, kDecodeReadPiece));
        file_.SetPosition(at_);
        file_.ReadBuffer(buffer_.get(), n);
        at_ += static_cast<int64_t>(n);
        left_ -= n;
        begin = buffer_.get();
        end = begin + n;
        return true;
    }

private:
    TStream& file_;
    int64_t at_;
    uint64_t left_;
    std::unique_ptr<uint8_t[]> buffer_;
};

// The decoded container of a compressed payload, decoded from its start as
// far as a read needs and kept in a window that moves forward; a read before
// the window decodes again from the start.
class TDecodedSource final : public TStreamSource {
public:
    TDecodedSource(TStream& file, int64_t start, uint64_t regionSize, uint64_t size)
        : file_(file),
          start_(start),
          regionSize_(regionSize),
          size_(size),
          buffer_(new uint8_t[kCapacity]) {}
    uint64_t Size() const override { return size_; }
    const uint8_t* Bytes(uint64_t offset, size_t count) override {
        if (offset < bufStart_ || !decoder_) Restart();
        while (offset + count > bufStart_ + bufUsed_) {
            const uint64_t end = bufStart_ + bufUsed_;
            // Keep what the read needs and the window the decoder looks back on.
            uint64_t keep = std::min(offset, end > kLh5Window ? end - kLh5Window : 0);
            keep = std::max(keep, bufStart_);
            if (keep > bufStart_) {
                const auto drop = static_cast<size_t>(keep - bufStart_);
                std::memmove(buffer_.get(), buffer_.get() + drop, bufUsed_ - drop);
                bufUsed_ -= drop;
                bufStart_ = keep;
            }
            const size_t limit =
                static_cast<size_t>(std::min<uint64_t>(kCapacity, bufUsed_ + (size_ - end)));
            if (limit == bufUsed_) throw EReadError();
            bufUsed_ = decoder_->Decode(buffer_.get(), bufUsed_, limit);
        }
        return buffer_.get() + (offset - bufStart_);
    }

private:
    // A read's bytes, the decoder's window in front of them, and room to
    // decode a good stretch at a time.
    static constexpr size_t kCapacity = kMaxSourceRead + kLh5Window + (1u << 20);

    void Restart() {
        decoder_.reset();
        pieces_ = std::make_unique<TRegionPieces>(file_, start_, regionSize_);
        decoder_ = std::make_unique<TLh5Decoder>(*pieces_, static_cast<size_t>(size_));
        bufStart_ = 0;
        bufUsed_ = 0;
    }

    TStream& file_;
    int64_t start_;
    uint64_t regionSize_;
    uint64_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    std::unique_ptr<TRegionPieces> pieces_;
    std::unique_ptr<TLh5Decoder> decoder_;
    uint64_t bufStart_ = 0;
    size_t bufUsed_ = 0;
};

}  // namespace

void TLumStreams::EntryCorrupt(int32_t entry, const char* what, const int64_t* number,
                               const char* unit, uint64_t at, bool decoded, bool pastEnd) {
    DoCorrupt(ErrorDetail([&] {
        std::string detail = "entry " + std::to_string(entry) + ": " + what;
        if (number != nullptr) detail += " " + std::to_string(*number) + unit;
        return detail + " at " + At(decoded, at) + (pastEnd ? " runs past the end" : "");
    }));
}

void TLumStreams::DoCorrupt(std::string detail) {
    if (OnCorrupt) OnCorrupt(*this);
    throw ECorruptFile(kFileCorrupt, std::move(detail));
}

bool TLumStreams::CheckSignature(const uint8_t* buffer, size_t size, bool decoded) {
    if (size < sizeof kSignature || std::memcmp(buffer, kSignature, sizeof kSignature) != 0)
        DoCorrupt(ErrorDetail([&] {
            return "container signature at " + At(decoded, 0) + " is not 01 02 03 04 05 06 07 08";
        }));
    return true;
}

void TLumStreams::Clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    block_.reset();
    for (std::unique_ptr<uint8_t[]>& h : held_) h.reset();
    file_.reset();
    streamed_ = false;
    indexed_ = true;
    checksum_ = {};
}

void TLumStreams::ReadContainer(std::unique_ptr<uint8_t[]> block, size_t size, bool decoded) {
    // Too short for the header fails before anything changes, like a bad
    // signature: the previous table stays.
    if (size < kContainerHeaderSize)
        DoCorrupt("container is " + std::to_string(size) +
                  " bytes, shorter than its signature and entry count (12 bytes)");
    CheckSignature(block.get(), size, decoded);
    Clear();
    // Entries are collected aside so that a failure part way leaves the table
    // empty rather than holding the entries read so far (and the block goes
    // with them).
    std::vector<TEntry> entries;
    THeld held;
    TSpanSource source(std::span<const uint8_t>(block.get(), size));
    WalkContainer(source, decoded, false, {}, entries, held);
    const size_t end = entries.empty()
                           ? kContainerHeaderSize
                           : static_cast<size_t>(entries.back().offset + entries.back().size);
    checksum_ = ContainerChecksumOf(std::span<const uint8_t>(block.get(), end));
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
    // One decoder for every way in: the one that also reads the container
    // from the file as it is needed.
    TRegionPieces pieces(stream, stream.Position(), size - 4);
    TLh5Decoder decoder(pieces, length);
    decoder.Decode(output.get(), 0, length);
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
    const std::unique_ptr<TStreamSource> source = OpenStream(name);
    if (!source) return;
    ForEachPiece(*source, [&dest](uint64_t, const uint8_t* bytes, size_t count) {
        dest.WriteBuffer(bytes, count);
    });
    dest.SetPosition(0);
}

std::unique_ptr<TStreamSource> TLumStreams::OpenStream(const std::string& name) const {
    if (name.empty()) return nullptr;
    for (const TEntry& entry : entries_) {
        if (entry.name != name) continue;
        if (entry.held) return std::make_unique<TSpanSource>(entry.data);
        return std::make_unique<TRangeSource>(ContainerSource(), entry.offset, entry.size);
    }
    return nullptr;
}

std::unique_ptr<TStreamSource> TLumStreams::ContainerSource() const {
    if (!streamed_) throw EStreamError("No payload file to read a stream from");
    if (compressed_)
        return std::make_unique<TDecodedSource>(*file_, start_, regionSize_, containerSize_);
    return std::make_unique<TStoredSource>(*file_, start_, containerSize_);
}

void TLumStreams::WalkContainer(TStreamSource& container, bool decoded, bool untilHead,
                                const TContainerObserver& observer, std::vector<TEntry>& entries,
                                THeld& held) {
    TStreamSource* const source = &container;
    const uint64_t size = source->Size();
    // A container in memory is read in place; of one read from the file the
    // entries to keep are copied.
    const bool inPlace = !streamed_;
    // Every byte is taken once, in order, and shown to the observer.
    uint64_t pos = 0;
    auto take = [&](size_t count) {
        const uint8_t* bytes = source->Bytes(pos, count);
        if (observer) observer(pos, bytes, count);
        pos += count;
        return bytes;
    };
    const uint8_t* header = take(kContainerHeaderSize);
    CheckSignature(header, kContainerHeaderSize, decoded);
    const int32_t count = LoadI32(header + 8);
    if (count > kMaxEntries)
        DoCorrupt(ErrorDetail([&] {
            return "container declares " + std::to_string(count) + " entries at " + At(decoded, 8) +
                   "; at most " + std::to_string(kMaxEntries) + " fit";
        }));
    for (int32_t i = 0; i < count; ++i) {
        if (!Fits(size, pos, 2)) EntryCorrupt(i, "name length", nullptr, "", pos, decoded, true);
        const size_t nameLength = LoadU16(take(2));
        const auto nameNumber = static_cast<int64_t>(nameLength);
        if (!Fits(size, pos, nameLength))
            EntryCorrupt(i, "name of", &nameNumber, " bytes", pos, decoded, true);
        TEntry entry;
        if (nameLength > 0)
            entry.name.assign(reinterpret_cast<const char*>(take(nameLength)), nameLength);
        if (!Fits(size, pos, 4)) EntryCorrupt(i, "data size", nullptr, "", pos, decoded, true);
        const uint64_t sizeAt = pos;
        const int64_t dataSize = LoadI32(take(4));
        if (dataSize < 0)
            EntryCorrupt(i, "negative data size", &dataSize, "", sizeAt, decoded, false);
        const auto length = static_cast<uint64_t>(dataSize);
        if (!Fits(size, pos, length))
            EntryCorrupt(i, "data of", &dataSize, " bytes", pos, decoded, true);
        entry.offset = pos;
        entry.size = length;
        const bool isHead = entry.name == "HEAD";
        entry.held = inPlace || isHead || length <= kHeldEntry;
        if (inPlace) {
            entry.data = std::span<const uint8_t>(source->Bytes(pos, static_cast<size_t>(length)),
                                                  static_cast<size_t>(length));
            pos += length;
            entries.push_back(std::move(entry));
            continue;
        }
        uint8_t* kept = nullptr;
        if (entry.held) {
            // Not zero-filled first: the pieces fill it. A size that cannot be
            // held (a declared HEAD of a gigabyte in a 32-bit process) is a
            // damaged payload, as a container too large to allocate is.
            held[i].reset(new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1]);
            kept = held[i].get();
            if (!kept) DoCorrupt("entry " + std::to_string(i) + ": no memory for its data");
            entry.data = std::span<const uint8_t>(kept, static_cast<size_t>(length));
        }
        for (uint64_t done = 0; done < length;) {
            const size_t piece =
                static_cast<size_t>(std::min<uint64_t>(length - done, kMaxSourceRead));
            const uint8_t* at = take(piece);
            if (kept) std::memcpy(kept + done, at, piece);
            done += piece;
        }
        entries.push_back(std::move(entry));
        if (untilHead && isHead) return;
    }
    if (untilHead || !decoded) return;
    // The decoder's whole output is checked, as LoadFromStream decodes it,
    // also behind the last entry; those bytes are nobody's.
    while (pos < size) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size - pos, kMaxSourceRead));
        source->Bytes(pos, piece);
        pos += piece;
    }
}

void TLumStreams::WalkFile(bool untilHead, const TContainerObserver& observer) {
    std::vector<TEntry> entries;
    THeld held;
    // Every failure, whatever its kind, is the one corrupt-file error, as
    // LoadFromStream reports it. A read error of the file is no damage of the
    // payload: it propagates.
    std::string detail;
    try {
        const std::unique_ptr<TStreamSource> source = ContainerSource();
        // The checksum is taken in the same pass, as the bytes go by.
        TContainerChecksum checksum;
        const TContainerObserver both = [&](uint64_t offset, const uint8_t* bytes, size_t count) {
            checksum.Feed(bytes, count);
            if (observer) observer(offset, bytes, count);
        };
        WalkContainer(*source, compressed_, untilHead, both, entries, held);
        entries_ = std::move(entries);
        for (int i = 0; i < kMaxEntries; ++i) held_[i] = std::move(held[i]);
        checksum_ = untilHead ? TChecksumResult{} : checksum.Finish();
        return;
    } catch (const ECorruptFile& e) {
        if (std::string(e.what()) != kCompressedFileCorrupt) throw;
        detail = "LH5 stream is corrupt" + (e.Detail().empty() ? "" : ": " + e.Detail());
    } catch (const std::bad_alloc&) {
        detail = "out of memory reading the container";
    }
    DoCorrupt(std::move(detail));
}

void TLumStreams::Open(std::unique_ptr<TStream> file, uint64_t holdUpTo) {
    TStream& stream = *file;
    const int64_t at = stream.Position();
    uint8_t front[5] = {};
    const size_t got = stream.Read(front, sizeof front);
    const int64_t end = stream.Size();
    const uint64_t rest = end > at + 1 ? static_cast<uint64_t>(end - at - 1) : 0;
    const bool compressed = front[0] == kCompressedFlag;
    uint64_t container = rest;
    if (compressed) container = got == 5 ? static_cast<uint64_t>(LoadU32(front + 1)) : 0;
    stream.SetPosition(at);
    if (container <= holdUpTo || container < kContainerHeaderSize || container > INT32_MAX) {
        // Small enough to hold (or not a container at all): loaded exactly
        // as before.
        LoadFromStream(stream);
        return;
    }
    // Read from the file as it is needed; the table is empty until HEAD has
    // been read.
    Clear();
    file_ = std::move(file);
    streamed_ = true;
    indexed_ = false;
    compressed_ = compressed;
    start_ = at + (compressed ? 5 : 1);
    containerSize_ = container;
    regionSize_ = compressed ? rest - 4 : 0;
    WalkFile(true, {});
}

void TLumStreams::Index(const TContainerObserver& observer) {
    if (!streamed_) {
        if (!observer || !block_) return;
        size_t end = kContainerHeaderSize;
        if (!entries_.empty())
            end = static_cast<size_t>(entries_.back().offset + entries_.back().size);
        observer(0, block_.get(), end);
        return;
    }
    WalkFile(false, observer);
    indexed_ = true;
}

}  // namespace lh
