// The --json form of verify, apply, build and restore: one JSON object on
// the standard output, with the command, its outcome (a word for the exit
// code), the exit code, and the files with their states; names in UTF-8.
// A failure that ends the command (an EToolError, any exception) still gives
// one object, {"command", "outcome": "error", "exit_code", "error"}, and its
// one-line message on the errors as without --json.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "tool/json_writer.h"

namespace lh::tool {

// The outcome word of an exit code: "ok", "error", "usage", "refused",
// "install_error", "patched", "partly_patched".
const char* OutcomeName(int exitCode);

// Runs body, which writes the members of the command's object after
// "command" and returns the exit code; writes "outcome" and "exit_code"
// after them. On a failure writes the error object instead and rethrows.
int RunJson(const std::string& command, std::ostream& out,
            const std::function<int(TJsonWriter&)>& body);

// The last line of a command's text output, without its line end.
std::string LastLine(const std::string& text);

}  // namespace lh::tool
