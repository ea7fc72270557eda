// The name a user probably meant: of a list of known names, the one closest
// to a mistyped word by edit distance (insertions, deletions, substitutions
// and swaps of two neighbours, each counting one; ASCII case ignored), for
// "did you mean" hints in lhpatch's messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lh::tool {

// The optimal string alignment distance between a and b, ASCII case folded.
size_t EditDistance(std::string_view a, std::string_view b);

// The known name closest to word when it is a near miss: at most one edit
// for words of up to four letters, two up to eight, three beyond. Empty when
// none is that close or word is itself known. Ties go to the earlier name.
std::string NearestName(std::string_view word, const std::vector<std::string>& known);

}  // namespace lh::tool
