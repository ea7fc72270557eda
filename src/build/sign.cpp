/*
 * Signs a built installer with an external signing program and checks beforehand that the key and
 * certificate can be used together. CheckSigningFiles probes the signer and compares the public
 * keys that openssl prints, while SignInstaller signs into a sibling file and replaces the
 * installer only once that file has been reopened and compared. Both start programs through
 * RunProgram, which hands over to the StartAndWait of the platform. Failures to start travel back
 * in TProgramRun, and the callers turn them and bad exit codes into EToolError.
 */
#include "build/sign.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ
#endif

#include "build/build_files.h"
#include "patch/file_io.h"
#include "toolbase/installer_file.h"
#include "toolbase/tool_error.h"

namespace lh::tool {
namespace {

#ifdef _WIN32
// One argument as CommandLineToArgvW and the C runtime split it again:
// quotes around it when it has blanks or quotes, a quote escaped with a
// backslash, and backslashes doubled only where a quote follows them.
std::string QuoteArgument(const std::string& arg) {
    // An empty argument has to be quoted as well, since unquoted it would vanish from the command
    // line and shift those after it.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes before a quote becomes 2n+1: for a\"b the count is 1, so three
        // backslashes and the quote are written, which split back into one backslash and a literal
        // quote. Before any other character the run is written as it was.
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}
#endif

// Streams are compared pairwise by position, so the same streams in another order count as
// different. The payload offset and the flag must agree too.
bool SameStreams(const TInstaller& a, const TInstaller& b) {
    const auto& x = a.streams.Entries();
    const auto& y = b.streams.Entries();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].name != y[i].name || !std::ranges::equal(x[i].data, y[i].data)) return false;
    }
    return a.payloadOffset == b.payloadOffset && a.flag == b.flag;
}

#ifdef _WIN32
// Starts the program through CreateProcess and waits for it.
TProgramRun StartAndWait(const std::vector<std::string>& argv) {
    TProgramRun run;
    std::string commandLine;
    for (const std::string& a : argv) {
        // QuoteArgument returns at least two quotes, so the command line is empty only before the
        // first argument and no separator gets lost.
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += QuoteArgument(a);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // lpApplicationName stays null so that a bare name is looked up on PATH.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        // Read before anything else, as a later system call could overwrite the error code.
        const DWORD code = GetLastError();
        run.error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                        ? "not found"
                        : "cannot be started (error " + std::to_string(code) + ")";
        return run;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    run.started = true;
    run.exitCode = static_cast<int>(exitCode);
    return run;
}
#else
// Runs the program with its output (stdout and stderr) collected through a
// pipe and waits for it.
TProgramRun StartAndWait(const std::vector<std::string>& argv) {
    TProgramRun run;
    std::vector<char*> args;
    // One slot more than argv, for the null pointer that ends the array. The pointers lead into
    // argv's strings, which must outlive the spawn.
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2];
    // With O_CLOEXEC both pipe ends close in the started program. The copies that dup2 makes on 1
    // and 2 do not inherit the flag and stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.error = std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its standard input gets end of file at once instead of waiting for
    // someone to type.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the read loop: while it is open, read never reports
    // end of file and the loop would hang.
    close(pipeFds[1]);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (spawned != 0) {
        close(pipeFds[0]);
        run.error = spawned == ENOENT ? "not found" : std::strerror(spawned);
        return run;
    }
    char buffer[4096];
    // The pipe is drained before waitpid. The other way round, a program with more output than the
    // pipe holds would block on writing while the parent waits for its exit.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.started = true;
    // A program ended by a signal has no exit status. It gets -1, which callers testing for a
    // nonzero code treat as failure.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
#endif

// The signer's or openssl's output as one reason: the first line that says
// what went wrong, without openssl's error queue ("4087FD...:error:...")
// unless nothing else is there, then the system's reason found in it
// ("Connection refused"); the temporary file's name replaced by the shown
// one.
std::string ReasonOf(const std::string& output, const std::string& temp, const std::string& shown) {
    std::vector<std::string> lines, queue;
    size_t from = 0;
    while (from < output.size()) {
        size_t to = output.find('\n', from);
        // A last line without a newline runs to the end of the text; from then passes the size and
        // ends the loop.
        if (to == std::string::npos) to = output.size();
        std::string line = output.substr(from, to - from);
        from = to + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty()) continue;
        if (line.find(":error:") != std::string::npos) {
            queue.push_back(line);
        } else if (line != "Failed" && line.rfind("Warning:", 0) != 0 &&
                   line.rfind("Connecting to", 0) != 0 && line.rfind("Succeeded", 0) != 0) {
            lines.push_back(line);
        }
    }
    std::string reason = lines.empty() ? (queue.empty() ? "" : queue.front()) : lines.front();
    // The system library's words from the queue: the part a person reads.
    for (const std::string& q : queue) {
        const size_t at = q.find(":system library:");
        if (at == std::string::npos) continue;
        // ":system library:" is 16 characters long, so the search starts at the field after it,
        // the function name. From ":system library:connect:Connection refused:file.c" it skips
        // "connect" and takes the text between the next two colons, "Connection refused".
        const size_t begin = q.find(':', at + 16);
        const size_t end = begin == std::string::npos ? begin : q.find(':', begin + 1);
        if (end != std::string::npos) reason += " (" + q.substr(begin + 1, end - begin - 1) + ")";
        break;
    }
    // An empty temp would match at every position, hence the guard. The search resumes behind the
    // inserted name; otherwise a shown name that contains temp, such as "out/a.exe" for "a.exe",
    // would be replaced without end.
    for (size_t at = 0; !temp.empty() && (at = reason.find(temp, at)) != std::string::npos;) {
        reason.replace(at, temp.size(), shown);
        at += shown.size();
    }
    return reason;
}

