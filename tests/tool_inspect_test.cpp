// lhpatch inspect and extract, run through RunTool on installers written to a
// temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "build/bitmap_image.h"
#include "build/container_writer.h"
#include "build/head_writer.h"
#include "build/patch_stream_writer.h"
#include "payload/container_checksum.h"
#include "payload/ext_stream.h"
#include "payload_builder.h"
#include "tool/tool_main.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using test::TBytes;

// The bytes of the text without a terminating NUL, so sizes in the expected output equal the
// string lengths.
TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// Gives each test its own scratch directory and runs the command line in-process. A test writes an
// installer, passes its path to Run, then checks the exit code, the two captured streams and the
// files left in the directory.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("lhpatch-tool-test-" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed clean-up from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Replaces an existing file of that name, which lets loops reuse one path. A name with a
    // directory part needs that directory to exist. The stream is closed by the time the caller
    // has the path, so the tool sees the full content.
    std::string WriteFile(const std::string& name, const TBytes& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    // A missing file reads as "" just like an empty one; where the difference matters, a test also
    // needs fs::exists or a count of the directory.
    static std::string ReadFile(const fs::path& path) {
        const TBytes bytes = test::ReadWholeFile(path.string());
        return std::string(bytes.begin(), bytes.end());
    }

    // An installer image (three sections, PE header at 0x80) with a payload.
    std::string WriteInstaller(const std::string& name, const TBytes& payload) {
        // The three sections end at 0x400 + 3 * 0x200 = 0xA00, so the payload starts at file
        // offset 2560, the number many expected messages contain.
        return WriteFile(
            name, test::Concat(test::BuildPeImage(test::ConsecutiveSections(0x80, 3)), payload));
    }

    std::string WriteStoredInstaller(const std::string& name,
                                     const std::vector<tool::TContainerEntry>& entries) {
        return WriteInstaller(name, tool::WriteStoredPayload(tool::WriteContainer(entries)));
    }

    // Takes the arguments by value because argv points into these strings, which must live until
    // RunTool returns. The program name is inserted before any pointer is taken, since the
    // insertion moves the strings.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "lhpatch");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        // Emptied before each run, so checks see the output of the latest command only; text
        // needed after another Run has to be copied first.
        out_.str("");
        err_.str("");
        return tool::RunTool(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }

    fs::path dir_;
    std::ostringstream out_;
    std::ostringstream err_;
};

// The sizes 4, 0 and 13 carry through the expected numbers. An entry costs a 2-byte name length,
// the name, a 4-byte size and the data: 14 + 9 + 23 = 46 bytes, and the 12 bytes of signature and
// count make a container of 58.
const std::vector<tool::TContainerEntry> kThree = {
    {"HEAD", Bytes("head")}, {"CRC", {}}, {"DATA", Bytes("patch records")}};

// The entries behind an EXT with the container's checksum.
std::vector<tool::TContainerEntry> Checksummed(std::vector<tool::TContainerEntry> entries) {
    // An empty XTRA section gives the listing a second section after CSUM and covers a section of
    // size 0.
    TBytes further;
    AppendExtSection(further, MakeExtTag("XTRA"), {});
    entries.insert(entries.begin(),
                   {kExtStreamName, tool::ChecksummedExtStream(further), kExtSectionHeaderSize});
    return entries;
}

TEST_F(ToolTest, InspectShowsTheChecksumAndExtSections) {
    TBytes payload = tool::WriteStoredPayload(tool::WriteContainer(Checksummed(kThree)));
    const std::string good = WriteInstaller("good.exe", payload);
    ASSERT_EQ(Run({"inspect", good}), tool::kExitOk) << err_.str();
    const std::string text = out_.str();
    EXPECT_NE(text.find(", matches\n"), std::string::npos) << text;
    EXPECT_NE(text.find("EXT sections:      2\n  CSUM  4 bytes\n  XTRA  0 bytes\n"),
              std::string::npos)
        << text;
    ASSERT_EQ(Run({"inspect", good, "--json"}), tool::kExitOk) << err_.str();
    EXPECT_NE(out_.str().find("\"ext_sections\":[{\"tag\":\"CSUM\",\"size\":4},"
                              "{\"tag\":\"XTRA\",\"size\":0}]"),
              std::string::npos)
        << out_.str();

    // Damaged: shown, then refused.
    payload.back() ^= 0x80;
    // The changed bit lies in the last byte of DATA's content. All names and lengths still parse,
    // so inspect can list the container and only the checksum disagrees.
    const std::string bad = WriteInstaller("bad.exe", payload);
    EXPECT_EQ(Run({"inspect", bad}), tool::kExitFailure);
    EXPECT_NE(out_.str().find("does not match: the container gives 0x"), std::string::npos)
        << out_.str();
    EXPECT_NE(err_.str().find("corrupt payload"), std::string::npos) << err_.str();
    // These two work on a game directory, so a damaged installer has to be refused here as well,
    // with the same message.
    for (const char* command : {"verify", "apply"}) {
        EXPECT_EQ(Run({command, bad, dir_.string()}), tool::kExitFailure) << command;
        EXPECT_NE(err_.str().find("corrupt payload"), std::string::npos) << err_.str();
    }
}

