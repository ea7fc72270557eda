/*
 * Copies the files a patch is going to touch into numbered files under a backup directory and
 * later writes them back over the game. Taking a backup runs from the DATA stream through the plan
 * of names to the copies, and ends with a text manifest sealed by its own CRC-32. Restoring runs
 * the other way: the manifest is parsed, the copies are checked, an interrupted run is undone, and
 * only then are files deleted, rewritten and directories removed. The manifest is the sole link
 * between the two halves, so its writer and parser must change together.
 */
#include "backup/backup.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>

#include "patch/crc.h"
#include "patch/file_io.h"
#include "patch/patch_engine.h"
#include "patch/run_journal.h"
#include "payload/text_cp1250.h"
#include "toolbase/console_text.h"
#include "toolbase/installer_file.h"
#include "toolbase/tool_error.h"

namespace lh::tool {
namespace {

constexpr char kManifestName[] = "\\manifest.txt";
// Lies in the same directory as the final manifest, so that WriteBackup can put it in place with a
// plain rename.
constexpr char kManifestTemp[] = "\\manifest.tmp";
constexpr char kFilesDir[] = "\\files";
// ParseManifest compares the whole first line with this text, so any change to it makes existing
// backups unreadable.
constexpr char kManifestHeader[] = "lhpatch backup 1";
constexpr char kRestoreSuffix[] = ".lhrestore";
constexpr size_t kCopyBuffer = 1u << 20;

// The key under which Windows would see two spellings as one file.
std::string NameKey(const std::string& name) {
    std::string key = name;
    // "/data/a.txt" and "\Data\A.TXT" both become "\DATA\A.TXT". The key serves only for
    // comparing; the manifest keeps the name as the stream spells it. The cast to unsigned char
    // keeps bytes above 0x7F from turning negative.
    for (char& c : key) {
        c = c == '/' ? '\\' : static_cast<char>(Cp1250ToUpper(static_cast<unsigned char>(c)));
    }
    return key;
}

std::string CopyPath(const std::string& backupDir, size_t copy) {
    return backupDir + kFilesDir + "\\" + std::to_string(copy);
}

// Pads with zeros to eight digits, so 0x1A2B gives "00001A2B"; the buffer has room for these and
// the terminating zero.
std::string Hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08" PRIX32, v);
    return buf;
}

// Copies the whole of from into to (created or replaced), flushed to the disk
// and closed; the CRC-32 and size of what was copied come back.
void CopyFileData(const std::string& from, const std::string& to, int64_t& size, uint32_t& crc) {
    TFileStream in(from, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
    TFileStream out(to, TFileAccess::Write, TFileShare::None, TFileCreate::CreateAlways);
    std::vector<uint8_t> buffer(kCopyBuffer);
    // The CRC register starts with all bits set, is carried from one block to the next and is
    // inverted at the end. The result has to agree with FileCrc32, because ReadBackup and the
    // restore compare the two.
    uint32_t reg = 0xFFFFFFFFu;
    size = 0;
    for (;;) {
        const size_t got = in.Read(buffer.data(), buffer.size());
        if (got == 0) break;
        out.WriteBuffer(buffer.data(), got);
        reg = CrcUpdate(reg, buffer.data(), got);
        size += static_cast<int64_t>(got);
    }
    // No bytes give 0, the same value that inverting the untouched register yields.
    crc = size == 0 ? 0 : reg ^ 0xFFFFFFFFu;
    // The flush needs the handle still open, so it comes before Close. Once this returns, the
    // manifest may vouch for the copy.
    out.FlushToDisk();
    out.Close();
    in.Close();
}

void WriteTextFile(const std::string& path, const std::string& text) {
    TFileStream f(path, TFileAccess::Write, TFileShare::None, TFileCreate::CreateAlways);
    f.WriteBuffer(text.data(), text.size());
    f.FlushToDisk();
    f.Close();
}

std::string ReadTextFile(const std::string& path) {
    TFileStream f(path, TFileAccess::Read, TFileShare::ReadWrite, TFileCreate::OpenExisting);
    const int64_t size = f.Size();
    // The size is checked before the string is allocated, so a huge file under the manifest's name
    // is refused instead of being read into memory. The limit is 1 GiB.
    if (size < 0 || size > (int64_t{1} << 30)) {
        throw EToolError(path + ": not a backup manifest (size)", kExitFailure);
    }
    std::string text(static_cast<size_t>(size), '\0');
    const size_t got = f.Read(text.data(), text.size());
    if (got != text.size()) {
        // The stream's own errors throw with the system's reason; a short
        // read is a file that shrank while it was read.
        throw EToolError(path + ": cannot read: the file ended at byte " + std::to_string(got) +
                             " of " + std::to_string(size) + " (it changed while it was read)",
                         kExitFailure);
    }
    return text;
}

// Returns 0 to 15, or -1 for anything else. Lower case is accepted too, although Hex8 and
// EncodeManifestName write upper case.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses EncodeManifestName: "My%20File" becomes "My File". Returns false for an escape that is
// cut short or not hexadecimal, and for an empty name; name may then hold a partial result.
bool DecodeManifestName(const std::string& text, std::string& name) {
    name.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        // i is below text.size() here, so the subtraction cannot wrap. An escape needs three
        // characters: "%4" at the end leaves two and is refused.
        if (text.size() - i < 3) return false;
        const int hi = HexDigit(text[i + 1]);
        const int lo = HexDigit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        name += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; the loop's own increment steps past the percent sign.
        i += 2;
    }
    return !name.empty();
}

// Takes one to eight digits. Eight digits fill exactly 32 bits, so the multiplication never loses
// a leading digit.
bool ParseHex32(const std::string& s, uint32_t& v) {
    if (s.empty() || s.size() > 8) return false;
    v = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

bool ParseDecimal(const std::string& s, uint64_t limit, uint64_t& v) {
    // Nineteen digits reach at most 9999999999999999999, which still fits in 64 unsigned bits, so
    // the sum cannot overflow before it is compared with the limit. A sign or a blank is refused
    // as a non-digit.
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v <= limit;
}

// Writes one line per entry, with the encoded name last, for example "file 1 1200 0000BEEF
// 00000020 \Data\Sound.dat". The number and order of the words are what ParseManifest tests for.
std::string FormatManifest(const TBackupManifest& m) {
    std::string body = std::string(kManifestHeader) + "\n";
    for (const TBackupEntry& e : m.files) {
        if (e.existed) {
            body += "file " + std::to_string(e.copy) + " " + std::to_string(e.size) + " " +
                    Hex8(e.crc) + " " + Hex8(e.attrs) + " " + EncodeManifestName(e.name) + "\n";
        } else {
            body += "new " + EncodeManifestName(e.name) + "\n";
        }
    }
    for (const std::string& d : m.createdDirs) body += "dir " + EncodeManifestName(d) + "\n";
    // The checksum covers the header and all entries with their line ends, but not its own line.
    return body + "crc " + Hex8(Crc32Of(body)) + "\n";
}

// Accepts a manifest only as a whole: the header first, then entries, then one matching checksum
// line with nothing behind it. Any deviation throws, so callers never see a partly read list.
// Empty text skips the loop and fails for want of a checksum.
TBackupManifest ParseManifest(const std::string& text, const std::string& where) {
    auto bad = [&](size_t line, const std::string& what) {
        return EToolError(where + ": not a complete backup manifest (line " + std::to_string(line) +
                              ": " + what + ")",
                          kExitFailure);
    };
    TBackupManifest m;
    size_t pos = 0;
    size_t line = 0;
    bool sealed = false;
    while (pos < text.size()) {
        const size_t eol = text.find('\n', pos);
        // Even the last line must end in a newline, which is how a file cut off inside its
        // checksum line is told from a complete one.
        if (eol == std::string::npos) throw bad(line + 1, "cut short");
        const std::string l = text.substr(pos, eol - pos);
        ++line;
        std::vector<std::string> f;
        // Splitting at blanks works because encoded names contain none: a space is stored as %20,
        // so each kind of entry has a fixed number of words.
        std::istringstream words(l);
        for (std::string w; words >> w;) f.push_back(w);
        if (line == 1) {
            if (l != kManifestHeader) throw bad(line, "unknown header");
        } else if (sealed) {
            throw bad(line, "text behind the checksum");
        } else if (!f.empty() && f[0] == "crc" && f.size() == 2) {
            uint32_t crc = 0;
            // pos is still the start of this line, so the text before it is exactly the body that
            // FormatManifest summed.
            if (!ParseHex32(f[1], crc) || crc != Crc32Of(text.substr(0, pos)))
                throw bad(line, "checksum does not match");
            sealed = true;
        } else if (!f.empty() && f[0] == "file" && f.size() == 6) {
            TBackupEntry e;
            uint64_t copy = 0, size = 0;
            e.existed = true;
            // Copy numbers start at 1; 0 is the default of an entry without a copy and would name
            // no file. The size limit of 2 to the power 62 keeps the later cast to a signed 64-bit
            // value from going negative.
            if (!ParseDecimal(f[1], 1u << 30, copy) || copy == 0 ||
                !ParseDecimal(f[2], uint64_t{1} << 62, size) || !ParseHex32(f[3], e.crc) ||
                !ParseHex32(f[4], e.attrs) || !DecodeManifestName(f[5], e.name))
                throw bad(line, "bad file entry");
            e.copy = static_cast<size_t>(copy);
            e.size = static_cast<int64_t>(size);
            m.files.push_back(std::move(e));
        } else if (!f.empty() && f[0] == "new" && f.size() == 2) {
            TBackupEntry e;
            if (!DecodeManifestName(f[1], e.name)) throw bad(line, "bad name");
            m.files.push_back(std::move(e));
        } else if (!f.empty() && f[0] == "dir" && f.size() == 2) {
            std::string d;
            if (!DecodeManifestName(f[1], d)) throw bad(line, "bad name");
            m.createdDirs.push_back(std::move(d));
        } else {
            throw bad(line, "unknown entry");
        }
        pos = eol + 1;
    }
    if (!sealed) throw bad(line, "no checksum");
    // A manifest names only what lies inside the game directory.
    for (const TBackupEntry& e : m.files) {
        if (UnsafeNameReason(e.name) != nullptr) throw bad(0, "unsafe name " + ShowName(e.name));
    }
    for (const std::string& d : m.createdDirs) {
        if (UnsafeNameReason(d) != nullptr) throw bad(0, "unsafe name " + ShowName(d));
    }
    return m;
}

std::string Shown(const std::string& name) { return ShowName(name); }

// Windows refuses to delete or replace a read-only file, so this runs before either. Other
// attributes are kept, and a path whose attributes cannot be had is left alone.
void ClearReadOnly(const std::string& path) {
    if (const auto attrs = GetFileAttrs(path)) {
        if ((*attrs & kAttrReadOnly) != 0) SetFileAttrs(path, *attrs & ~kAttrReadOnly);
    }
}

// Writes the copy back to path through a temporary file and a rename, so
// that path holds either what it held or the whole old content. When the disk
// cannot hold both, the file is given up first and written in its place.
void WriteBack(const std::string& copy, const std::string& path, const TBackupEntry& e) {
    // The temporary file sits beside its target, so the rename stays on one volume.
    const std::string temp = path + kRestoreSuffix;
    auto writeTemp = [&] {
        if (FileExists(temp)) DeleteFileAt(temp);
        int64_t size = 0;
        uint32_t crc = 0;
        CopyFileData(copy, temp, size, crc);
        // ReadBackup checked this copy earlier, but what counts is the bytes just written. A
        // mismatch throws before the rename, so the target is not replaced by them.
        if (size != e.size || crc != e.crc) {
            throw EFileError("restore", path, kErrorHandleEof,
                             "the backup copy changed while it was written back");
        }
    };
    try {
        writeTemp();
    } catch (const EFileError& err) {
        // Giving up the old file helps only when space is the problem and there is a file to
        // delete; other errors go to the caller with the target untouched. The partial temporary
        // file goes first, as it takes up space too. From the deletion to the rename the content
        // exists only in the backup.
        if (err.Code() != kErrorDiskFull || !FileExists(path)) throw;
        if (FileExists(temp)) DeleteFileAt(temp);
        ClearReadOnly(path);
        DeleteFileAt(path);
        writeTemp();
    }
    if (FileExists(path)) ClearReadOnly(path);
    MoveFileOver(temp, path);
    // The renamed file brings the temporary file's attributes with it, so the recorded ones can be
    // set only now. A read-only attribute set sooner could also block the rename.
    SetFileAttrs(path, e.attrs);
}

}  // namespace

// The output has no blanks, control characters or bytes above 0x7E, which keeps each manifest
// entry on one line and its name in one word. A percent sign itself becomes %25, so that decoding
// is unambiguous.
std::string EncodeManifestName(const std::string& name) {
    std::string out;
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (b > 0x20 && b < 0x7F && b != '%') {
            out += ch;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", b);
            out += buf;
        }
    }
    return out;
}

