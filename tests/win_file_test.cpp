// Behaviour only Windows has: sharing between processes and the full set of
// file attributes. The test binary starts a copy of itself that holds a file
// open with no sharing, as another program would.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
// made): the run puts back the rebuilt file with its attributes, the file
// replaced in place and the directories it made, and leaves no old copy,
// kept original or journal.
TEST(WinFile, AFailureAfterWritesPutsEverythingBack) {
    test::TTempDir dir;
    dir.Write("\\Data\\a.txt", "hello old world");
    dir.Write("\\Data\\c.txt", "old c");
    dir.Write("\\Sub", "a file where a directory must go");
    const std::string a = dir.Game("\\Data\\a.txt");
    const DWORD attrs = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(a.c_str(), attrs));
    const auto before = dir.Snapshot();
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
    struct TQuiet final : TProgress {
        void ShowCurrentFile(const std::string&) override {}
        void ShowPercent(int) override {}
    } quiet;
    const TPatchResult r = ApplyData(data.data(), data.size(), dir.Path(), quiet);
    EXPECT_EQ(r.outcome, TPatchOutcome::InstallError) << r.failure.what;
    EXPECT_EQ(r.failure.record, 8u);
    EXPECT_TRUE(r.failure.putBack);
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

}  // namespace
}  // namespace lh
