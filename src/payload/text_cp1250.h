// Windows-1250, the code page of the installer's Czech texts and of the
// payload's 8-bit file names: conversion to and from UTF-8 (lhpatch's
// terminal, file names on a UTF-8 file system), to UTF-16 (the Win32 W
// functions), and Windows' case-insensitive comparison of such names.
//
// One table holds the code page; nothing here looks at the system's own code
// page or locale, so the results are the same on every machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lh {

// Each byte is one Windows-1250 character; the five bytes the code page
// leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) become U+FFFD.
std::string Cp1250ToUtf8(std::string_view text);

// What stopped a conversion to Windows-1250.
struct TCodePageFault {
    size_t byteOffset = 0;   // where in the UTF-8 input the offending character starts
    std::string character;   // that character (UTF-8), or its first byte when malformed
    bool malformed = false;  // the input was not well-formed UTF-8 there
};

// The Windows-1250 bytes of UTF-8 text, or nothing when the text is not
// well-formed UTF-8 (overlong forms, surrogates and truncated sequences
// included) or holds a character the code page does not have; fault, when
// given, then says which character and where.
std::optional<std::string> Utf8ToCp1250(std::string_view text, TCodePageFault* fault = nullptr);

// A short description of a fault for messages, such as
// "character U+4E2D '\u4E2D' has no Windows-1250 form".
std::string DescribeCodePageFault(const TCodePageFault& fault);

// One wchar_t per character: every Windows-1250 character lies in the Basic
// Multilingual Plane, so on Windows this is the UTF-16 the W functions take.
// Undefined bytes become U+FFFD, as above.
std::wstring Cp1250ToUtf16(std::string_view text);

// The capital of a Windows-1250 letter (ASCII and the accented letters such
// as \xE8 c-caron to \xC8 C-caron); every other byte is returned unchanged.
// Windows compares file names after upper-casing them; the two letters
// without a capital in the code page (sharp s, and mu in Unicode's sense)
// stay as they are.
unsigned char Cp1250ToUpper(unsigned char c);

// True when a and b are the same name under Cp1250ToUpper.
bool Cp1250EqualNoCase(std::string_view a, std::string_view b);

}  // namespace lh
