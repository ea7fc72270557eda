// Behaviour only Windows has: sharing between processes and the full set of
// file attributes. The test binary starts a copy of itself that holds a file
// open with no sharing, as another program would.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "build/patch_stream_writer.h"
#include "patch/crc.h"
#include "patch/file_io.h"
#include "patch/patch_engine.h"
#include "patch/version_check.h"
#include "temp_dir.h"

namespace lh {
namespace {

constexpr char kHoldFlag[] = "--lh-hold-file=";

// When started as the holder, open the file named after the flag with no
// sharing, say so through the "ready" event and keep it open until "done".
// Runs before main, so the holder never enters the test runner.
const bool kHolder = [] {
    const char* cmd = GetCommandLineA();
    const char* flag = std::strstr(cmd, kHoldFlag);
    if (flag == nullptr) return false;
    std::string rest(flag + std::strlen(kHoldFlag));
    // PATH|READY|DONE
    const size_t a = rest.find('|');
    const size_t b = rest.find('|', a + 1);
    const std::string path = rest.substr(0, a);
    const std::string ready = rest.substr(a + 1, b - a - 1);
    std::string done = rest.substr(b + 1);
    while (!done.empty() && (done.back() == '"' || done.back() == ' ')) done.pop_back();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE readyEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    HANDLE doneEvent = OpenEventA(SYNCHRONIZE, FALSE, done.c_str());
    if (readyEvent != nullptr) SetEvent(readyEvent);
    if (doneEvent != nullptr) WaitForSingleObject(doneEvent, 60000);
    ExitProcess(file == INVALID_HANDLE_VALUE ? 2 : 0);
}();

class THolder {
public:
    explicit THolder(const std::string& path) {
        const std::string tag =
            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
        const std::string readyName = "lhpatch-ready-" + tag;
        const std::string doneName = "lhpatch-done-" + tag;
        ready_ = CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
        done_ = CreateEventA(nullptr, TRUE, FALSE, doneName.c_str());
        char exe[MAX_PATH];
        GetModuleFileNameA(nullptr, exe, MAX_PATH);
        std::string cmd = std::string("\"") + exe + "\" \"" + kHoldFlag + path + "|" + readyName +
                          "|" + doneName + "\"";
        STARTUPINFOA si;
        ZeroMemory(&si, sizeof si);
        si.cb = sizeof si;
        ZeroMemory(&pi_, sizeof pi_);
        started_ = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                  &si, &pi_) != 0;
        if (started_) started_ = WaitForSingleObject(ready_, 30000) == WAIT_OBJECT_0;
    }
    ~THolder() {
        SetEvent(done_);
        if (pi_.hProcess != nullptr) {
            WaitForSingleObject(pi_.hProcess, 30000);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        CloseHandle(ready_);
        CloseHandle(done_);
    }
    THolder(const THolder&) = delete;
    THolder& operator=(const THolder&) = delete;
    bool Started() const { return started_; }

private:
    HANDLE ready_ = nullptr;
    HANDLE done_ = nullptr;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

TEST(WinFile, AFileHeldWithoutSharingRefusesTheCheckAndStopsTheRun) {
    ASSERT_FALSE(kHolder);
    test::TTempDir dir;
    dir.Write("\\game.exe", "v1.0");
    uint32_t crc = 0;
    ASSERT_TRUE(FileCrc32(dir.Game("\\game.exe"), crc));
    auto holder = std::make_unique<THolder>(dir.Game("\\game.exe"));
    ASSERT_TRUE(holder->Started());

    try {
        TFileStream f(dir.Game("\\game.exe"), TFileAccess::Read, TFileShare::ReadWrite,
                      TFileCreate::OpenExisting);
        ADD_FAILURE() << "the open should have failed";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.Code(), kErrorSharingViolation);
    }
    uint32_t ignored = 0;
    EXPECT_FALSE(FileCrc32(dir.Game("\\game.exe"), ignored));

    const auto list = TCrcWriter().Add("\\game.exe", 4, crc).Bytes();
    const TVersionResult v = CheckVersion(list.data(), list.size(), dir.Path());
    EXPECT_EQ(v.outcome, TVersionOutcome::InUse);
    EXPECT_EQ(v.failed.state, TEntryState::InUse);
    EXPECT_EQ(v.failed.code, kErrorSharingViolation);

    const auto data = TDataWriter().AddFile("\\game.exe", 4).AddWrite(0, "v1.1").Bytes();
    struct TQuiet final : TProgress {
        void ShowCurrentFile(const std::string&) override {}
        void ShowPercent(int) override {}
    } quiet;
    const TPatchResult r = ApplyData(data.data(), data.size(), dir.Path(), quiet);
    EXPECT_EQ(r.outcome, TPatchOutcome::FileInUse);
    EXPECT_EQ(r.failure.code, kErrorSharingViolation);
    EXPECT_EQ(r.failure.record, 1u);
    EXPECT_FALSE(r.failure.putBack);
    holder.reset();  // the holder would keep this reading out as well
    EXPECT_EQ(dir.Read("\\game.exe"), "v1.0");
}

TEST(WinFile, ReadOnlyIsClearedAndHiddenAndArchiveStay) {
    test::TTempDir dir;
    dir.Write("\\ro.dat", "abc");
    const std::string path = dir.Game("\\ro.dat");
    const DWORD attrs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), attrs));
    ASSERT_EQ(GetFileAttributesA(path.c_str()), attrs);
    const auto data = TDataWriter().AddFile("\\ro.dat", 2).AddWrite(0, "xy").Bytes();
    struct TQuiet final : TProgress {
        void ShowCurrentFile(const std::string&) override {}
        void ShowPercent(int) override {}
    } quiet;
    const TPatchResult r = ApplyData(data.data(), data.size(), dir.Path(), quiet);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << r.failure.what;
    EXPECT_EQ(GetFileAttributesA(path.c_str()),
              attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(dir.Read("\\ro.dat"), "xy");
}

