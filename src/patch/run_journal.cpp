// The journal file, one step a line:
//   lhpatch run journal 1
//   attrs NAME HEX | move NAME OTHER | keep NAME OTHER | create NAME | dir NAME
//   copy NAME OTHER | copied NAME OTHER | drop NAME | commit
//   undone INDEX       (the step at INDEX, counted from 0, was undone)
// with names in EncodeJournalName's spelling. Each line is written with one
// call, so a killed process leaves at most the last one cut short.
#include "patch/run_journal.h"

#include <map>
#include <set>
#include <utility>

#include "patch/file_io.h"
#include "payload/text_cp1250.h"

namespace lh {
namespace {

constexpr char kHeader[] = "lhpatch run journal 1";

struct TStepWord {
    TJournalStep step;
    const char* word;
    int names;  // how many names follow: 1, or 2 (Attrs: a name and a number)
};

constexpr TStepWord kStepWords[] = {
    {TJournalStep::Attrs, "attrs", 2},     {TJournalStep::Move, "move", 2},
    {TJournalStep::Keep, "keep", 2},       {TJournalStep::Create, "create", 1},
    {TJournalStep::Dir, "dir", 1},         {TJournalStep::CopyStart, "copy", 2},
    {TJournalStep::CopyDone, "copied", 2}, {TJournalStep::Drop, "drop", 1},
    {TJournalStep::Commit, "commit", 0},
};

const TStepWord& WordOf(TJournalStep step) {
    for (const TStepWord& w : kStepWords)
        if (w.step == step) return w;
    return kStepWords[0];
}

std::string Hex(uint32_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s(8, '0');
    for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = kDigits[v & 15];
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool DecodeName(const std::string& word, std::string& out) {
    out.clear();
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        if (i + 2 >= word.size()) return false;
        const int hi = HexDigit(word[i + 1]);
        const int lo = HexDigit(word[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool ParseHex(const std::string& word, uint32_t& v) {
    if (word.empty() || word.size() > 8) return false;
    v = 0;
    for (char c : word) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

std::string LineOf(const TJournalEntry& e) {
    const TStepWord& w = WordOf(e.step);
    std::string line = w.word;
    if (w.names >= 1) line += " " + EncodeJournalName(e.name);
    if (e.step == TJournalStep::Attrs) {
        line += " " + Hex(e.attrs);
    } else if (w.names == 2) {
        line += " " + EncodeJournalName(e.other);
    }
    return line + "\n";
}

// Splits a line at single spaces.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos <= line.size()) {
        size_t space = line.find(' ', pos);
        if (space == std::string::npos) space = line.size();
        words.push_back(line.substr(pos, space - pos));
        pos = space + 1;
    }
    return words;
}

bool ParseLine(const std::string& line, TJournalEntry& e) {
    const std::vector<std::string> words = Words(line);
    for (const TStepWord& w : kStepWords) {
        if (words[0] != w.word) continue;
        if (words.size() != static_cast<size_t>(w.names) + 1) return false;
        e = TJournalEntry{};
        e.step = w.step;
        if (w.names >= 1 && !DecodeName(words[1], e.name)) return false;
        if (w.step == TJournalStep::Attrs) return ParseHex(words[2], e.attrs);
        if (w.names == 2) return DecodeName(words[2], e.other);
        return true;
    }
    return false;
}

bool IsMove(const TJournalEntry& e) {
    return e.step == TJournalStep::Move || e.step == TJournalStep::Keep;
}

// The names a run's steps join, by their folded spelling: a move or a copy
// joins its two names, as a file's content passes through several of them
// in one run (its old copy's name, a kept name, the same names again for the
// next file rebuilt).
class TNameGroups {
public:
    void Add(const TJournalEntry& e) {
        const std::string name = Find(FoldedName(e.name));
        if (IsMove(e) || e.step == TJournalStep::CopyStart || e.step == TJournalStep::CopyDone) {
            const std::string other = Find(FoldedName(e.other));
            if (other != name) parent_[other] = name;
        }
    }
    std::string Find(const std::string& name) {
        std::string at = name;
        for (auto it = parent_.find(at); it != parent_.end() && it->second != at;
             it = parent_.find(at)) {
            at = it->second;
        }
        parent_.emplace(at, at);
        if (at != name) parent_[name] = at;
        return at;
    }

private:
    std::map<std::string, std::string> parent_;
};

}  // namespace

std::string FoldedName(std::string_view name) {
    std::string s(name);
    for (char& c : s) {
        c = c == '/' ? '\\' : static_cast<char>(Cp1250ToUpper(static_cast<unsigned char>(c)));
    }
    return s;
}

std::string EncodeJournalName(const std::string& name) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        if (b > 0x20 && b < 0x7F && b != '%') {
            out += ch;
        } else {
            out += '%';
            out += kDigits[b >> 4];
            out += kDigits[b & 15];
        }
    }
    return out;
}

void DeleteFileOfTheRun(const std::string& path) {
    if (const auto attrs = GetFileAttrs(path)) {
        if ((*attrs & kAttrReadOnly) != 0) SetFileAttrs(path, *attrs & ~kAttrReadOnly);
    }
    DeleteFileAt(path);
}

TRunJournal::TRunJournal(std::string gamePath) : gamePath_(std::move(gamePath)) {}

TRunJournal::~TRunJournal() = default;

void TRunJournal::Start() {
    file_ = std::make_unique<TFileStream>(Full(kJournalName), TFileAccess::Write, TFileShare::None,
                                          TFileCreate::CreateAlways);
    const std::string header = std::string(kHeader) + "\n";
    file_->WriteBuffer(header.data(), header.size());
}

void TRunJournal::Note(const TJournalEntry& entry) {
    // Kept in memory even when the line cannot be written: the step is then
    // not taken, and its undo, which looks at the disk, does nothing.
    entries_.push_back(entry);
    if (file_) {
        const std::string line = LineOf(entry);
        file_->WriteBuffer(line.data(), line.size());
    }
}

void TRunJournal::NoteAll(const std::vector<TJournalEntry>& entries) {
    entries_.insert(entries_.end(), entries.begin(), entries.end());
    if (!file_) return;
    std::string lines;
    for (const TJournalEntry& e : entries) lines += LineOf(e);
    file_->WriteBuffer(lines.data(), lines.size());
}

void TRunJournal::OpenForMarks() {
    try {
        file_ = std::make_unique<TFileStream>(Full(kJournalName), TFileAccess::Write,
                                              TFileShare::None, TFileCreate::OpenExisting);
        file_->Seek(0, TSeekOrigin::End);
    } catch (const EFileError&) {
        file_.reset();
    }
}

bool TRunJournal::Committed() const {
    return !entries_.empty() && entries_.back().step == TJournalStep::Commit;
}

void TRunJournal::UndoStep(size_t index, std::vector<TUndoProblem>& problems) {
    const TJournalEntry& e = entries_[index];
    const std::string full = Full(e.name);
    auto problem = [&](const std::string& kept, const std::string& what) {
        problems.push_back({e.name, kept, what});
    };
    switch (e.step) {
        case TJournalStep::Commit:
        case TJournalStep::Drop:
            return;
        case TJournalStep::Attrs:
            if (FileExists(full) && !SetFileAttrs(full, e.attrs)) {
                problem({}, "its attributes could not be set back");
            }
            return;
        case TJournalStep::Move:
        case TJournalStep::Keep: {
            const std::string to = Full(e.other);
            // Not there: the move was never made, or it was undone already.
            if (!FileExists(to)) return;
            try {
                RenameFile(to, full);
            } catch (const EFileError& err) {
                problem(e.other, err.what());
            }
            return;
        }
        case TJournalStep::Create:
            UndoCreate(index, problems);
            return;
        case TJournalStep::Dir:
            if (DirectoryExists(full) && !RemoveDir(full)) {
                problem({}, "the directory the run made could not be removed");
            }
            return;
        case TJournalStep::CopyStart:
            UndoCopyStart(index, problems);
            return;
        case TJournalStep::CopyDone: {
            const std::string kept = Full(e.other);
            if (!FileExists(kept)) return;
            try {
                MoveFileOver(kept, full);
            } catch (const EFileError& err) {
                problem(e.other, err.what());
            }
            return;
        }
    }
}

// After its content was moved away, a file is created in its place; while
// that content is still away (followed through later moves), what lies here
// is the run's. Once it is back, an undo that stopped has put it back
// already.
bool TRunJournal::CreatedInPlaceOfAwayContent(size_t index) const {
    const std::string key = FoldedName(entries_[index].name);
    for (size_t j = index; j-- > 0;) {
        if (!IsMove(entries_[j]) || FoldedName(entries_[j].name) != key) continue;
        std::string at = FoldedName(entries_[j].other);
        std::string atName = entries_[j].other;
        bool dropped = false;
        for (size_t k = j + 1; k < index && !dropped; ++k) {
            const TJournalEntry& later = entries_[k];
            if (FoldedName(later.name) != at) continue;
            if (IsMove(later)) {
                at = FoldedName(later.other);
                atName = later.other;
            } else if (later.step == TJournalStep::Drop) {
                dropped = true;
            }
        }
        return dropped || FileExists(Full(atName));
    }
    return true;
}

void TRunJournal::UndoCreate(size_t index, std::vector<TUndoProblem>& problems) {
    const TJournalEntry& e = entries_[index];
    const std::string full = Full(e.name);
    if (!CreatedInPlaceOfAwayContent(index) || !FileExists(full)) return;
    try {
        DeleteFileOfTheRun(full);
    } catch (const EFileError& err) {
        problems.push_back(
            {e.name, {}, std::string("the file the run made could not be deleted: ") + err.what()});
    }
}

void TRunJournal::UndoCopyStart(size_t index, std::vector<TUndoProblem>& problems) {
    const TJournalEntry& e = entries_[index];
    const std::string key = FoldedName(e.other);
    for (size_t k = index + 1; k < entries_.size(); ++k) {
        if (entries_[k].step == TJournalStep::CopyDone && FoldedName(entries_[k].other) == key)
            return;  // a whole copy: its CopyDone put it back
    }
    const std::string kept = Full(e.other);
    if (!FileExists(kept)) return;
    try {
        DeleteFileOfTheRun(kept);
    } catch (const EFileError& err) {
        problems.push_back(
            {e.name, {}, std::string("a part copy could not be deleted: ") + err.what()});
    }
}

void TRunJournal::MarkUndone(size_t index) {
    if (!file_ || marksFailed_) return;
    try {
        const std::string line = "undone " + std::to_string(index) + "\n";
        file_->WriteBuffer(line.data(), line.size());
    } catch (const EFileError&) {
        marksFailed_ = true;
    }
}

std::vector<TUndoProblem> TRunJournal::Undo() {
    std::vector<TUndoProblem> problems;
    TNameGroups groups;
    for (const TJournalEntry& e : entries_) groups.Add(e);
    // Once a step could not be undone, the steps before it on the names it
    // joins wait for it: undone now, they would judge by a disk where it
    // still stands (an old copy still under its kept name looks like one
    // never made) and be marked undone, or take a name it still holds. They
    // stay for the next undo, which starts from the failed step. Steps on
    // other files go on.
    std::set<std::string> stuck;
    for (size_t i = entries_.size(); i-- > 0;) {
        if (i < undone_.size() && undone_[i] != 0) continue;
        const std::string group = groups.Find(FoldedName(entries_[i].name));
        if (stuck.count(group) != 0) continue;
        const size_t before = problems.size();
        UndoStep(i, problems);
        if (problems.size() == before) {
            MarkUndone(i);
        } else {
            stuck.insert(group);
        }
    }
    if (problems.empty() && !RemoveFile()) {
        problems.push_back({kJournalName, {}, "the journal could not be removed"});
    }
    return problems;
}

bool TRunJournal::DeleteKept() {
    bool all = true;
    for (const TJournalEntry& e : entries_) {
        if (e.step != TJournalStep::Keep && e.step != TJournalStep::CopyStart) continue;
        const std::string kept = Full(e.other);
        if (!FileExists(kept)) continue;
        try {
            DeleteFileOfTheRun(kept);
        } catch (const EFileError&) {
            all = false;
        }
    }
    return all;
}

bool TRunJournal::Commit() {
    try {
        Note({TJournalStep::Commit, {}, {}, 0});
    } catch (const EFileError&) {
        entries_.pop_back();
        return false;
    }
    if (DeleteKept()) RemoveFile();
    return true;
}

bool TRunJournal::RemoveFile() {
    try {
        if (file_) file_->Close();
    } catch (const EFileError&) {
    }
    file_.reset();
    const std::string path = Full(kJournalName);
    if (!FileExists(path)) return true;
    try {
        DeleteFileAt(path);
        return true;
    } catch (const EFileError&) {
    }
    // An empty journal means nothing to any later run.
    try {
        TFileStream empty(path, TFileAccess::Write, TFileShare::None, TFileCreate::CreateAlways);
        empty.Close();
        return true;
    } catch (const EFileError&) {
        return false;
    }
}

bool TRunJournal::Load(std::string& why, uint32_t* code) {
    entries_.clear();
    undone_.clear();
    std::string text;
    try {
        TFileStream file(Full(kJournalName), TFileAccess::Read, TFileShare::None,
                         TFileCreate::OpenExisting);
        char buffer[65536];
        while (const size_t n = file.Read(buffer, sizeof buffer)) text.append(buffer, n);
    } catch (const EFileError& e) {
        why = e.what();
        if (code != nullptr) *code = e.Code();
        return false;
    }
    if (text.empty()) return true;  // emptied after an undo whose delete failed
    size_t pos = 0;
    size_t number = 0;
    while (pos < text.size()) {
        const size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) break;  // cut short: its step was not taken
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        if (number == 1) {
            if (line != kHeader) {
                why = "not a run journal";
                return false;
            }
            continue;
        }
        if (line.rfind("undone ", 0) == 0) {
            uint32_t index = 0;
            bool digits = line.size() > 7;
            for (size_t i = 7; i < line.size() && digits; ++i) {
                digits = line[i] >= '0' && line[i] <= '9' && index < 100000000;
                index = index * 10 + static_cast<uint32_t>(line[i] - '0');
            }
            // A mark names a step noted before it: a number past them is
            // damage, and never sizes the marks.
            if (!digits || index >= entries_.size()) {
                why = "line " + std::to_string(number) + " is damaged";
                return false;
            }
            if (undone_.size() <= index) undone_.resize(index + 1);
            undone_[index] = 1;
            continue;
        }
        TJournalEntry e;
        if (!ParseLine(line, e)) {
            why = "line " + std::to_string(number) + " is damaged";
            return false;
        }
        entries_.push_back(std::move(e));
    }
    if (number == 0) {
        why = "not a run journal";
        return false;
    }
    return true;
}

bool JournalExists(const std::string& gamePath) { return FileExists(gamePath + kJournalName); }

TRecovery RecoverInterruptedRun(const std::string& gamePath) {
    TRecovery r;
    if (!JournalExists(gamePath)) return r;
    r.found = true;
    TRunJournal journal(gamePath);
    uint32_t code = 0;
    if (!journal.Load(r.damaged, &code)) {
        if (IsFileInUse(code)) r.heldCode = code;
        if (r.damaged.empty()) r.damaged = "the journal cannot be read";
        return r;
    }
    if (journal.Committed()) {
        // The run had succeeded; kept names that cannot be deleted now are
        // left for later and do not stop anything.
        r.committed = true;
        journal.Commit();
        return r;
    }
    // Its marks go on in the same file, for an undo that is interrupted too.
    journal.OpenForMarks();
    r.problems = journal.Undo();
    return r;
}

}  // namespace lh
