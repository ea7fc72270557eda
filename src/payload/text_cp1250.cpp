#include "payload/text_cp1250.h"

#include <cstdint>
#include <type_traits>

namespace lh {
namespace {

// Code points of the bytes 0x80..0xFF. Generated with Python:
//   [ord(c) for c in bytes(range(128, 256)).decode("cp1250", errors="replace")]
// clang-format off
constexpr uint16_t kHigh[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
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
// clang-format on

constexpr uint32_t kReplacement = 0xFFFD;

uint32_t CodePointOf(unsigned char b) { return b < 0x80 ? b : kHigh[b - 0x80]; }

void PutUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The next code point of well-formed UTF-8 at text[i], advancing i; nothing
// for a malformed sequence.
std::optional<uint32_t> NextCodePoint(std::string_view text, size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    size_t extra;
    uint32_t cp;
    uint32_t least;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07u, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (extra >= text.size() - i) return std::nullopt;
    for (size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += extra + 1;
    return cp;
}

}  // namespace

std::string Cp1250ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) PutUtf8(out, CodePointOf(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> Utf8ToCp1250(std::string_view text, TCodePageFault* fault) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        const std::optional<uint32_t> cp = NextCodePoint(text, i);
        if (!cp) {
            if (fault) *fault = {start, std::string(text.substr(start, 1)), true};
            return std::nullopt;
        }
        if (*cp < 0x80) {
            out += static_cast<char>(*cp);
            continue;
        }
        // U+FFFD stands for the undefined bytes and has no byte of its own.
        size_t k = 0;
        while (*cp != kReplacement && k < 128 && kHigh[k] != *cp) ++k;
        if (*cp == kReplacement || k == 128) {
            if (fault) *fault = {start, std::string(text.substr(start, i - start)), false};
            return std::nullopt;
        }
        out += static_cast<char>(0x80 + k);
    }
    return out;
}

namespace {

// Upper-case hex of value, at least digits long. Written out by hand: the
// installer links this file, and a printf would bring its whole formatter.
std::string HexDigits(uint32_t value, int digits) {
    std::string out;
    while (digits-- > 0 || value != 0) {
        out.insert(out.begin(), "0123456789ABCDEF"[value & 0xF]);
        value >>= 4;
    }
    return out;
}

}  // namespace

std::string DescribeCodePageFault(const TCodePageFault& fault) {
    if (fault.malformed) {
        const auto byte =
            fault.character.empty() ? 0u : static_cast<unsigned char>(fault.character[0]);
        return "malformed UTF-8 (byte 0x" + HexDigits(byte, 2) + ")";
    }
    size_t i = 0;
    const uint32_t cp = NextCodePoint(fault.character, i).value_or(kReplacement);
    return "character U+" + HexDigits(cp, 4) + " '" + fault.character +
           "' has no Windows-1250 form";
}

std::wstring Cp1250ToUtf16(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) out += static_cast<wchar_t>(CodePointOf(static_cast<unsigned char>(c)));
    return out;
}

namespace {

// Windows' code point of a byte for names: the undefined bytes stand for the
// C1 controls of the same number.
uint32_t NameCodePointOf(unsigned char b) {
    const uint32_t cp = CodePointOf(b);
    return cp == kReplacement ? b : cp;
}

// The byte of a code unit under NameCodePointOf, or -1. The escape character
// itself has none: it is always written escaped.
int NameByteOf(uint32_t unit) {
    if (unit == static_cast<unsigned char>(kCp1250Escape)) return -1;
    if (unit < 0x80) return static_cast<int>(unit);
    for (int k = 0; k < 128; ++k) {
        if (NameCodePointOf(static_cast<unsigned char>(0x80 + k)) == unit) return 0x80 + k;
    }
    return -1;
}

// Upper-case digits only: one spelling per text.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void PutEscaped(std::string& out, uint32_t unit) {
    const int byte = NameByteOf(unit);
    if (byte >= 0) {
        out += static_cast<char>(byte);
        return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kCp1250Escape;
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

}  // namespace

std::string Utf16ToCp1250Escaped(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(c));
        if (unit > 0xFFFF) {
            const uint32_t v = unit - 0x10000;
            PutEscaped(out, 0xD800 + (v >> 10));
            PutEscaped(out, 0xDC00 + (v & 0x3FF));
        } else {
            PutEscaped(out, unit);
        }
    }
    return out;
}

std::optional<std::wstring> Cp1250EscapedToUtf16(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != kCp1250Escape) {
            out += static_cast<wchar_t>(NameCodePointOf(static_cast<unsigned char>(text[i])));
            continue;
        }
        if (text.size() - i < 5) return std::nullopt;
        uint32_t unit = 0;
        for (size_t k = 1; k <= 4; ++k) {
            const int digit = HexValue(text[i + k]);
            if (digit < 0) return std::nullopt;
            unit = (unit << 4) | static_cast<uint32_t>(digit);
        }
        if (NameByteOf(unit) >= 0) return std::nullopt;
        out += static_cast<wchar_t>(unit);
        i += 4;
    }
    return out;
}

unsigned char Cp1250ToUpper(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    if (c < 0x80) return c;
    // clang-format off
    switch (c) {
    // The letters whose capitals lie elsewhere in the code page. Checked with
    // Python: bytes([b]).decode("cp1250").upper().encode("cp1250").
    case 0x9A: case 0x9C: case 0x9D: case 0x9E: case 0x9F:  // s t z z with caron or acute
        return static_cast<unsigned char>(c - 0x10);
    case 0xB3: return 0xA3;  // l with stroke
    case 0xB9: return 0xA5;  // a with ogonek
    case 0xBA: return 0xAA;  // s with cedilla
    case 0xBE: return 0xBC;  // l with caron
    case 0xBF: return 0xAF;  // z with dot above
    case 0xF7: return c;     // the division sign sits among the small letters
    default: break;
    }
    // clang-format on
    if (c >= 0xE0 && c <= 0xFE) return static_cast<unsigned char>(c - 0x20);
    return c;
}

bool Cp1250EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Cp1250ToUpper(static_cast<unsigned char>(a[i])) !=
            Cp1250ToUpper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace lh
