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
    const TCrcList list = ParseCrcStream(crc, size);
    for (size_t i = 0; i < list.entries.size(); ++i) {
        // An empty name is the game directory itself: no file, a plain refusal.
        const std::string& name = list.entries[i].name;
        if (name.empty()) continue;
        if (const char* why = UnsafeNameReason(name)) {
            result.outcome = TVersionOutcome::UnsafeName;
            result.entryNumber = i + 1;
            result.failed.entry = list.entries[i];
            result.failed.path = gamePath + name;
            result.failed.state = TEntryState::UnsafeName;
            result.failed.detail = why;
            return result;
        }
    }
    // A list cut short is damaged: refuse it without opening anything.
    if (list.truncated) {
        result.outcome = TVersionOutcome::NotSupported;
        result.truncated = true;
        result.truncatedAt = list.truncatedAt;
        return result;
    }
    for (size_t i = 0; i < list.entries.size(); ++i) {
        TEntryCheck c = CheckEntry(list.entries[i], gamePath);
        if (c.state != TEntryState::Ok) {
            result.outcome = c.state == TEntryState::InUse ? TVersionOutcome::InUse
                                                           : TVersionOutcome::NotSupported;
            result.entryNumber = i + 1;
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
    const TCrcList list = ParseCrcStream(crc, size);
    report.truncated = list.truncated;
    report.truncatedAt = list.truncatedAt;
    for (const TCrcEntry& entry : list.entries) {
        const char* why = entry.name.empty() ? nullptr : UnsafeNameReason(entry.name);
        if (why != nullptr) {
            TEntryCheck c;
            c.entry = entry;
            c.path = gamePath + entry.name;
            c.state = TEntryState::UnsafeName;
            c.detail = why;
            report.entries.push_back(std::move(c));
        } else {
            report.entries.push_back(CheckEntry(entry, gamePath));
        }
    }
    return report;
}

}  // namespace lh
