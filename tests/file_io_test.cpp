// The file layer's contract, the same on both backends: error codes of a
// failed open, resizing, writing past the end, rename and delete rules,
// attributes. The case-insensitive lookup is the POSIX backend's own.
#include "patch/file_io.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace lh {
namespace {

using test::TTempDir;

TFileStream OpenRw(const std::string& path, TFileCreate create = TFileCreate::OpenExisting) {
    return TFileStream(path, TFileAccess::ReadWrite, TFileShare::ReadWrite, create);
}

uint32_t OpenErrorCode(const std::string& path) {
    try {
        OpenRw(path);
    } catch (const EFileError& e) {
        return e.Code();
    }
    return 0;
}

TEST(FileIo, OpenErrorCodes) {
    TTempDir dir;
    dir.Write("\\d\\f", "x");
    EXPECT_EQ(OpenErrorCode(dir.Game("\\missing")), kErrorFileNotFound);
    EXPECT_EQ(OpenErrorCode(dir.Game("\\d\\missing")), kErrorFileNotFound);
    EXPECT_EQ(OpenErrorCode(dir.Game("\\nodir\\f")), kErrorPathNotFound);
    EXPECT_EQ(OpenErrorCode(dir.Game("\\d")), kErrorAccessDenied);
    EXPECT_EQ(OpenErrorCode(dir.Game("\\d\\f")), 0u);
}

TEST(FileIo, CreateResizeAndWritePastTheEnd) {
    TTempDir dir;
    {
        TFileStream f = OpenRw(dir.Game("\\n.bin"), TFileCreate::CreateAlways);
        f.WriteBuffer("abcdef", 6);
        f.Seek(3, TSeekOrigin::Begin);
        f.SetEndAtPosition();
        EXPECT_EQ(f.Size(), 3);
        f.Seek(5, TSeekOrigin::Begin);
        f.SetEndAtPosition();
        f.Seek(8, TSeekOrigin::Begin);
        f.WriteBuffer("Z", 1);
        f.Close();
    }
    EXPECT_EQ(dir.Read("\\n.bin"), std::string("abc\0\0\0\0\0Z", 9));
    EXPECT_EQ(FileSizeOf(dir.Game("\\n.bin")), 9);
    // CreateAlways replaces an existing file.
    OpenRw(dir.Game("\\n.bin"), TFileCreate::CreateAlways).Close();
    EXPECT_EQ(FileSizeOf(dir.Game("\\n.bin")), 0);
}

TEST(FileIo, ReadReturnsWhatThereIs) {
    TTempDir dir;
    dir.Write("\\r", "hello");
    TFileStream f(dir.Game("\\r"), TFileAccess::Read, TFileShare::ReadWrite,
                  TFileCreate::OpenExisting);
    char buf[16];
    EXPECT_EQ(f.Read(buf, sizeof buf), 5u);
    EXPECT_EQ(f.Read(buf, sizeof buf), 0u);
    EXPECT_THROW(f.Seek(-1, TSeekOrigin::Begin), EFileError);
}

// ReadAt, as the engine reads old copies: what lies at the offset, fewer bytes
// where the file ends, none from the end on; a Seek still places the next Read.
TEST(FileIo, ReadAtAnOffset) {
    TTempDir dir;
    dir.Write("\\at.bin", "0123456789");
    TFileStream f(dir.Game("\\at.bin"), TFileAccess::Read, TFileShare::None,
                  TFileCreate::OpenExisting);
    const struct {
        int64_t offset;
        size_t count;
        std::string got;
    } cases[] = {
        {0, 4, "0123"}, {6, 4, "6789"}, {7, 8, "789"}, {10, 1, ""}, {25, 3, ""}, {3, 0, ""},
    };
    for (const auto& c : cases) {
        char buf[16] = {};
        const size_t n = f.ReadAt(c.offset, buf, c.count);
        EXPECT_EQ(std::string(buf, n), c.got) << c.offset << "+" << c.count;
    }
    f.Seek(2, TSeekOrigin::Begin);
    char buf[3] = {};
    ASSERT_EQ(f.Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_THROW(f.ReadAt(-1, buf, 1), EFileError);
}

TEST(FileIo, RenameAndDelete) {
    TTempDir dir;
    dir.Write("\\a", "A");
    dir.Write("\\b", "B");
    auto code = [](auto&& op) -> uint32_t {
        try {
            op();
        } catch (const EFileError& e) {
            return e.Code();
        }
        return 0;
    };
    EXPECT_NE(code([&] { RenameFile(dir.Game("\\a"), dir.Game("\\b")); }), 0u);
    EXPECT_EQ(dir.Read("\\b"), "B");  // an existing name is never replaced
    EXPECT_EQ(code([&] { RenameFile(dir.Game("\\missing"), dir.Game("\\c")); }),
              kErrorFileNotFound);
    EXPECT_EQ(code([&] { RenameFile(dir.Game("\\a"), dir.Game("\\c")); }), 0u);
    EXPECT_EQ(dir.Read("\\c"), "A");
    EXPECT_FALSE(dir.Exists("\\a"));
    EXPECT_EQ(code([&] { DeleteFileAt(dir.Game("\\c")); }), 0u);
    EXPECT_FALSE(dir.Exists("\\c"));
    EXPECT_EQ(code([&] { DeleteFileAt(dir.Game("\\c")); }), kErrorFileNotFound);
}

TEST(FileIo, ExistenceAndDirectories) {
    TTempDir dir;
    dir.Write("\\f", "");
    EXPECT_TRUE(FileExists(dir.Game("\\f")));
    EXPECT_FALSE(FileExists(dir.Game("\\missing")));
    EXPECT_TRUE(CreateDir(dir.Game("\\d")));
    EXPECT_FALSE(CreateDir(dir.Game("\\d")));     // exists already
    EXPECT_FALSE(CreateDir(dir.Game("\\x\\y")));  // parent missing
    EXPECT_FALSE(CreateDir(""));
    EXPECT_FALSE(FileExists(dir.Game("\\d")));
    EXPECT_TRUE(DirectoryExists(dir.Game("\\d")));
    EXPECT_FALSE(DirectoryExists(dir.Game("\\f")));
    EXPECT_EQ(GetFileAttrs(dir.Game("\\d")).value_or(0) & kAttrDirectory, kAttrDirectory);
    EXPECT_FALSE(GetFileAttrs(dir.Game("\\missing")).has_value());
}

TEST(FileIo, ReadOnlyAttributeSetAndCleared) {
    TTempDir dir;
    dir.Write("\\ro", "x");
    const uint32_t before = GetFileAttrs(dir.Game("\\ro")).value();
    EXPECT_EQ(before & kAttrReadOnly, 0u);
    ASSERT_TRUE(SetFileAttrs(dir.Game("\\ro"), before | kAttrReadOnly));
    EXPECT_EQ(GetFileAttrs(dir.Game("\\ro")).value(), before | kAttrReadOnly);
    ASSERT_TRUE(SetFileAttrs(dir.Game("\\ro"), before));
    EXPECT_EQ(GetFileAttrs(dir.Game("\\ro")).value(), before);
    EXPECT_FALSE(SetFileAttrs(dir.Game("\\missing"), 0));
}

// What lhpatch restore builds on: a rename that replaces, flushing, removing
// empty directories.
TEST(FileIo, ReplacingRenameFlushAndRemoveDir) {
    TTempDir dir;
    dir.Write("\\old", "old");
    {
        TFileStream f = OpenRw(dir.Game("\\new.tmp"), TFileCreate::CreateAlways);
        f.WriteBuffer("new", 3);
        f.FlushToDisk();
        f.Close();
    }
    MoveFileOver(dir.Game("\\new.tmp"), dir.Game("\\old"));
    EXPECT_EQ(dir.Read("\\old"), "new");
    EXPECT_FALSE(dir.Exists("\\new.tmp"));
    MoveFileOver(dir.Game("\\old"), dir.Game("\\fresh"));  // no file to replace
    EXPECT_EQ(dir.Read("\\fresh"), "new");
    EXPECT_THROW(MoveFileOver(dir.Game("\\missing"), dir.Game("\\fresh")), EFileError);
    EXPECT_EQ(dir.Read("\\fresh"), "new");

    ASSERT_TRUE(CreateDir(dir.Game("\\d")));
    dir.Write("\\d\\f", "");
    EXPECT_FALSE(RemoveDir(dir.Game("\\d")));  // not empty
    DeleteFileAt(dir.Game("\\d\\f"));
    EXPECT_TRUE(RemoveDir(dir.Game("\\d")));
    EXPECT_FALSE(DirectoryExists(dir.Game("\\d")));
    EXPECT_FALSE(RemoveDir(dir.Game("\\d")));
}

#ifndef _WIN32
TEST(FileIoPosix, NamesResolveCaseInsensitively) {
    TTempDir dir;
    dir.Write("\\Data\\Sound.DAT", "s");
    EXPECT_TRUE(FileExists(dir.Game("\\data\\sound.dat")));
    EXPECT_TRUE(FileExists(dir.Game("\\DATA\\SOUND.dat")));
    EXPECT_EQ(FileSizeOf(dir.Game("\\dAtA\\sOuNd.DaT")), 1);
    // A new file in an existing directory lands in that directory, under the
    // spelling it was asked for.
    OpenRw(dir.Game("\\data\\New.Bin"), TFileCreate::CreateAlways).Close();
    EXPECT_TRUE(std::filesystem::exists(dir.Host("\\Data\\New.Bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.Host("\\data")));
    // A new directory inside a differently spelt one.
    EXPECT_TRUE(CreateDir(dir.Game("\\DATA\\Sub")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Host("\\Data\\Sub")));
    // Renames resolve both names.
    RenameFile(dir.Game("\\data\\sound.dat"), dir.Game("\\data\\sound.dat.TempPBF"));
    EXPECT_TRUE(std::filesystem::exists(dir.Host("\\Data\\Sound.DAT.TempPBF")) ||
                std::filesystem::exists(dir.Host("\\Data\\sound.dat.TempPBF")));
}

TEST(FileIoPosix, AnExactMatchWinsOverAFoldedOne) {
    TTempDir dir;
    dir.Write("\\a.txt", "lower");
    dir.Write("\\A.txt", "upper");
    EXPECT_EQ(FileSizeOf(dir.Game("\\A.txt")), 5);
    TFileStream f(dir.Game("\\A.txt"), TFileAccess::Read, TFileShare::ReadWrite,
                  TFileCreate::OpenExisting);
    char buf[8] = {};
    f.Read(buf, 5);
    EXPECT_EQ(std::string(buf), "upper");
}

TEST(FileIoPosix, CzechLettersFoldAsOnWindows) {
    TTempDir dir;
    dir.Write(
        "\\\xC8"
        "ESKY.txt",
        "x");  // 0xC8 C-caron, 0xE8 its small letter
    EXPECT_TRUE(
        FileExists(dir.Game("\\\xC8"
                            "esky.txt")));
    EXPECT_TRUE(
        FileExists(dir.Game("\\\xE8"
                            "esky.txt")));
    EXPECT_FALSE(
        FileExists(dir.Game("\\c"
                            "esky.txt")));
}

// A game copied to a UTF-8 file system: the payload's Windows-1250 names still
// find their files, in any case, and new files get UTF-8 names.
TEST(FileIoPosix, Windows1250NamesFindUtf8Files) {
    TTempDir dir;
    dir.Write(
        "\\Hudba\\\xC4\x8C"
        "esk\xC3\xA1.ogg",
        "hudba");  // "Hudba/Česká.ogg" in UTF-8
    const struct {
        const char* name;
        bool found;
    } cases[] = {
        {"\\Hudba\\\xC8"
         "esk\xE1.ogg",
         true},  // the Windows-1250 bytes
        {"\\hudba\\\xE8"
         "ESK\xC1.OGG",
         true},                         // and in another case
        {"\\Hudba\\Ceska.ogg", false},  // no accent, no match
        {"\\Hudba\\\xC4\x8C"
         "esk\xC3\xA1.ogg",
         true},  // the UTF-8 bytes themselves
    };
    for (const auto& c : cases) EXPECT_EQ(FileExists(dir.Game(c.name)), c.found) << c.name;
    EXPECT_EQ(FileSizeOf(dir.Game("\\hudba\\\xE8"
                                  "esk\xE1.ogg")),
              5);

    // "Nový/Soubor.txt", created from its Windows-1250 name, in UTF-8.
    ASSERT_TRUE(CreateDir(dir.Game("\\Nov\xFD")));
    OpenRw(dir.Game("\\Nov\xFD\\Soubor.txt"), TFileCreate::CreateAlways).Close();
    EXPECT_TRUE(std::filesystem::exists(dir.Host("\\Nov\xC3\xBD\\Soubor.txt")));
    EXPECT_TRUE(FileExists(dir.Game("\\NOV\xDD\\soubor.txt")));
    // A rename into the UTF-8 directory, as a rebuild moves a file aside.
    RenameFile(dir.Game("\\Hudba\\\xC8"
                        "esk\xE1.ogg"),
               dir.Game("\\Hudba\\\xC8"
                        "esk\xE1.ogg.TempPBF"));
    EXPECT_TRUE(
        std::filesystem::exists(dir.Host("\\Hudba\\\xC4\x8C"
                                         "esk\xC3\xA1.ogg.TempPBF")));
}
#endif

}  // namespace
}  // namespace lh
