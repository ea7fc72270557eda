// lhpatch verify and apply over payload streams made in the test.
#include "tool/cmd_patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "build/container_writer.h"
#include "build/patch_stream_writer.h"
#include "patch/crc.h"
#include "patch/file_io.h"
#include "patch/run_journal.h"
#include "payload_builder.h"
#include "temp_dir.h"
#include "tool/tool_main.h"
#include "toolbase/console_text.h"

namespace lh::tool {
namespace {

// A path as lhpatch prints it: the payload's backslashes as the system's
// separator.
std::string Shown(std::string path) {
#if !defined(_WIN32)
    // Changes separators and nothing else. Names outside ASCII would also need the conversion
    // ShowPath does, so the tests that use this helper keep to ASCII names.
    std::replace(path.begin(), path.end(), '\\', '/');
#endif
    return path;
}

// dir plays the game directory and streams the payload, by stream name. Most tests call
// VerifyStreams or ApplyStreams with Fetch() and need no installer file; those for the whole
// command line write one and go through RunLhpatch.
class CmdPatch : public ::testing::Test {
protected:
    TStreamFetch Fetch() {
        // The callback looks into streams when it is called, so a test may change the map between
        // runs. A name that is not there leaves dest untouched, which is how a payload without
        // that stream looks to the code under test.
        return [this](const std::string& name, TMemoryStream& dest) {
            const auto it = streams.find(name);
            if (it == streams.end()) return;
            dest.WriteBuffer(it->second.data(), it->second.size());
            // Writing leaves the position at the end; without the rewind a reader would find
            // nothing to read.
            dest.SetPosition(0);
        };
    }
    // A stored installer: a small PE image with the container behind it.
    static void WriteInstaller(const std::string& path,
                               const std::vector<tool::TContainerEntry>& entries) {
        // The container follows the image directly, the layout OpenInstaller expects of a stored
        // installer. The checksummed EXT entry is not added here, so the commands have to work
        // without it.
        const auto image = test::Concat(test::BuildPeImage(test::ConsecutiveSections(0x80, 3)),
                                        tool::WriteStoredPayload(tool::WriteContainer(entries)));
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(image.data()),
                static_cast<std::streamsize>(image.size()));
    }
    // Runs lhpatch with fresh output streams.
    int RunLhpatch(const std::vector<std::string>& args) {
        // The program's name takes the first place, so args starts with the command. The pointers
        // lead into args, which lives until RunTool returns.
        std::vector<const char*> argv{"lhpatch"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        // Both are emptied first, so a check after the call sees the text of that run alone.
        out.str("");
        err.str("");
        return RunTool(static_cast<int>(argv.size()), argv.data(), out, err);
    }
    test::TTempDir dir;
    // Not cleared between runs: a test that needs a stream to be absent has to erase it or clear
    // the map.
    std::map<std::string, std::vector<uint8_t>> streams;
    std::ostringstream out, err;
};

TEST_F(CmdPatch, VerifyListsEveryFile) {
    dir.Write("\\a.exe", "aaaa");
    dir.Write("\\b.dat", "bb");
    // One entry for each finding. A bad entry does not end the listing, so all four are reported.
    // \b.dat is listed twice: the first time both size and CRC are wrong and the size alone is
    // told; the second time the size is right and the CRC is compared.
    streams["CRC"] = TCrcWriter()
                         .Add("\\a.exe", 4, Crc32Of("aaaa"))
                         .Add("\\missing", 1, 0)
                         .Add("\\b.dat", 3, 0)
                         .Add("\\b.dat", 2, 0x12345678)
                         .Bytes();
    EXPECT_EQ(VerifyStreams(Fetch(), dir.Path(), out, err), kExitRefused);
    const std::string expected =
        "ok          \\a.exe\n"
        "missing     \\missing\n"
        "wrong size  \\b.dat  (size 2, expected 3)\n"
        "wrong CRC   \\b.dat  (CRC 0x" +
        [] {
            // Eight hexadecimal digits and the closing zero make nine characters. %08X keeps
            // leading zeros, so the text has the same width for any CRC.
            char b[9];
            std::snprintf(b, sizeof b, "%08X", Crc32Of("bb"));
            return std::string(b);
        }() +
        ", expected 0x12345678)\n"
        "Tato verze hry nen\xC3\xAD podporov\xC3\xA1na.\n";
    EXPECT_EQ(out.str(), expected);

    // The output is collected and not replaced by VerifyStreams, so it is emptied by hand before
    // the second run.
    out.str("");
    streams["CRC"] = TCrcWriter().Add("\\a.exe", 4, Crc32Of("aaaa")).Bytes();
    EXPECT_EQ(VerifyStreams(Fetch(), dir.Path(), out, err), kExitOk);
}

// A name from a damaged payload reaches the terminal with its control
// characters escaped, in every command; an entry with an empty name ends the
// listing as damaged (a CRC stream of zero bytes is ten million of them).
TEST_F(CmdPatch, DamagedListsAndNamesAsTheyAreShown) {
    dir.Write("\\a.exe", "aaaa");
    // The second name holds an escape sequence that would clear a terminal. The fourth entry is
    // good, and it must not appear in the listing: the third, with its empty name, ends it.
    streams["CRC"] = TCrcWriter()
                         .Add("\\a.exe", 4, Crc32Of("aaaa"))
                         .Add("\\x\x1B[2Jy", 1, 0)
                         .Add("", 0, 0)
                         .Add("\\a.exe", 4, Crc32Of("aaaa"))
                         .Bytes();
    EXPECT_EQ(VerifyStreams(Fetch(), dir.Path(), out, err), kExitRefused);
    // An offset counts from the start of the stream to the entry at fault. Here that is the third,
    // behind names of 6 and 7 bytes, so the 33 changes with the length of either name.
    EXPECT_EQ(out.str(),
              "ok          \\a.exe\n"
              "unsafe name \\x\\x1B[2Jy  (the name holds a control character)\n"
              "the CRC list is damaged: the entry at offset 33: an entry has an empty name\n"
              "Tato verze hry nen\xC3\xAD podporov\xC3\xA1na.\n");

    // The CRC list matches the game this time, so apply gets past the version check and on to the
    // name in DONE, which holds a bell and an escape character.
    streams["CRC"] = TCrcWriter().Add("\\a.exe", 4, Crc32Of("aaaa")).Bytes();
    streams["DONE"] = TCrcWriter().Add("\\d\x07\x1B]0;t", 1, 0).Bytes();
    streams["DATA"] = TDataWriter().AddFile("\\a.exe", 1).AddWrite(0, "b").Bytes();
    out.str("");
    EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), false, false, out, err), kExitInstallError);
    // The search begins with the path up to \d as it is shown and goes on with the two control
    // characters written out as text.
    EXPECT_NE(err.str().find(Shown(dir.Game("\\d")) + "\\x07\\x1B]0;t"), std::string::npos)
        << err.str();
    // The message could be right in one place and raw in another, so both streams are searched for
    // the two characters themselves.
    for (const std::string& text : {out.str(), err.str()}) {
        EXPECT_EQ(text.find_first_of("\x07\x1B"), std::string::npos) << text;
    }
    // The DATA stream would have made this "b": the bad name stopped the run before the first
    // write.
    EXPECT_EQ(dir.Read("\\a.exe"), "aaaa");
}

