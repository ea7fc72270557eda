#include "toolbase/installer_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <iterator>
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

// Reads the file into a memory stream: the installer is read whole anyway,
// and a memory stream cannot fail half way through the load.
void ReadWholeFile(const std::string& path, TMemoryStream& into) {
    errno = 0;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) ThrowFileError("open", path, errno);
    std::vector<char> buffer(1 << 16);
    size_t got = 0;
    errno = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        into.WriteBuffer(buffer.data(), got);
    }
    const int error = errno;
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) ThrowFileError("read", path, error);
    into.SetPosition(0);
}

}  // namespace

std::string Hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
    return buf;
}

std::string EscapeName(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '\\') {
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
    TMemoryStream file;
    ReadWholeFile(path, file);
    installer.fileSize = static_cast<uint64_t>(file.Size());

    try {
        installer.payloadOffset = static_cast<uint64_t>(LocatePayload(file));
    } catch (const ECorruptFile& e) {
        throw EToolError(path + ": not an installer: " + e.Detail(), kExitFailure);
    }
    try {
        installer.certificate = FindCertificateTable(file);
    } catch (const ECorruptFile&) {
        // Headers too short for the data directories hold no signature.
    }
    uint64_t payloadEnd = installer.fileSize;
    if (installer.certificate && installer.certificate->inFile &&
        installer.certificate->offset > installer.payloadOffset) {
        installer.certificateBehindPayload = true;
        payloadEnd = installer.certificate->offset;
    }
    file.SetPosition(static_cast<int64_t>(installer.payloadOffset));
    installer.storedSize = payloadEnd - installer.payloadOffset;
    installer.flag = file.Data()[installer.payloadOffset];
    const uint64_t behindFlag = installer.storedSize - 1;
    installer.containerSize = behindFlag;
    if (installer.flag == kCompressedFlag && behindFlag >= 4) {
        const int32_t declared = LoadI32(file.Data() + installer.payloadOffset + 1);
        installer.containerSize = declared > 0 ? static_cast<uint64_t>(declared) : 0;
    }

    try {
        installer.streams.LoadFromStream(file);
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
    if (check == TChecksumCheck::Refuse) RequireIntactPayload(installer);
    return installer;
}

}  // namespace lh::tool
