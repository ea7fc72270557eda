// Several game versions in one installer: the EXT sections that carry them
// (read with every kind of damage refused), the run that checks each version
// in turn, and lhpatch build of several old trees end to end: every version
// patched to the new tree, the shared records carried once, verify naming the
// version it found.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "build/installer_builder.h"
#include "build/patch_stream_writer.h"
#include "build/project_file.h"
#include "patch/crc.h"
#include "patch/patch_engine.h"
#include "patch/version_streams.h"
#include "payload/game_versions.h"
#include "payload/text_cp1250.h"
#include "payload_builder.h"
#include "temp_dir.h"
#include "tool/tool_main.h"
#include "toolbase/installer_file.h"

namespace lh {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

TBytes Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// One piece of a VERS body: carried bytes, or a range of version `from`.
struct TPieceSpec {
    uint16_t from = kCarriedPiece;
    uint32_t offset = 0;
    uint32_t size = 0;
    std::string bytes;  // carried
};

// Writes a VERS body by hand, so a test can also describe pieces that a reader must refuse. The
// order is name length (16 bits), name, then for each stream a 32-bit piece count and its pieces.
// The tests pass three streams, in the order CRC, DATA, DONE.
TBytes VersBody(const std::string& name, const std::vector<std::vector<TPieceSpec>>& streams) {
    TBytes body;
    AppendU16(body, static_cast<uint16_t>(name.size()));
    body.insert(body.end(), name.begin(), name.end());
    for (const auto& pieces : streams) {
        AppendU32(body, static_cast<uint32_t>(pieces.size()));
        for (const TPieceSpec& p : pieces) {
            // A carried piece takes its size from the bytes themselves and ignores the size and
            // offset fields, which is why the specs leave those at 0. Size and source come first
            // in both kinds; only what follows differs: the bytes, or a 32-bit offset.
            AppendU32(body,
                      p.from == kCarriedPiece ? static_cast<uint32_t>(p.bytes.size()) : p.size);
            AppendU16(body, p.from);
            if (p.from == kCarriedPiece) {
                body.insert(body.end(), p.bytes.begin(), p.bytes.end());
            } else {
                AppendU32(body, p.offset);
            }
        }
    }
    return body;
}

// The payload's streams by name, as TLumStreams::GetStream gives them.
TStreamFetch FetchOf(const std::map<std::string, TBytes>& streams) {
    // The map is captured by reference and must outlive the fetch. A map written inside the call,
    // as in FetchOf({...}), lasts only until the end of that full statement.
    return [&streams](const std::string& name, TMemoryStream& dest) {
        const auto it = streams.find(name);
        // An unknown name leaves dest untouched, so a missing stream reads as an empty one and not
        // as an error.
        if (it == streams.end()) return;
        dest.Write(it->second.data(), it->second.size());
        // Rewound so that the reader starts at the first byte and not behind the last one written.
        dest.Seek(0, TSeekOrigin::Begin);
    };
}

std::string Fetched(const TStreamFetch& fetch, const std::string& name) {
    TMemoryStream out;
    fetch(name, out);
    return std::string(out.Bytes().begin(), out.Bytes().end());
}

// Every read of a further version's DATA through its source, at every offset
// and of every length (inside one range and across several), gives the bytes
// the fetch puts together.
void ExpectSourceReadsAsFetched(const std::map<std::string, TBytes>& streams,
                                const TPayloadVersions& versions, size_t index) {
    // The fetch joins the pieces into one buffer and serves as the reference; the source opened
    // below has to give the same bytes piece by piece.
    const std::string whole = Fetched(VersionFetch(FetchOf(streams), versions, index), "DATA");
    const TBytes& first = streams.at("DATA");
    // streams[1] is DATA. The source also gets the first version's DATA, because ranges with from
    // 0 are read out of it.
    std::unique_ptr<TStreamSource> source =
        OpenVersionStream(versions, versions.list[index].streams[1],
                          std::make_unique<TSpanSource>(std::span<const uint8_t>(first)));
    ASSERT_EQ(source->Size(), whole.size());
    for (size_t at = 0; at < whole.size(); ++at) {
        // Each start is tried with each length that still fits, so some reads end exactly on a
        // seam between pieces and others cross it. The work grows steeply with the size, which is
        // fine for streams of 8 bytes.
        for (size_t n = 1; at + n <= whole.size(); ++n) {
            const uint8_t* bytes = source->Bytes(at, n);
            EXPECT_EQ(std::string(bytes, bytes + n), whole.substr(at, n))
                << "version " << index << " at " << at << ", " << n << " bytes";
        }
    }
}

TEST(GameVersions, PiecesPutEachVersionsStreamsTogether) {
    // Version 2 takes a range of the first version's DATA and carries the
    // rest; version 3 takes ranges of version 2 (one of them carried there)
    // and of the first version's CRC.
    TBytes ext;
    AppendExtSection(ext, MakeExtTag("CSUM"), Bytes("1234"));
    AppendExtSection(ext, kFirstVersionTag, Bytes("1.0 CD"));
    // This is index 1 in the list; index 0 is the first version, whose streams are the payload's
    // own. Its DATA is 4 bytes from offset 2 of "0123456789", "2345", followed by the carried
    // "-new".
    AppendExtSection(ext, kVersionTag,
                     VersBody("1.1", {{{kCarriedPiece, 0, 0, "crc-1.1"}},
                                      {{0, 2, 4, ""}, {kCarriedPiece, 0, 0, "-new"}},
                                      {}}));
    AppendExtSection(ext, MakeExtTag("ZZZZ"), Bytes("unknown, skipped"));
    // The unknown section in between takes no index, so this is index 2 and from 1 means the VERS
    // section before it. Its CRC is "CRC" out of "CRCfirst" plus "-1.1", 4 bytes from offset 3 of
    // "crc-1.1".
    AppendExtSection(ext, kVersionTag,
                     VersBody("digital", {{{0, 0, 3, ""}, {1, 3, 4, ""}},
                                          {{1, 2, 6, ""}, {1, 0, 2, ""}},
                                          {{kCarriedPiece, 0, 0, "done"}}}));
    const std::map<std::string, TBytes> streams = {
        {"CRC", Bytes("CRCfirst")}, {"DATA", Bytes("0123456789")}, {"EXT", ext}};
    TPayloadVersions versions;
    LoadGameVersions(FetchOf(streams), versions);
    ASSERT_EQ(versions.list.size(), 3u);
    EXPECT_TRUE(versions.Named());
    EXPECT_EQ(versions.list[0].name, "1.0 CD");
    EXPECT_EQ(versions.list[2].name, "digital");

    const TStreamFetch fetch = FetchOf(streams);
    const TStreamFetch first = VersionFetch(fetch, versions, 0);
    EXPECT_EQ(Fetched(first, "DATA"), "0123456789");
    const TStreamFetch second = VersionFetch(fetch, versions, 1);
    EXPECT_EQ(Fetched(second, "CRC"), "crc-1.1");
    EXPECT_EQ(Fetched(second, "DATA"), "2345-new");
    // The empty piece list gives an empty DONE stream.
    EXPECT_EQ(Fetched(second, "DONE"), "");
    EXPECT_EQ(Fetched(second, "EXT").size(), ext.size());  // other streams as they are
    const TStreamFetch third = VersionFetch(fetch, versions, 2);
    EXPECT_EQ(Fetched(third, "CRC"), "CRC-1.1");
    // Offsets into version 1.1 count in its assembled DATA, "2345-new". Six bytes from 2 give
    // "45-new", which crosses from a range into carried bytes, and two from 0 give "23".
    EXPECT_EQ(Fetched(third, "DATA"), "45-new23");
    EXPECT_EQ(Fetched(third, "DONE"), "done");
    ExpectSourceReadsAsFetched(streams, versions, 1);
    ExpectSourceReadsAsFetched(streams, versions, 2);

    // Without version sections: the first version alone, unnamed.
    TPayloadVersions plain;
    // There is no EXT stream here at all, which must read like one without version sections.
    LoadGameVersions(FetchOf({{"DATA", Bytes("x")}}), plain);
    EXPECT_EQ(plain.list.size(), 1u);
    EXPECT_FALSE(plain.Named());
    // The label of an unnamed version counts from one, so index 0 becomes "version 1".
    EXPECT_EQ(VersionLabel(plain.list[0], 0), "version 1");
}

TEST(GameVersions, DamagedSectionsAreCorrupt) {
    // The body ends with the four-byte piece count of an empty DONE stream. Even the longest cut
    // therefore breaks a field, and no shortened body can pass for a complete one.
    const TBytes good = VersBody("1.1", {{{kCarriedPiece, 0, 0, "abc"}}, {{0, 0, 2, ""}}, {}});
    // Every cut of the body inside its fields.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        TBytes ext;
        AppendExtSection(ext, kVersionTag,
                         TBytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_THROW(ReadGameVersions(ext), ECorruptFile) << "cut at " << cut;
    }
    struct TCase {
        const char* what;
        std::vector<TBytes> bodies;  // VERS sections in order
        bool secondName = false;
    };
    // The first VERS section has index 1, so in it from 1 is itself and from 2 a later one; only
    // earlier versions may be named. In the third case bytes 1 to 3 are asked of the two-byte
    // "ab". In the fourth, 0x7FFFFFF0 + 0x20 is 0x80000010, beyond what a signed 32-bit offset can
    // hold.
    const TCase cases[] = {
        {"a piece names its own version", {VersBody("a", {{{1, 0, 1, ""}}, {}, {}})}},
        {"a piece names a later version",
         {VersBody("a", {{{2, 0, 1, ""}}, {}, {}}), VersBody("b", {{}, {}, {}})}},
        {"a range past an earlier version's stream",
         {VersBody("a", {{{kCarriedPiece, 0, 0, "ab"}}, {}, {}}),
          VersBody("b", {{{1, 1, 2, ""}}, {}, {}})}},
        {"a range of the first version past 2 GiB",
         {VersBody("a", {{}, {{0, 0x7FFFFFF0u, 0x20, ""}}, {}})}},
        {"two VNAM sections", {}, true},
    };
    for (const TCase& c : cases) {
        TBytes ext;
        AppendExtSection(ext, kFirstVersionTag, Bytes("1.0"));
        if (c.secondName) AppendExtSection(ext, kFirstVersionTag, Bytes("again"));
        for (const TBytes& body : c.bodies) AppendExtSection(ext, kVersionTag, body);
        EXPECT_THROW(ReadGameVersions(ext), ECorruptFile) << c.what;
    }
    // A range of the first version's stream is checked when it is read.
    TBytes ext;
    // Offset 8 plus 4 bytes ends at 12, but the first version's DATA has only 10. ReadGameVersions
    // sees the EXT bytes alone and cannot know that length, so loading succeeds and the error
    // comes from the fetch or from opening the source.
    AppendExtSection(ext, kVersionTag, VersBody("a", {{}, {{0, 8, 4, ""}}, {}}));
    const std::map<std::string, TBytes> streams = {{"DATA", Bytes("0123456789")}, {"EXT", ext}};
    TPayloadVersions versions;
    LoadGameVersions(FetchOf(streams), versions);
    TMemoryStream out;
    EXPECT_THROW(VersionFetch(FetchOf(streams), versions, 1)("DATA", out), ECorruptFile);
    const TBytes& firstData = streams.at("DATA");
    EXPECT_THROW(
        OpenVersionStream(versions, versions.list[1].streams[1],
                          std::make_unique<TSpanSource>(std::span<const uint8_t>(firstData))),
        ECorruptFile);
    // A version that takes ranges of the first version cannot be opened without that version's
    // stream.
    EXPECT_THROW(OpenVersionStream(versions, versions.list[1].streams[1], nullptr), ECorruptFile);
}

// RunPatch needs a progress receiver; the tests look only at its result and the files.
class TNoProgress final : public TProgress {
public:
    void ShowCurrentFile(const std::string&) override {}
    void ShowPercent(int) override {}
};

// The run over a payload of two versions: 1.0 expects a.txt "one", 1.1
// expects "two"; each rewrites it to "new".
TEST(GameVersions, TheRunPatchesFromTheFirstVersionThatMatches) {
    // A CRC stream with one entry, the size and checksum a.txt must have. Since "one" and "two"
    // are both three bytes long, only the checksum tells the two versions apart.
    const auto list = [](const std::string& text) {
        return TCrcWriter()
            .Add("\\a.txt", static_cast<int32_t>(text.size()), Crc32Of(text))
            .Bytes();
    };
    TDataWriter data;
    // The record writes all three bytes of the file, so the same DATA serves both versions, and
    // version 1.1 can take it whole as one range.
    data.AddFile("\\a.txt", 3).AddWrite(0, "new");
    const TBytes records = data.Bytes();
    struct TCase {
        const char* what;
        std::string game;  // a.txt before
        TBytes versions;   // the VERS body
        TPatchOutcome outcome;
        size_t version;
        std::string after;
    };
    const TBytes twoBytes = list("two");
    // TPieceSpec holds carried bytes as a string, hence the conversion.
    const std::string twoList(twoBytes.begin(), twoBytes.end());
    const TBytes second = [&] {
        return VersBody("1.1", {{{kCarriedPiece, 0, 0, twoList}},
                                {{0, 0, static_cast<uint32_t>(records.size()), ""}},
                                {}});
    }();
    // The fourth case drops the last byte of the VERS body, so the run fails before any version is
    // chosen and reports index 0. The fifth has a sound check list but a bad DATA range: 1.1 is
    // recognised, index 1 is reported, and a.txt must still hold "two".
    const TCase cases[] = {
        {"the first version", "one", second, TPatchOutcome::Success, 0, "new"},
        {"the second version", "two", second, TPatchOutcome::Success, 1, "new"},
        {"no version: the first's refusal", "three", second, TPatchOutcome::Refused, 0, "three"},
        {"damaged sections", "two", TBytes(second.begin(), second.end() - 1),
         TPatchOutcome::InstallError, 0, "two"},
        {"a range past the first version's DATA", "two",
         VersBody("1.1", {{{kCarriedPiece, 0, 0, twoList}}, {{0, 1, 100, ""}}, {}}),
         TPatchOutcome::InstallError, 1, "two"},
    };
    for (const TCase& c : cases) {
        // Each case gets a directory of its own, because a successful run rewrites a.txt.
        test::TTempDir dir;
        const fs::path game(dir.Path());
        // The unnamed stream is destroyed at the end of the statement, which closes the file
        // before the run opens it.
        std::ofstream(game / "a.txt", std::ios::binary) << c.game;
        TBytes ext;
        AppendExtSection(ext, kFirstVersionTag, Bytes("1.0"));
        AppendExtSection(ext, kVersionTag, c.versions);
        const std::map<std::string, TBytes> streams = {
            {"CRC", list("one")}, {"DATA", records}, {"EXT", ext}};
        TNoProgress progress;
        const TPatchResult result = RunPatch(FetchOf(streams), dir.Path(), progress);
        EXPECT_EQ(result.outcome, c.outcome) << c.what << ": " << result.failure.what;
        EXPECT_EQ(result.versionIndex, c.version) << c.what;
        const std::vector<uint8_t> after = tool::ReadWholeFile(game / "a.txt");
        EXPECT_EQ(std::string(after.begin(), after.end()), c.after) << c.what;
    }
}

}  // namespace
}  // namespace lh

