#include "build/build_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>

#include "patch/crc.h"
#include "toolbase/file_error.h"
#include "toolbase/installer_file.h"
#include "toolbase/tool_error.h"

#include <atomic>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        default:
            return EIO;
    }
}
#endif

std::FILE* OpenFile(const fs::path& path, bool write) {
#if defined(_WIN32)
    // Opened shared for deletion, so that the console handler below can
    // remove a temporary file while the build still holds it open.
    const HANDLE handle =
        ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(::GetLastError());
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   _O_BINARY | (write ? _O_WRONLY : _O_RDONLY));
    if (fd == -1) {
        ::CloseHandle(handle);
        errno = EMFILE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, write ? "wb" : "rb");
    if (!file) _close(fd);
    return file;
#else
    return std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
}

bool SeekTo(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(file, static_cast<int64_t>(offset), SEEK_SET) == 0;
#else
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The one form of every file error here: what failed, the file, and the
// system's reason (a directory named where a file must be said as such).
[[noreturn]] void FailOn(const char* verb, const fs::path& path, int error) {
    ThrowFileError(verb, PathText(path), error);
}

// Opens for reading, or throws naming the file and the reason.
std::FILE* OpenForReading(const fs::path& path) {
    errno = 0;
    std::FILE* file = OpenFile(path, false);
    if (!file) FailOn("open", path, errno);
    return file;
}

constexpr size_t kPassBlock = size_t{1} << 18;
// Small: the sink is open through the whole delta search.
constexpr size_t kSinkBuffer = size_t{1} << 16;

// The temporary files the build holds, for the handlers that end it early: a
// fixed table, since a signal handler may neither allocate nor lock. A slot is
// taken by a compare-and-swap, and its path is complete before the slot is
// published (state 2).
struct TNotedTemp {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 published
    fs::path::value_type path[4096] = {};
};
TNotedTemp gTemps[8];

void* NoteTemp(const fs::path& path) {
    const fs::path::string_type& text = path.native();
    for (TNotedTemp& slot : gTemps) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        const size_t n = std::min(text.size(), std::size(slot.path) - 1);
        std::copy_n(text.data(), n, slot.path);
        slot.path[n] = 0;
        slot.state = 2;
        return &slot;
    }
    return nullptr;  // more than the table holds: that one is left to the destructor
}

void ForgetTemp(void* noted) {
    if (noted) static_cast<TNotedTemp*>(noted)->state = 0;
}

constexpr char kInterrupted[] =
    "lhpatch: interrupted; its temporary files are removed, nothing was written\n";

#if defined(_WIN32)
// Ctrl+C, Ctrl+Break, the console window closed, logoff or shutdown: the
// temporary files go (they are open shared for deletion, so they vanish when
// the process's handles close), then the process ends as Windows ends one on
// Ctrl+C, with STATUS_CONTROL_C_EXIT (Wine's default handler would end it
// with 0, which a script would take for success).
BOOL WINAPI OnConsoleEnd(DWORD) {
    for (TNotedTemp& slot : gTemps) {
        if (slot.state == 2) ::DeleteFileW(slot.path);
    }
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kInterrupted, sizeof kInterrupted - 1, &written,
                nullptr);
    ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

void CatchEndSignals() {
    static const bool installed = ::SetConsoleCtrlHandler(OnConsoleEnd, TRUE) != 0;
    (void)installed;
}
#else
// A mapped file that someone cuts short during the build raises SIGBUS at the
// next touch of a page behind its new end, which would end the build with a
// bare "Bus error" and leave its temporary files behind. The handler reports
// the file instead, removes the temporary files (unlink is safe in a signal
// handler) and ends the process with the failure code. The output itself is
// only ever replaced by the rename at the very end, so it stays as it was.
//
// The tables are fixed arrays: a slot is taken by a compare-and-swap, and its
// text is complete before the slot is published to the handler.
struct TNoted {
    std::atomic<int> state{0};  // 0 free, 1 being written, 2 published
    uintptr_t begin = 0;
    uintptr_t end = 0;
    char path[4096] = {};
};
TNoted gMaps[8];

