#include <windows.h>

#include "ui/core_link.h"

#include <vector>

#include "payload/corrupt_file.h"
#if LH_HAVE_CONTAINER
#include "payload/pe_image.h"
#endif

namespace lh::ui {
namespace {

// The whole executable in memory: the payload is read from it once, and the
// file is closed before anything else happens.
void ReadWholeFile(const std::string& path, TMemoryStream& into) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw EReadError();
    std::vector<uint8_t> buffer(256 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            CloseHandle(file);
            throw EReadError();
        }
        if (got == 0) break;
        into.WriteBuffer(buffer.data(), got);
    }
    CloseHandle(file);
    into.SetPosition(0);
}

}  // namespace

#if LH_HAVE_CONTAINER

void LoadOwnPayload(const std::string& exePath, TLumStreams& fs) {
    TMemoryStream exe;
    ReadWholeFile(exePath, exe);
    LocatePayload(exe);
    fs.LoadFromStream(exe);
}

void CopyPayloadStream(const TLumStreams& fs, const std::string& name, TMemoryStream& dest) {
    fs.GetStream(name, dest);
}

#else

// Built without the container: every payload counts as damaged.
void LoadOwnPayload(const std::string& exePath, TLumStreams&) {
    TMemoryStream exe;
    ReadWholeFile(exePath, exe);
    throw ECorruptFile(kFileCorrupt, "no payload reader in this build");
}

void CopyPayloadStream(const TLumStreams&, const std::string&, TMemoryStream&) {}

#endif

TPatchOutcome RunPatch(const TLumStreams&, TMemoryStream&, const std::string&,
                       TPatchProgress&) {
    // No patch engine in this build: report the run as failed, changing nothing.
    return TPatchOutcome::Failed;
}

}  // namespace lh::ui
