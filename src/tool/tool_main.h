// The lhpatch command line: parses the arguments, runs one subcommand and
// turns every failure into a one-line error and an exit code.
#pragma once

#include <iosfwd>

namespace lh::tool {

// Exit codes shared by every subcommand.
enum TExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,      // the operation failed (bad input, I/O error)
    kExitUsage = 2,        // the command line was wrong
    kExitRefused = 3,      // verify/apply: the game is not the version the patch is for
    kExitInstallError = 4, // apply: the patch stopped partway
    kExitPatched = 5,      // verify: the game is patched already (the installer refuses it)
    kExitPartlyPatched = 6,// verify: some files patched, the others as before (a stopped run)
};

// Runs lhpatch with the given arguments; output and errors go to out and err.
int RunTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace lh::tool
