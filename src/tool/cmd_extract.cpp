// lhpatch extract: writes each stream of an installer's payload to a file of
// its name in a directory.
//
// Stream names come from the file being examined, so they are used as file
// names only when they are plainly safe: letters, digits, '.', '_' and '-',
// not "." or "..", no Windows device name, unique even where case does not
// count. Anything else refuses the whole extraction before a file is written.
// Existing files are not overwritten unless --force is given. Each file is
// written beside its target under a temporary name and renamed into place,
// so no half-written stream file is left behind.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tool/commands.h"
#include "tool/tool_main.h"
#include "toolbase/file_error.h"
#include "toolbase/installer_file.h"

namespace lh::tool {

namespace {

namespace fs = std::filesystem;

struct TExtractOptions {
    std::string installer;
    std::string directory;
    bool force = false;
};

std::string Upper(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Why a stream name cannot be a file name, or empty when it can.
std::string ProblemWithName(const std::string& name) {
    if (name.empty()) return "the name is empty";
    if (name == "." || name == "..") return "the name is a directory reference";
    if (name.size() > 200) return "the name is longer than 200 bytes";
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        if (!(std::isalnum(byte) && byte < 0x80) && ch != '.' && ch != '_' && ch != '-')
            return "the name holds a byte other than letters, digits, '.', '_' and '-'";
    }
    if (name.back() == '.') return "the name ends in '.', which Windows drops";
    // Windows opens a device for these names, whatever the extension.
    const std::string stem = Upper(name.substr(0, name.find('.')));
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* device : kDevices)
        if (stem == device) return "the name is a Windows device name";
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
        stem[3] >= '0' && stem[3] <= '9')
        return "the name is a Windows device name";
    return {};
}

int RunExtract(const TExtractOptions& options, std::ostream& out, std::ostream& err) {
    const TInstaller inst = OpenInstaller(options.installer);
    const auto& entries = inst.streams.Entries();

    // Decide every file before writing any. Only the first of two entries with
    // one name is written: it is the one the installer reads.
    std::vector<const TLumStreams::TEntry*> chosen;
    std::set<std::string> exact;
    std::set<std::string> folded;
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::string problem = ProblemWithName(entry.name);
        if (!problem.empty())
            throw EToolError(options.installer + ": refusing to extract stream " +
                                 std::to_string(i) + " \"" + EscapeName(entry.name) +
                                 "\": " + problem + "; nothing was written",
                             kExitFailure);
        if (!exact.insert(entry.name).second) {
            err << "lhpatch: " << options.installer << ": skipping stream " << i << " \""
                << entry.name << "\": an earlier stream has the same name\n";
            continue;
        }
        if (!folded.insert(Upper(entry.name)).second)
            throw EToolError(options.installer + ": refusing to extract stream " +
                                 std::to_string(i) + " \"" + entry.name +
                                 "\": its name differs from another only in case; nothing "
                                 "was written",
                             kExitFailure);
        chosen.push_back(&entry);
    }

    const fs::path dir(options.directory);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec))
        throw EToolError(options.directory + ": cannot create the directory", kExitFailure);
    if (!options.force) {
        for (const auto* entry : chosen) {
            const fs::path target = dir / entry->name;
            if (fs::exists(fs::symlink_status(target, ec)))
                throw EToolError(
                    target.string() + ": exists already (--force overwrites); nothing was written",
                    kExitFailure);
        }
    }
    for (const auto* entry : chosen) {
        const fs::path target = dir / entry->name;
        const std::unique_ptr<TStreamSource> source = inst.streams.OpenStream(entry->name);
        WriteFileAtomically(target, *source);
        out << target.string() << " (" << entry->size << " bytes)\n";
    }
    return kExitOk;
}

}  // namespace

TCommand AddExtractCommand(CLI::App& parent, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<TExtractOptions>();
    CLI::App* app =
        parent.add_subcommand("extract", "Write each stream of the payload to a file in DIR");
    app->footer(
        "Each stream goes to DIR/NAME; DIR is created if missing. A stream name other than "
        "letters, digits, '.', '_' and '-' (or \".\", \"..\", a Windows device name, two names "
        "differing only in case) refuses the whole extraction. Existing files are kept unless "
        "--force is given.");
    app->add_option("installer", options->installer, "The installer executable")->required();
    app->add_option("dir", options->directory, "The directory to write to")->required();
    app->add_flag("--force", options->force, "Overwrite files that exist in DIR");
    return {app, [options, &out, &err] { return RunExtract(*options, out, err); }};
}

}  // namespace lh::tool
