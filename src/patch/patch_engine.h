// The patch engine: the version check, then the DATA records applied to the
// game's files, with progress reported through TProgress.
//
// The engine shows no window and decides no message: it returns an outcome
// (success, refused, installation error) and, on failure, which record, which
// file and which error stopped it. The installer turns the outcome into its
// message box; lhpatch prints it.
//
// Before any file is touched the whole CRC list and the whole DATA stream are
// read and checked in memory (patch_stream_reader.h): a damaged or hostile stream
// fails the run with nothing changed. A well-formed stream is applied record
// by record; what only the disk reveals (a rebuilt file that is missing, a copy
// past the end of the old copy, a full disk, a locked file) stops the run where
// it is. The target of copy, append and write records is opened once for
// the records that follow its file record, not once per record (measured:
// the opens cost as much as the copying); what they write is gathered into
// runs of a few MiB, and the old copy is read at offsets through a small
// block cache (docs/benchmarks.md). Neither changes what a record does: the
// files, the progress calls and the failure reported are those of records
// applied one at a time, only the percentages come in bursts, each once its
// record's bytes are written. Nothing is rolled back: files stay as far as
// they got and an open old copy stays on disk under its ".TempPBF" name,
// which a later run deletes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/stream.h"
#include "patch/percent.h"
#include "patch/version_check.h"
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

enum class TPatchOutcome { Success, Refused, InstallError };

struct TPatchFailure {
    std::string what;   // English, for lhpatch and tests; never shown by the installer
    size_t record = 0;  // 1-based DATA record number; 0 outside the records
    size_t offset = 0;  // offset of that record in the DATA stream
    std::string path;   // the file involved, when there is one
    uint32_t code = 0;  // Windows error code of a file failure, else 0
};

struct TPatchResult {
    TPatchOutcome outcome = TPatchOutcome::Success;
    TPatchFailure failure;   // when outcome is not Success
    TVersionResult version;  // the version check's findings
};

// Creates dir and its missing parents, outermost first: every prefix that ends
// just before a backslash, then dir itself. For C:\Game\a\ the attempts are
// C:, C:\Game, C:\Game\a, then C:\Game\a\ with its backslash. Failures are
// ignored (a directory that could not be made fails the next open instead).
void ForceDirs(const std::string& dir);
// The lengths of the prefixes of dir that ForceDirs creates, in its order.
std::vector<size_t> ForceDirsPrefixes(const std::string& dir);

// Applies a DATA stream, already fetched, to the files under gamePath (which
// is put in front of every name with no separator). Does not run the version
// check.
TPatchResult ApplyData(const uint8_t* data, size_t size, const std::string& gamePath,
                       TProgress& progress);

// Checks without writing what can be checked: the stream, that every rebuilt
// file exists, that copies stay inside the old copies, that targets can be
// opened for writing. Success means nothing was found, not that the run will
// succeed (a full disk or a locked file only show themselves while writing).
TPatchResult DryRunData(const uint8_t* data, size_t size, const std::string& gamePath);

// Fills dest with the named payload stream (leaving it untouched when there
// is none), as TLumStreams::GetStream does.
using TStreamFetch = std::function<void(const std::string& name, TMemoryStream& dest)>;

// Called with the DATA stream once the version check has passed, before the
// first record is applied (lhpatch apply --backup copies the files the patch
// will change here). An exception it throws leaves RunPatch with nothing
// written.
using TBeforeApply = std::function<void(const uint8_t* data, size_t size)>;

// The whole patch run: the CRC stream through the work stream into the version
// check, the work stream cleared, the DATA stream through it into ApplyData
// (or DryRunData when dryRun, which never calls beforeApply), the work stream
// cleared again.
TPatchResult RunPatch(const TStreamFetch& getStream, const std::string& gamePath,
                      TProgress& progress, bool dryRun = false,
                      const TBeforeApply& beforeApply = {});

inline TPatchResult ApplyPatch(const TLumStreams& fs, const std::string& gamePath,
                               TProgress& progress) {
    return RunPatch(
        [&fs](const std::string& name, TMemoryStream& dest) { fs.GetStream(name, dest); }, gamePath,
        progress);
}

}  // namespace lh
