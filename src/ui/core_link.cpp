#include "ui/core_link.h"

#include <exception>

#include "patch/file_io.h"
#include "payload/pe_image.h"

namespace lh::ui {

void LoadOwnPayload(const std::string& exePath, TLumStreams& fs) {
    TFileStream exe(exePath, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
    LocatePayload(exe);
    fs.LoadFromStream(exe);
}

TPatchOutcome RunPatchRun(const TLumStreams& fs, const std::string& gamePath, TProgress& progress) {
    try {
        return ApplyPatch(fs, gamePath, progress).outcome;
    } catch (const std::exception&) {
        // The engine reports its own failures as an outcome; anything else
        // (memory, say) ends the run the same way.
        return TPatchOutcome::InstallError;
    }
}

}  // namespace lh::ui