namespace lh::tool {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, and replaces a file that is already there; SetUp relies on
// that when it writes v11's big.dat a second time.
void Put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Lowercase letters from a linear congruential generator. The same seed gives the same text on
// every run, and a different seed gives text with little in common, so the tests decide which
// parts of two files are shared.
std::string Noise(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (char& c : s) {
        // Unsigned arithmetic wraps, so the sequence is well defined. The letter comes from the
        // upper bits because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>('a' + (seed >> 16) % 26);
    }
    return s;
}

// A game in three versions: 1.0 and 1.1 differ in one file the patch
// rebuilds, the digital one in another; the patch writes a new file and
// rewrites texts.dat whole in every version.
class VersionsBuild : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(dir_.Path());
        WriteExampleProject(root_ / "proj");
        const std::string big = Noise(20000, 1);
        for (const char* v : {"v10", "v11", "digital"}) {
            Put(root_ / v / "Data" / "texts.dat", "English texts " + std::string(v));
            Put(root_ / v / "Data" / "big.dat", big);
            // The new tree has "exe of 1.1", so only v10 needs its game.exe changed.
            Put(root_ / v / "game.exe",
                std::string("exe of ") + (std::string(v) == "v10" ? "1.0" : "1.1"));
        }
        // Replaces the file from the loop: the first 15000 bytes stay as in v10 and the last 5000
        // differ. The digital tree keeps the same big.dat as v10.
        Put(root_ / "v11" / "Data" / "big.dat", big.substr(0, 15000) + Noise(5000, 2));
        // The new tree holds the same bytes under this name, while v10 and v11 have no such file.
        Put(root_ / "digital" / "Data" / "store.txt", "a file only the digital copy has");
        Put(root_ / "new" / "Data" / "texts.dat", "České texty " + Noise(3000, 3));
        // The first 10000 bytes are found in all three old files and the rest in none, so there is
        // something to keep and something to write.
        Put(root_ / "new" / "Data" / "big.dat", big.substr(0, 10000) + Noise(10000, 4));
        Put(root_ / "new" / "Data" / "store.txt", "a file only the digital copy has");
        Put(root_ / "new" / "Cestina" / "readme.txt", "Čeština " + Noise(2000, 5));
        Put(root_ / "new" / "game.exe", "exe of 1.1");
        request_.project = root_ / "proj" / "project.toml";
        // The order of the versions starts with oldDir and goes on through moreOld: v10 is index
        // 0, v11 index 1, digital index 2. Without names in the project each is called after its
        // folder.
        request_.oldDir = root_ / "v10";
        request_.moreOld = {root_ / "v11", root_ / "digital"};
        request_.newDir = root_ / "new";
        request_.output = root_ / "patch.exe";
        request_.stubImage = stub_;
    }

    // Runs the command line tool in this process and returns its exit code. Normal and error
    // output are joined in out, which is replaced on every call, so a search sees the last command
    // only.
    int Tool(std::vector<std::string> args, std::string& out) {
        args.insert(args.begin(), "lhpatch");
        std::vector<const char*> argv;
        // The pointers refer to the strings in args, so args must not change from here on.
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream o, e;
        const int code = RunTool(static_cast<int>(argv.size()), argv.data(), o, e);
        out = o.str() + e.str();
        return code;
    }

    // A copy of an old tree to patch.
    fs::path Game(const std::string& version) {
        // The counter keeps two copies of one version apart, as in game-v101 and then game-v112.
        // The trees the installers are built from stay as they were and can be compared or built
        // again.
        const fs::path game = root_ / ("game-" + version + std::to_string(++games_));
        fs::copy(root_ / version, game, fs::copy_options::recursive);
        return game;
    }

    test::TTempDir dir_;
    fs::path root_;
    TBuildRequest request_;
    int games_ = 0;
    std::vector<uint8_t> stub_ = test::BuildPeImage(test::ConsecutiveSections(0x80, 3));
};

