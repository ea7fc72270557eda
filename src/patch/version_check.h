// The version check: is the installed game the one the patch was made for?
// Every file the CRC stream lists must exist (a directory does not count), have
// the listed size and the listed CRC-32. The size is compared first, so a file
// of another size is never read.
//
// The check reads files and writes nothing. Before it opens any file it reads
// the whole list: an entry cut short by the end of the stream refuses the
// patch, and a name that could leave the game directory ends the run as an
// installation error, since only a damaged or hostile payload holds one. A
// file another program holds (a sharing or lock violation) is told apart from
// one that cannot be read for another reason: the player can close that
// program and try again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/patch_stream_reader.h"

namespace lh {

enum class TEntryState { Ok, Missing, WrongSize, WrongCrc, Unreadable, UnsafeName, InUse };

// A short English word for the state ("ok", "missing", "wrong size", ...).
const char* EntryStateText(TEntryState state);

struct TEntryCheck {
    TCrcEntry entry;
    std::string path;  // game directory followed directly by the name
    TEntryState state = TEntryState::Ok;
    int64_t actualSize = -1;  // when it could be read
    uint32_t actualCrc = 0;   // when state is Ok or WrongCrc
    std::string detail;       // the file error or the unsafe-name reason
    uint32_t code = 0;        // Unreadable, InUse: the Windows error code
};

// Checks one file against its entry: exists (not as a directory), has the
// size (compared before anything is read) and the CRC-32. Never throws.
TEntryCheck CheckEntry(const TCrcEntry& entry, const std::string& gamePath);

// InUse: a listed file is held by another program (failed.path); the
// question is open until it is let go.
enum class TVersionOutcome { Supported, NotSupported, UnsafeName, InUse };

struct TVersionResult {
    TVersionOutcome outcome = TVersionOutcome::Supported;
    bool truncated = false;  // refused because the list was cut short
    size_t truncatedAt = 0;
    // The entry that decided a refusal or an unsafe name (1-based; 0 when the
    // list was cut short or when it passed).
    size_t entryNumber = 0;
    TEntryCheck failed;
};

// Runs the check over the CRC stream bytes, stopping at the first failing
// entry. An empty stream passes without opening anything.
TVersionResult CheckVersion(const uint8_t* crc, size_t size, const std::string& gamePath);

struct TVerifyReport {
    std::vector<TEntryCheck> entries;  // every complete entry, in stream order
    bool truncated = false;            // the list ends early: cut short, or an empty name
    size_t truncatedAt = 0;            // offset of the entry where it ends
    const char* damage = nullptr;      // what ends it there, a fixed English text
    bool Supported() const;
};

// Examines every entry, for a full listing (lhpatch verify). Entries with an
// unsafe name are reported and not opened; an entry with an empty name ends
// the list as damaged (truncated, with damage saying so).
TVerifyReport VerifyAll(const uint8_t* crc, size_t size, const std::string& gamePath);

}  // namespace lh