// Fails unless path names a file that can be opened for reading.
void CheckReadable(const std::string& path, const char* what) {
    if (path.empty()) throw EToolError(std::string(what) + ": no file named", kExitUsage);
    std::error_code ec;
    // Asked separately because fopen can open a directory for reading on Linux. With ec a missing
    // path does not throw here but goes on to fopen, which supplies the reason.
    if (std::filesystem::is_directory(std::filesystem::path(path), ec)) {
        throw EToolError(std::string(what) + " '" + path + "' is a directory", kExitFailure);
    }
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        throw EToolError(std::string("cannot open ") + what + " '" + path +
                             "': " + std::generic_category().message(errno),
                         kExitFailure);
    }
    std::fclose(file);
}

}  // namespace

void CheckSigningFiles(const std::string& keyFile, const std::string& certFile,
                       const TSignOptions& options) {
    // Only whether the program starts matters; its exit code is not looked at.
    const TProgramRun signer = RunProgram({options.program, "--version"});
    if (!signer.started) {
        throw EToolError(options.program + " " + signer.error +
                             ": signing needs osslsigncode (on Debian: apt-get install "
                             "osslsigncode)",
                         kExitFailure);
    }
    CheckReadable(keyFile, "the key");
    CheckReadable(certFile, "the certificate");
    if (!options.passwordFile.empty()) CheckReadable(options.passwordFile, "the password file");
    // openssl is optional: without it the pairing of key and certificate is not checked here.
    if (!RunProgram({options.openssl, "version"}).started) return;

    const TProgramRun cert =
        RunProgram({options.openssl, "x509", "-in", certFile, "-noout", "-pubkey"});
    if (cert.exitCode != 0) {
        throw EToolError(
            "the certificate '" + certFile + "' holds no certificate openssl can read (PEM or DER)",
            kExitFailure);
    }
    // The password from its file, or none: an encrypted key then fails
    // instead of asking on the terminal.
    const std::string pass =
        options.passwordFile.empty() ? "pass:" : "file:" + options.passwordFile;
    const TProgramRun key =
        RunProgram({options.openssl, "pkey", "-in", keyFile, "-pubout", "-passin", pass});
    if (key.exitCode != 0) {
        const bool password = key.output.find("bad decrypt") != std::string::npos ||
                              key.output.find("password") != std::string::npos;
        if (password && options.passwordFile.empty()) {
            throw EToolError(
                "the key '" + keyFile + "' is encrypted: give its password with --sign-pass-file",
                kExitFailure);
        }
        if (password) {
            throw EToolError("the key '" + keyFile + "' does not open with the password in '" +
                                 options.passwordFile + "'",
                             kExitFailure);
        }
        throw EToolError("the key '" + keyFile +
                             "' holds no private key openssl can read (PEM "
                             "or DER)",
                         kExitFailure);
    }
    // Cuts out the PEM block from its begin marker up to its end marker, so that other output
    // around it does not disturb the comparison. Without both markers the result is empty.
    const auto publicKey = [](const std::string& output) {
        const size_t begin = output.find("-----BEGIN PUBLIC KEY-----");
        const size_t end = output.find("-----END PUBLIC KEY-----");
        return begin == std::string::npos || end == std::string::npos
                   ? std::string()
                   : output.substr(begin, end - begin);
    };
    // The test for empty comes first because two missing blocks would compare as equal.
    if (publicKey(cert.output).empty() || publicKey(cert.output) != publicKey(key.output)) {
        throw EToolError(
            "the key '" + keyFile + "' is not the key of the certificate '" + certFile + "'",
            kExitFailure);
    }
}

