#include "patch/patch_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "build/container_writer.h"
#include "build/patch_stream_writer.h"
#include "patch/crc.h"
#include "patch/file_io.h"
#include "patch/patch_stream_reader.h"
#include "payload/container.h"
#include "payload_builder.h"
#include "temp_dir.h"

namespace lh {
namespace {

using test::TTempDir;

// Records the progress calls in order, as "file PATH" and "percent N".
class TFakeProgress final : public TProgress {
public:
    void ShowCurrentFile(const std::string& path) override { events.push_back("file " + path); }
    void ShowPercent(int value) override {
        events.push_back("percent " + std::to_string(value));
        percents.push_back(value);
    }
    std::vector<std::string> events;
    std::vector<int> percents;
};

TPatchResult Apply(const TTempDir& dir, const TDataWriter& w, TProgress& progress) {
    const std::vector<uint8_t> bytes = w.Bytes();
    return ApplyData(bytes.data(), bytes.size(), dir.Path(), progress);
}

TPatchResult Apply(const TTempDir& dir, const TDataWriter& w) {
    TFakeProgress progress;
    return Apply(dir, w, progress);
}

std::string Failure(const TPatchResult& r) {
    return r.failure.what + " [record " + std::to_string(r.failure.record) + ", " + r.failure.path +
           "]";
}

// The records applied in memory one at a time, with the progress calls each
// makes: what the engine must leave and show however it gathers its writes.
// Applies the first limit records; targetSizes holds the size of the target
// after each of them.
struct TReference {
    std::map<std::string, std::string> files;  // by name, as the records give it
    std::vector<std::string> events;
    std::vector<size_t> targetSizes;
};

TReference ApplyInMemory(const std::vector<uint8_t>& bytes,
                         std::map<std::string, std::string> files, const std::string& gamePath,
                         size_t limit = SIZE_MAX) {
    TDataStream stream;
    EXPECT_FALSE(ParseDataStream(bytes.data(), bytes.size(), stream));
    TReference ref;
    ref.files = std::move(files);
    const int64_t total = stream.copyTotal + static_cast<int64_t>(bytes.size());
    std::string oldCopy;
    std::string target;
    int64_t copied = 0;
    for (size_t i = 0; i < stream.records.size() && i < limit; ++i) {
        const TDataRecord& rec = stream.records[i];
        const char* data = reinterpret_cast<const char*>(bytes.data()) + rec.dataOffset;
        const auto offset = static_cast<size_t>(rec.offset);
        const auto length = static_cast<size_t>(rec.length);
        if (rec.kind == TRecordKind::File) {
            target = rec.name;
            ref.events.push_back("file " + gamePath + rec.name);
            if (rec.rebuild == 1) {
                oldCopy = ref.files[target];
                ref.files[target].clear();
            } else {
                ref.files[target].resize(length, '\0');
            }
        }
        std::string& file = ref.files[target];
        if (rec.kind == TRecordKind::Copy) {
            file += oldCopy.substr(offset, length);
            copied += rec.length;
        } else if (rec.kind == TRecordKind::Append) {
            file.append(data, length);
        } else if (rec.kind == TRecordKind::Write) {
            if (length > 0 && file.size() < offset + length) file.resize(offset + length, '\0');
            file.replace(offset, length, data, length);
        }
        ref.targetSizes.push_back(file.size());
        ref.events.push_back("percent " + std::to_string(ProgressPercent(
                                              static_cast<int64_t>(rec.end) + copied, total)));
    }
    return ref;
}

// ---------------------------------------------------------------------------
// ForceDirs.

TEST(ForceDirs, CreationOrder) {
    const struct {
        std::string dir;
        std::vector<std::string> steps;
    } cases[] = {
        {"C:\\Game\\a\\b\\",
         {"C:", "C:\\Game", "C:\\Game\\a", "C:\\Game\\a\\b", "C:\\Game\\a\\b\\"}},
        {"C:\\Game", {"C:", "C:\\Game"}},
        {"Game", {"Game"}},
        {"", {""}},
        {"\\\\srv\\x\\", {"", "\\", "\\\\srv", "\\\\srv\\x", "\\\\srv\\x\\"}},
        // A slash is a separator as on Windows; a doubled one makes its level again.
        {"C:\\G\\a/b//", {"C:", "C:\\G", "C:\\G\\a", "C:\\G\\a/b", "C:\\G\\a/b/", "C:\\G\\a/b//"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> steps;
        for (size_t len : ForceDirsPrefixes(c.dir)) steps.push_back(c.dir.substr(0, len));
        EXPECT_EQ(steps, c.steps) << c.dir;
    }
}

TEST(ForceDirs, MakesEveryMissingLevel) {
    TTempDir dir;
    ForceDirs(dir.Game("\\a\\b\\c\\"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Host("\\a\\b\\c")));
    ForceDirs(dir.Game("\\a\\b\\c\\"));  // all there: every creation fails, silently
    ForceDirs(dir.Game("\\a/s\\t/"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Host("\\a\\s\\t")));
}

// ---------------------------------------------------------------------------
// Records applied to files.

TEST(PatchEngine, FileRecordCreatesCutsAndExtends) {
    TTempDir dir;
    dir.Write("\\long.bin", "0123456789");
    dir.Write("\\short.bin", "ab");
    TDataWriter w;
    w.AddFile("\\new\\sub\\made.bin", 5).AddFile("\\long.bin", 4).AddFile("\\short.bin", 6);
    const TPatchResult r = Apply(dir, w);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    EXPECT_EQ(dir.Read("\\new\\sub\\made.bin"), std::string(5, '\0'));
    EXPECT_EQ(dir.Read("\\long.bin"), "0123");
    EXPECT_EQ(dir.Read("\\short.bin"), std::string("ab\0\0\0\0", 6));
}

TEST(PatchEngine, WholeFileReplacementAndWrites) {
    TTempDir dir;
    dir.Write("\\f.txt", "old content that is long");
    TDataWriter w;
    w.AddFile("\\f.txt", 3).AddWrite(0, "new");
    w.AddFile("\\g.txt", 0).AddWrite(4, "X").AddWrite(1, "yy").AddWrite(2, "");
    const TPatchResult r = Apply(dir, w);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    EXPECT_EQ(dir.Read("\\f.txt"), "new");
    EXPECT_EQ(dir.Read("\\g.txt"), std::string("\0yy\0X", 5));  // the gap reads as zeros
}

TEST(PatchEngine, RebuildAssemblesFromTheOldCopyAndNewBytes) {
    TTempDir dir;
    dir.Write("\\Data\\big.dat", "ABCDEFGHIJ");
    TDataWriter w;
    w.AddFile("\\Data\\big.dat", 999, true)  // Length is ignored by a rebuild
        .AddCopy(6, 4)
        .AddAppend("--")
        .AddCopy(0, 3)
        .AddCopy(3, 0)
        .AddAppend("")
        .AddWrite(0, "g");
    const TPatchResult r = Apply(dir, w);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    EXPECT_EQ(dir.Read("\\Data\\big.dat"), "gHIJ--ABC");
    EXPECT_FALSE(dir.Exists("\\Data\\big.dat.TempPBF"));
}

TEST(PatchEngine, CopiesReadTheOldCopyEvenAfterALaterFileRecord) {
    TTempDir dir;
    dir.Write("\\a.bin", "abcdef");
    TDataWriter w;
    w.AddFile("\\a.bin", 0, true).AddCopy(0, 2).AddFile("\\b.bin", 0).AddCopy(2, 4);
    const TPatchResult r = Apply(dir, w);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    EXPECT_EQ(dir.Read("\\a.bin"), "ab");
    EXPECT_EQ(dir.Read("\\b.bin"), "cdef");
    EXPECT_FALSE(dir.Exists("\\a.bin.TempPBF"));
}

TEST(PatchEngine, ALeftoverOldCopyIsDeletedBeforeTheRename) {
    TTempDir dir;
    dir.Write("\\f", "current");
    dir.Write("\\f.TempPBF", "from an earlier run");
    TDataWriter w;
    w.AddFile("\\f", 0, true).AddCopy(0, 7);
    const TPatchResult r = Apply(dir, w);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    EXPECT_EQ(dir.Read("\\f"), "current");
    EXPECT_FALSE(dir.Exists("\\f.TempPBF"));
}

// Old copies stay on disk until the run has succeeded (the later rebuild
// only frees the ".TempPBF" name), and so does a leftover old copy of an
// earlier run; after the success none of them is left, nor a kept original,
// nor the journal.
TEST(PatchEngine, OldCopiesAndKeptOriginalsAreGoneAfterASuccess) {
    TTempDir dir;
    dir.Write("\\one", "11111");
    dir.Write("\\two", "22");
    dir.Write("\\two.TempPBF", "left by an earlier run");
    dir.Write("\\three", "333");
    TDataWriter w;
    w.AddFile("\\one", 0, true).AddCopy(0, 5);
    w.AddFile("\\two", 0, true).AddCopy(0, 1).AddAppend("!");
    w.AddFile("\\three", 2).AddWrite(1, "x");
    w.AddFile("\\one", 0, true).AddCopy(1, 3);
    TFakeProgress progress;
    const TPatchResult r = Apply(dir, w, progress);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    const std::map<std::string, std::string> expected = {
        {"one", "111"}, {"two", "2!"}, {"three", "3x"}};
    EXPECT_EQ(dir.Snapshot(), expected);
    EXPECT_EQ(progress.percents.back(), 100);
}

TEST(PatchEngine, FailuresOnlyTheDiskReveals) {
    const struct {
        const char* what;
        std::function<void(TDataWriter&)> build;
        size_t record;
        uint32_t code;
    } cases[] = {
        {"rebuild of a missing file", [](TDataWriter& w) { w.AddFile("\\none.bin", 0, true); }, 1,
         kErrorFileNotFound},
        {"copy past the end of the old copy",
         [](TDataWriter& w) { w.AddFile("\\have.bin", 0, true).AddCopy(2, 3); }, 2,
         kErrorHandleEof},
        {"target is a directory", [](TDataWriter& w) { w.AddFile("\\dir", 1); }, 1,
         kErrorAccessDenied},
        // A write of nothing past the end does not make the old copy longer.
        {"copy past the end after a write of nothing past it",
         [](TDataWriter& w) {
             w.AddFile("\\have.bin", 4).AddWrite(100, "").AddFile("\\have.bin", 0, true);
             w.AddCopy(0, 50);
         },
         4, kErrorHandleEof},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        dir.Write("\\have.bin", "abcd");
        dir.Write("\\dir\\inside", "");
        TDataWriter w;
        c.build(w);
        const auto before = dir.Snapshot();
        const TPatchResult r = Apply(dir, w);
        EXPECT_EQ(r.outcome, TPatchOutcome::InstallError) << c.what;
        EXPECT_EQ(r.failure.record, c.record) << c.what;
        EXPECT_EQ(r.failure.code, c.code) << c.what << ": " << Failure(r);
        // Foreseen before the first write: nothing was touched.
        EXPECT_FALSE(r.failure.putBack) << c.what;
        EXPECT_EQ(dir.Snapshot(), before) << c.what;
    }
}

#ifndef _WIN32
// Writes that stop short: small file systems that the patches overfill,
// mounted as a folder of the game (the free space the checks before the
// first write see is the game directory's, so the run starts). The engine
// writes gathered runs; when one fails, the failure must still be the record
// whose own write does not fit, with the bytes and the progress calls that
// writing record by record leaves (records after it, such as writes that
// patch back into the record that failed, must not show). The file is read
// as the failure left it when the undo is about to delete it; afterwards the
// folder is as it was. Needs root for the mounts; skipped elsewhere.
TEST(PatchEngine, AFullDiskStopsTheRunAtTheRecordThatDoesNotFit) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string old1 = test::Bytes(300000, 9);
    const std::string old2 = test::Bytes(1u << 20, 4);
    auto rebuild = [](const char* name, size_t total, auto&& add) {
        TDataWriter w;
        w.AddFile(name, 0, true);
        for (size_t size = 0, i = 0; size < total; ++i) size += add(w, i, size);
        return w;
    };
    const struct {
        const char* what;
        const char* fsSize;
        const std::string& old;
        TDataWriter patch;
    } cases[] = {
        {"one record larger than the space left", "1m", old1,
         TDataWriter()
             .AddFile("\\fs\\f.dat", 0, true)
             .AddCopy(0, 300000)
             .AddAppend(test::Bytes(900000, 1))},
        {"small copies and appends, then a file record", "1m", old1,
         rebuild("\\fs\\f.dat", 1u << 20,
                 [](TDataWriter& w, size_t i, size_t) -> size_t {
                     const size_t len = 1 + i * 37 % 100;
                     if (i % 2 == 0) {
                         w.AddCopy(static_cast<int32_t>(i * 7919 % 290000),
                                   static_cast<int32_t>(len));
                     } else {
                         w.AddAppend(test::Bytes(len, static_cast<uint32_t>(i)));
                     }
                     return len;
                 })
             .AddFile("\\fs\\other.dat", 5)},
        {"copies patched back by the records after them", "1m", old1,
         rebuild("\\fs\\f.dat", 1u << 20,
                 [](TDataWriter& w, size_t i, size_t size) -> size_t {
                     w.AddCopy(static_cast<int32_t>(i * 7919 % 290000), 200);
                     w.AddWrite(static_cast<int32_t>(size), "##");
                     return 200;
                 })},
        {"writes in a row into a new file", "1m", old1,
         [] {
             TDataWriter w;
             w.AddFile("\\fs\\f.dat", 0);
             for (int32_t at = 0; at < (1 << 20); at += 3000) w.AddWrite(at, test::Bytes(3000, 7));
             return w;
         }()},
        {"a full run written before the one that fails", "6m", old2,
         rebuild("\\fs\\f.dat", 6u << 20,
                 [](TDataWriter& w, size_t i, size_t) -> size_t {
                     const size_t len = 64 + i % 137;
                     if (i % 3 == 0) {
                         w.AddAppend(test::Bytes(len, static_cast<uint32_t>(i)));
                     } else {
                         w.AddCopy(static_cast<int32_t>(i * 104729 % 1000000),
                                   static_cast<int32_t>(len));
                     }
                     return len;
                 })},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        std::filesystem::create_directories(dir.Host("\\fs"));
        const std::string mount = std::string("mount -t tmpfs -o size=") + c.fsSize + " tmpfs '" +
                                  dir.Host("\\fs").string() + "' 2>/dev/null";
        if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
        struct TUnmount {
            std::string path;
            ~TUnmount() { std::system(("umount '" + path + "'").c_str()); }
        } unmount{dir.Host("\\fs").string()};
        dir.Write("\\fs\\f.dat", c.old);
        const auto before = dir.Snapshot();
        const std::vector<uint8_t> bytes = c.patch.Bytes();
        TFakeProgress progress;
        std::string got;
        bool seen = false;
        SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
            if (op == TFileOp::Delete && path == dir.Game("\\fs\\f.dat") && !seen) {
                got = dir.Read("\\fs\\f.dat");
                seen = true;
            }
            return 0;
        });
        const TPatchResult r = ApplyData(bytes.data(), bytes.size(), dir.Path(), progress);
        SetFileFaultHook({});
        ASSERT_EQ(r.outcome, TPatchOutcome::InstallError) << c.what;
        EXPECT_EQ(r.failure.code, kErrorDiskFull) << c.what << ": " << Failure(r);
        EXPECT_EQ(r.failure.path, dir.Game("\\fs\\f.dat")) << c.what;
        EXPECT_TRUE(r.failure.putBack) << c.what;
        ASSERT_TRUE(seen) << c.what;
        // The record that fails is the first whose end lies behind what the
        // disk took; the file held what the records up to it give, cut there.
        const TReference all = ApplyInMemory(bytes, {{"\\fs\\f.dat", c.old}}, dir.Path());
        size_t failing = 0;
        while (failing < all.targetSizes.size() && all.targetSizes[failing] <= got.size())
            ++failing;
        ASSERT_LT(failing, all.targetSizes.size()) << c.what;
        EXPECT_EQ(r.failure.record, failing + 1) << c.what;
        const TReference upTo =
            ApplyInMemory(bytes, {{"\\fs\\f.dat", c.old}}, dir.Path(), failing + 1);
        EXPECT_TRUE(got == upTo.files.at("\\fs\\f.dat").substr(0, got.size())) << c.what;
        const TReference shown =
            ApplyInMemory(bytes, {{"\\fs\\f.dat", c.old}}, dir.Path(), failing);
        EXPECT_EQ(progress.events, shown.events) << c.what;
        EXPECT_TRUE(dir.Snapshot() == before) << c.what;
    }
}
#endif

TEST(PatchEngine, ReadOnlyTargetIsClearedAndKeepsItsOtherAttributes) {
    TTempDir dir;
    dir.Write("\\ro.txt", "abc");
    const uint32_t attrs = GetFileAttrs(dir.Game("\\ro.txt")).value();
    ASSERT_TRUE(SetFileAttrs(dir.Game("\\ro.txt"), attrs | kAttrReadOnly));
    TDataWriter w;
    w.AddFile("\\ro.txt", 2).AddWrite(0, "xy");
    const TPatchResult r = Apply(dir, w);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    EXPECT_EQ(dir.Read("\\ro.txt"), "xy");
    EXPECT_EQ(GetFileAttrs(dir.Game("\\ro.txt")).value(), attrs);
}

TEST(PatchEngine, ProgressCallingPattern) {
    TTempDir dir;
    dir.Write("\\a", "abcdefgh");
    TDataWriter w;
    w.AddFile("\\a", 0, true).AddCopy(0, 8).AddTag(-3).AddFile("\\b", 0).AddAppend("xyz");
    const std::vector<uint8_t> bytes = w.Bytes();
    TFakeProgress progress;
    const TPatchResult r = ApplyData(bytes.data(), bytes.size(), dir.Path(), progress);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    const int64_t total = 8 + static_cast<int64_t>(bytes.size());
    // Record ends: 4+2+2+4+1 = 13, +10 = 23, +2 = 25, +2+2+4+1 = 34, +2+4+3 = 43.
    ASSERT_EQ(bytes.size(), 43u);
    const std::vector<std::string> expected = {
        "file " + dir.Game("\\a"),
        "percent " + std::to_string(ProgressPercent(13, total)),
        "percent " + std::to_string(ProgressPercent(23 + 8, total)),
        "percent " + std::to_string(ProgressPercent(25 + 8, total)),
        "file " + dir.Game("\\b"),
        "percent " + std::to_string(ProgressPercent(34 + 8, total)),
        "percent 100",
    };
    EXPECT_EQ(progress.events, expected);
    EXPECT_EQ(dir.Read("\\b"), "xyz");
}

TEST(PatchEngine, WholeFileStreamReportsTheShareConsumed) {
    TTempDir dir;
    TDataWriter w;
    w.AddFile("\\x", 1).AddWrite(0, "1").AddFile("\\y", 50).AddWrite(0, std::string(50, 'y'));
    const std::vector<uint8_t> bytes = w.Bytes();
    TFakeProgress progress;
    ASSERT_EQ(ApplyData(bytes.data(), bytes.size(), dir.Path(), progress).outcome,
              TPatchOutcome::Success);
    const int64_t n = static_cast<int64_t>(bytes.size());
    const std::vector<int> expected = {ProgressPercent(13, n), ProgressPercent(24, n),
                                       ProgressPercent(33, n), 100};
    EXPECT_EQ(progress.percents, expected);
}

TEST(PatchEngine, CopyTotalThatDisagreesOnlyScalesTheBar) {
    for (int32_t copyTotal : {0, 1, 1000000}) {
        TTempDir dir;
        dir.Write("\\a", "abcdefgh");
        TDataWriter w;
        w.AddFile("\\a", 0, true).AddCopy(0, 8).AddCopy(0, 8).SetCopyTotal(copyTotal);
        TFakeProgress progress;
        const TPatchResult r = Apply(dir, w, progress);
        ASSERT_EQ(r.outcome, TPatchOutcome::Success) << copyTotal;
        EXPECT_EQ(dir.Read("\\a"), "abcdefghabcdefgh");
        for (int p : progress.percents) {
            EXPECT_GE(p, 0);
            EXPECT_LE(p, 100);
        }
    }
}

// ---------------------------------------------------------------------------
// Gathered writes and the old-copy cache: the same files, progress calls and
// failures as records applied one at a time.

// A rebuild of many small records, as the builder makes them (copies from
// all over the old copy, appends, writes that patch a few bytes back into
// what was just assembled), large enough for several runs, with the rare
// kinds between: copies and appends of megabytes, writes past the end,
// records of nothing, skipped tags, a long burst of writes into the same
// bytes; then copies after a later file record and writes into a file
// patched in place.
TEST(GatheredWrites, SameFilesAndProgressAsOneRecordAtATime) {
    std::mt19937 rng(7);
    auto pick = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
    const std::map<std::string, std::string> before = {
        {"\\big.dat", test::Bytes((5u << 20) + 123, 1)},
        {"\\Data\\small.dat", test::Bytes(70000, 2)},
    };
    const size_t oldSize = before.at("\\big.dat").size();
    TDataWriter w;
    w.AddFile("\\big.dat", 0, true);
    size_t size = 0;
    auto i32 = [](size_t v) { return static_cast<int32_t>(v); };
    while (size < (9u << 20)) {
        const size_t kind = pick(20);
        if (kind < 8) {
            const size_t len = pick(100) == 0 ? 20000 + pick(1500000) : 1 + pick(200);
            w.AddCopy(i32(pick(oldSize - len)), i32(len));
            size += len;
        } else if (kind < 12) {
            const size_t len = pick(300) == 0 ? (5u << 19) + pick(1000) : pick(120);
            w.AddAppend(test::Bytes(len, static_cast<uint32_t>(size)));
            size += len;
        } else if (kind < 17 && size > 0) {
            const size_t at = size - 1 - pick(std::min<size_t>(size, 4000));
            const size_t len = 1 + pick(8);
            w.AddWrite(i32(at), test::Bytes(len, static_cast<uint32_t>(at)));
            size = std::max(size, at + len);
        } else if (kind == 17) {
            const size_t at = pick(8) == 0 ? size + pick(5000) : pick(size + 1);
            const size_t len = 1 + pick(300);
            w.AddWrite(i32(at), test::Bytes(len, 9));
            size = std::max(size, at + len);
        } else if (kind == 18) {
            w.AddCopy(i32(pick(oldSize)), 0).AddAppend("").AddWrite(i32(pick(size + 1)), "");
        } else {
            w.AddTag(-3);
        }
    }
    // More one-byte writes into the same few bytes than a run keeps.
    for (int i = 0; i < 70000; ++i) w.AddWrite(i % 50, std::string(1, static_cast<char>(i)));
    // More skipped records behind a gathered write than a run keeps the
    // percentages of.
    w.AddWrite(0, "s");
    for (int i = 0; i < 70000; ++i) w.AddTag(-3);
    w.AddFile("\\Data\\small.dat", 80000).AddWrite(100, "x").AddWrite(79990, std::string(20, 'e'));
    w.AddCopy(10, 5000).AddWrite(0, "head").AddCopy(i32(oldSize - 9), 9);
    w.AddFile("\\new\\made.dat", 0).AddAppend("made").AddWrite(2, "DE").AddTag(-9);
    const std::vector<uint8_t> bytes = w.Bytes();

    TTempDir dir;
    for (const auto& [name, content] : before) dir.Write(name, content);
    TFakeProgress progress;
    const TPatchResult r = ApplyData(bytes.data(), bytes.size(), dir.Path(), progress);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    const TReference ref = ApplyInMemory(bytes, before, dir.Path());
    EXPECT_EQ(progress.events, ref.events);
    for (const auto& [name, content] : ref.files) {
        EXPECT_TRUE(dir.Read(name) == content) << name;
    }
    EXPECT_FALSE(dir.Exists("\\big.dat.TempPBF"));
}

// The old copy is read through cached blocks of 16 KiB: copies that cross
// block edges, more blocks than the cache holds, the last bytes, and copies
// past the end, which the checks before the first write foresee.
TEST(GatheredWrites, OldCopyReadsAcrossBlockEdgesAndAtTheEnd) {
    constexpr int32_t kBlock = 16384;
    const std::string old = test::Bytes(70 * kBlock + 100, 3);
    const auto n = static_cast<int32_t>(old.size());
    std::vector<std::pair<int32_t, int32_t>> everyBlock;
    for (int32_t b = 0; b < 70; ++b) everyBlock.push_back({b * kBlock + 5, 10});
    everyBlock.push_back({7, 3});
    const struct {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> copies;
        bool lastFails;
    } cases[] = {
        {"bytes on either side of an edge",
         {{kBlock - 1, 2}, {2 * kBlock - 1, 1}, {2 * kBlock, 1}},
         false},
        {"just under a block, across an edge",
         {{kBlock - 100, kBlock - 1}, {kBlock - 200, 150}},
         false},
        {"a block and more, off the edges", {{kBlock / 2, kBlock}, {100, 3 * kBlock + 7}}, false},
        {"every block, then the first again", everyBlock, false},
        {"the last bytes, and none behind them", {{n - 7, 7}, {n - 150, 150}, {n, 0}}, false},
        {"one byte past the end", {{0, 4}, {n - 6, 7}}, true},
        {"past the end of a block read before", {{n - 50, 10}, {n - 5, 6}}, true},
        {"starting behind the end", {{3, 3}, {n + 1000, 1}}, true},
        {"a block's worth reaching past the end", {{1, 1}, {n - kBlock + 1, kBlock}}, true},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        dir.Write("\\f", old);
        TDataWriter w;
        w.AddFile("\\f", 0, true);
        std::string expected;
        for (size_t i = 0; i < c.copies.size(); ++i) {
            const auto [offset, length] = c.copies[i];
            w.AddCopy(offset, length);
            if (!c.lastFails || i + 1 < c.copies.size()) {
                expected += old.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
            }
        }
        const TPatchResult r = Apply(dir, w);
        if (c.lastFails) {
            // Foreseen before the first write: the file stays as it was.
            EXPECT_EQ(r.outcome, TPatchOutcome::InstallError) << c.what;
            EXPECT_EQ(r.failure.record, c.copies.size() + 1) << c.what;
            EXPECT_EQ(r.failure.code, kErrorHandleEof) << c.what;
            EXPECT_TRUE(dir.Read("\\f") == old) << c.what;
        } else {
            EXPECT_EQ(r.outcome, TPatchOutcome::Success) << c.what << ": " << Failure(r);
            EXPECT_TRUE(dir.Read("\\f") == expected) << c.what;
        }
    }
}

// A file record may name the open old copy itself. Windows refuses to open
// it (the old copy is held with no sharing: the run's own hold, no other
// program's); elsewhere the copies after it read what was written into it,
// as they would with no gathering and no cache, and its original is copied
// aside first. The checks before the first write follow the old copy's size
// through such records.
TEST(GatheredWrites, ATargetThatIsTheOldCopy) {
    const struct {
        const char* what;
        TDataWriter patch;
        bool fails;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"the old copy cut short, then copied past its new end",
         TDataWriter()
             .AddFile("\\a.bin", 0, true)
             .AddCopy(0, 2)
             .AddFile("\\a.bin.TempPBF", 3)
             .AddCopy(0, 6),
         true,
         {{"a.bin", "abcdef"}}},
        {"bytes appended to the old copy, then copied from it",
         TDataWriter()
             .AddFile("\\a.bin", 0, true)
             .AddFile("\\a.bin.TempPBF", 6)
             .AddAppend("XY")
             .AddCopy(6, 2)
             .AddWrite(0, "A")
             .AddFile("\\c.bin", 0)
             .AddCopy(0, 10),
         false,
         {{"a.bin", ""}, {"c.bin", "AbcdefXYXY"}}},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        dir.Write("\\a.bin", "abcdef");
        const TPatchResult r = Apply(dir, c.patch);
        if (c.fails) {
            EXPECT_EQ(r.outcome, TPatchOutcome::InstallError) << c.what;
            EXPECT_EQ(r.failure.record, 4u) << c.what;
            EXPECT_EQ(r.failure.code, kErrorHandleEof) << c.what;
            EXPECT_EQ(dir.Snapshot(), c.files) << c.what;
            continue;
        }
#ifdef _WIN32
        EXPECT_EQ(r.outcome, TPatchOutcome::InstallError) << c.what;
        EXPECT_EQ(r.failure.code, kErrorSharingViolation) << c.what;
        EXPECT_EQ(r.failure.record, 2u) << c.what;
        EXPECT_EQ(dir.Snapshot(), (std::map<std::string, std::string>{{"a.bin", "abcdef"}}));
#else
        EXPECT_EQ(r.outcome, TPatchOutcome::Success) << c.what << ": " << Failure(r);
        EXPECT_EQ(dir.Snapshot(), c.files) << c.what;
#endif
    }
}

