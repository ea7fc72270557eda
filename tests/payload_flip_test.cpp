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
#include <utility>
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

    // Writes the installer that Apply and ApplyFlipped run.
    void Place(const TBytes& installer) { WriteBytes(Installer(), installer); }

    int Apply(const TBytes& installer) {
        Place(installer);
        return RunApply();
    }

    // Applies the installer placed with the bit at offset flipped, and
    // flips it back. In place: rewriting the file each time would cost more
    // than the run.
    int ApplyFlipped(size_t offset, unsigned bit) {
        FlipInFile(offset, bit);
        const int code = RunApply();
        FlipInFile(offset, bit);
        return code;
    }

    int RunApply() {
        const std::vector<std::string> args = {"lhpatch", "apply", Installer().string(),
                                               game_.Path()};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        out_.str("");
        err_.str("");
        return RunTool(static_cast<int>(argv.size()), argv.data(), out_, err_);
    }

    fs::path Installer() const { return work_.Host("\\patch.exe"); }

    void FlipInFile(size_t offset, unsigned bit) {
        std::fstream file(Installer(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(offset));
        const int byte = file.get();
        file.seekp(static_cast<std::streamoff>(offset));
        file.put(static_cast<char>(byte ^ (1 << bit)));
    }

    test::TTempDir old_, new_, game_, work_;
    TBytes stub_;
    TTree oldSnapshot_;
    std::ostringstream out_, err_;
};

// Payload offsets of DATA's bytes in a stored payload: where the entry walk
// puts them.
std::pair<size_t, size_t> StoredDataRange(const TInstaller& installer) {
    size_t at = 1 + kContainerHeaderSize;
    for (const auto& entry : installer.streams.Entries()) {
        at += 2 + entry.name.size() + 4;
        if (entry.name == "DATA") return {at, at + entry.data.size()};
        at += entry.data.size();
    }
    return {0, 0};
}

TEST_F(PayloadFlips, NoFlipAppliesWrongContent) {
    for (const bool compressed : {false, true}) {
        const TBytes built = Build(compressed);
        const TTree patched = new_.Snapshot();
        ASSERT_EQ(Apply(built), kExitOk) << err_.str();
        ASSERT_EQ(game_.Snapshot(), patched);
        ResetGame();
        Place(built);
        // Every bit of the bytes that lay out the payload (the flag, the
        // container's header, EXT with CSUM; of a compressed payload its size
        // and first block header) and of a stored payload's DATA; one bit of
        // every other byte, a different one from byte to byte.
        const auto [dataBegin, dataEnd] =
            compressed ? std::pair<size_t, size_t>{0, 0}
                       : StoredDataRange(OpenInstaller(work_.Host("\\built.exe").string()));
        const size_t layoutEnd = compressed ? 8 : kCoveredFrom + 8;
        for (size_t at = 0; at + stub_.size() < built.size(); ++at) {
            const bool every = at < layoutEnd || (at >= dataBegin && at < dataEnd);
            for (unsigned bit = 0; bit < 8; ++bit) {
                if (!every && bit != at * 5 % 8) continue;
                const int code = ApplyFlipped(stub_.size() + at, bit);
                const std::string where = std::string(compressed ? "compressed" : "stored") +
                                          ", payload byte " + std::to_string(at) + " bit " +
                                          std::to_string(bit);
                // In a stored payload every byte from CSUM's size field on
                // is covered: its flip is a corrupt payload, whatever it hits.
                if (!compressed && at >= kCoveredFrom) {
                    ASSERT_NE(err_.str().find("corrupt payload"), std::string::npos)
                        << where << ": " << code << " " << err_.str();
                }
                if (code == kExitOk) {
                    ASSERT_EQ(game_.Snapshot(), patched) << where << ": applied wrong content";
                    ResetGame();
                } else {
                    ASSERT_EQ(game_.Snapshot(), oldSnapshot_) << where << ": the game was touched";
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
