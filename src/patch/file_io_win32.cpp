// Win32 backend of the file layer: the wide (W) functions, on paths turned
// into UTF-16 here. A path in the wide form (file_io.h) is Windows-1250 with
// escapes, read with the one table of payload/text_cp1250.h, so the payload's
// names mean the same on every Windows language; any other path is read in
// the system's ANSI code page, as the ANSI functions would read it. The only
// file of the core library that sees <windows.h>.
#include <windows.h>

#include "patch/file_io.h"

namespace lh {
namespace {

// The path as the W functions take it. False for a wide-form path with a
// malformed escape: no such name exists, so the call fails the way an
// invalid name does (the last error set to ERROR_INVALID_NAME).
bool ToUtf16(const std::string& path, std::wstring& wide) {
    if (IsWidePath(path)) {
        std::optional<std::wstring> decoded = WidePathToUtf16(path);
        if (!decoded) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        wide = std::move(*decoded);
        return true;
    }
    wide.clear();
    if (path.empty()) return true;
    // The ANSI functions stop at a NUL byte, and so does the wide string's c_str.
    const int length = static_cast<int>(path.size() < 0x7FFFFFFF ? path.size() : 0x7FFFFFFF);
    const int n = MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    if (n <= 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    wide.resize(static_cast<size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, path.data(), length, wide.data(), n);
    return true;
}

// A path for a function that reports failure as its result, not by throwing:
// empty for a path that has no UTF-16 form, which every W function refuses.
std::wstring Utf16OrNothing(const std::string& path) {
    std::wstring wide;
    return ToUtf16(path, wide) ? wide : std::wstring();
}

std::string SystemText(DWORD code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string s = n != 0 && text != nullptr ? std::string(text, n) : "system error";
    if (text != nullptr) LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

[[noreturn]] void Fail(const char* operation, const std::string& path, DWORD code) {
    throw EFileError(operation, path, static_cast<uint32_t>(code), SystemText(code));
}

[[noreturn]] void FailLast(const char* operation, const std::string& path) {
    Fail(operation, path, GetLastError());
}

HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// ReadFile and WriteFile take a DWORD count; larger requests go in pieces.
constexpr size_t kMaxChunk = 1u << 30;

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileAccess access, TFileShare share,
                         TFileCreate create)
    : path_(path), handle_(0) {
    DWORD desired = GENERIC_READ;
    if (access == TFileAccess::Write) desired = GENERIC_WRITE;
    if (access == TFileAccess::ReadWrite) desired = GENERIC_READ | GENERIC_WRITE;
    const DWORD shareMode = share == TFileShare::None ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const DWORD disposition = create == TFileCreate::CreateAlways ? CREATE_ALWAYS : OPEN_EXISTING;
    std::wstring wide;
    if (!ToUtf16(path, wide)) FailLast("open", path);
    HANDLE h = CreateFileW(wide.c_str(), desired, shareMode, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) FailLast("open", path);
    handle_ = reinterpret_cast<intptr_t>(h);
    open_ = true;
}

TFileStream::~TFileStream() {
    if (open_) CloseHandle(H(handle_));
}

size_t TFileStream::Read(void* buffer, size_t count) {
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t want = count - done < kMaxChunk ? count - done : kMaxChunk;
        DWORD got = 0;
        if (!ReadFile(H(handle_), p + done, static_cast<DWORD>(want), &got, nullptr)) {
            FailLast("read", path_);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

size_t TFileStream::ReadAt(int64_t offset, void* buffer, size_t count) {
    char* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t want = count - done < kMaxChunk ? count - done : kMaxChunk;
        const uint64_t at = static_cast<uint64_t>(offset) + done;
        // On a handle opened without FILE_FLAG_OVERLAPPED the offset in the
        // OVERLAPPED is where the read starts, and the call still waits.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!ReadFile(H(handle_), p + done, static_cast<DWORD>(want), &got, &where)) {
            // A read that starts at or behind the end reports it as an error.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            FailLast("read", path_);
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

void TFileStream::Write(const void* buffer, size_t count) {
    const char* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t want = count - done < kMaxChunk ? count - done : kMaxChunk;
        DWORD put = 0;
        if (!WriteFile(H(handle_), p + done, static_cast<DWORD>(want), &put, nullptr)) {
            FailLast("write", path_);
        }
        if (put == 0) Fail("write", path_, ERROR_DISK_FULL);
        done += put;
    }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    DWORD method = FILE_BEGIN;
    if (origin == TSeekOrigin::Current) method = FILE_CURRENT;
    if (origin == TSeekOrigin::End) method = FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER result;
    result.QuadPart = 0;
    if (!SetFilePointerEx(H(handle_), distance, &result, method)) FailLast("seek", path_);
    return result.QuadPart;
}

int64_t TFileStream::Size() {
    LARGE_INTEGER size;
    size.QuadPart = 0;
    if (!GetFileSizeEx(H(handle_), &size)) FailLast("size", path_);
    return size.QuadPart;
}

void TFileStream::SetEndAtPosition() {
    if (!SetEndOfFile(H(handle_))) FailLast("resize", path_);
}

void TFileStream::FlushToDisk() {
    if (!FlushFileBuffers(H(handle_))) FailLast("flush", path_);
}

bool TFileStream::SameFileAs(const TFileStream& other) const {
    BY_HANDLE_FILE_INFORMATION a;
    BY_HANDLE_FILE_INFORMATION b;
    return GetFileInformationByHandle(H(handle_), &a) &&
           GetFileInformationByHandle(H(other.handle_), &b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

void TFileStream::Close() {
    if (!open_) return;
    open_ = false;
    if (!CloseHandle(H(handle_))) FailLast("close", path_);
}

bool FileExists(const std::string& path) {
    const DWORD a = GetFileAttributesW(Utf16OrNothing(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& path) {
    const DWORD a = GetFileAttributesW(Utf16OrNothing(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<uint32_t> GetFileAttrs(const std::string& path) {
    const DWORD a = GetFileAttributesW(Utf16OrNothing(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return static_cast<uint32_t>(a);
}

bool SetFileAttrs(const std::string& path, uint32_t attrs) {
    // No attribute at all is spelt FILE_ATTRIBUTE_NORMAL; a bare 0 reaches the
    // file system as "leave them as they are" on some systems.
    const DWORD value = attrs == 0 ? FILE_ATTRIBUTE_NORMAL : static_cast<DWORD>(attrs);
    return SetFileAttributesW(Utf16OrNothing(path).c_str(), value) != 0;
}

void RenameFile(const std::string& from, const std::string& to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!ToUtf16(from, wideFrom) || !ToUtf16(to, wideTo)) FailLast("rename", from);
    if (!MoveFileW(wideFrom.c_str(), wideTo.c_str())) FailLast("rename", from);
}

void MoveFileOver(const std::string& from, const std::string& to) {
    std::wstring wideFrom;
    std::wstring wideTo;
    if (!ToUtf16(from, wideFrom) || !ToUtf16(to, wideTo)) FailLast("rename", from);
    if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        FailLast("rename", from);
}

void DeleteFileAt(const std::string& path) {
    std::wstring wide;
    if (!ToUtf16(path, wide) || !DeleteFileW(wide.c_str())) FailLast("delete", path);
}

bool CreateDir(const std::string& path) {
    return CreateDirectoryW(Utf16OrNothing(path).c_str(), nullptr) != 0;
}

bool RemoveDir(const std::string& path) {
    return RemoveDirectoryW(Utf16OrNothing(path).c_str()) != 0;
}

std::string SpelledOnDisk(const std::string& path) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(Utf16OrNothing(path).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return path;
    FindClose(h);
    // The name found, in the form of the path it is put back into: the wide
    // form's escaped Windows-1250, or the ANSI code page.
    std::string name;
    if (IsWidePath(path)) {
        name = Utf16ToCp1250Escaped(found.cFileName);
    } else {
        const int n =
            WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, nullptr, 0, nullptr, nullptr);
        if (n <= 1) return path;
        name.resize(static_cast<size_t>(n - 1));
        WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, name.data(), n, nullptr, nullptr);
    }
    const size_t cut = path.find_last_of("\\/:");
    return path.substr(0, cut == std::string::npos ? 0 : cut + 1) + name;
}

bool PathWithinLimits(const std::string& path) {
    std::wstring wide;
    if (!ToUtf16(path, wide)) return false;
    // The length with its terminator, also when it is more than a buffer holds.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    return n != 0 && n <= MAX_PATH;
}

std::optional<uint64_t> FreeDiskSpace(const std::string& dir) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(Utf16OrNothing(dir).c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(available.QuadPart);
}

bool CopyFileAttrs(const std::string& from, const std::string& to) {
    const DWORD a = GetFileAttributesW(Utf16OrNothing(from).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    // The bits SetFileAttributes takes; the others (directory, compressed,
    // ...) describe the file and are not set this way.
    constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return SetFileAttrs(to, a & kSettable);
}

}  // namespace lh
