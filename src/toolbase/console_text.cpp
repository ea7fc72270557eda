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
    if (gameDir.empty()) return Cp1250ToUtf8(text);
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find(gameDir, pos);
        if (at == std::string::npos) break;
        out += Cp1250ToUtf8(std::string_view(text).substr(pos, at - pos));
        out += gameDir;
        pos = at + gameDir.size();
    }
    return out + Cp1250ToUtf8(std::string_view(text).substr(pos));
#endif
}

}  // namespace lh::tool
