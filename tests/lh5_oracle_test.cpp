// DecodeBuffer against other LHA tools: -lh5- members that jlha makes from
// seeded data (text, records, noise, runs, a bitmap, long literal stretches),
// in header levels 0, 1 and 2, must decode byte for byte as lhasa extracts
// them. Hand-built streams (a 65536-symbol block, the known-answer streams)
// are wrapped into archives of our own and given to lhasa the same way.
// Skipped when jlha or lhasa is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "lh5/decode/lh5_decoder.h"
#include "lh5_stream_writer.h"
#include "lzh_reader.h"

namespace lh {
namespace {

namespace fs = std::filesystem;

using TBytes = std::vector<uint8_t>;
using test::ParseArchive;
using test::TMember;

bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

TBytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const TBytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A member's packed bytes behind its size, as DecodeBuffer takes them.
TBytes DecodeMember(const TMember& m) {
    TBytes source(4 + m.packed.size());
    StoreU32(source.data(), m.originalSize);
    std::copy(m.packed.begin(), m.packed.end(), source.begin() + 4);
    TBytes out(m.originalSize);
    DecodeBuffer(source.data(), out.data(), source.size());
    return out;
}

uint16_t Crc16(const TBytes& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc = static_cast<uint16_t>(crc ^ b);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    return crc;
}

// A one-member level-0 archive around a bit stream, with the CRC of what
// the stream should decode to.
TBytes WrapLevel0(const std::string& name, const TBytes& stream, const TBytes& expected) {
    uint8_t h[24 + 255] = {};
    const size_t size = 24 + name.size();
    h[0] = static_cast<uint8_t>(size - 2);  // header bytes after the first two
    std::copy_n("-lh5-", 5, h + 2);
    StoreU32(h + 7, static_cast<uint32_t>(stream.size()));
    StoreU32(h + 11, static_cast<uint32_t>(expected.size()));
    StoreU32(h + 15, 0x00210000);  // a DOS date of 1980-01-01
    h[19] = 0x20;                  // attributes: archive
    h[20] = 0;                     // header level
    h[21] = static_cast<uint8_t>(name.size());
    std::copy(name.begin(), name.end(), h + 22);
    StoreU16(h + 22 + name.size(), Crc16(expected));
    unsigned sum = 0;
    for (size_t i = 2; i < size; ++i) sum += h[i];
    h[1] = static_cast<uint8_t>(sum);
    TBytes a(h, h + size);
    a.insert(a.end(), stream.begin(), stream.end());
    a.push_back(0);  // end of archive
    return a;
}

// Seeded inputs of the kinds a game patch carries.
std::vector<std::pair<std::string, TBytes>> MakeInputs() {
    std::mt19937 rng(7);
    std::vector<std::pair<std::string, TBytes>> files;
    auto byte = [&] { return static_cast<uint8_t>(rng() >> 24); };

    static const char* const kWords[] = {
        "the",     "dungeon", "sword", "of",    "and",  "gold", "dragon", "quest",  "hero",
        "village", "potion",  "dark",  "tower", "king", "a",    "magic",  "castle", "knight"};
    TBytes text;
    while (text.size() < 60000) {
        const std::string w = kWords[rng() % std::size(kWords)];
        text.insert(text.end(), w.begin(), w.end());
        text.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    files.emplace_back("text.txt", text);

    TBytes records;  // fixed-size records with slowly changing fields
    for (uint32_t i = 0; records.size() < 40000; ++i) {
        const uint32_t fields[4] = {i, i * 3 + 100, 0x00010000u | (i % 7),
                                    static_cast<uint32_t>(rng() % 50)};
        for (uint32_t f : fields)
            for (int k = 0; k < 4; ++k) records.push_back(static_cast<uint8_t>(f >> (8 * k)));
    }
    files.emplace_back("records.bin", records);

    TBytes noisy;  // random, with a copy of something recent now and then
    while (noisy.size() < 30000) {
        if (noisy.size() > 1000 && rng() % 4 == 0) {
            const size_t len = 3 + rng() % 40;
            const size_t from = noisy.size() - 1 - rng() % 900;
            for (size_t k = 0; k < len; ++k) noisy.push_back(noisy[from + k]);
        } else {
            noisy.push_back(byte());
        }
    }
    files.emplace_back("noisy.bin", noisy);

    TBytes random(20000);
    for (auto& b : random) b = byte();
    files.emplace_back("random.bin", random);

    TBytes runs;
    while (runs.size() < 300000) runs.insert(runs.end(), 1 + rng() % 5000, byte() & 3);
    files.emplace_back("runs.bin", runs);

    TBytes bitmap;  // 160 x 120 24-bit gradient with a noisy square
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const bool inSquare = x > 40 && x < 80 && y > 30 && y < 70;
            bitmap.push_back(static_cast<uint8_t>(x + (inSquare ? byte() % 8 : 0)));
            bitmap.push_back(static_cast<uint8_t>(y * 2));
            bitmap.push_back(static_cast<uint8_t>(x + y));
        }
    files.emplace_back("bitmap.bmp", bitmap);

    TBytes letters(200000);  // long stretches of literals: big blocks
    for (auto& b : letters) b = static_cast<uint8_t>('a' + rng() % 26);
    files.emplace_back("letters.txt", letters);

    files.emplace_back("three.txt", TBytes{'a', 'b', 'c'});
    files.emplace_back("one.txt", TBytes{'x'});
    return files;
}

class Lh5Oracle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTool("jlha") || !HaveTool("lhasa")) GTEST_SKIP() << "jlha or lhasa not installed";
        char tmpl[] = "/tmp/lh5-oracle-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty() && !std::getenv("LH5_KEEP")) fs::remove_all(dir_);
    }

    // Extracts every member of the archive with lhasa into a fresh directory.
    fs::path ExtractWithLhasa(const fs::path& archive, const std::string& outName) {
        const fs::path out = dir_ / outName;
        fs::create_directories(out);
        const std::string cmd = "cd '" + dir_.string() + "' && lhasa xqfw='" + out.string() +
                                "' '" + archive.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }

    fs::path dir_;
};

