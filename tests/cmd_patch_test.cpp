// lhpatch verify and apply over payload streams made in the test.
#include "tool/cmd_patch.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "patch/crc.h"
#include "temp_dir.h"
#include "tool/data_writer.h"
#include "tool/text_cp1250.h"
#include "tool/tool_main.h"

namespace lh::tool {
namespace {

class CmdPatch : public ::testing::Test {
protected:
    TStreamFetch Fetch() {
        return [this](const std::string& name, TMemoryStream& dest) {
            const auto it = streams.find(name);
            if (it == streams.end()) return;
            dest.WriteBuffer(it->second.data(), it->second.size());
            dest.SetPosition(0);
        };
    }
    static uint32_t Crc32(const std::string& s) {
        return CrcUpdate(0xFFFFFFFFu, s.data(), s.size()) ^ 0xFFFFFFFFu;
    }
    test::TTempDir dir;
    std::map<std::string, std::vector<uint8_t>> streams;
    std::ostringstream out, err;
};

TEST_F(CmdPatch, VerifyListsEveryFile) {
    dir.Write("\\a.exe", "aaaa");
    dir.Write("\\b.dat", "bb");
    streams["CRC"] = TCrcWriter()
                         .Add("\\a.exe", 4, Crc32("aaaa"))
                         .Add("\\missing", 1, 0)
                         .Add("\\b.dat", 3, 0)
                         .Add("\\b.dat", 2, 0x12345678)
                         .Bytes();
    EXPECT_EQ(VerifyStreams(Fetch(), dir.Path(), out), kExitRefused);
    const std::string expected =
        "ok          \\a.exe\n"
        "missing     \\missing\n"
        "wrong size  \\b.dat  (size 2, expected 3)\n"
        "wrong CRC   \\b.dat  (CRC 0x" + [] {
            char b[9];
            std::snprintf(b, sizeof b, "%08X", Crc32("bb"));
            return std::string(b);
        }() + ", expected 0x12345678)\n"
        "Tato verze hry nen\xC3\xAD podporov\xC3\xA1na.\n";
    EXPECT_EQ(out.str(), expected);

    out.str("");
    streams["CRC"] = TCrcWriter().Add("\\a.exe", 4, Crc32("aaaa")).Bytes();
    EXPECT_EQ(VerifyStreams(Fetch(), dir.Path(), out), kExitOk);
}

TEST_F(CmdPatch, ApplyOutcomesAndExitCodes) {
    dir.Write("\\a.exe", "aaaa");
    streams["CRC"] = TCrcWriter().Add("\\a.exe", 4, Crc32("aaaa")).Bytes();
    streams["DATA"] = TDataWriter().AddFile("\\a.exe", 1).AddWrite(0, "b").Bytes();
    EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), true, false, out, err), kExitOk);
    EXPECT_EQ(dir.Read("\\a.exe"), "aaaa");
    EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), false, false, out, err), kExitOk);
    EXPECT_EQ(dir.Read("\\a.exe"), "b");
    EXPECT_NE(out.str().find("\xC3\x9Aprava na \xC4\x8D" "eskou verzi byla \xC3\xBAsp\xC4\x9B\xC5\xA1n\xC4\x9B provedena.\n"),
              std::string::npos);
    // Now the game no longer matches the list.
    EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), false, false, out, err), kExitRefused);

    streams.erase("CRC");
    streams["DATA"] = TDataWriter().AddFile("\\x", 0, true).Bytes();
    out.str("");
    err.str("");
    EXPECT_EQ(ApplyStreams(Fetch(), dir.Path(), false, true, out, err), kExitInstallError);
    EXPECT_NE(out.str().find("P\xC5\x99i instalaci do\xC5\xA1lo k chyb\xC4\x9B."), std::string::npos);
    EXPECT_NE(err.str().find("stopped at record 1 (offset 4), file " + dir.Game("\\x")),
              std::string::npos)
        << err.str();
}

TEST(TextCp1250, ConvertsEveryByte) {
    EXPECT_EQ(Cp1250ToUtf8("abc"), "abc");
    EXPECT_EQ(Cp1250ToUtf8("\x8A\x9A\xC8\xE8\xF8\xD8\xEC\xCC"),
              "\xC5\xA0\xC5\xA1\xC4\x8C\xC4\x8D\xC5\x99\xC5\x98\xC4\x9B\xC4\x9A");
    EXPECT_EQ(Cp1250ToUtf8("\x80\x81"), "\xE2\x82\xAC\xEF\xBF\xBD");
}

}  // namespace
}  // namespace lh::tool
