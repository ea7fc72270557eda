// The progress bar's percentage, rounded step by step as x87 extended
// precision rounds, emulated in integers: the engine calls it after every
// record, and every compiler and build gives the same values. Pure
// arithmetic: no state, no I/O.
#pragma once

#include <cstdint>

namespace lh {

// The percentage of the progress bar: the quotient numerator / total is formed
// first and then multiplied by 100, each result rounded to a 64-bit mantissa
// (x87 extended precision), and the product is truncated toward zero. So 53 of
// 100 shows 52 (0.53 is stored a hair below) and 2 of 3 shows 66. Computed in
// integers, so the same on every compiler. The result is kept within 0..100
// (a CopyTotal smaller than the copies would otherwise run past 100).
// total must be positive.
int ProgressPercent(int64_t numerator, int64_t total);

}  // namespace lh