// ---------------------------------------------------------------------------
// Streams turned away before any file is touched.

class Rejected : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("\\keep.bin", "keep");
        dir.Write("\\sub\\old.bin", "old");
        before = dir.Snapshot();
    }
    void ExpectRejected(const std::vector<uint8_t>& bytes, const std::string& what) {
        TFakeProgress progress;
        const TPatchResult r = ApplyData(bytes.data(), bytes.size(), dir.Path(), progress);
        EXPECT_EQ(r.outcome, TPatchOutcome::InstallError) << what;
        EXPECT_TRUE(progress.events.empty()) << what;
        EXPECT_EQ(dir.Snapshot(), before) << what;
    }
    TTempDir dir;
    std::map<std::string, std::string> before;
};

TEST_F(Rejected, NamesThatCouldLeaveTheGameDirectory) {
    for (const char* bad :
         {"keep.bin",      "..\\x",           "\\..\\x",    "\\sub\\..\\..\\x",
          "\\sub\\...\\x", "\\. .\\x",        "\\/x",       "\\\\server\\share\\x",
          "C:\\x",         "\\C:x",           "\\a:stream", "\\con",
          "\\CON.txt",     "\\sub\\nul",      "\\Aux.dat",  "\\prn ",
          "\\com1",        "\\sub\\LPT9.log", "\\a\tb",     "\\a/../../x"}) {
        TDataWriter w;
        w.AddFile("\\keep.bin", 0).AddFile(bad, 1).AddWrite(0, "!");
        ExpectRejected(w.Bytes(), bad);
        EXPECT_NE(UnsafeNameReason(bad), nullptr) << bad;
    }
    for (const char* fine : {"\\a.b", "\\sub\\x.dat", "\\con1", "\\com10", "\\lpt", "\\.x",
                             "\\a..b", "\\console.txt", "\\sub\\\\x"}) {
        EXPECT_EQ(UnsafeNameReason(fine), nullptr) << fine;
    }
}