TBackupManifest PlanBackup(const TDataStream& stream, const std::string& gameDir) {
    TBackupManifest m;
    std::map<std::string, bool> seenFiles;
    std::map<std::string, bool> seenDirs;
    auto addFile = [&](const std::string& name) {
        // The map keeps the first spelling of a name and drops later ones. Without this a file
        // would be copied twice under two numbers.
        if (!seenFiles.emplace(NameKey(name), true).second) return;
        const std::string path = gameDir + name;
        if (DirectoryExists(path)) return;
        TBackupEntry e;
        e.name = name;
        e.existed = FileExists(path);
        m.files.push_back(std::move(e));
    };
    for (const TDataRecord& rec : stream.records) {
        if (rec.kind != TRecordKind::File) continue;
        // The directories the engine's ForceDirs would create for this target,
        // those inside the game directory that are missing now.
        const size_t cut = rec.name.find_last_of("\\/");
        // The separator stays in: "\Data\Sound.dat" gives "\Data\". A name without a separator
        // gives an empty string, and then every prefix below is no longer than gameDir and is
        // skipped.
        const std::string dir = rec.name.substr(0, cut == std::string::npos ? 0 : cut + 1);
        const std::string full = gameDir + dir;
        for (size_t len : ForceDirsPrefixes(full)) {
            if (len <= gameDir.size()) continue;
            // With gameDir "C:\Game" (7 characters) and a prefix of length 12, "C:\Game\Data",
            // this takes the 5 characters "\Data". Trailing separators are trimmed so that one
            // directory has one spelling.
            std::string rel = full.substr(gameDir.size(), len - gameDir.size());
            while (!rel.empty() && (rel.back() == '\\' || rel.back() == '/')) rel.pop_back();
            if (rel.empty() || DirectoryExists(gameDir + rel)) continue;
            if (seenDirs.emplace(NameKey(rel), true).second) m.createdDirs.push_back(rel);
        }
        addFile(rec.name);
        // The old copy is planned like any other file: saved if it is there now, or else listed as
        // new so that a restore deletes it.
        if (rec.rebuild == 1) addFile(rec.name + kOldCopySuffix);
    }
    return m;
}