// Maps each file's path below root to its content, so two trees compare equal when names and bytes
// agree. Directories are skipped, so an empty one makes no difference.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::vector<uint8_t> bytes = ReadWholeFile(e.path());
        // Forward slashes on every platform, so a key such as "Data/texts.dat" works everywhere.
        files[e.path().lexically_relative(root).generic_string()] =
            std::string(bytes.begin(), bytes.end());
    }
    return files;
}

TEST_F(VersionsBuild, EveryVersionIsPatchedToTheNewTreeAndVerifyNamesIt) {
    const TBuildResult result = BuildInstaller(request_);
    ASSERT_EQ(result.versions.size(), 3u);
    EXPECT_EQ(result.versions[1].name, "v11");
    // texts.dat, readme.txt and store.txt are written alike by every version.
    EXPECT_GT(result.versions[1].share.shared, 5000u);
    EXPECT_GT(result.versions[2].share.shared, result.versions[2].share.carried);

    const TInstaller inst = OpenInstaller(request_.output.string());
    // The further versions travel as sections inside EXT and so add no streams to the payload.
    EXPECT_EQ(inst.streams.Count(), 5);
    std::string out;
    ASSERT_EQ(Tool({"inspect", request_.output.string()}, out), kExitOk) << out;
    EXPECT_NE(out.find("game versions:     3"), std::string::npos) << out;
    EXPECT_NE(out.find("3. digital"), std::string::npos) << out;

    for (const char* v : {"v10", "v11", "digital"}) {
        const fs::path game = Game(v);
        // Verify has to come before apply, while the copy still is the old version.
        EXPECT_EQ(Tool({"verify", request_.output.string(), game.string()}, out), kExitOk) << out;
        EXPECT_NE(out.find(std::string("game version: ") + v + "\n"), std::string::npos) << out;
        ASSERT_EQ(Tool({"apply", request_.output.string(), game.string()}, out), kExitOk) << out;
        EXPECT_NE(out.find(std::string("game version: ") + v + "\n"), std::string::npos) << out;
        EXPECT_EQ(TreeOf(game), TreeOf(root_ / "new")) << v;
        // The new tree matches none of the old versions, yet it is recognised as patched and not
        // refused. Applying again ends with the same code.
        EXPECT_EQ(Tool({"verify", "--json", request_.output.string(), game.string()}, out),
                  kExitPatched);
        EXPECT_NE(out.find("\"version_matches\":false"), std::string::npos) << out;
        EXPECT_EQ(Tool({"verify", request_.output.string(), game.string()}, out), kExitPatched)
            << out;
        EXPECT_EQ(Tool({"apply", request_.output.string(), game.string()}, out), kExitPatched)
            << out;
    }
    // A game of no version: each one's files listed, then the refusal.
    const fs::path other = Game("v11");
    // One changed file is enough: no version expects this text in texts.dat.
    Put(other / "Data" / "texts.dat", "English texts 0.9");
    EXPECT_EQ(Tool({"verify", request_.output.string(), other.string()}, out), kExitRefused);
    EXPECT_NE(out.find("game version digital: not this one"), std::string::npos) << out;
    EXPECT_EQ(Tool({"apply", request_.output.string(), other.string()}, out), kExitRefused);
    // The refused apply has left the file as it was.
    EXPECT_EQ(TreeOf(other).at("Data/texts.dat"), "English texts 0.9");
}

