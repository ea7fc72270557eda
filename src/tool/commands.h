// The subcommands of lhpatch. Each one adds itself to the command line and
// hands back the routine that runs it once the arguments are parsed.
//
// A routine writes its results to out and its one-line errors to err and
// returns an exit code (tool_main.h); failures it does not report itself it
// throws as EToolError (installer_file.h).
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace lh::tool {

struct TCommand {
    CLI::App* app;             // the subcommand, to see whether it was chosen
    std::function<int()> run;  // runs it with the parsed options
};

// The check of a GAMEDIR argument (CLI::Option::check): an empty one is a
// command-line error, not the current directory nor the root below which
// every payload name would land (an unset shell variable).
std::string GameDirArgumentProblem(const std::string& value);

TCommand AddInspectCommand(CLI::App& parent, std::ostream& out, std::ostream& err);
TCommand AddExtractCommand(CLI::App& parent, std::ostream& out, std::ostream& err);
TCommand AddVerifyCommand(CLI::App& parent, std::ostream& out, std::ostream& err);
TCommand AddApplyCommand(CLI::App& parent, std::ostream& out, std::ostream& err);
TCommand AddInitCommand(CLI::App& parent, std::ostream& out, std::ostream& err);
TCommand AddBuildCommand(CLI::App& parent, std::ostream& out, std::ostream& err);
TCommand AddPreviewCommand(CLI::App& parent, std::ostream& out, std::ostream& err);
TCommand AddRestoreCommand(CLI::App& parent, std::ostream& out, std::ostream& err);

}  // namespace lh::tool