void CheckBackupDir(const std::string& backupDir, const std::string& gameDir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (backupDir.empty()) throw EToolError("the backup directory is empty", kExitUsage);
    const fs::path backup = fs::weakly_canonical(fs::absolute(backupDir, ec), ec);
    if (ec) throw EToolError(backupDir + ": " + ec.message(), kExitFailure);
    const fs::path game = fs::weakly_canonical(fs::absolute(gameDir, ec), ec);
    if (ec) throw EToolError(gameDir + ": " + ec.message(), kExitFailure);
    // Component by component, so that /games/x-backup is not taken for a
    // directory inside /games/x.
    auto b = backup.begin();
    auto g = game.begin();
    // Stops at the first differing component, or when either path runs out. An empty component of
    // the game path comes from a trailing separator and counts as its end.
    for (; g != game.end() && b != backup.end() && !g->empty(); ++g, ++b) {
        if (*g != *b) break;
    }
    // All of the game path was matched, so the backup is that directory or lies below it. For game
    // /games/x, the backup /games/x/b is refused here, while /games/x-backup stops at "x" and
    // passes.
    if (g == game.end() || g->empty()) {
        throw EToolError(backupDir + ": the backup directory must lie outside the game directory",
                         kExitUsage);
    }
    if (fs::exists(backup, ec)) {
        if (!fs::is_directory(backup, ec)) {
            throw EToolError(backupDir + ": exists and is not a directory", kExitUsage);
        }
        if (!fs::is_empty(backup, ec) || ec) {
            throw EToolError(backupDir + ": the backup directory must be empty or absent",
                             kExitUsage);
        }
    }
}

