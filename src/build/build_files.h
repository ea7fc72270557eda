// The files lhpatch build reads and writes in pieces, so that its memory
// stays bounded by the largest file of the trees and not by the patch:
// byte sinks (into a vector, into a file through a small buffer), a file
// read through a small block cache, a whole file mapped read-only whose pages
// can be let go behind a forward pass, and a guard that removes a temporary
// file on every way out.
//
// Failures to open, read or write raise EToolError naming the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace lh::tool {

// A path as UTF-8 text, for messages.
std::string PathText(const std::filesystem::path& path);

// Takes bytes in order.
class TByteSink {
public:
    virtual ~TByteSink() = default;
    virtual void Write(const uint8_t* data, size_t size) = 0;
    void Write(std::span<const uint8_t> data) { Write(data.data(), data.size()); }
};

// Appends to a vector the caller owns.
class TVectorSink final : public TByteSink {
public:
    explicit TVectorSink(std::vector<uint8_t>& out) : out_(out) {}
    using TByteSink::Write;
    void Write(const uint8_t* data, size_t size) override {
        out_.insert(out_.end(), data, data + size);
    }

private:
    std::vector<uint8_t>& out_;
};

// Passes bytes on to another sink and counts them.
class TCountingSink final : public TByteSink {
public:
    explicit TCountingSink(TByteSink& to) : to_(to) {}
    using TByteSink::Write;
    void Write(const uint8_t* data, size_t size) override {
        to_.Write(data, size);
        count_ += size;
    }
    uint64_t Count() const { return count_; }

private:
    TByteSink& to_;
    uint64_t count_ = 0;
};

// Writes a new file (truncating one that is there) through a 64 KiB buffer.
// Its errors name shownAs when one is given (the output a temporary file
// stands for), else path, and carry the system's reason.
class TFileSink final : public TByteSink {
public:
    explicit TFileSink(const std::filesystem::path& path,
                       const std::filesystem::path& shownAs = {});
    ~TFileSink() override;
    TFileSink(const TFileSink&) = delete;
    TFileSink& operator=(const TFileSink&) = delete;

    using TByteSink::Write;
    void Write(const uint8_t* data, size_t size) override;
    uint64_t Written() const { return written_; }
    // Flushes and closes; throws when any write failed.
    void Close();

private:
    void Flush();
    [[noreturn]] void Fail(int error) const;

    std::filesystem::path path_;
    std::filesystem::path shown_;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;
};

// Reads any range of a file through a few cached blocks: many small reads
// close together cost one read of the file.
class TCachedFile {
public:
    explicit TCachedFile(const std::filesystem::path& path, size_t blockSize = size_t{1} << 16,
                         size_t blocks = 8);
    ~TCachedFile();
    TCachedFile(const TCachedFile&) = delete;
    TCachedFile& operator=(const TCachedFile&) = delete;

    uint64_t Size() const { return size_; }
    // Reads count bytes at offset; the range must lie inside the file.
    void Read(uint64_t offset, uint8_t* out, size_t count);
    // Passes [offset, offset + count) to take(data, size) in pieces.
    template <typename TTake>
    void ForEachPiece(uint64_t offset, uint64_t count, TTake&& take) {
        while (count > 0) {
            const std::span<const uint8_t> block = BlockAt(offset);
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, block.size()));
            take(block.data(), n);
            offset += n;
            count -= n;
        }
    }

    // The cached bytes from offset (inside the file) to the end of its block,
    // valid until the next read.
    std::span<const uint8_t> BlockAt(uint64_t offset);

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    size_t blockSize_;
    struct TBlock {
        uint64_t index = UINT64_MAX;
        uint64_t used = 0;  // for replacing the least recently used
        std::vector<uint8_t> bytes;
    };
    std::vector<TBlock> blocks_;
    uint64_t clock_ = 0;
};

// A whole file as read-only bytes: mapped where the system can map files,
// read into memory elsewhere. Release lets the pages before an offset go
// (they are read in again when touched), for forward passes over a file
// larger than the memory they may hold. A mapped file that is cut short while
// it is mapped ends the process with its name and the failure code, its
// temporary files (TRemoveOnExit) removed: a page behind the new end cannot
// be read any more, and the build cannot go on without it.
class TMappedFile {
public:
    explicit TMappedFile(const std::filesystem::path& path);
    ~TMappedFile();
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    std::span<const uint8_t> Bytes() const { return {data_, size_}; }
    void Release(size_t upTo) const;

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool mapped_ = false;
    void* noted_ = nullptr;  // where the mapping is noted for the SIGBUS report
    std::vector<uint8_t> copy_;
};

// Whether two files hold the same bytes, read a block at a time.
bool SameFileContent(const std::filesystem::path& a, const std::filesystem::path& b);

// The CRC-32 of a file, read a block at a time.
uint32_t FileCrc32Of(const std::filesystem::path& path);

// Removes the file at path when it goes out of scope, however that happens.
// Also when the process is ended while the guard lives: on POSIX systems by
// SIGINT, SIGTERM or SIGHUP (a signal that was ignored when the first guard
// was made stays ignored), on Windows by Ctrl+C, Ctrl+Break or the console
// closing. The handler removes every guarded file and then lets the process
// end as it would have.
class TRemoveOnExit {
public:
    // Also removed when the build ends on a file cut short under its mapping
    // (TMappedFile).
    explicit TRemoveOnExit(std::filesystem::path path);
    ~TRemoveOnExit();
    TRemoveOnExit(const TRemoveOnExit&) = delete;
    TRemoveOnExit& operator=(const TRemoveOnExit&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    void* noted_ = nullptr;
};

}  // namespace lh::tool
