#include "lh5/encode/lh5_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "lh5/decode/lh5_decoder.h"
#include "lzh_writer.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lh {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

struct TCase {
    std::string name;
    TBytes data;
};

TBytes RandomBytes(size_t n, unsigned alphabet, uint32_t seed) {
    std::mt19937 rng(seed);
    TBytes out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng() % alphabet);
    return out;
}

// Words drawn from a small vocabulary: the matches and literals of ordinary text.
TBytes Text(size_t n, uint32_t seed) {
    static const char* const kWords[] = {"the ",     "patch ", "window ", "file ",    "game ",
                                         "install ", "of ",    "and ",    "version ", "data\r\n",
                                         "Soubor ",  "hra ",   "je ",     "CRC ",     "stream "};
    std::mt19937 rng(seed);
    TBytes out;
    while (out.size() < n) {
        const char* w = kWords[rng() % std::size(kWords)];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    }
    out.resize(n);
    return out;
}

// Random bytes, then a 4-byte copy from every distance 1..8192 in turn: each
// copy is a match whose nearest source lies exactly that far back.
TBytes AllDistances() {
    TBytes out = RandomBytes(8192, 256, 7);
    std::mt19937 rng(8);
    for (size_t d = 1; d <= 8192; ++d) {
        for (int k = 0; k < 4; ++k) out.push_back(out[out.size() - d]);
        out.push_back(static_cast<uint8_t>(rng()));  // breaks the copy from running on
    }
    return out;
}

// One 300-byte random block repeated: matches far longer than the longest
// length, which must be cut into several.
TBytes LongMatches() {
    TBytes block = RandomBytes(300, 256, 9);
    TBytes out;
    for (int i = 0; i < 200; ++i) out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"one_byte", {0x41}});
    cases.push_back({"two_bytes", {0x00, 0xFF}});
    cases.push_back({"run_of_one_byte", TBytes(100000, 0x41)});
    cases.push_back({"text", Text(200000, 1)});
    cases.push_back({"random", RandomBytes(100000, 256, 2)});
    // Few distinct bytes, rarely repeating in long strings: far more than
    // 65535 symbols, so several blocks.
    cases.push_back({"many_symbols", RandomBytes(300000, 5, 3)});
    cases.push_back({"long_matches", LongMatches()});
    cases.push_back({"all_distances", AllDistances()});
    for (size_t n : {8191u, 8192u, 8193u, 16384u, 16385u}) {
        TBytes d = Text(n, static_cast<uint32_t>(n));
        // A run across the piece boundary, so that a match is cut there.
        for (size_t i = 8000; i < 8400 && i < n; ++i) d[i] = 'x';
        cases.push_back({"size_" + std::to_string(n), d});
    }
    return cases;
}

std::string LevelName(TLh5Level level) { return level == TLh5Level::kFast ? "fast" : "optimal"; }

std::string LevelParamName(const ::testing::TestParamInfo<TLh5Level>& p) {
    return LevelName(p.param);
}

TEST(Lh5Encoder, ThreeEqualBytesGiveTheSingleSymbolBlock) {
    // One block of three symbols whose three codes all have one symbol: every
    // symbol takes no bits.
    const uint8_t data[] = {0x41, 0x41, 0x41};
    const TBytes expected = {0x03, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x04, 0x10, 0x00};
    for (TLh5Level level : {TLh5Level::kFast, TLh5Level::kOptimal}) {
        EXPECT_EQ(EncodeLh5SourceBlock(data, 3, {level}), expected) << LevelName(level);
    }
}

TEST(Lh5Encoder, EmptyInputGivesEmptyStream) {
    EXPECT_TRUE(EncodeLh5(nullptr, 0).empty());
    EXPECT_EQ(EncodeLh5SourceBlock(nullptr, 0), TBytes(4, 0));
}

TEST(Lh5Encoder, RejectsSizesBeyondTheSignedSizeField) {
    const uint8_t byte = 0;
    EXPECT_THROW(EncodeLh5(&byte, size_t{0x80000000u}), std::length_error);
}

