// Writes the HEAD stream, the installer's window description, from a loaded
// project: path mode, caption, main picture, path, the Info and picture-button
// flags, the Install and Exit captions and rectangles, then the Info caption
// and rectangle when the Info button is shown, and with picture buttons the
// Info, Install and Exit pictures and the transparency flag. Counted strings
// carry Windows-1250 bytes; pictures are whole BMP files.
#pragma once

#include <cstdint>
#include <vector>

#include "build/project_file.h"

namespace lh::tool {

// The HEAD stream of a project. Throws EProjectError when a text is longer
// than a counted string holds (65535 bytes).
std::vector<uint8_t> WriteHeadStream(const TProject& project);

}  // namespace lh::tool
