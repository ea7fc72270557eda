/*
 * Vets an output path and throws EToolError at the first test that fails. CheckOutputPath looks at
 * the path itself, then at its directory, and last asks IsWithin about each tree. IsWithin
 * resolves both paths and compares them one component at a time. No state is kept between calls.
 */
#include "build/output_check.h"

#include <algorithm>
#include <cwctype>
#include <system_error>

#include "build/build_files.h"
#include "toolbase/tool_error.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

// weakly_canonical follows links in the part that exists and only normalises the rest, so an
// output file not yet written still resolves. On an error the path is normalised as text instead.
fs::path Resolved(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return path.lexically_normal();
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

bool SameComponent(const fs::path& a, const fs::path& b) {
#if defined(_WIN32)
    // Windows takes names in any case for the same file.
    const std::wstring x = a.native(), y = b.native();
    // The sizes must match first, as std::equal reads as many characters from y as x has.
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(),
                      [](wchar_t p, wchar_t q) { return std::towlower(p) == std::towlower(q); });
#else
    return a == b;
#endif
}

}  // namespace

// Comparing whole components keeps /g/newer outside /g/new, which a text prefix test would accept.
// Equal paths count as within, since the loop ends once root's components run out.
bool IsWithin(const fs::path& inner, const fs::path& root) {
    const fs::path a = Resolved(inner);
    const fs::path b = Resolved(root);
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        // A trailing separator leaves an empty last component.
        if (bi->empty() && std::next(bi) == b.end()) break;
        if (ai == a.end() || !SameComponent(*ai, *bi)) return false;
    }
    return true;
}

void CheckOutputPath(const fs::path& path, const std::string& option,
                     const std::vector<TTreeRoot>& trees) {
    const std::string shown = PathText(path);
    if (path.empty()) throw EToolError(option + " names no file", kExitUsage);
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        throw EToolError("'" + shown + "' is a directory: " + option + " names the file to write",
                         kExitUsage);
    }
    // A bare file name has an empty parent, which stands for the current directory.
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const fs::file_status status = fs::status(parent, ec);
    // A missing directory can show in ec or only in the status, so both are tested.
    if (ec || !fs::exists(status)) {
        const std::error_code why =
            ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        throw EToolError("cannot write '" + shown + "': " + why.message(), kExitFailure);
    }
    if (!fs::is_directory(status)) {
        throw EToolError("cannot write '" + shown +
                             "': " + std::make_error_code(std::errc::not_a_directory).message(),
                         kExitFailure);
    }
    for (const TTreeRoot& tree : trees) {
        if (!tree.path.empty() && fs::is_directory(tree.path, ec) && IsWithin(path, tree.path)) {
            throw EToolError("'" + shown + "' lies inside " + tree.role + " '" +
                                 PathText(tree.path) +
                                 "', which the build reads: write it outside both trees",
                             kExitUsage);
        }
    }
}

}  // namespace lh::tool
