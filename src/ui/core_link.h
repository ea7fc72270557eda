// Where the windows meet the portable core: loading the payload of the
// running executable into the container, and running the patch engine with
// the progress window.
//
// The windows never parse the payload or touch game files themselves; they
// only call through here.
#pragma once

#include <string>

#include "base/stream.h"
#include "patch/patch_engine.h"
#include "payload/container.h"

namespace lh::ui {

// Opens the executable at exePath, finds the payload behind its last section
// and loads it into fs; the file is closed on return. Throws ECorruptFile or
// EStreamError (EFileError included) when the file cannot be read or the
// payload is damaged.
void LoadOwnPayload(const std::string& exePath, TLumStreams& fs);

// The version check and the DATA records against gamePath. Never throws: any
// failure is an installation error.
TPatchOutcome RunPatchRun(const TLumStreams& fs, const std::string& gamePath, TProgress& progress);

}  // namespace lh::ui
