// lhpatch restore: puts a game back from a backup that lhpatch apply --backup
// took (tool/backup.h).
#include <CLI/CLI.hpp>

#include <memory>
#include <sstream>
#include <string>

#include "backup/backup.h"
#include "tool/commands.h"
#include "tool/json_output.h"
#include "toolbase/console_text.h"

namespace lh::tool {

namespace {

// restore --json: the restore's report lines ("restored   \x.dat (4 bytes)")
// as files and their states, its last line as the message.
int RestoreJson(const std::string& backupDir, const std::string& gameDir, TJsonWriter& json) {
    // RestoreBackup reports in text lines, so they are collected here and taken apart below; its
    // exit code is returned unchanged, whatever the parse finds.
    std::ostringstream text;
    const int code = RestoreBackup(backupDir, gameDir, text);
    json.Key("game_dir");
    json.Text(ShowPath(gameDir, gameDir));
    json.Key("files");
    json.BeginArray();
    std::istringstream lines(text.str());
    std::string line;
    while (std::getline(lines, line)) {
        // The state ends at the first space and the name starts at the next non-space: in
        // "restored   \x.dat (4 bytes)" gap is 8 and name 11. A line without a space leaves both
        // at npos, which the test catches before line[name] is read.
        const size_t gap = line.find(' ');
        const size_t name = line.find_first_not_of(' ', gap);
        if (gap == std::string::npos || name == std::string::npos || line[name] != '\\') continue;
        std::string file = line.substr(name);
        std::string detail;
        // The 3 taken off are the " (" and the last character, the closing ")": with 16 characters
        // and paren at 6, detail is the 7 from position 8, "4 bytes". It must be copied before
        // resize cuts it off.
        if (const size_t paren = file.find(" ("); paren != std::string::npos) {
            detail = file.substr(paren + 2, file.size() - paren - 3);
            file.resize(paren);
        }
        json.BeginObject();
        json.Key("name");
        json.Text(file);
        json.Key("state");
        json.Text(line.substr(0, gap));
        if (!detail.empty()) {
            json.Key("detail");
            json.Text(detail);
        }
        json.EndObject();
    }
    json.EndArray();
    json.Key("message");
    json.Text(LastLine(text.str()));
    return code;
}

}  // namespace

TCommand AddRestoreCommand(CLI::App& parent, std::ostream& out, std::ostream&) {
    struct TOptions {
        std::string backupDir;
        std::string gameDir;
        bool json = false;
    };
    // Shared, because the parser fills these fields and the returned routine reads them after this
    // function has returned.
    auto options = std::make_shared<TOptions>();
    CLI::App* app = parent.add_subcommand(
        "restore",
        "Put the game back as it was before lhpatch apply --backup, also after a "
        "failed run");
    app->add_option("backup", options->backupDir, "The backup directory")->required();
    app->add_option("gamedir", options->gameDir, "The game directory")
        ->required()
        ->check(GameDirArgumentProblem);
    app->add_flag("--json", options->json,
                  "Print one JSON object (outcome, exit code, every file and what was done to "
                  "it; UTF-8)");
    // out is held by reference, so the stream must outlive the command.
    return {app, [options, &out] {
                if (!options->json) return RestoreBackup(options->backupDir, options->gameDir, out);
                return RunJson("restore", out, [options](TJsonWriter& json) {
                    return RestoreJson(options->backupDir, options->gameDir, json);
                });
            }};
}

}  // namespace lh::tool
