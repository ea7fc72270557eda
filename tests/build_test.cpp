// lhpatch init and lhpatch build end to end: the example project builds, the
// installer written reads back with the streams that went in, identical
// inputs give identical files, a failed build leaves nothing behind, the
// embedded stub stands in for --stub, and a signed build verifies.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "build/build_progress.h"
#include "build/container_writer.h"
#include "build/head_writer.h"
#include "build/installer_builder.h"
#include "build/patch_stream_writer.h"
#include "build/project_file.h"
#include "build/sign.h"
#include "lh5/encode/lh5_encoder.h"
#include "patch/crc.h"
#include "payload_builder.h"
#include "temp_dir.h"
#include "tool/embedded_stub.h"
#include "tool/tool_main.h"
#include "toolbase/installer_file.h"

namespace lh::tool {
namespace {

// An entry's bytes, to compare and print.
std::vector<uint8_t> Data(const TLumStreams::TEntry& entry) {
    // The iterators copy the bytes into a vector of its own, so both sides of a comparison have
    // the type gtest can compare and print element by element.
    return std::vector<uint8_t>(entry.data.begin(), entry.data.end());
}

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// Missing parent directories are made and an existing file is replaced whole. Binary mode keeps
// line ends as given, so sizes and checksums computed from the string hold for the file. The
// stream is a temporary, closed at the end of its statement, so a build started next reads the
// full text.
void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Unlike Put, this makes no directories: the target's parent must exist already.
void PutBytes(const fs::path& path, const TBytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

TBytes Slurp(const fs::path& path) { return ReadWholeFile(path); }

// Each test gets its own temporary directory with an example project, an old and a new tree, a
// stub and a request naming them all. The trees differ in one file, so a plain build has one file
// to rebuild and one to leave alone. Tests change request_ or the files before they call
// BuildInstaller.
class BuildFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(dir_.Path());
        WriteExampleProject(root_ / "proj");
        // Old and new text are both 5000 + 5 + 5000 = 10005 bytes and differ just in the five in
        // the middle. The size 10005 comes back in the checks of DONE, of the report and of
        // inspect, so a change here has to be carried there.
        Put(root_ / "old" / "data" / "text.dat",
            std::string(5000, 'a') + "Hello" + std::string(5000, 'b'));
        Put(root_ / "new" / "data" / "text.dat",
            std::string(5000, 'a') + "Ahoj!" + std::string(5000, 'b'));
        // Identical in both trees: the file the report calls unchanged and which DONE leaves out.
        Put(root_ / "old" / "game.exe", "same");
        Put(root_ / "new" / "game.exe", "same");
        // The stub is a PE image made in memory, enough for the builder to accept and for
        // OpenInstaller to find the payload behind it.
        PutBytes(root_ / "stub.exe", test::BuildPeImage(test::ConsecutiveSections(0x80, 3)));
        request_.project = root_ / "proj" / "project.toml";
        request_.oldDir = root_ / "old";
        request_.newDir = root_ / "new";
        request_.output = root_ / "out" / "patch.exe";
        request_.stub = root_ / "stub.exe";
        // PutBytes and the builder's side files need this directory. The output file itself does
        // not exist yet; tests that need an earlier one put "previous" there.
        fs::create_directories(root_ / "out");
    }

