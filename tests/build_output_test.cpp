// What lhpatch build writes and when: an output or report that cannot be
// right is refused before anything is read, messages name the user's paths
// and the system's reason, a report that cannot be written leaves no
// installer, a build ended by a signal leaves no temporary file, and trees
// that hold the same files are an error unless --allow-empty.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "build/installer_builder.h"
#include "build/output_check.h"
#include "build/project_file.h"
#include "payload_builder.h"
#include "temp_dir.h"
#include "tool/progress_line.h"
#include "tool/tool_main.h"

namespace lh::tool {
namespace {

namespace fs = std::filesystem;

void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string Slurp(const fs::path& path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

class BuildOutput : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(dir_.Path());
        WriteExampleProject(root_ / "proj");
        Put(root_ / "old" / "data" / "text.dat", std::string(3000, 'a') + "Hello");
        Put(root_ / "new" / "data" / "text.dat", std::string(3000, 'a') + "Ahoj!");
        const std::vector<uint8_t> stub = test::BuildPeImage(test::ConsecutiveSections(0x80, 3));
        std::ofstream(root_ / "stub.exe", std::ios::binary)
            .write(reinterpret_cast<const char*>(stub.data()),
                   static_cast<std::streamsize>(stub.size()));
        fs::create_directories(root_ / "out");
    }

    // lhpatch build of the fixture's trees with the given output and more
    // arguments.
    int Build(const fs::path& output, const std::vector<std::string>& more = {},
              const fs::path& project = {}) {
        std::vector<std::string> args = {
            "lhpatch",
            "build",
            (project.empty() ? root_ / "proj" / "project.toml" : project).string(),
            "--old",
            (root_ / "old").string(),
            "--new",
            (root_ / "new").string(),
            "-o",
            output.string(),
            "--stub",
            (root_ / "stub.exe").string(),
            "--stored"};
        args.insert(args.end(), more.begin(), more.end());
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        out_.str("");
        err_.str("");
        return RunTool(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }

    // Every name in the output folder and both trees, to see that nothing
    // was left behind.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const fs::path& dir : {root_ / "out", root_ / "old", root_ / "new"}) {
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                if (name.find(".lhpatch-") != std::string::npos) names.push_back(name);
            }
        }
        return names;
    }

    test::TTempDir dir_;
    fs::path root_;
    std::ostringstream out_, err_;
};

