/*
 * Turns the DATA, CRC and DONE byte streams into records and entries, one per call, and judges
 * whether a name may be put behind the game directory. Both readers pull bytes through a
 * bounds-checked Take that works on memory or on a TStreamSource, whose size is asked for at the
 * first Next. A false from Next means either the end or a failure, so callers must look at
 * Problem() afterwards. TDataReader also carries state between records: a target and a rebuild
 * must have been seen before the records that depend on them. ParseDataStream and ParseCrcStream
 * collect everything into a list.
 */
#include "patch/patch_stream_reader.h"

#include <limits>

#include "base/byte_order.h"

namespace lh {
namespace {

// Folds ASCII letters only, whatever the locale; bytes from 0x80 up compare as they are.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// True for two or more dots with any spaces among them. A single dot, an empty component or one
// with another character, such as "a..", gives false.
bool IsDotsOnly(std::string_view comp) {
    // Windows drops trailing dots and spaces of a component, so ". ." and
    // "..." reach the parent as surely as "..".
    size_t dots = 0;
    for (char c : comp) {
        if (c == '.') {
            ++dots;
        } else if (c != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

}  // namespace

// The name is cut at its first dot and then loses trailing spaces, so "nul .txt" is compared as
// "nul".
bool IsReservedDeviceName(std::string_view component) {
    // Windows maps these names to devices in every directory and whatever
    // the extension: "\\nul.txt" is the null device, not a file. The digit
    // of COM and LPT is 0 to 9 or a superscript one, two or three (the bytes
    // of Windows-1250 and 1252, which Windows reads as those digits).
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const char* dev : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"})
        if (EqualsFolded(base, dev)) return true;
    // Only three letters and one digit are left to match: "COM1" is reserved, "COM10" is an
    // ordinary name.
    if (base.size() != 4) return false;
    // Unsigned, because where char is signed a byte such as 0xB9 would be negative and never equal
    // the constants below.
    const auto digit = static_cast<unsigned char>(base[3]);
    const bool isDigit =
        (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    return isDigit &&
           (EqualsFolded(base.substr(0, 3), "COM") || EqualsFolded(base.substr(0, 3), "LPT"));
}

// Returns null for an acceptable name, otherwise the reason as a string literal. The empty check
// must come first, since the later ones read name[0] and name.back().
const char* UnsafeNameReason(std::string_view name) {
    if (name.empty() || name[0] != '\\') return "the name does not start with a backslash";
    if (name.size() > 1 && IsSeparator(name[1])) return "the name starts with a doubled backslash";
    if (IsSeparator(name.back())) return "the name ends with a backslash: it names a directory";
    if (name.size() > kMaxNameLength) return "the name is too long for a Windows path";
    for (char c : name) {
        if (c == ':') return "the name holds a colon";
        // Without the cast, bytes from 0x80 up would count as negative where char is signed, and
        // accented letters would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) return "the name holds a control character";
    }
    size_t pos = 1;
    // For "\a\b" pos goes 1, 3, 5: the last component has no separator after it, so next becomes
    // the size 4 and pos ends beyond it.
    while (pos <= name.size()) {
        size_t next = name.find_first_of("\\/", pos);
        if (next == std::string_view::npos) next = name.size();
        const std::string_view comp = name.substr(pos, next - pos);
        if (comp.size() > kMaxNameComponent) return "a part of the name is too long for Windows";
        if (IsDotsOnly(comp)) return "the name holds a \"..\" component";
        if (IsReservedDeviceName(comp)) return "the name holds a reserved device name";
        pos = next + 1;
    }
    return nullptr;
}

// Returns null and leaves the position alone when fewer than count bytes remain.
const uint8_t* TDataReader::Take(size_t count) {
    if (!FitsIn(size_, pos_, count)) return nullptr;
    const size_t at = pos_;
    pos_ += count;
    return data_ ? data_ + at : source_->Bytes(at, count);
}

bool TDataReader::ReadFileRecord(TDataRecord& rec) {
    rec.kind = TRecordKind::File;
    const auto nameSize = static_cast<size_t>(rec.tag);
    const uint8_t* name = Take(nameSize);
    if (!name) return Fail("a file name runs past the end of the stream", rec.start);
    // Copied before the next Take, so the name does not depend on the first pointer once the
    // source is asked for more.
    rec.name.assign(reinterpret_cast<const char*>(name), nameSize);
    const uint8_t* fields = Take(kFileRecordSize - 2);  // Length, Rebuild
    if (!fields) return Fail("a file record is cut short by the end of the stream", rec.start);
    rec.length = LoadI32(fields);
    rec.rebuild = fields[4];
    if (const char* why = UnsafeNameReason(rec.name)) return Fail(why, rec.start);
    // A rebuild ignores its Length, yet a negative one is no more sound there
    // than elsewhere: every reader turns it away alike.
    if (rec.length < 0) return Fail("a file record has a negative Length", rec.start);
    // Stays set through later file records that do not rebuild, so a copy record after one of
    // those is still accepted.
    if (rec.rebuild == kRebuild) haveOldCopy_ = true;
    haveTarget_ = true;
    return true;
}

bool TDataReader::ReadOperation(TDataRecord& rec) {
    rec.kind = rec.tag == kTagCopy     ? TRecordKind::Copy
               : rec.tag == kTagAppend ? TRecordKind::Append
                                       : TRecordKind::Write;
    // Offset (not in an append record), then Length.
    const size_t fieldSize = (rec.kind == TRecordKind::Copy     ? kCopyRecordSize
                              : rec.kind == TRecordKind::Append ? kAppendRecordSize
                                                                : kWriteRecordSize) -
                             2;
    const uint8_t* fields = Take(fieldSize);
    if (!fields) return Fail("a record is cut short by the end of the stream", rec.start);
    if (rec.kind != TRecordKind::Append) rec.offset = LoadI32(fields);
    // Length is the last field in all three kinds: at byte 4 of the 8 in a copy or write record,
    // at byte 0 of the 4 in an append record.
    rec.length = LoadI32(fields + fieldSize - 4);
    if (rec.offset < 0) return Fail("a record has a negative Offset", rec.start);
    // Must precede the casts to size_t below, where -1 would turn into a huge count.
    if (rec.length < 0) return Fail("a record has a negative Length", rec.start);
    if (!haveTarget_)
        return Fail("a copy, append or write record comes before any file record", rec.start);
    if (rec.kind == TRecordKind::Copy) {
        if (!haveOldCopy_) return Fail("a copy record comes before any rebuild", rec.start);
        return true;
    }
    // The carried bytes are only checked to be there.
    rec.dataOffset = pos_;
    if (!FitsIn(size_, pos_, static_cast<size_t>(rec.length)))
        return Fail("the data of a record run past the end of the stream", rec.start);
    // Steps over the carried bytes without fetching them. A write record at 4 with 5 data bytes
    // has dataOffset 14 and end 19.
    pos_ += static_cast<size_t>(rec.length);
    return true;
}

bool TDataReader::Next(TDataRecord& rec) {
    if (problem_ || (started_ && pos_ >= size_)) return false;
    if (!started_) {
        started_ = true;
        if (source_) {
            const uint64_t size = source_->Size();
            // Only a 32-bit host can meet a stream this large; no patch holds one.
            if (size > std::numeric_limits<size_t>::max())
                return Fail("the DATA stream is too large", 0);
            size_ = static_cast<size_t>(size);
        }
        if (size_ == 0) return Fail("the DATA stream is absent or empty", 0);
        const uint8_t* header = Take(kCopyTotalSize);
        if (!header) return Fail("the DATA stream is shorter than its header", 0);
        copyTotal_ = LoadI32(header);
        if (copyTotal_ < 0) return Fail("CopyTotal is negative", 0);
        if (pos_ >= size_) return Fail("the DATA stream holds no record", kCopyTotalSize);
    }
    // Field by field: the name keeps its buffer from record to record.
    rec.kind = TRecordKind::Skip;
    rec.name.clear();
    rec.length = 0;
    rec.offset = 0;
    rec.rebuild = 0;
    rec.dataOffset = 0;
    // Counted before the Tag is read, so a record that fails is included and the numbers start at
    // 1.
    ++records_;
    rec.start = pos_;
    const uint8_t* tag = Take(2);
    if (!tag) return Fail("a Tag is cut short by the end of the stream", rec.start);
    rec.tag = LoadI16(tag);
    if (rec.tag > 0) {
        if (!ReadFileRecord(rec)) return false;
    } else if (rec.tag >= kTagCopy) {
        if (!ReadOperation(rec)) return false;
    } else {
        rec.kind = TRecordKind::Skip;
    }
    rec.end = pos_;
    return true;
}

// Continues at a record's start without reading what precedes it, so the target and the rebuild
// are taken as seen. The caller passes the number of records before offset, as Next adds one.
// CopyTotal is not read on this path, and an offset past the end makes Next return false at once.
void TDataReader::ResumeAt(size_t offset, size_t records) {
    if (source_ && !started_) {
        const uint64_t size = source_->Size();
        size_ = size > std::numeric_limits<size_t>::max() ? 0 : static_cast<size_t>(size);
    }
    started_ = true;
    haveTarget_ = true;
    haveOldCopy_ = true;
    pos_ = offset < size_ ? offset : size_;
    records_ = records;
}

TStreamProblem ParseDataStream(const uint8_t* data, size_t size, TDataStream& out) {
    TSpanSource source(std::span<const uint8_t>(data, size));
    return ParseDataStream(source, out);
}

TStreamProblem ParseDataStream(TStreamSource& source, TDataStream& out) {
    out = TDataStream{};
    TDataReader reader(source);
    TDataRecord rec;
    while (reader.Next(rec)) out.records.push_back(std::move(rec));
    out.copyTotal = reader.CopyTotal();
    return reader.Problem();
}

bool TCrcReader::Next(TCrcEntry& entry) {
    if (!started_) {
        started_ = true;
        if (source_) {
            const uint64_t size = source_->Size();
            if (size > std::numeric_limits<size_t>::max()) {
                problem_ = "the stream is too large";
                return false;
            }
            size_ = static_cast<size_t>(size);
        }
    }
    // An empty stream is simply an empty list here, not a problem as it is for DATA.
    if (problem_ != nullptr || pos_ >= size_) return false;
    // Kept apart from pos_, which has already moved past the name length when the rest of the
    // entry is missing.
    at_ = pos_;
    const uint8_t* count = Take(2);
    const size_t nameSize = count ? LoadU16(count) : 0;
    // Name, Size and Crc in one piece: a 5-byte name takes 13 bytes, with Size at 5 and Crc at 9.
    const uint8_t* rest = count ? Take(nameSize + kCrcEntrySize - 2) : nullptr;
    if (rest == nullptr) {
        problem_ = "an entry runs past the end of the stream";
        return false;
    }
    ++entries_;
    entry.name.assign(reinterpret_cast<const char*>(rest), nameSize);
    entry.size = LoadI32(rest + nameSize);
    entry.crc = LoadU32(rest + nameSize + 4);
    return true;
}

const uint8_t* TCrcReader::Take(size_t count) {
    if (!FitsIn(size_, pos_, count)) return nullptr;
    const size_t at = pos_;
    pos_ += count;
    return data_ ? data_ + at : source_->Bytes(at, count);
}

TCrcList ParseCrcStream(const uint8_t* data, size_t size) {
    TCrcList list;
    TCrcReader reader(data, size);
    TCrcEntry e;
    while (reader.Next(e)) list.entries.push_back(std::move(e));
    // The entries before the cut stay in the list, so callers must check truncated before relying
    // on it being complete.
    if (reader.Problem() != nullptr) {
        list.truncated = true;
        list.truncatedAt = reader.EntryOffset();
    }
    return list;
}

}  // namespace lh
