#include "payload/container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "build/container_writer.h"
#include "build/patch_stream_writer.h"
#include "lh5/decode/lh5_decoder.h"
#include "lh5/encode/lh5_encoder.h"
#include "patch/crc.h"
#include "payload_builder.h"
#include "temp_dir.h"
#include "tool/tool_main.h"
#include "toolbase/tool_error.h"

namespace lh {
namespace {

// An entry's bytes, to compare and print.
std::vector<uint8_t> Data(const TLumStreams::TEntry& entry) {
    return std::vector<uint8_t>(entry.data.begin(), entry.data.end());
}

using test::Concat;
using test::TBytes;
using tool::TContainerEntry;

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

TBytes ThreeStreams() {
    return tool::WriteContainer(
        {{"HEAD", Bytes("head bytes")}, {"CRC", Bytes("")}, {"DATA", Bytes("the patch")}});
}

TBytes Stored(const TBytes& container, uint8_t flag = 0) {
    TBytes out{flag};
    out.insert(out.end(), container.begin(), container.end());
    return out;
}

// Loads bytes as a payload starting at position 0.
void Load(TLumStreams& streams, const TBytes& payload) {
    TMemoryStream stream;
    stream.WriteBuffer(payload.data(), payload.size());
    stream.SetPosition(0);
    streams.LoadFromStream(stream);
}

std::string Fetch(const TLumStreams& streams, const std::string& name) {
    TMemoryStream dest;
    streams.GetStream(name, dest);
    return std::string(dest.Bytes().begin(), dest.Bytes().end());
}

TBytes Compressed(const TBytes& container) {
    return tool::WriteCompressedPayload(container.size(), test::EncodeLiteralLh5(container));
}

// -- Stored payloads: what loads and what is rejected, and why ---------------

struct TLoadCase {
    const char* what;
    TBytes payload;
    int32_t count;       // expected entries, or -1 when the load must fail
    const char* detail;  // a part of the detail of the failure
};

std::vector<TLoadCase> LoadCases() {
    using namespace test;
    const TBytes header0 = ContainerHeader(0);
    TBytes badSignature = ContainerHeader(0);
    badSignature[7] = 9;
    TBytes five = ContainerHeader(5);
    TBytes six = ContainerHeader(6);
    for (int i = 0; i < 5; ++i) five = Concat(five, RawEntry("S" + std::to_string(i), 1, "x"));
    for (int i = 0; i < 6; ++i) six = Concat(six, RawEntry("S" + std::to_string(i), 1, "x"));
    TBytes lengthCut = ContainerHeader(1);
    lengthCut.push_back(4);  // one byte of the two-byte name length
    TBytes sizeCut = Concat(ContainerHeader(1), RawEntry("HEAD", 0, ""));
    sizeCut.resize(sizeCut.size() - 1);
    TBytes nameCut = Concat(ContainerHeader(1), RawEntry("HEAD", 0, ""));
    nameCut.resize(12 + 2 + 3);  // the name length says 4; three name bytes follow
    return {
        {"no byte at all", {}, -1, "payload is empty"},
        {"flag only", {0}, -1, "stored container is 0 bytes"},
        {"container of 11 bytes", Stored(TBytes(header0.begin(), header0.end() - 1)), -1,
         "11 bytes"},
        {"signature wrong", Stored(badSignature), -1, "signature"},
        {"count 0", Stored(header0), 0, ""},
        {"negative count", Stored(ContainerHeader(-7)), 0, ""},
        {"five entries", Stored(five), 5, ""},
        {"six entries", Stored(six), -1, "declares 6 entries at payload offset 9"},
        {"name length cut", Stored(lengthCut), -1, "entry 0: name length at payload offset 13"},
        {"name runs past the end", Stored(nameCut), -1,
         "name of 4 bytes at payload offset 15 runs past the end"},
        {"size field cut", Stored(sizeCut), -1, "entry 0: data size at payload offset 19"},
        {"negative size", Stored(Concat(ContainerHeader(1), RawEntry("HEAD", -1, "abc"))), -1,
         "negative data size -1 at payload offset 19"},
        {"data runs past the end", Stored(Concat(ContainerHeader(1), RawEntry("HEAD", 4, "abc"))),
         -1, "entry 0: data of 4 bytes at payload offset 23 runs past the end"},
        {"size near 2 GiB", Stored(Concat(ContainerHeader(1), RawEntry("HEAD", INT32_MAX, "ab"))),
         -1, "runs past the end"},
        {"second entry cut",
         Stored(Concat(Concat(ContainerHeader(2), RawEntry("A", 1, "a")), RawEntry("B", 2, "b"))),
         -1, "entry 1: data"},
        {"trailing bytes ignored",
         Stored(Concat(Concat(ContainerHeader(1), RawEntry("A", 1, "a")), Bytes("junk"))), 1, ""},
        {"empty name and empty stream", Stored(Concat(ContainerHeader(1), RawEntry("", 0, ""))), 1,
         ""},
    };
}

TEST(LumStreamsLoad, StoredCases) {
    for (const TLoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.what);
        TLumStreams streams;
        int corrupt = 0;
        streams.OnCorrupt = [&](TLumStreams& sender) {
            EXPECT_EQ(&sender, &streams);
            ++corrupt;
        };
        if (c.count >= 0) {
            EXPECT_NO_THROW(Load(streams, c.payload));
            EXPECT_EQ(streams.Count(), c.count);
            EXPECT_EQ(corrupt, 0);
            continue;
        }
        try {
            Load(streams, c.payload);
            ADD_FAILURE() << "loaded";
        } catch (const ECorruptFile& e) {
            EXPECT_STREQ(e.what(), "File is corrupt.");
            EXPECT_NE(e.Detail().find(c.detail), std::string::npos) << e.Detail();
        }
        EXPECT_EQ(corrupt, 1);
    }
}

TEST(LumStreamsLoad, EveryFlagButThirtyEightIsStored) {
    for (const int flag : {0, 37, 39, 255}) {
        SCOPED_TRACE(flag);
        TLumStreams streams;
        ASSERT_TRUE(streams.Compressed());
        Load(streams, Stored(ThreeStreams(), static_cast<uint8_t>(flag)));
        EXPECT_FALSE(streams.Compressed());
        EXPECT_EQ(Fetch(streams, "DATA"), "the patch");
    }
}

// Cut a valid payload at every length: each prefix loads or is rejected as
// corrupt, never read beyond (the sanitizer build checks that).
TEST(LumStreamsLoad, TruncatedAtEveryLength) {
    const TBytes full = Stored(ThreeStreams());
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        TLumStreams streams;
        const TBytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        if (n == full.size()) {
            Load(streams, cut);
            EXPECT_EQ(streams.Count(), 3);
        } else {
            EXPECT_THROW(Load(streams, cut), ECorruptFile);
            EXPECT_EQ(streams.Count(), 0);
        }
    }
}

