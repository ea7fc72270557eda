/*
 * Turns a project, a stub and two directory trees into one installer file. BuildInstaller runs the
 * steps in a fixed order: HEAD from the project, the stub check, the tree comparison, container,
 * payload, temporary file, signature, Verify, rename. Signing comes before Verify, so the check
 * sees the file in its final form, and the rename comes after it, so a mismatch never reaches the
 * target. The sizes and warnings gathered on the way end up in TBuildResult, from which
 * FormatBuildReport makes its text.
 */
#include "tool/installer_builder.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "payload/corrupt_file.h"
#include "payload/head_stream.h"
#include "payload/pe_image.h"
#include "tool/container_writer.h"
#include "tool/head_writer.h"
#include "tool/installer_file.h"
#include "tool/patch_replay.h"
#include "tool/tool_main.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

// The path as UTF-8 bytes, whatever the platform's native path encoding is. u8string gives
// char8_t, which does not convert to std::string, hence the copy byte by byte.
std::string U8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// The stub must be a PE image with nothing behind its last section: bytes
// there would be taken for the start of the payload.
void CheckStub(const std::vector<uint8_t>& stub, const fs::path& path) {
    TMemoryStream probe;
    probe.Write(stub.data(), stub.size());
    const uint8_t marker = 0;
    probe.Write(&marker, 1);  // the payload's place must exist for the lookup
    probe.SetPosition(0);
    int64_t end = 0;
    try {
        end = LocatePayload(probe);
    } catch (const ECorruptFile& e) {
        throw EToolError(U8(path) + ": not a usable stub: " + e.Detail(), kExitFailure);
    }
    // The marker byte is not part of the stub's size. A bare stub of 1000 bytes makes a probe of
    // 1001 and must give end = 1000; with 24 bytes appended to it, end stays 1000 against a size
    // of 1024, and the message reports 24.
    if (static_cast<uint64_t>(end) != stub.size()) {
        throw EToolError(U8(path) + ": " + std::to_string(stub.size() - static_cast<size_t>(end)) +
                             " bytes follow the last section (a payload or a signature "
                             "already?); give the bare stub",
                         kExitFailure);
    }
}

// Returns a copy of the first stream with that name. No value means that the stream is absent,
// while a stream that is there but empty gives an empty vector.
std::optional<std::vector<uint8_t>> Find(const TLumStreams& streams, const std::string& name) {
    for (const auto& e : streams.Entries()) {
        if (e.name == name) return std::vector<uint8_t>(e.data.begin(), e.data.end());
    }
    return std::nullopt;
}

// Reads the written file back and throws at the first check that fails; returning at all means
// success. CRC and DONE are compared only when the build produced them, the same condition under
// which BuildInstaller adds them to the container.
void Verify(const fs::path& written, const TBuildRequest& request,
            const std::vector<uint8_t>& head, const TPatchContent& content) {
    const TInstaller installer = OpenInstaller(U8(written));
    // Never returns. The code below relies on that: readHead and readData are dereferenced without
    // another test once their check has passed.
    const auto fail = [](const std::string& what) {
        throw EToolError("the installer read back does not match what was built: " + what,
                         kExitFailure);
    };
    const auto readHead = Find(installer.streams, "HEAD");
    const auto readCrc = Find(installer.streams, "CRC");
    const auto readData = Find(installer.streams, "DATA");
    if (!readHead || *readHead != head) fail("HEAD differs");
    {
        // The installer's own reader must take every field.
        TMemoryStream stream;
        stream.Write(readHead->data(), readHead->size());
        stream.SetPosition(0);
        const THead parsed = ReadHead(stream);
        if (!parsed.error.empty()) fail("the installer cannot read HEAD: " + parsed.error);
        // Equal bytes do not prove that writer and reader agree on the layout. A HEAD of 500 bytes
        // must leave the position at exactly 500; stopping at 496 would mean that a field was
        // missed.
        if (stream.Position() != static_cast<int64_t>(readHead->size())) {
            fail("the installer reads HEAD to another length");
        }
    }
    if (!content.crc.empty() && (!readCrc || *readCrc != content.crc)) fail("CRC differs");
    if (!readData || *readData != content.data) fail("DATA differs");
    const auto readDone = Find(installer.streams, "DONE");
    if (!content.done.empty() && (!readDone || *readDone != content.done)) fail("DONE differs");
    // The replay uses the DATA read back from the file, so it also covers the way through
    // container and compression.
    const std::vector<std::string> differences = CompareReplay(
        ReplayPatch(*readData, request.oldDir), request.oldDir, request.newDir);
    if (!differences.empty()) {
        std::string all;
        for (const std::string& d : differences) all += "\n  " + d;
        fail("the patch replayed on the old tree does not give the new tree:" + all);
    }
}

}  // namespace

