#include "tool/tool_main.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <ostream>
#include <vector>

#include "tool/commands.h"
#include "tool/embedded_stub.h"
#include "toolbase/installer_file.h"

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
    const std::vector<TCommand> commands = {
        AddInspectCommand(app, out, err), AddExtractCommand(app, out, err),
        AddVerifyCommand(app, out, err),  AddApplyCommand(app, out, err),
        AddInitCommand(app, out, err),    AddBuildCommand(app, out, err),
        AddRestoreCommand(app, out, err), AddPreviewCommand(app, out, err),
    };
    try {
        try {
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
        err << "lhpatch: " << e.what() << "\n";
        return e.ExitCode();
    } catch (const std::exception& e) {
        err << "lhpatch: " << e.what() << "\n";
        return kExitFailure;
    }
    return kExitOk;
}

}  // namespace lh::tool
