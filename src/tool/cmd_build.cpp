// lhpatch build: makes an installer from a project file and two game trees,
// its payload LH5-compressed (flag 38) unless --stored.
// The work is in installer_builder.cpp; this file holds the command line and
// the summary it prints.
#include <CLI/CLI.hpp>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#if defined(__linux__)
#include <sys/resource.h>
#endif
#include <string>

#include "base/parallel_for.h"
#include "build/installer_builder.h"
#include "build/output_check.h"
#include "lh5/encode/lh5_encoder.h"
#include "payload/text_cp1250.h"
#include "tool/commands.h"
#include "tool/embedded_stub.h"
#include "tool/json_output.h"
#include "tool/progress_line.h"
#include "tool/tool_main.h"
#include "toolbase/installer_file.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

struct TBuildOptions {
    std::string project, newDir, output, stub, report;
    std::vector<std::string> oldDirs;  // one per game version, in the order they are checked
    std::string signKey, signCert, signPassFile;
    std::string signTimestamp, signName, signUrl;
    int64_t signTime = -1;
    std::string crc = "changed";
    bool stored = false;
    bool fast = false;
    bool truncateMissing = false;
    bool allowEmpty = false;
    bool strict = false;
    bool json = false;
    unsigned threads = 0;  // 0: one per processor, within the memory goal
};

TCrcPolicy ParseCrcPolicy(const std::string& text) {
    if (text == "changed") return TCrcPolicy::Changed;
    if (text == "read") return TCrcPolicy::Read;
    if (text == "all") return TCrcPolicy::All;
    return TCrcPolicy::None;
}

// The process's peak resident memory so far (0 where it is not known).
uint64_t PeakResidentBytes() {
#if defined(__linux__)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
#endif
    return 0;
}

fs::path PathOf(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

TBuildRequest MakeRequest(const TBuildOptions& options) {
    TBuildRequest request;
    request.project = PathOf(options.project);
    for (const std::string& dir : options.oldDirs) {
        if (request.oldDir.empty()) {
            request.oldDir = PathOf(dir);
        } else {
            request.moreOld.push_back(PathOf(dir));
        }
    }
    request.newDir = PathOf(options.newDir);
    request.output = PathOf(options.output);
    if (!options.stub.empty()) request.stub = PathOf(options.stub);
    request.stubImage = EmbeddedStub();
    request.signKey = options.signKey;
    request.signCert = options.signCert;
    request.sign.passwordFile = options.signPassFile;
    request.sign.timestampUrl = options.signTimestamp;
    request.sign.description = options.signName;
    request.sign.url = options.signUrl;
    request.sign.time = options.signTime;
    // Reproducible builds name their time in SOURCE_DATE_EPOCH.
    if (request.sign.time < 0) {
        if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
            char* end = nullptr;
            const long long value = std::strtoll(epoch, &end, 10);
            if (end != epoch && *end == '\0' && value >= 0) request.sign.time = value;
        }
    }
    request.tree.truncateMissing = options.truncateMissing;
    request.allowEmpty = options.allowEmpty;
    request.tree.crcPolicy = ParseCrcPolicy(options.crc);
    request.tree.delta.threads = options.threads;
    if (!options.stored) {
        request.compress =
            Lh5Compressor(options.fast ? TLh5Level::kFast : TLh5Level::kOptimal, options.threads);
    }
    return request;
}

// The one line that says what was written.
void PrintSummary(const TBuildOptions& options, const TBuildResult& result, std::ostream& out) {
    size_t changed = 0;
    for (const TFileReport& f : result.content.files) {
        changed += f.action != TFileAction::Unchanged || f.truncated;
    }
    const size_t signature = result.fileSize - result.stubSize - result.payloadSize;
    out << options.output << ": " << result.fileSize << " bytes ("
        << "stub " << result.stubSize << ", payload " << result.payloadSize;
    if (!options.signKey.empty()) out << ", signature " << signature;
    out << "); " << changed << " of " << result.content.files.size() << " files changed, "
        << result.content.crcEntries.size() << " checked, " << result.content.missing.size()
        << " not in the new tree";
    if (result.versionSections) {
        out << "; " << result.versions.size()
            << (result.versions.size() == 1 ? " game version: " : " game versions: ");
        for (size_t k = 0; k < result.versions.size(); ++k) {
            out << (k == 0 ? "" : ", ") << Cp1250ToUtf8(result.versions[k].name);
        }
    }
    out << "\n";
}

