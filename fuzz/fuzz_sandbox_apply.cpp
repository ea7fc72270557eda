// Applies fuzzed CRC, DONE and DATA streams for real: RunPatch through the
// POSIX file layer into a game directory of a sandbox, with at most one file
// operation failed on purpose. Whatever the streams hold:
// - nothing outside the game directory changes: every other entry of the
//   sandbox (canary files, a read-only one, symbolic links, neighbours of the
//   game directory at each level above it) stays as it was, and nothing new
//   appears there;
// - a run that fails leaves the game directory as it was, names, contents and
//   permission bits (all or nothing); one that could not put it back leaves
//   its journal, and recovering that journal does (only an injected fault can
//   cause that);
// - a run that succeeds leaves no journal and no kept original, and the files
//   as lhpatch build's replay of the same stream says they come out.
//
// Input: byte 0 is the number of the file operation that fails (0: none),
// byte 1 chooses its error code, bytes 2-3 and 4-5 the lengths of the CRC and
// DONE streams (little-endian, cut to what follows); then the CRC stream, the
// DONE stream (absent when empty) and the DATA stream to the end.
//
// The sandbox is made once per process under the temporary directory and
// removed at exit; the game directory is made anew only after a run changed
// it. Inputs whose records state sizes or offsets past kMaxField are skipped,
// so that a run stays small on the disk and quick.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "build/patch_replay.h"
#include "fuzz_old_tree.h"
#include "patch/crc.h"
#include "patch/file_io.h"
#include "patch/patch_engine.h"
#include "patch/patch_stream_reader.h"
#include "patch/run_journal.h"

namespace {

constexpr int32_t kMaxField = 1 << 16;

// One entry of a directory walk: its kind and permission bits, and a
// regular file's bytes or a link's target.
struct TEntry {
    mode_t mode = 0;
    std::string content;
    bool operator==(const TEntry&) const = default;
};
using TSnapshot = std::map<std::string, TEntry>;

std::string ReadAll(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) __builtin_trap();
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) __builtin_trap();
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

// Every entry below dir (links not followed), keyed by the path relative to
// it; skip (a full path) is left out with everything below it.
void Walk(const std::string& dir, const std::string& rel, const std::string& skip, TSnapshot& out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) __builtin_trap();
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string_view n(e->d_name);
        if (n != "." && n != "..") names.emplace_back(n);
    }
    closedir(d);
    for (const std::string& n : names) {
        const std::string full = dir + "/" + n;
        if (full == skip) continue;
        struct stat st {};
        if (lstat(full.c_str(), &st) != 0) __builtin_trap();
        TEntry& entry = out[rel + "/" + n];
        entry.mode = st.st_mode;
        if (S_ISDIR(st.st_mode)) {
            Walk(full, rel + "/" + n, skip, out);
        } else if (S_ISLNK(st.st_mode)) {
            char target[512];
            const ssize_t len = readlink(full.c_str(), target, sizeof target);
            if (len < 0) __builtin_trap();
            entry.content.assign(target, static_cast<size_t>(len));
        } else if (S_ISREG(st.st_mode)) {
            // A read-only file the engine left behind is still read here.
            entry.content = (st.st_mode & S_IRUSR) != 0 ? ReadAll(full) : "(unreadable)";
        }
    }
}

void WriteFile(const std::string& path, std::string_view content, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) __builtin_trap();
    if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
        __builtin_trap();
    close(fd);
    if (chmod(path.c_str(), mode) != 0) __builtin_trap();
}

void MakeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) __builtin_trap();
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) __builtin_trap();
}

// The sandbox: root/a/b/game is the game directory, with the old tree of
// fuzz_old_tree.h (the file in the directory read-only); the rest are
// canaries.
class TSandbox {
public:
    TSandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lhpatch-fuzz-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
        root_ = pattern;
        game_ = root_ + "/a/b/game";
        MakeDir(root_ + "/a");
        MakeDir(root_ + "/a/b");
        MakeDir(root_ + "/outside");
        WriteFile(root_ + "/canary", "top", 0644);
        WriteFile(root_ + "/a/canary", "level one", 0644);
        WriteFile(root_ + "/a/b/canary", "level two", 0644);
        WriteFile(root_ + "/a/b/gamea", "a neighbour that a name without its backslash would hit",
                  0644);
        WriteFile(root_ + "/outside/a", "outside a", 0644);
        WriteFile(root_ + "/outside/read-only", "outside and read-only", 0444);
        if (symlink("a", (root_ + "/outside/link-to-a").c_str()) != 0) __builtin_trap();
        if (symlink("../a/b/game", (root_ + "/outside/link-to-game").c_str()) != 0)
            __builtin_trap();
        MakeGame();
        Walk(root_, "", game_, outside_);
        Walk(game_, "", "", fresh_);
    }
    ~TSandbox() {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root_, ec)) {
            if (!e.is_symlink())
                std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(root_, ec);
    }
    TSandbox(const TSandbox&) = delete;
    TSandbox& operator=(const TSandbox&) = delete;

    const std::string& Game() const { return game_; }

    void CheckOutside() const {
        TSnapshot now;
        Walk(root_, "", game_, now);
        if (now != outside_) __builtin_trap();
    }
    TSnapshot GameNow() const {
        TSnapshot now;
        Walk(game_, "", "", now);
        return now;
    }
    const TSnapshot& Fresh() const { return fresh_; }
    void Reset() {
        // A run can leave read-only files; their directory stays writable.
        RemoveTree(game_);
        MakeGame();
    }

