// All or nothing: a run that fails at any step, or is killed at any step,
// leaves the game as it was, every file's bytes and attributes, nothing the
// run made left over. The failures are injected through the file layer's
// fault hook (POSIX backend), one at every step of a small patch that
// touches files in every way the engine knows.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "build/patch_stream_writer.h"
#include "patch/crc.h"
#include "patch/file_io.h"
#include "patch/patch_engine.h"
#include "patch/run_journal.h"
#include "temp_dir.h"

namespace lh {
namespace {

using test::TTempDir;

class TQuiet final : public TProgress {
public:
    void ShowCurrentFile(const std::string&) override {}
    void ShowPercent(int) override {}
};

// Every file and directory under the game: content, attribute bits and
// permission bits.
std::map<std::string, std::string> Tree(const TTempDir& dir) {
    std::map<std::string, std::string> tree = dir.Snapshot();
    for (auto& [rel, content] : tree) {
        const std::filesystem::path host = dir.Host("\\" + rel);
        std::string name = "\\" + rel;
        for (char& c : name)
            if (c == '/') c = '\\';
        const auto perms = static_cast<unsigned>(std::filesystem::status(host).permissions());
        content += " | attrs " + std::to_string(GetFileAttrs(dir.Game(name)).value_or(~0u)) +
                   " perms " + std::to_string(perms);
    }
    return tree;
}

// The names whose entries differ, with the start of each side, for messages.
std::string Diff(const std::map<std::string, std::string>& got,
                 const std::map<std::string, std::string>& want) {
    auto shown = [](const std::map<std::string, std::string>& m, const std::string& k) {
        const auto it = m.find(k);
        if (it == m.end()) return std::string("(none)");
        const size_t bar = it->second.find(" | ");
        return std::to_string(bar) + " bytes, CRC " +
               std::to_string(Crc32Of(std::string_view(it->second).substr(0, bar))) +
               it->second.substr(bar);
    };
    std::string out;
    std::set<std::string> keys;
    for (const auto& [k, v] : got) keys.insert(k);
    for (const auto& [k, v] : want) keys.insert(k);
    for (const std::string& k : keys) {
        if (shown(got, k) == shown(want, k) && got.count(k) && want.count(k) &&
            got.at(k) == want.at(k))
            continue;
        out += "\n  " + k + ": got " + shown(got, k) + ", want " + shown(want, k);
    }
    return out;
}

// A small game, and a patch that changes it in every way: a file changed in
// place with parts kept (copied back), a rebuild, a read-only file replaced
// whole under another case than the disk's, a new file in two new
// directories, a file rebuilt twice over a leftover old copy, a second
// record for a file the run made anew, and one file left alone.
void MakeGame(const TTempDir& dir) {
    dir.Write("\\game.exe", "version 1.0 of the game");
    dir.Write("\\Data\\big.dat", test::Bytes(40000, 1));
    dir.Write("\\Data\\ro.txt", "read only");
    dir.Write("\\Data\\texts.pak", test::Bytes(3000, 2));
    dir.Write("\\Data\\texts.pak.TempPBF", "left by an earlier run");
    dir.Write("\\keep.txt", "untouched");
    std::filesystem::permissions(dir.Host("\\game.exe"), std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    const std::string ro = dir.Game("\\Data\\ro.txt");
    SetFileAttrs(ro, GetFileAttrs(ro).value() | kAttrReadOnly);
}

std::vector<uint8_t> GamePatch() {
    TDataWriter w;
    w.AddFile("\\game.exe", 23).AddWrite(8, "2.0");
    w.AddFile("\\data\\big.dat", 0, true).AddCopy(100, 20000).AddAppend("new").AddCopy(0, 100);
    w.AddFile("\\Data\\RO.TXT", 5).AddWrite(0, "fresh");
    w.AddFile("\\New\\Sub\\made.dat", 0).AddAppend("made");
    w.AddFile("\\Data\\texts.pak", 0, true).AddCopy(0, 3000).AddAppend("+");
    w.AddFile("\\Data\\texts.pak", 0, true).AddCopy(1, 3000);
    w.AddFile("\\game.exe", 30).AddWrite(23, "patched");
    return w.Bytes();
}

TPatchResult ApplyGamePatch(const TTempDir& dir, const TCrcList* done = nullptr) {
    const std::vector<uint8_t> data = GamePatch();
    TQuiet quiet;
    return ApplyData(data.data(), data.size(), dir.Path(), quiet, done);
}

std::string Describe(const TPatchResult& r) {
    std::string s = r.failure.what + " [record " + std::to_string(r.failure.record) + ", " +
                    r.failure.path + "]";
    for (const TUndoProblem& p : r.failure.notPutBack)
        s += "\n  not put back: " + p.name + " (" + p.kept + "): " + p.what;
    return s;
}

// The operations of the file layer a run makes in the game directory, in
// their order.
std::vector<std::pair<TFileOp, std::string>> RecordOps(const TTempDir& dir) {
    std::vector<std::pair<TFileOp, std::string>> ops;
    SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
        if (path.rfind(dir.Path(), 0) == 0) ops.push_back({op, path});
        return 0;
    });
    ApplyGamePatch(dir);
    SetFileFaultHook({});
    return ops;
}

bool Changes(TFileOp op) { return op != TFileOp::Open && op != TFileOp::Read; }

class Rollback : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileFaultHookHonoured()) GTEST_SKIP() << "the file layer takes no injected faults";
        TTempDir fresh;
        MakeGame(fresh);
        before = Tree(fresh);
        ASSERT_EQ(ApplyGamePatch(fresh).outcome, TPatchOutcome::Success);
        after = Tree(fresh);
        TTempDir counted;
        MakeGame(counted);
        ops = RecordOps(counted);
    }
    void TearDown() override { SetFileFaultHook({}); }

    std::map<std::string, std::string> before, after;
    std::vector<std::pair<TFileOp, std::string>> ops;
};

