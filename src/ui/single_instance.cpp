#include <windows.h>

#include "ui/single_instance.h"

#include "ui/win_base.h"

namespace lh::ui {
namespace {

std::wstring Hex(uint32_t value) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text(8, L'0');
    for (size_t i = 0; i < 8; ++i) text[7 - i] = kDigits[(value >> (4 * i)) & 0xF];
    return text;
}

// The identity of the executable's file, as text for object names (no
// backslash, which a mutex name only takes after its namespace).
std::wstring FileIdentity() {
    const std::wstring path = ExecutablePath();
    HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        const BOOL ok = GetFileInformationByHandle(file, &info);
        CloseHandle(file);
        if (ok && (info.nFileIndexHigh != 0 || info.nFileIndexLow != 0)) {
            return Hex(info.dwVolumeSerialNumber) + Hex(info.nFileIndexHigh) +
                   Hex(info.nFileIndexLow);
        }
    }
    // No index: the path, in upper case as the file system compares it, as a
    // 64-bit FNV-1a hash.
    std::wstring upper = path;
    if (!upper.empty()) CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    uint64_t hash = 14695981039346656037u;
    for (const wchar_t c : upper) {
        hash = (hash ^ static_cast<uint16_t>(c)) * 1099511628211u;
    }
    return L"P" + Hex(static_cast<uint32_t>(hash >> 32)) + Hex(static_cast<uint32_t>(hash));
}

struct TSearch {
    const wchar_t* property;
    HWND main;
};

BOOL CALLBACK FindMarked(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<TSearch*>(param);
    if (GetPropW(window, search->property) == nullptr) return TRUE;
    search->main = window;
    return FALSE;
}

struct TFront {
    DWORD process;
    HWND front;
};

// Top-level windows come in z order, the topmost first.
BOOL CALLBACK FindFront(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<TFront*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search->process || !IsWindowVisible(window)) return TRUE;
    search->front = window;
    return FALSE;
}

}  // namespace

TSingleInstance::TSingleInstance() : name_(L"LhPatchInstaller-" + FileIdentity()) {
    // The session's namespace: the window to bring forward is on this desktop.
    mutex_ = CreateMutexW(nullptr, FALSE, (L"Local\\" + name_).c_str());
    other_ = mutex_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
}

TSingleInstance::~TSingleInstance() {
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

void TSingleInstance::ShowOther() const {
    TSearch search{name_.c_str(), nullptr};
    EnumWindows(FindMarked, reinterpret_cast<LPARAM>(&search));
    if (search.main == nullptr) return;
    // The window in front of the other start's windows: a box or a
    // secondary window lies above the main one and takes the activation.
    TFront front{0, nullptr};
    GetWindowThreadProcessId(search.main, &front.process);
    EnumWindows(FindFront, reinterpret_cast<LPARAM>(&front));
    SetForegroundWindow(front.front != nullptr ? front.front : search.main);
}

void TSingleInstance::MarkMainWindow(HWND window) const {
    SetPropW(window, name_.c_str(), reinterpret_cast<HANDLE>(1));
}

}  // namespace lh::ui