// Names Windows could never open as a file of the game: device names in
// every spelling it takes, a name ending in a separator, and names past its
// length limits. Refused before anything is written, as the writer would
// fail on them after earlier records had changed the game.
TEST_F(Rejected, NamesWindowsCouldNeverOpen) {
    const std::string part255(255, 'p');
    const std::string longest = "\\" + part255.substr(1) + "\\x";  // the limit, 257 bytes
    const std::string bad[] = {
        "\\COM0",    "\\lpt0.txt", "\\sub\\CONIN$",      "\\conout$.log", "\\Clock$",
        "\\COM\xB9", "\\lpt\xB2",  "\\com\xB3.dat",      "\\LPT\xB9 ",    "\\sub\\",
        "\\sub/",    "\\sub\\x\\", "\\" + part255 + "p", longest + "x",
    };
    for (const std::string& name : bad) {
        TDataWriter w;
        w.AddFile("\\keep.bin", 0).AddFile(name, 1).AddWrite(0, "!");
        ExpectRejected(w.Bytes(), name);
        EXPECT_NE(UnsafeNameReason(name), nullptr) << name;
    }
    // At the limits, and the digits and letters next to the refused ones.
    const std::string fine[] = {
        "\\" + part255, longest,   "\\COM\xB4", "\\LPT\xBC",
        "\\conin",      "\\clock", "\\com00",   "\\sub/x.dat",
    };
    for (const std::string& name : fine) EXPECT_EQ(UnsafeNameReason(name), nullptr) << name;
    EXPECT_EQ(longest.size(), kMaxNameLength);
}

