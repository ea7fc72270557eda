// How lhpatch shows file names: a path is the game directory as the user gave
// it, in the system's own encoding (UTF-8 on Linux, the ANSI code page on
// Windows), followed by a payload name in Windows-1250 bytes. lhpatch prints
// UTF-8, so each part is converted from what it is.
#pragma once

#include <string>

namespace lh::tool {

// text with every occurrence of gameDir kept as the system's encoding
// (converted from the ANSI code page on Windows) and everything else taken
// as Windows-1250, all as UTF-8, its backslashes shown as slashes where the
// system's separator is the slash. On Windows the payload names reach the file
// system through the ANSI functions too, so there the whole text is taken in
// the ANSI code page.
// Control characters (C0, DEL, C1) are shown as \xHH: a name from a damaged
// payload cannot send the terminal an escape sequence.
std::string ShowPath(const std::string& text, const std::string& gameDir);
// A payload name (Windows-1250) as UTF-8, its control characters escaped as
// ShowPath's are.
std::string ShowName(const std::string& name);

}  // namespace lh::tool
