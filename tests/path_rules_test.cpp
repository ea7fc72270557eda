// The project's include and exclude rules, and what the tree scan does with
// what they leave, with entries that are no regular file, with symbolic
// links and with names renamed only in case.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "build/installer_builder.h"
#include "build/patch_replay.h"
#include "build/path_rules.h"
#include "build/project_file.h"
#include "build/tree_diff.h"
#include "payload_builder.h"
#include "temp_dir.h"

namespace lh::tool {
namespace {

namespace fs = std::filesystem;

// Parent directories are made first because an ofstream does not create them. Binary mode keeps
// the bytes as given on Windows too, so trees can be compared byte for byte.
void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Goes through char8_t so that the path is read as UTF-8. A path built from a plain std::string is
// taken in the platform's narrow encoding, which on Windows would spoil a name such as the Chinese
// one used below.
fs::path U8Path(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// Each row puts its pattern alone into the exclude list and leaves the include list empty. Nothing
// else can then reject the path, so a reason from Why means that the pattern matched.
TEST(PathRules, PatternsMatchAsDocumented) {
    struct TCase {
        const char* pattern;
        const char* path;
        // Handed to Why as its second argument. It is false in each row, which is why "Movies/"
        // does not match the path "Movies": there it is a file, not a folder.
        bool directory;
        bool matches;
    } const cases[] = {
        {"*.bak", "save.bak", false, true},
        {"*.bak", "Data/Old/save.BAK", false, true},  // any depth, any case
        {"*.bak", "save.bak2", false, false},
        {"Movies/", "Movies/intro.bik", false, true},  // everything below
        {"movies/", "Data/Movies/intro.bik", false, true},
        {"Movies/", "Movies", false, false},  // a file of that name
        {"Data/*.txt", "Data/readme.txt", false, true},
        {"Data/*.txt", "Data/sub/readme.txt", false, false},    // '*' stays within a part
        {"Data/*.txt", "Other/Data/readme.txt", false, false},  // anchored
        {"/readme.txt", "readme.txt", false, true},
        {"/readme.txt", "docs/readme.txt", false, false},
        {"Data/**/*.dds", "Data/a/b/c.dds", false, true},
        {"Data/**/*.dds", "Data/c.dds", false, true},
        {"Data/**", "Data/x", false, true},
        {"d?ta/x", "data/x", false, true},
        {"d?ta/x", "dta/x", false, false},
        {"*", "a/b", false, true},
        {"\xC5\x98"
         "e\xC4\x8D/*",
         "\xC5\x99"
         "E\xC4\x8C/x.txt",
         false, true},  // Řeč, řEČ
        {"Data\\Movies\\", "data/movies/a", false, true},
        {"a**b", "axxb", false, true},
    };
    for (const TCase& c : cases) {
        const TPathRules rules({}, {c.pattern});
        // Why returns the reason a path is left out, and an empty string when the path is taken.
        EXPECT_EQ(!rules.Why(c.path, c.directory).empty(), c.matches) << c.pattern << " " << c.path;
    }
    EXPECT_TRUE(TPathRules({}, {"Movies/"}).Prunes("Movies"));
    EXPECT_FALSE(TPathRules({}, {"Movies/*.bik"}).Prunes("Movies"));
    // With both lists filled, a path has to match an include pattern and no exclude pattern.
    // Data/Old/x matches "Data/" and is still left out, because the exclude list wins.
    const TPathRules only({"Data/", "*.exe"}, {"Data/Old/"});
    EXPECT_TRUE(only.Takes("Data/a.txt"));
    EXPECT_TRUE(only.Takes("game.exe"));
    EXPECT_FALSE(only.Takes("readme.txt"));
    EXPECT_EQ(only.Why("readme.txt", false), "not included");
    EXPECT_EQ(only.Why("Data/Old/x", false), "excluded by 'Data/Old/'");
    // PatternProblem and the constructor must agree: a pattern that gets a problem text from the
    // first makes the second throw.
    for (const char* bad : {"", "/", "a/../b", "./x"}) {
        EXPECT_FALSE(TPathRules::PatternProblem(bad).empty()) << bad;
        EXPECT_THROW(TPathRules({bad}, {}), std::invalid_argument) << bad;
    }
}

// An excluded folder is never looked into: its names, sizes and types do
// not matter; the report lists it.
TEST(PathRules, ExcludedFilesAreNeverLookedAt) {
    test::TTempDir a, b;
    const fs::path oldDir = fs::path(a.Path()), newDir = fs::path(b.Path());
    Put(oldDir / "text.txt", "old");
    Put(newDir / "text.txt", "new");
    Put(newDir / "Movies" / U8Path("\xE4\xB8\xAD.bik"), "changed");  // no Windows-1250 name
    Put(newDir / "save.bak", "changed");
    TTreeOptions options;
    // Without rules the unrepresentable name stops the build. This shows that the success further
    // down comes from the rules and not from a tolerant scan.
    EXPECT_THROW(BuildPatchContent(oldDir, newDir, options), ETreeError);
    options.rules = TPathRules({}, {"movies/", "*.bak"});
    const TPatchContent content = BuildPatchContent(oldDir, newDir, options);
    ASSERT_EQ(content.files.size(), 1u);
    // Two entries for two patterns: the excluded folder is listed once, with a slash at its end,
    // and the file inside it gets no entry of its own.
    ASSERT_EQ(content.skipped.size(), 2u);
    EXPECT_EQ(content.skipped[0].displayName, "Movies/");
    EXPECT_EQ(content.skipped[0].reason, "excluded by 'movies/'");
    EXPECT_EQ(content.skipped[1].displayName, "save.bak");
    // The streamed part of a gtest assertion is evaluated only on failure, so front() is not
    // called on an empty list.
    EXPECT_TRUE(content.warnings.empty()) << content.warnings.front();
    // Replays the patch over the old tree and compares the outcome with the new one. The
    // comparison needs the same rules, because the new tree still holds Movies and save.bak, which
    // the patch does not produce.
    EXPECT_EQ(CompareReplay(ReplayPatch(content.data, oldDir, options.rules), oldDir, newDir,
                            options.rules),
              std::vector<std::string>{});
}

// The project's [files] table reaches the build, and the report lists what
// it left out.
TEST(PathRules, ProjectRulesReachTheBuildAndItsReport) {
    test::TTempDir dir;
    const fs::path root = fs::path(dir.Path());
    WriteExampleProject(root / "proj");
    // Appended, so the example project stays as written and the new table header closes whichever
    // table was open. This works only while the example has no [files] table of its own, as TOML
    // forbids defining a table twice.
    std::ofstream(root / "proj" / "project.toml", std::ios::app)
        << "\n[files]\nexclude = [\"Movies/\"]\n";
    Put(root / "old" / "a.txt", "old");
    Put(root / "new" / "a.txt", "new");
    // The same kind of name that made the build throw in the test above, so BuildInstaller can
    // succeed only if the project's rules reach the tree scan.
    Put(root / "new" / "Movies" / U8Path("\xE4\xB8\xAD.bik"), "x");
    const std::vector<uint8_t> stub = test::BuildPeImage(test::ConsecutiveSections(0x80, 3));
    std::ofstream(root / "stub.exe", std::ios::binary)
        .write(reinterpret_cast<const char*>(stub.data()),
               static_cast<std::streamsize>(stub.size()));
    TBuildRequest request;
    request.project = root / "proj" / "project.toml";
    request.oldDir = root / "old";
    request.newDir = root / "new";
    request.output = root / "patch.exe";
    request.stub = root / "stub.exe";
    const TBuildResult result = BuildInstaller(request);
    const std::string report = FormatBuildReport(result);
    // The columns are separated by tabs. Five stay empty between the state and the reason, so a
    // new report column changes this string.
    EXPECT_NE(report.find("Movies/\texcluded\t\t\t\t\t\tnew tree: excluded by 'Movies/'\n"),
              std::string::npos)
        << report;
    // Excluded entries share the skipped list of the patch content with odd entries such as links
    // and pipes, but the report counts the two kinds apart.
    EXPECT_NE(report.find("# excluded\t1\n# skipped\t0\n"), std::string::npos) << report;
}

#if !defined(_WIN32)
// A FIFO, a dangling link and a link loop are skipped and reported; links to
// a file and to a directory stand for what they point to.
TEST(PathRules, LinksAreFollowedAndOddEntriesSkipped) {
    test::TTempDir a, b, outside;
    const fs::path oldDir = fs::path(a.Path()), newDir = fs::path(b.Path());
    Put(oldDir / "shared" / "font.fnt", "old font");
    Put(oldDir / "text.txt", "same");
    Put(fs::path(outside.Path()) / "font.fnt", "new font");
    Put(fs::path(outside.Path()) / "text.txt", "same");
    fs::create_directories(newDir);
    // Through this link the new tree gains shared/font.fnt with changed text and shared/text.txt,
    // which the old tree lacks. Hence Replace and Create below.
    fs::create_directory_symlink(outside.Path(), newDir / "shared");
    fs::create_symlink(fs::path(outside.Path()) / "text.txt", newDir / "text.txt");
    fs::create_symlink(newDir / "nowhere", newDir / "dangling");
    // Points back at the directory it lies in, so a scan that simply followed links would descend
    // through loop/loop/loop without end.
    fs::create_directory_symlink(newDir, newDir / "loop");
    // Opening a FIFO for reading normally blocks until a writer appears, so the scan has to tell
    // it by its type before it tries to read it.
    ASSERT_EQ(mkfifo((newDir / "pipe").c_str(), 0600), 0);
    const TPatchContent content = BuildPatchContent(oldDir, newDir);
    std::map<std::string, std::string> skipped;
    // Gathered in a map so that the check does not depend on the order of the scan.
    for (const TSkippedEntry& e : content.skipped) skipped[e.displayName] = e.reason;
    EXPECT_EQ(skipped, (std::map<std::string, std::string>{
                           {"dangling", "a link that points nowhere"},
                           {"loop/", "a link to a directory it lies in (a loop)"},
                           {"pipe", "a FIFO (named pipe)"},
                       }));
    // The linked directory's files are in the patch, the one changed.
    std::map<std::string, TFileAction> actions;
    for (const TFileReport& f : content.files) actions[f.displayName] = f.action;
    EXPECT_EQ(actions, (std::map<std::string, TFileAction>{
                           {"shared/font.fnt", TFileAction::Replace},
                           {"shared/text.txt", TFileAction::Create},
                           {"text.txt", TFileAction::Unchanged},
                       }));
    ASSERT_EQ(content.warnings.size(), 1u);
    // rfind with start position 0 is a prefix test; the rest of the wording is left free. The
    // three odd entries share one warning.
    EXPECT_EQ(content.warnings[0].rfind("3 entries of the trees are no regular file", 0), 0u);
}
#endif

// A file renamed only in case keeps the old spelling: the patch names it as
// the old tree does, in its records, its CRC and its DONE list.
TEST(PathRules, CaseOnlyRenameKeepsTheOldSpelling) {
    test::TTempDir a, b;
    const fs::path oldDir = fs::path(a.Path()), newDir = fs::path(b.Path());
    Put(oldDir / "Scripts" / "Main.lua", "print(1)");
    Put(newDir / "scripts" / "main.lua", "print(2)");
    const TPatchContent content = BuildPatchContent(oldDir, newDir);
    // One entry, not a deletion of the old name and a creation of the new one: on a file system
    // that ignores case both would be the same file.
    ASSERT_EQ(content.files.size(), 1u);
    EXPECT_EQ(content.caseRenames, 1u);
    EXPECT_EQ(content.files[0].note,
              "case-only rename to 'scripts/main.lua': the file keeps the old tree's spelling");
    ASSERT_EQ(content.doneEntries.size(), 1u);
    // Names inside the patch start with a backslash and use backslashes between the parts, unlike
    // the display names with forward slashes.
    EXPECT_EQ(content.doneEntries[0].name, "\\Scripts\\Main.lua");
    EXPECT_EQ(content.crcEntries[0].name, "\\Scripts\\Main.lua");
    // Replaying shows the name as the patch's own records carry it, independently of the lists the
    // builder returned beside them.
    const auto replayed = ReplayPatch(content.data, oldDir);
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_EQ(replayed[0].name, "\\Scripts\\Main.lua");
    ASSERT_EQ(content.warnings.size(), 1u);
    EXPECT_NE(content.warnings[0].find("keep the old tree's spelling"), std::string::npos);
}

}  // namespace
}  // namespace lh::tool
