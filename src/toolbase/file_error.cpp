#include "toolbase/file_error.h"

#include <cerrno>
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
    throw EToolError(FileErrorText(verb, path, error), kExitFailure);
}

}  // namespace lh::tool
