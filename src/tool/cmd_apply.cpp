/*
 * Runs an installer's patch against a game directory and turns the result into messages, an
 * optional JSON object and an exit code. AddApplyCommand registers the options and returns a
 * callback that opens the installer, checks the directory and calls ApplyStreams, either directly
 * or through ApplyJson, which collects the text first. ApplyStreams gives RunPatch a progress
 * display and, when a backup is wanted, a hook that copies files, then maps the outcome: the fixed
 * texts go to out, the diagnostics to err. The progress display has to be destroyed before any
 * outcome text is written, since its destructor ends the redrawn line.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "backup/backup.h"
#include "payload/text_cp1250.h"
#include "texts/outcome_texts.h"
#include "tool/cmd_patch.h"
#include "tool/commands.h"
#include "tool/json_output.h"
#include "tool/tool_main.h"
#include "toolbase/console_text.h"
#include "toolbase/installer_file.h"

namespace lh::tool {
namespace {

// On a terminal: one line redrawn in place, a bar, the percentage and the
// current file. Elsewhere (a log, a pipe): one line per file.
class TConsoleProgress final : public TProgress {
public:
    // Keeps a reference to out and the bare pointer shown, so both must outlive this object; shown
    // may be null when nobody wants the list of files.
    TConsoleProgress(std::ostream& out, bool terminal, std::string gameDir,
                     std::vector<std::string>* shown)
        : out_(out), terminal_(terminal), gameDir_(std::move(gameDir)), shown_(shown) {}
    ~TConsoleProgress() override {
        // Moves off the redrawn line so that the next message starts on a fresh one, also when
        // RunPatch leaves by an exception. If nothing was drawn, no blank line appears.
        if (terminal_ && drawn_) out_ << "\n";
    }
    TConsoleProgress(const TConsoleProgress&) = delete;
    TConsoleProgress& operator=(const TConsoleProgress&) = delete;

    void ShowCurrentFile(const std::string& path) override {
        file_ = ShowPath(path, gameDir_);
        if (shown_) shown_->push_back(file_);
        if (terminal_) {
            Draw();
        } else {
            out_ << file_ << "\n";
        }
    }
    void ShowPercent(int value) override {
        // Skips repeated values to avoid needless redraws. The drawn_ test lets a first report of
        // 0 through, although percent_ already starts at 0.
        if (value == percent_ && drawn_) return;
        percent_ = value;
        if (terminal_) Draw();
    }

private:
    // Builds the whole line in memory and writes it in one go after a carriage return, overwriting
    // the previous one. percent_ must lie in 0..100: the bar's blanks and the number's padding are
    // unsigned lengths that would wrap outside that range.
    void Draw() {
        constexpr int kWidth = 30;
        // Integer division rounds down: 50 gives 15 marks, 99 gives 29, and the bar is full at 100
        // alone.
        const int filled = percent_ * kWidth / 100;
        std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                           std::string(static_cast<size_t>(kWidth - filled), ' ') + "] ";
        const std::string pct = std::to_string(percent_);
        line += std::string(3 - pct.size(), ' ') + pct + "%  ";
        // Keep to one line of an 80-column terminal: the end of a long path
        // is the part worth seeing.
        const size_t room = 80 - 1 - (line.size() - 1);
        // The part before the name is 40 bytes including the carriage return, so room is 80 - 1 -
        // 39 = 40. A 50-byte path is cut at byte 50 - 37 = 13, and the three dots bring it back to
        // 40, or slightly less if the cut moves on to a character start. Lengths are in bytes, so
        // accented names take fewer columns than counted.
        std::string file = file_;
        if (file.size() > room) {
            size_t from = file.size() - (room - 3);
            // Start on a whole UTF-8 character, not inside one.
            while (from < file.size() && (static_cast<unsigned char>(file[from]) & 0xC0) == 0x80)
                ++from;
            file = "..." + file.substr(from);
        }
        line += file;
        // Blanks cover what a longer previous line left on the screen. The padded length is what
        // gets remembered, so it never shrinks during a run.
        if (line.size() < lastLength_) line += std::string(lastLength_ - line.size(), ' ');
        lastLength_ = line.size();
        out_ << line << std::flush;
        drawn_ = true;
    }

    std::ostream& out_;
    bool terminal_;
    std::string gameDir_;
    std::vector<std::string>* shown_;
    bool drawn_ = false;
    int percent_ = 0;
    std::string file_;
    size_t lastLength_ = 0;
};

// Writes one line and leaves out what is unknown: record 0 means no record, an empty path no file.
// With record 3, offset 120 and a path it reads "stopped at record 3 (offset 120), file ...:
// reason"; with neither, just the reason follows the program's name.
void Describe(const TPatchFailure& f, const std::string& gameDir, std::ostream& err) {
    err << "lhpatch: ";
    if (f.record != 0) err << "stopped at record " << f.record << " (offset " << f.offset << ")";
    if (f.record != 0 && !f.path.empty()) err << ", ";
    if (!f.path.empty()) err << "file " << ShowPath(f.path, gameDir);
    if (f.record != 0 || !f.path.empty()) err << ": ";
    err << ShowPath(f.what, gameDir) << "\n";
}

// After a run that stopped with the game as it was: whether files had been
// changed and were put back, or nothing had been written.
void TellWhatWasPutBack(const TPatchFailure& f, std::ostream& err) {
    err << (f.putBack ? "lhpatch: the game was put back as it was before the run\n"
                      : "lhpatch: nothing was written\n");
}

// Compares addresses, because a plain ostream cannot be asked for its file descriptor: any stream
// other than std::cout, such as a string stream, counts as no terminal.
bool IsTerminal(const std::ostream& out) {
    if (&out != &std::cout) return false;
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

}  // namespace

// For callers that hold a fetch function: wraps it as an opener and forwards everything to the
// overload below.
int ApplyStreams(const TStreamFetch& fetch, const std::string& gameDir, bool dryRun, bool terminal,
                 std::ostream& out, std::ostream& err, const std::string& backupDir,
                 std::vector<std::string>* filesShown, std::string* version) {
    return ApplyStreams(OpenCopies(fetch), gameDir, dryRun, terminal, out, err, backupDir,
                        filesShown, version);
}

// Returns the process exit code. An empty backupDir means no backup, and a dry run takes none even
// if a directory is given. filesShown and version are optional outputs and may be null.
int ApplyStreams(const TStreamOpen& open, const std::string& gameDir, bool dryRun, bool terminal,
                 std::ostream& out, std::ostream& err, const std::string& backupDir,
                 std::vector<std::string>* filesShown, std::string* version) {
    const TStreamFetch fetch = CopiesOf(open);
    const bool backup = !backupDir.empty() && !dryRun;
    // Done ahead of RunPatch, so a directory rejected by an exception ends the call before the run
    // begins.
    if (backup) CheckBackupDir(backupDir, gameDir);
    TBeforeApply takeBackup;
    bool tookBackup = false;
    if (backup) {
        // RunPatch receives this hook and calls it with the patch data. It captures locals by
        // reference, so it must not be kept beyond this call. The manifest also lists files that
        // did not exist yet; these have nothing to copy, so three entries with one new file report
        // 2 copied. tookBackup is still set then, as the manifest can undo the creation.
        takeBackup = [&](TStreamSource& data) {
            const TBackupManifest m = WriteBackup(data, gameDir, backupDir);
            tookBackup = !m.files.empty();
            size_t copied = 0;
            for (const TBackupEntry& e : m.files) copied += e.existed ? 1 : 0;
            if (tookBackup) out << "backup: " << copied << " files copied to " << backupDir << "\n";
        };
    }
    TPatchResult result;
    {
        TConsoleProgress progress(out, terminal, gameDir, filesShown);
        result = RunPatch(open, gameDir, progress, dryRun, takeBackup);
    }
    const TPatchFailure& f = result.failure;
    // Set for every outcome, refusals included; an empty string means that no version was named.
    if (version) *version = Cp1250ToUtf8(result.versionName);
    // An installer of several game versions names the one it patched from.
    if (result.outcome == TPatchOutcome::Success && !result.versionName.empty()) {
        out << "game version: " << Cp1250ToUtf8(result.versionName) << "\n";
    }
    switch (result.outcome) {
        case TPatchOutcome::Success:
            if (dryRun) {
                out << "dry run: the game is supported and the patch found nothing in its way; "
                       "nothing was written\n";
                out << "dry run: the run writes " << result.spaceNeeded
                    << " bytes and keeps every original until it has succeeded";
                // A negative value means the free space is not known, so the clause is dropped.
                if (result.spaceFree >= 0) out << "; the disk has " << result.spaceFree << " free";
                out << "\n";
            } else {
                out << Cp1250ToUtf8(kMsgPatchDone) << "\n";
            }
            return kExitOk;
        case TPatchOutcome::Refused: {
            // A game the patch has been applied to (in whole or in part) is
            // said to be so, as verify says it.
            std::string line;
            // Any state but kExitRefused means the game was recognised as patched. Its line and
            // exit code then replace the refusal and err stays empty, which ApplyJson reports as a
            // null failure.
            const int state = PatchedStateOf(fetch, gameDir, line);
            if (state != kExitRefused) {
                out << line << "\n";
                return state;
            }
            out << Cp1250ToUtf8(kMsgNotSupported) << "\n";
            Describe(f, gameDir, err);
            return kExitRefused;
        }
        case TPatchOutcome::FileInUse:
            err << "lhpatch: " << ShowPath(f.path, gameDir) << ": in use by another program\n";
            TellWhatWasPutBack(f, err);
            return kExitFailure;
        case TPatchOutcome::InstallError:
            out << Cp1250ToUtf8(kMsgInstallErrorRestored) << "\n";
            Describe(f, gameDir, err);
            TellWhatWasPutBack(f, err);
            return kExitInstallError;
        // The one case that does not return: the longer report below belongs to it. Its exit code
        // equals that of InstallError, so the texts alone tell the two apart.
        case TPatchOutcome::InstallErrorNotRestored:
            break;
    }
    out << Cp1250ToUtf8(kMsgInstallError) << "\n";
    Describe(f, gameDir, err);
    for (const TUndoProblem& p : f.notPutBack) {
        // The names are joined to gameDir without a separator, so one of the two has to supply it.
        err << "lhpatch: not put back: " << ShowPath(gameDir + p.name, gameDir) << ": "
            << ShowPath(p.what, gameDir);
        if (!p.kept.empty()) {
            err << "; its original is kept as " << ShowPath(gameDir + p.kept, gameDir);
        }
        err << "\n";
    }
    err << "lhpatch: the journal " << ShowPath(f.journal, gameDir)
        << " stays: the next run of the installer or of lhpatch apply, or lhpatch restore, "
           "tries to put the game back again\n";
    // Offered when the manifest lists at least one file; otherwise the backup directory has
    // nothing to restore.
    if (tookBackup) {
        err << "lhpatch: the game can be put back with: lhpatch restore " << backupDir << " "
            << gameDir << "\n";
    }
    return kExitInstallError;
}

}  // namespace lh::tool

namespace lh::tool {

namespace {

// apply --json: the run with its text kept back, then one object: every file
// the run reached (the last one where it stopped), the outcome's text and
// what stopped it.
int ApplyJson(const TStreamOpen& fetch, const std::string& gameDir, bool dryRun,
              const std::string& backupDir, TJsonWriter& json) {
    // Both streams are collected so that no loose text mixes with the JSON on standard output.
    // Passing false for terminal keeps carriage returns and bars out of them.
    std::ostringstream text, errors;
    std::vector<std::string> files;
    std::string version;
    const int code =
        ApplyStreams(fetch, gameDir, dryRun, false, text, errors, backupDir, &files, &version);
    json.Key("game_dir");
    json.Text(ShowPath(gameDir, gameDir));
    // The game version the run took; null for an installer that names none.
    json.Key("version");
    if (version.empty()) {
        json.Null();
    } else {
        json.Text(version);
    }
    json.Key("dry_run");
    json.Bool(dryRun);
    json.Key("files");
    json.BeginArray();
    for (size_t i = 0; i < files.size(); ++i) {
        json.BeginObject();
        json.Key("name");
        json.Text(files[i]);
        json.Key("state");
        const bool last = i + 1 == files.size();
        // The conditions nest to the right: a dry run marks each file as checked. Otherwise, of
        // three files reached before an install error, the first two are written and the third is
        // stopped.
        json.Text(dryRun ? "checked" : code == kExitInstallError && last ? "stopped" : "written");
        json.EndObject();
    }
    json.EndArray();
    json.Key("message");
    // On success the closing text follows the per-file lines, so the last line is taken; after a
    // dry run that is the one giving the bytes to be written.
    json.Text(LastLine(text.str()));
    json.Key("failure");
    std::string failure = errors.str();
    // No diagnostics become null rather than an empty string. Otherwise the trailing newlines go,
    // while those between several messages stay.
    if (failure.empty()) {
        json.Null();
    } else {
        while (!failure.empty() && failure.back() == '\n') failure.pop_back();
        json.Text(failure);
    }
    return code;
}

}  // namespace

// Parsing and running happen after this function has returned, so out and err, captured by
// reference, must outlive the returned command.
TCommand AddApplyCommand(CLI::App& parent, std::ostream& out, std::ostream& err) {
    struct TOptions {
        std::string installer;
        std::string gameDir;
        bool dryRun = false;
        std::string backupDir;
        bool json = false;
    };
    // CLI11 stores references to these fields and fills them while parsing. The shared pointer
    // copied into the returned callback keeps them alive until then; a plain local would leave
    // those references dangling.
    auto options = std::make_shared<TOptions>();
    CLI::App* app = parent.add_subcommand(
        "apply", "Check the game and apply the installer's patch to it, as the installer does");
    app->add_option("installer", options->installer, "The installer executable")->required();
    app->add_option("gamedir", options->gameDir, "The game directory")
        ->required()
        ->check(GameDirArgumentProblem);
    CLI::Option* dryRun =
        app->add_flag("--dry-run", options->dryRun,
                      "Check everything that can be checked without writing anything");
    // Giving this together with --dry-run is a parse error. ApplyStreams makes its own test as
    // well, for callers that do not come through the command line.
    app->add_option("--backup", options->backupDir,
                    "Copy every file the patch will change or create into this directory (empty "
                    "or absent, outside the game) before the first write; lhpatch restore puts "
                    "the game back from it")
        ->excludes(dryRun);
    app->add_flag("--json", options->json,
                  "Print one JSON object (outcome, exit code, every file reached and its state; "
                  "UTF-8) instead of the progress and the texts");
    return {app, [options, &out, &err] {
                if (options->json) {
                    // The installer is opened and the directory checked inside the callback, so an
                    // exception from either passes through RunJson instead of bypassing it.
                    return RunJson("apply", out, [options](TJsonWriter& json) {
                        const TInstaller inst = OpenInstaller(options->installer);
                        CheckGameDir(options->gameDir);
                        return ApplyJson(OpenFrom(inst), options->gameDir, options->dryRun,
                                         options->backupDir, json);
                    });
                }
                // Held in a named local so that the installer lives until the run reading from it
                // has finished.
                const TInstaller inst = OpenInstaller(options->installer);
                CheckGameDir(options->gameDir);
                return ApplyStreams(OpenFrom(inst), options->gameDir, options->dryRun,
                                    IsTerminal(out), out, err, options->backupDir);
            }};
}

}  // namespace lh::tool
