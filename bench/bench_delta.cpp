// The delta builder on localisation-style content: a resource file of short
// texts behind record headers with running offsets, where most texts are
// replaced by others of different lengths, a block is deleted, another
// inserted, and an embedded picture replaced. Compares the two matchers by
// time and by the size of the records they produce (raw, and estimated
// after compression), reported as counters.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "build/delta.h"

namespace {

using TBytes = std::vector<uint8_t>;

// Builds 3 to 15 words, each followed by a space, then a full stop. Every draw advances the
// caller's generator, so the order of calls decides all later texts. The word list must not be
// empty, since size() - 1 would wrap.
std::string Sentence(std::mt19937& rng, const std::vector<std::string>& words) {
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1), count(3, 15);
    std::string s;
    for (size_t n = count(rng); n > 0; --n) s += words[pick(rng)] + " ";
    return s + ".";
}

// The result is 8 bytes of head, then 16 header bytes plus the text for each entry, then 256 * 256
// * 3 = 196,608 picture bytes.
TBytes Blob(const std::vector<std::string>& texts, uint32_t pictureSeed) {
    TBytes out = {'R', 'E', 'S', '1'};
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    u32(static_cast<uint32_t>(texts.size()));
    // Counts text bytes only, not headers: texts of 20 and 30 bytes get offsets 0 and 20, and a
    // third would get 50. One changed length therefore alters the header of every later record
    // until the differences cancel out, even where the texts themselves are unchanged.
    uint32_t offset = 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        u32(static_cast<uint32_t>(i));
        u32(offset);
        u32(static_cast<uint32_t>(texts[i].size()));
        u32(7);
        out.insert(out.end(), texts[i].begin(), texts[i].end());
        offset += static_cast<uint32_t>(texts[i].size());
    }
    std::mt19937 rng(pictureSeed);
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            // With seeds 3 and 5 this byte agrees only at x = 0 and x = 128, where 3x and 5x are
            // equal modulo 256.
            out.push_back(static_cast<uint8_t>(x * pictureSeed));
            out.push_back(static_cast<uint8_t>(y + pictureSeed));
            // Bit 3 of x ^ y makes a checkerboard of 8 by 8 squares: noise in one half, zeros in
            // the other. The generator advances only in the noisy squares.
            out.push_back(((x ^ y) & 8) ? static_cast<uint8_t>(rng()) : 0);
        }
    }
    return out;
}

struct TCase {
    TBytes oldData, newData;
};

// Builds the pair for a text count once and keeps it, so both matchers get identical input. The
// returned reference holds until a call with a new count grows the cache, which may move the
// entries.
const TCase& Localisation(size_t texts) {
    static std::vector<std::pair<size_t, TCase>> cache;
    for (const auto& [n, c] : cache) {
        if (n == texts) return c;
    }
    const std::vector<std::string> english = {
        "the",     "sword",  "of",     "ancient", "king",    "opens",   "door",
        "north",   "castle", "gold",   "dragon",  "river",   "forest",  "mountain",
        "village", "quest",  "hero",   "magic",   "spell",   "potion",  "shield",
        "armour",  "knight", "wizard", "tower",   "dungeon", "treasure"};
    // A hex escape takes in every hex digit that follows, so a literal is split where the next
    // letter could be read as one, as in F8 before "e".
    const std::vector<std::string> czech = {"hrad",
                                            "me\xE8",
                                            "kr\xE1l",
                                            "dve\xF8"
                                            "e",
                                            "sever",
                                            "zlato",
                                            "drak",
                                            "\xF8"
                                            "eka",
                                            "les",
                                            "hora",
                                            "vesnice",
                                            "\xFA"
                                            "kol",
                                            "hrdina",
                                            "kouzlo",
                                            "lektvar",
                                            "\x9A"
                                            "t\xEDt",
                                            "zbroj",
                                            "luk",
                                            "\x9A\xEDp",
                                            "ryt\xED\xF8",
                                            "\xE8"
                                            "arod\xECj",
                                            "v\xEC\x9E"};
    // The fixed seed gives the same texts on each run with the same standard library.
    std::mt19937 rng(42);
    std::vector<std::string> oldTexts;
    for (size_t i = 0; i < texts; ++i) oldTexts.push_back(Sentence(rng, english));
    std::vector<std::string> newTexts = oldTexts;
    std::uniform_int_distribution<int> percent(0, 99);
    for (std::string& t : newTexts) {
        // Draws run from 0 to 99, so about 60 in 100 texts are replaced; the rest stay byte for
        // byte.
        if (percent(rng) < 60) t = Sentence(rng, czech);
    }
    // For 20,000 texts this removes 50, from index 5,000 on; below 400 texts it removes none.
    newTexts.erase(newTexts.begin() + static_cast<ptrdiff_t>(texts / 4),
                   newTexts.begin() + static_cast<ptrdiff_t>(texts / 4 + texts / 400));
    // Each text goes in front of the one before, so they form one block: 33 for 20,000 texts,
    // leaving 20,000 - 50 + 33 = 19,983. The index counts in the already shortened list.
    for (size_t k = 0; k < texts / 600; ++k) {
        newTexts.insert(newTexts.begin() + static_cast<ptrdiff_t>(texts / 2), Sentence(rng, czech));
    }
    cache.push_back({texts, {Blob(oldTexts, 3), Blob(newTexts, 5)}});
    return cache.back().second;
}

// Only ComputeDelta is timed. The inputs are built before the loop, and the records are written
// and measured once after it, from the operations of the last iteration.
void BM_Delta(benchmark::State& state) {
    const TCase& c = Localisation(static_cast<size_t>(state.range(0)));
    lh::tool::TDeltaOptions options;
    options.matcher = state.range(1) ? lh::tool::TMatcher::Hash : lh::tool::TMatcher::SuffixArray;
    std::vector<lh::tool::TDeltaOp> ops;
    for (auto _ : state) {
        // From the second iteration on, the time includes freeing the previous result.
        ops = lh::tool::ComputeDelta(c.oldData, c.newData, {}, options);
        benchmark::DoNotOptimize(ops.data());
    }
    lh::tool::TFilePlan plan;
    plan.action = lh::tool::TFileAction::Rebuild;
    plan.ops = ops;
    TBytes records;
    lh::tool::AppendFileRecords(records, "\\res.dat", plan, c.newData);
    state.counters["old_bytes"] = static_cast<double>(c.oldData.size());
    state.counters["record_bytes"] = static_cast<double>(records.size());
    state.counters["packed_estimate"] =
        static_cast<double>(lh::tool::EstimateCompressedSize(records));
    // Throughput is counted over the new file's size, not the old one's or the records'.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.newData.size()));
    state.SetLabel(state.range(1) ? "hash" : "suffix array");
}

BENCHMARK(BM_Delta)
    ->ArgsProduct({{20000, 200000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
