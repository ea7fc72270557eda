// Damaged installers through lhpatch apply: an installer written by the
// builder, stored and compressed, with one bit of its payload flipped at a
// time. Each either applies with exactly the new tree's content (the flip left
// the container as it was: the flag of a stored payload, padding of the bit
// stream) or is refused as a corrupt payload with the game untouched. An
// installer without EXT, as written before the checksum, still applies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "build/container_writer.h"
#include "build/installer_builder.h"
#include "lh5/encode/lh5_encoder.h"
#include "payload/container.h"
#include "payload/ext_stream.h"
#include "payload_builder.h"
#include "temp_dir.h"
#include "tool/tool_main.h"
#include "toolbase/installer_file.h"

namespace lh::tool {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;
using TTree = std::map<std::string, std::string>;

const TTree kOldTree = {{"\\a.txt", "the old text of the game"}, {"\\b.dat", "same in both"}};
const TTree kNewTree = {{"\\a.txt", "the new text of the game, longer"},
                        {"\\b.dat", "same in both"},
                        {"\\d\\new.txt", "a file the patch makes"}};

// The flag, the container's header, EXT's entry header and CSUM's tag: a flip
// there can make the reader miss the checksum, but then it misses no other
// stream's damage (or the streams are not found). From here on, every byte
// counts in the checksum and none can hide it.
constexpr size_t kCoveredFrom = 1 + kContainerHeaderSize + 2 + 3 + 4 + 4;

void WriteBytes(const fs::path& path, const TBytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class PayloadFlips : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, text] : kOldTree) old_.Write(name, text);
        for (const auto& [name, text] : kNewTree) new_.Write(name, text);
        // A window of 16 x 8 pixels keeps HEAD small.
        work_.Write("\\p.toml",
                    "caption = \"X\"\n[game]\nlocate = \"ask\"\n[window]\nsize = [16, 8]\n"
                    "[buttons]\n[buttons.install]\ncaption = \"I\"\nrect = [0, 0, 8, 8]\n"
                    "[buttons.exit]\ncaption = \"K\"\nrect = [8, 0, 8, 8]\n");
        stub_ = test::BuildPeImage(test::ConsecutiveSections(0x80, 3));
        WriteBytes(work_.Host("\\stub.exe"), stub_);
        ResetGame();
        oldSnapshot_ = game_.Snapshot();
    }

    TBytes Build(bool compressed) {
        TBuildRequest request;
        request.project = work_.Host("\\p.toml");
        request.oldDir = old_.Path();
        request.newDir = new_.Path();
        request.output = work_.Host("\\built.exe");
        request.stub = work_.Host("\\stub.exe");
        if (compressed) request.compress = Lh5Compressor(TLh5Level::kOptimal, 1);
        BuildInstaller(request);
        return test::ReadWholeFile(request.output.string());
    }

    void ResetGame() {
        for (const auto& entry : fs::directory_iterator(game_.Host("\\")))
            fs::remove_all(entry.path());
        for (const auto& [name, text] : kOldTree) game_.Write(name, text);
    }

    int Apply(const TBytes& installer) {
        const std::string path = work_.Host("\\patch.exe").string();
        WriteBytes(path, installer);
        const std::vector<std::string> args = {"lhpatch", "apply", path, game_.Path()};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        out_.str("");
        err_.str("");
        return RunTool(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }

    test::TTempDir old_, new_, game_, work_;
    TBytes stub_;
    TTree oldSnapshot_;
    std::ostringstream out_, err_;
};

TEST_F(PayloadFlips, NoFlipAppliesWrongContent) {
    for (const bool compressed : {false, true}) {
        const TBytes built = Build(compressed);
        const TTree patched = new_.Snapshot();
        ASSERT_EQ(Apply(built), kExitOk) << err_.str();
        ASSERT_EQ(game_.Snapshot(), patched);
        ResetGame();
        // Every bit of every payload byte; both payloads are a few hundred
        // bytes, DATA among them.
        for (size_t at = stub_.size(); at < built.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                TBytes damaged = built;
                damaged[at] = static_cast<uint8_t>(damaged[at] ^ (1u << bit));
                const int code = Apply(damaged);
                const std::string where = std::string(compressed ? "compressed" : "stored") +
                                          ", payload byte " + std::to_string(at - stub_.size()) +
                                          " bit " + std::to_string(bit);
                if (code == kExitOk) {
                    ASSERT_EQ(game_.Snapshot(), patched) << where << ": applied wrong content";
                    ResetGame();
                    continue;
                }
                ASSERT_EQ(game_.Snapshot(), oldSnapshot_) << where << ": the game was touched";
                // In a stored payload every byte from CSUM's size field on
                // is covered: its flip is a corrupt payload, whatever it hits.
                if (!compressed && at - stub_.size() >= kCoveredFrom) {
                    ASSERT_NE(err_.str().find("corrupt payload"), std::string::npos)
                        << where << ": " << err_.str();
                }
            }
        }
    }
}

TEST_F(PayloadFlips, InstallerWithoutExtStillApplies) {
    Build(false);
    const TInstaller built = OpenInstaller(work_.Host("\\built.exe").string());
    std::vector<TContainerEntry> entries;
    for (const auto& entry : built.streams.Entries()) {
        if (entry.name == kExtStreamName) continue;
        entries.push_back({entry.name, TBytes(entry.data.begin(), entry.data.end())});
    }
    ASSERT_EQ(entries.size(), 4u);
    const TBytes container = WriteContainer(entries);
    const TBytes plain = test::Concat(stub_, WriteStoredPayload(container));
    const TBytes packed = test::Concat(
        stub_,
        WriteCompressedPayload(container.size(), EncodeLh5(container.data(), container.size(),
                                                           {TLh5Level::kFast, 1})));
    for (const TBytes* installer : {&plain, &packed}) {
        ASSERT_EQ(Apply(*installer), kExitOk) << err_.str();
        EXPECT_EQ(game_.Snapshot(), new_.Snapshot());
        ResetGame();
    }
}

}  // namespace
}  // namespace lh::tool