private:
    void MakeGame() {
        MakeDir(game_);
        MakeDir(game_ + "/d");
        WriteFile(game_ + "/a", lh::fuzz::kOldContents[0], 0644);
        WriteFile(game_ + "/d/b.txt", lh::fuzz::kOldContents[1], 0444);
    }

    std::string root_;
    std::string game_;
    TSnapshot outside_;
    TSnapshot fresh_;
};

class TQuietProgress final : public lh::TProgress {
public:
    void ShowCurrentFile(const std::string&) override {}
    void ShowPercent(int) override {}
};

// Whether a name means one file to the engine and to the replay alike: the
// replay compares names byte by byte, while the file system also finds a
// name in another case, with '/' for '\', and through empty or "."
// components.
bool PlainName(const std::string& name) {
    if (name.size() < 2 || name[0] != '\\') return false;
    size_t start = 1;
    for (;;) {
        const size_t end = std::min(name.find('\\', start), name.size());
        const std::string_view comp(name.data() + start, end - start);
        if (comp.empty() || comp == ".") return false;
        for (const char c : comp) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u >= 0x7f || (c >= 'A' && c <= 'Z') || c == '/') return false;
        }
        if (end == name.size()) return true;
        start = end + 1;
    }
}

// A successful run against the replay of its stream: every file the replay
// names is on disk with its size and CRC-32, every other file is an old one,
// unchanged, and no journal or kept original is left.
void CheckAgainstReplay(const TSnapshot& now, const TSnapshot& fresh, const uint8_t* data,
                        size_t size) {
    lh::fuzz::TOldTree old;
    std::vector<lh::tool::TReplayedFile> replayed;
    try {
        replayed = lh::tool::ReplayPatch({data, size}, old);
    } catch (const lh::tool::EReplayError&) {
        __builtin_trap();  // the engine applied what the replay refuses
    }
    std::map<std::string, const lh::tool::TReplayedFile*> byPath;
    for (const lh::tool::TReplayedFile& f : replayed) {
        std::string path = f.name;
        for (char& c : path)
            if (c == '\\') c = '/';
        byPath[path] = &f;
    }
    for (const auto& [path, entry] : now) {
        if (!S_ISREG(entry.mode)) continue;
        const auto it = byPath.find(path);
        if (it == byPath.end()) {
            if (fresh.find(path) == fresh.end() || !(fresh.at(path) == entry)) __builtin_trap();
            continue;
        }
        const lh::tool::TReplayedFile& f = *it->second;
        if (entry.content.size() != f.size || lh::Crc32Of(entry.content) != f.crc) __builtin_trap();
        byPath.erase(it);
    }
    if (!byPath.empty()) __builtin_trap();  // a file the replay makes is missing
}

// The fault: one file operation, counted from the start of the run.
unsigned g_faultAt = 0;
unsigned g_ops = 0;
uint32_t g_faultCode = 0;
bool g_faulted = false;

uint32_t Fault(lh::TFileOp, const std::string&) {
    if (++g_ops != g_faultAt) return 0;
    g_faulted = true;
    return g_faultCode;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    static TSandbox sandbox;
    const size_t crcSize = std::min<size_t>(data[2] | data[3] << 8, size - 6);
    const size_t doneSize = std::min<size_t>(data[4] | data[5] << 8, size - 6 - crcSize);
    const uint8_t* crc = data + 6;
    const uint8_t* done = crc + crcSize;
    const uint8_t* patch = done + doneSize;
    const size_t patchSize = size - 6 - crcSize - doneSize;

    lh::TDataStream stream;
    if (!lh::ParseDataStream(patch, patchSize, stream)) {
        for (const lh::TDataRecord& rec : stream.records) {
            if (rec.length > kMaxField || rec.offset > kMaxField) return 0;
        }
    }

    static constexpr uint32_t kCodes[] = {lh::kErrorDiskFull, lh::kErrorAccessDenied,
                                          lh::kErrorSharingViolation, 31};
    g_faultAt = data[0];
    g_faultCode = kCodes[data[1] % 4];
    g_ops = 0;
    g_faulted = false;
    if (g_faultAt != 0) lh::SetFileFaultHook(Fault);

    const auto fetch = [&](const std::string& name, lh::TMemoryStream& dest) {
        if (name == "CRC") dest.Write(crc, crcSize);
        if (name == "DONE") dest.Write(done, doneSize);
        if (name == "DATA") dest.Write(patch, patchSize);
    };
    TQuietProgress progress;
    const lh::TPatchResult result = lh::RunPatch(fetch, sandbox.Game(), progress);
    lh::SetFileFaultHook({});
    sandbox.CheckOutside();

    bool committed = result.outcome == lh::TPatchOutcome::Success;
    if (lh::JournalExists(sandbox.Game())) {
        // Only a failed undo, or a failed deletion after the commit (which
        // may leave the journal empty), leaves the journal. Recovering it
        // never takes back a run reported as a success.
        if (!g_faulted) __builtin_trap();
        const lh::TRecovery recovery = lh::RecoverInterruptedRun(sandbox.Game());
        if (!recovery.Ok() || lh::JournalExists(sandbox.Game())) __builtin_trap();
        committed = committed || recovery.committed;
        sandbox.CheckOutside();
    } else if (result.outcome == lh::TPatchOutcome::InstallErrorNotRestored) {
        __builtin_trap();
    }

    const TSnapshot now = sandbox.GameNow();
    if (!committed) {
        if (now != sandbox.Fresh()) __builtin_trap();
        return 0;
    }
    bool plain = true;
    for (const lh::TDataRecord& rec : stream.records)
        if (rec.kind == lh::TRecordKind::File && !PlainName(rec.name)) plain = false;
    if (plain) CheckAgainstReplay(now, sandbox.Fresh(), patch, patchSize);
    if (now != sandbox.Fresh()) sandbox.Reset();
    return 0;
}
