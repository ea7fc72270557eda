/*
 * Checks ProgressPercent against fixed cases and against the same sum done in x87 extended
 * precision: divide first, multiply by 100, then cut off the fraction.
 */
#include "patch/percent.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>
#include <random>

namespace lh {
namespace {

// The order of the steps shows in 53/100: the rounded quotient lies just below 0.53, so the
// product is cut to 52.
TEST(ProgressPercent, QuotientFirstInExtendedPrecision) {
    const struct {
        int64_t num, total;
        int percent;
    } cases[] = {
        {53, 100, 52},
        {29, 100, 29},
        {1, 3, 33},
        {2, 3, 66},
        {0, 7, 0},
        {7, 7, 100},
        {1, 100, 1},
        {99, 100, 99},
        {57, 100, 57},
        {1, 2, 50},
        {8, 9, 88},
        {1, 1000000000, 0},
        {999999999, 1000000000, 99},
        {12, 10, 100},  // numerator past the total (a CopyTotal too small): held at 100
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressPercent(c.num, c.total), c.percent) << c.num << "/" << c.total;
    }
}

TEST(ProgressPercent, AgreesWithX87ExtendedWhereTheCompilerHasIt) {
    if (std::numeric_limits<long double>::digits != 64 || LDBL_MANT_DIG != 64) {
        GTEST_SKIP() << "long double has no 64-bit mantissa here";
    }
    // A fixed seed makes a failure repeatable.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 200000; ++i) {
        // Small totals first, then large ones; num runs from 0 to total.
        const int64_t total = static_cast<int64_t>(rng() % (i < 100000 ? 1000 : 4000000000u)) + 1;
        const int64_t num = static_cast<int64_t>(rng() % static_cast<uint64_t>(total + 1));
        // Volatile keeps the division and multiplication as separate steps.
        volatile long double q = static_cast<long double>(num) / static_cast<long double>(total);
        volatile long double p = q * 100.0L;
        ASSERT_EQ(ProgressPercent(num, total), static_cast<int>(p)) << num << "/" << total;
    }
}

}  // namespace
}  // namespace lh
