#include <windows.h>

#include "ui/registry_win32.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "payload/text_cp1250.h"

namespace lh::ui {
namespace {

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

// The string value valueName under root\keyPath, opened with access: its
// text up to the first NUL ("" for zero-length data of any type), or def when
// the key cannot be opened or has no such value. Data of another type throws
// ERegistryError when typeError is set, and gives def otherwise.
std::wstring ReadString(HKEY root, std::string_view keyPath, std::string_view valueName,
                        REGSAM access, bool typeError, const std::wstring& def) {
    if (!keyPath.empty() && keyPath.front() == '\\') keyPath.remove_prefix(1);
    const std::wstring widePath = Cp1250ToUtf16(keyPath);
    const std::wstring wideName = Cp1250ToUtf16(valueName);
    TKey key;
    // An empty subkey name opens the root again, with its own handle.
    if (RegOpenKeyExW(root, widePath.c_str(), 0, access, key.Out()) != ERROR_SUCCESS) return def;

    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return def;
    }
    if (size == 0) return {};
    // The value may change between the two queries; ask again while it grows.
    // The size is in bytes and may be odd: a last half character is dropped.
    std::vector<wchar_t> data;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        LONG rc = ERROR_MORE_DATA;
        while (rc == ERROR_MORE_DATA) {
            data.resize(size / sizeof(wchar_t) + 1);
            size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            rc = RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
        }
        if (rc != ERROR_SUCCESS) return def;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        if (typeError)
            throw ERegistryError("Invalid data type for '" + std::string(valueName) + "'");
        return def;
    }
    std::wstring text(data.data(), std::min<size_t>(size / sizeof(wchar_t), data.size()));
    const size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

HKEY RootKey(TRegistryRoot root) {
    return root == TRegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

}  // namespace

std::wstring ReadRegString(HKEY root, std::string_view keyPath, std::string_view valueName,
                           const std::wstring& def) {
    return ReadString(root, keyPath, valueName, KEY_ALL_ACCESS, true, def);
}

std::wstring ReadRegistry(const TRegistryRead& read) {
    const REGSAM view = read.view == TRegistryView::Bits64   ? KEY_WOW64_64KEY
                        : read.view == TRegistryView::Bits32 ? KEY_WOW64_32KEY
                                                             : 0;
    return ReadString(RootKey(read.root), read.keyPath, read.valueName,
                      read.fromHead ? KEY_ALL_ACCESS : KEY_QUERY_VALUE | view, read.fromHead, L"");
}

std::wstring FindGameInRegistry(const std::vector<TRegistryPlace>& places,
                                const TRegistryLocation& head) {
    return FirstRegistryValue(places, head.keyPath, head.valueName, ReadRegistry);
}

}  // namespace lh::ui
