// Writes the HEAD stream, the installer's window description, from a loaded
// project: path mode, caption, main picture, path, the Info and picture-button
// flags, the Install and Exit captions and rectangles, then the Info caption
// and rectangle when the Info button is shown, and with picture buttons the
// Info, Install and Exit pictures and the transparency flag. Counted strings
// carry Windows-1250 bytes; pictures are whole BMP files. And the project's
// sections of the EXT stream.
#pragma once

#include <cstdint>
#include <vector>

#include "build/project_file.h"

namespace lh::tool {

// The HEAD stream of a project. Throws EProjectError when a text is longer
// than a counted string holds (65535 bytes).
std::vector<uint8_t> WriteHeadStream(const TProject& project);

// The body of an EXT section REGL (payload/game_places.h): the flags, the
// offered directory, the count and the places. Throws EProjectError for more
// than 65535 places or a text longer than a counted string holds.
std::vector<uint8_t> WriteGamePlaces(const TGamePlaces& places);

// The EXT sections a project's settings make, in their order: REGL when the
// project lists registry places or asks when none holds a directory.
// Empty when the project asks for none: HEAD alone says everything.
std::vector<uint8_t> WriteProjectSections(const TProject& project);

}  // namespace lh::tool
