/*
 * Builds lists of expected names, sizes and CRC-32 values in memory and checks them against a
 * small game written to a temporary directory. SetUp writes the files, Good describes three of
 * them, and each test alters, extends or cuts such a list before handing its raw bytes to the code
 * under test. CheckVersion is expected to give one verdict and the entry behind it, VerifyAll a
 * state for each entry. The last test reads the list directly, through two readers in lockstep.
 * Good must agree with SetUp, or the tests that start from a matching list fail for the wrong
 * reason.
 */
#include "patch/version_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "build/patch_stream_writer.h"
#include "patch/crc.h"
#include "temp_dir.h"

namespace lh {
namespace {

using test::TTempDir;

// A game with three files and a list that matches it.
class VersionCheck : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("\\game.exe", "MZ-game");
        dir.Write("\\Data\\a.dat", test::Bytes(300000, 1));
        dir.Write("\\empty.txt", "");
        dir.Write("\\sub\\x", "x");  // makes \sub a directory
    }
    TVersionResult Check(const TCrcWriter& w) {
        return CheckVersion(w.Bytes().data(), w.Bytes().size(), dir.Path());
    }
    // Three entries in 60 bytes: an entry a test appends is number 4, and the truncation test
    // relies on the byte count. The file under \sub is left out, so a supported game may hold
    // files the list doesn't name.
    TCrcWriter Good() {
        TCrcWriter w;
        w.Add("\\game.exe", 7, Crc32Of("MZ-game"));
        w.Add("\\Data\\a.dat", 300000, Crc32Of(test::Bytes(300000, 1)));
        w.Add("\\empty.txt", 0, 0);
        return w;
    }
    // GoogleTest makes a new fixture for each test, so no test sees files another one left behind.
    TTempDir dir;
};

TEST_F(VersionCheck, EntriesDecideTheOutcome) {
    const struct {
        const char* what;
        std::string name;
        int32_t size;
        uint32_t crc;
        TEntryState state;
    } cases[] = {
        {"matching file", "\\game.exe", 7, Crc32Of("MZ-game"), TEntryState::Ok},
        {"empty file, size 0, crc 0", "\\empty.txt", 0, 0, TEntryState::Ok},
        {"missing file", "\\nothere.dat", 7, 0, TEntryState::Missing},
        {"directory is no file", "\\sub", 0, 0, TEntryState::Missing},
        {"empty name is the game directory", "", 0, 0, TEntryState::Missing},
        {"wrong size", "\\game.exe", 8, Crc32Of("MZ-game"), TEntryState::WrongSize},
        {"wrong size wins over wrong crc", "\\game.exe", 6, 1, TEntryState::WrongSize},
        {"wrong crc", "\\game.exe", 7, Crc32Of("MZ-gamf"), TEntryState::WrongCrc},
    };
    for (const auto& c : cases) {
        // One entry per list, so the verdict can only come from this case and the entry number,
        // counted from 1, must be 1.
        TCrcWriter w;
        w.Add(c.name, c.size, c.crc);
        const TVersionResult r = Check(w);
        const bool ok = c.state == TEntryState::Ok;
        EXPECT_EQ(r.outcome, ok ? TVersionOutcome::Supported : TVersionOutcome::NotSupported)
            << c.what;
        if (!ok) {
            EXPECT_EQ(r.failed.state, c.state) << c.what;
            EXPECT_EQ(r.entryNumber, 1u) << c.what;
            EXPECT_EQ(r.failed.path, dir.Path() + c.name) << c.what;
        }
    }
}

TEST_F(VersionCheck, EmptyListPassesAndAFullMatchPasses) {
    EXPECT_EQ(CheckVersion(nullptr, 0, dir.Path()).outcome, TVersionOutcome::Supported);
    // With no entry there is nothing to look up, so even a missing game directory passes.
    EXPECT_EQ(CheckVersion(nullptr, 0, dir.Path() + "\\nonexistent").outcome,
              TVersionOutcome::Supported);
    EXPECT_EQ(Check(Good()).outcome, TVersionOutcome::Supported);
}

TEST_F(VersionCheck, TheFirstFailureDecides) {
    TCrcWriter w = Good();
    // Entries 4 and 5 both fail, the second by size (1 against 7); the result must name entry 4.
    w.Add("\\missing1", 1, 0).Add("\\game.exe", 1, 0);
    const TVersionResult r = Check(w);
    EXPECT_EQ(r.outcome, TVersionOutcome::NotSupported);
    EXPECT_EQ(r.entryNumber, 4u);
    EXPECT_EQ(r.failed.state, TEntryState::Missing);
}

TEST_F(VersionCheck, NamesAreCaseInsensitiveOnPosixAsOnWindows) {
    TCrcWriter w;
    // On disk these are \game.exe and \Data\a.dat, so the directory part has to match without
    // regard to case too.
    w.Add("\\GAME.EXE", 7, Crc32Of("MZ-game"))
        .Add("\\data\\A.DAT", 300000, Crc32Of(test::Bytes(300000, 1)));
    EXPECT_EQ(Check(w).outcome, TVersionOutcome::Supported);
}

