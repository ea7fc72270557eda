// Throughput and size of the LH5 encoder on the game-data corpus made by
// scripts/make-game-corpus.sh (LH_GAME_CORPUS, default build/game-corpus), one
// benchmark per file class and level; synthetic data when there is no corpus.
//
// `bench_lh5_encode --compress LEVEL THREADS DIR` instead encodes every file of
// DIR on its own and prints one line: files, input bytes, output bytes,
// seconds. scripts/bench-lh5-encode.sh uses it side by side with the peers.
// `bench_lh5_encode --stream LEVEL THREADS BUDGET_MIB DIR` does the same
// through TLh5StreamEncoder, reading each file in 64 KiB pieces, so that the
// process's peak memory is the encoder's own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lh5/encode/lh5_encoder.h"

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty vector, not an error.
TBytes ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return TBytes((std::istreambuf_iterator<char>(f)), {});
}

// Sorted because directory iteration has no set order, and LoadClass keeps only the first files.
// Subdirectories are not entered.
std::vector<fs::path> FilesOf(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Any word other than "fast" selects the optimal level, misspellings included.
lh::TLh5Level ParseLevel(const std::string& s) {
    return s == "fast" ? lh::TLh5Level::kFast : lh::TLh5Level::kOptimal;
}

// Each file is read before its clock starts, so the seconds cover encoding alone, summed over the
// files.
int CompressDir(const std::string& level, const std::string& threads, const fs::path& dir) {
    lh::TLh5Options options{ParseLevel(level), static_cast<unsigned>(std::stoul(threads))};
    size_t in = 0;
    size_t out = 0;
    double seconds = 0;
    std::vector<fs::path> files = FilesOf(dir);
    for (const fs::path& p : files) {
        TBytes data = ReadFile(p);
        auto t0 = std::chrono::steady_clock::now();
        size_t packed = lh::EncodeLh5(data.data(), data.size(), options).size();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        in += data.size();
        out += packed;
    }
    std::printf("%zu %zu %zu %.3f\n", files.size(), in, out, seconds);
    return 0;
}

// Unlike in CompressDir, the clock runs while the file is being read, so these seconds include the
// input and are not directly comparable with that mode's.
int StreamDir(const std::string& level, const std::string& threads, const std::string& budgetMib,
              const fs::path& dir) {
    // The shift turns MiB into bytes: a budget of 64 becomes 67,108,864.
    lh::TLh5Options options{ParseLevel(level), static_cast<unsigned>(std::stoul(threads)),
                            static_cast<size_t>(std::stoull(budgetMib)) << 20};
    size_t in = 0;
    size_t out = 0;
    double seconds = 0;
    std::vector<fs::path> files = FilesOf(dir);
    std::vector<char> piece(size_t{64} << 10);
    for (const fs::path& p : files) {
        std::ifstream f(p, std::ios::binary);
        // The encoder is told the whole length before it gets the first byte.
        uint64_t size = fs::file_size(p);
        auto t0 = std::chrono::steady_clock::now();
        // The sink counts the packed bytes and drops them, so the output adds nothing to peak
        // memory.
        lh::TLh5StreamEncoder enc(
            size, [&](const uint8_t*, size_t n) { out += n; }, options);
        // The last, short read fails yet still delivers bytes, which the gcount test lets through.
        // A file of 150,000 bytes arrives as 65,536, 65,536 and 18,928; the next read gives 0 and
        // ends the loop. An empty file never reaches Write.
        while (f.read(piece.data(), static_cast<std::streamsize>(piece.size())) || f.gcount() > 0) {
            enc.Write(reinterpret_cast<const uint8_t*>(piece.data()),
                      static_cast<size_t>(f.gcount()));
        }
        enc.Finish();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        in += size;
    }
    std::printf("%zu %zu %zu %.3f\n", files.size(), in, out, seconds);
    return 0;
}

// The first 16 MB of a class, as separate files.
std::vector<TBytes> LoadClass(const fs::path& dir) {
    std::vector<TBytes> files;
    size_t total = 0;
    for (const fs::path& p : FilesOf(dir)) {
        // Tested before each file, and files are never cut, so the total can pass the limit: of
        // three 10 MiB files, two are loaded, 20 MiB in all.
        if (total >= (size_t{16} << 20)) break;
        files.push_back(ReadFile(p));
        total += files.back().size();
    }
    return files;
}

// Gives one file of 4 MiB, either repeated words that pack well or random bytes with next to
// nothing to match.
std::vector<TBytes> Synthetic(bool text) {
    std::mt19937 rng(1);
    TBytes d(size_t{4} << 20);
    static const char kWords[][8] = {"file ", "patch ", "data ", "the ", "game ", "of "};
    for (size_t i = 0; i < d.size();) {
        if (text) {
            // The bound on i cuts the last word short where the buffer ends.
            for (const char* w = kWords[rng() % 6]; *w != 0 && i < d.size(); ++w) {
                d[i++] = static_cast<uint8_t>(*w);
            }
        } else {
            d[i++] = static_cast<uint8_t>(rng());
        }
    }
    return {d};
}

// The files come by pointer and are not copied, so they must outlive the benchmark run.
void EncodeFiles(benchmark::State& state, const std::vector<TBytes>* files, lh::TLh5Level level,
                 unsigned threads) {
    size_t in = 0;
    size_t out = 0;
    // The totals restart in each iteration and so describe one pass; the byte count below
    // multiplies that by the iterations.
    for (auto _ : state) {
        in = 0;
        out = 0;
        for (const TBytes& f : *files) {
            TBytes packed = lh::EncodeLh5(f.data(), f.size(), {level, threads});
            benchmark::DoNotOptimize(packed.data());
            in += f.size();
            out += packed.size();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in));
    // The test avoids dividing by zero when a class holds no bytes.
    state.counters["ratio"] = in != 0 ? static_cast<double>(out) / static_cast<double>(in) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--compress") {
        return CompressDir(argv[2], argv[3], argv[4]);
    }
    if (argc == 6 && std::string(argv[1]) == "--stream") {
        return StreamDir(argv[2], argv[3], argv[4], argv[5]);
    }
    const char* env = std::getenv("LH_GAME_CORPUS");
    fs::path corpus =
        env != nullptr ? fs::path(env) : fs::path(LH_SOURCE_DIR) / "build/game-corpus";
    // Filled completely before the registration loop takes addresses into it, since later growth
    // would move the elements. It must then stay unchanged until the benchmarks have run.
    static std::vector<std::pair<std::string, std::vector<TBytes>>> sets;
    for (const char* c : {"archive", "bitmap", "audio", "text", "exe", "packed"}) {
        // A class without a folder is skipped; synthetic data steps in only when no class was
        // found at all.
        if (fs::is_directory(corpus / c)) sets.emplace_back(c, LoadClass(corpus / c));
    }
    if (sets.empty()) {
        sets.emplace_back("synthetic_text", Synthetic(true));
        sets.emplace_back("synthetic_random", Synthetic(false));
    }
    // Bound by reference, because the address of files is handed on and a copy would be gone after
    // the loop step.
    for (const auto& [name, files] : sets) {
        for (auto [levelName, level] : {std::pair{"fast", lh::TLh5Level::kFast},
                                        std::pair{"optimal", lh::TLh5Level::kOptimal}}) {
            // A count of 0 is the run labelled "allthreads".
            for (unsigned threads : {1u, 0u}) {
                std::string bm = "EncodeLh5/" + name + "/" + levelName +
                                 (threads == 1 ? "/1thread" : "/allthreads");
                // Real time is used because the main thread's CPU time would leave out work done
                // on other threads.
                benchmark::RegisterBenchmark(bm.c_str(), EncodeFiles, &files, level, threads)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->MinTime(0.5);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