TEST_F(Lh5Oracle, JlhaMembersDecodeAsLhasaExtractsThem) {
    const auto inputs = MakeInputs();
    std::string names;
    for (const auto& [name, bytes] : inputs) {
        WriteAll(dir_ / name, bytes);
        names += " " + name;
    }
    size_t lh5 = 0, lh0 = 0;  // members decoded, members stored
    for (const char* level : {"0", "1", "2"}) {
        SCOPED_TRACE(std::string("header level ") + level);
        // "a<level>o5": add with header level <level> and method -lh5-.
        const std::string archive = std::string("level") + level + ".lzh";
        const std::string cmd = "cd '" + dir_.string() + "' && jlha a" +
                                (std::string(level) == "2" ? "" : level) + "o5 " + archive + names +
                                " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const TBytes bytes = ReadAll(dir_ / archive);
        ASSERT_EQ(bytes.at(20), std::stoi(level)) << "jlha wrote another header level";
        const fs::path extracted = ExtractWithLhasa(dir_ / archive, std::string("x") + level);
        const std::vector<TMember> members = ParseArchive(bytes);
        ASSERT_EQ(members.size(), inputs.size());
        for (const TMember& m : members) {
            SCOPED_TRACE(m.name);
            const TBytes expected = ReadAll(extracted / m.name);
            ASSERT_EQ(expected.size(), m.originalSize);
            if (m.method == "-lh0-") {
                // Stored because it did not compress; nothing to decode.
                EXPECT_TRUE(m.name == "random.bin" || m.name == "one.txt" || m.name == "three.txt");
                ++lh0;
                continue;
            }
            ASSERT_EQ(m.method, "-lh5-");
            ++lh5;
            EXPECT_TRUE(DecodeMember(m) == expected);
        }
    }
    EXPECT_GE(lh5, 3 * (inputs.size() - 3));
}

TEST_F(Lh5Oracle, HandBuiltStreamsDecodeAsLhasaDecodesThem) {
    struct TStream {
        std::string name;
        TBytes stream;  // without the 4-byte size
        size_t size;
    };
    std::vector<TStream> streams;
    auto singleBlock = [](test::TBitWriter& w, uint16_t count, unsigned symbol) {
        w.Put(count, 16);
        w.Put(0, 5), w.Put(0, 5);       // pre-tree: single symbol 0
        w.Put(0, 9), w.Put(symbol, 9);  // literal/length: single symbol
        w.Put(0, 4), w.Put(0, 4);       // position: single symbol 0 (distance 1)
    };
    // A block count of 0 means 65536 symbols here; lhasa and 7z refuse such
    // a block instead, so that case is covered by the unit tests alone.
    {
        test::TBitWriter w;
        singleBlock(w, 1, 0x41);
        singleBlock(w, 33, 509);
        streams.push_back({"runs8449.bin", w.Bytes(), 8449});
    }
    {
        // Random literals in 8 and 9 bits, then matches that cross the piece
        // boundary and reach the whole window back.
        std::vector<uint8_t> cLen(test::kLh5LiteralCodeSize, 8);
        for (size_t i = 256; i < cLen.size(); ++i) cLen[i] = 0;
        cLen[254] = cLen[255] = cLen[509] = cLen[263] = 9;
        test::TLh5Writer w;
        w.BeginBlock(8190 + 4, cLen, test::CompleteLengths(test::kLh5PositionCodeSize, {0, 13}));
        std::mt19937 rng(3);
        for (int i = 0; i < 8190; ++i) w.Literal(static_cast<uint8_t>(rng() >> 24));
        w.Match(256, 5000);
        w.Match(10, 8192);
        w.Match(256, 1);
        w.Match(10, 4097);
        const TBytes source = w.Source(0);
        streams.push_back({"window.bin", TBytes(source.begin() + 4, source.end()), 8190 + 532});
    }
    for (const TStream& s : streams) {
        SCOPED_TRACE(s.name);
        TMember m;
        m.name = s.name;
        m.method = "-lh5-";
        m.originalSize = static_cast<uint32_t>(s.size);
        m.packed = s.stream;
        const TBytes ours = DecodeMember(m);
        const fs::path archive = dir_ / (s.name + ".lzh");
        WriteAll(archive, WrapLevel0(s.name, s.stream, ours));
        const fs::path extracted = ExtractWithLhasa(archive, s.name + ".out");
        EXPECT_TRUE(ReadAll(extracted / s.name) == ours);
    }
}

}  // namespace
}  // namespace lh