TEST_F(Rollback, TheSuccessfulRunLeavesOnlyThePatchedFiles) {
    TTempDir dir;
    MakeGame(dir);
    ASSERT_EQ(ApplyGamePatch(dir).outcome, TPatchOutcome::Success);
    const std::map<std::string, std::string> files = dir.Snapshot();
    std::vector<std::string> names;
    for (const auto& [name, content] : files) names.push_back(name);
    // The disk's spelling of a file changed in place stays; no old copy, no
    // kept original, no journal.
    const std::vector<std::string> expected = {
        "Data",    "Data/big.dat",     "Data/ro.txt", "Data/texts.pak", "New",
        "New/Sub", "New/Sub/made.dat", "game.exe",    "keep.txt"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(files.at("game.exe"), "version 2.0 of the gamepatched");
    EXPECT_EQ(files.at("Data/ro.txt"), "fresh");
    EXPECT_EQ(files.at("Data/texts.pak"), test::Bytes(3000, 2).substr(1) + "+");
    // A file made anew in place of the one kept away has its attributes and
    // permission bits, but not the read-only attribute.
    EXPECT_EQ(after.at("game.exe").substr(after.at("game.exe").find(" | ")),
              before.at("game.exe").substr(before.at("game.exe").find(" | ")));
    EXPECT_EQ(GetFileAttrs(dir.Game("\\Data\\ro.txt")).value() & kAttrReadOnly, 0u);
}

// A failure injected at every operation of the run, once with a full disk
// and, where a file is opened, once with another program's hold on it.
TEST_F(Rollback, AFailureAtEveryStepPutsTheGameBack) {
    ASSERT_GT(ops.size(), 40u);
    for (size_t k = 0; k < ops.size(); ++k) {
        if (ops[k].first == TFileOp::SetAttrs) continue;  // a failure there is ignored
        for (const uint32_t code : {kErrorDiskFull, kErrorSharingViolation}) {
            if (code == kErrorSharingViolation && ops[k].first != TFileOp::Open) continue;
            const std::string what = std::to_string(k) + ": op " +
                                     std::to_string(static_cast<int>(ops[k].first)) + " on " +
                                     ops[k].second + ", error " + std::to_string(code);
            TTempDir dir;
            MakeGame(dir);
            size_t seen = 0;
            SetFileFaultHook([&](TFileOp, const std::string& path) -> uint32_t {
                if (path.rfind(dir.Path(), 0) != 0) return 0;
                return seen++ == k ? code : 0;
            });
            const TPatchResult r = ApplyGamePatch(dir);
            SetFileFaultHook({});
            if (r.outcome == TPatchOutcome::Success) {
                // A failure that changes nothing (a directory that exists
                // made again), or the deleting of kept originals after the
                // commit, which the next run finishes.
                EXPECT_TRUE(RecoverInterruptedRun(dir.Path()).Ok()) << what;
                EXPECT_EQ(Tree(dir), after) << what;
                continue;
            }
            const TPatchOutcome expected = code == kErrorSharingViolation
                                               ? TPatchOutcome::FileInUse
                                               : TPatchOutcome::InstallError;
            EXPECT_EQ(r.outcome, expected) << what << "\n" << Describe(r);
            // A directory not made fails the open that follows.
            const uint32_t reported =
                ops[k].first == TFileOp::CreateDir ? kErrorPathNotFound : code;
            EXPECT_EQ(r.failure.code, reported) << what << "\n" << Describe(r);
            EXPECT_TRUE(Tree(dir) == before) << what << "\n"
                                             << Describe(r) << Diff(Tree(dir), before);
        }
    }
}

// When putting back fails too, the outcome says which file and where its
// original lies; the journal stays, and the next try puts the rest back.
TEST_F(Rollback, AFailedUndoSaysWhereTheOriginalIs) {
    TTempDir dir;
    MakeGame(dir);
    bool failed = false;
    SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
        if (op == TFileOp::Write && path == dir.Game("\\Data\\RO.TXT")) {
            failed = true;
            return kErrorDiskFull;
        }
        if (failed && op == TFileOp::Rename && path == dir.Game("\\data\\big.dat.TempPBF"))
            return kErrorAccessDenied;
        return 0;
    });
    const TPatchResult r = ApplyGamePatch(dir);
    SetFileFaultHook({});
    ASSERT_EQ(r.outcome, TPatchOutcome::InstallErrorNotRestored) << Describe(r);
    EXPECT_EQ(r.failure.code, kErrorDiskFull);
    ASSERT_EQ(r.failure.notPutBack.size(), 1u) << Describe(r);
    EXPECT_EQ(r.failure.notPutBack[0].name, "\\data\\big.dat");
    EXPECT_EQ(r.failure.notPutBack[0].kept, "\\data\\big.dat.TempPBF");
    EXPECT_EQ(r.failure.journal, dir.Game(kJournalName));
    EXPECT_TRUE(dir.Read("\\Data\\big.dat.TempPBF") == test::Bytes(40000, 1));
    EXPECT_FALSE(dir.Exists("\\Data\\big.dat"));
    // Everything else is back already.
    EXPECT_EQ(dir.Read("\\game.exe"), "version 1.0 of the game");
    EXPECT_FALSE(dir.Exists("\\New"));
    // The next run undoes what is left before it does anything.
    const TRecovery again = RecoverInterruptedRun(dir.Path());
    EXPECT_TRUE(again.found);
    EXPECT_TRUE(again.Ok());
    EXPECT_EQ(Tree(dir), before);
}