// Wraps the bytes in a source and leaves the work to the other overload; data must stay valid for
// the duration of the call.
TBackupManifest WriteBackup(const uint8_t* data, size_t size, const std::string& gameDir,
                            const std::string& backupDir) {
    TSpanSource source(std::span<const uint8_t>(data, size));
    return WriteBackup(source, gameDir, backupDir);
}

TBackupManifest WriteBackup(TStreamSource& data, const std::string& gameDir,
                            const std::string& backupDir) {
    // Only the file records matter here: a stream of millions of other
    // records is not held.
    TDataStream stream;
    TDataReader reader(data);
    TDataRecord rec;
    while (reader.Next(rec))
        if (rec.kind == TRecordKind::File) stream.records.push_back(rec);
    // The whole stream has been read by now, so a problem anywhere in it ends here with an empty
    // manifest, before any directory is created.
    if (reader.Problem()) return {};
    TBackupManifest m = PlanBackup(stream, gameDir);
    // Names the file being copied for the error message. It is cleared after the loop, so that a
    // failure in writing the manifest is not blamed on the last file.
    std::string current;
    try {
        std::error_code ec;
        std::filesystem::create_directories(backupDir, ec);
        if (ec) throw EToolError(backupDir + ": " + ec.message(), kExitFailure);
        if (!CreateDir(backupDir + kFilesDir) && !DirectoryExists(backupDir + kFilesDir)) {
            throw EToolError(backupDir + ": cannot create " + (kFilesDir + 1), kExitFailure);
        }
        size_t copies = 0;
        for (TBackupEntry& e : m.files) {
            if (!e.existed) continue;
            current = e.name;
            const std::string path = gameDir + e.name;
            e.attrs = GetFileAttrs(path).value_or(0);
            // Only files that existed take a number, so the copies run 1, 2, 3 without gaps even
            // when new files stand between them in the list.
            e.copy = ++copies;
            CopyFileData(path, CopyPath(backupDir, e.copy), e.size, e.crc);
        }
        current.clear();
        // The manifest comes last and appears under its name in one step: a
        // backup without it is no backup, and restore refuses it.
        WriteTextFile(backupDir + kManifestTemp, FormatManifest(m));
        MoveFileOver(backupDir + kManifestTemp, backupDir + kManifestName);
    } catch (const EFileError& e) {
        throw EToolError("backup failed" +
                             (current.empty() ? std::string() : " at " + Shown(current)) + ": " +
                             ShowPath(e.what(), gameDir) + "; the game was not changed",
                         kExitFailure);
    }
    return m;
}

