// The builder's piecewise file access: block-at-a-time comparison and
// checksum, the block cache, the buffered sink and the mapped file, each
// across the sizes where a block ends.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "build/build_files.h"
#include "build/tree_diff.h"
#include "patch/crc.h"
#include "temp_dir.h"
#include "toolbase/installer_file.h"

namespace lh::tool {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

TBytes RandomBytes(std::mt19937& rng, size_t size) {
    TBytes out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

void Put(const fs::path& path, const TBytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

constexpr size_t kBlock = size_t{1} << 18;  // the passes' block

TEST(BuildFiles, ComparisonAndChecksumSeeEveryByte) {
    test::TTempDir dir;
    const fs::path a = fs::path(dir.Path()) / "a", b = fs::path(dir.Path()) / "b";
    std::mt19937 rng(3);
    for (const size_t size :
         {size_t{0}, size_t{1}, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 7}) {
        const TBytes data = RandomBytes(rng, size);
        Put(a, data);
        Put(b, data);
        EXPECT_TRUE(SameFileContent(a, b)) << size;
        EXPECT_EQ(FileCrc32Of(a), Crc32Of(data)) << size;
        TBytes longer = data;
        longer.push_back(0);
        Put(b, longer);
        EXPECT_FALSE(SameFileContent(a, b)) << size;
        if (size == 0) continue;
        for (const size_t at : {size_t{0}, size / 2, size - 1}) {
            TBytes other = data;
            other[at] ^= 0x40;
            Put(b, other);
            EXPECT_FALSE(SameFileContent(a, b)) << size << " at " << at;
        }
    }
    EXPECT_THROW(FileCrc32Of(fs::path(dir.Path()) / "missing"), EToolError);
}

TEST(BuildFiles, CacheSinkAndMapGiveTheFileBack) {
    test::TTempDir dir;
    const fs::path path = fs::path(dir.Path()) / "f";
    std::mt19937 rng(4);
    const TBytes data = RandomBytes(rng, 3 * kBlock + 100);

    // Written in pieces around the sink's buffer size, one larger than it.
    {
        TFileSink sink(path);
        size_t at = 0;
        for (const size_t n : {size_t{1}, size_t{65535}, size_t{2}, size_t{300000}, size_t{3}}) {
            sink.Write(data.data() + at, n);
            at += n;
        }
        sink.Write(data.data() + at, data.size() - at);
        sink.Close();
        EXPECT_EQ(sink.Written(), data.size());
    }
    EXPECT_EQ(ReadWholeFile(path), data);

    // Reads of every length at block edges through a cache of two tiny blocks.
    TCachedFile cached(path, 7, 2);
    EXPECT_EQ(cached.Size(), data.size());
    for (int i = 0; i < 300; ++i) {
        const size_t at = rng() % data.size();
        const size_t n = std::min<size_t>(rng() % 40, data.size() - at);
        TBytes got(n);
        cached.Read(at, got.data(), n);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), data.begin() + static_cast<ptrdiff_t>(at)))
            << at << " " << n;
    }
    TBytes none(1);
    EXPECT_THROW(cached.Read(data.size(), none.data(), 1), EToolError);

    // Pages let go are read in again.
    const TMappedFile mapped(path);
    ASSERT_EQ(mapped.Bytes().size(), data.size());
    mapped.Release(data.size() / 2);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), mapped.Bytes().begin()));
}

#if !defined(_WIN32)
// A file cut short under its mapping ends the build with its name and the
// failure code, and the temporary files go with it, instead of a bus error.
TEST(BuildFilesDeathTest, AFileCutShortUnderItsMappingIsReported) {
    test::TTempDir dir;
    const fs::path path = fs::path(dir.Path()) / "cut.bin";
    const fs::path temp = fs::path(dir.Path()) / "setup.exe.lhpatch-tmp";
    Put(path, TBytes(3 * 65536, 7));
    Put(temp, TBytes(10, 1));
    EXPECT_EXIT(
        {
            const TRemoveOnExit removeTemp(temp);
            const TMappedFile mapped(path);
            fs::resize_file(path, 0);
            volatile uint8_t sink = mapped.Bytes()[2 * 65536];
            (void)sink;
        },
        ::testing::ExitedWithCode(1), "'.*cut\\.bin' was cut short while it was read");
    EXPECT_FALSE(fs::exists(temp));
}
#endif

}  // namespace
}  // namespace lh::tool
