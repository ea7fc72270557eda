// lhpatch's messages as a localiser meets them: a mistyped game directory, a
// game patched already or in part, an unknown command, file errors with the
// system's reason, and the exit codes in every command's --help.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "build/installer_builder.h"
#include "build/project_file.h"
#include "payload_builder.h"
#include "temp_dir.h"
#include "tool/json_writer.h"
#include "tool/tool_main.h"
#include "toolbase/near_miss.h"

namespace lh::tool {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the byte counts exact on every platform, and the temporary stream closes at
// the end of the statement, so a following Run reads the whole file. Content already at the path
// is replaced, which the tests use to change the game midway.
void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class Messages : public ::testing::Test {
protected:
    // Builds a complete patch for each test: two equal trees, "old" and "game", a differing "new",
    // and an installer made from old to new. The game therefore starts as exactly the version the
    // installer accepts.
    void SetUp() override {
        root_ = fs::path(dir_.Path());
        WriteExampleProject(root_ / "proj");
        for (const char* tree : {"old", "game"}) {
            // 2000 + 3 = 2003 bytes, the size the JSON test expects back from restore and build.
            Put(root_ / tree / "a.txt", std::string(2000, 'a') + "one");
            Put(root_ / tree / "b.txt", std::string(2000, 'b') + "two");
        }
        // 2000 + 5 = 2005 bytes, so the old and new a.txt differ in size already. b.txt has 2003
        // bytes on both sides and differs in content only.
        Put(root_ / "new" / "a.txt", std::string(2000, 'a') + "jedna");
        Put(root_ / "new" / "b.txt", std::string(2000, 'b') + "dva");
        const std::vector<uint8_t> stub = test::BuildPeImage(test::ConsecutiveSections(0x80, 3));
        std::ofstream(root_ / "stub.exe", std::ios::binary)
            .write(reinterpret_cast<const char*>(stub.data()),
                   static_cast<std::streamsize>(stub.size()));
        installer_ = (root_ / "patch.exe").string();
        TBuildRequest request;
        request.project = root_ / "proj" / "project.toml";
        request.oldDir = root_ / "old";
        request.newDir = root_ / "new";
        request.output = installer_;
        request.stub = root_ / "stub.exe";
        BuildInstaller(request);
        game_ = (root_ / "game").string();
    }

    // Runs the tool inside the test process, with the command name put in front as argv[0]. The
    // pointers in argv borrow from args, which outlives the call.
    int Run(const std::vector<std::string>& args) {
        std::vector<const char*> argv{"lhpatch"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        // Both streams are emptied first, so a check sees the last run's text only. A test that
        // needs earlier output must copy it before calling Run again.
        out_.str("");
        err_.str("");
        return RunTool(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }

    test::TTempDir dir_;
    fs::path root_;
    std::string installer_, game_;
    std::ostringstream out_, err_;
};

TEST_F(Messages, MissingGameDirectoryIsSaidSo) {
    const std::string missing = (root_ / "gam").string();
    for (const char* command : {"verify", "apply"}) {
        EXPECT_EQ(Run({command, installer_, missing}), kExitFailure) << command;
        // The whole error text is compared, so a second line or a usage hint added to it would
        // fail here.
        EXPECT_EQ(err_.str(), "lhpatch: " + missing + ": no such directory\n") << command;
        EXPECT_EQ(out_.str(), "") << command;
        // A path that exists but is a file gets its own reason, not "no such directory".
        EXPECT_EQ(Run({command, installer_, (root_ / "game" / "a.txt").string()}), kExitFailure);
        EXPECT_NE(err_.str().find("a.txt: not a directory"), std::string::npos) << err_.str();
    }
}

// apply classes a refused game as verify does: patched (5), in part (6).
TEST_F(Messages, ApplyOnAPatchedGameSaysSo) {
    // An ASSERT, as everything below needs a patched game.
    ASSERT_EQ(Run({"apply", installer_, game_}), kExitOk) << err_.str();
    for (const char* command : {"verify", "apply"}) {
        EXPECT_EQ(Run({command, installer_, game_}), kExitPatched) << command << err_.str();
        EXPECT_NE(out_.str().find("the game is patched already"), std::string::npos) << out_.str();
    }
    // Puts the old b.txt back while a.txt stays patched, hence 1 of 2 files. The old and new b.txt
    // are equally long, so size alone can't tell which one is there.
    Put(root_ / "game" / "b.txt", std::string(2000, 'b') + "two");
    for (const char* command : {"verify", "apply"}) {
        EXPECT_EQ(Run({command, installer_, game_}), kExitPartlyPatched) << command;
        EXPECT_NE(out_.str().find("the game is patched in part: 1 of 2 files"), std::string::npos)
            << out_.str();
    }
    // This content is neither the old nor the new b.txt, so the game counts as refused, although
    // a.txt is still patched.
    Put(root_ / "game" / "b.txt", "something else");
    EXPECT_EQ(Run({"apply", installer_, game_}), kExitRefused);
    EXPECT_NE(out_.str().find("Tato verze hry"), std::string::npos) << out_.str();
}

TEST_F(Messages, UnknownCommandNamesItselfAndPointsToHelp) {
    // No command is close to this word, so the message points to --help and suggests nothing.
    EXPECT_EQ(Run({"frobnicate"}), kExitUsage);
    EXPECT_EQ(err_.str(),
              "lhpatch: unknown command 'frobnicate' (lhpatch --help lists the commands)\n");
    // One letter is missing from "verify", near enough for a suggestion. The exit code stays that
    // of a usage error.
    EXPECT_EQ(Run({"verfy", installer_, game_}), kExitUsage);
    EXPECT_NE(err_.str().find("unknown command 'verfy'; did you mean 'verify'?"), std::string::npos)
        << err_.str();
}

TEST_F(Messages, FileErrorsCarryTheSystemsReason) {
    const std::string missing = (root_ / "none.exe").string();
    EXPECT_EQ(Run({"inspect", missing}), kExitFailure);
    EXPECT_EQ(err_.str(), "lhpatch: cannot open '" + missing + "': No such file or directory\n");
    // On Linux a directory can be opened for reading and fails only at the read, so this case
    // needs a message of its own.
    EXPECT_EQ(Run({"inspect", game_}), kExitFailure);
    EXPECT_EQ(err_.str(), "lhpatch: '" + game_ + "' is a directory\n");
    const std::string project = (root_ / "nothing.toml").string();
    // The other paths given as input all exist, which leaves the project file as the only thing to
    // complain about.
    EXPECT_EQ(
        Run({"build", project, "--old", (root_ / "old").string(), "--new", (root_ / "new").string(),
             "-o", (root_ / "x.exe").string(), "--stub", (root_ / "stub.exe").string()}),
        kExitFailure);
    EXPECT_EQ(err_.str(), "lhpatch: " + project +
                              ": cannot open the project file: No such file or directory\n");
}

TEST_F(Messages, EveryCommandsHelpListsItsExitCodes) {
    ASSERT_EQ(Run({"--help"}), kExitOk);
    // A copy, because each Run in the loop below overwrites out_.
    const std::string help = out_.str();
    const size_t list = help.find("Subcommands:");
    ASSERT_NE(list, std::string::npos) << help;
    std::istringstream lines(help.substr(list));
    std::string line;
    // Drops the heading itself, so the loop starts at the first command.
    std::getline(lines, line);
    int commands = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        // Blank lines are skipped; the first word of every other line is run as a command. Text
        // added below the list, or a description wrapped onto a second line, would therefore fail
        // this test.
        if (!(words >> name)) continue;
        ++commands;
        EXPECT_EQ(Run({name, "--help"}), kExitOk) << name;
        EXPECT_NE(out_.str().find("Exit codes:\n  0  "), std::string::npos) << name;
        EXPECT_NE(out_.str().find("\n  2  the command line is wrong\n"), std::string::npos) << name;
    }
    // Without a lower bound, an empty list would pass with nothing checked.
    EXPECT_GE(commands, 7);
    EXPECT_EQ(Run({"verify", "--help"}), kExitOk);
    EXPECT_NE(out_.str().find("  5  the game is patched already\n"), std::string::npos);
}

// --json: one object per run, names in UTF-8, also when the run fails.
TEST_F(Messages, JsonObjectsOfVerifyApplyRestoreAndBuild) {
    // The name is "řeč.txt" in UTF-8. The literal is split because "e" is a hex digit and would
    // otherwise be read as part of the \x99 escape.
    Put(root_ / "game" /
            "\xC5\x99"
            "e\xC4\x8D.txt",
        "x");  // not in the patch
    EXPECT_EQ(Run({"verify", installer_, game_, "--json"}), kExitOk);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(out_.str().rfind("{\"command\":\"verify\",\"outcome\":\"ok\",\"exit_code\":0,", 0),
              0u)
        << out_.str();
    // The name is \a.txt, its backslash doubled once for JSON and again for C++. As patched the
    // file would have 2005 bytes, not 2003, hence "wrong size".
    EXPECT_NE(out_.str().find("{\"name\":\"\\\\a.txt\",\"state\":\"ok\",\"check\":\"ok\","
                              "\"as_patched\":\"wrong size\"}"),
              std::string::npos)
        << out_.str();

    const std::string backup = (root_ / "backup").string();
    EXPECT_EQ(Run({"apply", installer_, game_, "--json", "--backup", backup}), kExitOk);
    EXPECT_EQ(out_.str().rfind("{\"command\":\"apply\",\"outcome\":\"ok\",\"exit_code\":0,", 0), 0u)
        << out_.str();
    EXPECT_NE(out_.str().find("a.txt\",\"state\":\"written\"}"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("\"message\":\"\xC3\x9Aprava na \xC4\x8D"), std::string::npos)
        << out_.str();
    const std::string applied = out_.str();
    // One newline in all: neither progress nor messages may add lines to the output beside the
    // object.
    EXPECT_EQ(std::count(applied.begin(), applied.end(), '\n'), 1);
    EXPECT_EQ(Run({"apply", installer_, game_, "--json"}), kExitPatched);
    EXPECT_EQ(out_.str().rfind("{\"command\":\"apply\",\"outcome\":\"patched\",\"exit_code\":5", 0),
              0u)
        << out_.str();

    // Uses the backup of the first apply; the second was turned away and named no backup. 2003
    // bytes is the original size.
    EXPECT_EQ(Run({"restore", backup, game_, "--json"}), kExitOk);
    EXPECT_NE(out_.str().find("{\"name\":\"\\\\a.txt\",\"state\":\"restored\",\"detail\":"
                              "\"2003 bytes\"}"),
              std::string::npos)
        << out_.str();

    // A failure: the error object on the output, the line on the errors.
    EXPECT_EQ(Run({"verify", installer_, (root_ / "gam").string(), "--json"}), kExitFailure);
    // The path goes through the JSON escaper because a temporary directory's name may hold
    // characters JSON must escape, such as Windows backslashes.
    EXPECT_EQ(out_.str(),
              "{\"command\":\"verify\",\"outcome\":\"error\",\"exit_code\":1,\"error\":" +
                  TJsonWriter::EscapeUtf8((root_ / "gam").string() + ": no such directory") +
                  "}\n");
    EXPECT_NE(err_.str().find("no such directory"), std::string::npos);

    const std::vector<std::string> build = {"build",   (root_ / "proj" / "project.toml").string(),
                                            "--old",   (root_ / "old").string(),
                                            "--new",   (root_ / "new").string(),
                                            "-o",      (root_ / "out.exe").string(),
                                            "--stub",  (root_ / "stub.exe").string(),
                                            "--stored"};
    std::vector<std::string> args = build;
    args.push_back("--json");
    EXPECT_EQ(Run(args), kExitOk) << err_.str();
    EXPECT_EQ(out_.str().rfind("{\"command\":\"build\",\"outcome\":\"ok\",\"exit_code\":0,"
                               "\"output\":",
                               0),
              0u)
        << out_.str();
    // Build names files without the leading backslash that verify and restore show.
    EXPECT_NE(out_.str().find("{\"name\":\"a.txt\",\"state\":\"rebuild\",\"old_size\":2003,"),
              std::string::npos)
        << out_.str();
    // The readable summary goes to the error stream, leaving the output to the JSON object.
    EXPECT_NE(err_.str().find("2 of 2 files changed"), std::string::npos) << err_.str();
}

// --strict: a warning stops the build, and no installer is written.
TEST_F(Messages, StrictTakesWarningsAsErrors) {
    // Draws the one warning this test looks for.
    fs::create_directories(root_ / "new" / "empty");
    const std::vector<std::string> build = {"build",   (root_ / "proj" / "project.toml").string(),
                                            "--old",   (root_ / "old").string(),
                                            "--new",   (root_ / "new").string(),
                                            "-o",      (root_ / "out.exe").string(),
                                            "--stub",  (root_ / "stub.exe").string(),
                                            "--stored"};
    // Without --strict the same warning leaves the build successful.
    EXPECT_EQ(Run(build), kExitOk);
    EXPECT_NE(err_.str().find("warning: empty directory 'empty'"), std::string::npos);
    // The first build's installer must go, or the check that strict mode writes none would find
    // it.
    fs::remove(root_ / "out.exe");
    std::vector<std::string> strict = build;
    strict.push_back("--strict");
    EXPECT_EQ(Run(strict), kExitFailure);
    EXPECT_NE(err_.str().find("warning taken as an error (--strict): empty directory 'empty'"),
              std::string::npos)
        << err_.str();
    EXPECT_FALSE(fs::exists(root_ / "out.exe"));
    // A stopped build must not leave its temporary file behind either.
    EXPECT_FALSE(fs::exists(root_ / "out.exe.lhpatch-tmp"));
}

TEST(NearMiss, TakesTheClosestKnownNameWithinReach) {
    const std::vector<std::string> known = {"verify", "apply", "inspect", "restore", "picture"};
    struct TCase {
        const char* word;
        // An empty string means no name is near enough to suggest. "APPLY" is such a case, since
        // letter case counts as a difference.
        const char* meant;
    } const cases[] = {
        {"verfy", "verify"},    {"aplly", "apply"}, {"APPLY", ""}, {"pictrue", "picture"},
        {"insepct", "inspect"}, {"frobnicate", ""}, {"x", ""},     {"restroe", "restore"},
    };
    for (const TCase& c : cases) EXPECT_EQ(NearestName(c.word, known), c.meant) << c.word;
    // Two letters replaced (k by s, e by i) and a g added.
    EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
    // Swapping two neighbouring letters counts as one edit, where plain Levenshtein distance
    // counts two; "pictrue" is thus one step from "picture".
    EXPECT_EQ(EditDistance("ab", "ba"), 1u);
    // From an empty word the distance is the other word's length.
    EXPECT_EQ(EditDistance("", "abc"), 3u);
}

}  // namespace
}  // namespace lh::tool
