// Byte streams: the abstract stream the container loads from, and the memory
// stream that carries HEAD, CRC and DATA through the program (the work stream).
//
// A stream has a byte position and a size. Read returns what it could get;
// ReadBuffer and WriteBuffer insist on the whole count and throw otherwise.
// Nothing here touches the file system: file streams live with the file layer.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace lh