TEST_F(CmdPatch, AnEmptyGameDirectoryIsACommandLineError) {
    // The first list names its type in full because the bare braces after it give the compiler
    // nothing to deduce one from. Neither x.exe nor backup exists; a missing file would give
    // kExitFailure, so kExitUsage shows that the directory is checked before either is opened.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"verify", "x.exe", ""},
                                                 {"apply", "x.exe", ""},
                                                 {"apply", "--dry-run", "x.exe", ""},
                                                 {"restore", "backup", ""}}) {
        EXPECT_EQ(RunLhpatch(args), kExitUsage) << args[0];
        EXPECT_NE(err.str().find("the game directory is empty"), std::string::npos) << err.str();
    }
}

// With a DONE stream, verify tells a game the installer refuses apart: patched
// already, patched in part (a stopped run), or another version.
TEST_F(CmdPatch, VerifyTellsPatchedFromPartlyPatchedFromOtherVersions) {
    // Each file has its part: \a.txt changes its size (5 to 6 bytes), \b.txt keeps 5 bytes with
    // other content, \keep is not touched by the patch, and \dir\c.txt exists only afterwards.
    const std::map<std::string, std::string> oldTree = {
        {"\\a.txt", "old a"}, {"\\b.txt", "old b"}, {"\\keep", "same"}};
    const std::map<std::string, std::string> newTree = {{"\\a.txt", "new a!"},
                                                        {"\\b.txt", "new b"},
                                                        {"\\keep", "same"},
                                                        {"\\dir\\c.txt", "created"}};
    // Makes a list from the true sizes and checksums of the named files. at() throws on a name the
    // tree does not hold, so a slip in the names stops the test and does not make an odd list.
    const auto listOf = [](const std::map<std::string, std::string>& tree,
                           std::initializer_list<const char*> names) {
        TCrcWriter w;
        for (const char* n : names) {
            const std::string& text = tree.at(n);
            w.Add(n, static_cast<int32_t>(text.size()), Crc32Of(text));
        }
        return w.Bytes();
    };
    // CRC describes the game before the patch and so cannot hold \dir\c.txt. DONE describes what
    // the patch writes and so leaves out \keep. Verify has to join both to judge a file.
    const std::vector<uint8_t> crc = listOf(oldTree, {"\\a.txt", "\\b.txt", "\\keep"});
    const std::vector<uint8_t> done = listOf(newTree, {"\\a.txt", "\\b.txt", "\\dir\\c.txt"});
    // The verdicts in short: all of CRC matching gives kExitOk, even with a stray \dir\c.txt. All
    // of DONE matching, with \keep as in CRC, gives kExitPatched. A mixture of old and new files
    // gives kExitPartlyPatched. One file that is neither gives kExitRefused: "odd b" has the right
    // 5 bytes and is told by its CRC.
    const struct {
        const char* what;
        std::map<std::string, std::string> tree;
        // With one list missing the answer is coarser: without DONE a patched game is just
        // refused, and without CRC there is nothing to refuse it by, so it passes with a note.
        bool withCrc, withDone;
        int code;
        const char* line;  // a line the listing must hold
    } cases[] = {
        {"the old game", oldTree, true, true, kExitOk, "all listed files match"},
        {"the old game and a stray copy of the new file",
         {{"\\a.txt", "old a"},
          {"\\b.txt", "old b"},
          {"\\keep", "same"},
          {"\\dir\\c.txt", "created"}},
         true,
         true,
         kExitOk,
         "all listed files match"},
        {"the patched game", newTree, true, true, kExitPatched, "patched     \\dir\\c.txt"},
        {"one file patched",
         {{"\\a.txt", "new a!"}, {"\\b.txt", "old b"}, {"\\keep", "same"}},
         true,
         true,
         kExitPartlyPatched,
         "unpatched   \\b.txt"},
        {"all but the new file",
         {{"\\a.txt", "new a!"}, {"\\b.txt", "new b"}, {"\\keep", "same"}},
         true,
         true,
         kExitPartlyPatched,
         "unpatched   \\dir\\c.txt"},
        {"the new file there with other bytes",
         {{"\\a.txt", "new a!"},
          {"\\b.txt", "new b"},
          {"\\keep", "same"},
          {"\\dir\\c.txt", "other"}},
         true,
         true,
         kExitPartlyPatched,
         "unpatched   \\dir\\c.txt"},
        {"a file neither old nor new",
         {{"\\a.txt", "new a!"}, {"\\b.txt", "odd b"}, {"\\keep", "same"}},
         true,
         true,
         kExitRefused,
         "neither     \\b.txt  (size 5, CRC 0x"},
        {"a file the patch leaves alone changed",
         {{"\\a.txt", "new a!"},
          {"\\b.txt", "new b"},
          {"\\keep", "other"},
          {"\\dir\\c.txt", "created"}},
         true,
         true,
         kExitRefused,
         "neither     \\keep  (size 5)"},
        {"the patched game, no DONE stream", newTree, true, false, kExitRefused,
         "wrong size  \\a.txt"},
        {"no CRC list, patched game", newTree, false, true, kExitOk,
         "note: every file the patch writes is already as the patch leaves it"},
    };
    for (const auto& c : cases) {
        // A new directory for each case: \dir\c.txt left from an earlier one would change the
        // verdict of the next.
        test::TTempDir game;
        for (const auto& [name, text] : c.tree) game.Write(name, text);
        // Cleared first, so that a list switched off by a case is really absent and not the one of
        // the case before.
        streams.clear();
        if (c.withCrc) streams["CRC"] = crc;
        if (c.withDone) streams["DONE"] = done;
        out.str("");
        EXPECT_EQ(VerifyStreams(Fetch(), game.Path(), out, err), c.code) << c.what << "\n"
                                                                         << out.str();
        EXPECT_NE(out.str().find(c.line), std::string::npos) << c.what << "\n" << out.str();
    }
}

