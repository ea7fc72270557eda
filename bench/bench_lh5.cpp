// DecodeBuffer and DecodeStream throughput on -lh5- members of game-like data. The members
// come from scripts/make-bench-corpus.sh (jlha-packed program code, text,
// sprites, tile maps, audio); the folder is LH5_BENCH_CORPUS, or
// build/bench-corpus in the source tree.
//
//   bench_lh5 [benchmark flags]      Google Benchmark, bytes/s of output
//   bench_lh5 --decode FILE.lzh      decodes every -lh5- member of FILE to
//                                    stdout once, for whole-process runs
//                                    beside other tools (scripts/bench-lh5-peers.sh)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/stream.h"
#include "lh5/decode/lh5_decoder.h"
#include "lzh_reader.h"

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The source block DecodeBuffer takes: the original size, then the packed bytes.
std::vector<uint8_t> SourceOf(const lh::test::TMember& m) {
    std::vector<uint8_t> source(4 + m.packed.size());
    lh::StoreU32(source.data(), m.originalSize);
    std::memcpy(source.data() + 4, m.packed.data(), m.packed.size());
    return source;
}

int DecodeToStdout(const char* path) {
    std::vector<uint8_t> archive = ReadAll(path);
    if (archive.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    for (const lh::test::TMember& m : lh::test::ParseArchive(archive, false)) {
        if (m.method != "-lh5-") continue;
        // The source block in place: the size over the last 4 header bytes,
        // as the installer has the payload in one block.
        uint8_t* source = archive.data() + m.dataOffset - 4;
        lh::StoreU32(source, m.originalSize);
        // Not zero-filled: the decoder writes every byte.
        std::unique_ptr<uint8_t[]> out(new uint8_t[m.originalSize]);
        lh::DecodeBuffer(source, out.get(), m.packedSize + 4);
        std::fwrite(out.get(), 1, m.originalSize, stdout);
    }
    return 0;
}

void BM_DecodeBuffer(benchmark::State& state, std::vector<uint8_t> source, size_t size) {
    std::vector<uint8_t> out(size);
    for (auto _ : state) {
        lh::DecodeBuffer(source.data(), out.data(), source.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    state.counters["ratio"] = static_cast<double>(source.size()) / static_cast<double>(size);
}

// The same member read from a memory stream in pieces, as the installer
// reads its payload from the file.
void BM_DecodeStream(benchmark::State& state, std::vector<uint8_t> source, size_t size) {
    std::vector<uint8_t> out(size);
    lh::TMemoryStream stream;
    stream.WriteBuffer(source.data() + 4, source.size() - 4);
    for (auto _ : state) {
        stream.SetPosition(0);
        lh::DecodeStream(stream, source.size() - 4, out.data(), size);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void RegisterCorpus() {
    const char* env = std::getenv("LH5_BENCH_CORPUS");
    const std::filesystem::path dir = env != nullptr ? env : LH_SOURCE_DIR "/build/bench-corpus";
    if (!std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "no corpus in %s: run scripts/make-bench-corpus.sh\n",
                     dir.string().c_str());
        return;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".lzh") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        for (const lh::test::TMember& m : lh::test::ParseArchive(ReadAll(file))) {
            if (m.method != "-lh5-") continue;
            benchmark::RegisterBenchmark(("DecodeBuffer/" + file.stem().string()).c_str(),
                                         BM_DecodeBuffer, SourceOf(m), size_t{m.originalSize})
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("DecodeStream/" + file.stem().string()).c_str(),
                                         BM_DecodeStream, SourceOf(m), size_t{m.originalSize})
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--decode") == 0) return DecodeToStdout(argv[2]);
    RegisterCorpus();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
