// lhpatch build: makes an installer from a project file and two game trees,
// its payload LH5-compressed (flag 38) unless --stored.
// The work is in installer_builder.cpp; this file holds the command line and
// the summary it prints.
#include <CLI/CLI.hpp>

#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <memory>
#include <ostream>
#include <string>

#include "base/parallel_for.h"
#include "build/installer_builder.h"
#include "lh5/encode/lh5_encoder.h"
#include "tool/commands.h"
#include "tool/embedded_stub.h"
#include "tool/tool_main.h"
#include "toolbase/installer_file.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

struct TBuildOptions {
    std::string project, oldDir, newDir, output, stub, report;
    std::string signKey, signCert, signPassFile;
    std::string crc = "changed";
    bool stored = false;
    bool fast = false;
    bool truncateMissing = false;
    unsigned threads = 0;  // 0: as many as the memory goal leaves room for
};

TCrcPolicy ParseCrcPolicy(const std::string& text) {
    if (text == "changed") return TCrcPolicy::Changed;
    if (text == "read") return TCrcPolicy::Read;
    if (text == "all") return TCrcPolicy::All;
    return TCrcPolicy::None;
}

fs::path PathOf(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

TBuildRequest MakeRequest(const TBuildOptions& options) {
    TBuildRequest request;
    request.project = PathOf(options.project);
    request.oldDir = PathOf(options.oldDir);
    request.newDir = PathOf(options.newDir);
    request.output = PathOf(options.output);
    if (!options.stub.empty()) request.stub = PathOf(options.stub);
    request.stubImage = EmbeddedStub();
    request.signKey = options.signKey;
    request.signCert = options.signCert;
    request.sign.passwordFile = options.signPassFile;
    request.tree.truncateMissing = options.truncateMissing;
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
        << " not in the new tree\n";
}

int RunBuild(const TBuildOptions& options, std::ostream& out, std::ostream& err) {
#if defined(__GLIBC__)
    // glibc raises its mmap threshold to the size of each large block freed,
    // after which blocks of that size come from the heap and stay with the
    // process when freed: each file's buffers would add to the peak of the
    // next. A fixed threshold keeps every large block mapped and returned.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 1);
#endif
    if (options.stub.empty() && EmbeddedStub().empty()) {
        throw EToolError(
            "this lhpatch carries no installer stub (it was built without one): "
            "give one with --stub FILE",
            kExitUsage);
    }
    if (options.signKey.empty() != options.signCert.empty()) {
        throw EToolError("signing needs both --sign-key and --sign-cert", kExitUsage);
    }
    const TBuildRequest request = MakeRequest(options);
    TBuildResult result;
    try {
        result = BuildInstaller(request);
    } catch (const EThreadStart& e) {
        throw EToolError(std::string(e.what()) + "; fewer threads (--threads) may do",
                         kExitFailure);
    }
    for (const std::string& w : result.warnings) err << "lhpatch: warning: " << w << "\n";

    PrintSummary(options, result, out);
    if (!options.report.empty()) {
        std::ofstream report(PathOf(options.report), std::ios::binary);
        report << FormatBuildReport(result);
        if (!report.flush()) {
            throw EToolError("cannot write the report '" + options.report + "'", kExitFailure);
        }
    }
    return kExitOk;
}

}  // namespace

TCommand AddBuildCommand(CLI::App& parent, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<TBuildOptions>();
    CLI::App* app = parent.add_subcommand(
        "build", "Build an installer from a project file and the old and new game trees");
    app->add_option("project", options->project, "The project file (lhpatch init writes one)")
        ->required();
    app->add_option("--old", options->oldDir, "The game as installed now")->required();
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
    app->add_flag("--stored", options->stored, "Store the payload uncompressed");
    app->add_flag("--fast", options->fast,
                  "Compress with the fast LH5 parse instead of the optimal one");
    app->add_option("--threads", options->threads,
                    "Threads that weigh the deltas and parse jobs that compress at once (the "
                    "installer is the same for every count); default: one per processor (at "
                    "most 8) for the deltas, and as many parse jobs as six times the largest "
                    "file leaves memory for")
        ->check(CLI::Range(1, 64));
    app->add_option("--report", options->report,
                    "Write a report of every file's decision and sizes (tab-separated)");
    app->add_flag("--truncate-missing", options->truncateMissing,
                  "Cut files the new tree lacks to zero length (they cannot be deleted)");
    app->add_option("--crc", options->crc,
                    "Which old files the version check lists: changed (default), read "
                    "(only rebuilt ones), all, none")
        ->check(CLI::IsMember({"changed", "read", "all", "none"}));
    return {app, [options, &out, &err] { return RunBuild(*options, out, err); }};
}

}  // namespace lh::tool