// What --dry-run passes, the run can do: a file where the name needs a
// directory, or a directory where it needs a file, is found before the
// first write, also when an earlier record of the stream put it there.
TEST_F(Rejected, WhatTheDirectoriesOnTheWayNeed) {
    const struct {
        const char* what;
        std::function<void(TDataWriter&)> build;
    } cases[] = {
        {"a file on disk on the way", [](TDataWriter& w) { w.AddFile("\\keep.bin\\x", 1); }},
        {"the same behind a slash", [](TDataWriter& w) { w.AddFile("\\keep.bin/x", 1); }},
        {"deeper, in another case", [](TDataWriter& w) { w.AddFile("\\SUB\\OLD.BIN\\y\\z", 1); }},
        {"a file an earlier record made",
         [](TDataWriter& w) { w.AddFile("\\n", 1).AddFile("\\n\\x", 1); }},
        {"a directory an earlier record made",
         [](TDataWriter& w) { w.AddFile("\\d\\x", 1).AddFile("\\d", 1); }},
        {"an old copy's name made a directory",
         [](TDataWriter& w) {
             w.AddFile("\\sub\\old.bin.TempPBF\\y", 1).AddFile("\\sub\\old.bin", 0, true);
         }},
    };
    for (const auto& c : cases) {
        TDataWriter w;
        w.AddFile("\\keep.bin", 0).AddWrite(0, "changed");
        c.build(w);
        const std::vector<uint8_t> bytes = w.Bytes();
        EXPECT_EQ(DryRunData(bytes.data(), bytes.size(), dir.Path()).outcome,
                  TPatchOutcome::InstallError)
            << c.what;
        ExpectRejected(bytes, c.what);
    }
}