TEST(LumStreamsLoad, LoadStartsAtTheStreamPosition) {
    TBytes file = Bytes("executable image");
    const TBytes payload = Stored(ThreeStreams());
    file.insert(file.end(), payload.begin(), payload.end());
    TMemoryStream stream;
    stream.WriteBuffer(file.data(), file.size());
    stream.SetPosition(16);
    TLumStreams streams;
    streams.LoadFromStream(stream);
    EXPECT_EQ(Fetch(streams, "HEAD"), "head bytes");
}

// -- The table across loads ---------------------------------------------------

TEST(LumStreamsLoad, FailureBeforeTheEntriesKeepsTheTableAndFlag) {
    TLumStreams streams;
    Load(streams, Stored(ThreeStreams()));
    ASSERT_FALSE(streams.Compressed());
    TBytes badSignature = ThreeStreams();
    badSignature[0] = 0;
    const std::vector<TBytes> before = {
        {},
        {0, 1, 2},
        Stored(badSignature),
        {kCompressedFlag, 1, 0},        // no room for the size
        {kCompressedFlag, 0, 0, 0, 0},  // size 0
        Compressed(badSignature),       // fails in decoding or at the signature
    };
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(Load(streams, before[i]), ECorruptFile);
        EXPECT_EQ(streams.Count(), 3);
        EXPECT_FALSE(streams.Compressed());
        EXPECT_EQ(Fetch(streams, "HEAD"), "head bytes");
    }
}

