// The delta builder: every operation list must rebuild the new content
// exactly, and on the changes a localisation makes it must stay small.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "build/delta.h"
#include "build/suffix_array.h"

namespace lh::tool {
namespace {

using TBytes = std::vector<uint8_t>;

TBytes RandomBytes(std::mt19937& rng, size_t size, int alphabet = 256) {
    std::uniform_int_distribution<int> byte(0, alphabet - 1);
    TBytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(byte(rng));
    return out;
}

TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

// An archive-like blob: a table of records, each a header with a running
// offset and fields of its own (derived from its text, so that they travel
// with it) followed by the text, as a game's resource file holds them.
TBytes MakeArchive(const std::vector<std::string>& texts) {
    TBytes out = Text("ARCH");
    uint32_t offset = 0;
    for (const std::string& t : texts) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        uint32_t seed = 2166136261u;
        for (const char c : t) seed = (seed ^ static_cast<uint8_t>(c)) * 16777619u;
        std::mt19937 fieldRng(seed);
        const TBytes noise = RandomBytes(fieldRng, 12);
        out.insert(out.end(), noise.begin(), noise.end());
        out.insert(out.end(), t.begin(), t.end());
        offset += static_cast<uint32_t>(t.size() + 16);
    }
    return out;
}

std::vector<std::string> SampleTexts(std::mt19937& rng, size_t count) {
    static const char* const kWords[] = {"the",   "sword", "of",    "ancient", "king",
                                         "opens", "door",  "north", "castle",  "gold"};
    std::uniform_int_distribution<int> pick(0, 9), words(3, 12);
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        std::string t;
        for (int w = words(rng); w > 0; --w) t += std::string(kWords[pick(rng)]) + " ";
        texts.push_back(t + std::to_string(i));
    }
    return texts;
}

size_t EncodedSize(const TBytes& oldData, const TBytes& newData) {
    TFilePlan plan;
    plan.action = TFileAction::Rebuild;
    plan.ops = ComputeDelta(oldData, newData);
    TBytes out;
    AppendFileRecords(out, "\\f", plan, newData);
    return out.size();
}

void ExpectRoundTrip(const TBytes& oldData, const TBytes& newData,
                     const std::vector<TDeltaOp>& ops) {
    EXPECT_EQ(ApplyDelta(oldData, newData, ops), newData);
    // Appends and copies must build the file front to back; writes may only
    // touch what is already there.
    size_t built = 0;
    for (const TDeltaOp& op : ops) {
        EXPECT_GT(op.length, 0u);
        if (op.kind == TDeltaOpKind::Write) {
            EXPECT_LE(op.from + op.length, built);
        } else {
            if (op.kind == TDeltaOpKind::Append) {
                EXPECT_EQ(op.from, built);
            }
            built += op.length;
        }
    }
}

TEST(SuffixArray, PortableConstructionEqualsLibrary) {
    std::mt19937 rng(7);
    const std::vector<TBytes> inputs = {
        {},
        Text("a"),
        Text("banana"),
        Text("aaaaaaaaaaaaaaaaa"),
        Text("abababababab"),
        RandomBytes(rng, 5000, 2),
        RandomBytes(rng, 5000, 4),
        RandomBytes(rng, 20000),
    };
    for (const TBytes& in : inputs) {
        EXPECT_EQ(BuildSuffixArrayPortable(in), BuildSuffixArray(in)) << in.size();
    }
    EXPECT_EQ(BuildSuffixArrayPortable(Text("banana")), (std::vector<int32_t>{5, 3, 1, 0, 4, 2}));
}

// Every position at the bits its largest one needs, across the sizes where
// that number of bits changes; matches found through it are the full array's.
TEST(SuffixArray, PackedArrayHoldsEveryPosition) {
    std::mt19937 rng(11);
    struct TCase {
        size_t size;
        unsigned bits;
    } const cases[] = {{1, 1},   {2, 1},   {3, 2},      {5, 3},      {128, 7},
                       {129, 8}, {257, 9}, {70000, 17}, {131073, 18}};
    for (const TCase& c : cases) {
        const TBytes data = RandomBytes(rng, c.size, 4);
        const std::vector<int32_t> full = BuildSuffixArray(data);
        const TPackedSuffixArray built = TPackedSuffixArray::Build(data);
        const TPackedSuffixArray packed = TPackedSuffixArray::Pack(full);
        ASSERT_EQ(built.size(), c.size);
        EXPECT_EQ(built.Bits(), c.bits) << c.size;
        EXPECT_LE(built.MemoryBytes(), (c.size * c.bits + 63) / 64 * 8 + 8);
        for (size_t i = 0; i < c.size; ++i) {
            ASSERT_EQ(built[i], static_cast<size_t>(full[i])) << c.size << " at " << i;
            ASSERT_EQ(packed[i], static_cast<size_t>(full[i])) << c.size << " at " << i;
        }
        for (int probe = 0; probe < 20; ++probe) {
            const TBytes pattern = RandomBytes(rng, 1 + rng() % 24, 4);
            size_t a = 0, b = 0;
            EXPECT_EQ(FindLongestMatch(data, built, pattern, a),
                      FindLongestMatch(data, full, pattern, b));
            EXPECT_EQ(a, b);
        }
    }
    EXPECT_TRUE(TPackedSuffixArray::Build({}).empty());
}

