/*
 * Opens an installer through a read-only file stream, measures its parts and hands the stream to
 * the container code. OpenInstaller first locates the payload and the certificate table, then
 * derives the sizes it reports, and only then gives the stream away to be indexed and, if asked,
 * checked against its checksum. Lower-level corruption errors are rethrown as EToolError with the
 * path and, for a damaged payload, its file offset. The two formatting helpers at the top level
 * make numbers and raw name bytes printable.
 */
#include "toolbase/installer_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "base/stream.h"
#include "payload/container_checksum.h"
#include "payload/pe_image.h"
#include "toolbase/file_error.h"
#include "toolbase/tool_error.h"

namespace lh::tool {

namespace {

// The installer file, read where it lies: a payload of any size is read
// from the file as it is needed, never held whole.
class TReadFile final : public TStream {
public:
    explicit TReadFile(const std::string& path) : path_(path) {
        // Cleared so that a failure that sets no errno is not explained by an older one. When the
        // constructor throws, the destructor does not run, so fclose never sees a null file.
        errno = 0;
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) ThrowFileError("open", path, errno);
    }
    ~TReadFile() override { std::fclose(file_); }
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    size_t Read(void* buffer, size_t count) override {
        if (count == 0) return 0;
        // Seek only changes position_; the file itself is moved here, and only when it stands
        // elsewhere, so consecutive reads need no seek.
        if (position_ != filePosition_) {
            if (Seek64(position_) != 0) ThrowFileError("read", path_, errno);
            filePosition_ = position_;
        }
        errno = 0;
        const size_t got = std::fread(buffer, 1, count, file_);
        // A short count alone is just the end of the file and is returned as such; ferror tells a
        // real read error apart.
        if (got < count && std::ferror(file_) != 0) ThrowFileError("read", path_, errno);
        position_ += static_cast<int64_t>(got);
        filePosition_ = position_;
        return got;
    }
    void Write(const void*, size_t) override { throw EWriteError(); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        int64_t base = 0;
        if (origin == TSeekOrigin::Current) base = position_;
        if (origin == TSeekOrigin::End) base = Size();
        // With base 100, an offset of -100 gives position 0 and -101 is refused. Positions past
        // the end are accepted.
        if (offset < -base) throw EStreamError("Seek before the start of a stream");
        position_ = base + offset;
        return position_;
    }
    int64_t Size() override {
        // Measured once and then kept. Measuring leaves the file at its end, so filePosition_ has
        // to record that, or the next Read would take its bytes from the wrong place.
        if (size_ < 0) {
            if (Seek64End() != 0) ThrowFileError("read", path_, errno);
            size_ = Tell64();
            filePosition_ = size_;
        }
        return size_;
    }

private:
#ifdef _WIN32
    // The plain fseek and ftell use long, which has 32 bits on Windows and could not address files
    // of 2 GiB and more.
    int Seek64(int64_t at) { return _fseeki64(file_, at, SEEK_SET); }
    int Seek64End() { return _fseeki64(file_, 0, SEEK_END); }
    int64_t Tell64() { return _ftelli64(file_); }
#else
    int Seek64(int64_t at) { return fseeko(file_, static_cast<off_t>(at), SEEK_SET); }
    int Seek64End() { return fseeko(file_, 0, SEEK_END); }
    int64_t Tell64() { return static_cast<int64_t>(ftello(file_)); }
#endif

    std::string path_;
    std::FILE* file_ = nullptr;
    // Where the next Read starts, as the caller sees it; filePosition_ is where the C file really
    // stands.
    int64_t position_ = 0;
    int64_t filePosition_ = 0;
    // Negative until Size has measured the file.
    int64_t size_ = -1;
};

}  // namespace

std::string Hex(uint64_t v) {
    char buf[24];
    // The longest result is 19 bytes with its terminator: "0x", 16 digits and the null.
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
    return buf;
}

