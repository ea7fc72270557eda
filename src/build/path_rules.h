// The include and exclude rules of a project: glob patterns on the paths of
// the files below a tree's root, which decide what lhpatch build looks at.
//
// A path is the file's place below the root with '/' between its parts
// ("Data/Movies/intro.bik"); patterns use '/' too (a '\' is taken as one).
// `*` matches any run of characters within one part, `?` one character,
// and `**` as a whole part any number of parts, none included. Letters
// match in any case, as Windows matches names (ASCII and every letter of
// Windows-1250). A pattern without a '/' inside matches a part at any depth
// ("*.bak"); one with a '/' is anchored at the root ("Data/*.txt"; a leading
// '/' only anchors). A trailing '/' matches directories only. A pattern that
// matches a directory matches everything below it.
//
// A file is taken when no include pattern is given or one matches it, and
// no exclude pattern matches it. Matches only text; reads no file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lh::tool {

class TPathRules {
public:
    TPathRules() = default;
    // Throws std::invalid_argument naming the first malformed pattern.
    TPathRules(std::vector<std::string> include, std::vector<std::string> exclude);

    // Why a pattern cannot be used (an empty one, a "." or ".." part), or
    // empty when it can.
    static std::string PatternProblem(std::string_view pattern);

    bool Empty() const { return include_.empty() && exclude_.empty(); }
    // Whether the file at path is taken.
    bool Takes(std::string_view path) const;
    // Whether the directory at path is left out whole (an exclude pattern
    // matches it), so that nothing below it is looked at.
    bool Prunes(std::string_view path) const;
    // The pattern that leaves the file (or directory) at path out, as
    // written; "not included" when no include pattern takes it; empty when
    // the path is taken.
    std::string Why(std::string_view path, bool directory) const;

private:
    struct TPattern {
        std::string text;                   // as written
        std::vector<std::u32string> parts;  // folded; U"**" for any parts
        bool directoriesOnly = false;
    };
    static TPattern Compile(const std::string& text);
    static bool Matches(const TPattern& pattern, const std::vector<std::u32string>& parts,
                        bool directory);
    const TPattern* FirstExclude(const std::vector<std::u32string>& parts, bool directory) const;

    std::vector<TPattern> include_;
    std::vector<TPattern> exclude_;
};

}  // namespace lh::tool