TEST_F(CmdPatch, ApplyOutcomesAndExitCodes) {
    dir.Write("\\a.exe", "aaaa");
    streams["CRC"] = TCrcWriter().Add("\\a.exe", 4, Crc32Of("aaaa")).Bytes();
    // The file is cut to 1 byte and "b" is written at offset 0, so "aaaa" becomes "b".
    streams["DATA"] = TDataWriter().AddFile("\\a.exe", 1).AddWrite(0, "b").Bytes();
    // The dry run goes first and reports success while the file stays "aaaa". The same call
    // without the flag then has to make the change.
    EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), true, false, out, err), kExitOk);
    EXPECT_EQ(dir.Read("\\a.exe"), "aaaa");
    EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), false, false, out, err), kExitOk);
    EXPECT_EQ(dir.Read("\\a.exe"), "b");
    // The literal is cut after \x8D because the "e" that follows is a hex digit and would be read
    // as part of the escape.
    EXPECT_NE(out.str().find("\xC3\x9Aprava na \xC4\x8D"
                             "eskou verzi byla \xC3\xBAsp\xC4\x9B\xC5\xA1n\xC4\x9B provedena.\n"),
              std::string::npos);
    // Now the game no longer matches the list.
    EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), false, false, out, err), kExitRefused);

    // Without a list the version check has nothing to refuse, so the run reaches its records and
    // can fail there. With the list it would end as kExitRefused, as it just did: one byte where
    // four are listed.
    streams.erase("CRC");
    // A rebuild takes its bytes from the old copy of the file, and \x does not exist.
    streams["DATA"] = TDataWriter().AddFile("\\x", 0, true).Bytes();
    out.str("");
    err.str("");
    EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), false, true, out, err), kExitInstallError);
    EXPECT_NE(out.str().find("P\xC5\x99i instalaci do\xC5\xA1lo k chyb\xC4\x9B."),
              std::string::npos);
    // Records are counted from 1, while offsets are counted in bytes from the start of the stream;
    // the first record lies at 4.
    EXPECT_NE(err.str().find("stopped at record 1 (offset 4), file " + Shown(dir.Game("\\x"))),
              std::string::npos)
        << err.str();
}