#ifndef _WIN32
// The system's own limits on a name, told before the first write: on POSIX a
// component holds 255 bytes, and a Czech letter of the payload takes two of
// them in UTF-8. A kept original's name at the limit is made shorter; a
// rebuild's old copy must have its name.
TEST_F(Rejected, WhatTheSystemCannotHold) {
    const std::string czech(128, '\xE9');  // 256 bytes of UTF-8
    const std::string full(250, 'k');
    dir.Write("\\" + full, "old");
    const struct {
        const char* what;
        std::function<void(TDataWriter&)> build;
    } cases[] = {
        {"a name of Czech letters", [&](TDataWriter& w) { w.AddFile("\\" + czech, 1); }},
        {"its directory", [&](TDataWriter& w) { w.AddFile("\\" + czech + "\\x", 1); }},
        {"an old copy's name",
         [&](TDataWriter& w) { w.AddFile("\\" + full, 0, true).AddCopy(0, 3); }},
    };
    before = dir.Snapshot();
    for (const auto& c : cases) {
        TDataWriter w;
        w.AddFile("\\keep.bin", 0).AddWrite(0, "changed");
        c.build(w);
        ExpectRejected(w.Bytes(), c.what);
    }
    EXPECT_TRUE(PathWithinLimits(dir.Game("\\" + czech.substr(1))));
    EXPECT_FALSE(PathWithinLimits(dir.Game("\\" + std::string(256, 'a'))));

    TDataWriter w;
    w.AddFile("\\" + full, 3).AddWrite(0, "new");
    TFakeProgress progress;
    const std::vector<uint8_t> bytes = w.Bytes();
    const TPatchResult r = ApplyData(bytes.data(), bytes.size(), dir.Path(), progress);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << r.failure.what;
    auto after = before;
    after[full] = "new";
    EXPECT_EQ(dir.Snapshot(), after);
}
#endif