TEST(Lh5Encoder, CompressesRedundantDataAndOptimalBeatsFast) {
    TBytes text = Text(200000, 5);
    size_t fast = EncodeLh5(text.data(), text.size(), {TLh5Level::kFast}).size();
    size_t optimal = EncodeLh5(text.data(), text.size(), {TLh5Level::kOptimal}).size();
    EXPECT_LT(fast, text.size() / 3);
    EXPECT_LE(optimal, fast);
    // A long run costs a few bits per 256 bytes.
    TBytes run(1000000, 0);
    EXPECT_LT(EncodeLh5(run.data(), run.size()).size(), 2000u);
    // Random bytes grow by little more than the code tables.
    TBytes random = RandomBytes(100000, 256, 6);
    EXPECT_LT(EncodeLh5(random.data(), random.size()).size(), random.size() + random.size() / 50);
}

class Lh5RoundTripTest : public ::testing::TestWithParam<TLh5Level> {};

TEST_P(Lh5RoundTripTest, DecodeBufferGivesTheInputBack) {
    for (const TCase& c : Cases()) {
        // Exactly sized, so that a read past the stream's end trips the sanitizer.
        TBytes source = EncodeLh5SourceBlock(c.data.data(), c.data.size(), {GetParam()});
        TBytes out(c.data.size() + 1, 0xEE);
        ASSERT_NO_THROW(DecodeBuffer(source.data(), out.data(), source.size())) << c.name;
        EXPECT_EQ(out.back(), 0xEE) << c.name << ": wrote past the size";
        out.pop_back();
        EXPECT_TRUE(out == c.data) << c.name;
        // The last byte holds needed bits, padded with zero bits and nothing
        // behind it: without it the decoder finds the stream cut short.
        if (source.size() > 4) {
            EXPECT_THROW(DecodeBuffer(source.data(), out.data(), source.size() - 1), ECorruptFile)
                << c.name;
        }
    }
}

TEST_P(Lh5RoundTripTest, OutputDoesNotDependOnTheThreadCount) {
    // More than two parse jobs.
    TBytes data = Text(1200000, 11);
    for (size_t i = 0; i < data.size(); i += 977) data[i] = static_cast<uint8_t>(i);
    TBytes one = EncodeLh5(data.data(), data.size(), {GetParam(), 1});
    TBytes three = EncodeLh5(data.data(), data.size(), {GetParam(), 3});
    EXPECT_TRUE(one == three);
    TBytes source = EncodeLh5SourceBlock(data.data(), data.size(), {GetParam(), 3});
    TBytes out(data.size());
    DecodeBuffer(source.data(), out.data(), source.size());
    EXPECT_TRUE(out == data);
}

INSTANTIATE_TEST_SUITE_P(Levels, Lh5RoundTripTest,
                         ::testing::Values(TLh5Level::kFast, TLh5Level::kOptimal), LevelParamName);

// Input of several parse jobs (512 KiB each): text with a byte changed now
// and then, so that matches cross the job edges.
TBytes JobSpanningText(size_t n) {
    TBytes data = Text(n, 12);
    for (size_t i = 0; i < data.size(); i += 1231) data[i] = static_cast<uint8_t>(i >> 3);
    return data;
}

TBytes StreamEncode(const TBytes& data, size_t piece, const TLh5Options& options) {
    TBytes out;
    TLh5StreamEncoder enc(
        data.size(), [&](const uint8_t* p, size_t n) { out.insert(out.end(), p, p + n); }, options);
    for (size_t pos = 0; pos < data.size(); pos += piece) {
        enc.Write(data.data() + pos, std::min(piece, data.size() - pos));
    }
    enc.Finish();
    return out;
}

