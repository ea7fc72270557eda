#include "patch/crc.h"

#include <exception>
#include <vector>

#include "patch/file_io.h"

namespace lh {
namespace {

constexpr size_t kFileBlock = 262144;  // one read of FileCrc32

}  // namespace

bool FileCrc32(const std::string& path, uint32_t& crc) {
    try {
        TFileStream file(path, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
        int64_t remaining = file.Size();
        if (remaining == 0) {
            crc = 0;
            return true;
        }
        std::vector<uint8_t> buffer(kFileBlock);
        uint32_t reg = 0xFFFFFFFFu;
        while (remaining > 0) {
            const size_t want = remaining < static_cast<int64_t>(kFileBlock)
                                    ? static_cast<size_t>(remaining)
                                    : kFileBlock;
            // A file that shrinks under us gives fewer bytes than its size
            // promised: that is a failed read, not a shorter checksum.
            if (file.Read(buffer.data(), want) != want) return false;
            reg = CrcUpdate(reg, buffer.data(), want);
            remaining -= static_cast<int64_t>(want);
        }
        crc = reg ^ 0xFFFFFFFFu;
        return true;  // the destructor closes the file and ignores a close error
    } catch (...) {
        // Any failure at all (open, size, read, allocation) is a false result.
        return false;
    }
}

}  // namespace lh