// Builds one installer for all three versions, then one for each tree alone, and compares the
// payload sizes.
TEST_F(VersionsBuild, OnePayloadOfThreeVersionsIsSmallerThanThreeWithoutTheirHead) {
    request_.compress = Lh5Compressor(TLh5Level::kFast, 1);
    const TBuildResult all = BuildInstaller(request_);
    size_t separate = 0;
    for (const fs::path& old : {root_ / "v10", root_ / "v11", root_ / "digital"}) {
        // A copy, so that request_ keeps its trees. The list of further trees has to be emptied,
        // or each build would hold several versions again.
        TBuildRequest one = request_;
        one.oldDir = old;
        one.moreOld.clear();
        one.output = root_ / "one.exe";
        const TBuildResult r = BuildInstaller(one);
        separate += r.payloadSize;
    }
    // The HEAD compressed on its own is at least what a second copy costs.
    EXPECT_LT(all.payloadSize, separate - 2 * 40000) << all.payloadSize << " vs " << separate;
}

TEST_F(VersionsBuild, TheProjectNamesTheVersionsAndCanGiveTheTrees) {
    // The paths are relative to the project's folder, so "../v11" is the tree next to proj. The
    // stream closes at the end of the statement, and the entries are on disk before the build
    // reads them.
    std::ofstream(request_.project, std::ios::app)
        << "\n[[versions]]\nold = \"../v11\"\nname = \"1.1 krabice\"\n"
           "[[versions]]\nold = \"../digital\"\nname = \"1.1 digitální\"\n";
    TBuildResult result = BuildInstaller(request_);
    // The trees still come from the request here. The project has no entry for v10, which keeps
    // its folder name, while the other two take the names given for their trees.
    EXPECT_EQ(result.versions[0].name, "v10");
    EXPECT_EQ(result.versions[1].name, "1.1 krabice");
    // The name is held in Windows-1250 and converted for the comparison; the tool prints it in
    // UTF-8, as the searches below show.
    EXPECT_EQ(Cp1250ToUtf8(result.versions[2].name), "1.1 digitální");
    std::string out;
    const fs::path game = Game("digital");
    EXPECT_EQ(Tool({"verify", request_.output.string(), game.string()}, out), kExitOk);
    EXPECT_NE(out.find("game version: 1.1 digitální\n"), std::string::npos) << out;
    EXPECT_EQ(Tool({"verify", "--json", request_.output.string(), game.string()}, out), kExitOk);
    EXPECT_NE(out.find("\"version\":\"1.1 digitální\",\"version_matches\":true"), std::string::npos)
        << out;
    EXPECT_EQ(Tool({"apply", "--json", request_.output.string(), game.string()}, out), kExitOk);
    EXPECT_NE(out.find("\"version\":\"1.1 digitální\""), std::string::npos) << out;

    // Without --old the project's trees are the versions, in its order.
    request_.oldDir.clear();
    request_.moreOld.clear();
    result = BuildInstaller(request_);
    ASSERT_EQ(result.versions.size(), 2u);
    EXPECT_EQ(result.versions[0].name, "1.1 krabice");
    // Its trees are checked as --old trees are: nothing is written inside them.
    TBuildRequest inside = request_;
    inside.moreOutputs = {{root_ / "digital" / "report.tsv", "--report"}};
    EXPECT_THROW(BuildInstaller(inside), EToolError);
    // Removed so that the second refusal can come only from the output path.
    inside.moreOutputs.clear();
    inside.output = root_ / "v11" / "patch.exe";
    EXPECT_THROW(BuildInstaller(inside), EToolError);
    EXPECT_FALSE(fs::exists(inside.output));
}

