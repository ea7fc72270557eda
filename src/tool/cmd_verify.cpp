#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

#include "patch/file_io.h"
#include "patch/run_journal.h"
#include "patch/version_check.h"
#include "patch/version_streams.h"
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

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

namespace {

std::string EntryLine(const TEntryCheck& e) {
    std::string line = EntryStateText(e.state);
    line.resize(12, ' ');
    line += e.entry.name.empty() ? std::string("(empty name)") : ShowName(e.entry.name);
    switch (e.state) {
        case TEntryState::WrongSize:
            line += "  (size " + std::to_string(e.actualSize) + ", expected " +
                    std::to_string(e.entry.size) + ")";
            break;
        case TEntryState::WrongCrc:
            line += "  (CRC " + Hex32(e.actualCrc) + ", expected " + Hex32(e.entry.crc) + ")";
            break;
        case TEntryState::Unreadable:
        case TEntryState::UnsafeName:
        case TEntryState::InUse:
            line += "  (" + ShowName(e.detail) + ")";
            break;
        default:
            break;
    }
    return line;
}

// Where a file stands between the game before and after the patch.
enum class TPatchState { Unpatched, Patched, Neither, Unchanged };

struct TFileVerdict {
    std::string name;  // Windows-1250
    TPatchState state = TPatchState::Neither;
    const TEntryCheck* before = nullptr;  // its CRC entry, if listed
    const TEntryCheck* after = nullptr;   // its DONE entry, if listed
};

// Pairs the two lists by name (as the installer compares them: byte for byte)
// and classes each file.
std::vector<TFileVerdict> ClassifyFiles(const TVerifyReport& before, const TVerifyReport& after) {
    std::vector<TFileVerdict> files;
    std::map<std::string, size_t> index;
    const auto slot = [&](const std::string& name) -> TFileVerdict& {
        const auto [it, added] = index.emplace(name, files.size());
        if (added) files.push_back({name, TPatchState::Neither, nullptr, nullptr});
        return files[it->second];
    };
    for (const TEntryCheck& e : after.entries) slot(e.entry.name).after = &e;
    for (const TEntryCheck& e : before.entries) slot(e.entry.name).before = &e;
    for (TFileVerdict& f : files) {
        const bool beforeOk = f.before && f.before->state == TEntryState::Ok;
        const bool afterOk = f.after && f.after->state == TEntryState::Ok;
        if (afterOk) {
            f.state = TPatchState::Patched;
        } else if (!f.after) {
            // Listed for the check only: a file the patch leaves alone.
            f.state = beforeOk ? TPatchState::Unchanged : TPatchState::Neither;
        } else if (beforeOk) {
            f.state = TPatchState::Unpatched;
        } else if (!f.before) {
            // Written whole whatever lies there; a file that cannot be read
            // or whose name is refused is neither.
            const TEntryState s = f.after->state;
            f.state = s == TEntryState::Missing || s == TEntryState::WrongSize ||
                              s == TEntryState::WrongCrc
                          ? TPatchState::Unpatched
                          : TPatchState::Neither;
        }
    }
    return files;
}

const char* PatchStateText(TPatchState state) {
    switch (state) {
        case TPatchState::Unpatched:
            return "unpatched";
        case TPatchState::Patched:
            return "patched";
        case TPatchState::Unchanged:
            return "unchanged";
        case TPatchState::Neither:
            break;
    }
    return "neither";
}

// The version check as the installer makes it, entry by entry.
int PrintCheck(const TVerifyReport& report, bool allDone, std::ostream& out) {
    for (const TEntryCheck& e : report.entries) out << EntryLine(e) << "\n";
    if (report.truncated) {
        out << "the CRC list is damaged: the entry at offset " << report.truncatedAt << ": "
            << (report.damage != nullptr ? report.damage : "it runs past the end") << "\n";
    }
    if (!report.Supported()) {
        out << Cp1250ToUtf8(kMsgNotSupported) << "\n";
        return kExitRefused;
    }
    out << (report.entries.empty() ? "no file is listed: every game version is supported\n"
                                   : "all listed files match\n");
    if (allDone) out << "note: every file the patch writes is already as the patch leaves it\n";
    return kExitOk;
}

std::string VerdictLine(const TFileVerdict& f) {
    std::string line = PatchStateText(f.state);
    line.resize(12, ' ');
    line += f.name.empty() ? std::string("(empty name)") : ShowName(f.name);
    if (f.state == TPatchState::Neither) {
        // What lies there instead.
        const TEntryCheck& e = f.after ? *f.after : *f.before;
        if (e.state == TEntryState::Unreadable || e.state == TEntryState::UnsafeName) {
            line += "  (" + ShowName(e.detail) + ")";
        } else if (e.state == TEntryState::Missing) {
            line += "  (missing)";
        } else {
            line += "  (size " + std::to_string(e.actualSize);
            if (e.state == TEntryState::WrongCrc) line += ", CRC " + Hex32(e.actualCrc);
            line += ")";
        }
    }
    return line;
}

// The counts of ClassifyFiles and what they add up to.
struct TGameState {
    size_t patched = 0, unpatched = 0, neither = 0;
    int code = kExitRefused;
    std::string line;  // the verdict; empty for neither
};

TGameState SumUp(const std::vector<TFileVerdict>& files, const TVerifyReport& report,
                 const TVerifyReport& done, bool allDone) {
    TGameState s;
    s.neither = report.truncated || done.truncated;
    for (const TFileVerdict& f : files) {
        s.patched += f.state == TPatchState::Patched;
        s.unpatched += f.state == TPatchState::Unpatched;
        s.neither += f.state == TPatchState::Neither;
    }
    if (s.neither == 0 && allDone) {
        s.code = kExitPatched;
        s.line =
            "the game is patched already: every file the patch writes is as the patch leaves it";
    } else if (s.neither == 0 && s.patched > 0) {
        s.code = kExitPartlyPatched;
        s.line = "the game is patched in part: " + std::to_string(s.patched) + " of " +
                 std::to_string(s.patched + s.unpatched) +
                 " files the patch writes are patched, the others are as before (a run that "
                 "stopped?)";
    }
    return s;
}

// File by file, whether the game is patched, unpatched or neither.
int PrintPatchState(const TVerifyReport& report, const TVerifyReport& done, bool allDone,
                    std::ostream& out) {
    const std::vector<TFileVerdict> files = ClassifyFiles(report, done);
    for (const TFileVerdict& f : files) out << VerdictLine(f) << "\n";
    if (report.truncated || done.truncated) {
        out << "the " << (report.truncated ? "CRC" : "DONE") << " list is cut short\n";
    }
    const TGameState state = SumUp(files, report, done, allDone);
    out << (state.line.empty() ? Cp1250ToUtf8(kMsgNotSupported) : state.line) << "\n";
    return state.code;
}

// Both lists checked against the game, and whether DONE lists every file
// as the patch leaves it.
struct TBothLists {
    TVerifyReport report, done;
    bool allDone = false;
};

TBothLists CheckBothLists(const TStreamFetch& fetch, const std::string& gameDir) {
    TBothLists lists;
    TMemoryStream work;
    fetch("CRC", work);
    lists.report = VerifyAll(work.Data(), work.Bytes().size(), gameDir);
    TMemoryStream doneStream;
    fetch("DONE", doneStream);
    lists.done = VerifyAll(doneStream.Data(), doneStream.Bytes().size(), gameDir);
    lists.allDone = !lists.done.entries.empty() && !lists.done.truncated &&
                    std::all_of(lists.done.entries.begin(), lists.done.entries.end(),
                                [](const TEntryCheck& e) { return e.state == TEntryState::Ok; });
    return lists;
}

// The first file of either list that another program holds, if any.
const TEntryCheck* FirstInUse(const TVerifyReport& report, const TVerifyReport& done) {
    for (const TVerifyReport* r : {&report, &done}) {
        for (const TEntryCheck& e : r->entries)
            if (e.state == TEntryState::InUse) return &e;
    }
    return nullptr;
}

}  // namespace