TEST(Lh5StreamEncoder, GivesEncodeLh5sBytesHoweverTheInputIsCut) {
    constexpr size_t kJob = size_t{1} << 19;
    const TBytes whole = JobSpanningText(6 * kJob + 77);
    struct TStreamCase {
        size_t size;
        size_t piece;
        unsigned threads;
        size_t budget;
        TLh5Level level;
    };
    const TStreamCase cases[] = {
        {0, 1, 1, 0, TLh5Level::kFast},
        {5, 1, 1, 0, TLh5Level::kOptimal},
        {kJob - 1, 4097, 2, 0, TLh5Level::kFast},
        {kJob, kJob, 1, 0, TLh5Level::kFast},
        {kJob + 1, 1, 2, 1, TLh5Level::kFast},
        {2 * kJob, kJob, 3, 0, TLh5Level::kFast},
        {2 * kJob + 1000, 7, 1, 1, TLh5Level::kFast},
        {2 * kJob + 1000, 4097, 2, 0, TLh5Level::kFast},
        {2 * kJob + 1000, kJob, 2, 1, TLh5Level::kFast},
        {2 * kJob + 1000, 65536, 4, 75u << 20, TLh5Level::kFast},  // two jobs at once
        {2 * kJob + 1000, 3 * kJob, 2, 0, TLh5Level::kFast},
        // More jobs than are held at once: slots taken again while other
        // jobs are being coded.
        {whole.size(), 65537, 2, 0, TLh5Level::kFast},
        {whole.size(), whole.size(), 3, 0, TLh5Level::kFast},
        {whole.size(), 1000, 2, 75u << 20, TLh5Level::kFast},
        {kJob + 5000, 100003, 2, 1, TLh5Level::kOptimal},
        {kJob + 5000, 3 * kJob, 2, 0, TLh5Level::kOptimal},
    };
    std::map<std::pair<size_t, TLh5Level>, TBytes> encoded;
    for (const TStreamCase& c : cases) {
        const TBytes data(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(c.size));
        TLh5Options options{c.level, c.threads, c.budget};
        const std::string where = "size " + std::to_string(c.size) + ", pieces of " +
                                  std::to_string(c.piece) + ", " + std::to_string(c.threads) +
                                  " threads, budget " + std::to_string(c.budget) + ", " +
                                  LevelName(c.level);
        auto [it, fresh] = encoded.try_emplace({c.size, c.level});
        if (fresh) it->second = EncodeLh5(data.data(), data.size(), {c.level, 1});
        const TBytes& expected = it->second;
        const TBytes got = StreamEncode(data, c.piece, options);
        ASSERT_TRUE(got == expected)
            << where << ": " << got.size() << " bytes instead of " << expected.size();
        TBytes source(4);
        StoreU32(source.data(), static_cast<uint32_t>(data.size()));
        source.insert(source.end(), got.begin(), got.end());
        TBytes out(data.size());
        ASSERT_NO_THROW(DecodeBuffer(source.data(), out.data(), source.size())) << where;
        EXPECT_TRUE(out == data) << where;
    }
}

TEST(Lh5StreamEncoder, HandsOutputOnBeforeTheInputEnds) {
    // One job at a time: by the last piece, the first jobs' bytes are out.
    const TBytes data = JobSpanningText(3 * (size_t{1} << 19));
    size_t received = 0;
    TLh5StreamEncoder enc(data.size(), [&](const uint8_t*, size_t n) { received += n; },
                          {TLh5Level::kFast, 1, 1});
    enc.Write(data.data(), data.size() - 1);
    EXPECT_GT(received, 0u);
    enc.Write(data.data() + data.size() - 1, 1);
    enc.Finish();
    EXPECT_EQ(received, EncodeLh5(data.data(), data.size(), {TLh5Level::kFast}).size());
}

TEST(Lh5Encoder, PieceSizesAddUpToTheWholeStream) {
    // A piece at a job's place is coded as that job: the pieces' sizes add
    // up to the whole stream's, give or take the last byte of each.
    constexpr size_t kJob = size_t{1} << 19;
    const TBytes data = JobSpanningText(3 * kJob + 5000);
    for (const TLh5Level level : {TLh5Level::kFast, TLh5Level::kOptimal}) {
        const size_t whole = EncodeLh5(data.data(), data.size(), {level, 2}).size();
        size_t sum = 0;
        for (size_t begin = 0; begin < data.size(); begin += kJob) {
            sum +=
                EncodedLh5PieceSize(data.data(), begin, std::min(data.size(), begin + kJob), level);
        }
        EXPECT_GE(sum, whole) << LevelName(level);
        EXPECT_LE(sum, whole + 4) << LevelName(level);
    }
    EXPECT_EQ(EncodedLh5PieceSize(data.data(), 100, 100), 0u);
    EXPECT_THROW(EncodedLh5PieceSize(data.data(), 0, kJob + 1), std::invalid_argument);
}

TEST(Lh5StreamEncoder, ASinkThatThrowsLeavesNoThreadBehind) {
    // The first bytes out fail while later jobs are being coded on other
    // threads: the error comes out of Write, and the encoder is destroyed
    // cleanly with jobs still queued.
    const TBytes data = JobSpanningText(8 * (size_t{1} << 19));
    struct EFull {};
    for (const unsigned threads : {1u, 3u}) {
        TLh5StreamEncoder enc(data.size(), [](const uint8_t*, size_t) { throw EFull{}; },
                              {TLh5Level::kFast, threads});
        EXPECT_THROW(enc.Write(data.data(), data.size()), EFull) << threads << " threads";
    }
}

