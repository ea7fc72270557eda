/*
 * Registers the subcommands with a CLI11 parser, answers an unknown first word before parsing, and
 * then runs the one subcommand that was parsed. Results go to out and problems to err, and each
 * way of ending is turned into an exit code here, so exceptions derived from std::exception do not
 * leave the parse-and-run step.
 */
#include "tool/tool_main.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <ostream>
#include <string>
#include <vector>

#include "tool/commands.h"
#include "tool/embedded_stub.h"
#include "tool/exit_codes_help.h"
#include "toolbase/installer_file.h"
#include "toolbase/near_miss.h"

namespace lh::tool {

int RunTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"lhpatch: inspect, verify, apply and build game patch installers", "lhpatch"};
    app.require_subcommand(1);
    const size_t stubSize = EmbeddedStub().size();
    app.set_version_flag("--version",
                         std::string("lhpatch " LH_VERSION_STRING "\nembedded installer stub: ") +
                             (stubSize ? std::to_string(stubSize) + " bytes"
                                       : std::string("none (lhpatch build needs --stub)")),
                         "Show the version and whether an installer stub is embedded");
    // Must be filled before the names are collected and before parse, which knows only registered
    // subcommands.
    const std::vector<TCommand> commands = {
        AddInspectCommand(app, out, err), AddExtractCommand(app, out, err),
        AddVerifyCommand(app, out, err),  AddApplyCommand(app, out, err),
        AddInitCommand(app, out, err),    AddBuildCommand(app, out, err),
        AddRestoreCommand(app, out, err), AddPreviewCommand(app, out, err),
    };
    std::vector<std::string> names;
    // The empty filter makes CLI11 return the registered subcommands; without an argument it would
    // return the parsed ones, none so far.
    for (CLI::App* sub : app.get_subcommands({})) {
        names.push_back(sub->get_name());
        sub->footer(ExitCodesHelp(sub->get_name()));
    }
    // A first word that is no option and no command: say which, and where the
    // list is, instead of the parser's "A subcommand is required".
    if (argc > 1 && argv[1][0] != '-' &&
        std::find(names.begin(), names.end(), argv[1]) == names.end()) {
        // For "biuld" this gives "build", one swap away; an empty result leaves the hint out.
        const std::string meant = NearestName(argv[1], names);
        err << "lhpatch: unknown command '" << argv[1] << "'"
            << (meant.empty() ? "" : "; did you mean '" + meant + "'?")
            << " (lhpatch --help lists the commands)\n";
        return kExitUsage;
    }
    try {
        try {
            // Help and version requests are ParseErrors too in CLI11, so their handlers must stand
            // before the general one or they would end as usage errors.
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            out << app.help();
            return kExitOk;
        } catch (const CLI::CallForVersion& e) {
            out << e.what() << "\n";
            return kExitOk;
        } catch (const CLI::ParseError& e) {
            err << "lhpatch: " << e.what() << "\n";
            return kExitUsage;
        }
        for (const TCommand& command : commands)
            if (command.app->parsed()) return command.run();
    } catch (const EToolError& e) {
        // Caught ahead of std::exception, its base, to keep the exit code the subcommand chose.
        err << "lhpatch: " << e.what() << "\n";
        return e.ExitCode();
    } catch (const std::exception& e) {
        err << "lhpatch: " << e.what() << "\n";
        return kExitFailure;
    }
    return kExitOk;
}

std::string GameDirArgumentProblem(const std::string& value) {
    // An empty result means no problem; whether the directory exists is not checked here.
    return value.empty() ? "the game directory is empty" : std::string();
}

}  // namespace lh::tool
