#include "ui/own_payload.h"

#include <exception>

#include "patch/file_io.h"
#include "payload/pe_image.h"

namespace lh::ui {

void LoadOwnPayload(const std::string& exePath, TLumStreams& payload) {
    TFileStream exe(exePath, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
    LocatePayload(exe);
    payload.LoadFromStream(exe);
}

TPatchOutcome ApplyOwnPayload(const TLumStreams& payload, const std::string& gameDirectory,
                              TProgress& progress) {
    try {
        return ApplyPatch(payload, gameDirectory, progress).outcome;
    } catch (const std::exception&) {
        // The engine reports its own failures as an outcome; anything else
        // (memory, say) ends the run the same way.
        return TPatchOutcome::InstallError;
    }
}

}  // namespace lh::ui
