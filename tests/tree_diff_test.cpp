// Tree comparison and the replay check: a patch built from two trees,
// replayed against the old one, must give exactly the new one; trees that
// Windows or the record format cannot hold must be refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <map>

#include "build/patch_replay.h"
#include "build/patch_stream_writer.h"
#include "build/tree_diff.h"
#include "patch/crc.h"
#include "patch/patch_engine.h"

namespace lh::tool {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir() {
        static int counter = 0;
        path_ = fs::temp_directory_path() / ("lh_tree_" + std::to_string(std::random_device{}()) +
                                             "_" + std::to_string(counter++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// A path from UTF-8 text, whatever the platform's narrow code page.
fs::path U8Path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

void Put(const fs::path& path, const TBytes& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

void Put(const fs::path& path, const std::string& text) {
    Put(path, TBytes(text.begin(), text.end()));
}

TBytes Random(uint32_t seed, size_t size) {
    std::mt19937 rng(seed);
    TBytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

// A small game: an archive edited in place, a text replaced, a file added in a
// new directory, a file removed, one left alone, one renamed only in case.
struct TGameTrees {
    TempDir oldDir, newDir;
    // withCzechName: also a file with a Windows-1250 name, which only a
    // system whose ANSI code page is 1250 stores under the same name.
    explicit TGameTrees(bool withCzechName = true) {
        const TBytes archive = Random(1, 60000);
        TBytes edited = archive;
        for (size_t i = 500; i < edited.size(); i += 7000) edited[i] ^= 0xFF;
        edited.insert(edited.begin() + 30000, 300, 'x');
        Put(oldDir.Path() / "data" / "archive.dat", archive);
        Put(newDir.Path() / "data" / "archive.dat", edited);
        Put(oldDir.Path() / "readme.txt", "Welcome to the game.");
        Put(newDir.Path() / "readme.txt",
            "V\xC3\xADtejte ve h\xC5\x99"
            "e.");  // UTF-8 text
        Put(newDir.Path() / "cz" / "fonts" / "font.fnt", Random(2, 5000));
        Put(oldDir.Path() / "obsolete.bin", Random(3, 100));
        Put(oldDir.Path() / "game.exe", Random(4, 20000));
        Put(newDir.Path() / "game.exe", Random(4, 20000));
        Put(oldDir.Path() / "Sound.CFG", "volume=5");
        Put(newDir.Path() / "sound.cfg", "volume=7");
        if (withCzechName) {
            Put(newDir.Path() / U8Path("\xC5\x98"
                                       "e\xC4\x8D.txt"),
                "speech");  // "Řeč.txt"
        }
    }
};

const TFileReport& ReportOf(const TPatchContent& c, const std::string& name) {
    for (const TFileReport& f : c.files) {
        if (f.displayName == name) return f;
    }
    throw std::runtime_error("no report for " + name);
}

TEST(TreeDiff, PatchReplaysToTheNewTree) {
    TGameTrees trees;
    for (const bool truncate : {false, true}) {
        TTreeOptions options;
        options.truncateMissing = truncate;
        const TPatchContent content =
            BuildPatchContent(trees.oldDir.Path(), trees.newDir.Path(), options);
        const auto replayed = ReplayPatch(content.data, trees.oldDir.Path());
        EXPECT_EQ(CompareReplay(replayed, trees.oldDir.Path(), trees.newDir.Path()),
                  std::vector<std::string>{});

        EXPECT_EQ(ReportOf(content, "data/archive.dat").action, TFileAction::Rebuild);
        EXPECT_EQ(ReportOf(content, "game.exe").action, TFileAction::Unchanged);
        EXPECT_EQ(ReportOf(content, "cz/fonts/font.fnt").action, TFileAction::Create);
        EXPECT_EQ(ReportOf(content, "obsolete.bin").truncated, truncate);
        EXPECT_EQ(content.missing, std::vector<std::string>{"obsolete.bin"});
        // Records sorted by name: the file names appear in the stream in order.
        std::vector<std::string> names;
        for (const auto& r : replayed) names.push_back(r.name);
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    }
}

TEST(TreeDiff, IdenticalInputsGiveIdenticalBytes) {
    TGameTrees trees;
    const TPatchContent a = BuildPatchContent(trees.oldDir.Path(), trees.newDir.Path());
    // The files are planned on several threads and written in name order.
    for (const unsigned threads : {0u, 1u, 5u}) {
        TTreeOptions options;
        options.delta.threads = threads;
        const TPatchContent b =
            BuildPatchContent(trees.oldDir.Path(), trees.newDir.Path(), options);
        EXPECT_EQ(a.data, b.data);
        EXPECT_EQ(a.crc, b.crc);
        EXPECT_EQ(a.done, b.done);
    }
    // The memory goal follows the largest old file the patch changes (the
    // archive; game.exe is the same in both trees).
    EXPECT_EQ(a.largestChangedOld, 60000u);
    EXPECT_EQ(a.memoryGoal, MemoryGoal(60000));
    EXPECT_EQ(MemoryGoal(60000), 2 * 60000 + (uint64_t{512} << 20));
}

TEST(TreeDiff, CrcListFollowsThePolicy) {
    TGameTrees trees;
    const auto namesOf = [&](TCrcPolicy policy) {
        TTreeOptions options;
        options.crcPolicy = policy;
        options.truncateMissing = true;
        std::vector<std::string> names;
        for (const TCrcEntry& e :
             BuildPatchContent(trees.oldDir.Path(), trees.newDir.Path(), options).crcEntries) {
            names.push_back(e.name);
        }
        return names;
    };
    using V = std::vector<std::string>;
    // In the order of the names the patch gives them: the old tree's.
    EXPECT_EQ(namesOf(TCrcPolicy::Changed),
              (V{"\\Sound.CFG", "\\data\\archive.dat", "\\obsolete.bin", "\\readme.txt"}));
    EXPECT_EQ(namesOf(TCrcPolicy::Read), (V{"\\data\\archive.dat"}));
    EXPECT_EQ(namesOf(TCrcPolicy::All).size(), 5u);
    EXPECT_EQ(namesOf(TCrcPolicy::None), V{});

    // The entry of the old \Sound.CFG: the old name, size and CRC-32.
    const TPatchContent content = BuildPatchContent(trees.oldDir.Path(), trees.newDir.Path());
    ASSERT_EQ(content.crcEntries.size(), 3u);
    const TCrcEntry& last = content.crcEntries.front();
    EXPECT_EQ(last.size, 8);
    EXPECT_EQ(last.crc, Crc32Of(TBytes{'v', 'o', 'l', 'u', 'm', 'e', '=', '5'}));
    TBytes expected = {10, 0, '\\', 'S', 'o', 'u', 'n', 'd', '.', 'C', 'F', 'G', 8, 0, 0, 0};
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(last.crc >> (8 * i)));
    // The CRC stream holds its entry.
    EXPECT_NE(std::search(content.crc.begin(), content.crc.end(), expected.begin(), expected.end()),
              content.crc.end());
}

TEST(TreeDiff, NamesBecomeWindows1250) {
    TGameTrees trees;
    std::vector<std::string> warnings;
    const auto files = ScanTree(trees.newDir.Path(), warnings);
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.name);
    EXPECT_NE(std::find(names.begin(), names.end(),
                        "\\\xD8"
                        "e\xE8.txt"),
              names.end());
    EXPECT_EQ(FoldName("\\\xD8"
                       "E\xC8.TXT"),
              FoldName("\\\xF8"
                       "e\xE8.txt"));
    EXPECT_EQ(FoldName("\\\x8A\x8E\xA3"), FoldName("\\\x9A\x9E\xB3"));  // Š Ž Ł
    EXPECT_NE(FoldName("\\\xE8"), FoldName("\\c"));                     // č is not c
}

// What Windows cannot hold stops a build only where the patch names the
// file: a new file is refused, the same file unchanged in both trees is not.
// Two names of one tree that differ only in case are refused either way.
TEST(TreeDiff, RefusesWhatWindowsCannotHoldWhereThePatchNamesIt) {
    struct TCase {
        const char* what;
        std::vector<std::string> files;
        const char* message;
        bool posixOnly;      // a name only a Linux file system can hold
        bool evenUnchanged;  // refused even when unchanged
    } const cases[] = {
        {"character outside the code page", {"\xE4\xB8\xAD.txt"}, "U+4E2D", false, false},
        {"names differing only in case",
         {"dir/File.txt", "dir/file.TXT"},
         "differ only in case",
         true,
         true},
        {"Czech letters differing only in case",
         {"\xC5\x98"
          ".txt",
          "\xC5\x99"
          ".txt"},
         "differ only in case",
         true,
         true},
        {"colon", {"a:b.txt"}, "':'", true, false},
        {"backslash inside a Linux name", {"a\\b.txt"}, "'\\'", true, false},
        {"trailing dot", {"name."}, "trailing dot", true, false},
        {"device name", {"sub/con.txt"}, "device name", true, false},
        {"device name with spaces before the extension",
         {"Aux .log"},
         "is a device name",
         true,
         false},
        {"malformed UTF-8", {"bad\xFF.txt"}, "malformed UTF-8", true, false},
        {"a path past 259 characters behind the game directory",
         {std::string(120, 'a') + "/" + std::string(120, 'b')},
         "its path is 302 characters long, more than the 259",
         false,
         false},
    };
    for (const TCase& c : cases) {
#ifdef _WIN32
        if (c.posixOnly) continue;
#endif
        TempDir empty, same, changed;
        size_t made = 0;
        for (const std::string& f : c.files) {
            for (const fs::path& root : {same.Path(), changed.Path()}) {
                std::error_code ec;
                const fs::path path = root / U8Path(f);
                fs::create_directories(path.parent_path(), ec);
                std::ofstream(path, std::ios::binary) << "x";
                made += !ec && fs::exists(path, ec);
            }
        }
        // Some of these names exist only on Linux file systems.
        const size_t present = static_cast<size_t>(std::count_if(
            fs::recursive_directory_iterator(same.Path()), fs::recursive_directory_iterator(),
            [](const fs::directory_entry& e) { return e.is_regular_file(); }));
        if (made != 2 * c.files.size() || present < c.files.size()) continue;
        try {
            BuildPatchContent(empty.Path(), changed.Path());
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ETreeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
        try {
            const TPatchContent content = BuildPatchContent(same.Path(), changed.Path());
            EXPECT_FALSE(c.evenUnchanged) << c.what << ": accepted unchanged";
            EXPECT_TRUE(content.empty) << c.what;
            EXPECT_EQ(
                CompareReplay(ReplayPatch(content.data, same.Path()), same.Path(), changed.Path()),
                std::vector<std::string>{});
        } catch (const ETreeError& e) {
            EXPECT_TRUE(c.evenUnchanged) << c.what << ": " << e.what();
        }
    }
}

// Files of 2 GiB or more, and patches the sizes alone show too large, are
// refused before any file is read; the same large file unchanged passes.
TEST(TreeDiff, SizesTheFormatCannotHoldAreRefusedBeforeReading) {
    TempDir empty, big, two, justUnder;
    const auto sparse = [](const fs::path& path, uint64_t size) {
        Put(path, "");
        std::error_code ec;
        fs::resize_file(path, size, ec);
        return !ec;
    };
    if (!sparse(big.Path() / "video.bik", uint64_t{1} << 31) ||
        !sparse(two.Path() / "a.dat", uint64_t{3} << 29) ||
        !sparse(two.Path() / "b.dat", uint64_t{3} << 29) ||
        !sparse(justUnder.Path() / "x.dat", (uint64_t{1} << 31) - 1)) {
        GTEST_SKIP() << "no sparse files here";
    }
    struct TCase {
        const fs::path& newTree;
        const char* message;
    } const cases[] = {
        {big.Path(), "'video.bik' is 2147483648 bytes; a patch holds files up to 2 GiB - 1"},
        {two.Path(),
         "the patch would pass 2 GiB - 1 bytes: its new files and those of another "
         "size alone take 3221225488 bytes"},
        // A file of 2 GiB - 1 fits, but not with its record around it.
        {justUnder.Path(), "alone take 2147483657 bytes"},
    };
    for (const TCase& c : cases) {
        std::vector<uint8_t> records;
        TVectorSink sink(records);
        try {
            BuildPatchContent(empty.Path(), c.newTree, {}, sink);
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const ETreeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_TRUE(records.empty());
    }
#if !defined(__SANITIZE_ADDRESS__)
    // Compared block by block: 4 GiB read, too slow under the sanitizer.
    EXPECT_TRUE(BuildPatchContent(big.Path(), big.Path()).empty);
#endif
}

TEST(TreeDiff, WarnsAboutEmptyDirectories) {
    TempDir dir;
    fs::create_directories(dir.Path() / "empty");
    Put(dir.Path() / "x.txt", "x");
    std::vector<std::string> warnings;
    ScanTree(dir.Path(), warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("empty directory 'empty'"), std::string::npos);
}

// The game directory's length decides which paths fit.
TEST(TreeDiff, GameDirectoryLengthSetsThePathLimit) {
    TempDir empty, tree;
    Put(tree.Path() / std::string(120, 'a') / std::string(120, 'b'), "x");  // 242 characters
    TTreeOptions options;
    EXPECT_THROW(BuildPatchContent(empty.Path(), tree.Path(), options), ETreeError);
    options.gameDirLength = 17;
    EXPECT_NO_THROW(BuildPatchContent(empty.Path(), tree.Path(), options));
    options.gameDirLength = 18;
    EXPECT_THROW(BuildPatchContent(empty.Path(), tree.Path(), options), ETreeError);
}

TEST(TreeDiff, RefusesWhatTheEngineCannotDo) {
    struct TCase {
        const char* what;
        const char* oldFile;
        const char* newFile;
        const char* message;
    } const cases[] = {
        {"file becomes directory", "data", "Data/x.txt", "cannot delete the file"},
        {"directory becomes file", "sub/deep/y.txt", "SUB", "cannot remove the directory"},
        {"the installer's old-copy name", "a.txt", "a.txt.tempPBF", "installer's own"},
    };
    for (const TCase& c : cases) {
        TempDir a, b;
        Put(a.Path() / c.oldFile, "old");
        Put(b.Path() / c.newFile, "new");
        try {
            BuildPatchContent(a.Path(), b.Path());
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ETreeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST(TreeDiff, SameTreesGiveANeutralPatch) {
    TempDir a, b;
    Put(a.Path() / "x.dat", "same");
    Put(b.Path() / "x.dat", "same");
    const TPatchContent content = BuildPatchContent(a.Path(), b.Path());
    EXPECT_TRUE(content.empty);
    EXPECT_EQ(content.data, (TBytes{0, 0, 0, 0, 0xFD, 0xFF}));
    EXPECT_TRUE(content.crc.empty());
    EXPECT_EQ(CompareReplay(ReplayPatch(content.data, a.Path()), a.Path(), b.Path()),
              std::vector<std::string>{});
}

uint32_t CrcOf(const std::string& s) { return Crc32Of(s); }

// The replay follows the engine's meaning of each record, and refuses what the
// engine would fail on.
TEST(PatchReplay, FollowsTheRecordMeaning) {
    TempDir old;
    Put(old.Path() / "a.txt", "0123456789");
    Put(old.Path() / "b.txt", "bbbb");
    struct TCase {
        const char* what;
        TDataWriter data;
        std::string name;
        std::string expected;
    };
    const std::vector<TCase> cases = {
        {"rebuild from pieces",
         TDataWriter().AddFile("\\a.txt", 99, true).AddCopy(5, 5).AddAppend("-").AddCopy(0, 2),
         "\\a.txt", "56789-01"},
        {"write over a copy",
         TDataWriter().AddFile("\\A.TXT", 0, true).AddCopy(0, 10).AddWrite(2, "xy"), "\\A.TXT",
         "01xy456789"},
        {"write past the end leaves zeros", TDataWriter().AddFile("\\n.txt", 2).AddWrite(4, "z"),
         "\\n.txt", std::string("\0\0\0\0z", 5)},
        {"write of nothing past the end writes nothing",
         TDataWriter().AddFile("\\n.txt", 2).AddWrite(9, ""), "\\n.txt", std::string(2, '\0')},
        {"resize cuts", TDataWriter().AddFile("\\a.txt", 3), "\\a.txt", "012"},
        {"resize extends with zeros", TDataWriter().AddFile("\\b.txt", 6), "\\b.txt",
         std::string("bbbb\0\0", 6)},
        {"copy after a later file record reads the earlier old copy",
         TDataWriter().AddFile("\\a.txt", 0, true).AddFile("\\c\\d.txt", 0).AddCopy(3, 4),
         "\\c\\d.txt", "3456"},
        {"skipped record", TDataWriter().AddFile("\\b.txt", 1).AddTag(-16).AddAppend("!"),
         "\\b.txt", "b!"},
        {"file rebuilt twice",
         TDataWriter()
             .AddFile("\\a.txt", 0, true)
             .AddCopy(0, 3)
             .AddFile("\\a.txt", 0, true)
             .AddCopy(1, 2)
             .AddCopy(1, 2),
         "\\a.txt", "1212"},
    };
    for (const TCase& c : cases) {
        const auto replayed = ReplayPatch(c.data.Bytes(), old.Path());
        const auto it = std::find_if(replayed.begin(), replayed.end(),
                                     [&](const TReplayedFile& r) { return r.name == c.name; });
        ASSERT_NE(it, replayed.end()) << c.what;
        EXPECT_EQ(it->size, c.expected.size()) << c.what;
        EXPECT_EQ(it->crc, CrcOf(c.expected)) << c.what;
    }
}

TEST(PatchReplay, RefusesWhatTheEngineFailsOn) {
    TempDir old;
    Put(old.Path() / "a.txt", "0123456789");
    struct TCase {
        const char* what;
        TDataWriter data;
        TReplayFault fault;
        const char* message;
    };
    using enum TReplayFault;
    const std::vector<TCase> cases = {
        {"copy past the old copy", TDataWriter().AddFile("\\a.txt", 0, true).AddCopy(5, 6), OldTree,
         "past the end"},
        {"rebuild of a missing file", TDataWriter().AddFile("\\nope.txt", 0, true), OldTree,
         "does not exist"},
        // What the engine's pre-check refuses, read by the same reader.
        {"copy without old copy", TDataWriter().AddFile("\\a.txt", 0).AddCopy(0, 1), Stream,
         "before any rebuild"},
        {"record before any file record", TDataWriter().AddAppend("x"), Stream,
         "before any file record"},
        {"append data past the end",
         TDataWriter().AddFile("\\a.txt", 0).AddRaw({0xFF, 0xFF, 10, 0, 0, 0, 'a', 'b', 'c'}),
         Stream, "run past the end"},
        {"name cut short", TDataWriter().AddRaw({20, 0, '\\', 'a'}), Stream,
         "name runs past the end"},
        {"negative length", TDataWriter().AddFile("\\a.txt", INT32_MIN), Stream, "negative Length"},
        {"negative length of a rebuild", TDataWriter().AddFile("\\a.txt", -1, true), Stream,
         "negative Length"},
        {"nothing after CopyTotal", TDataWriter(), Stream, "holds no record"},
        {"name outside the game", TDataWriter().AddFile("\\..\\a.txt", 1), Stream, "component"},
        // The engine checks the whole stream before its first write.
        {"damage behind a fault of the old tree",
         TDataWriter().AddFile("\\nope.txt", 0, true).AddRaw({1}), Stream, "Tag is cut short"},
    };
    for (const TCase& c : cases) {
        try {
            ReplayPatch(c.data.Bytes(), old.Path());
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const EReplayError& e) {
            EXPECT_EQ(e.Fault(), c.fault) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST(PatchReplay, CompareNamesEveryDifference) {
    TempDir old, fresh;
    Put(old.Path() / "a.txt", "old");
    Put(fresh.Path() / "a.txt", "new");
    Put(fresh.Path() / "b.txt", "b");
    const auto replayed =
        ReplayPatch(TDataWriter().AddFile("\\a.txt", 3).AddWrite(0, "neW").Bytes(), old.Path());
    const auto differences = CompareReplay(replayed, old.Path(), fresh.Path());
    ASSERT_EQ(differences.size(), 2u);
    EXPECT_NE(differences[0].find("'a.txt' comes out different"), std::string::npos);
    EXPECT_NE(differences[1].find("'b.txt' is not produced"), std::string::npos);
}

}  // namespace
}  // namespace lh::tool

namespace lh::tool {
namespace {

class TSilentProgress final : public TProgress {
public:
    void ShowCurrentFile(const std::string&) override {}
    void ShowPercent(int value) override { last = value; }
    int last = -1;
};

// Builder to engine: the patch applied by the installer's engine to a copy of
// the old tree leaves exactly the new tree (truncated leftovers aside).
TEST(TreeDiff, EngineTurnsTheOldTreeIntoTheNewOne) {
    // With the suffix array, and with the long-match index of big files.
    for (const size_t threshold : {TDeltaOptions{}.indexThreshold, size_t{0}}) {
        SCOPED_TRACE(threshold);
        TGameTrees trees(false);
        TempDir game;
        for (const auto& e : fs::recursive_directory_iterator(trees.oldDir.Path())) {
            const fs::path to = game.Path() / e.path().lexically_relative(trees.oldDir.Path());
            if (e.is_directory()) {
                fs::create_directories(to);
            } else {
                fs::copy_file(e.path(), to);
            }
        }
        TTreeOptions options;
        options.truncateMissing = true;
        options.delta.indexThreshold = threshold;
        const TPatchContent content =
            BuildPatchContent(trees.oldDir.Path(), trees.newDir.Path(), options);
        const TStreamFetch fetch = [&](const std::string& name, TMemoryStream& dest) {
            const TBytes none;
            const TBytes& bytes = name == "DATA"   ? content.data
                                  : name == "CRC"  ? content.crc
                                  : name == "DONE" ? content.done
                                                   : none;
            dest.Write(bytes.data(), bytes.size());
            dest.SetPosition(0);
        };
        TSilentProgress progress;
        const TPatchResult result = RunPatch(fetch, game.Path().string(), progress);
        ASSERT_EQ(result.outcome, TPatchOutcome::Success) << result.failure.what;
        EXPECT_EQ(progress.last, 100);

        // The engine names files with the 8-bit names of the records, and finds
        // them whatever their case, as Windows does.
        std::map<std::string, fs::path> produced;
        for (const auto& e : fs::recursive_directory_iterator(game.Path())) {
            if (!e.is_regular_file()) continue;
            std::string raw = "/" + e.path().lexically_relative(game.Path()).generic_string();
            std::replace(raw.begin(), raw.end(), '/', '\\');
            produced[FoldName(raw)] = e.path();
        }
        std::vector<std::string> warnings;
        const auto expected = ScanTree(trees.newDir.Path(), warnings);
        for (const auto& f : expected) {
            const auto it = produced.find(FoldName(f.name));
            ASSERT_NE(it, produced.end()) << f.displayName;
            EXPECT_EQ(ReadWholeFile(it->second), ReadWholeFile(f.path)) << f.displayName;
            produced.erase(it);
        }
        ASSERT_EQ(produced.size(), 1u);  // the file the new tree lacks, cut to zero
        EXPECT_EQ(fs::file_size(produced.begin()->second), 0u);

        // Run again on the patched game: the version check now refuses.
        const TPatchResult again = RunPatch(fetch, game.Path().string(), progress);
        EXPECT_EQ(again.outcome, TPatchOutcome::Refused);
    }
}

}  // namespace
}  // namespace lh::tool
