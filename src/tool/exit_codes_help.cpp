/*
 * Builds the exit code section of a subcommand's help. A static table gives, per command, the
 * codes it ends with and what they mean there; ExitCodesHelp copies that list, adds the two codes
 * common to all commands, sorts and prints.
 */
#include "tool/exit_codes_help.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "toolbase/tool_error.h"

namespace lh::tool {

namespace {

using TCodes = std::vector<std::pair<int, const char*>>;

const std::map<std::string, TCodes>& Table() {
    // Must stand before table, which copies these entries by index when it is first built; a
    // change of order here changes the lines of verify and apply.
    static const TCodes kPatchRun = {
        {kExitRefused, "the game is not the version the patch is for"},
        {kExitPatched, "the game is patched already"},
        {kExitPartlyPatched, "the game is patched in part (a run that stopped?)"},
    };
    static const std::map<std::string, TCodes> table = {
        {"verify",
         {{kExitOk, "the game is the version the patch is for"},
          kPatchRun[0],
          kPatchRun[1],
          kPatchRun[2]}},
        {"apply",
         {{kExitOk, "the game is patched (--dry-run: nothing stands in the way)"},
          kPatchRun[0],
          {kExitInstallError, "the patch stopped partway"},
          kPatchRun[1],
          kPatchRun[2]}},
        {"build", {{kExitOk, "the installer is written"}}},
        {"restore", {{kExitOk, "the game is as it was before the patch"}}},
        {"inspect", {{kExitOk, "the installer was read"}}},
        {"extract", {{kExitOk, "the streams are written"}}},
        {"init", {{kExitOk, "the project is written"}}},
    };
    return table;
}

}  // namespace

std::string ExitCodesHelp(const std::string& command) {
    TCodes codes = {{kExitOk, "done"}};
    if (const auto it = Table().find(command); it != Table().end()) codes = it->second;
    // The table leaves out this code and the usage code, since an entry there would be printed
    // twice.
    codes.push_back({kExitFailure, "failed: bad input, a file that cannot be read or written"});
    codes.push_back({kExitUsage, "the command line is wrong"});
    // Pairs compare by code first, so the order in the table does not matter.
    std::sort(codes.begin(), codes.end());
    std::string text = "Exit codes:\n";
    for (const auto& [code, meaning] : codes) {
        text += "  " + std::to_string(code) + "  " + meaning + "\n";
    }
    return text;
}

}  // namespace lh::tool