TEST(LumStreamsLoad, FailureInTheEntriesEmptiesTheTable) {
    TLumStreams streams;
    Load(streams, Stored(ThreeStreams()));
    const TBytes bad = Concat(Concat(test::ContainerHeader(2), test::RawEntry("A", 1, "a")),
                              test::RawEntry("B", -5, ""));
    EXPECT_THROW(Load(streams, Stored(bad)), ECorruptFile);
    EXPECT_EQ(streams.Count(), 0);
    EXPECT_EQ(Fetch(streams, "A"), "");
}

TEST(LumStreamsLoad, SuccessfulLoadReplacesTheTable) {
    TLumStreams streams;
    Load(streams, Stored(ThreeStreams()));
    Load(streams, Stored(tool::WriteContainer({{"OTHER", Bytes("x")}})));
    EXPECT_EQ(streams.Count(), 1);
    EXPECT_EQ(Fetch(streams, "HEAD"), "");
    EXPECT_EQ(Fetch(streams, "OTHER"), "x");
    streams.Clear();
    EXPECT_EQ(streams.Count(), 0);
}

// -- Compressed payloads --------------------------------------------------------

struct TCompressedCase {
    const char* what;
    TBytes payload;
    int onCorrupt;  // how often OnCorrupt runs
    const char* detail;
};

TEST(LumStreamsCompressed, EveryFailureIsTheOneCorruptReport) {
    // A block header whose pre-tree has only two codes of 2 bits, which leaves
    // half of the code space empty.
    const TBytes badTables = {0x00, 0x01, 0x12, 0x40, 0x00, 0x00};
    TBytes twelveAs = {12, 0, 0, 0};
    const TBytes aStream = {0x00, 0x0C, 0x00, 0x00, 0x04, 0x10, 0x00};  // 12 x 'A'
    twelveAs.insert(twelveAs.end(), aStream.begin(), aStream.end());
    const TBytes threeAs = {3, 0, 0, 0, 0x00, 0x03, 0x00, 0x00, 0x04, 0x10, 0x00};
    TBytes entriesCut = ThreeStreams();
    entriesCut.resize(entriesCut.size() - 1);
    const std::vector<TCompressedCase> cases = {
        // A check inside the guard runs DoCorrupt, then the guard runs it again.
        {"no size", {kCompressedFlag, 5, 0, 0}, 2, "too few for its 4-byte uncompressed size"},
        {"size 0", {kCompressedFlag, 0, 0, 0, 0}, 2, "uncompressed size 0"},
        {"negative size", {kCompressedFlag, 0xFF, 0xFF, 0xFF, 0xFF}, 2, "uncompressed size -1"},
        {"bad code tables", Concat({kCompressedFlag}, Concat({16, 0, 0, 0}, badTables)), 1,
         "LH5 stream"},
        {"huge size, bad code tables",
         Concat({kCompressedFlag}, Concat({0xFF, 0xFF, 0xFF, 0x7F}, badTables)), 1, ""},
        {"decoded signature wrong", Concat({kCompressedFlag}, twelveAs), 2, "signature"},
        {"decoded container too short", Concat({kCompressedFlag}, threeAs), 2, "3 bytes"},
        {"decoded entries cut", Compressed(entriesCut), 2,
         "entry 2: data of 9 bytes at decoded container offset"},
    };
    for (const TCompressedCase& c : cases) {
        SCOPED_TRACE(c.what);
        TLumStreams streams;
        streams.SetCompressed(false);
        int corrupt = 0;
        streams.OnCorrupt = [&](TLumStreams&) { ++corrupt; };
        try {
            Load(streams, c.payload);
            ADD_FAILURE() << "loaded";
        } catch (const ECorruptFile& e) {
            EXPECT_STREQ(e.what(), "File is corrupt.");
            EXPECT_NE(e.Detail().find(c.detail), std::string::npos) << e.Detail();
        }
        EXPECT_EQ(corrupt, c.onCorrupt);
        EXPECT_FALSE(streams.Compressed());
    }
}