TEST_F(VersionsBuild, AVersionsCheckListsWhatOnlyAnotherVersionsPatchChanges) {
    // b's patch changes only t.txt; a game of a passes that check unless it
    // lists x.txt too, which a's patch changes and b's leaves as it is.
    Put(root_ / "a" / "x.txt", "A");
    Put(root_ / "a" / "t.txt", "old");
    Put(root_ / "b" / "x.txt", "B");
    Put(root_ / "b" / "t.txt", "old");
    Put(root_ / "n" / "x.txt", "B");
    Put(root_ / "n" / "t.txt", "new");
    // b is the first version and is checked first. With t.txt alone in its list, a copy of a,
    // whose t.txt is also "old", would be taken for b and keep "A" in x.txt.
    request_.oldDir = root_ / "b";
    request_.moreOld = {root_ / "a"};
    request_.newDir = root_ / "n";
    const TBuildResult result = BuildInstaller(request_);
    // Both t.txt and x.txt, though b's own patch leaves x.txt alone.
    EXPECT_EQ(result.content.crcEntries.size(), 2u);
    std::string out;
    const fs::path game = Game("a");
    ASSERT_EQ(Tool({"apply", request_.output.string(), game.string()}, out), kExitOk) << out;
    EXPECT_NE(out.find("game version: a\n"), std::string::npos) << out;
    EXPECT_EQ(TreeOf(game), TreeOf(root_ / "n"));
}