TEST_F(VersionCheck, AListCutShortIsRefusedAtEveryLength) {
    const std::vector<uint8_t> full = Good().Bytes();
    // Entry boundaries: 2 + 9 + 8, then 2 + 11 + 8, then 2 + 10 + 8.
    const size_t boundaries[] = {0, 19, 40, 60};
    ASSERT_EQ(full.size(), 60u);
    // A cut between entries leaves a shorter list that still matches: 40 bytes hold two whole
    // entries and pass, 41 begin a third and are refused.
    for (size_t len = 0; len <= full.size(); ++len) {
        const bool whole =
            std::find(std::begin(boundaries), std::end(boundaries), len) != std::end(boundaries);
        const TVersionResult r = CheckVersion(full.data(), len, dir.Path());
        EXPECT_EQ(r.outcome, whole ? TVersionOutcome::Supported : TVersionOutcome::NotSupported)
            << len;
        EXPECT_EQ(r.truncated, !whole) << len;
    }
}

TEST_F(VersionCheck, UnsafeNamesEndTheRunBeforeAnyFileIsRead) {
    for (const char* bad : {"\\..\\outside.txt", "C:\\Windows\\win.ini", "\\\\server\\share\\f",
                            "game.exe", "\\nul", "\\a\\com1.txt"}) {
        TCrcWriter w;
        w.Add("\\missing-first", 1, 0).Add(bad, 1, 0);  // a refusal would come first in order
        const TVersionResult r = Check(w);
        // Entry 1 is missing on disk, yet entry 2 gives the outcome, so the names of the whole
        // list must be checked before the first file is looked up.
        EXPECT_EQ(r.outcome, TVersionOutcome::UnsafeName) << bad;
        EXPECT_EQ(r.entryNumber, 2u) << bad;
    }
}

TEST_F(VersionCheck, VerifyAllReportsEveryEntry) {
    TCrcWriter w = Good();
    // The third entry here has the right size, 7, so only its CRC can fail. The unsafe name comes
    // last and gets a state of its own instead of ending the run.
    w.Add("\\missing", 1, 0).Add("\\game.exe", 1, 0).Add("\\game.exe", 7, 5).Add("\\..\\x", 1, 0);
    // The length says 3 but two name bytes follow. This eighth entry is not reported; it only sets
    // truncated.
    w.AddRaw({3, 0, '\\', 'a'});
    const TVerifyReport report = VerifyAll(w.Bytes().data(), w.Bytes().size(), dir.Path());
    ASSERT_EQ(report.entries.size(), 7u);
    const TEntryState expected[] = {
        TEntryState::Ok,        TEntryState::Ok,       TEntryState::Ok,        TEntryState::Missing,
        TEntryState::WrongSize, TEntryState::WrongCrc, TEntryState::UnsafeName};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(report.entries[i].state, expected[i]) << i;
    // The report carries the CRC computed from the file, not the 5 the list asked for.
    EXPECT_EQ(report.entries[5].actualCrc, Crc32Of("MZ-game"));
    EXPECT_TRUE(report.truncated);
    EXPECT_FALSE(report.Supported());
    // The temporary writers live until the call returns; keeping the pointer in a variable first
    // would leave it dangling.
    const TVerifyReport good = VerifyAll(Good().Bytes().data(), Good().Bytes().size(), dir.Path());
    EXPECT_TRUE(good.Supported());
}

// The list read an entry at a time through a stream read on demand (as a
// payload too large for memory is) gives the entries and the damage it
// gives in memory, at every length.
TEST_F(VersionCheck, AListReadOnDemandReadsAsInMemory) {
    struct TSource final : TStreamSource {
        std::vector<uint8_t> bytes;
        uint64_t Size() const override { return bytes.size(); }
        // There is no bounds check: offset + count must stay within Size().
        const uint8_t* Bytes(uint64_t offset, size_t count) override {
            window.assign(bytes.begin() + static_cast<ptrdiff_t>(offset),
                          bytes.begin() + static_cast<ptrdiff_t>(offset + count));
            return window.data();
        }
        std::vector<uint8_t> window;  // valid until the next call, as promised
    };
    const std::vector<uint8_t> full = Good().Bytes();
    for (size_t len = 0; len <= full.size(); ++len) {
        TSource source;
        source.bytes.assign(full.begin(), full.begin() + static_cast<ptrdiff_t>(len));
        TCrcReader onDemand(source);
        TCrcReader inMemory(full.data(), len);
        TCrcEntry a;
        TCrcEntry b;
        for (;;) {
            const bool more = onDemand.Next(a);
            // Stops at the first disagreement, since later entries would no longer line up.
            ASSERT_EQ(more, inMemory.Next(b)) << len;
            if (!more) break;
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.size, b.size);
            EXPECT_EQ(a.crc, b.crc);
        }
        // Only whether a problem exists is compared, not its wording.
        EXPECT_EQ(onDemand.Problem() != nullptr, inMemory.Problem() != nullptr) << len;
        EXPECT_EQ(onDemand.EntryOffset(), inMemory.EntryOffset()) << len;
        EXPECT_EQ(onDemand.Entries(), inMemory.Entries()) << len;
    }
}

}  // namespace
}  // namespace lh
