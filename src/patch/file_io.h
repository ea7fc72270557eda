// The file layer: every file operation of the patch engine and the version
// check goes through here, on 8-bit paths: in the system code page, or (on
// Windows) in the wide form below.
//
// Two backends: file_io_win32.cpp (CreateFileW and friends, the real one) and
// file_io_posix.cpp (for the native tool and tests). The POSIX backend turns
// backslashes into slashes and resolves each path component against what
// exists: the exact name first, then a scan of the directory under Windows'
// case rule for Windows-1250 names, then one that also takes UTF-8 names for
// their Windows-1250 form (a game copied to a UTF-8 file system); new names
// are created in UTF-8. A drive such as "C:" means nothing there and stays an ordinary
// name. Sharing modes have no POSIX equivalent and are not enforced; the
// read-only attribute is the owner's write bit. Failures throw EFileError
// carrying a Windows error code; the POSIX backend maps errno onto the same
// codes (a missing file is kErrorFileNotFound, a missing directory on the way
// kErrorPathNotFound), so the engine's decisions do not depend on the platform.
//
// Nothing here interprets file names: keeping paths inside the game directory
// is the engine's job.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/stream.h"
#include "payload/text_cp1250.h"

namespace lh {

// The Windows error code of an open that found no file (ERROR_FILE_NOT_FOUND).
inline constexpr uint32_t kErrorFileNotFound = 2;
// ERROR_PATH_NOT_FOUND: a directory on the way is missing.
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;       // ERROR_ACCESS_DENIED
inline constexpr uint32_t kErrorSharingViolation = 32;  // ERROR_SHARING_VIOLATION
inline constexpr uint32_t kErrorLockViolation = 33;     // ERROR_LOCK_VIOLATION
inline constexpr uint32_t kErrorHandleEof = 38;         // ERROR_HANDLE_EOF
inline constexpr uint32_t kErrorInvalidParameter = 87;  // ERROR_INVALID_PARAMETER
inline constexpr uint32_t kErrorDiskFull = 112;         // ERROR_DISK_FULL
inline constexpr uint32_t kErrorInvalidName = 123;      // ERROR_INVALID_NAME
inline constexpr uint32_t kErrorAlreadyExists = 183;    // ERROR_ALREADY_EXISTS
inline constexpr uint32_t kErrorFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE

// True for the errors of a file that another program holds: opened with too
// little sharing, or a locked region read or written.
inline bool IsFileInUse(uint32_t code) {
    return code == kErrorSharingViolation || code == kErrorLockViolation;
}

// ---- The wide path form (Win32) ------------------------------------------
//
// A path that starts with kWidePathMark is the mark followed by Windows-1250
// with escapes (payload/text_cp1250.h): the Win32 backend takes every
// Windows-1250 byte for its character and every escape for its UTF-16 code
// unit, whatever the system's code page. The engine puts payload names
// (Windows-1250, never holding a control character) behind the game directory
// and cuts paths only at backslashes, so every path it forms from a game
// directory in this form is in this form too: the payload's names are right
// on every Windows language, and a game directory keeps any character
// Windows allows. The installer gives its paths in this form. A path without
// the mark is in the system's ANSI code page, as lhpatch's command line gives
// it (the ANSI functions' reading). The POSIX backend does not know the form.
inline constexpr char kWidePathMark = '\x01';

inline std::string WidePath(std::wstring_view path) {
    return kWidePathMark + Utf16ToCp1250Escaped(path);
}
inline bool IsWidePath(std::string_view path) { return !path.empty() && path[0] == kWidePathMark; }
// The UTF-16 of a path in the wide form; nothing for a path without the mark
// or with a malformed escape.
inline std::optional<std::wstring> WidePathToUtf16(std::string_view path) {
    if (!IsWidePath(path)) return std::nullopt;
    return Cp1250EscapedToUtf16(path.substr(1));
}

class EFileError : public EStreamError {
public:
    // code is a Windows error code (the POSIX backend maps errno onto one).
    EFileError(const std::string& operation, const std::string& path, uint32_t code,
               const std::string& osText);