TEST(LumStreamsCompressed, LoadsAndSetsCompressed) {
    TLumStreams streams;
    streams.SetCompressed(false);
    TBytes big(70000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    Load(streams, Compressed(tool::WriteContainer({{"HEAD", Bytes("h")}, {"DATA", big}})));
    EXPECT_TRUE(streams.Compressed());
    ASSERT_EQ(streams.Count(), 2);
    EXPECT_EQ(Data(streams.Entries()[1]), big);
}

// Every entry is a view into one block: the container as it was decoded or
// read, nothing copied per stream.
TEST(LumStreamsLoad, EntriesLieInOneBlockInContainerOrder) {
    const TBytes container = tool::WriteContainer(
        {{"HEAD", Bytes("head bytes")}, {"CRC", Bytes("")}, {"DATA", Bytes("the patch")}});
    for (const TBytes& payload : {Stored(container), Compressed(container)}) {
        SCOPED_TRACE(payload[0] == kCompressedFlag ? "compressed" : "stored");
        TLumStreams streams;
        Load(streams, payload);
        ASSERT_EQ(streams.Count(), 3);
        const auto& e = streams.Entries();
        const uint8_t* block = e[0].data.data() - (kContainerHeaderSize + 2 + 4 + 4);
        EXPECT_TRUE(std::equal(container.begin(), container.end(), block));
        // "CRC" is empty: its view stands where its bytes would be.
        EXPECT_EQ(e[1].data.data(), e[0].data.data() + e[0].data.size() + 2 + 3 + 4);
        EXPECT_EQ(e[2].data.data(), e[1].data.data() + 2 + 4 + 4);
        EXPECT_EQ(Fetch(streams, "DATA"), "the patch");
    }
}

// A memory stream whose reads stop short at a given offset, as a file does
// when it cannot be read there.
class TFailingStream final : public TStream {
public:
    TFailingStream(const TBytes& bytes, size_t failAt) : failAt_(failAt) {
        inner_.WriteBuffer(bytes.data(), bytes.size());
        inner_.SetPosition(0);
    }
    size_t Read(void* buffer, size_t count) override {
        const auto pos = static_cast<size_t>(inner_.Position());
        if (pos + count > failAt_) count = pos < failAt_ ? failAt_ - pos : 0;
        return inner_.Read(buffer, count);
    }
    void Write(const void*, size_t) override { throw EWriteError(); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        return inner_.Seek(offset, origin);
    }
    int64_t Size() override { return inner_.Size(); }

private:
    TMemoryStream inner_;
    size_t failAt_;
};

// A read error is no damage of the payload: it propagates as EStreamError,
// before anything changes and without OnCorrupt. A compressed payload is read
// only as far as the piece that completes its decoding, so a read error
// further behind its bit stream is not seen.
TEST(LumStreamsLoad, ReadErrorsPropagate) {
    TBytes junkBehind = Compressed(ThreeStreams());
    const size_t streamEnd = junkBehind.size();
    junkBehind.resize(streamEnd + kDecodeReadPiece + 100, 0x5A);
    const struct {
        const char* what;
        TBytes payload;
        size_t failAt;
        bool loads;
    } cases[] = {
        {"stored, in the container", Stored(ThreeStreams()), 20, false},
        {"stored, at the last byte", Stored(ThreeStreams()), Stored(ThreeStreams()).size() - 1,
         false},
        {"compressed, in the size", Compressed(ThreeStreams()), 3, false},
        {"compressed, in the bit stream", Compressed(ThreeStreams()), 9, false},
        {"compressed, within the first read piece", junkBehind, streamEnd + 10, false},
        {"compressed, beyond the read piece that completes it", junkBehind,
         5 + kDecodeReadPiece + 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TLumStreams streams;
        Load(streams, Stored(tool::WriteContainer({{"OLD", Bytes("kept")}})));
        int corrupt = 0;
        streams.OnCorrupt = [&](TLumStreams&) { ++corrupt; };
        TFailingStream stream(c.payload, c.failAt);
        if (c.loads) {
            streams.LoadFromStream(stream);
            EXPECT_EQ(Fetch(streams, "DATA"), "the patch");
            EXPECT_TRUE(streams.Compressed());
        } else {
            EXPECT_THROW(streams.LoadFromStream(stream), EStreamError);
            EXPECT_EQ(Fetch(streams, "OLD"), "kept");
            EXPECT_FALSE(streams.Compressed());
        }
        EXPECT_EQ(corrupt, 0);
    }
}

// -- Payloads and installers cut short --------------------------------------------

// A container of the three patch streams with enough text in it that the
// encoder's blocks hold matches of every kind.
TBytes PatchContainer(const TBytes& crc, const TBytes& data) {
    return tool::WriteContainer({{"HEAD", Bytes("head")}, {"CRC", crc}, {"DATA", data}});
}

TBytes EncodedPayload(const TBytes& container, TLh5Level level) {
    return tool::WriteCompressedPayload(container.size(),
                                        EncodeLh5(container.data(), container.size(), {level, 1}));
}

// A compressed payload cut at any length is corrupt, whichever encoder made
// it: the decoder finds its bit stream cut short (or the size field missing),
// before any entry is read.
TEST(LumStreamsCompressed, CutShortAtEveryLengthIsCorrupt) {
    std::string text;
    for (int i = 0; text.size() < 3000; ++i)
        text += "line " + std::to_string(i % 37) + " of text\n";
    const TBytes container = PatchContainer(Bytes("crc list"), Bytes(text));
    const std::vector<std::pair<const char*, TBytes>> payloads = {
        {"optimal", EncodedPayload(container, TLh5Level::kOptimal)},
        {"fast", EncodedPayload(container, TLh5Level::kFast)},
        {"literals only", Compressed(container)},
    };
    for (const auto& [what, full] : payloads) {
        SCOPED_TRACE(what);
        for (size_t n = 0; n < full.size(); ++n) {
            SCOPED_TRACE(n);
            TLumStreams streams;
            Load(streams, Stored(ThreeStreams()));
            const TBytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            try {
                Load(streams, cut);
                ADD_FAILURE() << "loaded";
            } catch (const ECorruptFile& e) {
                if (n > 5) {
                    EXPECT_NE(e.Detail().find("stream cut short"), std::string::npos) << e.Detail();
                }
            }
            // Refused before the entries: the earlier streams stay.
            EXPECT_EQ(Fetch(streams, "DATA"), "the patch");
        }
        TLumStreams streams;
        Load(streams, full);
        EXPECT_EQ(Fetch(streams, "DATA"), text);
    }
}

// A small installer (a PE image, then the payload) for a game of two files:
// the CRC list matches them, DATA rewrites one, changes the other in place
// and creates a third. Cut at every length, stored or compressed, neither
// lhpatch verify nor apply (dry run or not) ends as it does on the whole
// installer, and the game directory stays exactly as it was.
class CutShortInstaller : public ::testing::Test {
protected:
    void SetUp() override {
        game_.Write("\\a.txt", kOldA);
        game_.Write("\\data\\b.dat", kOldB);
        crc_ = TCrcWriter()
                   .Add("\\a.txt", static_cast<int32_t>(kOldA.size()), Crc32(kOldA))
                   .Add("\\data\\b.dat", static_cast<int32_t>(kOldB.size()), Crc32(kOldB))
                   .Bytes();
        std::string text;
        for (int i = 0; text.size() < 1500; ++i)
            text += "the new text, line " + std::to_string(i) + "\n";
        data_ = TDataWriter()
                    .AddFile("\\a.txt", static_cast<int32_t>(text.size() + 4), true)
                    .AddCopy(0, 4)
                    .AddAppend(text)
                    .AddFile("\\data\\b.dat", static_cast<int32_t>(kOldB.size()))
                    .AddWrite(2, "XY")
                    .AddFile("\\new\\c.txt", 5)
                    .AddWrite(0, "fresh")
                    .Bytes();
        before_ = Snapshot();
    }

    static uint32_t Crc32(const std::string& s) {
        return CrcUpdate(0xFFFFFFFFu, s.data(), s.size()) ^ 0xFFFFFFFFu;
    }

    TBytes Installer(const TBytes& payload) const {
        return Concat(test::BuildPeImage(test::ConsecutiveSections(0x80, 3)), payload);
    }

    // Every file and directory below the game with its bytes, and the time
    // each was last written.
    struct TGameState {
        std::map<std::string, std::string> contents;
        std::map<std::string, std::filesystem::file_time_type> times;
        bool operator==(const TGameState&) const = default;
    };
    TGameState Snapshot() const {
        TGameState state{game_.Snapshot(), {}};
        const std::filesystem::path root = game_.Host("\\");
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            state.times[e.path().lexically_relative(root).generic_string()] = e.last_write_time();
        return state;
    }

    int Run(const std::vector<std::string>& args) {
        std::vector<const char*> argv{"lhpatch"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        return tool::RunTool(static_cast<int>(argv.size()), argv.data(), out, err);
    }

    void WriteFile(const std::string& path, const TBytes& bytes, size_t n) const {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
    }

    // Runs verify, apply --dry-run and apply on every cut of the installer.
    void ExpectEveryCutRefused(const TBytes& installer) {
        const std::string path = files_.Host("\\cut.exe").string();
        const size_t payloadStart = installer.size() - payloadSize_;
        for (size_t n = 0; n < installer.size(); ++n) {
            SCOPED_TRACE(n);
            WriteFile(path, installer, n);
            EXPECT_EQ(Run({"verify", path, game_.Path()}), tool::kExitFailure);
            // Inside the PE image every command fails in the same lookup.
            if (n <= payloadStart) continue;
            EXPECT_EQ(Run({"apply", "--dry-run", path, game_.Path()}), tool::kExitFailure);
            EXPECT_EQ(Run({"apply", path, game_.Path()}), tool::kExitFailure);
            ASSERT_TRUE(Snapshot() == before_) << "the game directory changed";
        }
        // The whole installer passes and patches: the fixture is one that a
        // cut could have made succeed.
        WriteFile(path, installer, installer.size());
        EXPECT_EQ(Run({"verify", path, game_.Path()}), tool::kExitOk);
        EXPECT_EQ(Run({"apply", "--dry-run", path, game_.Path()}), tool::kExitOk);
        EXPECT_TRUE(Snapshot() == before_);
        EXPECT_EQ(Run({"apply", path, game_.Path()}), tool::kExitOk);
        EXPECT_EQ(game_.Read("\\new\\c.txt"), "fresh");
    }

    void CheckPayload(const TBytes& payload) {
        payloadSize_ = payload.size();
        ExpectEveryCutRefused(Installer(payload));
    }

    const std::string kOldA = "old a";
    const std::string kOldB = "old contents of b";
    test::TTempDir game_;
    test::TTempDir files_;
    TBytes crc_, data_;
    TGameState before_;
    size_t payloadSize_ = 0;
};

TEST_F(CutShortInstaller, Stored) {
    CheckPayload(tool::WriteStoredPayload(PatchContainer(crc_, data_)));
}

TEST_F(CutShortInstaller, Compressed) {
    CheckPayload(EncodedPayload(PatchContainer(crc_, data_), TLh5Level::kOptimal));
}

TEST_F(CutShortInstaller, CompressedFast) {
    CheckPayload(EncodedPayload(PatchContainer(crc_, data_), TLh5Level::kFast));
}

// -- GetStream ----------------------------------------------------------------

class GetStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        Load(streams_, Stored(tool::WriteContainer(
                           {{"HEAD", Bytes("first")}, {"EMPTY", {}}, {"HEAD", Bytes("second")}})));
        dest_.WriteBuffer("0123456789", 10);
        dest_.SetPosition(4);
    }
    std::string DestText() const { return std::string(dest_.Bytes().begin(), dest_.Bytes().end()); }
    TLumStreams streams_;
    TMemoryStream dest_;
};

TEST_F(GetStreamTest, WritesTheFirstMatchAtThePositionAndRewinds) {
    streams_.GetStream("HEAD", dest_);
    EXPECT_EQ(DestText(), "0123first9");
    EXPECT_EQ(dest_.Position(), 0);
    streams_.GetStream("HEAD", dest_);  // the table is unchanged: fetch again
    EXPECT_EQ(DestText(), "firstirst9");
}

TEST_F(GetStreamTest, MissLeavesDestinationAndPositionAlone) {
    for (const std::string& name : {std::string(), std::string("head"), std::string("DATA"),
                                    std::string("HEAD\0", 5), std::string("HEA")}) {
        SCOPED_TRACE(name);
        streams_.GetStream(name, dest_);
        EXPECT_EQ(DestText(), "0123456789");
        EXPECT_EQ(dest_.Position(), 4);
    }
}

TEST_F(GetStreamTest, EmptyStreamStillRewinds) {
    streams_.GetStream("EMPTY", dest_);
    EXPECT_EQ(DestText(), "0123456789");
    EXPECT_EQ(dest_.Position(), 0);
}

// -- Read from the file: a container opened with Open and read as needed ---

// Opens bytes as a payload held in a stream the component keeps; holdUpTo 0
// reads every container of 12 bytes or more from the stream.
void OpenFrom(TLumStreams& streams, const TBytes& payload, uint64_t holdUpTo = 0) {
    auto stream = std::make_unique<TMemoryStream>();
    stream->WriteBuffer(payload.data(), payload.size());
    stream->SetPosition(0);
    streams.Open(std::move(stream), holdUpTo);
}

// What a load came to: the entries and their bytes, or the failure's detail.
std::string Outcome(const std::function<void(TLumStreams&)>& load) {
    TLumStreams streams;
    try {
        load(streams);
    } catch (const ECorruptFile& e) {
        return std::string(e.what()) + " " + e.Detail();
    }
    std::string out;
    for (const TLumStreams::TEntry& entry : streams.Entries()) {
        const std::string fetched = Fetch(streams, entry.name);
        out += entry.name + "=" + fetched + ";";
        std::unique_ptr<TStreamSource> source = streams.OpenStream(entry.name);
        if (!source || ReadAll(*source) != Bytes(fetched)) out += "(source differs)";
    }
    return out;
}

// Every payload is loaded or refused alike, with the same detail, whether
// the container is held whole or read from the file through Index.
TEST(LumStreamsFromFile, LoadsAndRefusesAsTheHeldContainerDoes) {
    std::vector<std::pair<std::string, TBytes>> payloads;
    for (const TLoadCase& c : LoadCases()) payloads.emplace_back(c.what, c.payload);
    const TBytes stored = Stored(ThreeStreams());
    const TBytes compressed = Compressed(ThreeStreams());
    for (size_t n = 12; n < stored.size(); n += 3)
        payloads.emplace_back("stored cut at " + std::to_string(n),
                              TBytes(stored.begin(), stored.begin() + static_cast<ptrdiff_t>(n)));
    for (size_t n = 6; n < compressed.size(); n += 3)
        payloads.emplace_back(
            "compressed cut at " + std::to_string(n),
            TBytes(compressed.begin(), compressed.begin() + static_cast<ptrdiff_t>(n)));
    payloads.emplace_back("compressed", compressed);
    for (const auto& [what, payload] : payloads) {
        SCOPED_TRACE(what);
        const std::string held = Outcome([&](TLumStreams& s) { Load(s, payload); });
        EXPECT_EQ(Outcome([&](TLumStreams& s) {
                      OpenFrom(s, payload);
                      s.Index();
                  }),
                  held);
    }
}

// Of a large container Open reads HEAD only (and decodes a few MiB ahead):
// damage behind that is found by Index, as the one corrupt-file error, and
// the table stays as Open left it.
TEST(LumStreamsFromFile, DamageBehindHeadIsFoundByIndex) {
    const TBytes container = PatchContainer(Bytes("crc list"), TBytes(2 * kMaxSourceRead, 'd'));
    TBytes badSize = Stored(container);
    badSize.resize(badSize.size() - 1);  // DATA runs past the end
    TBytes cutStream = Compressed(container);
    cutStream.resize(cutStream.size() - 100);
    for (const TBytes& payload : {badSize, cutStream}) {
        TLumStreams streams;
        int corrupt = 0;
        streams.OnCorrupt = [&](TLumStreams&) { ++corrupt; };
        OpenFrom(streams, payload);
        EXPECT_FALSE(streams.Indexed());
        ASSERT_EQ(streams.Count(), 1);
        EXPECT_EQ(Fetch(streams, "HEAD"), "head");
        EXPECT_EQ(streams.OpenStream("DATA"), nullptr);
        try {
            streams.Index();
            ADD_FAILURE() << "indexed";
        } catch (const ECorruptFile& e) {
            EXPECT_STREQ(e.what(), "File is corrupt.");
            EXPECT_NE(e.Detail().find(payload == badSize ? "entry 2: data" : "stream cut short"),
                      std::string::npos)
                << e.Detail();
        }
        EXPECT_GE(corrupt, 1);
        EXPECT_FALSE(streams.Indexed());
        EXPECT_EQ(Fetch(streams, "HEAD"), "head");
    }
}

// A stream larger than the decoder's window and than a kept entry, read at
// any offset, forward and back, gives its bytes; the small entries are kept.
TEST(LumStreamsFromFile, StreamsReadAtAnyOffset) {
    TBytes data(kMaxSourceRead + (2u << 20));
    uint32_t x = 12345;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    const TBytes container = PatchContainer(Bytes("crc list"), data);
    for (const TBytes& payload : {Stored(container), Compressed(container)}) {
        TLumStreams streams;
        OpenFrom(streams, payload);
        streams.Index();
        ASSERT_EQ(streams.Count(), 3);
        EXPECT_TRUE(streams.Entries()[1].held);
        EXPECT_FALSE(streams.Entries()[2].held);
        EXPECT_EQ(streams.Entries()[2].size, data.size());
        std::unique_ptr<TStreamSource> source = streams.OpenStream("DATA");
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(source->Size(), data.size());
        const size_t n = 4096;
        for (const size_t at : {size_t{0}, data.size() - n, size_t{100}, size_t{3u << 20},
                                data.size() / 2, size_t{7}, data.size() - n}) {
            SCOPED_TRACE(at);
            const uint8_t* got = source->Bytes(at, n);
            EXPECT_TRUE(std::equal(got, got + n, data.begin() + static_cast<ptrdiff_t>(at)));
        }
        const uint8_t* big = source->Bytes(1, kMaxSourceRead);
        EXPECT_TRUE(std::equal(big, big + kMaxSourceRead, data.begin() + 1));
        EXPECT_EQ(ReadAll(*source), data);
    }
}

// The observer sees the container from its signature to the end of its last
// entry, once, in order, however the container is held.
TEST(LumStreamsFromFile, IndexShowsTheWholeContainer) {
    const TBytes container = Concat(ThreeStreams(), Bytes("junk"));
    for (const TBytes& payload : {Stored(container), Compressed(container)}) {
        for (const uint64_t holdUpTo : {uint64_t{0}, kHeldContainer}) {
            TLumStreams streams;
            OpenFrom(streams, payload, holdUpTo);
            TBytes seen;
            streams.Index([&](uint64_t offset, const uint8_t* bytes, size_t count) {
                EXPECT_EQ(offset, seen.size());
                seen.insert(seen.end(), bytes, bytes + count);
            });
            EXPECT_TRUE(streams.Indexed());
            EXPECT_EQ(seen, ThreeStreams());
        }
    }
}

// The container's checksum is taken in Index's one pass over a container read
// from the file, as the load of a held one takes it: a byte changed deep
// inside DATA is a mismatch, found only then.
TEST(LumStreamsFromFile, IndexTakesTheChecksumInItsPass) {
    const std::vector<uint8_t> ext = tool::ChecksummedExtStream();
    const TBytes head = Bytes("head");
    const TBytes data(3 * kMaxSourceRead, 'd');
    const std::vector<tool::TContainerPart> parts = {
        tool::ChecksummedExtPart(ext),
        {"HEAD", head.size(), [&](tool::TByteSink& out) { out.Write(head); }},
        {"DATA", data.size(), [&](tool::TByteSink& out) { out.Write(data); }}};
    TBytes container;
    tool::TVectorSink sink(container);
    tool::WriteContainer(parts, sink);
    TBytes flipped = container;
    flipped[flipped.size() - 1000] ^= 1;
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        const TBytes& c = damaged ? flipped : container;
        for (const TBytes& payload : {Stored(c), Compressed(c)}) {
            TLumStreams held;
            Load(held, payload);
            TLumStreams streamed;
            OpenFrom(streamed, payload);
            EXPECT_EQ(streamed.Checksum().state, TChecksumState::Absent);
            streamed.Index();
            EXPECT_EQ(streamed.Checksum().state,
                      damaged ? TChecksumState::Mismatch : TChecksumState::Match);
            EXPECT_EQ(streamed.Checksum().state, held.Checksum().state);
            EXPECT_EQ(streamed.Checksum().computed, held.Checksum().computed);
        }
    }
}

}  // namespace
}  // namespace lh
