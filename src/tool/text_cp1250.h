// Windows-1250 to UTF-8, for printing the installer's Czech texts and the
// payload's 8-bit file names on a UTF-8 terminal.
#pragma once

#include <string>
#include <string_view>

namespace lh::tool {

// Each byte is one Windows-1250 character; the five bytes the code page
// leaves undefined become U+FFFD.
std::string Cp1250ToUtf8(std::string_view text);

}  // namespace lh::tool
