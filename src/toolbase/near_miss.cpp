/*
 * Compares a mistyped word with each known name through a case-folding edit-distance table, and
 * keeps the closest name within a limit that grows with the word's length.
 */
#include "toolbase/near_miss.h"

#include <algorithm>

namespace lh::tool {

namespace {

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
    // Three rows of the table: the swap of two neighbours looks two back.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    // Turning an empty prefix of a into j characters of b takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const bool same = Fold(a[i - 1]) == Fold(b[j - 1]);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && Fold(a[i - 1]) == Fold(b[j - 2]) &&
                Fold(a[i - 2]) == Fold(b[j - 1])) {
                // "ab" against "ba" costs before[0] + 1 = 1 here, not two substitutions.
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // The oldest row becomes scratch space, which the next round overwrites completely.
        before.swap(last);
        last.swap(row);
    }
    return last[b.size()];
}

std::string NearestName(std::string_view word, const std::vector<std::string>& known) {
    const size_t allowed = word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
    std::string best;
    // One above the limit, so the strict comparison below rejects names too far away.
    size_t bestDistance = allowed + 1;
    for (const std::string& name : known) {
        const size_t d = EditDistance(word, name);
        if (d == 0) return {};
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

}  // namespace lh::tool
