// The parts of the file layer that are the same on every platform.
#include "patch/file_io.h"

#include <utility>

namespace lh {

EFileError::EFileError(const std::string& operation, const std::string& path, uint32_t code,
                       const std::string& osText)
    : EStreamError(operation + " \"" + path + "\": " + osText + " (error " + std::to_string(code) +
                   ")"),
      code_(code),
      path_(path),
      operation_(operation),
      osText_(osText) {}

namespace {

// The tests' fault hook (file_io.h); empty outside them.
TFileFaultHook& FaultHook() {
    static TFileFaultHook hook;
    return hook;
}

}  // namespace

void SetFileFaultHook(TFileFaultHook hook) { FaultHook() = std::move(hook); }

bool FileFaultHookHonoured() {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

uint32_t InjectedFileFault(TFileOp op, const std::string& path) {
    const TFileFaultHook& hook = FaultHook();
    return hook ? hook(op, path) : 0;
}

int64_t FileSizeOf(const std::string& path) {
    TFileStream file(path, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
    const int64_t size = file.Size();
    file.Close();
    return size;
}

}  // namespace lh
