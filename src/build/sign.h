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

#include <cstdint>
#include <string>
#include <vector>

namespace lh::tool {

struct TSignOptions {
    std::string program = "osslsigncode";  // a bare name is looked up on PATH
    std::string openssl = "openssl";       // checks the key and certificate first
    std::string passwordFile;              // the key's password, read by the signer (-readpass)
    std::string description;               // the program's name in the signature (-n)
    std::string url;                       // its web address (-i)
    std::string timestampUrl;              // an RFC 3161 time-stamping server (-ts)
    // The signing time written into the signature, in seconds since 1970
    // (-time); negative: the time of signing. With a fixed time and no
    // time-stamping server, signing the same file with the same key gives
    // the same bytes (RSA signatures as osslsigncode makes them are
    // deterministic); a server's stamp never is.
    int64_t time = -1;
    std::string shownAs;  // the file to name in messages (the output); empty: the path signed
};

// Checks before anything is built that signing can succeed: the signer can
// be run, the key, the certificate and the password file can be read, the
// key opens (with the password when it is encrypted) and belongs to the
// certificate. Uses the openssl command line; without it only the files'
// presence is checked. Throws EToolError (kExitFailure) with one line that
// names the file at fault and the reason.
void CheckSigningFiles(const std::string& keyFile, const std::string& certFile,
                       const TSignOptions& options = {});

// Signs the installer at path in place with a PEM or DER key and certificate
// (SHA-256). The signed file is written beside it, checked to still hold the
// same payload streams, and then renamed over path: a failure leaves path as
// it was. Throws EToolError (kExitFailure) with one line: the file signed
// (options.shownAs) and the signer's own reason, and says so plainly when
// the signer is not installed.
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
