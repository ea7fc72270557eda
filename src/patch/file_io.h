// The file layer: every file operation of the patch engine and the version
// check goes through here, on 8-bit paths of the system code page.
//
// Two backends: file_io_win32.cpp (CreateFileA and friends, the real one) and
// file_io_posix.cpp (for the native tool and tests). The POSIX backend turns
// backslashes into slashes and resolves each path component
// case-insensitively against what exists, since game directories come from
// Windows. Failures throw EFileError carrying the OS error code; the POSIX
// backend reports a missing file as kErrorFileNotFound like Windows does.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "payload/stream.h"

namespace lh {

// The Windows error code of an open that found no file (ERROR_FILE_NOT_FOUND).
inline constexpr uint32_t kErrorFileNotFound = 2;
// ERROR_PATH_NOT_FOUND: a directory on the way is missing.
inline constexpr uint32_t kErrorPathNotFound = 3;

class EFileError : public EStreamError {
public:
    // code is a Windows error code (the POSIX backend maps errno onto one).
    EFileError(const std::string& operation, const std::string& path, uint32_t code,
               const std::string& osText);

    uint32_t Code() const { return code_; }
    const std::string& Path() const { return path_; }

private:
    uint32_t code_;
    std::string path_;
};

enum class TFileAccess { Read, Write, ReadWrite };
// What other programs may do with the file while it is open.
enum class TFileShare { None, ReadWrite };
enum class TFileCreate { OpenExisting, CreateAlways };

// An open file with a position. Closed by the destructor (errors ignored) or
// by Close (errors thrown).
class TFileStream final : public TStream {
public:
    TFileStream(const std::string& path, TFileAccess access, TFileShare share,
                TFileCreate create);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;  // short write throws
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;

    // Makes the position the end of the file: cuts a longer file there,
    // extends a shorter one with zero bytes.
    void SetEndAtPosition();
    void Close();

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
// The file's attribute bits, or nothing when they cannot be read.
std::optional<uint32_t> GetFileAttrs(const std::string& path);
// False when the attributes could not be set.
bool SetFileAttrs(const std::string& path, uint32_t attrs);
// Renames a file; throws EFileError (also when from does not exist).
void RenameFile(const std::string& from, const std::string& to);
// Deletes a file; throws EFileError.
void DeleteFileAt(const std::string& path);
// Creates one directory; false on any failure (it exists, it is a drive, ...).
bool CreateDir(const std::string& path);

}  // namespace lh