TEST(Lh5StreamEncoder, RejectsMisuse) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    auto ignore = [](const uint8_t*, size_t) {};
    {
        TLh5StreamEncoder enc(3, ignore);
        enc.Write(bytes, 2);
        EXPECT_THROW(enc.Write(bytes, 2), std::logic_error);  // past the size
        EXPECT_THROW(enc.Finish(), std::logic_error);         // one byte short
        enc.Write(bytes, 1);
        enc.Finish();
        EXPECT_THROW(enc.Write(bytes, 0), std::logic_error);
        EXPECT_THROW(enc.Finish(), std::logic_error);
    }
    EXPECT_THROW(TLh5StreamEncoder(uint64_t{1} << 31, ignore), std::length_error);
}

TEST(Lzh, Crc16ArcCheckValue) {
    const char* s = "123456789";
    EXPECT_EQ(Crc16Arc(0, reinterpret_cast<const uint8_t*>(s), 9), 0xBB3D);
    EXPECT_EQ(Crc16Arc(0x1234, nullptr, 0), 0x1234);
}

TEST(Lzh, RejectsMembersItCannotDescribe) {
    TLzhMember longName;
    longName.name = std::string(234, 'a');
    EXPECT_THROW(BuildLzhArchive({longName}), std::invalid_argument);
    TLzhMember badMethod;
    badMethod.name = "a";
    badMethod.method = "-lh5";
    EXPECT_THROW(BuildLzhArchive({badMethod}), std::invalid_argument);
}

#ifndef _WIN32
// Round trips through other LHA readers: every case of one level goes into one
// archive, which the tool extracts into a fresh folder.
class Lh5OracleTest : public ::testing::TestWithParam<TLh5Level> {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("lh5_oracle_" + LevelName(GetParam()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        cases_ = Cases();
        std::vector<TLzhMember> members;
        for (const TCase& c : cases_) {
            TLzhMember m;
            m.name = c.name + ".bin";
            m.packed = EncodeLh5(c.data.data(), c.data.size(), {GetParam()});
            m.originalSize = static_cast<uint32_t>(c.data.size());
            m.crc16 = Crc16Arc(0, c.data.data(), c.data.size());
            members.push_back(std::move(m));
        }
        TBytes archive = BuildLzhArchive(members);
        std::ofstream(dir_ / "cases.lzh", std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()),
                   static_cast<std::streamsize>(archive.size()));
    }

    void TearDown() override { fs::remove_all(dir_); }

    static bool HaveTool(const char* name) {
        return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
    }

    void ExpectExtracted(const fs::path& out) {
        for (const TCase& c : cases_) {
            std::ifstream f(out / (c.name + ".bin"), std::ios::binary);
            ASSERT_TRUE(f) << c.name << " not extracted";
            TBytes got((std::istreambuf_iterator<char>(f)), {});
            EXPECT_TRUE(got == c.data)
                << c.name << ": " << got.size() << " bytes instead of " << c.data.size();
        }
    }

    fs::path dir_;
    std::vector<TCase> cases_;
};

TEST_P(Lh5OracleTest, Lhasa) {
    if (!HaveTool("lhasa")) GTEST_SKIP() << "lhasa not installed";
    fs::path out = dir_ / "lhasa";
    fs::create_directories(out);
    std::string cmd = "cd '" + out.string() + "' && lhasa xqf ../cases.lzh >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ExpectExtracted(out);
}

TEST_P(Lh5OracleTest, SevenZip) {
    if (!HaveTool("7z")) GTEST_SKIP() << "7z not installed";
    fs::path out = dir_ / "7z";
    std::string cmd = "7z x -y -bd '-o" + out.string() + "' '" + (dir_ / "cases.lzh").string() +
                      "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ExpectExtracted(out);
}

INSTANTIATE_TEST_SUITE_P(Levels, Lh5OracleTest,
                         ::testing::Values(TLh5Level::kFast, TLh5Level::kOptimal), LevelParamName);
#endif

}  // namespace
}  // namespace lh