void* Note(TNoted (&table)[8], const std::string& path, uintptr_t begin, uintptr_t end) {
    for (TNoted& slot : table) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        const size_t n = std::min(path.size(), sizeof slot.path - 1);
        std::memcpy(slot.path, path.data(), n);
        slot.path[n] = '\0';
        slot.begin = begin;
        slot.end = end;
        slot.state = 2;
        return &slot;
    }
    return nullptr;  // more than the table holds: that one goes unreported
}

void Forget(void* noted) {
    if (noted) static_cast<TNoted*>(noted)->state = 0;
}

void Say(const char* text) {
    const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}

void OnBusError(int, siginfo_t* info, void*) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    const char* path = nullptr;
    for (TNoted& slot : gMaps) {
        if (slot.state == 2 && at >= slot.begin && at < slot.end) path = slot.path;
    }
    if (!path) {
        // Not a mapping of ours: what the signal would have done.
        ::signal(SIGBUS, SIG_DFL);
        ::raise(SIGBUS);
        return;
    }
    Say("lhpatch: '");
    Say(path);
    Say("' was cut short while it was read; nothing was written\n");
    for (TNotedTemp& slot : gTemps) {
        if (slot.state == 2) ::unlink(slot.path);
    }
    ::_exit(kExitFailure);
}

// SIGINT, SIGTERM, SIGHUP: the temporary files go, then the signal ends the
// process as it would have.
void OnEndSignal(int signal) {
    for (TNotedTemp& slot : gTemps) {
        if (slot.state == 2) ::unlink(slot.path);
    }
    Say(kInterrupted);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void CatchEndSignals() {
    static const bool installed = [] {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction previous {};
            if (::sigaction(signal, nullptr, &previous) != 0) continue;
            // Started with the signal ignored (nohup, a background job): it
            // stays ignored.
            if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = OnEndSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

void CatchBusErrors() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    (void)installed;
}
#endif

}  // namespace

TFileSink::TFileSink(const fs::path& path, const fs::path& shownAs)
    : path_(path), shown_(shownAs.empty() ? path : shownAs) {
    errno = 0;
    file_ = OpenFile(path, true);
    if (!file_) Fail(errno);
    buffer_.reserve(kSinkBuffer);
}

void TFileSink::Fail(int error) const { ThrowFileError("write", PathText(shown_), error); }

TFileSink::~TFileSink() {
    if (file_) std::fclose(file_);
}

void TFileSink::Flush() {
    errno = 0;
    if (!buffer_.empty() &&
        std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
        Fail(errno);
    }
    buffer_.clear();
}

void TFileSink::Write(const uint8_t* data, size_t size) {
    if (!file_) throw EToolError("cannot write '" + PathText(shown_) + "': closed", kExitFailure);
    written_ += size;
    if (buffer_.size() + size <= buffer_.capacity()) {
        buffer_.insert(buffer_.end(), data, data + size);
        return;
    }
    Flush();
    if (size >= buffer_.capacity()) {
        errno = 0;
        if (std::fwrite(data, 1, size, file_) != size) Fail(errno);
        return;
    }
    buffer_.insert(buffer_.end(), data, data + size);
}

void TFileSink::Close() {
    if (!file_) return;
    Flush();
    errno = 0;
    const bool ok = std::fflush(file_) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!ok || !closed) Fail(ok ? errno : flushError);
}

TCachedFile::TCachedFile(const fs::path& path, size_t blockSize, size_t blocks)
    : path_(path), file_(OpenForReading(path)), blockSize_(blockSize), blocks_(blocks) {
    std::error_code ec;
    size_ = fs::file_size(path, ec);
    if (ec) {
        std::fclose(file_);
        throw EToolError("cannot read '" + PathText(path) + "': " + ec.message(), kExitFailure);
    }
}

TCachedFile::~TCachedFile() { std::fclose(file_); }

std::span<const uint8_t> TCachedFile::BlockAt(uint64_t offset) {
    if (offset >= size_) {
        throw EToolError(
            "'" + PathText(path_) + "': read past its end at " + std::to_string(offset),
            kExitFailure);
    }
    const uint64_t index = offset / blockSize_;
    TBlock* slot = &blocks_.front();
    for (TBlock& b : blocks_) {
        if (b.index == index) {
            slot = &b;
            break;
        }
        if (b.used < slot->used) slot = &b;
    }
    if (slot->index != index) {
        const uint64_t start = index * blockSize_;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(blockSize_, size_ - start));
        slot->bytes.resize(n);
        slot->index = UINT64_MAX;
        errno = 0;
        if (!SeekTo(file_, start) || std::fread(slot->bytes.data(), 1, n, file_) != n) {
            FailOn("read", path_, errno);
        }
        slot->index = index;
    }
    slot->used = ++clock_;
    const size_t within = static_cast<size_t>(offset - index * blockSize_);
    return std::span<const uint8_t>(slot->bytes).subspan(within);
}

