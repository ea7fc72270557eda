#include <windows.h>

#include "ui/registry_win32.h"

#include <algorithm>
#include <vector>

#include "payload/text_cp1250.h"

namespace lh::ui {
namespace {

constexpr size_t kMaxValueName = 255;

class TKey {
public:
    TKey() = default;
    ~TKey() {
        if (key_ != nullptr) RegCloseKey(key_);
    }
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

TRegistryLocation SplitRegistryLocation(const std::string& location) {
    const size_t slash = location.rfind('\\');
    const size_t keyLength = slash == std::string::npos ? 0 : slash;
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t nameLength = std::min(location.size() - nameStart, kMaxValueName);
    return {std::string(location.data(), keyLength),
            std::string(location.data() + nameStart, nameLength)};
}

std::wstring ReadRegString(HKEY root, const std::string& keyPath, const std::string& valueName,
                           const std::wstring& def) {
    const char* path = keyPath.c_str();
    if (*path == '\\') ++path;
    const std::wstring widePath = Cp1250ToUtf16(path);
    const std::wstring wideName = Cp1250ToUtf16(valueName);
    TKey key;
    // An empty subkey name opens the root again, with its own handle.
    if (RegOpenKeyExW(root, widePath.c_str(), 0, KEY_ALL_ACCESS, key.Out()) != ERROR_SUCCESS)
        return def;

    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return def;
    }
    if (size == 0) return {};
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        throw ERegistryError("Invalid data type for '" + valueName + "'");
    }
    // The value may change between the two queries; ask again while it grows.
    // The size is in bytes and may be odd: a last half character is dropped.
    std::vector<wchar_t> data;
    LONG rc = ERROR_MORE_DATA;
    while (rc == ERROR_MORE_DATA) {
        data.resize(size / sizeof(wchar_t) + 1);
        size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        rc = RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &size);
    }
    if (rc != ERROR_SUCCESS) return def;
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        throw ERegistryError("Invalid data type for '" + valueName + "'");
    }
    std::wstring text(data.data(), std::min<size_t>(size / sizeof(wchar_t), data.size()));
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

}  // namespace lh::ui