// What stopped a run is one line on the error stream: the record, the file
// and the error, with the system's own text for file errors; then whether
// anything had been written and was put back.
TEST_F(CmdPatch, ApplySaysWhichFileAndWhichErrorStoppedIt) {
    // Two things the cases rely on: an old copy of 4 bytes, and a file inside \dir that makes \dir
    // a directory.
    dir.Write("\\old.dat", "abcd");
    dir.Write("\\dir\\inside", "");
    // A file record takes 7 bytes and its name, so offsets can be worked out: in the first case
    // the records begin at 4, at 4 + 7 + 6 = 17 and at 17 + 7 + 8 = 32, where the copy stands. It
    // asks for 3 bytes from offset 2, up to 5, and the old copy has 4. In the damaged stream the
    // odd byte lies at 4 + 7 + 2 = 13.
    const struct {
        const char* what;
        std::vector<uint8_t> crc;
        std::vector<uint8_t> data;
        int code;
        std::string line;
    } cases[] = {
        {"a copy past the end of the old copy",
         {},
         TDataWriter().AddFile("\\x.dat", 0).AddFile("\\old.dat", 0, true).AddCopy(2, 3).Bytes(),
         kExitInstallError,
         "stopped at record 3 (offset 32), file " + Shown(dir.Game("\\old.dat")) +
             ": a copy reaches past the end of the old copy of " + Shown(dir.Game("\\old.dat"))},
        {"a rebuild of a missing file",
         {},
         TDataWriter().AddFile("\\gone.dat", 0, true).Bytes(),
         kExitInstallError,
         "stopped at record 1 (offset 4), file " + Shown(dir.Game("\\gone.dat")) +
             ": a file to rebuild does not exist"},
        {"a target that is a directory",
         {},
         TDataWriter().AddFile("\\dir", 1).Bytes(),
         kExitInstallError,
         "stopped at record 1 (offset 4), file " + Shown(dir.Game("\\dir")) +
             ": the target is a directory"},
        {"a damaged stream",
         {},
         TDataWriter().AddFile("\\x", 0).AddRaw({0xFF}).Bytes(),
         kExitInstallError,
         "stopped at record 2 (offset 13): the DATA stream is damaged: a Tag is cut short"},
        {"a file of another size", TCrcWriter().Add("\\old.dat", 5, 0).Bytes(),
         TDataWriter().AddFile("\\x", 0).Bytes(), kExitRefused,
         "file " + Shown(dir.Game("\\old.dat")) + ": wrong size"},
    };
    for (const auto& c : cases) {
        // Most cases have no CRC list, and one left over from another case would refuse the game
        // before a record is looked at.
        streams.clear();
        if (!c.crc.empty()) streams["CRC"] = c.crc;
        streams["DATA"] = c.data;
        err.str("");
        EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), false, false, out, err), c.code) << c.what;
        const std::string text = err.str();
        // rfind with position 0 can match at the very start only, so this is a test for the
        // beginning of the text: nothing may be printed ahead of the cause.
        EXPECT_EQ(text.rfind("lhpatch: " + c.line, 0), 0u) << c.what << "\n" << text;
        // An installation error says too that nothing was written: each of
        // these is foreseen before the first write.
        const bool stopped = c.code == kExitInstallError;
        // Counting the line breaks catches extra messages too. A refusal is a single line, since
        // it comes before the run and there is nothing to say about writes.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), stopped ? 2 : 1) << c.what;
        if (stopped) {
            EXPECT_NE(text.find("\nlhpatch: nothing was written\n"), std::string::npos);
        }
        // Puts the old copy back and clears away the name a rebuild keeps the original under, so
        // the next case starts from the same files. Removing a file that is not there is no error.
        dir.Write("\\old.dat", "abcd");
        std::filesystem::remove(dir.Host("\\old.dat.TempPBF"));
    }
}