TEST_F(ToolTest, InspectShowsTheLayoutAndStreams) {
    const std::string path = WriteStoredInstaller("game.exe", kThree);
    ASSERT_EQ(Run({"inspect", path}), tool::kExitOk) << err_.str();
    const std::string text = out_.str();
    EXPECT_NE(text.find("payload offset:    2560 (0xa00)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("flag:              0 (stored)\n"), std::string::npos) << text;
    // The stored size counts the flag byte in front of the container: 1 + 58 = 59. The
    // uncompressed size is the container alone.
    EXPECT_NE(text.find("stored size:       59 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("uncompressed size: 58 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("  HEAD  4 bytes\n  CRC  0 bytes\n  DATA  13 bytes\n"), std::string::npos)
        << text;
    EXPECT_EQ(err_.str(), "");
}

TEST_F(ToolTest, InspectShowsACompressedPayload) {
    const TBytes container = tool::WriteContainer(kThree);
    // The declared size is that of the container before packing. The tool must expand the
    // literal-only stream to get the entry list, so the sizes below are the same as for the stored
    // form.
    const std::string path = WriteInstaller(
        "packed.exe",
        tool::WriteCompressedPayload(container.size(), test::EncodeLiteralLh5(container)));
    ASSERT_EQ(Run({"inspect", path}), tool::kExitOk) << err_.str();
    const std::string text = out_.str();
    EXPECT_NE(text.find("flag:              38 (compressed, LH5)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("uncompressed size: 58 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("  DATA  13 bytes\n"), std::string::npos) << text;
}

// Names in UTF-8, as converted from Windows-1250; quotes, backslashes and
// control characters escaped.
TEST_F(ToolTest, InspectJsonEscapesNames) {
    // The container takes 12 + 11 bytes for HEAD and 2 + 5 + 4 for the second entry, 34 in all.
    // With the flag byte that is 35, and behind the 2560-byte image the file has 2595 bytes.
    const std::string path = WriteStoredInstaller(
        "game.exe", {{"HEAD", Bytes("h")}, {std::string("q\"\\\x01\xE8", 5), {}}});
    ASSERT_EQ(Run({"inspect", path, "--json"}), tool::kExitOk) << err_.str();
    const std::string expected =
        "{\"file\":" + std::string("\"") + path +
        "\",\"file_size\":2595,\"payload_offset\":2560,"
        "\"flag\":0,\"compressed\":false,\"stored_size\":35,\"uncompressed_size\":34,"
        "\"signed\":false,\"certificate_table\":null,\"streams\":[{\"name\":\"HEAD\",\"size\":1},"
        "{\"name\":\"q\\\"\\\\\\u0001\xC4\x8D\",\"size\":0}],"
        "\"checksum\":{\"state\":\"absent\"}}\n";
    // The path stands unescaped in the expected text, so the exact comparison holds only for a
    // path without backslashes or quotes; Windows paths have backslashes.
    if (path.find_first_of("\\\"") == std::string::npos) {
        EXPECT_EQ(out_.str(), expected);
    }
}

// The places the installer reads, in its order, and what it does when none
// holds a directory.
TEST_F(ToolTest, InspectListsWhereTheGameIsLookedFor) {
    tool::TProject project;
    project.caption = "c";
    tool::TRgbImage image;
    image.width = image.height = 2;
    // 2 x 2 pixels of 3 bytes each.
    image.rgb.assign(12, 0);
    project.mainPicture.bmp = tool::EncodeBmp(image);
    // The part behind the last backslash is the value name: the output shows key
    // SOFTWARE\Maker\Game and value "Path".
    project.path = "SOFTWARE\\Maker\\Game\\Path";
    // The order here is the order of the search, and HEAD's own location comes after these. The
    // second key holds a Windows-1250 byte, 0xE1, which must come out as the UTF-8 pair C3 A1; its
    // empty value name means the key's default value.
    project.places.places = {{TRegistryRoot::LocalMachine, "SOFTWARE\\GOG.com\\Games\\1", "path"},
                             {TRegistryRoot::CurrentUser, "Software\\Maj\xE1k", ""}};
    project.places.askWhenMissing = true;
    project.places.offeredDirectory = "C:\\Hry";
    const TBytes head = tool::WriteHeadStream(project);
    const std::string path = WriteStoredInstaller(
        "game.exe", {{"HEAD", head}, {"EXT", tool::WriteProjectSections(project)}});
    ASSERT_EQ(Run({"inspect", path}), tool::kExitOk) << err_.str();
    const std::string text = out_.str();
    EXPECT_NE(text.find("finding the game:  the registry, the first value found:\n"
                        "  1. HKLM\\SOFTWARE\\GOG.com\\Games\\1  value \"path\"  (32-bit view, "
                        "then 64-bit view)\n"
                        "  2. HKCU\\Software\\Maj\xC3\xA1k  value \"\"  (32-bit view, then 64-bit "
                        "view)\n"
                        "  3. HKLM, then HKCU: SOFTWARE\\Maker\\Game  value \"Path\"  (HEAD)\n"
                        "  none found:      the path window, offering \"C:\\Hry\"\n"),
              std::string::npos)
        << text;
    ASSERT_EQ(Run({"inspect", path, "--json"}), tool::kExitOk) << err_.str();
    EXPECT_NE(out_.str().find(
                  "\"game\":{\"locate\":\"registry\",\"places\":[{\"root\":\"HKLM\",\"key\":"
                  "\"SOFTWARE\\\\GOG.com\\\\Games\\\\1\",\"value\":\"path\",\"from_head\":false},"),
              std::string::npos)
        << out_.str();
    // The text output puts HEAD's location on one line for both roots, while JSON gives each root
    // its own element, so the HKCU one closes the list.
    EXPECT_NE(out_.str().find("{\"root\":\"HKCU\",\"key\":\"SOFTWARE\\\\Maker\\\\Game\","
                              "\"value\":\"Path\",\"from_head\":true}],\"ask_when_missing\":true,"
                              "\"offered_directory\":\"C:\\\\Hry\"}"),
              std::string::npos)
        << out_.str();

    // HEAD alone: its location and the warning; a damaged section is named.
    const std::string plain = WriteStoredInstaller("plain.exe", {{"HEAD", head}});
    ASSERT_EQ(Run({"inspect", plain}), tool::kExitOk) << err_.str();
    EXPECT_NE(out_.str().find("  1. HKLM, then HKCU: SOFTWARE\\Maker\\Game  value \"Path\"  "
                              "(HEAD)\n  none found:      a warning, no patch\n"),
              std::string::npos)
        << out_.str();
    TBytes ext;
    // A two-byte body is too short for a list of places. The damage is reported inside the listing
    // and inspect still succeeds, unlike damage to the container itself.
    AppendExtSection(ext, kGamePlacesTag, TBytes{1, 9});
    const std::string damaged = WriteStoredInstaller("damaged.exe", {{"HEAD", head}, {"EXT", ext}});
    ASSERT_EQ(Run({"inspect", damaged}), tool::kExitOk) << err_.str();
    EXPECT_NE(out_.str().find("  EXT places damaged: REGL section cut short\n"), std::string::npos)
        << out_.str();
}

// One malformed file: a label for the trace, the whole file content, and a part of the error line
// that must appear.
struct TBadInstaller {
    const char* what;
    TBytes file;
    const char* message;
};

TEST_F(ToolTest, MalformedInstallersGetOneLineAndExitCode) {
    const TBytes image = test::BuildPeImage(test::ConsecutiveSections(0x80, 3));
    TBytes badSignature = tool::WriteStoredPayload(tool::WriteContainer(kThree));
    // Index 0 is the flag byte, so this hits the third byte of the signature.
    badSignature[3] = 0;
    TBytes cutEntry = tool::WriteStoredPayload(tool::WriteContainer(kThree));
    // DATA still declares 13 bytes but only 11 are left. Its data starts at payload offset 46: 1
    // flag byte, 12 of signature and count, 14 for HEAD, 9 for CRC, and 10 for DATA's name and
    // size fields.
    cutEntry.resize(cutEntry.size() - 2);
    TBytes damaged = tool::WriteStoredPayload(tool::WriteContainer(Checksummed(kThree)));
    damaged.back() ^= 1;
    // CSUM is put behind another section, so the order is at fault and the message must name that
    // rather than a checksum mismatch.
    TBytes csumSecond;
    AppendExtSection(csumSecond, MakeExtTag("XTRA"), Bytes("1"));
    AppendExtSection(csumSecond, kCsumTag, Bytes("0000"));
    const TBytes csumNotFirst =
        tool::WriteStoredPayload(tool::WriteContainer({{"EXT", csumSecond}, kThree[0]}));
    // The messages starting with "not an installer" are for files in which no payload is found;
    // once one is found, the message gives its offset and the fault. In the case {38, 1} the flag
    // announces compressed data, but one byte cannot hold the 4-byte size that comes first.
    const std::vector<TBadInstaller> cases = {
        {"not a PE file", Bytes("#!/bin/sh\necho hello\n"),
         "not an installer: file is too short for the DOS header"},
        {"no payload", image,
         "not an installer: no byte behind the last section: the payload would start at file "
         "offset 2560"},
        {"bad signature", test::Concat(image, badSignature),
         "corrupt payload at file offset 2560 (0xa00): container signature"},
        {"entry cut", test::Concat(image, cutEntry),
         "corrupt payload at file offset 2560 (0xa00): entry 2: data of 13 bytes at payload "
         "offset 46 runs past the end"},
        {"compressed without size", test::Concat(image, {38, 1}),
         "corrupt payload at file offset 2560 (0xa00): compressed payload has 1 bytes"},
        {"checksum mismatch", test::Concat(image, damaged),
         "corrupt payload at file offset 2560 (0xa00): container checksum 0x"},
        {"CSUM not first", test::Concat(image, csumNotFirst),
         "corrupt payload at file offset 2560 (0xa00): CSUM is not the first EXT section"},
    };
    for (const TBadInstaller& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteFile("bad.exe", c.file);
        for (const char* command : {"inspect", "extract"}) {
            std::vector<std::string> args = {command, path};
            // extract needs an output directory; without it the run would end in a usage error and
            // never reach the file.
            if (std::string(command) == "extract") args.push_back((dir_ / "out").string());
            EXPECT_EQ(Run(args), tool::kExitFailure);
            const std::string err = err_.str();
            // rfind with position 0 can match only at the start, so this tests that the line
            // begins with the program name and the path.
            EXPECT_EQ(err.rfind("lhpatch: " + path + ": ", 0), 0u) << err;
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
            // The first newline is also the last character, which means exactly one line was
            // printed.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
            // A refused installer must not leave even an empty output directory.
            EXPECT_FALSE(fs::exists(dir_ / "out"));
        }
    }
}

TEST_F(ToolTest, MissingFileAndBadCommandLine) {
    // A well-formed command on a missing file is a failure; the usage code is kept for command
    // lines with arguments missing.
    EXPECT_EQ(Run({"inspect", (dir_ / "nothing.exe").string()}), tool::kExitFailure);
    EXPECT_NE(err_.str().find("cannot open"), std::string::npos);
    EXPECT_EQ(Run({"inspect"}), tool::kExitUsage);
    // a.exe does not exist either, yet the missing directory argument decides the exit code.
    EXPECT_EQ(Run({"extract", "a.exe"}), tool::kExitUsage);
    EXPECT_EQ(Run({"inspect", "--help"}), tool::kExitOk);
    EXPECT_NE(out_.str().find("--json"), std::string::npos);
}

TEST_F(ToolTest, ExtractWritesEachStream) {
    const std::string path = WriteStoredInstaller("game.exe", kThree);
    // Neither level exists yet, so extract has to create the parent directory too.
    const fs::path out = dir_ / "streams" / "new";
    ASSERT_EQ(Run({"extract", path, out.string()}), tool::kExitOk) << err_.str();
    EXPECT_EQ(ReadFile(out / "HEAD"), "head");
    EXPECT_EQ(ReadFile(out / "CRC"), "");
    EXPECT_EQ(ReadFile(out / "DATA"), "patch records");
    // The count shows that the empty CRC stream was written as a file, which reading it back as ""
    // cannot show, and that nothing else was.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
}

TEST_F(ToolTest, ExtractKeepsExistingFilesUnlessForced) {
    const std::string path = WriteStoredInstaller("game.exe", kThree);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    // The clash is with the last stream on purpose: if files were checked one at a time while
    // writing, HEAD would already be there when the run fails.
    WriteFile("out/DATA", Bytes("mine"));
    EXPECT_EQ(Run({"extract", path, out.string()}), tool::kExitFailure);
    EXPECT_NE(err_.str().find("exists already"), std::string::npos) << err_.str();
    EXPECT_EQ(ReadFile(out / "DATA"), "mine");
    EXPECT_FALSE(fs::exists(out / "HEAD"));
    ASSERT_EQ(Run({"extract", path, out.string(), "--force"}), tool::kExitOk) << err_.str();
    EXPECT_EQ(ReadFile(out / "DATA"), "patch records");
}

TEST_F(ToolTest, ExtractWritesOnlyTheFirstOfTwoEqualNames) {
    // Unlike names that differ only in case, an exact repeat is no error: the later stream is
    // skipped with a note and the run succeeds. Streams are numbered from 0, so the second one is
    // stream 1.
    const std::string path =
        WriteStoredInstaller("game.exe", {{"HEAD", Bytes("first")}, {"HEAD", Bytes("second")}});
    ASSERT_EQ(Run({"extract", path, (dir_ / "out").string()}), tool::kExitOk) << err_.str();
    EXPECT_EQ(ReadFile(dir_ / "out" / "HEAD"), "first");
    EXPECT_NE(err_.str().find("skipping stream 1"), std::string::npos);
}

TEST_F(ToolTest, ExtractRefusesNamesThatLeaveTheDirectory) {
    // Path separators, drive prefixes, dot names, control characters, the empty name, Windows
    // device names with and without an extension, a trailing dot and a non-ASCII byte. The length
    // 3 keeps the NUL inside its string, and the last literal is split so that the "e" is not read
    // as part of the hex escape.
    const std::vector<std::string> hostile = {"../evil",
                                              "..",
                                              ".",
                                              "a/b",
                                              "a\\b",
                                              "C:evil",
                                              "/abs",
                                              std::string("x\0y", 3),
                                              "tab\t",
                                              "",
                                              "CON",
                                              "nul.txt",
                                              "com1",
                                              "dot.",
                                              "\xE8"
                                              "esky"};
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        // The harmless HEAD stands first, so the missing output directory below proves that all
        // names are checked before anything is written.
        const std::string path =
            WriteStoredInstaller("hostile.exe", {{"HEAD", Bytes("ok")}, {name, Bytes("bad")}});
        const fs::path out = dir_ / "out";
        EXPECT_EQ(Run({"extract", path, out.string()}), tool::kExitFailure);
        EXPECT_NE(err_.str().find("refusing to extract stream 1"), std::string::npos) << err_.str();
        EXPECT_NE(err_.str().find("nothing was written"), std::string::npos);
        EXPECT_FALSE(fs::exists(out));
        // This is where "../evil" would land, seen from the output directory.
        EXPECT_FALSE(fs::exists(dir_ / "evil"));
    }
    // On a file system that ignores case the second file would overwrite the first, so the pair is
    // refused on every platform.
    const std::string caseTwins =
        WriteStoredInstaller("twins.exe", {{"HEAD", Bytes("a")}, {"head", Bytes("b")}});
    EXPECT_EQ(Run({"extract", caseTwins, (dir_ / "out").string()}), tool::kExitFailure);
    EXPECT_NE(err_.str().find("only in case"), std::string::npos);
}

// verify and apply run from their own callbacks; through RunTool they load the
// installer and reach the game directory.
TEST_F(ToolTest, VerifyAndApplyRunFromTheCommandLine) {
    // The patch creates its one file from appended text, so an empty game directory is enough for
    // both commands.
    TDataWriter data;
    data.AddFile("\\NEW.TXT", 0).AddAppend("new file");
    const std::string path = WriteStoredInstaller(
        "game.exe", {{"HEAD", Bytes("h")}, {"CRC", {}}, {"DATA", data.Bytes()}});
    const fs::path game = dir_ / "game";
    fs::create_directories(game);
    // verify runs first, while NEW.TXT does not exist yet; a file that the patch itself creates
    // must not count as missing.
    EXPECT_EQ(Run({"verify", path, game.string()}), tool::kExitOk) << err_.str();
    EXPECT_EQ(Run({"apply", path, game.string()}), tool::kExitOk) << err_.str();
    EXPECT_EQ(ReadFile(game / "NEW.TXT"), "new file");
    // Two bytes have the right magic but are too short for a DOS header, so apply stops at loading
    // the installer.
    const std::string bad = WriteFile("bad.exe", Bytes("MZ"));
    EXPECT_EQ(Run({"apply", bad, game.string()}), tool::kExitFailure);
    EXPECT_NE(err_.str().find("DOS header"), std::string::npos) << err_.str();
}

}  // namespace
}  // namespace lh