namespace {

// The payload's game versions; a damaged EXT stream is a corrupt installer.
void LoadVersions(const TStreamFetch& fetch, TPayloadVersions& versions) {
    try {
        LoadGameVersions(fetch, versions);
    } catch (const ECorruptFile& e) {
        throw EToolError("corrupt payload: " + e.Detail(), kExitFailure);
    }
}

// Both lists of every game version, checked in the installer's order up to
// the first that decides: one the game matches, or one with a file another
// program holds (whether the game is that version cannot be told then).
struct TVersionChecks {
    TPayloadVersions versions;
    std::vector<TBothLists> lists;      // of versions[0] up to the one that decided
    bool supported = false;             // lists.back() matches
    const TEntryCheck* held = nullptr;  // in lists.back()
};

void CheckVersions(const TStreamFetch& fetch, const std::string& gameDir, TVersionChecks& checks) {
    LoadVersions(fetch, checks.versions);
    for (size_t k = 0; k < checks.versions.list.size(); ++k) {
        try {
            checks.lists.push_back(
                CheckBothLists(VersionFetch(fetch, checks.versions, k), gameDir));
        } catch (const ECorruptFile& e) {
            throw EToolError("corrupt payload: " + e.Detail(), kExitFailure);
        }
        const TBothLists& lists = checks.lists.back();
        checks.held = FirstInUse(lists.report, lists.done);
        checks.supported = lists.report.Supported();
        if (checks.held || checks.supported) return;
    }
}

std::string LabelOf(const TVersionChecks& checks, size_t k) {
    return Cp1250ToUtf8(VersionLabel(checks.versions.list[k], k));
}

// Of a game no version matches: the first version whose DONE list shows it
// patched, else the first that shows it patched in part; nothing when none does.
std::optional<size_t> PatchedVersion(const TVersionChecks& checks) {
    for (const int wanted : {int{kExitPatched}, int{kExitPartlyPatched}}) {
        for (size_t k = 0; k < checks.lists.size(); ++k) {
            const TBothLists& l = checks.lists[k];
            if (l.done.entries.empty()) continue;
            if (SumUp(ClassifyFiles(l.report, l.done), l.report, l.done, l.allDone).code ==
                wanted) {
                return k;
            }
        }
    }
    return std::nullopt;
}

// The version that a verdict is about: the one that decided, else the
// patched one, else the first.
size_t VersionShown(const TVersionChecks& checks) {
    if (checks.held || checks.supported) return checks.lists.size() - 1;
    return PatchedVersion(checks).value_or(0);
}

}  // namespace