// The run fails at its last write into a game file (from there on every
// write into that file fails, as the record writer tries again piece by
// piece), and then one change of the undo fails too, each in turn: the steps
// before it must be undone by the next try, although the undo that failed
// went on past it.
TEST_F(Rollback, AFailedUndoStepIsTakenAgainWithTheStepsBeforeIt) {
    size_t lastWrite = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].first == TFileOp::Write && ops[i].second.find(kJournalName) == std::string::npos)
            lastWrite = i;
    }
    for (size_t j = 1;; ++j) {
        TTempDir dir;
        MakeGame(dir);
        size_t seen = 0;
        size_t undoChanges = 0;
        std::string failing;
        SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
            if (path.rfind(dir.Path(), 0) != 0 || seen < lastWrite) {
                seen += path.rfind(dir.Path(), 0) == 0;
                return 0;
            }
            if (seen++ == lastWrite) failing = path;
            if (op == TFileOp::Write && path == failing) return kErrorDiskFull;
            if (!Changes(op) || path == dir.Game(kJournalName)) return 0;
            return ++undoChanges == j ? kErrorAccessDenied : 0;
        });
        const TPatchResult r = ApplyGamePatch(dir);
        SetFileFaultHook({});
        if (undoChanges < j) break;
        EXPECT_NE(r.outcome, TPatchOutcome::Success) << j;
        const TRecovery again = RecoverInterruptedRun(dir.Path());
        EXPECT_TRUE(again.Ok()) << j << ": " << again.damaged;
        EXPECT_TRUE(Tree(dir) == before) << j << "\n" << Describe(r) << Diff(Tree(dir), before);
    }
}