void TCachedFile::Read(uint64_t offset, uint8_t* out, size_t count) {
    ForEachPiece(offset, count, [&](const uint8_t* p, size_t n) {
        std::memcpy(out, p, n);
        out += n;
    });
}

TMappedFile::TMappedFile(const fs::path& path) {
#if !defined(_WIN32)
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) FailOn("open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        FailOn("read", path, error);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        FailOn("read", path, EISDIR);
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ > 0) {
        CatchBusErrors();
        void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            data_ = static_cast<const uint8_t*>(p);
            mapped_ = true;
            const auto begin = reinterpret_cast<uintptr_t>(p);
            noted_ = Note(gMaps, PathText(path), begin, begin + size_);
            ::madvise(p, size_, MADV_SEQUENTIAL);
        }
    }
    ::close(fd);
    if (mapped_ || size_ == 0) return;
#endif
    std::FILE* file = OpenForReading(path);
    std::error_code ec;
    copy_.resize(static_cast<size_t>(fs::file_size(path, ec)));
    errno = 0;
    const bool ok = !ec && std::fread(copy_.data(), 1, copy_.size(), file) == copy_.size();
    const int error = ec ? ec.value() : errno;
    std::fclose(file);
    if (!ok) FailOn("read", path, error);
    data_ = copy_.data();
    size_ = copy_.size();
}

TMappedFile::~TMappedFile() {
#if !defined(_WIN32)
    if (mapped_) {
        Forget(noted_);
        ::munmap(const_cast<uint8_t*>(data_), size_);
    }
#endif
}

void TMappedFile::Release(size_t upTo) const {
#if !defined(_WIN32)
    if (!mapped_) return;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t end = std::min(upTo, size_) / page * page;
    if (end > 0) ::madvise(const_cast<uint8_t*>(data_), end, MADV_DONTNEED);
#else
    (void)upTo;
#endif
}

bool SameFileContent(const fs::path& a, const fs::path& b) {
    std::error_code ec1, ec2;
    if (fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) return false;
    std::FILE* fa = OpenForReading(a);
    std::FILE* fb = nullptr;
    try {
        fb = OpenForReading(b);
    } catch (...) {
        std::fclose(fa);
        throw;
    }
    std::vector<uint8_t> x(kPassBlock), y(kPassBlock);
    bool same = true;
    int errorA = 0, errorB = 0;
    for (;;) {
        errno = 0;
        const size_t n = std::fread(x.data(), 1, x.size(), fa);
        if (std::ferror(fa) && errorA == 0) errorA = errno;
        errno = 0;
        const size_t m = std::fread(y.data(), 1, y.size(), fb);
        if (std::ferror(fb) && errorB == 0) errorB = errno;
        if (n != m || std::memcmp(x.data(), y.data(), n) != 0) {
            same = false;
            break;
        }
        if (n < x.size()) break;
    }
    const bool failedA = std::ferror(fa) != 0;
    const bool failedB = std::ferror(fb) != 0;
    std::fclose(fa);
    std::fclose(fb);
    if (failedA) FailOn("read", a, errorA);
    if (failedB) FailOn("read", b, errorB);
    return same;
}

uint32_t FileCrc32Of(const fs::path& path) {
    std::FILE* f = OpenForReading(path);
    std::vector<uint8_t> block(kPassBlock);
    uint32_t crc = 0xFFFFFFFFu;
    size_t n = 0;
    errno = 0;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
        crc = CrcUpdate(crc, block.data(), n);
    }
    const int error = errno;
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) FailOn("read", path, error);
    return crc ^ 0xFFFFFFFFu;
}

TRemoveOnExit::TRemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {
    CatchEndSignals();
    noted_ = NoteTemp(path_);
}

TRemoveOnExit::~TRemoveOnExit() {
    ForgetTemp(noted_);
    std::error_code ec;
    fs::remove(path_, ec);
}

std::string PathText(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace lh::tool