// Slashes and doubled separators are cut where the checks cut them: the run
// makes the directories they name.
// A file the patch rewrites keeps the spelling it has on disk, whatever case
// the payload names it in: a native game opens DATA/Big.DAT by that name.
TEST(PatchEngine, ARewrittenFileKeepsItsSpellingOnDisk) {
    const struct {
        const char* what;
        std::function<void(TDataWriter&)> build;
    } cases[] = {
        {"rebuilt", [](TDataWriter& w) { w.AddFile("\\data\\big.dat", 0, true).AddAppend("new"); }},
        {"replaced", [](TDataWriter& w) { w.AddFile("\\data\\big.dat", 3).AddWrite(0, "new"); }},
        {"changed in place",
         [](TDataWriter& w) { w.AddFile("\\data\\big.dat", 3).AddWrite(2, "w"); }},
    };
    for (const auto& c : cases) {
        TTempDir dir;
        dir.Write("\\DATA\\Big.DAT", "nex");
        TDataWriter w;
        c.build(w);
        const TPatchResult r = Apply(dir, w);
        ASSERT_EQ(r.outcome, TPatchOutcome::Success) << c.what << ": " << Failure(r);
        const std::map<std::string, std::string> expected = {{"DATA", "<dir>"},
                                                             {"DATA/Big.DAT", "new"}};
        EXPECT_EQ(dir.Snapshot(), expected) << c.what;
    }
}

