// POSIX backend of the file layer, for the native lhpatch and the tests.
//
// Paths arrive in Windows form, their names 8-bit Windows-1250 bytes.
// Backslashes become slashes, then every component is looked up against what
// exists, in this order:
// 1. the exact bytes;
// 2. the first entry of the directory that is the same name under Windows'
//    case rule (ASCII and the Windows-1250 letters, Cp1250EqualNoCase): a game
//    installed from a Windows CD has names in any case, and the payload names
//    them as the Windows build saw them;
// 3. the first entry whose UTF-8 name, converted to Windows-1250, is the same
//    name under that rule: a game copied to a UTF-8 file system carries its
//    Czech names in UTF-8, while the payload still has the Windows bytes.
// A component that matches nothing is taken in its UTF-8 form (ASCII stays as
// it is), and so is everything after it, so a file the patch creates gets the
// name a UTF-8 system shows as the payload meant it, in the spelling it asked
// for.
//
// Differences from Windows, each on purpose:
// - Sharing modes do not exist here; a file another program holds open can
//   still be opened. The Windows build tests that behaviour.
// - The read-only attribute is the owner's write bit: setting it removes every
//   write bit, clearing it gives the owner's back. (As root the bit does not
//   stop a write; the engine clears the attribute before writing anyway.)
// - errno is mapped onto Windows error codes; ENOENT becomes "file not found"
//   when the directory exists and "path not found" when it does not, which is
//   what the engine's create-on-missing rule looks at.
#include "patch/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "payload/text_cp1250.h"