TEST(SuffixArray, LongestMatch) {
    const TBytes data = Text("the quick brown fox jumps over the lazy dog");
    const std::vector<int32_t> sa = BuildSuffixArray(data);
    size_t pos = 0;
    EXPECT_EQ(FindLongestMatch(data, sa, Text("lazy cat"), pos), 5u);
    EXPECT_EQ(pos, 35u);
    EXPECT_EQ(FindLongestMatch(data, sa, Text("dog and more"), pos), 3u);
    EXPECT_EQ(pos, 40u);
    EXPECT_EQ(FindLongestMatch(data, sa, Text("#"), pos), 0u);
    EXPECT_EQ(FindLongestMatch(data, std::span<const int32_t>{}, Text("the"), pos), 0u);
}

void ExpectRoundTrip(const TBytes& oldData, const TBytes& newData) {
    ExpectRoundTrip(oldData, newData, ComputeDelta(oldData, newData));
}

TEST(Delta, RoundTripsOnEdgeInputs) {
    std::mt19937 rng(1);
    const TBytes some = RandomBytes(rng, 1000);
    ExpectRoundTrip({}, {});
    ExpectRoundTrip({}, some);
    ExpectRoundTrip(some, {});
    ExpectRoundTrip(some, some);
    ExpectRoundTrip(Text("x"), Text("y"));
    ExpectRoundTrip(TBytes(100000, 0), TBytes(150000, 0));
    ExpectRoundTrip(RandomBytes(rng, 3000, 2), RandomBytes(rng, 3000, 2));
}

TEST(Delta, RoundTripsOnRandomEdits) {
    std::mt19937 rng(2);
    for (int round = 0; round < 40; ++round) {
        const TBytes oldData = RandomBytes(rng, 1 + rng() % 20000, round % 3 == 0 ? 4 : 256);
        TBytes newData = oldData;
        for (int edit = static_cast<int>(rng() % 20); edit > 0; --edit) {
            const size_t at = rng() % (newData.size() + 1);
            const TBytes piece = RandomBytes(rng, rng() % 300);
            switch (rng() % 4) {
                case 0:
                    newData.insert(newData.begin() + static_cast<ptrdiff_t>(at), piece.begin(),
                                   piece.end());
                    break;
                case 1:
                    newData.erase(newData.begin() + static_cast<ptrdiff_t>(at),
                                  newData.begin() + static_cast<ptrdiff_t>(std::min(
                                                        newData.size(), at + piece.size())));
                    break;
                case 2:
                    for (size_t i = 0; i < piece.size() && at + i < newData.size(); ++i) {
                        newData[at + i] = piece[i];
                    }
                    break;
                default: {  // move a block from elsewhere
                    const size_t from = rng() % (oldData.size());
                    const size_t len = std::min<size_t>(oldData.size() - from, rng() % 2000);
                    newData.insert(newData.begin() + static_cast<ptrdiff_t>(at),
                                   oldData.begin() + static_cast<ptrdiff_t>(from),
                                   oldData.begin() + static_cast<ptrdiff_t>(from + len));
                }
            }
        }
        ExpectRoundTrip(oldData, newData);
    }
}