// Each is refused before anything is read: the project file named does not
// exist, and the message is about the output instead.
TEST_F(BuildOutput, OutputsThatCannotBeRightAreRefusedFirst) {
    fs::create_directories(root_ / "out" / "empty-dir");
    Put(root_ / "out" / "a-file", "x");
    const fs::path missingProject = root_ / "nowhere.toml";
    struct TCase {
        fs::path output;
        std::vector<std::string> more;
        int code;
        std::string message;
    } const cases[] = {
        {root_ / "out" / "empty-dir", {}, kExitUsage, "' is a directory: -o names the file"},
        {root_ / "out" / "missing" / "patch.exe",
         {},
         kExitFailure,
         "patch.exe': No such file or directory"},
        {root_ / "out" / "a-file" / "patch.exe", {}, kExitFailure, "': Not a directory"},
        {root_ / "new" / "data" / "patch.exe", {}, kExitUsage, "' lies inside the new tree '"},
        {root_ / "new" / ".." / "old" / "patch.exe", {}, kExitUsage, "lies inside the old tree"},
        {root_ / "out" / "patch.exe",
         {"--report", (root_ / "out").string()},
         kExitUsage,
         "' is a directory: --report names the file"},
        {root_ / "out" / "patch.exe",
         {"--report", (root_ / "old" / "r.tsv").string()},
         kExitUsage,
         "r.tsv' lies inside the old tree"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Build(c.output, c.more, missingProject), c.code) << c.output;
        EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
        EXPECT_EQ(err_.str().find(".lhpatch-"), std::string::npos) << err_.str();
        const std::string err = err_.str();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_TRUE(fs::is_directory(root_ / "out" / "empty-dir"));
    EXPECT_TRUE(fs::is_empty(root_ / "out" / "empty-dir"));
    EXPECT_TRUE(Leftovers().empty());
}

TEST_F(BuildOutput, ReportIsWrittenBeforeTheInstallerIsRenamed) {
    const fs::path output = root_ / "out" / "patch.exe";
#if defined(__linux__)
    // Passes the early checks and fails on its first write: no space left.
    Put(output, "previous");
    EXPECT_EQ(Build(output, {"--report", "/dev/full"}), kExitFailure);
    EXPECT_NE(err_.str().find("cannot write '/dev/full': No space left on device"),
              std::string::npos)
        << err_.str();
    EXPECT_EQ(Slurp(output), "previous");
    EXPECT_TRUE(Leftovers().empty());
#endif
    // The library's hook: what it throws leaves the output as it was.
    TBuildRequest request;
    request.project = root_ / "proj" / "project.toml";
    request.oldDir = root_ / "old";
    request.newDir = root_ / "new";
    request.output = output;
    request.stub = root_ / "stub.exe";
    Put(output, "previous");
    request.beforeRename = [&](const TBuildResult& result) {
        EXPECT_EQ(result.fileSize, fs::file_size(root_ / "out" / "patch.exe.lhpatch-tmp"));
        throw EToolError("report refused", kExitFailure);
    };
    EXPECT_THROW(BuildInstaller(request), EToolError);
    EXPECT_EQ(Slurp(output), "previous");
    EXPECT_TRUE(Leftovers().empty());

    // "-": the report on the standard output, the summary on the errors.
    ASSERT_EQ(Build(output, {"--report", "-"}), kExitOk) << err_.str();
    EXPECT_EQ(out_.str().rfind("file\taction\t", 0), 0u) << out_.str();
    EXPECT_NE(out_.str().find("data/text.dat\t"), std::string::npos) << out_.str();
    EXPECT_NE(err_.str().find("1 of 1 files changed"), std::string::npos) << err_.str();
    EXPECT_FALSE(fs::exists("-"));
}

TEST_F(BuildOutput, IdenticalTreesNeedAllowEmpty) {
    Put(root_ / "new" / "data" / "text.dat", std::string(3000, 'a') + "Hello");
    const fs::path output = root_ / "out" / "patch.exe";
    EXPECT_EQ(Build(output), kExitFailure);
    EXPECT_NE(err_.str().find("hold the same files: the installer would change nothing "
                              "(--allow-empty builds it anyway)"),
              std::string::npos)
        << err_.str();
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(Build(output, {"--allow-empty"}), kExitOk) << err_.str();
    EXPECT_TRUE(fs::exists(output));
}

// The progress line: phase, bytes, rate and time left once a rate means
// something, redrawn in place and taken away at the end; a build on streams
// that are no terminal gets none of it.
TEST(ProgressLine, ShowsPhaseBytesRateAndTimeLeft) {
    std::ostringstream err;
    auto now = std::chrono::steady_clock::time_point{};
    TProgressLine line(err, [&now] { return now; });
    line.Begin("compressing", uint64_t{100} << 20);
    EXPECT_EQ(line.Line(), "compressing 0.0 of 100.0 MiB");
    now += std::chrono::seconds(2);
    line.Advance(uint64_t{20} << 20);
    EXPECT_EQ(line.Line(), "compressing 20.0 of 100.0 MiB  10.0 MiB/s  0:08 left");
    line.Rename("delta");
    EXPECT_EQ(line.Line().rfind("delta       20.0 of 100.0 MiB", 0), 0u);
    line.End();
    const std::string drawn = err.str();
    EXPECT_EQ(drawn.rfind("\rcompressing 0.0 of 100.0 MiB", 0), 0u) << drawn;
    EXPECT_EQ(drawn.substr(drawn.size() - 2), " \r");
}

TEST_F(BuildOutput, NoProgressOffATerminal) {
    ASSERT_EQ(Build(root_ / "out" / "patch.exe"), kExitOk) << err_.str();
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(out_.str().find('\r'), std::string::npos);
}

TEST(OutputCheck, WithinComparesWholeComponents) {
    EXPECT_TRUE(IsWithin("/a/b/c.exe", "/a/b"));
    EXPECT_TRUE(IsWithin("/a/b", "/a/b/"));
    EXPECT_TRUE(IsWithin("/a/x/../b/c", "/a/b"));
    EXPECT_FALSE(IsWithin("/a/bc/d", "/a/b"));
    EXPECT_FALSE(IsWithin("/a", "/a/b"));
}

#if !defined(_WIN32)
// A build ended by SIGTERM or SIGINT while it writes its temporary files
// leaves none of them, and the output as it was. The build runs in a child
// process whose compressor never returns.
TEST_F(BuildOutput, SignalRemovesTheTemporaryFiles) {
    const fs::path output = root_ / "out" / "patch.exe";
    for (const int signal : {SIGTERM, SIGINT}) {
        Put(output, "previous");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TBuildRequest request;
            request.project = root_ / "proj" / "project.toml";
            request.oldDir = root_ / "old";
            request.newDir = root_ / "new";
            request.output = output;
            request.stub = root_ / "stub.exe";
            request.compress = WholeBufferCompressor([](std::span<const uint8_t>) {
                for (;;) pause();
                return std::vector<uint8_t>();
            });
            try {
                BuildInstaller(request);
            } catch (...) {
            }
            _exit(0);
        }
        const fs::path temp = root_ / "out" / "patch.exe.lhpatch-tmp";
        for (int i = 0; i < 1000 && !fs::exists(temp); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(fs::exists(temp));
        EXPECT_TRUE(fs::exists(root_ / "out" / "patch.exe.lhpatch-data"));
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_EQ(Slurp(output), "previous");
    }
}
#endif

}  // namespace
}  // namespace lh::tool
