// Writes the damaged and hostile installers that docs/benchmarks.md measures
// lhpatch's time and peak memory on ("Bounded by what is there"): each holds
// streams whose declared sizes or counts could make a reader allocate far
// more than the payload's bytes. Not a benchmark itself: the figures come
// from whole-process runs of lhpatch on these files.
//
//   hostile_installers OUTDIR
//
// crc-zeros.exe     a CRC stream of 100 MiB of zero bytes (ten bytes an
//                   entry, each with an empty name), compressed
// skip-records.exe  one file record, then 64 MiB of 2-byte skipped records,
//                   compressed
// copy-records.exe  a rebuild of \a, then 64 MiB of 10-byte copy records of
//                   one byte, compressed (apply it to a game with a file \a)
// deep-name.exe     one file record whose name has 2,000 levels (4 KB)
// long-name.exe     one file record whose name is 32,767 bytes
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "build/container_writer.h"
#include "build/patch_stream_writer.h"
#include "lh5/encode/lh5_encoder.h"
#include "payload_builder.h"

namespace {

using lh::tool::TContainerEntry;

void Write(const std::string& path, const std::vector<TContainerEntry>& entries, bool compress) {
    const std::vector<uint8_t> container = lh::tool::WriteContainer(entries);
    std::vector<uint8_t> payload;
    if (compress) {
        lh::TLh5Options options;
        options.level = lh::TLh5Level::kFast;
        payload = lh::tool::WriteCompressedPayload(
            container.size(), lh::EncodeLh5(container.data(), container.size(), options));
    } else {
        payload = lh::tool::WriteStoredPayload(container);
    }
    const auto image =
        lh::test::Concat(lh::test::BuildPeImage(lh::test::ConsecutiveSections(0x80, 3)), payload);
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
    std::printf("%s: %zu bytes, container %zu bytes\n", path.c_str(), image.size(),
                container.size());
}

std::vector<uint8_t> Head() { return {1, 2, 3}; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hostile_installers OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    constexpr size_t kMiB = 1u << 20;

    Write(dir + "/crc-zeros.exe",
          {{"HEAD", Head()},
           {"CRC", std::vector<uint8_t>(100 * kMiB, 0)},
           {"DATA", lh::TDataWriter().AddFile("\\a", 0).Bytes()}},
          true);

    // Tag -3, a skipped record: FD FF little-endian.
    std::vector<uint8_t> skipRecords(64 * kMiB);
    for (size_t i = 0; i < skipRecords.size(); i += 2) {
        skipRecords[i] = 0xFD;
        skipRecords[i + 1] = 0xFF;
    }
    const std::vector<uint8_t> skipBytes =
        lh::TDataWriter().AddFile("\\a", 0).AddRaw(skipRecords).Bytes();
    Write(dir + "/skip-records.exe", {{"HEAD", Head()}, {"DATA", skipBytes}}, true);

    lh::TDataWriter copies;
    copies.AddFile("\\a", 0, true);
    for (size_t n = 0; n < 64 * kMiB / 10; ++n) copies.AddCopy(0, 1);
    Write(dir + "/copy-records.exe", {{"HEAD", Head()}, {"DATA", copies.Bytes()}}, true);

    std::string deep;
    for (int i = 0; i < 2000; ++i) deep += "\\a";
    Write(dir + "/deep-name.exe",
          {{"HEAD", Head()}, {"DATA", lh::TDataWriter().AddFile(deep, 0).Bytes()}}, false);

    std::string longName = "\\";
    while (longName.size() < 32767) longName += longName.size() % 2 == 0 ? "\\" : "a";
    if (longName.back() == '\\') longName.back() = 'a';
    Write(dir + "/long-name.exe",
          {{"HEAD", Head()}, {"DATA", lh::TDataWriter().AddFile(longName, 0).Bytes()}}, false);
    return 0;
}
