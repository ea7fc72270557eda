#include <cstdio>
#include <ostream>

#include "tool/cmd_patch.h"
#include "tool/text_cp1250.h"
#include "tool/tool_main.h"
#include "patch/patch_messages.h"
#include "patch/version_check.h"

namespace lh::tool {
namespace {

std::string Hex(uint32_t v) {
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
            line += "  (CRC " + Hex(e.actualCrc) + ", expected " + Hex(e.entry.crc) + ")";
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

}  // namespace lh::tool