TEST(PatchEngine, SlashesAndDoubledSeparatorsMakeTheirDirectories) {
    TTempDir dir;
    TDataWriter w;
    w.AddFile("\\a/b\\x", 0).AddAppend("1").AddFile("\\c//y", 0).AddAppend("2");
    const std::vector<uint8_t> bytes = w.Bytes();
    EXPECT_EQ(DryRunData(bytes.data(), bytes.size(), dir.Path()).outcome, TPatchOutcome::Success);
    const TPatchResult r = Apply(dir, w);
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    EXPECT_EQ(dir.Read("\\a\\b\\x"), "1");
    EXPECT_EQ(dir.Read("\\c\\y"), "2");
}

TEST_F(Rejected, MalformedStreams) {
    const struct {
        const char* what;
        std::function<void(TDataWriter&)> build;
    } cases[] = {
        {"only CopyTotal", [](TDataWriter&) {}},
        {"negative CopyTotal", [](TDataWriter& w) { w.AddFile("\\a", 0).SetCopyTotal(-1); }},
        {"negative file Length", [](TDataWriter& w) { w.AddFile("\\a", -1); }},
        // A rebuild ignores its Length, but the replay of lhpatch build refuses a
        // negative one too: the readers agree.
        {"negative rebuild Length", [](TDataWriter& w) { w.AddFile("\\keep.bin", -1, true); }},
        {"negative copy Length",
         [](TDataWriter& w) { w.AddFile("\\keep.bin", 0, true).AddCopy(0, -1); }},
        {"negative copy Offset",
         [](TDataWriter& w) { w.AddFile("\\keep.bin", 0, true).AddCopy(-1, 1); }},
        {"negative write Offset", [](TDataWriter& w) { w.AddFile("\\a", 0).AddWrite(-5, "x"); }},
        {"record before the first file record",
         [](TDataWriter& w) { w.AddAppend("x").AddFile("\\a", 0); }},
        {"write before the first file record", [](TDataWriter& w) { w.AddWrite(0, "x"); }},
        {"copy before the first file record", [](TDataWriter& w) { w.AddCopy(0, 0); }},
        {"copy with no rebuild before it",
         [](TDataWriter& w) { w.AddFile("\\keep.bin", 4).AddCopy(0, 1); }},
        {"append data past the end",
         [](TDataWriter& w) {
             w.AddFile("\\a", 0).AddRaw({0xFF, 0xFF, 9, 0, 0, 0, 'x'});
         }},
        {"name past the end",
         [](TDataWriter& w) {
             w.AddRaw({9, 0, '\\', 'a'});
         }},
        {"huge append length",
         [](TDataWriter& w) {
             w.AddFile("\\a", 0).AddRaw({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
         }},
    };
    for (const auto& c : cases) {
        TDataWriter w;
        c.build(w);
        ExpectRejected(w.Bytes(), c.what);
    }
    ExpectRejected({}, "empty stream");
    ExpectRejected({0, 0}, "CopyTotal cut short");
}

TEST_F(Rejected, CutShortAtEveryLength) {
    TDataWriter w;
    w.AddFile("\\sub\\old.bin", 0, true)
        .AddCopy(0, 3)
        .AddAppend("new")
        .AddTag(-7)
        .AddFile("\\keep.bin", 4)
        .AddWrite(1, "EE");
    const std::vector<uint8_t> full = w.Bytes();
    TDataStream parsed;
    ASSERT_FALSE(ParseDataStream(full.data(), full.size(), parsed));
    std::vector<size_t> ends;
    for (const TDataRecord& rec : parsed.records) ends.push_back(rec.end);
    for (size_t len = 0; len < full.size(); ++len) {
        TDataStream out;
        const bool sound = !ParseDataStream(full.data(), len, out);
        const bool boundary = std::find(ends.begin(), ends.end(), len) != ends.end();
        EXPECT_EQ(sound, boundary) << len;
        if (!boundary)
            ExpectRejected(
                std::vector<uint8_t>(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)),
                "length " + std::to_string(len));
    }
}

// ---------------------------------------------------------------------------
// The whole run through the work stream.

class RunPatchTest : public ::testing::Test {
protected:
    TPatchResult Run(bool dryRun = false) {
        auto fetch = [this](const std::string& name, TMemoryStream& dest) {
            const auto it = streams.find(name);
            if (it == streams.end()) return;
            dest.WriteBuffer(it->second.data(), it->second.size());
            dest.SetPosition(0);
        };
        return RunPatch(fetch, dir.Path(), progress, dryRun);
    }
    TTempDir dir;
    TFakeProgress progress;
    std::map<std::string, std::vector<uint8_t>> streams;
};

TEST_F(RunPatchTest, RefusalTouchesNothingAndShowsNoProgress) {
    dir.Write("\\game.exe", "v1.0");
    const auto before = dir.Snapshot();
    streams["CRC"] = TCrcWriter().Add("\\game.exe", 4, Crc32Of("v1.1")).Bytes();
    streams["DATA"] = TDataWriter().AddFile("\\game.exe", 0).Bytes();
    const TPatchResult r = Run();
    EXPECT_EQ(r.outcome, TPatchOutcome::Refused);
    EXPECT_EQ(r.version.failed.state, TEntryState::WrongCrc);
    EXPECT_TRUE(progress.events.empty());
    EXPECT_EQ(dir.Snapshot(), before);
}

TEST_F(RunPatchTest, AnUnsafeCrcNameIsAnInstallationError) {
    dir.Write("\\game.exe", "v1.0");
    const auto before = dir.Snapshot();
    streams["CRC"] = TCrcWriter().Add("\\..\\secret", 1, 0).Bytes();
    streams["DATA"] = TDataWriter().AddFile("\\game.exe", 0).Bytes();
    EXPECT_EQ(Run().outcome, TPatchOutcome::InstallError);
    EXPECT_EQ(dir.Snapshot(), before);
}

TEST_F(RunPatchTest, CheckThenApply) {
    dir.Write("\\game.exe", "v1.0");
    streams["CRC"] = TCrcWriter().Add("\\game.exe", 4, Crc32Of("v1.0")).Bytes();
    streams["DATA"] = TDataWriter().AddFile("\\game.exe", 4).AddWrite(3, "1").Bytes();
    const TPatchResult r = Run();
    ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
    EXPECT_EQ(dir.Read("\\game.exe"), "v1.1");
    EXPECT_EQ(progress.events.front(), "file " + dir.Game("\\game.exe"));
}

TEST_F(RunPatchTest, NoCrcStreamPassesAndNoDataStreamFails) {
    const TPatchResult r = Run();
    EXPECT_EQ(r.outcome, TPatchOutcome::InstallError);
    EXPECT_EQ(r.version.outcome, TVersionOutcome::Supported);
    EXPECT_TRUE(dir.Snapshot().empty());
}

// A payload read from its file as the run needs it (stored, or decoded again
// for the checks and for the records) patches exactly as one held in memory:
// the same files, the same progress calls. The large append is written in
// pieces and spans several of the decoder's windows.
TEST_F(RunPatchTest, PayloadReadFromTheFilePatchesAsOneInMemory) {
    std::vector<uint8_t> big(3 * kMaxSourceRead + 17);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    const std::string bigText(big.begin(), big.end());
    const std::vector<uint8_t> data = TDataWriter()
                                          .AddFile("\\game.exe", 4)
                                          .AddWrite(3, "1")
                                          .AddFile("\\music.dat", 0)
                                          .AddAppend(bigText)
                                          .AddWrite(5, "xyz")
                                          .AddAppend("tail")
                                          .Bytes();
    const std::vector<uint8_t> container =
        tool::WriteContainer({{"HEAD", {'h'}},
                              {"CRC", TCrcWriter().Add("\\game.exe", 4, Crc32Of("v1.0")).Bytes()},
                              {"DATA", data}});
    std::vector<uint8_t> storedBytes{0};
    storedBytes.insert(storedBytes.end(), container.begin(), container.end());
    const std::vector<uint8_t>& stored = storedBytes;
    const std::vector<uint8_t> compressed =
        tool::WriteCompressedPayload(container.size(), test::EncodeLiteralLh5(container));
    std::string expected = bigText;
    expected.replace(5, 3, "xyz");
    expected += "tail";
    std::vector<std::string> events;
    for (const uint64_t holdUpTo : {kHeldContainer * 8, uint64_t{0}}) {
        for (const auto* payload : {&stored, &compressed}) {
            SCOPED_TRACE(holdUpTo);
            TTempDir game;
            game.Write("\\game.exe", "v1.0");
            auto file = std::make_unique<TMemoryStream>();
            file->WriteBuffer(payload->data(), payload->size());
            file->SetPosition(0);
            TLumStreams payloadStreams;
            payloadStreams.Open(std::move(file), holdUpTo);
            EXPECT_EQ(payloadStreams.Indexed(), holdUpTo != 0);
            payloadStreams.Index();
            TFakeProgress shown;
            const TPatchResult r = ApplyPatch(payloadStreams, game.Path(), shown);
            ASSERT_EQ(r.outcome, TPatchOutcome::Success) << Failure(r);
            EXPECT_EQ(game.Read("\\game.exe"), "v1.1");
            EXPECT_TRUE(game.Read("\\music.dat") == expected);
            std::vector<std::string> seen;
            for (std::string e : shown.events) {
                const std::string prefix = "file " + game.Path();
                if (e.rfind(prefix, 0) == 0) e = "file " + e.substr(prefix.size());
                seen.push_back(e);
            }
            if (events.empty()) events = seen;
            EXPECT_EQ(seen, events);
        }
    }
}

TEST_F(RunPatchTest, DryRunWritesNothingAndPredictsDiskFailures) {
    dir.Write("\\a.dat", "abcdef");
    const auto before = dir.Snapshot();
    streams["DATA"] =
        TDataWriter().AddFile("\\a.dat", 0, true).AddCopy(0, 6).AddFile("\\n\\new", 3).Bytes();
    EXPECT_EQ(Run(true).outcome, TPatchOutcome::Success);
    streams["DATA"] = TDataWriter().AddFile("\\a.dat", 0, true).AddCopy(4, 3).Bytes();
    TPatchResult r = Run(true);
    EXPECT_EQ(r.outcome, TPatchOutcome::InstallError);
    EXPECT_EQ(r.failure.record, 2u);
    streams["DATA"] = TDataWriter().AddFile("\\b.dat", 0, true).Bytes();
    r = Run(true);
    EXPECT_EQ(r.outcome, TPatchOutcome::InstallError);
    EXPECT_EQ(r.failure.code, kErrorFileNotFound);
    EXPECT_EQ(dir.Snapshot(), before);
    EXPECT_TRUE(progress.events.empty());
}

}  // namespace
}  // namespace lh
