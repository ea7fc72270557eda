#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>

#include "patch/run_journal.h"
#include "patch/version_check.h"
#include "payload/text_cp1250.h"
#include "texts/outcome_texts.h"
#include "tool/cmd_patch.h"
#include "tool/commands.h"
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
    line += Cp1250ToUtf8(e.entry.name.empty() ? std::string("(empty name)") : e.entry.name);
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
            line += "  (" + Cp1250ToUtf8(e.detail) + ")";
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
        out << "the CRC list is cut short: an entry at offset " << report.truncatedAt
            << " runs past its end\n";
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
    line += Cp1250ToUtf8(f.name.empty() ? std::string("(empty name)") : f.name);
    if (f.state == TPatchState::Neither) {
        // What lies there instead.
        const TEntryCheck& e = f.after ? *f.after : *f.before;
        if (e.state == TEntryState::Unreadable || e.state == TEntryState::UnsafeName) {
            line += "  (" + Cp1250ToUtf8(e.detail) + ")";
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

// File by file, whether the game is patched, unpatched or neither.
int PrintPatchState(const TVerifyReport& report, const TVerifyReport& done, bool allDone,
                    std::ostream& out) {
    size_t patched = 0, unpatched = 0, neither = report.truncated || done.truncated;
    for (const TFileVerdict& f : ClassifyFiles(report, done)) {
        out << VerdictLine(f) << "\n";
        patched += f.state == TPatchState::Patched;
        unpatched += f.state == TPatchState::Unpatched;
        neither += f.state == TPatchState::Neither;
    }
    if (report.truncated || done.truncated) {
        out << "the " << (report.truncated ? "CRC" : "DONE") << " list is cut short\n";
    }
    if (neither == 0 && allDone) {
        out << "the game is patched already: every file the patch writes is as the patch "
               "leaves it\n";
        return kExitPatched;
    }
    if (neither == 0 && patched > 0) {
        out << "the game is patched in part: " << patched << " of " << patched + unpatched
            << " files the patch writes are patched, the others are as before (a run that "
               "stopped?)\n";
        return kExitPartlyPatched;
    }
    out << Cp1250ToUtf8(kMsgNotSupported) << "\n";
    return kExitRefused;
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

int VerifyStreams(const TStreamFetch& fetch, const std::string& gameDir, std::ostream& out,
                  std::ostream& err) {
    if (JournalExists(gameDir)) {
        out << "note: a run that did not end left its journal "
            << ShowPath(gameDir + kJournalName, gameDir)
            << "; the next run of the installer or of lhpatch apply, or lhpatch restore, puts "
               "the game back first\n";
    }
    TMemoryStream work;
    fetch("CRC", work);
    const TVerifyReport report = VerifyAll(work.Data(), work.Bytes().size(), gameDir);
    TMemoryStream doneStream;
    fetch("DONE", doneStream);
    const TVerifyReport done = VerifyAll(doneStream.Data(), doneStream.Bytes().size(), gameDir);
    const bool allDone =
        !done.entries.empty() && !done.truncated &&
        std::all_of(done.entries.begin(), done.entries.end(),
                    [](const TEntryCheck& e) { return e.state == TEntryState::Ok; });
    // Whether the game is the version the patch is for cannot be told while
    // another program holds one of its files.
    if (const TEntryCheck* held = FirstInUse(report, done)) {
        for (const TEntryCheck& e : report.entries) out << EntryLine(e) << "\n";
        err << "lhpatch: " << ShowPath(held->path, gameDir) << ": in use by another program\n";
        return kExitFailure;
    }
    if (report.Supported() || done.entries.empty()) return PrintCheck(report, allDone, out);
    // Refused, and the installer says how the patched game looks.
    return PrintPatchState(report, done, allDone, out);
}

TCommand AddVerifyCommand(CLI::App& parent, std::ostream& out, std::ostream& err) {
    struct TOptions {
        std::string installer;
        std::string gameDir;
    };
    auto options = std::make_shared<TOptions>();
    CLI::App* app = parent.add_subcommand(
        "verify", "Check every file the installer lists against the installed game");
    app->add_option("installer", options->installer, "The installer executable")->required();
    app->add_option("gamedir", options->gameDir, "The game directory")->required();
    return {app, [options, &out, &err] {
                const TInstaller inst = OpenInstaller(options->installer);
                return VerifyStreams(
                    [&inst](const std::string& name, TMemoryStream& dest) {
                        inst.streams.GetStream(name, dest);
                    },
                    options->gameDir, out, err);
            }};
}

}  // namespace lh::tool
