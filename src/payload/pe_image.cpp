#include "payload/pe_image.h"

#include <string>

#include "base/byte_order.h"
#include "base/corrupt_file.h"

namespace lh {

namespace {

constexpr uint64_t kLfanewOffset = 0x3C;
constexpr size_t kFileHeaderSize = 24;  // "PE\0\0" and the COFF file header
constexpr size_t kSectionHeaderSize = 40;
constexpr uint16_t kPe32Magic = 0x010B;
constexpr uint16_t kPe32PlusMagic = 0x020B;
constexpr uint32_t kSecurityDirectory = 4;

// Rejects the file as damaged; makeDetail() says why (the installer's build,
// which makes no details, never calls it).
template <typename MakeDetail>
[[noreturn]] void Reject(MakeDetail makeDetail) {
    ThrowCorrupt(kFileCorrupt, makeDetail);
}

[[noreturn]] void Reject(const char* detail) {
    ThrowCorrupt(kFileCorrupt, [detail] { return std::string(detail); });
}

// Reads count bytes at a file offset, or rejects the file as too short for
// the header called what.
void ReadAt(TStream& exe, uint64_t fileSize, uint64_t offset, uint8_t* buffer, size_t count,
            const char* what) {
    if (offset > fileSize || count > fileSize - offset)
        Reject([&] {
            return std::string("file is too short for ") + what + " (" + std::to_string(count) +
                   " bytes at file offset " + std::to_string(offset) + ", file is " +
                   std::to_string(fileSize) + " bytes)";
        });
    exe.SetPosition(static_cast<int64_t>(offset));
    exe.ReadBuffer(buffer, count);
}

// The headers both readers start with: the PE header's offset and its first
// 24 bytes.
uint64_t ReadPeHeader(TStream& exe, uint64_t fileSize, uint8_t (&header)[kFileHeaderSize]) {
    uint8_t dos[kLfanewOffset + 4];
    ReadAt(exe, fileSize, 0, dos, sizeof dos, "the DOS header");
    if (dos[0] != 'M' || dos[1] != 'Z') Reject("no MZ signature at file offset 0: not a PE image");
    const uint64_t peOffset = LoadU32(dos + kLfanewOffset);
    ReadAt(exe, fileSize, peOffset, header, sizeof header, "the PE header");
    if (header[0] != 'P' || header[1] != 'E' || header[2] != 0 || header[3] != 0)
        Reject([&] {
            return "no PE signature at file offset " + std::to_string(peOffset) +
                   " (from e_lfanew at 0x3C): not a PE image";
        });
    return peOffset;
}

uint64_t FileSizeOfStream(TStream& exe) {
    const int64_t size = exe.Size();
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

}  // namespace

std::optional<TCertificateTable> FindCertificateTable(TStream& exe) {
    const uint64_t fileSize = FileSizeOfStream(exe);
    uint8_t header[kFileHeaderSize];
    const uint64_t peOffset = ReadPeHeader(exe, fileSize, header);
    const uint16_t optionalHeaderSize = LoadU16(header + 20);
    if (optionalHeaderSize < 2) return std::nullopt;
    const uint64_t optional = peOffset + kFileHeaderSize;
    uint8_t magic[2];
    ReadAt(exe, fileSize, optional, magic, sizeof magic, "the optional header");
    // Where NumberOfRvaAndSizes and the data directories lie differs between
    // PE32 and PE32+.
    uint64_t countAt;
    if (LoadU16(magic) == kPe32Magic) {
        countAt = 92;
    } else if (LoadU16(magic) == kPe32PlusMagic) {
        countAt = 108;
    } else {
        return std::nullopt;
    }
    const uint64_t entryAt = countAt + 4 + uint64_t{8} * kSecurityDirectory;
    if (optionalHeaderSize < entryAt + 8) return std::nullopt;
    uint8_t count[4];
    ReadAt(exe, fileSize, optional + countAt, count, sizeof count, "the optional header");
    if (LoadU32(count) <= kSecurityDirectory) return std::nullopt;
    uint8_t entry[8];
    ReadAt(exe, fileSize, optional + entryAt, entry, sizeof entry, "the data directories");
    TCertificateTable table;
    table.offset = LoadU32(entry);
    table.size = LoadU32(entry + 4);
    if (table.offset == 0 || table.size == 0) return std::nullopt;
    table.inFile = table.offset <= fileSize && table.size <= fileSize - table.offset;
    return table;
}

int64_t LocatePayload(TStream& exe) {
    const uint64_t fileSize = FileSizeOfStream(exe);
    uint8_t header[kFileHeaderSize];
    const uint64_t peOffset = ReadPeHeader(exe, fileSize, header);
    const uint16_t sectionCount = LoadU16(header + 6);
    const uint16_t optionalHeaderSize = LoadU16(header + 20);
    if (sectionCount == 0)
        Reject([&] {
            return "PE header at file offset " + std::to_string(peOffset) + " declares no sections";
        });

    // The payload is appended behind the section that is last in the table;
    // the linker lays that one out last in the file.
    const uint64_t lastHeader = peOffset + kFileHeaderSize + optionalHeaderSize +
                                (sectionCount - 1u) * uint64_t{kSectionHeaderSize};
    uint8_t section[kSectionHeaderSize];
    ReadAt(exe, fileSize, lastHeader, section, sizeof section, "the last section header");
    const uint64_t rawSize = LoadU32(section + 16);
    const uint64_t rawPointer = LoadU32(section + 20);
    const uint64_t start = rawPointer + rawSize;
    if (start >= fileSize)
        Reject([&] {
            return "no byte behind the last section: the payload would start at file offset " +
                   std::to_string(start) + ", the file is " + std::to_string(fileSize) + " bytes";
        });
    exe.SetPosition(static_cast<int64_t>(start));
    return static_cast<int64_t>(start);
}

}  // namespace lh
