// The running executable's own payload: loading it into the container, and
// applying it to the game directory with a progress window.
//
// The windows never parse the payload or touch game files themselves; they
// only call through here and through the HEAD reader.
#pragma once

#include <string>

#include "base/stream.h"
#include "patch/patch_engine.h"
#include "payload/container.h"

namespace lh::ui {

// Opens the executable at exePath, finds the payload behind its last section
// and loads it into payload; the file is closed on return. Throws
// ECorruptFile or EStreamError (EFileError included) when the file cannot be
// read or the payload is damaged.
void LoadOwnPayload(const std::string& exePath, TLumStreams& payload);

// The version check and the DATA records against gameDirectory. Never
// throws: any failure is an installation error.
TPatchOutcome ApplyOwnPayload(const TLumStreams& payload, const std::string& gameDirectory,
                              TProgress& progress);

}  // namespace lh::ui
