#include "toolbase/file_error.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "toolbase/tool_error.h"

namespace lh::tool {

std::string FileErrorText(const std::string& verb, const std::string& path, int error) {
    if (error == EISDIR) return "'" + path + "' is a directory";
    std::string text = "cannot " + verb + " '" + path + "'";
    if (error != 0) text += ": " + std::generic_category().message(error);
    return text;
}

void ThrowFileError(const std::string& verb, const std::string& path, int error) {
    // Windows refuses to open a directory as a file with EACCES: say what it is.
    std::error_code ec;
    if (error != 0 && verb != "write" && std::filesystem::is_directory(path, ec)) error = EISDIR;
    throw EToolError(FileErrorText(verb, path, error), kExitFailure);
}

}  // namespace lh::tool
