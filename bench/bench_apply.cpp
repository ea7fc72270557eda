// Applying a realistic patch, side by side in one run with xdelta3 applying a
// delta between the same files and with plainly copying the new files.
//
// The patch: one file of 40 MiB rebuilt from about 4,000 ranges of its old
// content with new bytes between them, plus 48 files of 200 KiB replaced whole.
// Every engine iteration first restores the old game files (not timed). All
// files live under the system's temporary directory, so the figures are
// page-cache speeds. Wall-clock time, since xdelta3 and cp run as processes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "build/patch_stream_writer.h"
#include "patch/file_io.h"
#include "patch/patch_engine.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBigSize = 40u << 20;
constexpr int kSmallFiles = 48;
constexpr size_t kSmallSize = 200u << 10;

void WriteFile(const fs::path& p, const std::string& s) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(s.data(), static_cast<std::streamsize>(s.size()));
}

std::string Random(size_t n, std::mt19937& rng) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

struct TNoProgress final : lh::TProgress {
    void ShowCurrentFile(const std::string&) override {}
    void ShowPercent(int) override {}
};

struct TSetup {
    fs::path root;
    fs::path pristine;             // the old game files
    fs::path game;                 // where the engine works
    fs::path newDir;               // the new files, for cp
    std::vector<uint8_t> data;     // DATA stream of the whole patch
    std::vector<uint8_t> bigOnly;  // DATA stream of the rebuilt file alone
    size_t copyRecords = 0;
    size_t records = 0;

    TSetup() {
        root = fs::temp_directory_path() / ("lhpatch-bench-" + std::to_string(::getpid()));
        pristine = root / "old";
        game = root / "game";
        newDir = root / "new";
        fs::create_directories(pristine);
        fs::create_directories(newDir);
        std::mt19937 rng(42);
        const std::string oldBig = Random(kBigSize, rng);
        WriteFile(pristine / "big.dat", oldBig);

        lh::TDataWriter whole;
        lh::TDataWriter big;
        whole.AddFile("\\big.dat", 0, true);
        big.AddFile("\\big.dat", 0, true);
        std::string newBig;
        size_t pos = 0;
        while (pos < kBigSize) {
            const size_t len = std::min<size_t>(2048 + rng() % 16384, kBigSize - pos);
            // Mostly in order, now and then from somewhere else (moved data).
            const size_t from = rng() % 10 == 0 ? rng() % (kBigSize - len) : pos;
            whole.AddCopy(static_cast<int32_t>(from), static_cast<int32_t>(len));
            big.AddCopy(static_cast<int32_t>(from), static_cast<int32_t>(len));
            newBig.append(oldBig, from, len);
            const std::string fresh = Random(rng() % 600, rng);
            whole.AddAppend(fresh);
            big.AddAppend(fresh);
            newBig += fresh;
            pos += len;
            copyRecords += 2;
        }
        WriteFile(newDir / "big.dat", newBig);
        for (int i = 0; i < kSmallFiles; ++i) {
            const std::string name = "small" + std::to_string(i) + ".dat";
            WriteFile(pristine / name, Random(kSmallSize, rng));
            const std::string fresh = Random(kSmallSize, rng);
            WriteFile(newDir / name, fresh);
            whole.AddFile("\\" + name, static_cast<int32_t>(fresh.size())).AddWrite(0, fresh);
        }
        data = whole.Bytes();
        bigOnly = big.Bytes();
        records = copyRecords + 1;
        const std::string cmd = "xdelta3 -e -f -s '" + (pristine / "big.dat").string() + "' '" +
                                (newDir / "big.dat").string() + "' '" +
                                (root / "big.xdelta").string() + "'";
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "xdelta3 -e failed\n");
    }
    ~TSetup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void RestoreGame() const {
        std::error_code ec;
        fs::remove_all(game, ec);
        fs::copy(pristine, game, fs::copy_options::recursive);
    }
};

const TSetup& Setup() {
    static const TSetup setup;
    return setup;
}

void Apply(benchmark::State& state, const std::vector<uint8_t>& data) {
    const TSetup& s = Setup();
    TNoProgress progress;
    for (auto _ : state) {
        state.PauseTiming();
        s.RestoreGame();
        state.ResumeTiming();
        const lh::TPatchResult r =
            lh::ApplyData(data.data(), data.size(), s.game.string(), progress);
        if (r.outcome != lh::TPatchOutcome::Success) state.SkipWithError(r.failure.what.c_str());
    }
}

void BM_EngineRebuild40MiB(benchmark::State& state) {
    Apply(state, Setup().bigOnly);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBigSize));
}

void BM_Xdelta3Rebuild40MiB(benchmark::State& state) {
    const TSetup& s = Setup();
    const std::string cmd = "xdelta3 -d -f -s '" + (s.pristine / "big.dat").string() + "' '" +
                            (s.root / "big.xdelta").string() + "' '" +
                            (s.root / "xdelta-out.dat").string() + "'";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("xdelta3 -d failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBigSize));
}

void BM_EngineWholePatch(benchmark::State& state) {
    Apply(state, Setup().data);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(kBigSize + kSmallFiles * kSmallSize));
}

void BM_CopyNewFiles(benchmark::State& state) {
    const TSetup& s = Setup();
    const std::string cmd =
        "cp -f '" + s.newDir.string() + "'/* '" + (s.root / "copy").string() + "'/";
    fs::create_directories(s.root / "copy");
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(kBigSize + kSmallFiles * kSmallSize));
}

// What the engine's one open and close per record costs on its own: the
// same number of opens of the target as the rebuild has records.
void BM_OpenClosePerRecord(benchmark::State& state) {
    const TSetup& s = Setup();
    s.RestoreGame();
    const std::string target = (s.game / "big.dat").string();
    for (auto _ : state) {
        for (size_t i = 0; i < s.copyRecords; ++i) {
            lh::TFileStream f(target, lh::TFileAccess::Write, lh::TFileShare::None,
                              lh::TFileCreate::OpenExisting);
            f.Seek(0, lh::TSeekOrigin::End);
            f.Close();
        }
    }
    state.counters["opens"] = static_cast<double>(s.copyRecords);
}

// Making the directories of a deep name level by level, outermost first, as
// the engine does for a file record: each level costs the file layer a step
// from the one before, so the whole grows with the name's length, not with
// its square. Beyond the names a payload may hold (257 bytes), to show the
// growth; the levels are removed again outside the timing.
void BM_ForceDirsDeep(benchmark::State& state) {
    const auto levels = static_cast<size_t>(state.range(0));
    const fs::path root = fs::temp_directory_path() / "lhpatch-bench-forcedirs";
    fs::remove_all(root);
    fs::create_directories(root);
    std::string dir = root.string();
    for (size_t i = 0; i < levels; ++i) dir += "\\a";
    dir += "\\";
    for (auto _ : state) {
        lh::ForceDirs(dir);
        state.PauseTiming();
        if (!fs::is_directory(root / "a")) state.SkipWithError("no directory made");
        fs::remove_all(root / "a");
        state.ResumeTiming();
    }
    fs::remove_all(root);
    state.counters["levels"] = static_cast<double>(levels);
}

}  // namespace

BENCHMARK(BM_ForceDirsDeep)
    ->Arg(100)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_EngineRebuild40MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_Xdelta3Rebuild40MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_EngineWholePatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_CopyNewFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);
BENCHMARK(BM_OpenClosePerRecord)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

BENCHMARK_MAIN();
