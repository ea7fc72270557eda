#include "ui/own_payload.h"

#include <exception>
#include <vector>

#include "patch/file_io.h"
#include "payload/pe_image.h"
#include "payload/text_cp1250.h"

namespace lh::ui {
namespace {

// The Windows error that stops reading the whole file, or 0 when it reads to
// its end. The version check tells that a file could not be read, not why;
// reading it once more as the check does (reading and writing shared) finds
// the sharing violation of an open or the lock violation of a read.
uint32_t ReadError(const std::string& path) {
    try {
        TFileStream file(path, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
        std::vector<uint8_t> buffer(size_t{1} << 16);
        while (file.Read(buffer.data(), buffer.size()) == buffer.size()) {
        }
        return 0;
    } catch (const EFileError& e) {
        return e.Code();
    }
}

TRunEnd EndOf(const TPatchResult& result) {
    TRunEnd end;
    switch (result.outcome) {
        case TPatchOutcome::Success:
            end.kind = TRunEndKind::Patched;
            break;
        case TPatchOutcome::Refused: {
            const TEntryCheck& failed = result.version.failed;
            end.kind = TRunEndKind::Refused;
            if (failed.state == TEntryState::Unreadable && IsFileInUse(ReadError(failed.path))) {
                end.kind = TRunEndKind::InUse;
                end.gameAsBefore = true;
                end.path = failed.path;
            }
            break;
        }
        case TPatchOutcome::InstallError:
            // An unsafe name in the CRC list ends the run before any file is
            // opened; every other installation error comes from the records.
            end.gameAsBefore = result.version.outcome == TVersionOutcome::UnsafeName;
            end.kind =
                IsFileInUse(result.failure.code) ? TRunEndKind::InUse : TRunEndKind::InstallError;
            end.path = result.failure.path;
            break;
    }
    return end;
}

}  // namespace

void LoadOwnPayload(const std::wstring& exePath, TLumStreams& payload) {
    TFileStream exe(CorePath(exePath), TFileAccess::Read, TFileShare::ReadWrite,
                    TFileCreate::OpenExisting);
    LocatePayload(exe);
    payload.LoadFromStream(exe);
}

std::string CorePath(const std::wstring& directory) { return WidePath(directory); }

std::wstring PathShown(const std::string& corePath) {
    if (std::optional<std::wstring> wide = WidePathToUtf16(corePath)) return *wide;
    return Cp1250ToUtf16(corePath);
}

TRunEnd RunOwnPayload(const TLumStreams& payload, const std::string& gamePath,
                      TProgress& progress) {
    try {
        return EndOf(ApplyPatch(payload, gamePath, progress));
    } catch (...) {
        // The engine reports its own failures as an outcome; anything else
        // (memory, say) ends the run the same way.
        return TRunEnd{};
    }
}

}  // namespace lh::ui