TBackupManifest ReadBackup(const std::string& backupDir) {
    const std::string manifestPath = backupDir + kManifestName;
    std::string text;
    try {
        text = ReadTextFile(manifestPath);
    } catch (const EFileError& e) {
        throw EToolError(backupDir + ": no backup here (" + e.OsText() + ")", kExitFailure);
    }
    TBackupManifest m = ParseManifest(text, manifestPath);
    for (const TBackupEntry& e : m.files) {
        if (!e.existed) continue;
        const std::string copy = CopyPath(backupDir, e.copy);
        uint32_t crc = 0;
        // A size that cannot be read stays -1. Parsed sizes are never negative, so a missing copy
        // fails the comparison below, and the CRC is computed only when the sizes agree.
        int64_t size = -1;
        try {
            size = FileSizeOf(copy);
        } catch (const EFileError&) {
        }
        if (size != e.size || !FileCrc32(copy, crc) || crc != e.crc) {
            throw EToolError(copy + ": the backup copy of " + Shown(e.name) +
                                 " is missing or damaged; nothing was restored",
                             kExitFailure);
        }
    }
    return m;
}

namespace {

// Deletes the journal of a run that did not end together with every kept
// name it lists, once the backup has put the game back. False when something
// stayed.
bool DiscardInterruptedRun(const std::string& gameDir) {
    if (!JournalExists(gameDir)) return true;
    TRunJournal journal(gameDir);
    std::string why;
    // The order matters: Load supplies the list of kept names, and the journal is removed only
    // after they are deleted. If a deletion fails, the journal remains and still names what is
    // left.
    return journal.Load(why) && journal.DeleteKept() && journal.RemoveFile();
}

}  // namespace

