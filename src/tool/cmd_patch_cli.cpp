// The verify and apply subcommands on the command line: load the installer's
// payload, then hand its streams to VerifyStreams or ApplyStreams.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "patch/file_io.h"
#include "payload/lum_stream_col.h"
#include "payload/pe_image.h"
#include "tool/cmd_patch.h"
#include "tool/tool_main.h"

namespace lh::tool {
namespace {

// Puts the verify and apply subcommands on the command line and connects them to the code that
// checks and patches. A subcommand's callback calls WithPayload, which loads the installer into
// memory and hands the run a fetch function that copies streams out by name. The run's result goes
// back through exitCode, since the callbacks themselves return nothing. The loaded streams live
// only as long as that one call.
struct TPatchArgs {
    std::string installer;
    std::string gameDir;
    bool dryRun = false;
};

void LoadInstaller(const std::string& path, TLumStreams& fs) {
    TFileStream exe(path, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
    // Has to run before the load: LoadFromStream is given no offset, only the stream, so it
    // depends on where this call leaves it.
    LocatePayload(exe);
    fs.LoadFromStream(exe);
}

bool IsTerminal(const std::ostream& out) {
    // Compares addresses, because only std::cout stands for the process's standard output. Any
    // other stream gets plain output, even when the program runs in a terminal.
    if (&out != &std::cout) return false;
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

// Runs one command on the loaded payload; a payload that cannot be loaded is
// a plain failure, reported in one line.
template <typename TRun>
int WithPayload(const std::string& installer, std::ostream& err, TRun run) {
    TLumStreams fs;
    // The try covers loading only. What the run itself throws passes through to the caller.
    try {
        LoadInstaller(installer, fs);
    } catch (const ECorruptFile& e) {
        err << "lhpatch: " << installer << ": " << e.what();
        if (!e.Detail().empty()) err << " (" << e.Detail() << ")";
        err << "\n";
        return kExitFailure;
    } catch (const std::exception& e) {
        err << "lhpatch: " << installer << ": " << e.what() << "\n";
        return kExitFailure;
    }
    // The fetch refers to the local streams, so the run must not keep it beyond its own return.
    return run([&fs](const std::string& name, TMemoryStream& dest) { fs.GetStream(name, dest); });
}

}  // namespace

void AddPatchCommands(CLI::App& app, int& exitCode, std::ostream& out, std::ostream& err) {
    // Both subcommands store into this one object, and each callback holds a share of it because
    // parsing happens after this function has returned.
    auto args = std::make_shared<TPatchArgs>();

    CLI::App* verify = app.add_subcommand(
        "verify", "Check the installed game against the installer's file list");
    verify->add_option("INSTALLER", args->installer, "the installer executable")->required();
    verify->add_option("GAMEDIR", args->gameDir, "the game directory")->required();
    verify->callback([args, &exitCode, &out, &err] {
        exitCode = WithPayload(args->installer, err, [&](const TStreamFetch& fetch) {
            return VerifyStreams(fetch, args->gameDir, out);
        });
    });

    CLI::App* apply = app.add_subcommand(
        "apply", "Check the game and apply the installer's patch to it, as the installer does");
    apply->add_option("INSTALLER", args->installer, "the installer executable")->required();
    apply->add_option("GAMEDIR", args->gameDir, "the game directory")->required();
    apply->add_flag("--dry-run", args->dryRun, "check everything that can be checked, write nothing");
    apply->callback([args, &exitCode, &out, &err] {
        exitCode = WithPayload(args->installer, err, [&](const TStreamFetch& fetch) {
            // Whether out is a terminal is asked when the command runs, and it selects the redrawn
            // progress bar.
            return ApplyStreams(fetch, args->gameDir, args->dryRun, IsTerminal(out), out, err);
        });
    });
}

}  // namespace lh::tool