// A directory named through a "." component ("\new\.\made.dat", also with
// slashes) is the one before it: a run that fails after making it removes it
// and leaves no journal.
void DotComponentRun(const std::string& name) {
    TTempDir dir;
    dir.Write("\\keep.txt", "untouched");
    TDataWriter w;
    w.AddFile(name, 0).AddAppend("made").AddFile("\\last.dat", 0).AddAppend("x");
    const std::vector<uint8_t> data = w.Bytes();
    SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
        return op == TFileOp::Write && path == dir.Game("\\last.dat") ? kErrorDiskFull : 0;
    });
    TQuiet quiet;
    const TPatchResult r = ApplyData(data.data(), data.size(), dir.Path(), quiet);
    SetFileFaultHook({});
    EXPECT_NE(r.outcome, TPatchOutcome::Success);
    EXPECT_NE(r.outcome, TPatchOutcome::InstallErrorNotRestored) << Describe(r);
    EXPECT_FALSE(JournalExists(dir.Path()));
    EXPECT_FALSE(dir.Exists("\\new"));
    EXPECT_TRUE(dir.Exists("\\keep.txt"));
}

TEST_F(Rollback, ADotComponentIsNoDirectoryOfItsOwn) {
    for (const char* name : {"\\new\\.\\made.dat", "\\new\\/.\\made.dat", "\\new/.\\made.dat",
                             "\\new\\./\\made.dat"}) {
        SCOPED_TRACE(name);
        DotComponentRun(name);
    }
}

#ifndef _WIN32
// A child process that runs the patch and ends at once, as if killed, at
// the n-th change it makes in the game directory. With failAt, the writes
// into the file of the failAt-th change fail from there on (the record
// writer tries a failed write again piece by piece), so that the kill comes
// in the undo.
void RunKilled(const TTempDir& dir, size_t n, size_t failAt = SIZE_MAX) {
    const pid_t child = fork();
    if (child == 0) {
        size_t changes = 0;
        std::string failing;
        SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
            if (path.rfind(dir.Path(), 0) != 0 || !Changes(op)) return 0;
            ++changes;
            if (changes == failAt) failing = path;
            if (op == TFileOp::Write && path == failing) return kErrorDiskFull;
            if (changes == n) _exit(0);
            return 0;
        });
        ApplyGamePatch(dir);
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

// Killed at every change: the next run (or a recovery alone) finds the
// journal and puts the game back, and the next run then patches it.
TEST_F(Rollback, AKilledRunIsUndoneByTheNextOne) {
    size_t changes = 0;
    for (const auto& op : ops) changes += Changes(op.first);
    for (size_t n = 1; n <= changes; ++n) {
        TTempDir dir;
        MakeGame(dir);
        RunKilled(dir, n);
        TRunJournal journal(dir.Path());
        std::string why;
        const bool committed =
            JournalExists(dir.Path()) && journal.Load(why) && journal.Committed();
        if (n % 2 == 1 || committed) {
            const TRecovery r = RecoverInterruptedRun(dir.Path());
            EXPECT_TRUE(r.Ok()) << n << ": " << r.damaged;
            EXPECT_TRUE(Tree(dir) == (committed ? after : before))
                << n << Diff(Tree(dir), committed ? after : before);
        } else {
            const TPatchResult r = ApplyGamePatch(dir);
            EXPECT_EQ(r.outcome, TPatchOutcome::Success) << n << ": " << Describe(r);
            EXPECT_TRUE(Tree(dir) == after) << n << Diff(Tree(dir), after);
        }
    }
}

