/*
 * Decides which paths of a tree are taken by matching them against compiled glob patterns. Paths
 * and patterns go through the same steps (decoded to code points, split at slashes, letters folded
 * to upper case), so matching is a plain comparison of parts. The constructor checks each pattern
 * and then compiles it. A query splits its path, tries the excludes first and the includes after
 * them, and tests the path along with its parent directories. Takes rests on Why, so the decision
 * and its explanation cannot disagree.
 */
#include "build/path_rules.h"

#include <stdexcept>

#include "payload/text_cp1250.h"

namespace lh::tool {

namespace {

// The UTF-8 text as code points; a byte that starts no valid sequence stands
// for itself, so that any name can be matched.
std::u32string Decode(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, and 0 marks a byte that cannot lead. For C3 A9,
        // 0xC3 >> 5 is 6, so two bytes are read: 3 shifted left by 6, combined with 0x29, gives
        // U+00E9.
        const size_t n = b < 0x80         ? 1
                         : (b >> 5) == 6  ? 2
                         : (b >> 4) == 14 ? 3
                         : (b >> 3) == 30 ? 4
                                          : 0;
        bool ok = n != 0 && i + n <= text.size();
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; ok && k < n; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // After a broken sequence only one byte is consumed, so the bytes behind it still get
        // their own chance to start a character.
        out.push_back(ok ? c : b);
        i += ok ? n : 1;
    }
    return out;
}

// Windows' case rule: ASCII and the Windows-1250 letters upper-cased.
char32_t Fold(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
    std::string utf8;
    if (c < 0x800) {
        utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        return c;  // no letter of Windows-1250
    }
    // The letter goes through its single Windows-1250 byte to reach the upper-case table. U+0142
    // is C5 82 in UTF-8 and B3 in Windows-1250; its capital A3 comes back as U+0141. A character
    // without such a byte stays as it is.
    const std::optional<std::string> cp = Utf8ToCp1250(utf8);
    if (!cp || cp->size() != 1) return c;
    const std::u32string back = Decode(Cp1250ToUtf8(
        std::string(1, static_cast<char>(Cp1250ToUpper(static_cast<unsigned char>((*cp)[0]))))));
    return back.size() == 1 ? back[0] : c;
}

std::vector<std::u32string> Parts(std::string_view path) {
    std::vector<std::u32string> parts;
    std::u32string part;
    for (const char32_t c : Decode(path)) {
        if (c == '/' || c == '\\') {
            // Empty parts are dropped, so a leading, trailing or doubled slash does not change the
            // result.
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(Fold(c));
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// One part against one pattern part of '*' and '?'.
bool MatchPart(std::u32string_view pattern, std::u32string_view name) {
    size_t p = 0, n = 0, starP = std::u32string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::u32string_view::npos) {
            // On a mismatch the last '*' swallows one more character and matching resumes behind
            // it. With "*.BAK" and "A.B.BAK" the first try fails after ".B", and the star grows
            // until it covers "A.B".
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool MatchParts(const std::vector<std::u32string>& pattern, size_t p,
                const std::vector<std::u32string>& parts, size_t n, size_t count) {
    if (p == pattern.size()) return n == count;
    if (pattern[p] == U"**") {
        // Starting at k = n lets "**" stand for no part at all; k = count lets it take all the
        // rest.
        for (size_t k = n; k <= count; ++k) {
            if (MatchParts(pattern, p + 1, parts, k, count)) return true;
        }
        return false;
    }
    return n < count && MatchPart(pattern[p], parts[n]) &&
           MatchParts(pattern, p + 1, parts, n + 1, count);
}

}  // namespace

std::string TPathRules::PatternProblem(std::string_view pattern) {
    if (Parts(pattern).empty()) return "an empty pattern matches nothing";
    for (const std::u32string& part : Parts(pattern)) {
        if (part == U"." || part == U"..") return "'.' and '..' name no file of the tree";
    }
    return {};
}

TPathRules::TPattern TPathRules::Compile(const std::string& text) {
    TPattern pattern;
    pattern.text = text;
    std::string body = text;
    for (char& c : body)
        if (c == '\\') c = '/';
    // Read before the trailing slashes are removed. "Movies/" then has no slash left, so it
    // matches directories of that name at any depth, while "/Movies" stays anchored at the root.
    pattern.directoriesOnly = body.back() == '/';
    const bool anchored = body.front() == '/';
    while (!body.empty() && body.back() == '/') body.pop_back();
    pattern.parts = Parts(body);
    if (!anchored && body.find('/') == std::string::npos)
        pattern.parts.insert(pattern.parts.begin(), U"**");
    for (std::u32string& part : pattern.parts) {
        // "**" inside a part is no more than "*".
        if (part != U"**" && part.find(U"**") != std::u32string::npos) {
            std::u32string single;
            for (const char32_t c : part)
                if (c != '*' || single.empty() || single.back() != '*') single.push_back(c);
            part = single;
        }
    }
    return pattern;
}

TPathRules::TPathRules(std::vector<std::string> include, std::vector<std::string> exclude) {
    for (auto* list : {&include, &exclude}) {
        for (const std::string& text : *list) {
            // Must come before Compile, which reads the first and last character of the text and
            // so needs one that is not empty.
            if (const std::string problem = PatternProblem(text); !problem.empty()) {
                throw std::invalid_argument("pattern '" + text + "': " + problem);
            }
            (list == &include ? include_ : exclude_).push_back(Compile(text));
        }
    }
}

bool TPathRules::Matches(const TPattern& pattern, const std::vector<std::u32string>& parts,
                         bool directory) {
    // The path itself or any directory it lies in.
    for (size_t count = 1; count <= parts.size(); ++count) {
        // A shorter prefix of the path is a directory by nature. For "Data/Movies/intro.bik" the
        // pattern "Movies/" matches at count 2, which covers the file below it.
        const bool isDirectory = count < parts.size() || directory;
        if (pattern.directoriesOnly && !isDirectory) continue;
        if (MatchParts(pattern.parts, 0, parts, 0, count)) return true;
    }
    return false;
}

const TPathRules::TPattern* TPathRules::FirstExclude(const std::vector<std::u32string>& parts,
                                                     bool directory) const {
    for (const TPattern& p : exclude_) {
        if (Matches(p, parts, directory)) return &p;
    }
    return nullptr;
}

bool TPathRules::Takes(std::string_view path) const { return Why(path, false).empty(); }

bool TPathRules::Prunes(std::string_view path) const {
    return FirstExclude(Parts(path), true) != nullptr;
}

std::string TPathRules::Why(std::string_view path, bool directory) const {
    if (Empty()) return {};
    const std::vector<std::u32string> parts = Parts(path);
    if (const TPattern* p = FirstExclude(parts, directory)) return "excluded by '" + p->text + "'";
    // Includes are not asked about a directory: "*.txt" does not match "Data", yet files below it
    // may still be included.
    if (directory || include_.empty()) return {};
    for (const TPattern& p : include_) {
        if (Matches(p, parts, false)) return {};
    }
    return "not included";
}

}  // namespace lh::tool