TEST_F(VersionsBuild, VersionsThatCannotBeToldApartAreRefused) {
    struct TCase {
        const char* what;
        std::vector<fs::path> more;
    };
    // A tree with other content than the first v10 but the same folder name, so only the name
    // clashes.
    Put(root_ / "x" / "v10" / "game.exe", "exe of 1.0");
    // request_.oldDir remains v10 in each case. In the first case the repeated tree stands behind
    // a good one, so the whole list has to be compared and not just neighbours.
    const TCase cases[] = {
        {"the same tree twice", {root_ / "v11", root_ / "v10"}},
        {"two folders of one name", {root_ / "x" / "v10"}},
        {"a version that is the new tree already", {root_ / "new"}},
    };
    for (const TCase& c : cases) {
        TBuildRequest request = request_;
        request.moreOld = c.more;
        EXPECT_THROW(BuildInstaller(request), EToolError) << c.what;
        EXPECT_FALSE(fs::exists(request_.output)) << c.what;
    }
}

// EXT lies before HEAD and is read at start-up, so what the further versions
// do not share must fit in what the installer holds there; more is refused
// before anything is written, with a message that says why.
TEST_F(VersionsBuild, VersionsThatShareTooLittleAreRefused) {
    // About 5 MiB. The new file is a's with its first six letters replaced, so a's patch is tiny.
    // b's file comes from another seed, so b would have to carry nearly the whole new file itself.
    const std::string big = Noise(size_t{5} << 20, 7);
    Put(root_ / "a" / "big.dat", big);
    Put(root_ / "b" / "big.dat", Noise(size_t{5} << 20, 8));
    Put(root_ / "n" / "big.dat", "edited" + big.substr(6));
    request_.oldDir = root_ / "a";
    request_.moreOld = {root_ / "b"};
    request_.newDir = root_ / "n";
    try {
        BuildInstaller(request_);
        // Reached only if the build succeeds. The try block stands in for EXPECT_THROW because the
        // message is checked too.
        ADD_FAILURE() << "built";
    } catch (const EToolError& e) {
        EXPECT_NE(std::string(e.what()).find("an installer reads at start-up"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(request_.output));
}

}  // namespace
}  // namespace lh::tool