// How apply and verify tell the outcomes of a run that stops: the game put
// back (or nothing written), not put back (what, and where its original
// lies), a file another program holds. Faults come through the file layer's
// hook, which the POSIX backend takes.
TEST_F(CmdPatch, ApplyAndVerifyTellWhetherTheGameWasPutBack) {
    // Where the hook is not taken no fault would happen, and the cases would fail for no fault of
    // the commands.
    if (!FileFaultHookHonoured()) GTEST_SKIP() << "the file layer takes no injected faults";
    // Both texts begin with the same sentence; the second one tells the player whether the game is
    // as before or should be installed again. The tests therefore compare the whole text.
    const std::string T_RESTORED =
        "P\xC5\x99i instalaci do\xC5\xA1lo k chyb\xC4\x9B. Hra z\xC5\xAFstala "
        "v p\xC5\xAFvodn\xC3\xADm stavu.\n";
    const std::string T_REINSTALL =
        "P\xC5\x99i instalaci do\xC5\xA1lo k chyb\xC4\x9B. "
        "Doporu\xC4\x8Dujeme hru p\xC5\x99"
        "einstalovat.\n";
    // Two spellings of each path are kept: the hook compares with the path as the file layer is
    // given it, while the messages hold the path as it is shown.
    const std::string game = dir.Game("\\game.exe");
    const std::string big = dir.Game("\\big.dat");
    // As lhpatch prints them, with the platform's separators.
    const std::string gameShown = Shown(game);
    const std::string bigShown = Shown(big);
    const std::string journalShown = Shown(dir.Game(kJournalName));
    const struct {
        const char* what;
        bool verify;
        // Called with the operation and the path. 0 lets the operation go on; any other number
        // makes it fail with that error.
        std::function<uint32_t(TFileOp, const std::string&)> hook;
        int code;
        std::string out;
        std::vector<std::string> err;  // lines the error stream holds, in this order
    } cases[] = {
        {"a write that fails after others",
         false,
         [&](TFileOp op, const std::string& p) {
             // \big.dat comes first in the stream and is rebuilt by then, so there is something to
             // put back. The message names record 4, the file record of \game.exe, which follows a
             // file, a copy and an append record.
             return op == TFileOp::Write && p == game ? 112u : 0u;
         },
         kExitInstallError,
         T_RESTORED,
         {"lhpatch: stopped at record 4 (offset 36), file " + gameShown + ": write \"" + gameShown +
              "\": injected fault (error 112)\n",
          "lhpatch: the game was put back as it was before the run\n"}},
        {"putting back fails too",
         false,
         [&, failed = false](TFileOp op, const std::string& p) mutable -> uint32_t {
             // The flag is kept inside the hook and set by the failing write. Until then renames
             // pass, so the run gets as far as it should; afterwards the rename that would bring
             // back the original of \big.dat fails. That original must stay under its .TempPBF
             // name, and the message must say so.
             if (op == TFileOp::Write && p == game) failed = true;
             if (op == TFileOp::Write && p == game) return 112;
             return failed && op == TFileOp::Rename && p == big + ".TempPBF" ? 5 : 0;
         },
         kExitInstallError,
         T_REINSTALL,
         {"lhpatch: not put back: " + bigShown + ": rename \"" + bigShown +
              ".TempPBF\": injected fault (error 5); its original is kept as " + bigShown +
              ".TempPBF\n",
          "lhpatch: the journal " + journalShown + " stays: "}},
        {"a file held before the run",
         false,
         [&](TFileOp op, const std::string& p) {
             // Numbers 32 here and 33 below are told as a file in use, unlike 112 and 5, which are
             // shown as plain errors. The exit code is then kExitFailure: the player can close the
             // other program and try again.
             return op == TFileOp::Open && p == game ? 32u : 0u;
         },
         kExitFailure,
         "",
         {"lhpatch: " + gameShown + ": in use by another program\n",
          "lhpatch: nothing was written\n"}},
        {"a file taken while the run is on",
         false,
         [&, started = false](TFileOp op, const std::string& p) mutable -> uint32_t {
             // The first operation on the journal marks the start of the run. The fault waits for
             // it, so the file is found in use with the run already on and its changes have to be
             // undone.
             started = started || p == dir.Game(kJournalName);
             return started && op == TFileOp::Rename && p == game ? 33 : 0;
         },
         kExitFailure,
         "",
         {"lhpatch: " + gameShown + ": in use by another program\n",
          "lhpatch: the game was put back as it was before the run\n"}},
        {"verify of a file another program holds",
         true,
         [&](TFileOp op, const std::string& p) {
             // For verify, a file that cannot be opened is neither wrong nor missing: it gets a
             // line of its own in the listing and the run counts as failed, not as a refused
             // version.
             return op == TFileOp::Open && p == game ? 32u : 0u;
         },
         kExitFailure,
         "in use      \\game.exe",
         {"lhpatch: " + gameShown + ": in use by another program\n"}},
    };
    for (const auto& c : cases) {
        // Each case may leave the game changed, so both files are written anew. The case that
        // cannot put the game back also leaves its journal, which would otherwise be there when
        // the next run starts.
        dir.Write("\\game.exe", "v1.0");
        dir.Write("\\big.dat", "0123456789");
        std::filesystem::remove(dir.Host(kJournalName));
        // Taken after the files are set up and before the hook is in place; it is what the tree is
        // compared with at the end.
        const auto before = dir.Snapshot();
        streams["CRC"] = TCrcWriter().Add("\\game.exe", 4, Crc32Of("v1.0")).Bytes();
        // Left alone, this patch would turn \big.dat into "56789!" and \game.exe into "v1.1".
        streams["DATA"] = TDataWriter()
                              .AddFile("\\big.dat", 0, true)
                              .AddCopy(5, 5)
                              .AddAppend("!")
                              .AddFile("\\game.exe", 4)
                              .AddWrite(3, "1")
                              .Bytes();
        out.str("");
        err.str("");
        // The hook belongs to the file layer as a whole and not to this run, so it is set just
        // before the call and taken off right after. Left in place, it would reach the file
        // operations of what comes next.
        SetFileFaultHook(c.hook);
        const int code = c.verify ? VerifyStreams(Fetch(), dir.Path(), out, err)
                                  : ApplyStreams(Fetch(), dir.Path(), false, false, out, err);
        SetFileFaultHook({});
        EXPECT_EQ(code, c.code) << c.what << "\n" << err.str();
        EXPECT_NE(out.str().find(c.out), std::string::npos) << c.what << "\n" << out.str();
        // Each search begins behind the line found before, so the lines must come in the listed
        // order; other text may stand between them.
        size_t at = 0;
        for (const std::string& line : c.err) {
            const size_t found = err.str().find(line, at);
            EXPECT_NE(found, std::string::npos) << c.what << ": " << line << "\n" << err.str();
            at = found == std::string::npos ? at : found + line.size();
        }
        // The one case left out is that of the game not put back. In all others, verify included,
        // the tree must be just as it was, with no kept original or journal beside the files.
        if (c.code != kExitInstallError || c.out == T_RESTORED) {
            EXPECT_EQ(dir.Snapshot(), before) << c.what;
        }
    }
}

