// Undo for lhpatch apply: a backup of every game file a patch will change or
// create, taken before the first write, and the restore that puts the game
// back as it was, after a successful run as well as after one that stopped
// partway.
//
// A backup directory holds files\1, files\2, ... (the previous content of the
// files that existed) and manifest.txt, written last, that lists for each
// file the patch touches its name, whether it existed and, if so, its size,
// CRC-32, attributes and copy; and the directories the patch will create. The
// old copy of every rebuilt file (its name plus ".TempPBF") counts as a file
// the patch touches: a killed run leaves it behind, and a leftover one from an
// earlier run is deleted by a patch that succeeds. Every copy and the manifest are flushed
// to the disk and closed before the patch starts.
//
// Game files are reached through the file layer, so names resolve as they do
// for the patch itself. Nothing here decides what the patch does; the plan
// follows the DATA records as the engine applies them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "patch/patch_stream_reader.h"

namespace lh::tool {

struct TBackupEntry {
    std::string name;      // as the payload spells it, "\Data\Sound.dat"
    bool existed = false;  // false: restore deletes whatever is there
    int64_t size = 0;      // when it existed
    uint32_t crc = 0;
    uint32_t attrs = 0;
    size_t copy = 0;  // number of its copy under files\ (1-based)
};

struct TBackupManifest {
    std::vector<TBackupEntry> files;
    std::vector<std::string> createdDirs;  // relative names, outermost first
};

// Which files and directories the records of a sound DATA stream will touch
// under gameDir, as they are now (nothing is read but existence and
// attributes). A name the stream repeats in another case counts once, as on
// Windows. A target that is a directory is left out: the patch stops there
// without changing it.
TBackupManifest PlanBackup(const TDataStream& stream, const std::string& gameDir);

// Throws EToolError unless backupDir is absent or an empty directory, and lies
// outside gameDir (and is not gameDir itself).
void CheckBackupDir(const std::string& backupDir, const std::string& gameDir);

// Takes the backup of a DATA stream into backupDir (created when absent;
// CheckBackupDir first). A stream that ParseDataStream turns away needs no
// backup (the patch will touch nothing) and gets none. Throws EToolError, the
// game untouched, when a file cannot be copied.
TBackupManifest WriteBackup(const uint8_t* data, size_t size, const std::string& gameDir,
                            const std::string& backupDir);
// The same with the stream read through a source (it may be read from the
// installer file again).
TBackupManifest WriteBackup(TStreamSource& data, const std::string& gameDir,
                            const std::string& backupDir);

// Reads the manifest and checks every copy against its size and CRC-32.
// Throws EToolError naming what is damaged or missing.
TBackupManifest ReadBackup(const std::string& backupDir);

// Puts the game back: verifies the backup (ReadBackup) before it touches
// anything, undoes the journal of a run that was killed
// (RecoverInterruptedRun: its kept originals go back, and are deleted where
// that fails once the backup is written back), deletes the files that did
// not exist (old copies left by an earlier run included), writes back every file that differs from
// its copy (through NAME.lhrestore and a rename over the file, the attributes restored last), and
// removes the directories the patch created if they are empty. Reports each action on out; kExitOk.
// Throws EToolError when a step fails; running it again continues where it stopped.
int RestoreBackup(const std::string& backupDir, const std::string& gameDir, std::ostream& out);

// The manifest's spelling of a name: printable ASCII as is, '%' and every
// other byte as %HH. Names hold no control characters, but the manifest does
// not rely on it.
std::string EncodeManifestName(const std::string& name);

}  // namespace lh::tool