// The changes a localisation makes, with a bound on the records' raw size:
// what must be carried plus a modest overhead per change.
TEST(Delta, LocalisationChangesStaySmall) {
    std::mt19937 rng(3);
    const std::vector<std::string> texts = SampleTexts(rng, 400);
    const TBytes oldData = MakeArchive(texts);

    struct TCase {
        const char* what;
        std::vector<std::string> texts;
        size_t changedBytes;  // bytes that have to travel as literals
        size_t changes;
    };
    std::vector<TCase> cases;
    {
        auto t = texts;
        size_t carried = 0;
        for (size_t i = 0; i < t.size(); i += 40) {
            t[i] =
                "p\xF8"
                "e\xE8ti dve\xF8"
                "e " +
                std::to_string(i);  // longer, 1250 bytes
            carried += t[i].size();
        }
        cases.push_back({"texts replaced with other lengths", t, carried, 10});
    }
    {
        auto t = texts;
        for (size_t i = 5; i < t.size(); i += 50) t[i][0] = 'X';  // same length
        cases.push_back({"single bytes changed", t, 8, 8});
    }
    {
        auto t = texts;
        t.erase(t.begin() + 100, t.begin() + 120);
        t.insert(t.begin() + 300, "a whole new paragraph of text that was not there");
        cases.push_back({"blocks deleted and inserted", t, 64, 3});
    }
    for (const TCase& c : cases) {
        const TBytes newData = MakeArchive(c.texts);
        ExpectRoundTrip(oldData, newData);
        // Offsets inside the table shift after a change of length; each shifted
        // header costs a write record of a byte or two, hence the allowance per text.
        const size_t bound = c.changedBytes + 40 * c.changes + 16 * texts.size() + 100;
        EXPECT_LT(EncodedSize(oldData, newData), bound) << c.what;
        EXPECT_LT(EncodedSize(oldData, newData), newData.size() / 2) << c.what;
    }
}

// A picture inside a resource file replaced by another of another size: the
// records carry the new picture and copy what lies around it.
TEST(Delta, ReplacedPictureTravelsAloneWithItsSurroundingsCopied) {
    std::mt19937 rng(8);
    const TBytes before = RandomBytes(rng, 40000);
    const TBytes after = RandomBytes(rng, 30000);
    const TBytes oldPicture = RandomBytes(rng, 12000);
    const TBytes newPicture = RandomBytes(rng, 15000);
    TBytes oldData = before, newData = before;
    oldData.insert(oldData.end(), oldPicture.begin(), oldPicture.end());
    newData.insert(newData.end(), newPicture.begin(), newPicture.end());
    oldData.insert(oldData.end(), after.begin(), after.end());
    newData.insert(newData.end(), after.begin(), after.end());
    ExpectRoundTrip(oldData, newData);
    const std::vector<TDeltaOp> ops = ComputeDelta(oldData, newData);
    EXPECT_EQ(CopiedBytes(ops), before.size() + after.size());
    EXPECT_LE(EncodedSize(oldData, newData), newPicture.size() + 60);
}

TEST(Delta, ScatteredByteChangesBecomeWritesInsideOneCopy) {
    std::mt19937 rng(5);
    const TBytes oldData = RandomBytes(rng, 50000);
    TBytes newData = oldData;
    for (size_t i = 1000; i < newData.size(); i += 5000) newData[i] ^= 0x55;
    const std::vector<TDeltaOp> ops = ComputeDelta(oldData, newData);
    size_t copies = 0, writes = 0, appends = 0;
    for (const TDeltaOp& op : ops) {
        copies += op.kind == TDeltaOpKind::Copy;
        writes += op.kind == TDeltaOpKind::Write;
        appends += op.kind == TDeltaOpKind::Append;
    }
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(writes, 10u);
    EXPECT_EQ(appends, 0u);
    EXPECT_EQ(CopiedBytes(ops), oldData.size());
}

