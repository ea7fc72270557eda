// Authenticode signing of a finished installer with osslsigncode, for
// lhpatch build --sign.
//
// The signer is run as a program of its own with an argument vector, never
// through a shell, so no file name or option is ever parsed as shell text.
// Signing appends the certificate table behind the payload and points data
// directory 4 at it; the payload keeps its offset, so the installer loads it
// unchanged (payload/pe_image.h). The key's password never goes on a command
// line: it is read from a file by the signer.
#pragma once

#include <string>
#include <vector>

namespace lh::tool {

struct TSignOptions {
    std::string program = "osslsigncode";  // a bare name is looked up on PATH
    std::string passwordFile;              // the key's password, read by the signer (-readpass)
    std::string description;               // the program's name in the signature (-n)
    std::string url;                       // its web address (-i)
    std::string timestampUrl;              // an RFC 3161 time-stamping server (-ts)
};

// Signs the installer at path in place with a PEM or DER key and certificate
// (SHA-256). The signed file is written beside it, checked to still hold the
// same payload streams, and then renamed over path: a failure leaves path as
// it was. Throws EToolError (kExitFailure) with the signer's own output when
// it fails, and says so plainly when the signer is not installed.
void SignInstaller(const std::string& path, const std::string& keyFile, const std::string& certFile,
                   const TSignOptions& options = {});

struct TProgramRun {
    bool started = false;  // false: the program could not be run (see error)
    int exitCode = -1;     // its exit code; -1 when it was ended by a signal
    std::string output;    // stdout and stderr together (POSIX; empty on Windows)
    std::string error;     // why it could not be started
};

// Runs argv[0] (looked up on PATH when it has no directory) with argv as its
// arguments, without a shell, its standard input empty, and waits for it.
TProgramRun RunProgram(const std::vector<std::string>& argv);

}  // namespace lh::tool