// A failure after files were written (a file where a directory must be
// made, put there by another program during the run, after the checks
// before the first write had found the way free): the run puts back the
// rebuilt file with its attributes, the file replaced in place and the
// directories it made, and leaves no old copy, kept original or journal.
TEST(WinFile, AFailureAfterWritesPutsEverythingBack) {
    test::TTempDir dir;
    dir.Write("\\Data\\a.txt", "hello old world");
    dir.Write("\\Data\\c.txt", "old c");
    const std::string a = dir.Game("\\Data\\a.txt");
    const DWORD attrs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(a.c_str(), attrs));
    auto before = dir.Snapshot();
    const auto data = TDataWriter()
                          .AddFile("\\Data\\a.txt", 0, true)
                          .AddCopy(6, 3)
                          .AddAppend(" new")
                          .AddFile("\\Data\\c.txt", 5)
                          .AddWrite(0, "new c")
                          .AddFile("\\New\\made.txt", 0)
                          .AddAppend("made")
                          .AddFile("\\Sub\\b.txt", 0)
                          .AddAppend("b")
                          .Bytes();
    struct TInTheWay final : TProgress {
        test::TTempDir* dir = nullptr;
        void ShowCurrentFile(const std::string& path) override {
            if (path == dir->Game("\\Sub\\b.txt")) dir->Write("\\Sub", "in the way");
        }
        void ShowPercent(int) override {}
    } inTheWay;
    inTheWay.dir = &dir;
    const TPatchResult r = ApplyData(data.data(), data.size(), dir.Path(), inTheWay);
    EXPECT_EQ(r.outcome, TPatchOutcome::InstallError) << r.failure.what;
    EXPECT_EQ(r.failure.record, 8u);
    EXPECT_TRUE(r.failure.putBack);
    before["Sub"] = "in the way";
    EXPECT_EQ(dir.Snapshot(), before);
    EXPECT_EQ(GetFileAttributesA(a.c_str()), attrs);
}

TEST(WinFile, AnOldCopyIsHeldWithoutSharingDuringTheRun) {
    // While the run is on, the ".TempPBF" file is open for reading with no
    // sharing; a progress callback looks at it from outside.
    test::TTempDir dir;
    dir.Write("\\big.dat", "0123456789");
    const std::string old = dir.Game("\\big.dat.TempPBF");
    struct TProbe final : TProgress {
        std::string path;
        DWORD error = 0;
        void ShowCurrentFile(const std::string&) override {}
        void ShowPercent(int) override {
            if (error != 0) return;
            HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                error = GetLastError();
            } else {
                CloseHandle(h);
                error = 1;
            }
        }
    } probe;
    probe.path = old;
    const auto data = TDataWriter().AddFile("\\big.dat", 0, true).AddCopy(0, 10).Bytes();
    const TPatchResult r = ApplyData(data.data(), data.size(), dir.Path(), probe);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << r.failure.what;
    EXPECT_EQ(probe.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(dir.Exists("\\big.dat.TempPBF"));
}

// A scratch directory whose name holds Czech letters and characters no
// Windows-1250 has (Japanese), made and read through the wide functions only.
class TWideDir {
public:
    TWideDir() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        base_ = std::wstring(temp) + L"lhpatch-wide-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(base_.c_str(), nullptr);
        // "日本\Maják Příběh"
        path_ = base_ + L"\\\u65E5\u672C";
        CreateDirectoryW(path_.c_str(), nullptr);
        path_ += L"\\Maj\u00E1k P\u0159\u00EDb\u011Bh";
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TWideDir() { Remove(base_); }
    TWideDir(const TWideDir&) = delete;
    TWideDir& operator=(const TWideDir&) = delete;

