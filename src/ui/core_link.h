// Where the windows meet the portable core: loading the payload of the
// running executable into the container, and running the patch engine with
// the progress window.
//
// The windows never parse the payload or touch game files themselves; they
// only call through here.
#pragma once

#include <string>

#include "payload/lum_stream_col.h"
#include "payload/stream.h"

namespace lh::ui {

// Reads the executable at exePath, finds the payload behind its last section
// and loads it into fs. Throws ECorruptFile or EStreamError (EFileError
// included) when the file cannot be read or the payload is damaged.
void LoadOwnPayload(const std::string& exePath, TLumStreams& fs);

// Copies the stream called name into dest and rewinds dest; an absent name
// leaves dest untouched.
void CopyPayloadStream(const TLumStreams& fs, const std::string& name, TMemoryStream& dest);

// What the progress window offers the patch run.
class TPatchProgress {
public:
    virtual void ShowCurrentFile(const std::string& path) = 0;
    virtual void ShowPercent(int value) = 0;

protected:
    ~TPatchProgress() = default;
};

enum class TPatchOutcome {
    Unsupported,  // the version check refused the installed game; nothing changed
    Success,
    Failed,  // a record could not be applied; files done so far stay done
};

// Runs the version check and then the DATA records against gamePath, through
// workStream. Never throws.
TPatchOutcome RunPatch(const TLumStreams& fs, TMemoryStream& workStream,
                       const std::string& gamePath, TPatchProgress& progress);

}  // namespace lh::ui
