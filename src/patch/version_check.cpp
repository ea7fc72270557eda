#include "patch/version_check.h"

#include <new>
#include <vector>

#include "patch/crc.h"
#include "patch/file_io.h"

namespace lh {
namespace {

constexpr size_t kCrcBlock = 262144;

// The CRC-32 of a whole file, read as FileCrc32 reads it; throws EFileError,
// so that the cause of a failure (a lock held by another program) is known.
uint32_t CrcOfFile(const std::string& path) {
    TFileStream file(path, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
    std::vector<uint8_t> buffer(kCrcBlock);
    uint32_t reg = 0xFFFFFFFFu;
    while (const size_t n = file.Read(buffer.data(), buffer.size())) {
        reg = CrcUpdate(reg, buffer.data(), n);
    }
    return ~reg;
}

void SetUnreadable(TEntryCheck& c, const EFileError& e) {
    c.state = IsFileInUse(e.Code()) ? TEntryState::InUse : TEntryState::Unreadable;
    c.detail = e.what();
    c.code = e.Code();
}

}  // namespace

TEntryCheck CheckEntry(const TCrcEntry& entry, const std::string& gamePath) {
    TEntryCheck c;
    c.entry = entry;
    c.path = gamePath + entry.name;
    if (!FileExists(c.path)) {
        c.state = TEntryState::Missing;
        return c;
    }
    try {
        c.actualSize = FileSizeOf(c.path);
        if (c.actualSize != static_cast<int64_t>(entry.size)) {
            c.state = TEntryState::WrongSize;
            return c;
        }
        c.actualCrc = CrcOfFile(c.path);
    } catch (const EFileError& e) {
        SetUnreadable(c, e);
        return c;
    } catch (const std::bad_alloc&) {
        c.state = TEntryState::Unreadable;
        c.detail = "the file could not be read: out of memory";
        return c;
    }
    c.state = c.actualCrc == entry.crc ? TEntryState::Ok : TEntryState::WrongCrc;
    return c;
}

const char* EntryStateText(TEntryState state) {
    switch (state) {
        case TEntryState::Ok:
            return "ok";
        case TEntryState::Missing:
            return "missing";
        case TEntryState::WrongSize:
            return "wrong size";
        case TEntryState::WrongCrc:
            return "wrong CRC";
        case TEntryState::Unreadable:
            return "unreadable";
        case TEntryState::UnsafeName:
            return "unsafe name";
        case TEntryState::InUse:
            return "in use";
    }
    return "?";
}

TVersionResult CheckVersion(const uint8_t* crc, size_t size, const std::string& gamePath) {
    TVersionResult result;
    // First the names of the whole list, an entry at a time (a list of any
    // length costs the memory of one entry), then the files.
    TCrcReader names(crc, size);
    TCrcEntry entry;
    while (names.Next(entry)) {
        // An empty name is the game directory itself: no file, a plain refusal.
        if (entry.name.empty()) continue;
        if (const char* why = UnsafeNameReason(entry.name)) {
            result.outcome = TVersionOutcome::UnsafeName;
            result.entryNumber = names.Entries();
            result.failed.path = gamePath + entry.name;
            result.failed.entry = std::move(entry);
            result.failed.state = TEntryState::UnsafeName;
            result.failed.detail = why;
            return result;
        }
    }
    // A list cut short is damaged: refuse it without opening anything.
    if (names.Problem() != nullptr) {
        result.outcome = TVersionOutcome::NotSupported;
        result.truncated = true;
        result.truncatedAt = names.EntryOffset();
        return result;
    }
    TCrcReader files(crc, size);
    while (files.Next(entry)) {
        TEntryCheck c = CheckEntry(entry, gamePath);
        if (c.state != TEntryState::Ok) {
            result.outcome = c.state == TEntryState::InUse ? TVersionOutcome::InUse
                                                           : TVersionOutcome::NotSupported;
            result.entryNumber = files.Entries();
            result.failed = std::move(c);
            return result;
        }
    }
    return result;
}

bool TVerifyReport::Supported() const {
    if (truncated) return false;
    for (const TEntryCheck& e : entries)
        if (e.state != TEntryState::Ok) return false;
    return true;
}

TVerifyReport VerifyAll(const uint8_t* crc, size_t size, const std::string& gamePath) {
    TVerifyReport report;
    TCrcReader reader(crc, size);
    TCrcEntry entry;
    while (reader.Next(entry)) {
        // An empty name lists no file (the version check refuses it as a
        // missing one): the list is damaged from there on. Stopping there
        // keeps a stream of zero bytes, ten bytes an entry, from costing a
        // check and a line for each.
        if (entry.name.empty()) {
            report.truncated = true;
            report.truncatedAt = reader.EntryOffset();
            report.damage = "an entry has an empty name";
            return report;
        }
        if (const char* why = UnsafeNameReason(entry.name)) {
            TEntryCheck c;
            c.path = gamePath + entry.name;
            c.entry = std::move(entry);
            c.state = TEntryState::UnsafeName;
            c.detail = why;
            report.entries.push_back(std::move(c));
        } else {
            report.entries.push_back(CheckEntry(entry, gamePath));
        }
    }
    if (reader.Problem() != nullptr) {
        report.truncated = true;
        report.truncatedAt = reader.EntryOffset();
        report.damage = reader.Problem();
    }
    return report;
}

}  // namespace lh