// build --json: what was written and every file's decision; the members
// after "command", "outcome" and "exit_code".
void WriteJsonMembers(const TBuildOptions& options, const TBuildResult& result, TJsonWriter& json) {
    json.Key("output");
    json.Text(options.output);
    json.Key("file_size");
    json.UInt(result.fileSize);
    json.Key("stub_size");
    json.UInt(result.stubSize);
    json.Key("payload_size");
    json.UInt(result.payloadSize);
    json.Key("warnings");
    json.BeginArray();
    for (const std::string& w : result.warnings) json.Text(w);
    json.EndArray();
    json.Key("versions");
    json.BeginArray();
    for (size_t k = 0; k < result.versions.size(); ++k) {
        const TBuiltVersion& v = result.versions[k];
        const TPatchContent& c = k == 0 ? result.content : v.content;
        json.BeginObject();
        json.Key("name");
        json.Text(Cp1250ToUtf8(v.name));
        json.Key("old");
        json.Text(PathText(v.oldDir));
        json.Key("data_size");
        json.UInt(c.dataSize);
        json.Key("checked");
        json.UInt(c.crcEntries.size());
        if (k > 0) {
            json.Key("carried_bytes");
            json.UInt(v.share.carried);
            json.Key("shared_bytes");
            json.UInt(v.share.shared);
        }
        json.EndObject();
    }
    json.EndArray();
    json.Key("files");
    json.BeginArray();
    for (const TFileReport& f : result.content.files) {
        json.BeginObject();
        json.Key("name");
        json.Text(f.displayName);
        json.Key("state");
        json.Text(f.inNewTree ? FileActionName(f.action) : f.truncated ? "truncate" : "missing");
        json.Key("old_size");
        json.UInt(f.oldSize);
        json.Key("new_size");
        json.UInt(f.newSize);
        json.Key("record_bytes");
        json.UInt(f.recordBytes);
        if (!f.note.empty()) {
            json.Key("note");
            json.Text(f.note);
        }
        json.EndObject();
    }
    for (const TSkippedEntry& e : result.content.skipped) {
        json.BeginObject();
        json.Key("name");
        json.Text(e.displayName);
        json.Key("state");
        json.Text(e.excluded ? "excluded" : "skipped");
        json.Key("tree");
        json.Text(e.tree);
        json.Key("note");
        json.Text(e.reason);
        json.EndObject();
    }
    json.EndArray();
}

void PrintJson(const TBuildOptions& options, const TBuildResult& result, std::ostream& out) {
    RunJson("build", out, [&](TJsonWriter& json) {
        WriteJsonMembers(options, result, json);
        return int{kExitOk};
    });
}

// glibc raises its mmap threshold to the size of each large block freed,
// after which blocks of that size come from the heap and stay with the process
// when freed: each file's buffers would add to the peak of the next. A fixed
// threshold keeps every large block mapped and returned.
void FixAllocatorForBigBlocks() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 1);
#endif
}

// What runs once the installer is read back, before it is renamed into
// place: --strict's stop, and the report ("--report -" is the standard
// output), so that a report that cannot be written leaves no installer.
std::function<void(const TBuildResult&)> BeforeRename(const TBuildOptions& options,
                                                      std::ostream& out) {
    const bool reportToOut = options.report == "-";
    return [&options, &out, reportToOut](const TBuildResult& built) {
        if (options.strict && !built.warnings.empty()) {
            throw EToolError(
                "warning taken as an error (--strict): " + built.warnings.front() +
                    (built.warnings.size() > 1
                         ? " (and " + std::to_string(built.warnings.size() - 1) + " more)"
                         : std::string()),
                kExitFailure);
        }
        if (options.report.empty()) return;
        const std::string text = FormatBuildReport(built);
        if (reportToOut) {
            out << text << std::flush;
            return;
        }
        TFileSink report(PathOf(options.report));
        report.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        report.Close();
    };
}

int RunBuild(const TBuildOptions& options, std::ostream& out, std::ostream& err) {
    FixAllocatorForBigBlocks();
    if (options.stub.empty() && EmbeddedStub().empty()) {
        throw EToolError(
            "this lhpatch carries no installer stub (it was built without one): "
            "give one with --stub FILE",
            kExitUsage);
    }
    if (options.signKey.empty() != options.signCert.empty()) {
        throw EToolError("signing needs both --sign-key and --sign-cert", kExitUsage);
    }
    TBuildRequest request = MakeRequest(options);
    // A report file is checked before the build starts.
    const bool reportToOut = options.report == "-";
    if (!options.report.empty() && !reportToOut) {
        std::vector<TTreeRoot> trees = {{request.newDir, "the new tree"}};
        if (!request.oldDir.empty()) trees.push_back({request.oldDir, "the old tree"});
        for (const fs::path& dir : request.moreOld) trees.push_back({dir, "an old tree"});
        CheckOutputPath(PathOf(options.report), "--report", trees);
        request.moreOutputs.push_back({PathOf(options.report), "--report"});
    }
    request.beforeRename = BeforeRename(options, out);
    // Only a terminal gets the progress line; the tests' streams and logs not.
    std::unique_ptr<TProgressLine> progress;
    if (&err == &std::cerr && ErrorsGoToATerminal()) {
        progress = std::make_unique<TProgressLine>(err);
        request.progress = progress.get();
    }
    TBuildResult result;
    try {
        result = BuildInstaller(request);
    } catch (const EThreadStart& e) {
        throw EToolError(std::string(e.what()) + "; fewer threads (--threads) may do",
                         kExitFailure);
    }
    result.peakMemory = PeakResidentBytes();
    for (const std::string& w : result.warnings) err << "lhpatch: warning: " << w << "\n";

    // With the report or the JSON object on the standard output the summary
    // goes to the errors, so that the output is that alone.
    PrintSummary(options, result, reportToOut || options.json ? err : out);
    if (options.json) PrintJson(options, result, out);
    return kExitOk;
}

}  // namespace

