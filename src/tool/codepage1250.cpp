/*
 * Converts UTF-8 to Windows-1250 one character at a time and looks up single code points in either
 * direction. Both directions read the same table, so they cannot disagree. A conversion decodes a
 * character, then searches the table for its byte, and stops at the first character that fails
 * either step, giving no partial result. The fault it fills in carries enough to word a message
 * later without the input text.
 */
#include "tool/codepage1250.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace lh::tool {

namespace {

// Unicode code points of the bytes 0x80..0xFF; 0 marks an undefined byte.
// Generated with: python3 -c "for b in range(128,256): print(hex(ord(bytes([b]).decode('cp1250'))))"
// (undefined bytes raise there and were entered as 0).
constexpr std::array<uint16_t, 128> kHighHalf = {
    0x20AC, 0x0000, 0x201A, 0x0000, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0000, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0000, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0000, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// ASCII maps to itself; above it the index in the table gives the byte: U+0160 stands at index 10,
// so it becomes 0x8A.
std::optional<char> EncodeCodePoint(uint32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    for (size_t i = 0; i < kHighHalf.size(); ++i) {
        if (kHighHalf[i] != 0 && kHighHalf[i] == cp) return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}

// Decodes one UTF-8 character at text[pos]; returns its length, 0 when malformed
// (overlong forms, surrogates and values past U+10FFFF count as malformed).
size_t DecodeUtf8(std::string_view text, size_t pos, uint32_t& cp) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed. pos must lie
    // inside text, as its byte is read unchecked.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(pos);
    size_t length;
    uint32_t minimum;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    // Compares with what is left, so a character cut off at the end is refused before the loop
    // reads past it.
    if (length > text.size() - pos) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        cp = (cp << 6) | (byte(pos + i) & 0x3Fu);
    }
    // C0 80, for one, decodes to 0, below the minimum 0x80 of its length, and is refused as
    // overlong.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::optional<std::string> Utf8ToCp1250(std::string_view utf8, TCodePageFault* fault) {
    std::string out;
    // A character takes at least one byte in UTF-8 and exactly one here, so the result never
    // outgrows this.
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        uint32_t cp = 0;
        const size_t length = DecodeUtf8(utf8, pos, cp);
        if (length == 0) {
            // Only the lead byte is kept, even when a later byte broke the sequence.
            if (fault) *fault = {pos, std::string(utf8.substr(pos, 1)), true};
            return std::nullopt;
        }
        const std::optional<char> c = EncodeCodePoint(cp);
        if (!c) {
            if (fault) *fault = {pos, std::string(utf8.substr(pos, length)), false};
            return std::nullopt;
        }
        out += *c;
        pos += length;
    }
    return out;
}

uint32_t Cp1250CodePoint(uint8_t byte) {
    return byte < 0x80 ? byte : kHighHalf[byte - 0x80u];
}

std::optional<char> CodePointToCp1250(uint32_t codePoint) { return EncodeCodePoint(codePoint); }

// Needs a non-empty character, as Utf8ToCp1250 leaves it. The length from DecodeUtf8 can be
// ignored because a character not marked malformed has already decoded once.
std::string DescribeCodePageFault(const TCodePageFault& fault) {
    if (fault.malformed) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<uint8_t>(fault.character[0]));
        return std::string("malformed UTF-8 (byte ") + hex + ")";
    }
    uint32_t cp = 0;
    DecodeUtf8(fault.character, 0, cp);
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    return std::string("character ") + code + " '" + fault.character +
           "' has no Windows-1250 form";
}

}  // namespace lh::tool