TBuildResult BuildInstaller(const TBuildRequest& request) {
    TBuildResult result;
    result.project = LoadProject(request.project);
    result.warnings = result.project.warnings;
    const std::vector<uint8_t> head = WriteHeadStream(result.project);
    result.headSize = head.size();

    // Both sources end up as an owned vector, so the steps below need not know where the stub came
    // from.
    const std::vector<uint8_t> stub =
        request.stub.empty()
            ? std::vector<uint8_t>(request.stubImage.begin(), request.stubImage.end())
            : ReadWholeFile(request.stub);
    CheckStub(stub, request.stub.empty() ? fs::path("the embedded stub") : request.stub);
    result.stubSize = stub.size();

    result.content = BuildPatchContent(request.oldDir, request.newDir, request.tree);
    result.warnings.insert(result.warnings.end(), result.content.warnings.begin(),
                           result.content.warnings.end());

    // CRC and DONE are left out when empty rather than stored with no bytes; Verify follows the
    // same rule.
    std::vector<TContainerEntry> entries = {{"HEAD", head}};
    if (!result.content.crc.empty()) entries.push_back({"CRC", result.content.crc});
    entries.push_back({"DATA", result.content.data});
    if (!result.content.done.empty()) entries.push_back({"DONE", result.content.done});
    const std::vector<uint8_t> container = WriteContainer(entries);
    result.containerSize = container.size();
    // An empty std::function tests false, which selects the stored form. The size passed along is
    // that of the uncompressed container.
    const std::vector<uint8_t> payload =
        request.compress ? WriteCompressedPayload(container.size(), request.compress(container))
                         : WriteStoredPayload(container);
    result.payloadSize = payload.size();

    // Beside the target, so that the rename stays on one file system.
    fs::path temp = request.output;
    // Appends to the file name itself: setup.exe becomes setup.exe.lhpatch-tmp. The / operator
    // would make a path below it instead.
    temp += ".lhpatch-tmp";
    {
        // The enclosing block closes the stream before SignInstaller and Verify open the file by
        // name.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stub.data()),
                  static_cast<std::streamsize>(stub.size()));
        out.write(reinterpret_cast<const char*>(payload.data()),
                  static_cast<std::streamsize>(payload.size()));
        // Stream errors stick, so this one test also catches a failed open or a failed earlier
        // write. The file is closed before removal because Windows does not normally delete an
        // open one. This path cleans up for itself, as the try block has not begun.
        if (!out.flush()) {
            out.close();
            std::error_code ec;
            fs::remove(temp, ec);
            throw EToolError("cannot write '" + U8(temp) + "'", kExitFailure);
        }
    }
    try {
        // Signed behind the payload, then read back like any other installer.
        if (!request.signKey.empty()) {
            SignInstaller(U8(temp), request.signKey, request.signCert, request.sign);
        }
        Verify(temp, request, head, result.content);
        std::error_code ec;
        fs::rename(temp, request.output, ec);
        if (ec && fs::exists(request.output)) {
            // Windows renames over no existing file.
            fs::remove(request.output);
            fs::rename(temp, request.output);
        } else if (ec) {
            throw EToolError("cannot write '" + U8(request.output) + "': " + ec.message(),
                             kExitFailure);
        }
    } catch (...) {
        std::error_code ec;
        // The error_code overload does not throw on a file system error, so a failed removal
        // cannot replace the exception being passed on.
        fs::remove(temp, ec);
        throw;
    }
    std::error_code ec;
    result.fileSize = static_cast<size_t>(fs::file_size(request.output, ec));
    return result;
}

// Columns are separated by tabs under one heading row; the totals follow as lines that start with
// #.
std::string FormatBuildReport(const TBuildResult& result) {
    std::ostringstream out;
    out << "file\taction\told size\tnew size\trecord bytes\testimated packed\tcopied\n";
    for (const TFileReport& f : result.content.files) {
        out << f.displayName << "\t"
            << (f.inNewTree ? FileActionName(f.action) : f.truncated ? "truncate" : "missing")
            << "\t" << f.oldSize << "\t" << f.newSize << "\t" << f.recordBytes << "\t"
            << f.estimate << "\t" << f.copiedBytes << "\n";
    }
    out << "# CRC entries\t" << result.content.crcEntries.size() << "\n"
        << "# HEAD bytes\t" << result.headSize << "\n"
        << "# DATA bytes\t" << result.content.data.size() << "\n"
        << "# DONE bytes\t" << result.content.done.size() << "\n"
        << "# container bytes\t" << result.containerSize << "\n"
        << "# payload bytes\t" << result.payloadSize << "\n"
        << "# stub bytes\t" << result.stubSize << "\n";
    return out.str();
}

}  // namespace lh::tool
