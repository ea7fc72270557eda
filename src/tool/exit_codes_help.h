// The "Exit codes" section that ends each subcommand's --help: which of the
// shared exit codes (toolbase/tool_error.h) that command can end with, and
// what each means there.
#pragma once

#include <string>

namespace lh::tool {

// The section for the named subcommand; a command this table does not know
// gets the codes every command shares (0, 1, 2).
std::string ExitCodesHelp(const std::string& command);

}  // namespace lh::tool
