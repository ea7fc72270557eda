// The failure every lhpatch-side library reports: a one-line message and the
// exit code the command line ends with. The codes are shared by every
// subcommand; the tool's main prints the message and returns the code.
#pragma once

#include <stdexcept>
#include <string>

namespace lh::tool {

// Exit codes shared by every subcommand.
enum TExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,        // the operation failed (bad input, I/O error)
    kExitUsage = 2,          // the command line was wrong
    kExitRefused = 3,        // verify/apply: the game is not the version the patch is for
    kExitInstallError = 4,   // apply: the patch stopped partway
    kExitPatched = 5,        // verify: the game is patched already (the installer refuses it)
    kExitPartlyPatched = 6,  // verify: some files patched, the others as before (a stopped run)
};

// A failure a subcommand reports as one line on the error stream.
class EToolError : public std::runtime_error {
public:
    EToolError(const std::string& message, int exitCode)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int ExitCode() const { return exitCode_; }

private:
    int exitCode_;
};

}  // namespace lh::tool
