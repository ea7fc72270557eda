// The run journal: every step by which a patch run changes the game's files,
// noted before the step is taken, so that
// a run that fails is undone step by step in reverse, and a run that was
// killed is undone by the next run or by lhpatch restore.
//
// The journal lives in memory and, while a run is on, in the file
// kJournalName under the game directory, one line per step, written through
// to the system before the step (no flush to the disk: it is there for a
// process that is killed, not for a power cut). Names are relative to the
// game directory, as the payload spells them ("\Data\a.txt").
//
// Undoing never writes file contents and needs no disk space beyond a line
// per step: it renames kept originals back, deletes what the run created,
// removes the directories it made and sets attributes back, and notes each
// step it has undone in the journal file, so that an undo that is itself
// interrupted is finished by the next one without taking a step back twice
// (names such as an old copy's are used by several files in turn). A step
// whose mark is missing is undone only when the disk shows that it was
// taken and not yet undone (a move whose new name exists and whose old one
// does not, a file made after its original was moved away only while that
// original is still away), the best that can be told when not even a line
// could be written. Nothing here decides what a patch does; the engine
// notes its steps here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lh {

class TFileStream;

// The journal file under the game directory (the game path followed by it).
inline constexpr char kJournalName[] = "\\lhpatch.journal";
// What the names of kept originals end in, before a number when that name is
// taken: "\Data\a.txt" is kept as "\Data\a.txt.lhkeep".
inline constexpr char kKeptSuffix[] = ".lhkeep";

enum class TJournalStep {
    Attrs,      // name's attributes are about to change; attrs holds them before
    Move,       // name is about to be renamed to other (a name the run uses)
    Keep,       // name is about to be renamed to other, a kept name, deleted on success
    Create,     // name is about to be created as a file
    Dir,        // the directory name is about to be made
    CopyStart,  // other, a kept name, is about to be filled with a copy of name
    CopyDone,   // other holds a whole copy of name; name changes in place from here
    Drop,       // name, which holds only what the run wrote, is about to be deleted
    Commit,     // the run succeeded: what is left to do is deleting the kept names
};

struct TJournalEntry {
    TJournalStep step = TJournalStep::Commit;
    std::string name;
    std::string other;
    uint32_t attrs = 0;
};

// A file the undo could not put back as it was.
struct TUndoProblem {
    std::string name;  // the game file, relative to the game directory
    std::string kept;  // where its original lies now, relative; empty when nowhere
    std::string what;  // what failed, English
};

class TRunJournal {
public:
    explicit TRunJournal(std::string gamePath);
    ~TRunJournal();
    TRunJournal(const TRunJournal&) = delete;
    TRunJournal& operator=(const TRunJournal&) = delete;

    // Creates the journal file (replacing an empty or finished one). Throws
    // EFileError; then nothing was changed.
    void Start();
    // Notes a step: in the list, then in the journal file (EFileError when
    // the line cannot be written: then the step must not be taken).
    void Note(const TJournalEntry& entry);
    // Notes several steps with one write (the directories of a path): every
    // one in the list first, then their lines (EFileError as Note).
    void NoteAll(const std::vector<TJournalEntry>& entries);
    const std::vector<TJournalEntry>& Entries() const { return entries_; }
    const std::string& GamePath() const { return gamePath_; }
    // The full path of a relative name.
    std::string Full(const std::string& name) const { return gamePath_ + name; }

    // Undoes every step in reverse order, closes and deletes the journal
    // file when everything was put back; returns what was not (then the file
    // stays, for a later try).
    std::vector<TUndoProblem> Undo();
    // Notes the commit, deletes every kept name and then the journal file.
    // False when something could not be deleted: the journal file stays and
    // a later run finishes the deleting. Never throws.
    bool Commit();

    // Reads a journal file; false (with why) when it cannot be read or is
    // not one. A last line cut short (the process was killed while writing
    // it) is left out: its step was not taken.
    // With code, the Windows error code of a file error that stopped it.
    bool Load(std::string& why, uint32_t* code = nullptr);
    // Deletes every kept name the journal lists (a whole or a part copy, an
    // original moved away); false when one could not be deleted.
    bool DeleteKept();
    // Opens the loaded journal file for the undo's marks (without them when
    // it cannot be opened).
    void OpenForMarks();
    // Whether the journal holds a commit.
    bool Committed() const;
    // Closes and deletes the journal file (after Load, once it has been
    // dealt with); truncates it when it cannot be deleted. False when
    // neither worked.
    bool RemoveFile();

private:
    void UndoStep(size_t index, std::vector<TUndoProblem>& problems);
    // Whether the content a Create step's file had before the run is away
    // (moved and not back yet), so that what lies at its name is the run's.
    bool CreatedInPlaceOfAwayContent(size_t index) const;
    void UndoCreate(size_t index, std::vector<TUndoProblem>& problems);
    void UndoCopyStart(size_t index, std::vector<TUndoProblem>& problems);
    // Notes that the step at index is undone; after a line that could not be
    // written, no more are tried.
    void MarkUndone(size_t index);

    std::string gamePath_;
    std::unique_ptr<TFileStream> file_;
    std::vector<TJournalEntry> entries_;
    std::vector<uint8_t> undone_;  // by entry, 1 when the journal file marks it undone
    bool marksFailed_ = false;
};

// Deletes a file the run made or kept; a read-only attribute, which would
// stop the delete on Windows, is cleared first. Throws EFileError.
void DeleteFileOfTheRun(const std::string& path);

// Whether a journal file lies under the game directory.
bool JournalExists(const std::string& gamePath);

// What RecoverInterruptedRun found and did.
struct TRecovery {
    bool found = false;      // a journal lay there
    bool committed = false;  // of a run that had succeeded: only its kept names were left
    std::string damaged;     // not empty: the journal could not be read (why); it stays
    uint32_t heldCode = 0;   // a sharing or lock violation: another run holds the journal
    std::vector<TUndoProblem> problems;  // what could not be put back; the journal stays
    bool Ok() const { return damaged.empty() && problems.empty(); }
};

// Deals with the journal of a run that did not end (killed, or its undo
// failed): a run that had succeeded gets its kept names deleted, any other is
// undone. The journal file is deleted when that worked. Without a journal
// file nothing is done.
TRecovery RecoverInterruptedRun(const std::string& gamePath);

// A name as Windows compares it: every letter in capitals (Cp1250ToUpper),
// '/' as '\'. Two names of one file fold the same.
std::string FoldedName(std::string_view name);

// The journal's spelling of a name: printable ASCII but '%' as it is, every
// other byte as %HH.
std::string EncodeJournalName(const std::string& name);

}  // namespace lh