    const std::wstring& Path() const { return path_; }
    void Write(const std::wstring& name, const std::string& content) const {
        HANDLE h = CreateFileW((path_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &put, nullptr);
        CloseHandle(h);
    }
    std::string Read(const std::wstring& name) const {
        HANDLE h = CreateFileW((path_ + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return "<missing>";
        char buffer[256];
        DWORD got = 0;
        ReadFile(h, buffer, sizeof buffer, &got, nullptr);
        CloseHandle(h);
        return std::string(buffer, got);
    }

private:
    static void Remove(const std::wstring& dir) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring full = dir + L"\\" + name;
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                    Remove(full);
                } else {
                    SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(full.c_str());
                }
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(dir.c_str());
    }

    std::wstring base_;
    std::wstring path_;
};

TEST(WinFile, WidePathsReachCzechNamesUnderAnyDirectory) {
    // The payload's names are Windows-1250 whatever the system's code page
    // (the test runs in Wine's, usually 1252); the directory is one that no
    // 8-bit code page of Europe could spell.
    TWideDir dir;
    const std::string game = WidePath(dir.Path());
    // "\Příběh.txt", the file the game has; "\Čeština\Nový.txt", one the patch makes.
    const std::string oldName =
        "\\P\xF8\xED"
        "b\xEC"
        "h.txt";
    const std::string newName =
        "\\\xC8"
        "e\x9Atina\\Nov\xFD.txt";
    dir.Write(L"\\P\u0159\u00EDb\u011Bh.txt", "v1.0");
    EXPECT_TRUE(FileExists(game + oldName));
    EXPECT_TRUE(DirectoryExists(game));
    EXPECT_EQ(FileSizeOf(game + oldName), 4);

    const uint32_t crc = ~CrcUpdate(0xFFFFFFFFu, "v1.0", 4);
    const auto list = TCrcWriter().Add(oldName, 4, crc).Bytes();
    const TVersionResult v = CheckVersion(list.data(), list.size(), game);
    EXPECT_EQ(v.outcome, TVersionOutcome::Supported) << v.failed.detail;

    const auto data = TDataWriter()
                          .AddFile(oldName, 0, true)
                          .AddCopy(0, 2)
                          .AddAppend(".1")
                          .AddFile(newName, 0)
                          .AddAppend("nov\xE9")
                          .Bytes();
    struct TPaths final : TProgress {
        std::vector<std::string> shown;
        void ShowCurrentFile(const std::string& path) override { shown.push_back(path); }
        void ShowPercent(int) override {}
    } progress;
    const TPatchResult r = ApplyData(data.data(), data.size(), game, progress);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << r.failure.what;
    EXPECT_EQ(dir.Read(L"\\P\u0159\u00EDb\u011Bh.txt"), "v1.1");
    EXPECT_EQ(dir.Read(L"\\\u010Ce\u0161tina\\Nov\u00FD.txt"), "nov\xE9");
    // The progress window gets the paths in the same form, and they read back
    // as the directory and the names.
    ASSERT_EQ(progress.shown.size(), 2u);
    EXPECT_EQ(WidePathToUtf16(progress.shown[1]),
              dir.Path() + L"\\\u010Ce\u0161tina\\Nov\u00FD.txt");
}

TEST(WinFile, WidePathErrorsAndTheTableAgreeWithWindows) {
    // A malformed escape names no file: every call fails as on an invalid name.
    const std::string bad = std::string(1, kWidePathMark) +
                            "C:\\\x1B"
                            "12";
    EXPECT_FALSE(FileExists(bad));
    EXPECT_FALSE(GetFileAttrs(bad).has_value());
    EXPECT_FALSE(CreateDir(bad));
    try {
        TFileStream f(bad, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
        ADD_FAILURE() << "opened";
    } catch (const EFileError& e) {
        EXPECT_EQ(e.Code(), kErrorInvalidName);
    }
    // The one table is Windows' own code page 1250, undefined bytes included.
    for (int b = 1; b < 256; ++b) {
        if (b == 0x1B) continue;
        const char byte = static_cast<char>(b);
        wchar_t windows = 0;
        ASSERT_EQ(MultiByteToWideChar(1250, 0, &byte, 1, &windows, 1), 1);
        EXPECT_EQ(Cp1250EscapedToUtf16(std::string(1, byte)), std::wstring(1, windows)) << b;
    }
    EXPECT_TRUE(IsFileInUse(kErrorSharingViolation));
    EXPECT_TRUE(IsFileInUse(kErrorLockViolation));
    EXPECT_FALSE(IsFileInUse(kErrorAccessDenied));
}

}  // namespace
}  // namespace lh