int VerifyStreams(const TStreamFetch& fetch, const std::string& gameDir, std::ostream& out,
                  std::ostream& err) {
    if (JournalExists(gameDir)) {
        out << "note: a run that did not end left its journal "
            << ShowPath(gameDir + kJournalName, gameDir)
            << "; the next run of the installer or of lhpatch apply, or lhpatch restore, puts "
               "the game back first\n";
    }
    TVersionChecks checks;
    CheckVersions(fetch, gameDir, checks);
    const bool named = checks.versions.Named();
    const TBothLists& last = checks.lists.back();
    // Whether the game is the version the patch is for cannot be told while
    // another program holds one of its files.
    if (checks.held) {
        if (named) out << "game version " << LabelOf(checks, checks.lists.size() - 1) << ":\n";
        for (const TEntryCheck& e : last.report.entries) out << EntryLine(e) << "\n";
        err << "lhpatch: " << ShowPath(checks.held->path, gameDir)
            << ": in use by another program\n";
        return kExitFailure;
    }
    if (checks.supported) {
        if (named) out << "game version: " << LabelOf(checks, checks.lists.size() - 1) << "\n";
        return PrintCheck(last.report, last.allDone, out);
    }
    if (!named) {
        if (last.done.entries.empty()) return PrintCheck(last.report, last.allDone, out);
        // Refused, and the installer says how the patched game looks.
        return PrintPatchState(last.report, last.done, last.allDone, out);
    }
    if (const std::optional<size_t> k = PatchedVersion(checks)) {
        const TBothLists& l = checks.lists[*k];
        return PrintPatchState(l.report, l.done, l.allDone, out);
    }
    // No version: each one's files, then the installer's refusal.
    for (size_t k = 0; k < checks.lists.size(); ++k) {
        const TBothLists& l = checks.lists[k];
        out << "game version " << LabelOf(checks, k) << ": not this one\n";
        if (l.done.entries.empty()) {
            for (const TEntryCheck& e : l.report.entries) out << "  " << EntryLine(e) << "\n";
        } else {
            for (const TFileVerdict& f : ClassifyFiles(l.report, l.done)) {
                out << "  " << VerdictLine(f) << "\n";
            }
        }
        if (l.report.truncated || l.done.truncated) {
            out << "  the " << (l.report.truncated ? "CRC" : "DONE") << " list is cut short\n";
        }
    }
    out << Cp1250ToUtf8(kMsgNotSupported) << "\n";
    return kExitRefused;
}

