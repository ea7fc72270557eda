// Byte streams: the abstract stream the container loads from, the memory
// stream that carries HEAD, CRC and DATA through the program (the work
// stream), and the stream sources a reader takes a payload stream's bytes
// from at offsets, whether they are in memory, in a file or decoded again.
//
// A stream has a byte position and a size. Read returns what it could get;
// ReadBuffer and WriteBuffer insist on the whole count and throw otherwise.
// Nothing here touches the file system: file streams live with the file layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error_base.h"

namespace lh {

// Failures of a stream operation. The texts are the system's own and are
// shown by the installer's default error box when one escapes a handler.
class EStreamError : public EError {
public:
    using EError::EError;
};

class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream read error") {}
};

class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream write error") {}
};

enum class TSeekOrigin { Begin, Current, End };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes at the position; returns how many were read.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes count bytes at the position, or throws.
    virtual void Write(const void* buffer, size_t count) = 0;
    // Moves the position and returns the new one. A position past the end is
    // allowed; a negative one throws EStreamError.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() = 0;

    int64_t Position() { return Seek(0, TSeekOrigin::Current); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::Begin); }

    // Reads exactly count bytes or throws EReadError.
    void ReadBuffer(void* buffer, size_t count);
    // Writes exactly count bytes or throws (EWriteError or the backend's error).
    void WriteBuffer(const void* buffer, size_t count) { Write(buffer, count); }
};

// A growable byte buffer with one position for reading and writing.
// Writing past the end grows it; a gap left by a seek past the end reads as zeros.
class TMemoryStream final : public TStream {
public:
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }

    // Empties the stream and rewinds it.
    void Clear();
    const uint8_t* Data() const { return data_.data(); }
    uint8_t* Data() { return data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return data_; }

private:
    std::vector<uint8_t> data_;
    size_t position_ = 0;
};

// A stream a reader asks for its bytes as it goes, at offsets: a payload
// stream in memory, at an offset of the installer file, or decoded again
// from the payload start; lhpatch build's records file. Reading forward is
// what every source is made for; an offset before an earlier one may cost a
// new pass from the start (a compressed payload). A source throws what its
// origin throws (ECorruptFile for a payload found damaged, EStreamError for a
// failed read).
class TStreamSource {
public:
    virtual ~TStreamSource() = default;
    virtual uint64_t Size() const = 0;
    // The count bytes at offset, which lie inside the stream; valid until the
    // next call. count is at most kMaxSourceRead.
    virtual const uint8_t* Bytes(uint64_t offset, size_t count) = 0;
};

// The most a TStreamSource is asked for in one call: readers take larger
// stretches piece by piece.
inline constexpr size_t kMaxSourceRead = 4u << 20;

// Bytes in memory, kept alive by the caller (or by owned, when given).
class TSpanSource final : public TStreamSource {
public:
    explicit TSpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    explicit TSpanSource(std::vector<uint8_t> owned)
        : owned_(std::move(owned)), bytes_(owned_.data(), owned_.size()) {}
    uint64_t Size() const override { return bytes_.size(); }
    const uint8_t* Bytes(uint64_t offset, size_t /*count*/) override {
        return bytes_.data() + offset;
    }
    std::span<const uint8_t> Span() const { return bytes_; }

private:
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> bytes_;
};

// size bytes from offset of another source (a section inside a stream, a
// stream inside the container), which must outlive it unless it is owned.
class TRangeSource final : public TStreamSource {
public:
    TRangeSource(TStreamSource& inner, uint64_t offset, uint64_t size)
        : inner_(&inner), offset_(offset), size_(size) {}
    TRangeSource(std::unique_ptr<TStreamSource> inner, uint64_t offset, uint64_t size)
        : owned_(std::move(inner)), inner_(owned_.get()), offset_(offset), size_(size) {}
    uint64_t Size() const override { return size_; }
    const uint8_t* Bytes(uint64_t offset, size_t count) override {
        return inner_->Bytes(offset_ + offset, count);
    }

private:
    std::unique_ptr<TStreamSource> owned_;
    TStreamSource* inner_;
    uint64_t offset_;
    uint64_t size_;
};

// Calls sink(offset, bytes, count) for the whole of source, in order, in
// pieces of at most kMaxSourceRead bytes.
template <typename TSink>
void ForEachPiece(TStreamSource& source, TSink&& sink) {
    const uint64_t size = source.Size();
    for (uint64_t at = 0; at < size;) {
        const size_t count =
            static_cast<size_t>(size - at < kMaxSourceRead ? size - at : kMaxSourceRead);
        sink(at, source.Bytes(at, count), count);
        at += count;
    }
}

// The whole of source in memory (for the small streams: CRC, DONE, HEAD).
std::vector<uint8_t> ReadAll(TStreamSource& source);

}  // namespace lh
