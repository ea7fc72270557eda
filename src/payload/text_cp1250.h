// Windows-1250, the code page of the installer's Czech texts and of the
// payload's 8-bit file names: conversion to and from UTF-8 (lhpatch's
// terminal, file names on a UTF-8 file system), to UTF-16 (the Win32 W
// functions), a lossless 8-bit form of any UTF-16 text that keeps Windows-1250
// bytes as they are (the installer's paths), and Windows' case-insensitive
// comparison of such names.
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

// ---- Windows-1250 with escapes ------------------------------------------
//
// An 8-bit form of any UTF-16 text: each code unit that Windows-1250 has is
// its byte, every other one (and the escape character itself) is
// kCp1250Escape followed by its four upper-case hex digits ("\x1B" "65E5" for
// U+65E5). The escape is a control character,
// which no Windows file name and no payload name holds, so a game directory
// in this form followed by a payload name (plain Windows-1250) is still this
// form, and cutting it at a backslash never splits an escape.
//
// Unlike Cp1250ToUtf16, the five undefined bytes stand for U+0081, U+0083,
// U+0088, U+0090 and U+0098, as in Windows' own table for the code page: a
// name holding one reaches the file that the ANSI functions of a Czech
// Windows would reach.

inline constexpr char kCp1250Escape = '\x1B';

// Never fails. A wchar_t above 0xFFFF (only where wchar_t is 32 bits wide)
// is written as its two UTF-16 surrogates.
std::string Utf16ToCp1250Escaped(std::wstring_view text);

// The UTF-16 code units, one per wchar_t; nothing when an escape is not
// followed by four hex digits or stands for a code unit that has a byte (each
// text has one spelling, and an escape can never make a backslash, a colon or
// any other character of the code page).
std::optional<std::wstring> Cp1250EscapedToUtf16(std::string_view text);

// The capital of a Windows-1250 letter (ASCII and the accented letters such
// as \xE8 c-caron to \xC8 C-caron); every other byte is returned unchanged.
// Windows compares file names after upper-casing them; the two letters
// without a capital in the code page (sharp s, and mu in Unicode's sense)
// stay as they are.
unsigned char Cp1250ToUpper(unsigned char c);

// True when a and b are the same name under Cp1250ToUpper.
bool Cp1250EqualNoCase(std::string_view a, std::string_view b);

}  // namespace lh