// One add_option line per option: a table that reads best whole.
TCommand AddBuildCommand(CLI::App& parent, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<TBuildOptions>();
    CLI::App* app = parent.add_subcommand(
        "build", "Build an installer from a project file and the old and new game trees");
    app->add_option("project", options->project, "The project file (lhpatch init writes one)")
        ->required();
    app->add_option("--old", options->oldDirs,
                    "The game as installed now; once per game version the installer serves, in "
                    "the order they are checked (default: the project's [[versions]])");
    app->add_option("--new", options->newDir, "The game as the patch leaves it")->required();
    app->add_option("-o,--output", options->output, "The installer to write")->required();
    const size_t embedded = EmbeddedStub().size();
    app->add_option("--stub", options->stub,
                    embedded ? "The installer program to put the payload behind (default: the "
                               "embedded stub, " +
                                   std::to_string(embedded) + " bytes)"
                             : std::string("The installer program to put the payload behind "
                                           "(required: this lhpatch carries no stub)"));
    app->add_option("--sign-key", options->signKey,
                    "Sign the installer (Authenticode, osslsigncode) with this key (PEM or DER)");
    app->add_option("--sign-cert", options->signCert, "The certificate that goes with --sign-key");
    app->add_option("--sign-pass-file", options->signPassFile, "A file holding the key's password");
    app->add_option("--sign-timestamp", options->signTimestamp,
                    "An RFC 3161 time-stamping server to stamp the signature (its URL)");
    app->add_option("--sign-name", options->signName,
                    "The program's name in the signature (Windows shows it when asking)");
    app->add_option("--sign-url", options->signUrl, "The web address in the signature");
    app->add_option("--sign-time", options->signTime,
                    "The signing time, seconds since 1970 (default: SOURCE_DATE_EPOCH, else now); "
                    "a fixed time without --sign-timestamp gives the same signed bytes every build")
        ->check(CLI::NonNegativeNumber);
    app->add_flag("--stored", options->stored, "Store the payload uncompressed");
    app->add_flag("--fast", options->fast,
                  "Compress with the fast LH5 parse instead of the optimal one");
    app->add_option("--threads", options->threads,
                    "Threads of the build at most: files planned and parse jobs compressing at "
                    "once (the installer is the same for every count); default: one per "
                    "processor, as many as the memory goal leaves room for")
        ->check(CLI::Range(1, 64));
    app->add_option("--report", options->report,
                    "Write a report of every file's decision and sizes (tab-separated); - for "
                    "the standard output (the summary line then goes to the errors)");
    app->add_flag("--strict", options->strict,
                  "Take every warning as an error: the build stops before the installer is "
                  "written");
    app->add_flag("--json", options->json,
                  "Print one JSON object (outcome, exit code, every file's decision; UTF-8); the "
                  "summary line goes to the errors");
    app->add_flag("--allow-empty", options->allowEmpty,
                  "Build an installer even when the trees hold the same files (it changes "
                  "nothing)");
    app->add_flag("--truncate-missing", options->truncateMissing,
                  "Cut files the new tree lacks to zero length (they cannot be deleted)");
    app->add_option("--crc", options->crc,
                    "Which old files the version check lists: changed (default), read "
                    "(only rebuilt ones), all, none")
        ->check(CLI::IsMember({"changed", "read", "all", "none"}));
    return {app, [options, &out, &err] {
                if (!options->json) return RunBuild(*options, out, err);
                // The object of a successful build is written by RunBuild;
                // a failure's here.
                try {
                    return RunBuild(*options, out, err);
                } catch (...) {
                    RunJson("build", out, [](TJsonWriter&) -> int { throw; });
                    throw;
                }
            }};
}

}  // namespace lh::tool
