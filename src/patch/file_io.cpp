// The parts of the file layer that are the same on every platform.
#include "patch/file_io.h"

namespace lh {

EFileError::EFileError(const std::string& operation, const std::string& path, uint32_t code,
                       const std::string& osText)
    : EStreamError(operation + " \"" + path + "\": " + osText + " (error " + std::to_string(code) +
                   ")"),
      code_(code),
      path_(path),
      operation_(operation),
      osText_(osText) {}

int64_t FileSizeOf(const std::string& path) {
    TFileStream file(path, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
    const int64_t size = file.Size();
    file.Close();
    return size;
}

}  // namespace lh