TProgramRun RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        TProgramRun run;
        run.error = "no program given";
        return run;
    }
    return StartAndWait(argv);
}

void SignInstaller(const std::string& path, const std::string& keyFile, const std::string& certFile,
                   const TSignOptions& options) {
    const std::string shown = options.shownAs.empty() ? path : options.shownAs;
    const TInstaller before = OpenInstaller(path);
    const std::string signedPath = path + ".signing";
    std::error_code ec;
    // Clears a leftover of an earlier run, so that it cannot pass for this run's result. A file
    // that is not there is no error.
    std::filesystem::remove(signedPath, ec);
    const TRemoveOnExit removeSigned{std::filesystem::path(signedPath)};
    std::vector<std::string> argv = {options.program, "sign",  "-certs", certFile,
                                     "-key",          keyFile, "-h",     "sha256"};
    // The signer gets the name of the password file, so the password itself does not appear among
    // the arguments.
    if (!options.passwordFile.empty()) argv.insert(argv.end(), {"-readpass", options.passwordFile});
    if (!options.description.empty()) argv.insert(argv.end(), {"-n", options.description});
    if (!options.url.empty()) argv.insert(argv.end(), {"-i", options.url});
    if (!options.timestampUrl.empty()) argv.insert(argv.end(), {"-ts", options.timestampUrl});
    // A negative time means none was given; zero is passed on as a time.
    if (options.time >= 0) argv.insert(argv.end(), {"-time", std::to_string(options.time)});
    argv.insert(argv.end(), {"-in", path, "-out", signedPath});
    const TProgramRun run = RunProgram(argv);
    if (!run.started) {
        throw EToolError(options.program + " " + run.error +
                             ": signing needs osslsigncode (on Debian: apt-get install "
                             "osslsigncode)",
                         kExitFailure);
    }
    if (run.exitCode != 0) {
        std::filesystem::remove(signedPath, ec);
        // Replacing path also covers the output file, which starts with it: with path "a.tmp"
        // shown as "setup.exe", "a.tmp.signing" reads "setup.exe.signing".
        const std::string reason = ReasonOf(run.output, path, shown);
        throw EToolError(
            "cannot sign '" + shown + "': " +
                (reason.empty() ? options.program + " exit code " + std::to_string(run.exitCode)
                                : reason),
            kExitFailure);
    }
    try {
        // An exit code of 0 is not enough: the result must open as an installer, hold the same
        // streams at the same offset, and have its certificate behind the payload.
        const TInstaller after = OpenInstaller(signedPath);
        if (!SameStreams(before, after) || !after.certificateBehindPayload) {
            throw EToolError("the signed file no longer holds the same payload", kExitFailure);
        }
        // The first step that touches the installer at path. Any failure before it leaves the
        // unsigned file as it was.
        MoveFileOver(signedPath, path);
    } catch (const std::exception& e) {
        // The mismatch thrown above lands here too, so it and errors from opening or moving get
        // the same prefix and exit code.
        std::filesystem::remove(signedPath, ec);
        throw EToolError("cannot sign '" + shown + "': " + e.what(), kExitFailure);
    }
}

}  // namespace lh::tool