int PatchedStateOf(const TStreamFetch& fetch, const std::string& gameDir, std::string& line) {
    line.clear();
    TVersionChecks checks;
    CheckVersions(fetch, gameDir, checks);
    const std::optional<size_t> k = PatchedVersion(checks);
    if (!k) return kExitRefused;
    const TBothLists& l = checks.lists[*k];
    const TGameState state = SumUp(ClassifyFiles(l.report, l.done), l.report, l.done, l.allDone);
    line = state.line;
    return state.code;
}

int VerifyJson(const TStreamFetch& fetch, const std::string& gameDir, TJsonWriter& json) {
    TVersionChecks checks;
    CheckVersions(fetch, gameDir, checks);
    const size_t shown = VersionShown(checks);
    const TBothLists& lists = checks.lists[shown];
    const bool classed = !lists.report.Supported() && !lists.done.entries.empty();
    const std::vector<TFileVerdict> files = ClassifyFiles(lists.report, lists.done);
    const int code = !classed ? (lists.report.Supported() ? kExitOk : kExitRefused)
                              : SumUp(files, lists.report, lists.done, lists.allDone).code;
    json.Key("game_dir");
    json.Text(ShowPath(gameDir, gameDir));
    // The game version found (or whose files are listed); null for an
    // installer that names none.
    json.Key("version");
    if (checks.versions.Named()) {
        json.Text(LabelOf(checks, shown));
    } else {
        json.Null();
    }
    json.Key("version_matches");
    json.Bool(checks.supported);
    json.Key("lists_cut_short");
    json.Bool(lists.report.truncated || lists.done.truncated);
    json.Key("files");
    json.BeginArray();
    for (const TFileVerdict& f : files) {
        json.BeginObject();
        json.Key("name");
        json.Text(Cp1250ToUtf8(f.name));
        // The version check's word for it, the patch state's where DONE decides.
        json.Key("state");
        json.Text(classed    ? PatchStateText(f.state)
                  : f.before ? EntryStateText(f.before->state)
                             : "not checked");
        json.Key("check");
        if (f.before) {
            json.Text(EntryStateText(f.before->state));
        } else {
            json.Null();
        }
        json.Key("as_patched");
        if (f.after) {
            json.Text(EntryStateText(f.after->state));
        } else {
            json.Null();
        }
        json.EndObject();
    }
    json.EndArray();
    return code;
}

TStreamFetch FetchFrom(const TInstaller& inst) {
    return [&inst](const std::string& name, TMemoryStream& dest) {
        inst.streams.GetStream(name, dest);
    };
}

TStreamOpen OpenFrom(const TInstaller& inst) {
    return [&inst](const std::string& name) { return inst.streams.OpenStream(name); };
}

void CheckGameDir(const std::string& gameDir) {
    if (DirectoryExists(gameDir)) return;
    throw EToolError(ShowPath(gameDir, gameDir) +
                         (FileExists(gameDir) ? ": not a directory" : ": no such directory"),
                     kExitFailure);
}

TCommand AddVerifyCommand(CLI::App& parent, std::ostream& out, std::ostream& err) {
    struct TOptions {
        std::string installer;
        std::string gameDir;
        bool json = false;
    };
    auto options = std::make_shared<TOptions>();
    CLI::App* app = parent.add_subcommand(
        "verify", "Check every file the installer lists against the installed game");
    app->add_option("installer", options->installer, "The installer executable")->required();
    app->add_option("gamedir", options->gameDir, "The game directory")
        ->required()
        ->check(GameDirArgumentProblem);
    app->add_flag("--json", options->json,
                  "Print one JSON object (outcome, exit code, every file and its state; UTF-8)");
    return {app, [options, &out, &err] {
                if (!options->json) {
                    const TInstaller inst = OpenInstaller(options->installer);
                    CheckGameDir(options->gameDir);
                    return VerifyStreams(FetchFrom(inst), options->gameDir, out, err);
                }
                return RunJson("verify", out, [options](TJsonWriter& json) {
                    const TInstaller inst = OpenInstaller(options->installer);
                    CheckGameDir(options->gameDir);
                    return VerifyJson(FetchFrom(inst), options->gameDir, json);
                });
            }};
}

}  // namespace lh::tool