std::string EscapeName(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        // Plain char may be signed; without the cast a byte such as 0x8A would be negative and
        // print as more than two digits.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '\\') {
            // Doubling keeps the result unambiguous: a name that literally contains \x41 cannot be
            // mistaken for an escaped byte.
            out += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += ch;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", byte);
            out += buf;
        }
    }
    return out;
}

void RequireIntactPayload(const TInstaller& installer) {
    try {
        RequireIntactContainer(installer.streams.Checksum());
    } catch (const ECorruptFile& e) {
        throw EToolError(installer.path + ": corrupt payload at file offset " +
                             std::to_string(installer.payloadOffset) + " (" +
                             Hex(installer.payloadOffset) + "): " + e.Detail(),
                         kExitFailure);
    }
}

TInstaller OpenInstaller(const std::string& path, TChecksumCheck check) {
    TInstaller installer;
    installer.path = path;
    // Ownership moves to installer.streams further down; the reference serves the header reads
    // before that.
    auto owned = std::make_unique<TReadFile>(path);
    TReadFile& file = *owned;
    installer.fileSize = static_cast<uint64_t>(file.Size());

    try {
        installer.payloadOffset = static_cast<uint64_t>(LocatePayload(file));
    } catch (const ECorruptFile& e) {
        throw EToolError(path + ": not an installer: " + e.Detail(), kExitFailure);
    }
    try {
        // If this throws, certificate stays empty and the file is treated as unsigned from here
        // on.
        installer.certificate = FindCertificateTable(file);
    } catch (const ECorruptFile&) {
        // Headers too short for the data directories hold no signature.
    }
    uint64_t payloadEnd = installer.fileSize;
    if (installer.certificate && installer.certificate->inFile &&
        installer.certificate->offset > installer.payloadOffset) {
        installer.certificateBehindPayload = true;
        // For a payload at 6000 in a file of 10000 bytes, a table at 9000 makes storedSize 3000
        // instead of 4000.
        payloadEnd = installer.certificate->offset;
    }
    file.SetPosition(static_cast<int64_t>(installer.payloadOffset));
    installer.storedSize = payloadEnd - installer.payloadOffset;
    uint8_t front[5] = {};
    const size_t frontSize = file.Read(front, sizeof front);
    // Reading the front moved the stream; Open has to find it at the flag byte again.
    file.SetPosition(static_cast<int64_t>(installer.payloadOffset));
    installer.flag = front[0];
    const uint64_t behindFlag = installer.storedSize - 1;
    installer.containerSize = behindFlag;
    if (installer.flag == kCompressedFlag && behindFlag >= 4 && frontSize == sizeof front) {
        // The size is signed in the file: zero or a negative value is reported as 0 rather than as
        // a huge unsigned number.
        const int32_t declared = LoadI32(front + 1);
        installer.containerSize = declared > 0 ? static_cast<uint64_t>(declared) : 0;
    }

    try {
        // lhpatch checks the whole payload at once, as the installer does by
        // the time it patches.
        installer.streams.Open(std::move(owned));
        // A read error from TReadFile is already an EToolError and passes both handlers below
        // unchanged.
        installer.streams.Index();
    } catch (const ECorruptFile& e) {
        // Signing a bare stub and appending the payload afterwards puts the
        // certificate table where the installer looks for its payload.
        const bool signedFirst =
            installer.certificate && installer.certificate->offset == installer.payloadOffset;
        throw EToolError(path + ": corrupt payload at file offset " +
                             std::to_string(installer.payloadOffset) + " (" +
                             Hex(installer.payloadOffset) + "): " + e.Detail() +
                             (signedFirst ? "; the certificate table lies there: the installer "
                                            "was signed before its payload was appended, sign it "
                                            "after appending"
                                          : ""),
                         kExitFailure);
    } catch (const EStreamError& e) {
        throw EToolError(path + ": " + e.what(), kExitFailure);
    }
    // With Report the installer is returned even if its checksum is wrong; RequireIntactPayload
    // can still be called on it later.
    if (check == TChecksumCheck::Refuse) RequireIntactPayload(installer);
    return installer;
}

}  // namespace lh::tool
