// The checks lhpatch build makes on the files it is to write (the installer,
// the report) before it reads anything: a path that names a directory, whose
// directory is missing or no directory, or that lies inside one of the trees
// the build reads is refused at once, the message naming the path as the user
// gave it and the system's reason.
//
// Only looks at the file system; creates, changes and removes nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace lh::tool {

struct TTreeRoot {
    std::filesystem::path path;
    std::string role;  // "the old tree", "the new tree"
};

// Throws EToolError: kExitUsage when path names a directory or lies inside one
// of trees (its temporary files beside it would too, and the build would read
// what it writes); kExitFailure when its directory is missing or is no
// directory. option names it in messages ("-o", "--report").
void CheckOutputPath(const std::filesystem::path& path, const std::string& option,
                     const std::vector<TTreeRoot>& trees);

// Whether inner is root or lies below it, both made absolute and resolved
// through the links that exist (names compared as the platform compares them).
bool IsWithin(const std::filesystem::path& inner, const std::filesystem::path& root);

}  // namespace lh::tool
