// The lhpatch command line: parses the arguments, runs one subcommand and
// turns every failure into a one-line error and an exit code.
#pragma once

#include <iosfwd>

#include "toolbase/tool_error.h"

namespace lh::tool {

// Runs lhpatch with the given arguments; output and errors go to out and err.
// Returns one of the exit codes of toolbase/tool_error.h.
int RunTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace lh::tool
