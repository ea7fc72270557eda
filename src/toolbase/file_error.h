// The one form of lhpatch's file errors: what failed, the file as the user
// named it, and the system's reason, e.g. "cannot open 'x.exe': No such file
// or directory", or "'x' is a directory" where a file was needed.
#pragma once

#include <string>

namespace lh::tool {

// The message for a failed operation ("open", "read", "write") on path
// (UTF-8, as given) with the errno value error; 0 adds no reason.
std::string FileErrorText(const std::string& verb, const std::string& path, int error);

// Throws EToolError (kExitFailure) with FileErrorText.
[[noreturn]] void ThrowFileError(const std::string& verb, const std::string& path, int error);

}  // namespace lh::tool
