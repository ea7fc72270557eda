// The patch engine: the version check, then the DATA records applied to the
// game's files, with progress reported through TProgress. All or nothing: a
// run that fails after its first write puts the game back as it was.
//
// The engine shows no window and decides no message: it returns an outcome
// (success, refused, an installation error with the game as before or not,
// a file held by another program) and, on failure, which record, which file
// and which error stopped it. The installer turns the outcome into its
// message box; lhpatch prints it.
//
// Before any file is touched the whole CRC list and the whole DATA stream are
// read and checked, an entry or record at a time (patch_stream_reader.h:
// neither is held whole, so a stream of millions of records costs the memory
// of one), and the DATA records
// are walked against the disk as it is (DryRunData: copies past the end of an
// old copy, rebuilds of missing files, targets that are directories or held
// by another program, a file where a directory on the way must be, and
// whether the free disk space can hold what the run writes), so that a
// failure that can be foreseen stops the run with nothing
// written. A sound stream is then applied record by record; what only the
// writing reveals (a full disk, a file that cannot be created, an I/O error)
// stops it where it is. The target of copy, append and write records is
// opened once for the records that follow its file record, not once per
// record (measured: the opens cost as much as the copying); what they write
// is gathered into runs of a few MiB, and the old copy is read at offsets
// through a small block cache (docs/benchmarks.md). Neither changes what a
// record does: the files, the progress calls and the failure reported are
// those of records applied one at a time, only the percentages come in
// bursts, each once its record's bytes are written.
//
// Every original stays on disk until the run has succeeded: a rebuilt file's
// old copy (its ".TempPBF") is kept under a kept name (run_journal.h) when
// the next rebuild or the end gives up that name, and a file changed in
// place is renamed to its kept name and made anew, the bytes the records
// keep copied back from it. Each step is noted in the run journal first
// (also on disk, as kJournalName), and a failure undoes the steps in reverse
// order: renames back, deletions of what the run created, the directories it
// made removed. When the records are done and, if the payload has a DONE
// stream, every file it lists has its size and CRC-32, the kept originals are
// deleted. A run that was killed leaves the journal, which the next run (and
// lhpatch restore) undoes before anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"
#include "patch/patch_stream_reader.h"
#include "patch/percent.h"
#include "patch/run_journal.h"
#include "patch/version_check.h"
#include "patch/version_streams.h"
#include "payload/container.h"

