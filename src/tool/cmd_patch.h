// lhpatch verify and lhpatch apply: the version check and the patch run of
// the installer, natively, over a payload already loaded.
//
// Both print the installer's Czech outcome texts as UTF-8 and say what
// stopped a run (which record, which file, which error). They write nothing
// but the game's files, and verify writes nothing at all.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "patch/patch_engine.h"
#include "tool/json_writer.h"
#include "toolbase/installer_file.h"

namespace lh::tool {

// Lists every file of the CRC stream as ok, missing, wrong size, wrong CRC,
// unreadable or unsafe name. kExitOk when the game is the supported version
// (the installer would patch it). Otherwise, when the installer carries a
// DONE stream (every file the patch writes, as the patch leaves it), each
// file is classed as patched, unpatched (as before: it matches the CRC list,
// or the patch writes it whole and it is not yet as the patch leaves it) or
// neither, and the result is kExitPatched when every file is patched,
// kExitPartlyPatched when the others are all unpatched, and kExitRefused when
// any file is neither. Without a DONE stream a refusal is kExitRefused.
// A listed file that another program holds makes the question open: the
// listing, then "<path>: in use by another program" on err, kExitFailure. A
// journal left by a run that did not end is noted first.
int VerifyStreams(const TStreamFetch& fetch, const std::string& gameDir, std::ostream& out,
                  std::ostream& err);

// Whether the game at gameDir is patched already (kExitPatched) or in part
// (kExitPartlyPatched) by the installer's DONE stream, as VerifyStreams
// classes it, with the line that says so; else kExitRefused and line empty.
int PatchedStateOf(const TStreamFetch& fetch, const std::string& gameDir, std::string& line);

// verify --json: the members of its object (json_output.h): the game
// directory, every file with its state; returns the exit code VerifyStreams
// would.
int VerifyJson(const TStreamFetch& fetch, const std::string& gameDir, TJsonWriter& json);

// The streams of a loaded installer, which must outlive the fetch: copied
// into memory, or read where they are (DATA of any size in bounded memory).
TStreamFetch FetchFrom(const TInstaller& inst);
TStreamOpen OpenFrom(const TInstaller& inst);

// Throws EToolError "GAMEDIR: no such directory" (or "not a directory",
// kExitFailure) unless gameDir is a directory.
void CheckGameDir(const std::string& gameDir);

// The whole patch run, all or nothing (patch/patch_engine.h). With dryRun it
// checks what can be checked and writes nothing. terminal selects a redrawn
// progress bar instead of plain lines. With a backupDir (checked with
// CheckBackupDir before anything is read) the files the patch will change are
// copied there once the version check has passed, before the first write
// (tool/backup.h). kExitOk, kExitRefused, kExitPatched or kExitPartlyPatched
// (a refused game that the DONE stream shows patched: PatchedStateOf),
// kExitInstallError (the patch stopped: the game was put back, or what could
// not be is listed on err) or kExitFailure (a game file is in use by another
// program, named on err; the game as it was); throws EToolError when the
// backup cannot be taken. filesShown, when given, gets every file the run
// showed as its current one, as shown; version, when given, the name of the
// game version the run took (UTF-8; empty for an installer that names none).
int ApplyStreams(const TStreamOpen& open, const std::string& gameDir, bool dryRun, bool terminal,
                 std::ostream& out, std::ostream& err, const std::string& backupDir = {},
                 std::vector<std::string>* filesShown = nullptr, std::string* version = nullptr);
// The same with streams fetched into memory.
int ApplyStreams(const TStreamFetch& fetch, const std::string& gameDir, bool dryRun, bool terminal,
                 std::ostream& out, std::ostream& err, const std::string& backupDir = {},
                 std::vector<std::string>* filesShown = nullptr, std::string* version = nullptr);

}  // namespace lh::tool
