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

}  // namespace

BENCHMARK(BM_CrcUpdate)->Arg(64)->Arg(4096)->Arg(262144)->Arg(16 << 20);
BENCHMARK(BM_CrcUpdatePortable)->Arg(64)->Arg(4096)->Arg(262144)->Arg(16 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(4096)->Arg(262144)->Arg(16 << 20);

BENCHMARK_MAIN();
