#include "toolbase/console_text.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include "payload/text_cp1250.h"

namespace lh::tool {

std::string ShowPath(const std::string& text, const std::string& gameDir) {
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

}  // namespace lh::tool
