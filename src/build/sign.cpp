#include "build/sign.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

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
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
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
        if (!commandLine.empty()) commandLine += ' ';
        commandLine += QuoteArgument(a);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // lpApplicationName stays null so that a bare name is looked up on PATH.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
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
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.error = std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        run.error = spawned == ENOENT ? "not found" : std::strerror(spawned);
        return run;
    }
    char buffer[4096];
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
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
#endif

}  // namespace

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
    const TInstaller before = OpenInstaller(path);
    const std::string signedPath = path + ".signing";
    std::error_code ec;
    std::filesystem::remove(signedPath, ec);
    std::vector<std::string> argv = {options.program, "sign",  "-certs", certFile,
                                     "-key",          keyFile, "-h",     "sha256"};
    if (!options.passwordFile.empty()) argv.insert(argv.end(), {"-readpass", options.passwordFile});
    if (!options.description.empty()) argv.insert(argv.end(), {"-n", options.description});
    if (!options.url.empty()) argv.insert(argv.end(), {"-i", options.url});
    if (!options.timestampUrl.empty()) argv.insert(argv.end(), {"-ts", options.timestampUrl});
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
        std::string output = run.output;
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
            output.pop_back();
        throw EToolError(path + ": signing failed (" + options.program + " exit code " +
                             std::to_string(run.exitCode) + ")" +
                             (output.empty() ? std::string() : ": " + output),
                         kExitFailure);
    }
    try {
        const TInstaller after = OpenInstaller(signedPath);
        if (!SameStreams(before, after) || !after.certificateBehindPayload) {
            throw EToolError("the signed file no longer holds the same payload", kExitFailure);
        }
        MoveFileOver(signedPath, path);
    } catch (const std::exception& e) {
        std::filesystem::remove(signedPath, ec);
        throw EToolError(path + ": signing failed: " + e.what(), kExitFailure);
    }
}

}  // namespace lh::tool