// Killed while it puts the game back after a failure: undoing the journal
// again, part of which was undone already, still gives the game as it was.
TEST_F(Rollback, AKilledUndoIsFinishedByTheNextRun) {
    // Fail a write into a game file early, in the middle and late.
    std::vector<size_t> writes;
    for (size_t i = 0, change = 0; i < ops.size(); ++i) {
        if (!Changes(ops[i].first)) continue;
        ++change;
        if (ops[i].first == TFileOp::Write && ops[i].second.find(kJournalName) == std::string::npos)
            writes.push_back(change);
    }
    ASSERT_GE(writes.size(), 3u);
    for (const size_t failAt : {writes.front(), writes[writes.size() / 2], writes.back()}) {
        for (size_t n = failAt + 1; n < failAt + 60; ++n) {
            TTempDir dir;
            MakeGame(dir);
            RunKilled(dir, n, failAt);
            const TRecovery r = RecoverInterruptedRun(dir.Path());
            EXPECT_TRUE(r.Ok()) << failAt << "/" << n << ": " << r.damaged;
            EXPECT_TRUE(Tree(dir) == before) << failAt << "/" << n << Diff(Tree(dir), before);
        }
    }
}
#endif

// DONE's sizes and CRC-32s are checked after the records: a file that does
// not match is an installation error, put back.
TEST_F(Rollback, ADoneMismatchIsPutBack) {
    TTempDir patched;
    MakeGame(patched);
    ASSERT_EQ(ApplyGamePatch(patched).outcome, TPatchOutcome::Success);
    TCrcList done;
    for (const char* name : {"\\game.exe", "\\Data\\big.dat", "\\New\\Sub\\made.dat"}) {
        const std::string content = patched.Read(name);
        done.entries.push_back({name, static_cast<int32_t>(content.size()), Crc32Of(content)});
    }
    {
        TTempDir dir;
        MakeGame(dir);
        const TPatchResult r = ApplyGamePatch(dir, &done);
        EXPECT_EQ(r.outcome, TPatchOutcome::Success) << Describe(r);
        EXPECT_EQ(Tree(dir), after);
    }
    const struct {
        const char* what;
        std::function<void(TCrcList&)> spoil;
        const char* path;
    } cases[] = {
        {"another CRC", [](TCrcList& l) { l.entries[1].crc ^= 1; }, "\\Data\\big.dat"},
        {"another size", [](TCrcList& l) { l.entries[2].size += 1; }, "\\New\\Sub\\made.dat"},
        {"a file the patch does not make",
         [](TCrcList& l) {
             l.entries.push_back({"\\missing.dat", 0, 0});
         },
         "\\missing.dat"},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        MakeGame(dir);
        TCrcList spoilt = done;
        c.spoil(spoilt);
        const TPatchResult r = ApplyGamePatch(dir, &spoilt);
        EXPECT_EQ(r.outcome, TPatchOutcome::InstallError) << c.what;
        EXPECT_TRUE(r.failure.putBack) << c.what;
        EXPECT_EQ(r.failure.path, dir.Game(c.path)) << c.what;
        EXPECT_NE(r.failure.what.find("not as the patch leaves it"), std::string::npos) << c.what;
        EXPECT_EQ(Tree(dir), before) << c.what;
    }
}