// The whole command line on an installer file with a stored payload.
TEST_F(CmdPatch, CommandLineOnAnInstaller) {
    // The installer lives outside the game directory, so it does not turn up in the snapshots of
    // the game.
    test::TTempDir tmp;
    dir.Write("\\game.exe", "v1.0");
    dir.Write("\\data\\big.dat", "0123456789");
    // HEAD holds three filler bytes, since verify and apply do not need what is in it. The second
    // path is spelled in another case than the file on disk, as a payload made for Windows may
    // well do.
    const std::vector<tool::TContainerEntry> entries = {
        {"HEAD", {1, 2, 3}},
        {"CRC", TCrcWriter().Add("\\game.exe", 4, Crc32Of("v1.0")).Bytes()},
        {"DATA", TDataWriter()
                     .AddFile("\\game.exe", 4)
                     .AddWrite(3, "1")
                     .AddFile("\\Data\\BIG.dat", 0, true)
                     .AddCopy(5, 5)
                     .AddAppend("!")
                     .Bytes()},
    };
    const std::string installer = tmp.Game("/setup.exe");
    WriteInstaller(installer, entries);
    EXPECT_EQ(RunLhpatch({"verify", installer, dir.Path()}), kExitOk) << err.str();
    EXPECT_EQ(out.str(), "ok          \\game.exe\nall listed files match\n");
    // A dry run exits like a real one, so the file has to be read to see that nothing was written.
    EXPECT_EQ(RunLhpatch({"apply", "--dry-run", installer, dir.Path()}), kExitOk) << err.str();
    EXPECT_EQ(dir.Read("\\game.exe"), "v1.0");
    EXPECT_EQ(RunLhpatch({"apply", installer, dir.Path()}), kExitOk) << err.str();
    // The files are printed in the order of the payload and in its spelling, though \Data\BIG.dat
    // lies on disk as data/big.dat.
    EXPECT_EQ(out.str(), Shown(dir.Game("\\game.exe")) + "\n" + Shown(dir.Game("\\Data\\BIG.dat")) +
                             "\n" +
                             "\xC3\x9Aprava na \xC4\x8D"
                             "eskou verzi byla \xC3\xBAsp\xC4\x9B\xC5\xA1n\xC4\x9B provedena.\n");
    // "1" is written at offset 3 of "v1.0". The rebuilt file takes 5 bytes from offset 5 of its
    // old copy, "56789", and gets "!" added.
    EXPECT_EQ(dir.Read("\\game.exe"), "v1.1");
    // The rebuilt file is made anew under the spelling it has on disk, not
    // the payload's: a native game opens it by that name.
    EXPECT_EQ(dir.Read("\\data\\big.dat"), "56789!");
    // The snapshot is keyed by the names on disk, so the two counts show which spelling the file
    // has and that there is no second one beside it.
    EXPECT_EQ(dir.Snapshot().count("data/big.dat"), 1u);
    EXPECT_EQ(dir.Snapshot().count("data/BIG.dat"), 0u);
    // Patched, the game is no longer the version the installer is for.
    EXPECT_EQ(RunLhpatch({"verify", installer, dir.Path()}), kExitRefused);
    // This payload has no DONE stream, so a patched game cannot be told from a foreign one and is
    // simply refused. A missing installer is another matter and gives kExitFailure.
    EXPECT_EQ(RunLhpatch({"apply", installer, dir.Path()}), kExitRefused);
    EXPECT_EQ(RunLhpatch({"verify", tmp.Game("/missing.exe"), dir.Path()}), kExitFailure);
}

