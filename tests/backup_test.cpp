// lhpatch apply --backup and lhpatch restore: the game comes back byte for
// byte after a successful run and after a run that was killed partway; a run
// that stops puts the game back itself.
#include "backup/backup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "build/patch_stream_writer.h"
#include "patch/file_io.h"
#include "patch/run_journal.h"
#include "temp_dir.h"
#include "tool/cmd_patch.h"
#include "tool/tool_main.h"
#include "toolbase/installer_file.h"

namespace lh::tool {
namespace {

using test::TTempDir;

std::string ReadBytes(const std::string& path) {
    std::string s(static_cast<size_t>(std::filesystem::file_size(path)), '\0');
    std::ifstream f(path, std::ios::binary);
    f.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class Backup : public ::testing::Test {
protected:
    void SetUp() override {
        game.Write("\\game.exe", "version 1.0");
        game.Write("\\data\\big.dat", test::Bytes(5000, 3));
        game.Write("\\data\\ro.txt", "read only");
        game.Write("\\keep.txt", "untouched");
        ro = game.Game("\\data\\ro.txt");
        roAttrs = GetFileAttrs(ro).value() | kAttrReadOnly;
        ASSERT_TRUE(SetFileAttrs(ro, roAttrs));
    }

    // Applies a DATA stream through lhpatch apply's routine with a backup.
    int Apply(const TDataWriter& w) {
        data = w.Bytes();
        auto fetch = [this](const std::string& name, TMemoryStream& dest) {
            if (name != "DATA") return;
            dest.WriteBuffer(data.data(), data.size());
            dest.SetPosition(0);
        };
        out.str("");
        err.str("");
        return ApplyStreams(fetch, game.Path(), false, false, out, err, BackupDir());
    }
    std::string BackupDir() const { return store.Path() + "/backup"; }
    int Restore() {
        out.str("");
        return RestoreBackup(BackupDir(), game.Path(), out);
    }
    // The patch's changes: a rebuild from the old copy and new bytes, a file
    // cut and written in place (read-only before), a new file in two new
    // directories, a replaced file.
    static TDataWriter Patch() {
        TDataWriter w;
        w.AddFile("\\data\\big.dat", 0, true)
            .AddCopy(100, 2000)
            .AddAppend("new middle")
            .AddCopy(4000, 1000)
            .AddFile("\\data\\RO.TXT", 4)
            .AddWrite(0, "RO!!")
            .AddFile("\\new\\sub\\added.dat", 3)
            .AddWrite(0, "abc")
            .AddFile("\\game.exe", 11)
            .AddWrite(8, "1.1");
        return w;
    }

    TTempDir game, store;
    std::string ro;
    uint32_t roAttrs = 0;
    std::vector<uint8_t> data;
    std::ostringstream out, err;
};

TEST_F(Backup, PlanNamesEveryFileAndDirectoryThePatchTouches) {
    game.Write("\\data\\big.dat.TempPBF", "left by an earlier run");
    TDataWriter w = Patch();
    w.AddFile("\\GAME.EXE", 11).AddFile("\\game.exe", 0, true).AddFile("\\data", 1);
    const std::vector<uint8_t> bytes = w.Bytes();
    TDataStream stream;
    ASSERT_FALSE(ParseDataStream(bytes.data(), bytes.size(), stream));
    const TBackupManifest m = PlanBackup(stream, game.Path());
    std::vector<std::string> files;
    for (const TBackupEntry& e : m.files) files.push_back((e.existed ? "old " : "new ") + e.name);
    const std::vector<std::string> expected = {
        "old \\data\\big.dat", "old \\data\\big.dat.TempPBF",
        "old \\data\\RO.TXT",  "new \\new\\sub\\added.dat",
        "old \\game.exe",      "new \\game.exe.TempPBF",
    };
    EXPECT_EQ(files, expected);  // \GAME.EXE once; the directory \data left out
    EXPECT_EQ(m.createdDirs, (std::vector<std::string>{"\\new", "\\new\\sub"}));
}

TEST_F(Backup, RestoreAfterASuccessfulRun) {
    const auto before = game.Snapshot();
    ASSERT_EQ(Apply(Patch()), kExitOk) << err.str();
    EXPECT_NE(out.str().find("backup: 3 files copied to " + BackupDir()), std::string::npos)
        << out.str();
    EXPECT_NE(game.Snapshot(), before);
    ASSERT_EQ(Restore(), kExitOk);
    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_EQ(GetFileAttrs(ro).value(), roAttrs);
    EXPECT_NE(out.str().find("restore done: 3 restored, 1 deleted, 0 unchanged, 2 directories "
                             "removed"),
              std::string::npos)
        << out.str();
    // Restoring twice changes nothing more.
    ASSERT_EQ(Restore(), kExitOk);
    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_NE(out.str().find("0 restored, 0 deleted, 3 unchanged"), std::string::npos);
}

// Runs that stop put the game back themselves: those the checks before the
// first write foresee take no backup and touch nothing; one that a write
// stops (a fault injected into the file layer) is undone, and the backup it
// took finds nothing to write back.
TEST_F(Backup, FailedRunsPutTheGameBackThemselves) {
    const struct {
        const char* what;
        std::function<void(TDataWriter&)> build;
    } cases[] = {
        {"a copy past the end of the old copy, after other files",
         [](TDataWriter& w) {
             w.AddFile("\\new\\x.dat", 1)
                 .AddFile("\\game.exe", 2)
                 .AddFile("\\data\\big.dat", 0, true)
                 .AddCopy(0, 100)
                 .AddAppend("half")
                 .AddCopy(4990, 11);
         }},
        {"a rebuild that stops midway at a second rebuild of a missing file",
         [](TDataWriter& w) {
             w.AddFile("\\data\\big.dat", 0, true).AddCopy(0, 10).AddFile("\\gone.dat", 0, true);
         }},
        {"a target that is a directory, after a read-only file",
         [](TDataWriter& w) { w.AddFile("\\data\\ro.txt", 0).AddFile("\\data", 1); }},
    };
    const auto before = game.Snapshot();
    for (const auto& c : cases) {
        std::filesystem::remove_all(BackupDir());
        TDataWriter w;
        c.build(w);
        ASSERT_EQ(Apply(w), kExitInstallError) << c.what;
        EXPECT_NE(err.str().find("nothing was written"), std::string::npos) << c.what;
        EXPECT_EQ(err.str().find("lhpatch restore"), std::string::npos) << c.what;
        EXPECT_FALSE(std::filesystem::exists(BackupDir())) << c.what;
        EXPECT_EQ(game.Snapshot(), before) << c.what;
        EXPECT_EQ(GetFileAttrs(ro).value(), roAttrs) << c.what;
    }
    if (!FileFaultHookHonoured()) return;
    std::filesystem::remove_all(BackupDir());
    SetFileFaultHook([this](TFileOp op, const std::string& path) -> uint32_t {
        return op == TFileOp::Write && path == game.Game("\\game.exe") ? kErrorDiskFull : 0;
    });
    const int code = Apply(Patch());
    SetFileFaultHook({});
    ASSERT_EQ(code, kExitInstallError) << err.str();
    EXPECT_NE(err.str().find("the game was put back"), std::string::npos) << err.str();
    EXPECT_EQ(game.Snapshot(), before);
    EXPECT_EQ(GetFileAttrs(ro).value(), roAttrs);
    ASSERT_EQ(Restore(), kExitOk);
    EXPECT_NE(out.str().find("0 restored, 0 deleted, 3 unchanged"), std::string::npos) << out.str();
}

#ifndef _WIN32
// A run killed in the middle leaves its journal and its kept originals;
// restore undoes it from the journal before it writes anything back, so that
// no kept name stays behind. The kill is a child process ending at the
// file layer's n-th change in the game directory.
TEST_F(Backup, RestoreUndoesAKilledRunFromItsJournal) {
    const auto before = game.Snapshot();
    for (int n : {3, 6, 9}) {
        std::filesystem::remove_all(BackupDir());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int changes = 0;
            SetFileFaultHook([&](TFileOp op, const std::string& path) -> uint32_t {
                const bool inGame = path.rfind(game.Path(), 0) == 0;
                if (inGame && op != TFileOp::Open && op != TFileOp::Read && ++changes == n)
                    _exit(0);
                return 0;
            });
            Apply(Patch());
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << n;
        ASSERT_TRUE(game.Exists(kJournalName)) << n;
        ASSERT_EQ(Restore(), kExitOk) << n;
        EXPECT_NE(out.str().find("undone     the run that did not end"), std::string::npos)
            << out.str();
        EXPECT_EQ(game.Snapshot(), before) << n << "\n" << out.str();
        EXPECT_EQ(GetFileAttrs(ro).value(), roAttrs) << n;
    }
}
#endif

TEST_F(Backup, ALeftoverOldCopyComesBackToo) {
    game.Write("\\data\\big.dat.TempPBF", "left by an earlier run");
    const auto before = game.Snapshot();
    ASSERT_EQ(Apply(Patch()), kExitOk) << err.str();
    EXPECT_FALSE(game.Exists("\\data\\big.dat.TempPBF"));
    ASSERT_EQ(Restore(), kExitOk);
    EXPECT_EQ(game.Snapshot(), before);
}

TEST_F(Backup, BackupDirectoriesThatAreRefused) {
    const auto before = game.Snapshot();
    store.Write("\\full\\something", "x");
    const struct {
        std::string dir;
        int code;
    } cases[] = {
        {game.Path(), kExitUsage},
        {game.Path() + "/data/backup", kExitUsage},
        {game.Path() + "/./new/../backup", kExitUsage},
        {store.Path() + "/full", kExitUsage},
        {store.Path() + "/full/something", kExitUsage},
    };
    for (const auto& c : cases) {
        try {
            CheckBackupDir(c.dir, game.Path());
            ADD_FAILURE() << c.dir << " accepted";
        } catch (const EToolError& e) {
            EXPECT_EQ(e.ExitCode(), c.code) << c.dir;
        }
    }
    // A sibling whose name starts like the game directory's is outside it.
    EXPECT_NO_THROW(CheckBackupDir(game.Path() + "-backup", game.Path()));
    const TTempDir empty;
    EXPECT_NO_THROW(CheckBackupDir(empty.Path(), game.Path()));
    EXPECT_EQ(game.Snapshot(), before);
}

TEST_F(Backup, ADamagedBackupIsRefusedBeforeTheGameIsTouched) {
    ASSERT_EQ(Apply(Patch()), kExitOk) << err.str();
    const auto patched = game.Snapshot();
    const std::string manifest = BackupDir() + "/manifest.txt";
    const std::string copy = BackupDir() + "/files/1";
    const std::string goodManifest = ReadBytes(manifest);
    const std::string goodCopy = ReadBytes(copy);
    const struct {
        const char* what;
        std::function<void()> damage;
    } cases[] = {
        {"a flipped byte in a copy",
         [&] {
             std::string s = goodCopy;
             s[17] = static_cast<char>(s[17] ^ 1);
             WriteBytes(copy, s);
         }},
        {"a copy cut short", [&] { WriteBytes(copy, goodCopy.substr(1)); }},
        {"a missing copy", [&] { std::filesystem::remove(copy); }},
        {"a manifest cut short", [&] { WriteBytes(manifest, goodManifest.substr(0, 40)); }},
        {"a changed manifest",
         [&] {
             std::string s = goodManifest;
             s[s.find("new ") + 4] = 'X';
             WriteBytes(manifest, s);
         }},
        {"no manifest", [&] { std::filesystem::remove(manifest); }},
    };
    for (const auto& c : cases) {
        WriteBytes(manifest, goodManifest);
        WriteBytes(copy, goodCopy);
        c.damage();
        EXPECT_THROW(Restore(), EToolError) << c.what;
        EXPECT_EQ(game.Snapshot(), patched) << c.what;
    }
}

TEST_F(Backup, ManifestNames) {
    EXPECT_EQ(EncodeManifestName("\\Data\\Sound.dat"), "\\Data\\Sound.dat");
    EXPECT_EQ(EncodeManifestName("\\a b%\xC8"), "\\a%20b%25%C8");
}

#ifndef _WIN32
// A full disk stops the run, in a folder of the game that is a small file
// system of its own (the game directory has room, so the run starts): the
// run puts the game back itself, and the backup, which lies elsewhere, finds
// nothing to write back. Needs root for the mount.
TEST_F(Backup, AFullDiskInTheMiddleIsPutBack) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const struct {
        const char* what;
        std::function<void(TDataWriter&)> build;
    } cases[] = {
        {"a rebuild that fills the disk",
         [](TDataWriter& w) {
             w.AddFile("\\small\\other.dat", 2)
                 .AddFile("\\small\\f.dat", 0, true)
                 .AddCopy(0, 300000)
                 .AddAppend(test::Bytes(900000, 1));
         }},
        {"a file rewritten in place until the disk is full",
         [](TDataWriter& w) {
             w.AddFile("\\small\\other.dat", 2)
                 .AddFile("\\small\\f.dat", 1)
                 .AddWrite(0, test::Bytes(1100000, 2));
         }},
    };
    std::filesystem::create_directories(game.Host("\\small"));
    const std::string small = game.Host("\\small").string();
    const std::string mount = "mount -t tmpfs -o size=1m tmpfs '" + small + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct TUnmount {
        std::string path;
        ~TUnmount() { std::system(("umount '" + path + "'").c_str()); }
    } unmount{small};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        game.Write("\\small\\f.dat", test::Bytes(300000, 9));
        game.Write("\\small\\other.dat", "other");
        const auto before = game.Snapshot();
        TDataWriter w;
        c.build(w);
        std::filesystem::remove_all(BackupDir());
        ASSERT_EQ(Apply(w), kExitInstallError);
        EXPECT_NE(err.str().find("error 112"), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("the game was put back"), std::string::npos) << err.str();
        EXPECT_EQ(game.Snapshot(), before);
        ASSERT_EQ(Restore(), kExitOk);
        EXPECT_NE(out.str().find("0 restored, 0 deleted"), std::string::npos) << out.str();
        EXPECT_EQ(game.Snapshot(), before);
    }
}
#endif

}  // namespace
}  // namespace lh::tool
