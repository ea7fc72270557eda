// The one form of lhpatch's file errors: what failed, the file as the user
// named it, and the system's reason, e.g. "cannot open 'x.exe': No such file
// or directory", or "'x' is a directory" where a file was needed.
#pragma once

#include <filesystem>
#include <string>

#include "base/stream.h"

namespace lh::tool {

// The message for a failed operation ("open", "read", "write") on path
// (UTF-8, as given) with the errno value error; 0 adds no reason.
std::string FileErrorText(const std::string& verb, const std::string& path, int error);

// Throws EToolError (kExitFailure) with FileErrorText.
[[noreturn]] void ThrowFileError(const std::string& verb, const std::string& path, int error);

// Writes the source's bytes, piece by piece as it hands them out, to a
// temporary file beside target and renames it onto target, so that a failed
// write leaves no half-written file. Errors name target, with the reason.
void WriteFileAtomically(const std::filesystem::path& target, TStreamSource& data);

}  // namespace lh::tool