// What the checks before the first write can foresee stops the run with
// nothing written, not even the journal, however late in the stream.
TEST_F(Rollback, ForeseenFailuresComeBeforeAnyWrite) {
    const struct {
        const char* what;
        std::function<void(TDataWriter&)> add;
        uint32_t code;
        TPatchOutcome outcome;
        uint32_t hold;  // a hold on \keep.txt that another program has
    } cases[] = {
        {"a copy past the end of the old copy",
         [](TDataWriter& w) { w.AddFile("\\keep.txt", 0, true).AddCopy(5, 5); }, kErrorHandleEof,
         TPatchOutcome::InstallError, 0},
        {"a copy past the end after the old copy was cut by a record",
         [](TDataWriter& w) {
             w.AddFile("\\keep.txt", 0, true).AddFile("\\keep.txt.TempPBF", 2).AddCopy(0, 3);
         },
         kErrorHandleEof, TPatchOutcome::InstallError, 0},
        {"a rebuild of a file that does not exist",
         [](TDataWriter& w) { w.AddFile("\\none.dat", 0, true); }, kErrorFileNotFound,
         TPatchOutcome::InstallError, 0},
        {"a rebuild of the old copy given up by the next rebuild",
         [](TDataWriter& w) {
             w.AddFile("\\keep.txt", 0, true)
                 .AddFile("\\game.exe", 0, true)
                 .AddFile("\\keep.txt.TempPBF", 0, true);
         },
         kErrorFileNotFound, TPatchOutcome::InstallError, 0},
        {"a target that is a directory", [](TDataWriter& w) { w.AddFile("\\Data", 1); },
         kErrorAccessDenied, TPatchOutcome::InstallError, 0},
        {"a file another program holds", [](TDataWriter& w) { w.AddFile("\\keep.txt", 1); },
         kErrorSharingViolation, TPatchOutcome::FileInUse, kErrorSharingViolation},
        {"a file another program has locked", [](TDataWriter& w) { w.AddFile("\\keep.txt", 1); },
         kErrorLockViolation, TPatchOutcome::FileInUse, kErrorLockViolation},
        {"the name of the journal", [](TDataWriter& w) { w.AddFile(kJournalName, 1); }, 0,
         TPatchOutcome::InstallError, 0},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        MakeGame(dir);
        TDataWriter w;
        w.AddFile("\\game.exe", 23).AddWrite(8, "2.0").AddFile("\\New\\a.dat", 0).AddAppend("a");
        c.add(w);
        const std::vector<uint8_t> data = w.Bytes();
        size_t changes = 0;
        SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
            if (Changes(op)) ++changes;
            return op == TFileOp::Open && path == dir.Game("\\keep.txt") ? c.hold : 0;
        });
        TQuiet quiet;
        const TPatchResult r = ApplyData(data.data(), data.size(), dir.Path(), quiet);
        SetFileFaultHook({});
        EXPECT_EQ(r.outcome, c.outcome) << c.what << ": " << Describe(r);
        EXPECT_EQ(r.failure.code, c.code) << c.what << ": " << Describe(r);
        EXPECT_EQ(changes, 0u) << c.what;
        EXPECT_FALSE(r.failure.putBack) << c.what;
        EXPECT_EQ(Tree(dir), before) << c.what;
    }
}

// A file another program takes hold of while the run is on (after the
// checks): the run stops there and puts the game back.
TEST_F(Rollback, AFileTakenByAnotherProgramDuringTheRun) {
    TTempDir dir;
    MakeGame(dir);
    bool started = false;
    SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
        started = started || path == dir.Game(kJournalName);
        return started && op == TFileOp::Rename && path == dir.Game("\\Data\\texts.pak")
                   ? kErrorSharingViolation
                   : 0;
    });
    const TPatchResult r = ApplyGamePatch(dir);
    SetFileFaultHook({});
    EXPECT_EQ(r.outcome, TPatchOutcome::FileInUse) << Describe(r);
    EXPECT_EQ(r.failure.path, dir.Game("\\Data\\texts.pak"));
    EXPECT_EQ(r.failure.record, 11u);
    EXPECT_TRUE(r.failure.putBack);
    EXPECT_EQ(Tree(dir), before);
}

// The journal of a run another program (a second installer) is still on:
// the run touches nothing and says the journal is in use.
TEST_F(Rollback, AJournalAnotherRunHoldsStopsTheRun) {
    TTempDir dir;
    MakeGame(dir);
    dir.Write(kJournalName, "lhpatch run journal 1\n");
    const auto held = Tree(dir);
    SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
        return op == TFileOp::Open && path == dir.Game(kJournalName) ? kErrorSharingViolation : 0;
    });
    const TPatchResult r = ApplyGamePatch(dir);
    SetFileFaultHook({});
    EXPECT_EQ(r.outcome, TPatchOutcome::FileInUse) << Describe(r);
    EXPECT_EQ(r.failure.path, dir.Game(kJournalName));
    EXPECT_EQ(Tree(dir), held);
}

