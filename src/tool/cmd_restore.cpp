// lhpatch restore: puts a game back from a backup that lhpatch apply --backup
// took (tool/backup.h).
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "backup/backup.h"
#include "tool/commands.h"

namespace lh::tool {

TCommand AddRestoreCommand(CLI::App& parent, std::ostream& out, std::ostream&) {
    struct TOptions {
        std::string backupDir;
        std::string gameDir;
    };
    auto options = std::make_shared<TOptions>();
    CLI::App* app = parent.add_subcommand(
        "restore",
        "Put the game back as it was before lhpatch apply --backup, also after a "
        "failed run");
    app->add_option("backup", options->backupDir, "The backup directory")->required();
    app->add_option("gamedir", options->gameDir, "The game directory")->required();
    return {app,
            [options, &out] { return RestoreBackup(options->backupDir, options->gameDir, out); }};
}

}  // namespace lh::tool
