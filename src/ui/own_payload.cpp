#include "ui/own_payload.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "patch/file_io.h"
#include "payload/container_checksum.h"
#include "payload/ext_stream.h"
#include "payload/pe_image.h"
#include "payload/text_cp1250.h"

namespace lh::ui {
namespace {

TRunEnd EndOf(const TPatchResult& result) {
    TRunEnd end;
    switch (result.outcome) {
        case TPatchOutcome::Success:
            end.kind = TRunEndKind::Patched;
            break;
        case TPatchOutcome::Refused:
            end.kind = TRunEndKind::Refused;
            break;
        case TPatchOutcome::FileInUse:
            // Found before the first write, or while writing and then put
            // back: the game is as it was either way.
            end.kind = TRunEndKind::InUse;
            end.gameAsBefore = true;
            end.path =
                !result.failure.path.empty() ? result.failure.path : result.version.failed.path;
            break;
        case TPatchOutcome::InstallError:
            end.gameAsBefore = true;  // put back, or nothing had been written
            break;
        case TPatchOutcome::InstallErrorNotRestored:
            break;
    }
    return end;
}

}  // namespace

void LoadOwnPayload(const std::wstring& exePath, TLumStreams& payload) {
    auto exe = std::make_unique<TFileStream>(CorePath(exePath), TFileAccess::Read,
                                             TFileShare::ReadWrite, TFileCreate::OpenExisting);
    LocatePayload(*exe);
    payload.Open(std::move(exe));
    // A damaged container is refused before the version check reads it: a
    // container held whole at once, a large one when Install reads it through.
    if (payload.Indexed()) RequireIntactContainer(payload.Checksum());
}

std::span<const uint8_t> OwnExtStream(const TLumStreams& payload) {
    for (const TLumStreams::TEntry& entry : payload.Entries())
        if (entry.name == kExtStreamName) return entry.data;
    return {};
}

TGamePlaces OwnGamePlaces(const TLumStreams& payload) {
    std::optional<TGamePlaces> places = FindGamePlaces(ParseExtSections(OwnExtStream(payload)));
    return places ? std::move(*places) : TGamePlaces{};
}

std::string CorePath(const std::wstring& directory) { return WidePath(directory); }

std::wstring PathShown(const std::string& corePath) {
    if (std::optional<std::wstring> wide = WidePathToUtf16(corePath)) return *wide;
    return Cp1250ToUtf16(corePath);
}

TRunEnd RunOwnPayload(TLumStreams& payload, const std::string& gamePath, TProgress& progress) {
    try {
        // A large payload was read at start-up only as far as HEAD: the rest
        // is checked whole before anything is read from it or touched. A
        // damaged payload (or the file that cannot be read) is a damaged
        // payload here as at start-up.
        if (!payload.Indexed()) {
            payload.Index();
            RequireIntactContainer(payload.Checksum());
        }
    } catch (...) {
        TRunEnd end;
        end.kind = TRunEndKind::Damaged;
        end.gameAsBefore = true;
        return end;
    }
    try {
        return EndOf(ApplyPatch(payload, gamePath, progress));
    } catch (...) {
        // The engine reports its own failures as an outcome; anything else
        // (memory, say) ends the run the same way.
        return TRunEnd{};
    }
}

}  // namespace lh::ui