namespace {

// The counts restore reports.
struct TRestoreCounts {
    // A file whose content already matched counts as unchanged even if its attributes had to be
    // set again.
    size_t deleted = 0, restored = 0, unchanged = 0, removed = 0;
};

// The manifest's files and directories written back over gameDir: what the
// patch created deleted first (it makes room), every file that differs from
// its copy written back, the directories the patch made removed when empty.
// current is the file under way, for the message of a failure.
void WriteBackupBack(const TBackupManifest& m, const std::string& backupDir,
                     const std::string& gameDir, std::ostream& out, TRestoreCounts& n,
                     std::string& current) {
    for (const TBackupEntry& e : m.files) {
        if (e.existed) continue;
        current = e.name;
        const std::string path = gameDir + e.name;
        if (FileExists(path)) {
            ClearReadOnly(path);
            DeleteFileAt(path);
            out << "deleted    " << Shown(e.name) << "\n";
            ++n.deleted;
        }
    }
    for (const TBackupEntry& e : m.files) {
        if (!e.existed) continue;
        current = e.name;
        const std::string path = gameDir + e.name;
        uint32_t crc = 0;
        // The size is compared first because it is cheap; the CRC needs the whole file read. This
        // test also lets a repeated restore pass over files that an earlier attempt already put
        // back.
        if (FileExists(path) && FileSizeOf(path) == e.size && FileCrc32(path, crc) &&
            crc == e.crc) {
            // Attributes that cannot be read are taken as equal, so nothing is set in that case.
            if (GetFileAttrs(path).value_or(e.attrs) != e.attrs) SetFileAttrs(path, e.attrs);
            ++n.unchanged;
            continue;
        }
        const size_t cut = path.find_last_of("\\:");
        // The directory may have been deleted since the backup, and WriteBack creates its
        // temporary file there, so it has to exist first.
        if (cut != std::string::npos) ForceDirs(path.substr(0, cut + 1));
        WriteBack(CopyPath(backupDir, e.copy), path, e);
        out << "restored   " << Shown(e.name) << " (" << e.size << " bytes)\n";
        ++n.restored;
    }
    current.clear();
    // The list has outer directories first, so it is walked backwards: "\Data\New" has to go
    // before "\Data" can be empty. A directory that holds anything else is reported and kept,
    // which is not a failure.
    for (auto it = m.createdDirs.rbegin(); it != m.createdDirs.rend(); ++it) {
        const std::string path = gameDir + *it;
        if (!DirectoryExists(path)) continue;
        if (RemoveDir(path)) {
            out << "removed    " << Shown(*it) << "\\\n";
            ++n.removed;
        } else {
            out << "kept       " << Shown(*it) << "\\ (not empty)\n";
        }
    }
}

}  // namespace

int RestoreBackup(const std::string& backupDir, const std::string& gameDir, std::ostream& out) {
    // Runs first because it throws on any damaged copy, and at this point the game has not been
    // touched.
    const TBackupManifest m = ReadBackup(backupDir);
    if (!DirectoryExists(gameDir)) {
        throw EToolError(gameDir + ": the game directory does not exist", kExitFailure);
    }
    // A run that was killed leaves its journal and the originals it kept
    // beside the files, under names the manifest does not know: undoing it
    // first puts them back as they were and removes those names.
    const TRecovery recovery = RecoverInterruptedRun(gameDir);
    if (recovery.found && recovery.Ok()) {
        out << "undone     the run that did not end, from its journal\n";
    } else if (recovery.found) {
        out << "journal    the run that did not end could not be undone from its journal; "
               "the backup is written back instead\n";
    }
    TRestoreCounts n;
    std::string current;
    try {
        WriteBackupBack(m, backupDir, gameDir, out, n, current);
    } catch (const EFileError& e) {
        throw EToolError("restore stopped at " + Shown(current) + ": " +
                             ShowPath(e.what(), gameDir) + "; run it again once the cause is fixed",
                         kExitFailure);
    }
    // The journal is given up only after the write-back has succeeded. Until then it is the record
    // of where the interrupted run kept its originals. Failure to delete them is reported, but the
    // restore still counts as done.
    if (!recovery.Ok() && !DiscardInterruptedRun(gameDir)) {
        out << "journal    " << Shown(kJournalName)
            << " and the originals it names could not all be deleted\n";
    }
    out << "restore done: " << n.restored << " restored, " << n.deleted << " deleted, "
        << n.unchanged << " unchanged, " << n.removed << " directories removed\n";
    return kExitOk;
}

}  // namespace lh::tool
