// The installer's state: what the windows share, in one object made at
// program entry and handed to the windows that read or change it. There are
// no globals; what only one window needs (the main window's button flags, say)
// stays in that window.
//
// It never touches a window or a game file: the windows fill it in, and the
// patch run reads it.
#pragma once

#include <string>

#include "payload/container.h"
#include "payload/game_places.h"

namespace lh::ui {

struct TInstallerState {
    // The running executable's payload, loaded at start-up.
    TLumStreams payload;
    // HEAD's path mode: the path window asks for the game directory;
    // otherwise the registry names it.
    bool askForPath = false;
    // HEAD's path (Windows-1250): the registry location ("key\value") or the
    // directory the path window first offers. Each Install in the path mode
    // uses it up, and so does a registry lookup that fails (see TMainWindow).
    std::string location;
    // The EXT stream's places, read before HEAD's location in the registry
    // mode, and whether the path window opens when none holds a directory.
    // Empty for a payload without them.
    TGamePlaces places;
    // Where the patch goes, as Windows gave it (typed, chosen or read from
    // the registry); the patch run hands it to the core in the file layer's
    // wide form, so no character of it is lost. It stays after a run that
    // gave the player another choice.
    std::wstring gameDirectory;
    // The game directory came from the path window (the path mode, or the
    // registry mode's window when nothing was found): a refusal opens it
    // again for another choice.
    bool directoryTyped = false;
};

}  // namespace lh::ui
