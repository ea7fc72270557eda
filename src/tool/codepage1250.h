// Conversion of UTF-8 text (Linux file names, the project file) into the
// 8-bit Windows-1250 code page the installer's strings and file names use.
// Explicit table, never the system's locale. The way back, for messages, is
// Cp1250ToUtf8 (text_cp1250.h), included here.
//
// Never guesses: a character the code page cannot express, or malformed
// UTF-8, is reported to the caller instead of being replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tool/text_cp1250.h"

namespace lh::tool {

// What went wrong in a conversion to Windows-1250.
struct TCodePageFault {
    size_t byteOffset;     // where in the UTF-8 input the offending character starts
    std::string character; // the character itself (UTF-8), or its bytes when malformed
    bool malformed;        // the input was not valid UTF-8 there
};

// Converts UTF-8 to Windows-1250. On failure returns nothing and, when fault
// is given, fills it with the first offending character.
std::optional<std::string> Utf8ToCp1250(std::string_view utf8, TCodePageFault* fault = nullptr);

// The Unicode value of one Windows-1250 byte (0 for the five undefined ones),
// and the byte of a Unicode value, if the code page has one.
uint32_t Cp1250CodePoint(uint8_t byte);
std::optional<char> CodePointToCp1250(uint32_t codePoint);

// A short description of a fault for messages, such as
// "character U+4E2D '中' has no Windows-1250 form".
std::string DescribeCodePageFault(const TCodePageFault& fault);

}  // namespace lh::tool