namespace lh {

// What the progress window does for the engine. ShowCurrentFile is called
// once per file record with the full target path, after its read-only
// attribute has been dealt with and before the file is changed; ShowPercent
// after every record of any kind, with a value from 0 to 100 that is 100 after
// the last record of a well-formed stream. Neither is called during the
// version check. Implementations repaint at once: the message loop does not
// run during a patch.
class TProgress {
public:
    virtual ~TProgress() = default;
    virtual void ShowCurrentFile(const std::string& path) = 0;
    virtual void ShowPercent(int value) = 0;
};

// How a run ended. Every kind but InstallErrorNotRestored leaves the game
// as it was before the run, byte for byte and attribute for attribute.
enum class TPatchOutcome {
    Success,
    // The game is not the version the patch is for; nothing was written.
    Refused,
    // The run stopped (a damaged stream, a failure foreseen before the first
    // write, or one while writing) and the game is as it was: what had been
    // written was put back (failure.putBack), or nothing had been.
    InstallError,
    // The run stopped and putting the game back failed too:
    // failure.notPutBack says which files, and where their originals lie;
    // the journal stays on disk (failure.journal) for a later run to finish.
    InstallErrorNotRestored,
    // A game file is held by another program (failure.path): found by the
    // version check or the checks before the first write, or while writing,
    // and then put back; or another run holds its journal. Trying again once
    // the program has let go of it can succeed.
    FileInUse,
};

struct TPatchFailure {
    std::string what;      // English, for lhpatch and tests; never shown by the installer
    size_t record = 0;     // 1-based DATA record number; 0 outside the records
    size_t offset = 0;     // offset of that record in the DATA stream
    std::string path;      // the file involved, when there is one
    uint32_t code = 0;     // Windows error code of a file failure, else 0
    bool putBack = false;  // files had been changed, and the undo ran over them
    std::vector<TUndoProblem> notPutBack;  // InstallErrorNotRestored: what stayed changed
    std::string journal;                   // InstallErrorNotRestored: the journal file left
};

struct TPatchResult {
    TPatchOutcome outcome = TPatchOutcome::Success;
    TPatchFailure failure;  // when outcome is not Success
    TVersionResult
        version;  // the version check's findings (of the first version, when none matched)
    // The game version the run checked against and patched from
    // (version_streams.h): its place in the payload's order and its name
    // (Windows-1250; empty when the installer names none).
    size_t versionIndex = 0;
    std::string versionName;
    // From the checks before the first write: the bytes the run writes
    // (new content and the bytes copied back into files changed in place),
    // which the disk must have free since every original stays until the
    // end; and what the disk had free (-1 when the platform did not tell).
    uint64_t spaceNeeded = 0;
    int64_t spaceFree = -1;
};

// Creates dir and its missing parents, outermost first: every prefix that ends
// just before a separator (a backslash or, as on Windows, a slash), then dir
// itself. For C:\Game\a\ the attempts are C:, C:\Game, C:\Game\a, then
// C:\Game\a\ with its backslash. Failures are ignored (a directory that could
// not be made fails the next open instead). Each attempt costs the file layer
// a step from the one before: the whole is linear in the name's length.
void ForceDirs(const std::string& dir);
// The lengths of the prefixes of dir that ForceDirs creates, in its order.
std::vector<size_t> ForceDirsPrefixes(const std::string& dir);

// Applies a DATA stream, already fetched, to the files under gamePath (which
// is put in front of every name with no separator), all or nothing: first
// the journal of an earlier run that did not end is undone
// (RecoverInterruptedRun), then DryRunData's checks, then the records. With
// done (the DONE stream's list), every file it names is checked after the
// records and a mismatch is an installation error, put back. Does not run
// the version check.
TPatchResult ApplyData(const uint8_t* data, size_t size, const std::string& gamePath,
                       TProgress& progress, const TCrcList* done = nullptr);

// Checks without writing what can be checked: the stream, that every rebuilt
// file exists, that copies stay inside the old copies, that no target or
// old copy is a directory (also one an earlier record makes), that no file
// (on disk or written by an earlier record) stands where a directory on a
// name's way must be, that targets can be opened for writing (FileInUse for
// one another program holds), that the stream does not name the run journal,
// and that the disk has room for what the run writes (spaceNeeded against
// FreeDiskSpace: refused only when it surely does not fit). Success means
// nothing was found, not that the run will succeed (a full disk or a file
// that cannot be created only show themselves while writing). ApplyData and
// RunPatch make these checks before their first write.
TPatchResult DryRunData(const uint8_t* data, size_t size, const std::string& gamePath);

// A reader of the named payload stream, or null when there is none, as
// TLumStreams::OpenStream gives it: the stream need not be in memory.
using TStreamOpen = std::function<std::unique_ptr<TStreamSource>(const std::string& name)>;

// The one form through the other: each stream copied into memory first
// (an empty stream then counts as none, which the run treats alike).
TStreamOpen OpenCopies(const TStreamFetch& fetch);
TStreamFetch CopiesOf(const TStreamOpen& open);

// Called with the DATA stream once the version check and the checks before
// the first write have passed, before the first record is applied (lhpatch
// apply --backup copies the files the patch will change here). An exception
// it throws leaves RunPatch with nothing written.
using TBeforeApply = std::function<void(TStreamSource& data)>;

// The whole patch run: an earlier run's journal undone (not in a dry run,
// which reports it instead), the CRC stream read whole into the version
// check (of each game version the payload serves in turn, before anything is
// written: the first that matches is the one patched from, and when none
// does, the first version's refusal is the result), the DONE stream read
// when there is one (a DONE stream cut short or
// naming a file outside the game is an installation error), the DATA stream
// through its source into DryRunData's checks, beforeApply, and the records
// as ApplyData applies them, the stream read again from its source (only the
// checks when dryRun, which never calls beforeApply). The memory it takes
// does not grow with DATA's bytes, only with its records.
TPatchResult RunPatch(const TStreamOpen& openStream, const std::string& gamePath,
                      TProgress& progress, bool dryRun = false,
                      const TBeforeApply& beforeApply = {});
// The same with every stream copied into memory first.
TPatchResult RunPatch(const TStreamFetch& getStream, const std::string& gamePath,
                      TProgress& progress, bool dryRun = false,
                      const TBeforeApply& beforeApply = {});

// The payload's streams read where they are (TLumStreams::OpenStream). A
// container read from the file must have been indexed.
inline TPatchResult ApplyPatch(const TLumStreams& fs, const std::string& gamePath,
                               TProgress& progress) {
    return RunPatch(TStreamOpen([&fs](const std::string& name) { return fs.OpenStream(name); }),
                    gamePath, progress);
}

}  // namespace lh