// A mark of an undone step names a step noted before it: one past them is
// damage, which no run then undoes, and never sizes anything.
TEST(RunJournal, AMarkPastTheStepsIsDamage) {
    for (const char* marks : {"undone 0\n", "undone 99999999\n"}) {
        TTempDir dir;
        dir.Write("\\a", "a");
        dir.Write(kJournalName, std::string("lhpatch run journal 1\n") + marks);
        const TRecovery r = RecoverInterruptedRun(dir.Path());
        EXPECT_FALSE(r.Ok()) << marks;
        EXPECT_NE(r.damaged.find("line 2 is damaged"), std::string::npos) << r.damaged;
        EXPECT_EQ(dir.Read("\\a"), "a");
    }
}

// The bytes a run must have room for: what the records write and what is
// copied back into a file changed in place, counted once however often it
// is written; not the zeros that only extend a file, nor what a later
// rebuild of the same file throws away.
TEST(DiskSpace, TheRoomARunNeeds) {
    const struct {
        const char* what;
        std::function<void(TDataWriter&)> build;
        uint64_t needed;
    } cases[] = {
        {"a rebuild: its copies and appends",
         [](TDataWriter& w) {
             w.AddFile("\\a", 0, true).AddCopy(100, 500).AddAppend("0123456789");
         },
         510},
        {"a file changed in place: its kept part and the writes",
         [](TDataWriter& w) { w.AddFile("\\a", 50).AddWrite(10, "12345"); }, 50},
        {"a file changed in place and extended",
         [](TDataWriter& w) { w.AddFile("\\a", 2000).AddWrite(1990, "0123456789"); }, 1010},
        {"a new file of zeros and three bytes",
         [](TDataWriter& w) { w.AddFile("\\new", 1000000).AddWrite(0, "abc"); }, 3},
        {"the same bytes written twice",
         [](TDataWriter& w) { w.AddFile("\\new", 0).AddWrite(0, "abcd").AddWrite(2, "cdef"); }, 6},
        {"a file replaced whole, cut short",
         [](TDataWriter& w) { w.AddFile("\\a", 4).AddWrite(0, "new!"); }, 4},
        {"a file rebuilt twice",
         [](TDataWriter& w) {
             w.AddFile("\\a", 0, true).AddCopy(0, 1000).AddFile("\\a", 0, true).AddCopy(0, 10);
         },
         10},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        dir.Write("\\a", test::Bytes(1000, 5));
        TDataWriter w;
        c.build(w);
        const std::vector<uint8_t> data = w.Bytes();
        const TPatchResult r = DryRunData(data.data(), data.size(), dir.Path());
        EXPECT_EQ(r.outcome, TPatchOutcome::Success) << c.what << ": " << r.failure.what;
        EXPECT_EQ(r.spaceNeeded, c.needed) << c.what;
    }
}

#ifndef _WIN32
// A run that surely does not fit is refused before the first write. Needs
// root for the mount.
TEST(DiskSpace, ARunThatCannotFitIsRefusedBeforeTheFirstWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TTempDir dir;
    const std::string mount = "mount -t tmpfs -o size=1m tmpfs '" + dir.Path() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct TUnmount {
        std::string path;
        ~TUnmount() { std::system(("umount '" + path + "'").c_str()); }
    } unmount{dir.Path()};
    dir.Write("\\f.dat", test::Bytes(600000, 9));
    const auto before = dir.Snapshot();
    // Rebuilt with all of it and a little more: the original stays until the
    // end, so the new file needs room of its own.
    const std::vector<uint8_t> data =
        TDataWriter().AddFile("\\f.dat", 0, true).AddCopy(0, 600000).AddAppend("!").Bytes();
    TQuiet quiet;
    const TPatchResult r = ApplyData(data.data(), data.size(), dir.Path(), quiet);
    EXPECT_EQ(r.outcome, TPatchOutcome::InstallError);
    EXPECT_EQ(r.failure.code, kErrorDiskFull);
    EXPECT_EQ(r.failure.record, 0u);
    EXPECT_EQ(r.spaceNeeded, 600001u);
    EXPECT_LT(r.spaceFree, 600001);
    EXPECT_NE(r.failure.what.find("not enough free disk space"), std::string::npos);
    EXPECT_FALSE(r.failure.putBack);
    EXPECT_EQ(dir.Snapshot(), before);
}
#endif

}  // namespace
}  // namespace lh