// apply --backup and restore as a player runs them.
TEST_F(CmdPatch, BackupAndRestoreOnTheCommandLine) {
    test::TTempDir tmp;
    dir.Write("\\game.exe", "v1.0");
    const auto before = dir.Snapshot();
    // One file is rebuilt, 3 bytes of the old copy and "1" making "v1.1", and one is created in a
    // directory that does not exist yet. Restore has to undo both kinds and remove the directory
    // as well.
    const std::vector<tool::TContainerEntry> entries = {
        {"HEAD", {1}},
        {"DATA", TDataWriter()
                     .AddFile("\\game.exe", 0, true)
                     .AddCopy(0, 3)
                     .AddAppend("1")
                     .AddFile("\\New\\readme.txt", 0)
                     .AddAppend("new")
                     .Bytes()},
    };
    const std::string installer = tmp.Game("/setup.exe");
    WriteInstaller(installer, entries);
    const std::string backup = tmp.Game("/backup");
    // A backup inside the game directory would become part of the game it is meant to keep, so it
    // is a usage error.
    EXPECT_EQ(RunLhpatch({"apply", "--backup", dir.Game("/b"), installer, dir.Path()}), kExitUsage);
    EXPECT_NE(err.str().find("outside the game directory"), std::string::npos) << err.str();
    // A dry run changes nothing, so there would be nothing to back up; the two options are refused
    // together. The snapshot below shows that neither call left anything behind, such as an empty
    // directory \b.
    EXPECT_EQ(RunLhpatch({"apply", "--dry-run", "--backup", backup, installer, dir.Path()}),
              kExitUsage);
    EXPECT_EQ(dir.Snapshot(), before);
    ASSERT_EQ(RunLhpatch({"apply", "--backup", backup, installer, dir.Path()}), kExitOk)
        << err.str();
    EXPECT_EQ(dir.Read("\\game.exe"), "v1.1");
    // A backup that was made already must not be mixed with or replaced by another: the first one
    // holds the original game.
    EXPECT_EQ(RunLhpatch({"apply", "--backup", backup, installer, dir.Path()}),
              kExitUsage);  // not empty
    ASSERT_EQ(RunLhpatch({"restore", backup, dir.Path()}), kExitOk) << err.str();
    // The order matters as well as the counts: the new file is deleted before its directory is
    // removed, because a directory has to be empty by then.
    EXPECT_EQ(out.str(),
              "deleted    \\New\\readme.txt\n"
              "restored   \\game.exe (4 bytes)\n"
              "removed    \\New\\\n"
              "restore done: 1 restored, 1 deleted, 0 unchanged, 1 directories removed\n");
    // The snapshot covers the tree as a whole, so leftovers such as an empty directory or a kept
    // original would show.
    EXPECT_EQ(dir.Snapshot(), before);
    EXPECT_EQ(RunLhpatch({"restore", tmp.Game("/nothing"), dir.Path()}), kExitFailure);
}

