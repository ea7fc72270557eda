// lhpatch inspect: where the payload lies, how it is stored and which streams
// it holds, as text or as JSON.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/corrupt_file.h"
#include "base/stream.h"
#include "patch/patch_stream_reader.h"
#include "patch/version_streams.h"
#include "payload/container_checksum.h"
#include "payload/ext_stream.h"
#include "payload/game_places.h"
#include "payload/head_stream.h"
#include "payload/text_cp1250.h"
#include "tool/cmd_patch.h"
#include "tool/commands.h"
#include "tool/json_writer.h"
#include "tool/tool_main.h"
#include "toolbase/console_text.h"
#include "toolbase/installer_file.h"

namespace lh::tool {

namespace {

// Runs the inspect subcommand: it opens one installer and reports what was found, either as
// aligned text or as a single JSON object. The command's action picks PrintText or PrintJson, and
// both walk the same TInstaller without changing it. The CRC, DONE, HEAD and EXT streams are
// brought whole into memory by FindStream, while the game versions are put together through
// fetches made by FetchFrom. Text and JSON share gatherers such as GameFinding, VersionsOf and
// ListExt, so a new fact is gathered once and printed twice. The check that the payload is intact
// comes last, after the report has been written.
struct TInspectOptions {
    std::string installer;
    bool json = false;
};

// Builds one line from the certificate table, if there is one. The two remarks exclude each other:
// a table reaching past the end of the file is reported as that, and its place relative to the
// payload is considered only when it lies within the file.
std::string SignatureText(const TInstaller& inst) {
    if (!inst.certificate) return "none";
    const TCertificateTable& t = *inst.certificate;
    std::string s = "signed, certificate table at " + std::to_string(t.offset) + " (" +
                    Hex(t.offset) + "), " + std::to_string(t.size) + " bytes";
    if (!t.inFile) {
        s += ", reaching past the end of the file";
    } else if (!inst.certificateBehindPayload) {
        s += ", in front of the payload (appended after signing: the signature no longer "
             "covers the file)";
    }
    return s;
}

// Pads to eight digits so that checksums line up and compare by eye: 0x1A2B becomes 0x00001A2B.
// The text takes 10 characters and a terminating zero, which fits the 16 bytes of buf.
std::string Hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The stream's bytes, read whole (the file lists are small), or nothing when
// the installer has no such stream.
std::optional<std::vector<uint8_t>> FindStream(const TInstaller& inst, const std::string& name) {
    std::unique_ptr<TStreamSource> source = inst.streams.OpenStream(name);
    // A missing stream and an empty one are different answers: only the missing one gives nullopt.
    // Callers rely on this to leave a section out altogether instead of printing an empty one.
    if (!source) return std::nullopt;
    return ReadAll(*source);
}

// The file lists: the version check's (CRC) and the patched state's (DONE),
// which the installer never reads and lhpatch verify compares with.
void PrintFileList(const TInstaller& inst, const std::string& name, const char* title,
                   std::ostream& out) {
    const std::optional<std::vector<uint8_t>> data = FindStream(inst, name);
    if (!data) return;
    // Counted first, then listed: a list of any length costs one entry.
    TCrcReader counter(data->data(), data->size());
    TCrcEntry e;
    // The empty body is intended: Entries() and Problem() speak for the whole list only once Next
    // has run to the end.
    while (counter.Next(e)) {
    }
    out << title << ": " << counter.Entries() << " files"
        << (counter.Problem() != nullptr ? " (the last entry is cut short)" : "") << "\n";
    // The first reader is used up by the count, so the listing needs a second one that starts
    // again at the first byte.
    TCrcReader reader(data->data(), data->size());
    while (reader.Next(e)) {
        out << "  " << ShowName(e.name) << "  " << e.size << " bytes  CRC " << Hex32(e.crc) << "\n";
    }
}

// What the container's checksum came to, in words.
std::string ChecksumText(const TChecksumResult& c) {
    // Each state but Malformed returns from inside the switch. Malformed breaks out to the last
    // line, which also gives the function a result for a value outside the enumeration.
    switch (c.state) {
        case TChecksumState::Absent:
            return "none (no CSUM section)";
        case TChecksumState::Match:
            return Hex32(c.stored) + ", matches";
        case TChecksumState::Mismatch:
            return Hex32(c.stored) + ", does not match: the container gives " + Hex32(c.computed) +
                   " (damaged)";
        case TChecksumState::Malformed:
            break;
    }
    return "malformed: " + c.detail + " (damaged)";
}

// These words are values in the JSON output, so programs reading it depend on their spelling.
// ChecksumText holds the wording for people and can change without touching them.
const char* ChecksumStateName(TChecksumState state) {
    switch (state) {
        case TChecksumState::Absent:
            return "absent";
        case TChecksumState::Match:
            return "match";
        case TChecksumState::Mismatch:
            return "mismatch";
        case TChecksumState::Malformed:
            break;
    }
    return "malformed";
}

// EXT's sections; a stream cut short gives those before the cut.
struct TExtListing {
    std::vector<TExtSection> sections;
    // Stays empty when the sections were parsed without an exception.
    std::string fault;
};

// Turns a corrupt EXT stream into text in the result instead of letting the exception out, so that
// the report goes on to the parts that do not need EXT.
TExtListing ListExt(const std::span<const uint8_t>& ext) {
    TExtListing listing;
    try {
        listing.sections = ParseExtSections(ext);
    } catch (const ECorruptFile& e) {
        listing.fault = e.Detail();
    }
    return listing;
}

// The tag is taken as a range of bytes, not as a C string, so a zero byte inside it does not cut
// it short. Both the text and the JSON output use this form.
std::string TagText(const TExtTag& tag) { return EscapeName(std::string(tag.begin(), tag.end())); }

void PrintExt(const TInstaller& inst, std::ostream& out) {
    // Printed before EXT is looked for, because the checksum line belongs in the report even when
    // the installer has no such stream.
    out << "checksum:          " << ChecksumText(inst.streams.Checksum()) << "\n";
    const std::optional<std::vector<uint8_t>> ext = FindStream(inst, kExtStreamName);
    if (!ext) return;
    const TExtListing listing = ListExt(*ext);
    out << "EXT sections:      " << listing.sections.size() << "\n";
    for (const TExtSection& section : listing.sections)
        out << "  " << TagText(section.tag) << "  " << section.body.size() << " bytes\n";
    if (!listing.fault.empty()) out << "  (" << listing.fault << ")\n";
}

// One CRC or DONE entry as a JSON object, its name in UTF-8.
void JsonCrcEntry(const TCrcEntry& e, TJsonWriter& json) {
    json.BeginObject();
    json.Key("name");
    json.Text(Cp1250ToUtf8(e.name));
    json.Key("size");
    // The size is signed while UInt takes an unsigned value. Without the clamp a size of -1 would
    // be written as 18446744073709551615; with it the JSON says 0. The text listing prints the
    // signed number as it is.
    json.UInt(static_cast<uint64_t>(e.size < 0 ? 0 : e.size));
    json.Key("crc");
    json.UInt(e.crc);
    json.EndObject();
}

// Only when the installer holds the stream.
void JsonFileList(const TInstaller& inst, const std::string& name, const char* key,
                  TJsonWriter& json) {
    const std::optional<std::vector<uint8_t>> data = FindStream(inst, name);
    // Must come before the key is written: a key with no value after it would not be JSON. A
    // reader therefore sees no member at all for a missing stream, and an empty array for a stream
    // without entries.
    if (!data) return;
    json.Key(key);
    json.BeginArray();
    TCrcReader reader(data->data(), data->size());
    TCrcEntry e;
    while (reader.Next(e)) {
        JsonCrcEntry(e, json);
    }
    json.EndArray();
}

// How the installer finds the game: HEAD's path mode and path, and the EXT
// stream's places. Nothing is known when HEAD cannot be read; a damaged EXT
// stream is named instead of its places.
struct TGameFinding {
    // While this is false the other members hold only their defaults, and both printers leave the
    // section out.
    bool known = false;
    bool ask = false;
    TRegistryLocation head;  // registry mode
    std::string offered;     // ask mode: HEAD's directory
    // Filled from EXT in either mode, but the printers use it only in registry mode, since ask
    // mode returns before reaching it.
    TGamePlaces places;
    // The detail of a corrupt EXT stream. When it is set, places keeps its defaults and HEAD's
    // location still stands.
    std::string damage;
};

TGameFinding GameFinding(const TInstaller& inst) {
    TGameFinding finding;
    const std::optional<std::vector<uint8_t>> headBytes = FindStream(inst, "HEAD");
    if (!headBytes) return finding;
    TMemoryStream stream;
    stream.Write(headBytes->data(), headBytes->size());
    // Writing leaves the position behind the last byte, so the stream has to be rewound before
    // ReadHead can start at the beginning.
    stream.SetPosition(0);
    try {
        const THead head = ReadHead(stream);
        // Set only after ReadHead has returned, so a HEAD that cannot be read leaves the finding
        // unknown.
        finding.known = true;
        // Any mode other than zero means asking. The same path field is then a directory to offer;
        // with mode zero it is a registry location that has to be split into key and value name.
        finding.ask = head.pathMode != 0;
        if (finding.ask) {
            finding.offered = head.path;
        } else {
            finding.head = SplitRegistryLocation(head.path);
        }
    } catch (const ECorruptFile&) {
        return finding;
    }
    // A separate try from HEAD's: damage in EXT is recorded in the finding, and what HEAD gave is
    // kept. Without an EXT stream, or when it names no places, the default places remain.
    if (const std::optional<std::vector<uint8_t>> ext = FindStream(inst, kExtStreamName)) {
        try {
            if (std::optional<TGamePlaces> places = FindGamePlaces(ParseExtSections(*ext)))
                finding.places = std::move(*places);
        } catch (const ECorruptFile& e) {
            finding.damage = e.Detail();
        }
    }
    return finding;
}

// Adds the quotation marks without escaping anything inside, so it is for the text output only.
// The JSON functions hand the converted string to the writer.
std::string Quoted(const std::string& cp1250) { return "\"" + Cp1250ToUtf8(cp1250) + "\""; }

void PrintGameFinding(const TInstaller& inst, std::ostream& out) {
    const TGameFinding f = GameFinding(inst);
    if (!f.known) return;
    if (f.ask) {
        out << "finding the game:  the path window, offering " << Quoted(f.offered) << "\n";
        // Ask mode ends here: the registry list and the line for a failed search describe the
        // other mode only.
        return;
    }
    out << "finding the game:  the registry, the first value found:\n";
    // Numbers EXT's places and HEAD's line in one run. With two places in EXT they are 1 and 2 and
    // HEAD is 3; with none, HEAD is 1.
    size_t n = 0;
    for (const TRegistryPlace& p : f.places.places) {
        out << "  " << ++n << ". " << RegistryRootName(p.root) << "\\" << Cp1250ToUtf8(p.keyPath)
            << "  value " << Quoted(p.valueName) << "  (32-bit view, then 64-bit view)\n";
    }
    out << "  " << ++n << ". HKLM, then HKCU: " << Cp1250ToUtf8(f.head.keyPath) << "  value "
        << Quoted(f.head.valueName) << "  (HEAD)\n";
    // Follows the list so that a list with only HEAD's line in it is explained: the EXT places
    // could not be read.
    if (!f.damage.empty()) out << "  EXT places damaged: " << f.damage << "\n";
    out << "  none found:      ";
    if (f.places.askWhenMissing) {
        out << "the path window, offering " << Quoted(f.places.offeredDirectory) << "\n";
    } else {
        out << "a warning, no patch\n";
    }
}

void JsonGameFinding(const TInstaller& inst, TJsonWriter& json) {
    const TGameFinding f = GameFinding(inst);
    if (!f.known) return;
    json.Key("game");
    json.BeginObject();
    json.Key("locate");
    json.Text(f.ask ? "ask" : "registry");
    if (f.ask) {
        json.Key("offered_directory");
        json.Text(Cp1250ToUtf8(f.offered));
        // The object opened above has to be closed on this early way out too, or the members that
        // follow would end up inside it.
        json.EndObject();
        return;
    }
    // In the order the installer reads them; HEAD's last, under both roots.
    json.Key("places");
    json.BeginArray();
    // Writes one place in the same shape for both sources, converting key and value name to UTF-8
    // here so that callers pass them as stored. The from_head member tells the sources apart.
    const auto place = [&](const char* root, const std::string& key, const std::string& value,
                           bool head) {
        json.BeginObject();
        json.Key("root");
        json.Text(root);
        json.Key("key");
        json.Text(Cp1250ToUtf8(key));
        json.Key("value");
        json.Text(Cp1250ToUtf8(value));
        json.Key("from_head");
        json.Bool(head);
        json.EndObject();
    };
    for (const TRegistryPlace& p : f.places.places)
        place(RegistryRootName(p.root), p.keyPath, p.valueName, false);
    // HEAD's location is one line in the text but two entries here, one for each root. With two
    // places in EXT the array has four entries where the text has three lines.
    place("HKLM", f.head.keyPath, f.head.valueName, true);
    place("HKCU", f.head.keyPath, f.head.valueName, true);
    json.EndArray();
    json.Key("ask_when_missing");
    json.Bool(f.places.askWhenMissing);
    json.Key("offered_directory");
    json.Text(Cp1250ToUtf8(f.places.offeredDirectory));
    // The member exists only when there is damage, so its presence alone tells a reader that the
    // EXT places are incomplete.
    if (!f.damage.empty()) {
        json.Key("places_damaged");
        json.Text(f.damage);
    }
    json.EndObject();
}

// The game versions, in the order the installer checks them; nothing for an
// installer that names none. A damaged EXT stream is a corrupt installer.
TPayloadVersions VersionsOf(const TInstaller& inst) {
    TPayloadVersions versions;
    try {
        // Fills versions through an out parameter, fetching the streams it needs from the
        // installer. Unlike GameFinding, which notes a damaged EXT and carries on, this turns the
        // damage into an EToolError that ends the command with kExitFailure.
        LoadGameVersions(FetchFrom(inst), versions);
    } catch (const ECorruptFile& e) {
        throw EToolError(inst.path + ": corrupt payload: " + e.Detail(), kExitFailure);
    }
    return versions;
}

// A further version's streams, put together as the installer does.
TCrcList VersionList(const TInstaller& inst, const TPayloadVersions& versions, size_t k,
                     const char* stream, uint64_t& size) {
    TMemoryStream bytes;
    try {
        // VersionFetch gives a fetch bound to version k, which is called at once with the stream's
        // name and writes that stream into bytes. Version k must not be the first one, whose
        // streams are the installer's own; both callers test that beforehand.
        VersionFetch(FetchFrom(inst), versions, k)(stream, bytes);
    } catch (const ECorruptFile& e) {
        throw EToolError(inst.path + ": corrupt payload: " + e.Detail(), kExitFailure);
    }
    // The size of the assembled stream in bytes, not the number of entries; the entries are in the
    // returned list.
    size = bytes.Bytes().size();
    return ParseCrcStream(bytes.Data(), bytes.Bytes().size());
}

void PrintVersions(const TInstaller& inst, std::ostream& out) {
    const TPayloadVersions versions = VersionsOf(inst);
    // An installer that names no versions gets no section, in the text as in the JSON.
    if (!versions.Named()) return;
    out << "game versions:     " << versions.list.size() << " (checked in this order)\n";
    for (size_t k = 0; k < versions.list.size(); ++k) {
        const TGameVersion& v = versions.list[k];
        out << "  " << k + 1 << ". " << Cp1250ToUtf8(VersionLabel(v, k));
        if (v.first) {
            out << "  (the CRC, DATA and DONE streams)\n";
            // The first version's streams are the installer's own CRC, DATA and DONE, which the
            // report has listed already, so nothing is assembled for it.
            continue;
        }
        uint64_t crcSize = 0, doneSize = 0;
        const TCrcList crc = VersionList(inst, versions, k, "CRC", crcSize);
        // Called for doneSize alone; the parsed list is dropped. A DONE stream that cannot be put
        // together still stops the command here.
        VersionList(inst, versions, k, "DONE", doneSize);
        // DATA's size is taken from the version's description and not by assembling the stream, so
        // a large DATA is never loaded just to be measured. The enumerator's value is the index
        // into streams.
        const TVersionStream& data = v.streams[static_cast<size_t>(TVersionStreamKind::Data)];
        uint64_t carried = 0;
        for (const TVersionStream& s : v.streams) {
            // Counts only the ranges that lie in EXT, over all the version's streams: ranges of
            // 300 and 20 bytes in EXT and one of 5000 elsewhere give 320. It shows what the
            // version adds to EXT, as against the full stream sizes beside it.
            for (const TStreamRange& r : s.ranges) carried += r.inExt ? r.size : 0;
        }
        out << "  (EXT: CRC " << crcSize << " bytes, " << crc.entries.size() << " files; DATA "
            << data.size << " bytes; DONE " << doneSize << " bytes; " << carried
            << " bytes carried in EXT)\n";
        for (const TCrcEntry& e : crc.entries) {
            out << "       " << Cp1250ToUtf8(e.name) << "  " << e.size << " bytes  CRC "
                << Hex32(e.crc) << "\n";
        }
    }
}

void JsonVersions(const TInstaller& inst, TJsonWriter& json) {
    const TPayloadVersions versions = VersionsOf(inst);
    if (!versions.Named()) return;  // as the file lists: only when the installer has them
    json.Key("versions");
    json.BeginArray();
    for (size_t k = 0; k < versions.list.size(); ++k) {
        const TGameVersion& v = versions.list[k];
        uint64_t crcSize = 0, doneSize = 0;
        json.BeginObject();
        json.Key("name");
        json.Text(Cp1250ToUtf8(VersionLabel(v, k)));
        json.Key("in_ext");
        // Tells readers whether the members below follow: the first version has only its name and
        // this flag, a further one also has its sizes and file list.
        json.Bool(!v.first);
        if (!v.first) {
            const TCrcList crc = VersionList(inst, versions, k, "CRC", crcSize);
            VersionList(inst, versions, k, "DONE", doneSize);
            json.Key("data_size");
            json.UInt(v.streams[static_cast<size_t>(TVersionStreamKind::Data)].size);
            json.Key("done_size");
            json.UInt(doneSize);
            json.Key("crc_files");
            json.BeginArray();
            for (const TCrcEntry& e : crc.entries) {
                JsonCrcEntry(e, json);
            }
            json.EndArray();
        }
        json.EndObject();
    }
    json.EndArray();
}

void PrintText(const TInstaller& inst, std::ostream& out) {
    out << "file:              " << inst.path << " (" << inst.fileSize << " bytes)\n"
        << "payload offset:    " << inst.payloadOffset << " (" << Hex(inst.payloadOffset) << ")\n"
        << "flag:              " << unsigned{inst.flag}
        << (inst.IsCompressed() ? " (compressed, LH5)" : " (stored)") << "\n"
        << "stored size:       " << inst.storedSize << " bytes (flag included)\n"
        << "uncompressed size: " << inst.containerSize << " bytes (container)\n"
        << "signature:         " << SignatureText(inst) << "\n"
        << "streams:           " << inst.streams.Count() << "\n";
    for (const auto& entry : inst.streams.Entries())
        out << "  " << EscapeName(entry.name) << "  " << entry.size << " bytes\n";
    // From here on each function decides for itself whether it has anything to print. The versions
    // come after the file lists because the first version's line refers back to those streams.
    PrintExt(inst, out);
    PrintFileList(inst, "CRC", "version check (CRC)", out);
    PrintFileList(inst, "DONE", "files as patched (DONE, for lhpatch verify)", out);
    PrintVersions(inst, out);
    PrintGameFinding(inst, out);
}

void PrintJson(const TInstaller& inst, std::ostream& out) {
    TJsonWriter json(out);
    json.BeginObject();
    json.Key("file");
    json.Text(ShowPath(inst.path, inst.path));
    json.Key("file_size");
    json.UInt(inst.fileSize);
    json.Key("payload_offset");
    json.UInt(inst.payloadOffset);
    json.Key("flag");
    json.UInt(inst.flag);
    json.Key("compressed");
    json.Bool(inst.IsCompressed());
    json.Key("stored_size");
    json.UInt(inst.storedSize);
    json.Key("uncompressed_size");
    json.UInt(inst.containerSize);
    json.Key("signed");
    json.Bool(inst.certificate.has_value());
    // This key is present in every report, with an object or null as its value, so a reader need
    // not test for it. The optional stream sections work the other way round and are left out.
    json.Key("certificate_table");
    if (inst.certificate) {
        json.BeginObject();
        json.Key("offset");
        json.UInt(inst.certificate->offset);
        json.Key("size");
        json.UInt(inst.certificate->size);
        json.Key("in_file");
        json.Bool(inst.certificate->inFile);
        json.Key("behind_payload");
        json.Bool(inst.certificateBehindPayload);
        json.EndObject();
    } else {
        json.Null();
    }
    json.Key("streams");
    json.BeginArray();
    for (const auto& entry : inst.streams.Entries()) {
        json.BeginObject();
        json.Key("name");
        json.Text(Cp1250ToUtf8(entry.name));
        json.Key("size");
        json.UInt(entry.size);
        json.EndObject();
    }
    json.EndArray();
    const TChecksumResult& checksum = inst.streams.Checksum();
    json.Key("checksum");
    json.BeginObject();
    json.Key("state");
    json.Text(ChecksumStateName(checksum.state));
    // The two numbers are written only when a comparison took place. For an absent or malformed
    // checksum they would look like real values.
    if (checksum.state == TChecksumState::Match || checksum.state == TChecksumState::Mismatch) {
        json.Key("stored");
        json.UInt(checksum.stored);
        json.Key("computed");
        json.UInt(checksum.computed);
    }
    if (!checksum.detail.empty()) {
        json.Key("detail");
        json.Text(checksum.detail);
    }
    json.EndObject();
    if (const std::optional<std::vector<uint8_t>> ext = FindStream(inst, kExtStreamName)) {
        json.Key("ext_sections");
        json.BeginArray();
        // The loop binds to a member of the returned listing, which keeps the whole temporary
        // alive until the loop ends. Reading the sections through a function that returns a
        // reference would lose that.
        for (const TExtSection& section : ListExt(*ext).sections) {
            json.BeginObject();
            json.Key("tag");
            json.Text(TagText(section.tag));
            json.Key("size");
            json.UInt(section.body.size());
            json.EndObject();
        }
        json.EndArray();
    }
    JsonFileList(inst, "CRC", "crc_files", json);
    JsonFileList(inst, "DONE", "done_files", json);
    JsonVersions(inst, json);
    JsonGameFinding(inst, json);
    json.EndObject();
    out << "\n";
}

}  // namespace

TCommand AddInspectCommand(CLI::App& parent, std::ostream& out, std::ostream&) {
    // CLI11 stores parsed values through references to these fields, and the action runs after
    // this function has returned. The shared pointer in the action keeps the options alive until
    // then; out is held by reference and must outlive the command.
    auto options = std::make_shared<TInspectOptions>();
    CLI::App* app = parent.add_subcommand(
        "inspect", "Show where the payload lies, how it is stored and its streams");
    app->add_option("installer", options->installer, "The installer executable")->required();
    app->add_flag("--json", options->json, "Print JSON (UTF-8; names converted from Windows-1250)");
    return {app, [options, &out] {
                // A damaged container is shown, then refused like everywhere else.
                const TInstaller inst = OpenInstaller(options->installer, TChecksumCheck::Report);
                if (options->json)
                    PrintJson(inst, out);
                else
                    PrintText(inst, out);
                // Placed after the printing on purpose: a damaged installer gets its full report
                // first, and the refusal then decides how the command ends.
                RequireIntactPayload(inst);
                return int{kExitOk};
            }};
}

}  // namespace lh::tool