// Pictures drawn from the same cells with other noise match the old ones
// only in short pieces: copies of a few dozen bytes whose records cost more
// after compression than the bytes, which repeat the cells of the new
// picture. The plan carries such stretches as appends, and still rebuilds
// the file exactly.
TEST(Delta, ShortCopiesThatCostMoreThanTheirBytesBecomeAppends) {
    std::mt19937 rng(9);
    std::vector<TBytes> cells;
    for (int i = 0; i < 6; ++i) cells.push_back(RandomBytes(rng, 24, 16));
    const auto picture = [&](std::mt19937& noise) {
        TBytes out;
        for (int k = 0; k < 3000; ++k) {
            const TBytes& cell = cells[noise() % cells.size()];
            out.insert(out.end(), cell.begin(), cell.end());
            for (int n = static_cast<int>(noise() % 3); n > 0; --n) {
                out.push_back(static_cast<uint8_t>(noise()));
            }
        }
        return out;
    };
    // Behind the picture lie pictures that did not change: copied whole.
    const TBytes kept = RandomBytes(rng, 100000);
    std::mt19937 oldNoise(10), newNoise(11);
    TBytes oldData = picture(oldNoise), newData = picture(newNoise);
    oldData.insert(oldData.end(), kept.begin(), kept.end());
    newData.insert(newData.end(), kept.begin(), kept.end());

    const std::vector<TDeltaOp> found = ComputeDelta(oldData, newData);
    const std::span<const uint8_t> oldSpan = oldData;
    const TFilePlan plan = PlanFile("\\data\\art.pak", &oldSpan, newData);
    ASSERT_EQ(plan.action, TFileAction::Rebuild);
    ExpectRoundTrip(oldData, newData, plan.ops);

    const auto copies = [](const std::vector<TDeltaOp>& ops) {
        return std::count_if(ops.begin(), ops.end(),
                             [](const TDeltaOp& op) { return op.kind == TDeltaOpKind::Copy; });
    };
    EXPECT_LT(copies(plan.ops), copies(found));
    TFilePlan unchosen = plan;
    unchosen.ops = found;
    TBytes encoded;
    AppendFileRecords(encoded, "\\data\\art.pak", unchosen, newData);
    EXPECT_LT(plan.rebuildEstimate, EstimateCompressedSize(encoded));

    // The stretches are weighed on as many threads as asked, with the same plan.
    for (const unsigned threads : {1u, 3u}) {
        TDeltaOptions options;
        options.threads = threads;
        const TFilePlan same = PlanFile("\\data\\art.pak", &oldSpan, newData, options);
        EXPECT_EQ(same.ops, plan.ops) << threads << " threads";
        EXPECT_EQ(same.rebuildEstimate, plan.rebuildEstimate) << threads << " threads";
    }
}

TEST(Delta, PlanChoosesByEstimatedSize) {
    std::mt19937 rng(6);
    const TBytes oldData = RandomBytes(rng, 30000);
    TBytes edited = oldData;
    edited[100] ^= 1;
    const TBytes unrelated = RandomBytes(rng, 30000);
    const std::span<const uint8_t> oldSpan = oldData;
    const std::span<const uint8_t> emptySpan;

    struct TCase {
        const char* what;
        const std::span<const uint8_t>* old;
        const TBytes* data;
        TFileAction expected;
    } const cases[] = {
        {"same content", &oldSpan, &oldData, TFileAction::Unchanged},
        {"one byte changed", &oldSpan, &edited, TFileAction::Rebuild},
        {"nothing in common", &oldSpan, &unrelated, TFileAction::Replace},
        {"old file empty", &emptySpan, &edited, TFileAction::Replace},
        {"no old file", nullptr, &edited, TFileAction::Create},
    };
    for (const TCase& c : cases) {
        const TFilePlan plan = PlanFile("\\data\\file.bin", c.old, *c.data);
        EXPECT_EQ(plan.action, c.expected) << c.what;
    }
}

TEST(Delta, RecordEncoding) {
    const TBytes newData = Text("HELLO");
    TFilePlan plan;
    plan.action = TFileAction::Rebuild;
    plan.ops = {
        {TDeltaOpKind::Copy, 7, 3}, {TDeltaOpKind::Append, 3, 2}, {TDeltaOpKind::Write, 0, 1}};
    TBytes out;
    AppendFileRecords(out, "\\a", plan, newData);
    const TBytes expected = {
        2,    0,    '\\', 'a', 0, 0, 0,   0,   1,          // file record, rebuild
        0xFE, 0xFF, 7,    0,   0, 0, 3,   0,   0, 0,       // copy 7, 3
        0xFF, 0xFF, 2,    0,   0, 0, 'L', 'O',             // append "LO"
        0,    0,    0,    0,   0, 0, 1,   0,   0, 0, 'H',  // write at 0: "H"
    };
    EXPECT_EQ(out, expected);

    TFilePlan whole;
    whole.action = TFileAction::Replace;
    out.clear();
    AppendFileRecords(out, "\\a", whole, newData);
    const TBytes expectedWhole = {2, 0, '\\', 'a', 5, 0, 0, 0,   0,   0,   0,   0,
                                  0, 0, 0,    5,   0, 0, 0, 'H', 'E', 'L', 'L', 'O'};
    EXPECT_EQ(out, expectedWhole);
    EXPECT_THROW(AppendFileRecords(out, "", whole, newData), std::length_error);
}

}  // namespace
}  // namespace lh::tool
