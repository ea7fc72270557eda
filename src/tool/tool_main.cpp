#include "tool/tool_main.h"

#include <CLI/CLI.hpp>

#include <ostream>

namespace lh::tool {

int RunTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"lhpatch: inspect, verify, apply and build game patch installers", "lhpatch"};
    app.require_subcommand(1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        err << "lhpatch: " << e.what() << "\n";
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace lh::tool
