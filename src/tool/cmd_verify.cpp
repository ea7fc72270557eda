#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <ostream>

#include "patch/patch_messages.h"
#include "patch/version_check.h"
#include "payload/text_cp1250.h"
#include "tool/cmd_patch.h"
#include "tool/commands.h"
#include "tool/installer_file.h"
#include "tool/tool_main.h"

namespace lh::tool {
namespace {

std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

int VerifyStreams(const TStreamFetch& fetch, const std::string& gameDir, std::ostream& out) {
    TMemoryStream work;
    fetch("CRC", work);
    const TVerifyReport report = VerifyAll(work.Data(), work.Bytes().size(), gameDir);
    for (const TEntryCheck& e : report.entries) {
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
        case TEntryState::UnsafeName: line += "  (" + Cp1250ToUtf8(e.detail) + ")"; break;
        default: break;
        }
        out << line << "\n";
    }
    if (report.truncated) {
        out << "the CRC list is cut short: an entry at offset " << report.truncatedAt
            << " runs past its end\n";
    }
    if (report.Supported()) {
        out << (report.entries.empty() ? "no file is listed: every game version is supported\n"
                                       : "all listed files match\n");
        return kExitOk;
    }
    out << Cp1250ToUtf8(kMsgNotSupported) << "\n";
    return kExitRefused;
}

TCommand AddVerifyCommand(CLI::App& parent, std::ostream& out, std::ostream&) {
    struct TOptions {
        std::string installer;
        std::string gameDir;
    };
    auto options = std::make_shared<TOptions>();
    CLI::App* app = parent.add_subcommand(
        "verify", "Check every file the installer lists against the installed game");
    app->add_option("installer", options->installer, "The installer executable")->required();
    app->add_option("gamedir", options->gameDir, "The game directory")->required();
    return {app, [options, &out] {
                const TInstaller inst = OpenInstaller(options->installer);
                return VerifyStreams(
                    [&inst](const std::string& name, TMemoryStream& dest) {
                        inst.streams.GetStream(name, dest);
                    },
                    options->gameDir, out);
            }};
}

}  // namespace lh::tool