#ifndef _WIN32
// The game directory as typed (UTF-8) stays as it is; the payload's names
// behind it are Windows-1250, their backslashes shown as slashes.
TEST(ShowPath, KeepsTheGameDirectoryAndConvertsTheNames) {
    const std::string game = "/home/ji\xC5\x99\xC3\xAD/Hry";  // "jiří"
    // The same call treats two encodings: the bytes of the game directory are kept as they are,
    // and behind it \xC8 becomes Č (C4 8C) and \xE1 becomes á (C3 A1). Converting the whole string
    // would garble the UTF-8 of the directory.
    EXPECT_EQ(ShowPath(game + "\\Hudba\\\xC8"
                              "esk\xE1.ogg",
                       game),
              game +
                  "/Hudba/\xC4\x8C"
                  "esk\xC3\xA1.ogg");
    // The game directory need not stand at the start: here it is inside an error message. The
    // quotes and the system's text around the name are ASCII and come through unchanged.
    EXPECT_EQ(ShowPath("open \"" + game + "\\\xE8\": No such file (error 2)", game),
              "open \"" + game + "/\xC4\x8D\": No such file (error 2)");
    // With no game directory given the whole text is taken as a name from the payload, so \xE8
    // becomes č.
    EXPECT_EQ(ShowPath("\xE8", ""), "\xC4\x8D");
    // Control characters, the game directory's among them, never reach the terminal.
    EXPECT_EQ(ShowPath("/g\x1B"
                       "b\\n\x7F\x01",
                       "/g\x1B"
                       "b"),
              "/g\\x1Bb/n\\x7F\\x01");
    // ShowName is for names as the payload has them: the backslash stays, unlike in ShowPath,
    // while the tab is escaped and \xE8 converted in the same way.
    EXPECT_EQ(ShowName("\\a\tb\xE8"), "\\a\\x09b\xC4\x8D");
}
#endif

}  // namespace
}  // namespace lh::tool