    uint32_t Code() const { return code_; }
    const std::string& Path() const { return path_; }
    const std::string& Operation() const { return operation_; }
    // The platform's own text for the code (English under Linux, the system
    // language under Windows).
    const std::string& OsText() const { return osText_; }

private:
    uint32_t code_;
    std::string path_;
    std::string operation_;
    std::string osText_;
};

enum class TFileAccess { Read, Write, ReadWrite };
// What other programs may do with the file while it is open.
enum class TFileShare { None, ReadWrite };
enum class TFileCreate { OpenExisting, CreateAlways };

// An open file with a position. Closed by the destructor (errors ignored) or
// by Close (errors thrown).
class TFileStream final : public TStream {
public:
    TFileStream(const std::string& path, TFileAccess access, TFileShare share, TFileCreate create);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;  // short write throws
    // Reads up to count bytes at offset, wherever the position stands (pread,
    // ReadFile with an offset); returns how many were read, fewer only where
    // the file ends. Afterwards the position is unspecified: Windows moves it
    // behind what was read, POSIX leaves it. Throws EFileError.
    size_t ReadAt(int64_t offset, void* buffer, size_t count);
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    // Makes the position the end of the file: cuts a longer file there,
    // extends a shorter one with zero bytes.
    void SetEndAtPosition();
    // Waits until what was written has reached the disk (fsync,
    // FlushFileBuffers); throws EFileError. The patch itself never calls it:
    // lhpatch's backups do, before the first game file is changed.
    void FlushToDisk();
    void Close();
    // True when both are open on the same file (the same inode, the same
    // volume and file index), whatever names led there; false also when
    // that cannot be told.
    bool SameFileAs(const TFileStream& other) const;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
    intptr_t handle_;  // HANDLE or file descriptor
    bool open_ = false;
};

inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrDirectory = 0x10;

// True only for an existing file that is not a directory.
bool FileExists(const std::string& path);
// True only for an existing directory.
bool DirectoryExists(const std::string& path);
// Opens the file for reading (existing only, reading and writing shared),
// returns its size and closes it. Throws EFileError when the file cannot be
// opened or its size cannot be read.
int64_t FileSizeOf(const std::string& path);
// The file's attribute bits, or nothing when they cannot be read.
std::optional<uint32_t> GetFileAttrs(const std::string& path);
// False when the attributes could not be set.
bool SetFileAttrs(const std::string& path, uint32_t attrs);
// Renames a file; throws EFileError (also when from does not exist, and when
// a file called to exists already: an existing name is never replaced).
void RenameFile(const std::string& from, const std::string& to);
// Renames a file over another one, replacing it in one step if it exists
// (rename, MoveFileEx with MOVEFILE_REPLACE_EXISTING), and waits until the
// rename has reached the disk; throws EFileError. For lhpatch restore's
// temp-and-rename writes; the patch engine never replaces a name.
void MoveFileOver(const std::string& from, const std::string& to);
// Deletes a file; throws EFileError.
void DeleteFileAt(const std::string& path);
// Creates one directory; false on any failure (it exists, it is a drive, ...).
bool CreateDir(const std::string& path);
// Removes one empty directory; false on any failure (missing, not empty, ...).
bool RemoveDir(const std::string& path);

// path with its last component as the file system spells the existing file
// (its case, and on POSIX the Windows-1250 form of a UTF-8 name), so that a
// file made anew under that name after this one was renamed away is spelt
// as it was. path itself when the file cannot be found.
std::string SpelledOnDisk(const std::string& path);
// Whether the system can hold a file at path: on Windows its full path
// within MAX_PATH (the W functions take no longer one without the long-path
// prefix), on POSIX the native path (the resolved one, Czech letters in
// UTF-8 taking two bytes) within PATH_MAX and each component within
// NAME_MAX bytes. False where an open or a rename would fail with
// kErrorFilenameTooLong.
bool PathWithinLimits(const std::string& path);
// The bytes the caller may still write on the volume that holds the
// directory dir (GetDiskFreeSpaceEx, statvfs), or nothing when the platform
// does not tell.
std::optional<uint64_t> FreeDiskSpace(const std::string& dir);
// Gives to the attributes from has: on Windows its attribute bits
// (read-only, hidden, system, archive, ...), on POSIX its permission bits.
// False when they could not be read or set. For a file made anew in place of
// one that was moved aside.
bool CopyFileAttrs(const std::string& from, const std::string& to);

// A seam for the tests: faults injected into the file layer, so that the
// engine's handling of a failure at any step can be tried without a disk
// that fails. While a hook is set, the POSIX backend asks it before each of
// these operations and, when it returns an error code other than 0, fails
// the operation with that code (EFileError, or false where the operation
// returns a bool) without doing it. The Win32 backend never asks: there the
// tests use real conditions (a file held by another process). Not for
// production use: the hook is one process-wide setting.
enum class TFileOp { Open, Read, Write, Resize, Rename, Delete, CreateDir, RemoveDir, SetAttrs };
using TFileFaultHook = std::function<uint32_t(TFileOp op, const std::string& path)>;
// Sets the hook (an empty one removes it).
void SetFileFaultHook(TFileFaultHook hook);
// Whether this backend asks the hook.
bool FileFaultHookHonoured();
// For the backends: the code the hook gives for op on path, 0 without a hook.
uint32_t InjectedFileFault(TFileOp op, const std::string& path);

}  // namespace lh