    // Declared first, so it is constructed before the paths derived from it and destroyed after
    // them.
    test::TTempDir dir_;
    fs::path root_;
    TBuildRequest request_;
};

TEST_F(BuildFixture, ExampleProjectLoads) {
    const TProject project = LoadProject(request_.project);
    // gtest evaluates the streamed message only when the check fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(project.warnings.empty()) << project.warnings.front();
    EXPECT_TRUE(project.pictureButtons);
    ASSERT_TRUE(project.info.has_value());
    // Its window is drawn from its texts: no picture file to bring.
    EXPECT_EQ(project.mainPicture.width, 480u);
    EXPECT_EQ(project.install.picture->width, 124u);
    // The literal is cut after \xC8 because a hex escape takes in all hex digits that follow, and
    // the "e" would become part of it. The bytes are Windows-1250: \xC8 is Č and \x9A is š.
    EXPECT_EQ(project.caption,
              "\xC8"
              "e\x9Atina pro hru");
    EXPECT_FALSE(WriteHeadStream(project).empty());
    EXPECT_THROW(WriteExampleProject(root_ / "proj"), EToolError);  // never overwrites
}

TEST_F(BuildFixture, InstallerReadsBackWithItsStreams) {
    const TBuildResult result = BuildInstaller(request_);
    const TInstaller installer = OpenInstaller(request_.output.string());
    // The payload starts right where the stub ends, with no gap or padding between them.
    EXPECT_EQ(installer.payloadOffset, result.stubSize);
    EXPECT_FALSE(installer.IsCompressed());
    // An assertion rather than an expectation, since the lines below index entries 0 to 4 and
    // would read past the end of a shorter list.
    ASSERT_EQ(installer.streams.Count(), 5);
    // EXT first, with the container's checksum.
    EXPECT_EQ(installer.streams.Entries()[0].name, "EXT");
    EXPECT_EQ(installer.streams.Checksum().state, TChecksumState::Match);
    EXPECT_EQ(installer.streams.Entries()[1].name, "HEAD");
    // HEAD is written a second time from the project the build returned; equal bytes show that
    // nothing was changed between the project and the file.
    EXPECT_EQ(Data(installer.streams.Entries()[1]), WriteHeadStream(result.project));
    EXPECT_EQ(installer.streams.Entries()[2].name, "CRC");
    // The expected DATA comes from a second, independent run over the same trees, so this also
    // needs BuildPatchContent to give the same bytes each time.
    EXPECT_EQ(Data(installer.streams.Entries()[3]),
              BuildPatchContent(request_.oldDir, request_.newDir).data);
    // The one changed file as the patch leaves it: name, size, CRC-32.
    EXPECT_EQ(installer.streams.Entries()[4].name, "DONE");
    const std::string newText = std::string(5000, 'a') + "Ahoj!" + std::string(5000, 'b');
    // DONE holds one entry: the new text with its 5000 + 5 + 5000 bytes. The unchanged game.exe
    // must not be in it, or the bytes would differ.
    EXPECT_EQ(Data(installer.streams.Entries()[4]),
              TCrcWriter().Add("\\data\\text.dat", 10005, Crc32Of(newText)).Bytes());
    // A build uses two side files next to its output, one for the installer and one for the
    // records. Both have to be gone after a success too, not just after a failure.
    EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-tmp"));
    EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-data"));

    // The second build runs over the existing output and must give the same bytes, so no time
    // stamp, random value or trace of the earlier file may get into an installer.
    const TBytes first = Slurp(request_.output);
    BuildInstaller(request_);
    EXPECT_EQ(Slurp(request_.output), first);

    const std::string report = FormatBuildReport(result);
    // Report fields are separated by tabs: name, what was done, then two sizes. The searched text
    // ends behind the second size, so the columns that follow are not fixed by this test.
    EXPECT_NE(report.find("data/text.dat\trebuild\t10005\t10005\t"), std::string::npos) << report;
    EXPECT_NE(report.find("game.exe\tunchanged\t4\t4\t"), std::string::npos) << report;
}

// The installer holds HEAD whole from its start: a window picture that makes
// HEAD larger than it may hold is refused by the verified build, and nothing
// is written.
TEST_F(BuildFixture, HeadTooLargeForTheInstallerIsRefused) {
    const fs::path project = root_ / "proj" / "project.toml";
    std::ifstream in(project);
    std::stringstream text;
    text << in.rdbuf();
    // Closed before the same path is opened again for writing further down.
    in.close();
    std::string toml = text.str();
    // The leading line break lets the search match at the start of a line only, not inside a
    // longer key. It also means that the line to change begins at at + 1.
    const size_t at = toml.find("\nsize = [");
    ASSERT_NE(at, std::string::npos);
    // The length runs up to the next line break without taking it in. With at = 100 and a line of
    // 17 characters the break is at 118, and 118 - 100 - 1 = 17. On a last line without a break
    // find gives npos, and replace cuts the length at the end of the text.
    toml.replace(at + 1, toml.find('\n', at + 1) - at - 1, "size = [1800, 1700]");
    std::ofstream(project, std::ios::trunc) << toml;
    // The text of the error is checked, not just its type, because a broken project file would
    // throw EToolError as well.
    try {
        BuildInstaller(request_);
        ADD_FAILURE() << "built";
    } catch (const EToolError& e) {
        EXPECT_NE(std::string(e.what()).find("HEAD is"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(request_.output));
}

TEST_F(BuildFixture, CompressedPayloadReadsBackTheSame) {
    // The callback gets the whole container in one buffer and returns its encoded form. Encoding
    // here with EncodeLh5 directly makes the test independent of Lh5Compressor, which a later test
    // compares with it.
    request_.compress = WholeBufferCompressor([](std::span<const uint8_t> data) {
        return EncodeLh5(data.data(), data.size(), {TLh5Level::kFast, 1});
    });
    const TBuildResult result = BuildInstaller(request_);
    const TInstaller installer = OpenInstaller(request_.output.string());
    EXPECT_TRUE(installer.IsCompressed());
    EXPECT_EQ(installer.flag, kCompressedFlag);
    // The container size is that before compression, and the one read back must agree with the one
    // the builder counted.
    EXPECT_EQ(installer.containerSize, result.containerSize);
    ASSERT_EQ(installer.streams.Count(), 5);
    EXPECT_EQ(installer.streams.Checksum().state, TChecksumState::Match);
    // DATA has to come out of the decoder byte for byte as it does from a fresh run over the
    // trees.
    EXPECT_EQ(Data(installer.streams.Entries()[3]),
              BuildPatchContent(request_.oldDir, request_.newDir).data);
    // Less than half the container, so the bytes really were packed and not merely marked as
    // compressed.
    EXPECT_LT(result.payloadSize, result.containerSize / 2);
}

TEST_F(BuildFixture, FailedBuildLeavesTheOutputAlone) {
    // With an earlier installer in place, a failure must not just leave no new file: it must keep
    // the old one as it was.
    Put(request_.output, "previous");
    // spoil gets the case's own copy of the request and may also write files below root_. The
    // build runs right after it.
    struct TCase {
        const char* what;
        std::function<void(TBuildRequest&)> spoil;
    } const cases[] = {
        {"stub with bytes behind its last section",
         [&](TBuildRequest&) {
             // The image is whole; the three extra bytes are what must be refused, since the
             // payload is found by where the stub's last section ends.
             PutBytes(root_ / "stub2.exe",
                      test::Concat(test::BuildPeImage(test::ConsecutiveSections(0x80, 3)),
                                   TBytes{1, 2, 3}));
         }},
        {"stub that is no executable", [&](TBuildRequest&) { Put(root_ / "stub2.exe", "MZ"); }},
        {"missing new tree", [&](TBuildRequest& r) { r.newDir = root_ / "nowhere"; }},
        {"compressor whose output does not decode",
         [&](TBuildRequest& r) {
             // A good stub again, so that the build gets past the stub and fails at the
             // compressor.
             PutBytes(root_ / "stub2.exe", Slurp(root_ / "stub.exe"));
             // Sixteen 0xFF bytes come back whatever goes in. The compressor reports no error
             // itself, so the builder can notice this only by decoding what it wrote.
             r.compress =
                 WholeBufferCompressor([](std::span<const uint8_t>) { return TBytes(16, 0xFF); });
         }},
        {"compressor that throws half way",
         [&](TBuildRequest& r) {
             PutBytes(root_ / "stub2.exe", Slurp(root_ / "stub.exe"));
             // The return type is spelled out because the body has no return statement; the lambda
             // would otherwise return void. The exception is a plain std::runtime_error, so the
             // cleanup may not depend on the tool's own error type.
             r.compress = WholeBufferCompressor([](std::span<const uint8_t>) -> TBytes {
                 throw std::runtime_error("out of memory");
             });
         }},
        {"a file that becomes a directory (records file already open)",
         [&](TBuildRequest& r) {
             PutBytes(root_ / "stub2.exe", Slurp(root_ / "stub.exe"));
             // "game" is a file in the old tree and a directory with x.txt in the new one. The
             // failure comes while records are being made, so an already open records file has to
             // be closed and removed.
             r.oldDir = root_ / "bad-old";
             r.newDir = root_ / "bad-new";
             Put(root_ / "bad-old" / "game", "a");
             Put(root_ / "bad-new" / "game" / "x.txt", "b");
         }},
    };
    for (const TCase& c : cases) {
        // A fresh copy for each case, so a changed tree or compressor does not carry over into the
        // next.
        TBuildRequest request = request_;
        request.stub = root_ / "stub2.exe";
        c.spoil(request);
        EXPECT_ANY_THROW(BuildInstaller(request)) << c.what;
        // The parentheses keep the commas of the braced list from being taken as separate macro
        // arguments.
        EXPECT_EQ(Slurp(request_.output), (TBytes{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}))
            << c.what;
        EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-tmp")) << c.what;
        EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-data")) << c.what;
    }
}

// A payload that decodes, but to other bytes than were built, is caught by
// the read-back, which names the stream the first difference falls in.
TEST_F(BuildFixture, ReadBackNamesTheStreamOfACorruptedPayload) {
    Put(request_.output, "previous");
    const auto corrupting = [](std::string marker) {
        // The marker is captured by value: the compressor is kept in request_ and runs after this
        // call has returned, when a reference to the parameter would dangle.
        return WholeBufferCompressor([marker](std::span<const uint8_t> data) {
            TBytes copy(data.begin(), data.end());
            const auto at = std::search(copy.begin(), copy.end(), marker.begin(), marker.end());
            // Flipping bit 0x20 changes one byte and no length: "A" (0x41) becomes "a" (0x61).
            // Offsets and sizes stay right, so the difference shows in the comparison and not as a
            // broken structure. If the marker were not found, the build would succeed and
            // ADD_FAILURE would report it.
            if (at != copy.end()) *at ^= 0x20;
            return EncodeLh5(copy.data(), copy.size(), {TLh5Level::kFast, 1});
        });
    };
    // Where the first hit of the marker lies decides which message is due: "Ahoj!" is content of
    // DATA, the path is content of CRC, and "DONE" is the name in an entry's header, which is
    // reported apart from a stream's content.
    struct TCase {
        const char* marker;  // the bytes whose first is changed
        const char* stream;
    } const cases[] = {
        {"Ahoj!", "stream DATA differs"},
        {"\\data\\text.dat", "stream CRC differs"},  // listed in CRC first
        {"DONE", "the entry header of DONE differs"},
    };
    for (const TCase& c : cases) {
        request_.compress = corrupting(c.marker);
        try {
            BuildInstaller(request_);
            ADD_FAILURE() << c.marker << ": no error";
        } catch (const EToolError& e) {
            EXPECT_NE(std::string(e.what()).find(c.stream), std::string::npos) << e.what();
        }
        EXPECT_EQ(Slurp(request_.output), (TBytes{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
        EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-tmp")) << c.marker;
        EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-data")) << c.marker;
    }
}

// The records replayed on the old tree must give the new tree: a new file
// that changes once its records are written is caught, whether the replay
// runs beside the compressor (several threads) or after the read-back (one).
TEST_F(BuildFixture, ReplayCatchesANewFileChangedAfterItsRecords) {
    // Uses the progress callbacks as a way into the running build: it rewrites a file of the new
    // tree while the build is in its comparing phase, at a point no test could hit from outside.
    class TChangingProgress final : public TBuildProgress {
    public:
        explicit TChangingProgress(fs::path file) : file_(std::move(file)) {}
        void Begin(const char* phase, uint64_t) override {
            // One side is a std::string, so the text is compared and not two pointers. Any other
            // phase switches the rewriting off again.
            comparing_ = phase == std::string("comparing");
        }
        void Rename(const char*) override {}
        // May run many times in the phase; each call writes the same text, so repeats make no
        // difference. The file then has 31 bytes in place of 10005.
        void Advance(uint64_t) override {
            // Files are written in name order: data/text.dat comes first.
            if (comparing_) Put(file_, "changed behind the build's back");
        }
        void End() override {}

    private:
        fs::path file_;
        bool comparing_ = false;
    };
    Put(request_.output, "previous");
    for (const unsigned threads : {1u, 3u}) {
        // The turn before has overwritten this file through the progress object, so the true new
        // text is put back first.
        Put(root_ / "new" / "data" / "text.dat",
            std::string(5000, 'a') + "Ahoj!" + std::string(5000, 'b'));
        TChangingProgress progress(root_ / "new" / "data" / "text.dat");
        TBuildRequest request = request_;
        // The request holds a plain pointer. The progress object is declared before the request
        // and so outlives it and the build.
        request.progress = &progress;
        // The delta search and the compressor get the same thread count, so one turn runs wholly
        // single-threaded and the other with three.
        request.tree.delta.threads = threads;
        request.compress = Lh5Compressor(TLh5Level::kFast, threads);
        try {
            BuildInstaller(request);
            ADD_FAILURE() << threads << " threads: no error";
        } catch (const EToolError& e) {
            EXPECT_NE(std::string(e.what()).find("the patch replayed on the old tree does not give "
                                                 "the new tree"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(Slurp(request_.output), (TBytes{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
        EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-tmp")) << threads;
        EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-data")) << threads;
    }
}

// The installer streamed from the records file is byte for byte the one put
// together from the streams in memory: container, payload and stub joined,
// stored and compressed, for trees that exercise each kind of record, a
// file larger than the read-back's pieces and the delta search's release step.
TEST_F(BuildFixture, StreamedInstallerEqualsTheOneBuiltInMemory) {
    // The fixed seed matters: std::mt19937 gives the same sequence on each platform, so a failure
    // can be repeated with the same trees.
    std::mt19937 rng(5);
    const auto randomText = [&](size_t size) {
        std::string out(size, ' ');
        // Only the letters a to f occur. Such text packs well and is full of short chance matches,
        // which gives both the encoder and the delta search some work.
        for (char& ch : out) ch = static_cast<char>('a' + rng() % 6);
        return out;
    };
    const std::string big = randomText(1300000);
    std::string bigEdited = big;
    // 90 bytes replace 40, so all that follows is shifted by 50: offset 900000 of the edited text
    // is 899950 in the old one. The later edit keeps the length, and its digits occur nowhere in
    // the old text, so they cannot be copied from it. The new file has 1300050 bytes.
    bigEdited.replace(1000, 40, randomText(90));
    bigEdited.replace(900000, 10, "0123456789");
    struct TCase {
        const char* what;
        std::map<std::string, std::string> oldFiles, newFiles;
        // Set for one case: gone.txt exists in the old tree alone, and with this option the patch
        // cuts it to zero length.
        bool truncateMissing = false;
    } const cases[] = {
        {"a text rebuilt",
         {{"data/text.dat", std::string(5000, 'a') + "Hello" + std::string(5000, 'b')}},
         {{"data/text.dat", std::string(5000, 'a') + "Ahoj!" + std::string(5000, 'b')}}},
        {"new files, one empty, one larger than the read-back's pieces",
         {{"readme.txt", "old"}},
         {{"readme.txt", "old"}, {"a/empty.bin", ""}, {"a/big.bin", randomText(700000)}}},
        {"the same trees", {{"game.exe", "same"}}, {{"game.exe", "same"}}},
        {"a file cut to zero, one replaced",
         {{"gone.txt", "gone"}, {"x.txt", "short"}},
         {{"x.txt", "completely other"}},
         true},
        {"a large file rebuilt", {{"big.dat", big}}, {{"big.dat", bigEdited}}},
    };
    const TBytes stub = Slurp(request_.stub);
    int index = 0;
    for (const TCase& c : cases) {
        // A pair of directories per case, so no file of an earlier case counts as part of a later
        // tree.
        const fs::path oldDir = root_ / ("old" + std::to_string(index));
        const fs::path newDir = root_ / ("new" + std::to_string(index));
        ++index;
        for (const auto& [name, text] : c.oldFiles) Put(oldDir / name, text);
        for (const auto& [name, text] : c.newFiles) Put(newDir / name, text);
        TTreeOptions tree;
        tree.truncateMissing = c.truncateMissing;
        // This side holds all streams in memory and uses the same tree options as the request
        // below. Different options would give different records and a false alarm.
        const TPatchContent content = BuildPatchContent(oldDir, newDir, tree);
        // The order EXT, HEAD, CRC, DATA, DONE is part of what is compared, since the container is
        // written in the order of this list.
        std::vector<TContainerEntry> entries = {
            {"EXT", ChecksummedExtStream(), kExtSectionHeaderSize},
            {"HEAD", WriteHeadStream(LoadProject(request_.project))}};
        // An empty CRC or DONE stream is left out altogether and not written with no content; DATA
        // is put in even when nothing changed. The builder has to decide the same way for the
        // bytes to agree.
        if (!content.crc.empty()) entries.push_back({"CRC", content.crc});
        entries.push_back({"DATA", content.data});
        if (!content.done.empty()) entries.push_back({"DONE", content.done});
        const TBytes container = WriteContainer(entries);
        // Stored; compressed within the memory budget; on three threads
        // asked for, whatever the budget: the same bytes as one thread.
        for (const unsigned threads : {~0u, 0u, 3u}) {
            // ~0u is no thread count but the mark for a stored payload; 0 leaves the number to the
            // memory budget.
            const bool compressed = threads != ~0u;
            TBuildRequest request = request_;
            request.oldDir = oldDir;
            request.newDir = newDir;
            request.tree = tree;
            // Needed for the pair of identical trees, where the patch has nothing to change.
            request.allowEmpty = true;
            const auto encode = [](std::span<const uint8_t> data) {
                return EncodeLh5(data.data(), data.size(), {TLh5Level::kFast, 1});
            };
            if (compressed) request.compress = Lh5Compressor(TLh5Level::kFast, threads);
            BuildInstaller(request);
            // The expected payload is encoded in one piece on one thread, whatever the request
            // asked for. A compressed payload is also given the container's own size, which the
            // packed bytes do not show.
            const TBytes payload = compressed
                                       ? WriteCompressedPayload(container.size(), encode(container))
                                       : WriteStoredPayload(container);
            const TBytes written = Slurp(request.output);
            // A plain comparison in EXPECT_TRUE, so a failure prints the two sizes and not more
            // than a megabyte of bytes.
            EXPECT_TRUE(written == test::Concat(stub, payload))
                << c.what << (compressed ? ", compressed, threads " : ", stored ")
                << (compressed ? threads : 0) << ": " << written.size() << " bytes against "
                << stub.size() + payload.size();
            EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-data")) << c.what;
        }
    }
}

TEST_F(BuildFixture, CommandLine) {
    const std::string output = request_.output.string();
    const std::string report = (root_ / "report.tsv").string();
    const std::vector<std::string> args = {"lhpatch",
                                           "build",
                                           request_.project.string(),
                                           "--old",
                                           request_.oldDir.string(),
                                           "--new",
                                           request_.newDir.string(),
                                           "-o",
                                           output,
                                           "--stub",
                                           request_.stub.string(),
                                           "--stored",
                                           "--report",
                                           report,
                                           "--crc",
                                           "all"};
    // argv holds pointers into the strings of args, so args must stay alive and unchanged until
    // the last RunTool.
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    EXPECT_EQ(RunTool(static_cast<int>(argv.size()), argv.data(), out, err), kExitOk) << err.str();
    // text.dat is the one changed file of two. Both are checked because --crc all puts the
    // unchanged game.exe in the list as well, which is why inspect shows two files under CRC but
    // one under DONE.
    EXPECT_NE(out.str().find("1 of 2 files changed, 2 checked"), std::string::npos) << out.str();
    EXPECT_TRUE(fs::exists(report));
    // inspect lists both file lists.
    const std::vector<const char*> inspect = {"lhpatch", "inspect", output.c_str()};
    std::ostringstream out1, err1;
    EXPECT_EQ(RunTool(3, inspect.data(), out1, err1), kExitOk) << err1.str();
    EXPECT_NE(out1.str().find("version check (CRC): 2 files\n"), std::string::npos) << out1.str();
    EXPECT_NE(out1.str().find("files as patched (DONE, for lhpatch verify): 1 files\n"
                              "  \\data\\text.dat  10005 bytes  CRC 0x"),
              std::string::npos)
        << out1.str();

    std::ostringstream out2, err2;
    // Only the project path is replaced; the other arguments stay valid, so the failure can come
    // from nothing else. It is a failure of the run and not of usage, as the command line itself
    // is well formed.
    argv[2] = "missing.toml";
    EXPECT_EQ(RunTool(static_cast<int>(argv.size()), argv.data(), out2, err2), kExitFailure);
    EXPECT_NE(err2.str().find("missing.toml: cannot open the project file"), std::string::npos)
        << err2.str();
}

TEST_F(BuildFixture, WithoutStubOptionTheEmbeddedStubIsTaken) {
    const std::string output = request_.output.string();
    const std::vector<std::string> args = {"lhpatch",
                                           "build",
                                           request_.project.string(),
                                           "--old",
                                           request_.oldDir.string(),
                                           "--new",
                                           request_.newDir.string(),
                                           "-o",
                                           output,
                                           "--stored"};
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int code = RunTool(static_cast<int>(argv.size()), argv.data(), out, err);
    // Two outcomes are right, depending on how the tool was built: with no stub inside, the
    // command must ask for one and write nothing; with a stub, the installer must begin with it.
    const std::span<const uint8_t> stub = EmbeddedStub();
    if (stub.empty()) {
        EXPECT_EQ(code, kExitUsage);
        EXPECT_NE(err.str().find("carries no installer stub"), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(request_.output));
        return;
    }
    ASSERT_EQ(code, kExitOk) << err.str();
    const TBytes written = Slurp(request_.output);
    // An assertion, because std::equal below reads stub.size() bytes from written without knowing
    // where it ends.
    ASSERT_GT(written.size(), stub.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), written.begin()));
    EXPECT_EQ(OpenInstaller(output).payloadOffset, stub.size());
}

// Signing runs on the finished installer before it is renamed into place; a
// signer that fails leaves neither the output nor the temporary file.
TEST_F(BuildFixture, SignedBuild) {
    // started is false when the program could not be run at all, so a machine without the signing
    // tools skips the test and does not fail it.
    if (!RunProgram({"osslsigncode", "--version"}).started)
        GTEST_SKIP() << "osslsigncode is not installed";
    if (!RunProgram({"openssl", "version"}).started) GTEST_SKIP() << "openssl is not installed";
    const std::string key = (root_ / "key.pem").string();
    const std::string cert = (root_ / "cert.pem").string();
    // A self-signed certificate made for this test, with a key that has no pass phrase (-nodes),
    // so signing does not stop to ask for one. Being self-signed, it can serve as its own root
    // when the signature is verified below.
    const TProgramRun made =
        RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=lhpatch test"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // Signing tools want all 16 data directories.
    test::TPeLayout layout = test::ConsecutiveSections(0x80, 3);
    // The fixture's stub keeps its own layout; this one goes to a file of its own and is used in
    // this test alone.
    layout.dataDirectoryCount = 16;
    PutBytes(root_ / "stub16.exe", test::BuildPeImage(layout));
    request_.stub = root_ / "stub16.exe";
    request_.signKey = key;
    request_.signCert = cert;

    const TBuildResult result = BuildInstaller(request_);
    const TInstaller installer = OpenInstaller(request_.output.string());
    ASSERT_TRUE(installer.certificate.has_value());
    EXPECT_TRUE(installer.certificateBehindPayload);
    EXPECT_EQ(installer.streams.Count(), 5);
    EXPECT_EQ(result.fileSize, installer.fileSize);
    // Strictly larger: the certificate lies behind the payload and is counted in fileSize but in
    // neither of the two parts.
    EXPECT_GT(result.fileSize, result.stubSize + result.payloadSize);
    const TProgramRun verified =
        RunProgram({"osslsigncode", "verify", "-CAfile", cert, "-in", request_.output.string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;

    Put(request_.output, "previous");
    // The certificate stays valid and the key path names no file, so the key alone can be the
    // cause. The whole message is compared, including the system's text for a missing file.
    request_.signKey = (root_ / "no-such-key.pem").string();
    // Found before anything is read: the missing tree is never reached.
    request_.newDir = root_ / "nowhere";
    try {
        BuildInstaller(request_);
        ADD_FAILURE() << "built without a key";
    } catch (const EToolError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot open the key '" + request_.signKey + "': No such file or directory");
    }
    EXPECT_EQ(Slurp(request_.output), (TBytes{'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_FALSE(fs::exists(root_ / "out" / "patch.exe.lhpatch-tmp"));
}

}  // namespace
}  // namespace lh::tool
