#include "toolbase/console_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "payload/text_cp1250.h"

namespace lh::tool {
namespace {

// UTF-8 text with its control characters (C0, DEL and C1, which a terminal
// may take for the start of an escape sequence) as \xHH, the code point's
// value: a name from a damaged payload cannot move the cursor or retitle the
// window.
std::string EscapeControls(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        unsigned code = 0x100;  // none
        if (b < 0x20 || b == 0x7F) {
            code = b;
        } else if (b == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) code = next;
        }
        if (code == 0x100) {
            if (!out.empty()) out += text[i];
            continue;
        }
        if (out.empty()) out.assign(text, 0, i);
        static const char kDigits[] = "0123456789ABCDEF";
        out += "\\x";
        out += kDigits[code >> 4];
        out += kDigits[code & 15];
        if (code >= 0x80) ++i;  // the second byte of the C1 character
    }
    return out.empty() ? text : out;
}

}  // namespace

std::string ShowName(const std::string& name) { return EscapeControls(Cp1250ToUtf8(name)); }

namespace {

std::string ShowPathUnescaped(const std::string& text, const std::string& gameDir) {
#ifdef _WIN32
    (void)gameDir;
    if (text.empty()) return text;
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return Cp1250ToUtf8(text);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    const int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return Cp1250ToUtf8(text);
    std::string out(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), m, nullptr, nullptr);
    return out;
#else
    // The payload's names separate their parts with backslashes, which the
    // file layer reads as slashes here: shown as this system writes paths.
    const auto name = [](std::string_view part) {
        std::string converted = Cp1250ToUtf8(part);
        for (char& c : converted)
            if (c == '\\') c = '/';
        return converted;
    };
    if (gameDir.empty()) return name(text);
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find(gameDir, pos);
        if (at == std::string::npos) break;
        out += name(std::string_view(text).substr(pos, at - pos));
        out += gameDir;
        pos = at + gameDir.size();
    }
    return out + name(std::string_view(text).substr(pos));
#endif
}

}  // namespace

std::string ShowPath(const std::string& text, const std::string& gameDir) {
    return EscapeControls(ShowPathUnescaped(text, gameDir));
}

}  // namespace lh::tool
