/*
 * Turns two untrusted byte streams into records in one forward pass each. A bounds-checked cursor
 * does the reading, so a field is decoded only after its bytes are known to be there.
 * ParseDataStream also enforces order between records with two flags and stops at the first
 * problem, while ParseCrcStream keeps the entries before a cut. File names in the DATA stream go
 * through UnsafeNameReason, which splits them into components and tests each one. Append and write
 * data is not copied: a record holds only its offset, so the caller needs the stream bytes for as
 * long as it uses the records.
 */
#include "patch/data_stream.h"

#include "base/byte_order.h"

namespace lh {
namespace {

// Cursor over the stream bytes; every take is bounds-checked with FitsIn.
class TReader {
public:
    TReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // On failure neither the cursor nor p changes. On success p points into the stream itself, not
    // at a copy.
    bool Take(size_t count, const uint8_t*& p) {
        if (!FitsIn(size_, pos_, count)) return false;
        p = data_ + pos_;
        pos_ += count;
        return true;
    }
    bool I16(int16_t& v) {
        const uint8_t* p;
        if (!Take(2, p)) return false;
        v = LoadI16(p);
        return true;
    }
    bool I32(int32_t& v) {
        const uint8_t* p;
        if (!Take(4, p)) return false;
        v = LoadI32(p);
        return true;
    }
    bool U32(uint32_t& v) {
        const uint8_t* p;
        if (!Take(4, p)) return false;
        v = LoadU32(p);
        return true;
    }
    bool U8(uint8_t& v) {
        const uint8_t* p;
        if (!Take(1, p)) return false;
        v = *p;
        return true;
    }
    size_t Pos() const { return pos_; }
    bool AtEnd() const { return pos_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// ASCII only and independent of the locale: 'N' (78) becomes 'n' (110), and bytes outside A-Z pass
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsDeviceName(std::string_view comp) {
    // Windows maps these names to devices in every directory and whatever
    // the extension: "\nul.txt" is the null device, not a file.
    std::string_view base = comp.substr(0, comp.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (const char* dev : {"CON", "PRN", "AUX", "NUL"})
        if (EqualsFolded(base, dev)) return true;
    // Exactly four characters with a digit from 1 to 9, so "com1.log" matches but "COM0" and
    // "COM10" do not.
    if (base.size() == 4 && base[3] >= '1' && base[3] <= '9' &&
        (EqualsFolded(base.substr(0, 3), "COM") || EqualsFolded(base.substr(0, 3), "LPT"))) {
        return true;
    }
    return false;
}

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

const char* UnsafeNameReason(std::string_view name) {
    if (name.empty() || name[0] != '\\') return "the name does not start with a backslash";
    if (name.size() > 1 && (name[1] == '\\' || name[1] == '/'))
        return "the name starts with a doubled backslash";
    for (char c : name) {
        if (c == ':') return "the name holds a colon";
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) return "the name holds a control character";
    }
    size_t pos = 1;
    // For "\a\b" the components are [1,2) and [3,4), then pos is 5 and the loop ends. With <=, a
    // trailing separator gives one last empty component, which passes both tests; substr accepts a
    // start equal to the size.
    while (pos <= name.size()) {
        size_t next = name.find_first_of("\\/", pos);
        if (next == std::string_view::npos) next = name.size();
        const std::string_view comp = name.substr(pos, next - pos);
        if (IsDotsOnly(comp)) return "the name holds a \"..\" component";
        if (IsDeviceName(comp)) return "the name holds a reserved device name";
        pos = next + 1;
    }
    return nullptr;
}

TStreamProblem ParseDataStream(const uint8_t* data, size_t size, TDataStream& out) {
    // Drops whatever an earlier parse left in out, since records are appended below.
    out = TDataStream{};
    TReader r(data, size);
    if (size == 0) return {"the DATA stream is absent or empty", 0, 0};
    if (!r.I32(out.copyTotal)) return {"the DATA stream is shorter than its header", 0, 0};
    if (out.copyTotal < 0) return {"CopyTotal is negative", 0, 0};
    if (r.AtEnd()) return {"the DATA stream holds no record", 0, 4};

    bool haveTarget = false;
    bool haveOldCopy = false;
    // Each pass takes at least the two bytes of a Tag or returns, so the loop ends on any input.
    while (!r.AtEnd()) {
        TDataRecord rec;
        const size_t number = out.records.size() + 1;
        rec.start = r.Pos();
        auto problem = [&](const char* what) { return TStreamProblem{what, number, rec.start}; };
        if (!r.I16(rec.tag)) return problem("a Tag is cut short by the end of the stream");
        if (rec.tag > 0) {
            rec.kind = TRecordKind::File;
            const uint8_t* name;
            if (!r.Take(static_cast<size_t>(rec.tag), name))
                return problem("a file name runs past the end of the stream");
            rec.name.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(rec.tag));
            if (!r.I32(rec.length) || !r.U8(rec.rebuild))
                return problem("a file record is cut short by the end of the stream");
            if (const char* why = UnsafeNameReason(rec.name)) return problem(why);
            // A rebuild record may carry a negative Length, as the value is ignored there. The
            // flag is never cleared, so one rebuild permits copy records in the rest of the
            // stream, even after later file records.
            if (rec.rebuild == 1) {
                haveOldCopy = true;
            } else if (rec.length < 0) {
                return problem("a file record has a negative Length");
            }
            haveTarget = true;
        } else if (rec.tag == kTagCopy || rec.tag == kTagAppend || rec.tag == kTagWrite) {
            rec.kind = rec.tag == kTagCopy     ? TRecordKind::Copy
                       : rec.tag == kTagAppend ? TRecordKind::Append
                                               : TRecordKind::Write;
            // An append record has no Offset field; its offset stays 0 and passes the sign check
            // below.
            if (rec.kind != TRecordKind::Append && !r.I32(rec.offset))
                return problem("a record is cut short by the end of the stream");
            if (!r.I32(rec.length))
                return problem("a record is cut short by the end of the stream");
            if (rec.offset < 0) return problem("a record has a negative Offset");
            // Must come before the cast to size_t further down, which would turn a negative Length
            // into a huge count.
            if (rec.length < 0) return problem("a record has a negative Length");
            if (!haveTarget)
                return problem("a copy, append or write record comes before any file record");
            if (rec.kind == TRecordKind::Copy) {
                if (!haveOldCopy) return problem("a copy record comes before any rebuild");
            } else {
                const uint8_t* bytes;
                // For a write record at 20 with Length 3, the Tag and two fields take 10 bytes, so
                // dataOffset is 30 and end is 33.
                rec.dataOffset = r.Pos();
                if (!r.Take(static_cast<size_t>(rec.length), bytes))
                    return problem("the data of a record run past the end of the stream");
            }
        } else {
            // Only the Tag is consumed, so the next record starts two bytes after this one. It
            // needs no file record before it.
            rec.kind = TRecordKind::Skip;
        }
        rec.end = r.Pos();
        out.records.push_back(std::move(rec));
    }
    return {};
}

TCrcList ParseCrcStream(const uint8_t* data, size_t size) {
    TCrcList list;
    TReader r(data, size);
    while (!r.AtEnd()) {
        // Kept because a cut may show only after some fields were taken; truncatedAt must name the
        // start of the entry, not where reading stopped.
        const size_t start = r.Pos();
        TCrcEntry e;
        const uint8_t* lenBytes;
        const uint8_t* name = nullptr;
        bool ok = r.Take(2, lenBytes);
        if (ok) ok = r.Take(LoadU16(lenBytes), name);
        // lenBytes still points at the length in the stream, so it can be decoded again. A length
        // of 0 gives an empty name and is accepted.
        if (ok) e.name.assign(reinterpret_cast<const char*>(name), LoadU16(lenBytes));
        if (ok) ok = r.I32(e.size) && r.U32(e.crc);
        if (!ok) {
            list.truncated = true;
            list.truncatedAt = start;
            break;
        }
        list.entries.push_back(std::move(e));
    }
    return list;
}

}  // namespace lh