namespace lh {
namespace {

std::string ToSlashes(const std::string& path) {
    std::string s = path;
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool Exists(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

// The entry of dir that is the same name as name (rules 2 and 3 of the file
// comment, an entry found by rule 2 preferred), if any.
bool FindFolded(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    bool ok = false;
    while (const dirent* e = readdir(d)) {
        const std::string_view entry(e->d_name);
        if (Cp1250EqualNoCase(entry, name)) {
            found = e->d_name;
            ok = true;
            break;
        }
        if (ok) continue;  // a rule 3 match waits for a rule 2 one
        const std::optional<std::string> converted = Utf8ToCp1250(entry);
        if (converted && *converted != entry && Cp1250EqualNoCase(*converted, name)) {
            found = e->d_name;
            ok = true;
        }
    }
    closedir(d);
    return ok;
}

// The native path of a Windows-style path, each component matched as above.
std::string Resolve(const std::string& path) {
    std::string s = ToSlashes(path);
    // The common case, a name spelt as on disk, costs one lookup.
    if (Exists(s)) return s;
    // A name in a directory spelt as on disk (one made just before, as the
    // engine makes a name's directories level by level) costs one lookup
    // more and a scan of that directory, whatever its depth: the walk below
    // would give the same.
    const size_t slash = s.rfind('/');
    if (slash != std::string::npos && slash > 0 && slash + 1 < s.size()) {
        const std::string parent = s.substr(0, slash);
        const std::string comp = s.substr(slash + 1);
        if (comp != "." && comp != ".." && Exists(parent)) {
            std::string found;
            if (FindFolded(parent, comp, found)) return parent + '/' + found;
            return parent + '/' + Cp1250ToUtf8(comp);
        }
    }
    std::string out;
    size_t pos = 0;
    if (!s.empty() && s[0] == '/') {
        out = "/";
        pos = 1;
    }
    bool matching = true;
    while (pos <= s.size()) {
        size_t next = s.find('/', pos);
        if (next == std::string::npos) next = s.size();
        const std::string comp = s.substr(pos, next - pos);
        const bool last = next == s.size();
        if (comp == "." || comp == "..") {
            out += comp;
        } else if (!comp.empty()) {
            std::string found;
            if (matching && !Exists(out + comp)) matching = FindFolded(out, comp, found);
            if (!matching) {
                out += Cp1250ToUtf8(comp);
            } else if (!found.empty()) {
                out += found;
            } else {
                out += comp;
            }
        }
        if (!last) out += '/';
        pos = next + 1;
    }
    return out;
}

std::string ParentOf(const std::string& native) {
    size_t end = native.size();
    while (end > 0 && native[end - 1] == '/') --end;
    const size_t slash = native.rfind('/', end == 0 ? 0 : end - 1);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return native.substr(0, slash);
}

bool IsDir(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t MapErrno(int err, const std::string& native) {
    switch (err) {
        case ENOENT:
            return IsDir(ParentOf(native)) ? kErrorFileNotFound : kErrorPathNotFound;
        case ENOTDIR:
            return kErrorPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kErrorAccessDenied;
        case ETXTBSY:
        case EBUSY:
            return kErrorSharingViolation;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kErrorDiskFull;
        case EEXIST:
            return kErrorAlreadyExists;
        case ENAMETOOLONG:
            return kErrorFilenameTooLong;
        case EINVAL:
            return kErrorInvalidParameter;
        default:
            return 31;  // ERROR_GEN_FAILURE
    }
}

[[noreturn]] void Fail(const char* operation, const std::string& path, const std::string& native,
                       int err) {
    throw EFileError(operation, path, MapErrno(err, native), std::strerror(err));
}

int Fd(intptr_t handle) { return static_cast<int>(handle); }

// A fault the tests inject (file_io.h), thrown as the operation's failure.
void FailIfInjected(TFileOp op, const char* operation, const std::string& path) {
    if (const uint32_t code = InjectedFileFault(op, path)) {
        throw EFileError(operation, path, code, "injected fault");
    }
}

}  // namespace

TFileStream::TFileStream(const std::string& path, TFileAccess access, TFileShare share,
                         TFileCreate create)
    : path_(path), handle_(-1) {
    (void)share;  // no sharing modes on POSIX, see the file comment
    FailIfInjected(TFileOp::Open, "open", path);
    const std::string native = Resolve(path);
    int flags = O_RDONLY;
    if (access == TFileAccess::Write) flags = O_WRONLY;
    if (access == TFileAccess::ReadWrite) flags = O_RDWR;
    if (create == TFileCreate::CreateAlways) flags |= O_CREAT | O_TRUNC;
    flags |= O_CLOEXEC;
    int fd;
    do {
        fd = open(native.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) Fail("open", path, native, errno);
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Windows refuses to open a directory as a file with "access denied".
        close(fd);
        throw EFileError("open", path, kErrorAccessDenied, "Is a directory");
    }
    handle_ = fd;
    open_ = true;
}

TFileStream::~TFileStream() {
    if (open_) close(Fd(handle_));
}

namespace {

// Reads until count bytes are in or the file ends; readSome(dest, want,
// done) is one read or pread call.
template <typename TReadSome>
size_t ReadFully(const std::string& path, uint8_t* p, size_t count, TReadSome&& readSome) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = readSome(p + done, count - done, done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("read", path, path, errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace

size_t TFileStream::Read(void* buffer, size_t count) {
    FailIfInjected(TFileOp::Read, "read", path_);
    return ReadFully(
        path_, static_cast<uint8_t*>(buffer), count,
        [&](uint8_t* dest, size_t want, size_t) { return read(Fd(handle_), dest, want); });
}

size_t TFileStream::ReadAt(int64_t offset, void* buffer, size_t count) {
    FailIfInjected(TFileOp::Read, "read", path_);
    return ReadFully(path_, static_cast<uint8_t*>(buffer), count,
                     [&](uint8_t* dest, size_t want, size_t done) {
                         return pread(Fd(handle_), dest, want,
                                      static_cast<off_t>(offset + static_cast<int64_t>(done)));
                     });
}

void TFileStream::Write(const void* buffer, size_t count) {
    FailIfInjected(TFileOp::Write, "write", path_);
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = write(Fd(handle_), p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write", path_, path_, errno);
        }
        // A write that takes nothing means the disk is full.
        if (n == 0) throw EFileError("write", path_, kErrorDiskFull, "No space left on device");
        done += static_cast<size_t>(n);
    }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = SEEK_SET;
    if (origin == TSeekOrigin::Current) whence = SEEK_CUR;
    if (origin == TSeekOrigin::End) whence = SEEK_END;
    const off_t r = lseek(Fd(handle_), static_cast<off_t>(offset), whence);
    if (r < 0) {
        const int err = errno;
        throw EFileError("seek", path_,
                         err == EINVAL ? kErrorInvalidParameter : MapErrno(err, path_),
                         std::strerror(err));
    }
    return static_cast<int64_t>(r);
}

int64_t TFileStream::Size() {
    struct stat st {};
    if (fstat(Fd(handle_), &st) != 0) Fail("size", path_, path_, errno);
    return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetEndAtPosition() {
    FailIfInjected(TFileOp::Resize, "resize", path_);
    const int64_t pos = Position();
    if (ftruncate(Fd(handle_), static_cast<off_t>(pos)) != 0) Fail("resize", path_, path_, errno);
}

void TFileStream::FlushToDisk() {
    if (fsync(Fd(handle_)) != 0) Fail("flush", path_, path_, errno);
}

bool TFileStream::SameFileAs(const TFileStream& other) const {
    struct stat a {};
    struct stat b {};
    return fstat(Fd(handle_), &a) == 0 && fstat(Fd(other.handle_), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void TFileStream::Close() {
    if (!open_) return;
    open_ = false;
    if (close(Fd(handle_)) != 0) Fail("close", path_, path_, errno);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(Resolve(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) { return IsDir(Resolve(path)); }

std::optional<uint32_t> GetFileAttrs(const std::string& path) {
    struct stat st {};
    if (stat(Resolve(path).c_str(), &st) != 0) return std::nullopt;
    uint32_t attrs = 0;
    if (S_ISDIR(st.st_mode)) attrs |= kAttrDirectory;
    if ((st.st_mode & S_IWUSR) == 0) attrs |= kAttrReadOnly;
    return attrs;
}

bool SetFileAttrs(const std::string& path, uint32_t attrs) {
    if (InjectedFileFault(TFileOp::SetAttrs, path) != 0) return false;
    const std::string native = Resolve(path);
    struct stat st {};
    if (stat(native.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    if (attrs & kAttrReadOnly) {
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else {
        mode |= S_IWUSR;
    }
    return chmod(native.c_str(), mode) == 0;
}

void RenameFile(const std::string& from, const std::string& to) {
    FailIfInjected(TFileOp::Rename, "rename", from);
    const std::string src = Resolve(from);
    const std::string dst = Resolve(to);
    struct stat st {};
    if (lstat(src.c_str(), &st) != 0) Fail("rename", from, src, errno);
    // rename() would replace an existing file silently; Windows refuses.
    if (lstat(dst.c_str(), &st) == 0) {
        throw EFileError("rename", from, kErrorAlreadyExists, "Destination exists");
    }
    if (rename(src.c_str(), dst.c_str()) != 0) Fail("rename", from, src, errno);
}

void MoveFileOver(const std::string& from, const std::string& to) {
    FailIfInjected(TFileOp::Rename, "rename", from);
    const std::string src = Resolve(from);
    const std::string dst = Resolve(to);
    if (rename(src.c_str(), dst.c_str()) != 0) Fail("rename", from, src, errno);
    // The new name is only durable once the directory is.
    const int dir = open(ParentOf(dst).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        const int synced = fsync(dir);
        const int err = errno;
        close(dir);
        if (synced != 0 && err != EINVAL) Fail("flush", to, dst, err);
    }
}

void DeleteFileAt(const std::string& path) {
    FailIfInjected(TFileOp::Delete, "delete", path);
    const std::string native = Resolve(path);
    if (IsDir(native)) throw EFileError("delete", path, kErrorAccessDenied, "Is a directory");
    if (unlink(native.c_str()) != 0) Fail("delete", path, native, errno);
}

bool CreateDir(const std::string& path) {
    if (InjectedFileFault(TFileOp::CreateDir, path) != 0) return false;
    const std::string native = Resolve(path);
    if (native.empty()) return false;
    return mkdir(native.c_str(), 0777) == 0;
}

bool RemoveDir(const std::string& path) {
    if (InjectedFileFault(TFileOp::RemoveDir, path) != 0) return false;
    const std::string native = Resolve(path);
    return !native.empty() && rmdir(native.c_str()) == 0;
}

std::string SpelledOnDisk(const std::string& path) {
    const std::string native = Resolve(path);
    if (!Exists(native)) return path;
    const size_t cut = path.find_last_of("\\/");
    const size_t nativeCut = native.rfind('/');
    const std::string last = native.substr(nativeCut == std::string::npos ? 0 : nativeCut + 1);
    // A name that matches nothing is made in its UTF-8 form: the
    // Windows-1250 form of a UTF-8 name comes back as that name.
    const std::optional<std::string> cp1250 = Utf8ToCp1250(last);
    if (!cp1250) return path;
    return path.substr(0, cut == std::string::npos ? 0 : cut + 1) + *cp1250;
}

bool PathWithinLimits(const std::string& path) {
    // A resolved component is at most three times as long as the one given
    // (a Windows-1250 letter is at most three bytes of UTF-8): a path well
    // within the limits needs no lookup.
    bool surely = path.size() * 3 < PATH_MAX;
    for (size_t i = 0, start = 0; surely && i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        surely = (i - start) * 3 <= NAME_MAX;
        start = i + 1;
    }
    if (surely) return true;
    const std::string native = Resolve(path);
    if (native.size() >= PATH_MAX) return false;
    size_t start = 0;
    for (size_t i = 0; i <= native.size(); ++i) {
        if (i < native.size() && native[i] != '/') continue;
        if (i - start > NAME_MAX) return false;
        start = i + 1;
    }
    return true;
}

std::optional<uint64_t> FreeDiskSpace(const std::string& dir) {
    struct statvfs fs {};
    const std::string native = Resolve(dir);
    if (statvfs(native.empty() ? "." : native.c_str(), &fs) != 0) return std::nullopt;
    return static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
}

bool CopyFileAttrs(const std::string& from, const std::string& to) {
    if (InjectedFileFault(TFileOp::SetAttrs, to) != 0) return false;
    struct stat st {};
    return stat(Resolve(from).c_str(), &st) == 0 &&
           chmod(Resolve(to).c_str(), st.st_mode & 07777) == 0;
}

}  // namespace lh
