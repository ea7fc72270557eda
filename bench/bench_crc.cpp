// CRC-32: CrcUpdate (and its portable path) against zlib's crc32 over the same buffers, in one run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "patch/crc.h"

namespace {

std::vector<uint8_t> Buffer(size_t n) {
    std::vector<uint8_t> b(n);
    uint32_t x = 12345;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

void BM_CrcUpdate(benchmark::State& state) {
    const auto buf = Buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(lh::CrcUpdate(0xFFFFFFFFu, buf.data(), buf.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The path of processors without carry-less multiplication.
void BM_CrcUpdatePortable(benchmark::State& state) {
    const auto buf = Buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(lh::CrcUpdatePortable(0xFFFFFFFFu, buf.data(), buf.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
    const auto buf = Buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, buf.data(), static_cast<uInt>(buf.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// 64 bytes, then the sizes the portable path is held to zlib's speed at; 256 KiB is one
// FileCrc32 block.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {64, 4096, 65536, 262144, 1 << 20, 16 << 20}) b->Arg(size);
}

}  // namespace

BENCHMARK(BM_CrcUpdate)->Apply(Sizes);
BENCHMARK(BM_CrcUpdatePortable)->Apply(Sizes);
BENCHMARK(BM_ZlibCrc32)->Apply(Sizes);

BENCHMARK_MAIN();
