// The running executable's own payload: loading it into the container, and
// running it against the game directory, with what the run came to as the
// windows tell it.
//
// The windows never parse the payload or touch game files themselves; they
// only call through here and through the HEAD reader. Paths reach the core in
// the file layer's wide form (patch/file_io.h): the game directory keeps
// every character Windows gave, and the payload's Windows-1250 names are read
// as such on every Windows language.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/stream.h"
#include "patch/patch_engine.h"
#include "payload/container.h"
#include "payload/game_places.h"

namespace lh::ui {

// Opens the executable at exePath, finds the payload behind its last section
// and loads it into payload (TLumStreams::Open): a small one whole, the file
// then closed; of a large one HEAD, the file kept open for the run. Throws
// ECorruptFile or EStreamError (EFileError included) when the file cannot be
// read or the payload is damaged (its checksum, when it has one, included).
void LoadOwnPayload(const std::wstring& exePath, TLumStreams& payload);

// The payload's EXT stream, empty when it has none: the one place the
// installer takes it from. A view into the payload's block.
std::span<const uint8_t> OwnExtStream(const TLumStreams& payload);

// The places to look for the game that the EXT stream names, or none.
// Throws ECorruptFile for a damaged EXT stream or REGL section.
TGamePlaces OwnGamePlaces(const TLumStreams& payload);

// A directory as the core takes it (the wide form), and a path of the core's
// as the player reads it.
std::string CorePath(const std::wstring& directory);
std::wstring PathShown(const std::string& corePath);

// How a run ended, for the player.
enum class TRunEndKind {
    Patched,
    Refused,  // the game is not the version the patch is for
    InUse,    // another program holds a game file: the check or the run stopped at it
    InstallError,
    // The payload is damaged behind HEAD (found when the run read it through,
    // before the first write): the game is untouched.
    Damaged,
};

struct TRunEnd {
    TRunEndKind kind = TRunEndKind::InstallError;
    // For InUse and InstallError: the game is as it was before the run,
    // because the stop came before the first write or the engine put back
    // what had been written. False when putting it back failed too.
    bool gameAsBefore = false;
    // For InUse: the file, as the core names it.
    std::string path;
};

// The whole payload read through and checked (TLumStreams::Index) when it
// has not been, then the version check and the DATA records against gamePath
// (the wide form), with the progress calls of the engine, classed for the
// windows. Never throws: any other failure is an installation error.
TRunEnd RunOwnPayload(TLumStreams& payload, const std::string& gamePath, TProgress& progress);

}  // namespace lh::ui
