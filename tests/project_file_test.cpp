// The project file and the HEAD stream written from it: a valid project
// gives the field sequence the installer reads, and each mistake an author
// will make is reported with the line it is on.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/stream.h"
#include "build/bitmap_image.h"
#include "build/head_writer.h"
#include "build/project_file.h"
#include "payload/ext_stream.h"
#include "payload/game_places.h"
#include "payload/head_stream.h"

namespace lh::tool {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// Not quite one colour: the column modulo 7 is mixed in, which gives at most seven colours. That
// is few enough for a palette, and the columns differ, so pixels stored in the wrong place show up
// when the picture is read back.
TRgbImage Solid(uint32_t w, uint32_t h, uint32_t colour) {
    TRgbImage image;
    image.width = w;
    image.height = h;
    image.rgb.assign(size_t{w} * h * 3, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) image.Set(x, y, colour ^ (x % 7));
    }
    return image;
}

// Gives each test a directory of its own with the pictures the project text names. Parse takes the
// project as text, so only the pictures have to exist on disk.
class ProjectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The random part keeps tests that run at the same time out of each other's directories.
        dir_ = fs::temp_directory_path() / ("lh_project_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_ / "pics");
        Write("pics/main.bmp", EncodeBmp(Solid(320, 200, 0x203040)));
        // The only PNG among BMP files, so both formats pass through the project parser.
        Write("pics/install.png", EncodePng(Solid(80, 24, 0xFFCC00)));
        Write("pics/exit.bmp", EncodeBmp(Solid(80, 24, 0xCC0000)));
        Write("pics/info.bmp", EncodeBmp(Solid(80, 24, 0x00CC00)));
        // Starts with the BMP signature but ends after five bytes, so it can be read as a file and
        // fails only when it is decoded.
        Write("pics/broken.bmp", TBytes{'B', 'M', 1, 2, 3});
    }
    void TearDown() override {
        std::error_code ec;
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not fail the test.
        fs::remove_all(dir_, ec);
    }
    void Write(const std::string& name, const TBytes& data) {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
    }
    // "p.toml" is only the name used in messages; dir_ is the base for relative paths.
    TProject Parse(const std::string& text) { return ParseProject(text, "p.toml", dir_); }

    fs::path dir_;
};

// Line numbers matter: the cases below name them.
const std::string kProject =
    "caption = \"\xC4\x8C"
    "e\xC5\xA1tina\"\n"                         // 1  "Čeština"
    "[game]\n"                                  // 2
    "locate = \"registry\"\n"                   // 3
    "registry_key = 'SOFTWARE\\Maker\\Game'\n"  // 4
    "registry_value = \"Path\"\n"               // 5
    "[window]\n"                                // 6
    "picture = \"pics/main.bmp\"\n"             // 7
    "[buttons]\n"                               // 8
    "pictures = true\n"                         // 9
    "transparent = true\n"                      // 10
    "[buttons.install]\n"                       // 11
    "caption = \"&Instalovat\"\n"               // 12
    "rect = [10, 150, 80, 24]\n"                // 13
    "picture = \"pics/install.png\"\n"          // 14
    "[buttons.exit]\n"                          // 15
    "caption = \"&Konec\"\n"                    // 16
    "rect = [230, 150, 80, 24]\n"               // 17
    "picture = \"pics/exit.bmp\"\n"             // 18
    "[buttons.info]\n"                          // 19
    "caption = \"Info\"\n"                      // 20
    "rect = [120, 150, 80, 24]\n"               // 21
    "picture = \"pics/info.bmp\"\n";            // 22

// Changes the first occurrence only, so the searched text must be long enough to hit the intended
// line. A text that is not found throws; otherwise a case could run on the unchanged project and
// test nothing.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("fixture text lacks " + from);
    return text.replace(at, from.size(), to);
}

// Reads the stream back field by field with small readers that share one position, so a field that
// is missing, added or out of order upsets the checks after it.
TEST_F(ProjectFixture, ValidProjectGivesTheHeadFields) {
    const TProject project = Parse(kProject);
    EXPECT_TRUE(project.warnings.empty());
    // The project file is UTF-8, but the caption is kept in Windows-1250: the two-byte Č and š
    // become the single bytes C8 and 9A.
    EXPECT_EQ(project.caption,
              "\xC8"
              "e\x9Atina");
    // Key and value name are joined by a backslash into one path. This is why a value name with a
    // backslash is refused in the tests below: the two could not be split again.
    EXPECT_EQ(project.path, "SOFTWARE\\Maker\\Game\\Path");
    EXPECT_EQ(project.mainPicture.width, 320u);

    const TBytes head = WriteHeadStream(project);
    size_t pos = 0;
    // Advances first and then reads behind the position, low byte first.
    const auto u16 = [&] {
        pos += 2;
        return head[pos - 2] | head[pos - 1] << 8;
    };
    const auto i32 = [&] {
        pos += 4;
        return static_cast<int32_t>(uint32_t{head[pos - 4]} | uint32_t{head[pos - 3]} << 8 |
                                    uint32_t{head[pos - 2]} << 16 | uint32_t{head[pos - 1]} << 24);
    };
    // Strings carry a 16-bit length in front and no terminator. The length has to be read into n
    // before pos is moved, as u16 moves pos too.
    const auto str = [&] {
        const size_t n = static_cast<size_t>(u16());
        pos += n;
        return std::string(head.begin() + static_cast<ptrdiff_t>(pos - n),
                           head.begin() + static_cast<ptrdiff_t>(pos));
    };
    // A picture is stored as its BMP bytes with no length in front, so whoever reads the stream
    // has to work out its size from the BMP headers.
    const auto bmp = [&](const TPicture& p) {
        EXPECT_EQ(TBytes(head.begin() + static_cast<ptrdiff_t>(pos),
                         head.begin() + static_cast<ptrdiff_t>(pos + p.bmp.size())),
                  p.bmp);
        pos += p.bmp.size();
    };
    EXPECT_EQ(u16(), 0);  // registry
    EXPECT_EQ(str(), project.caption);
    bmp(project.mainPicture);
    EXPECT_EQ(str(), project.path);
    EXPECT_EQ(head[pos++], 1);  // Info shown
    EXPECT_EQ(head[pos++], 1);  // picture buttons
    EXPECT_EQ(str(), "&Instalovat");
    EXPECT_EQ(i32(), 10);
    EXPECT_EQ(i32(), 150);
    EXPECT_EQ(i32(), 80);
    EXPECT_EQ(i32(), 24);
    EXPECT_EQ(str(), "&Konec");
    EXPECT_EQ(i32(), 230);
    // Top, width and height of the Exit button are stepped over: the Install button above has
    // already shown their order.
    i32();
    i32();
    i32();
    EXPECT_EQ(str(), "Info");
    EXPECT_EQ(i32(), 120);
    i32();
    i32();
    i32();
    // The pictures come as Info, Install, Exit, whereas the captions and rectangles came as
    // Install, Exit, Info.
    bmp(*project.info->picture);
    bmp(*project.install.picture);
    bmp(*project.exit.picture);
    EXPECT_EQ(head[pos++], 1);  // transparent
    // Nothing may follow the last field.
    EXPECT_EQ(pos, head.size());
}

// The installer's own HEAD reader takes back every field the writer put in.
TEST_F(ProjectFixture, HeadReaderTakesBackEveryField) {
    std::string plain = Replace(kProject, "pictures = true\ntransparent = true\n", "");
    // Cutting from here to the end removes only the Info button, because its table is the last in
    // the text.
    plain = plain.substr(0, plain.find("[buttons.info]"));
    plain = Replace(plain, "picture = \"pics/install.png\"\n", "");
    plain = Replace(plain, "picture = \"pics/exit.bmp\"\n", "");
    // Both shapes of the stream are read: the full one with picture buttons, and the short one
    // that ends after the Exit button's rectangle.
    for (const std::string& text : {kProject, plain}) {
        const TProject project = Parse(text);
        const TBytes bytes = WriteHeadStream(project);
        TMemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        // The write left the position at the end of the stream.
        stream.SetPosition(0);
        const THead head = ReadHead(stream);
        EXPECT_EQ(head.error, "");
        // The reader must stop exactly at the end. Since the pictures have no stored length, a
        // wrongly computed picture size would show here.
        EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size()));
        // Ten fields are common to both forms: the locate mode, caption, main picture, path, two
        // flags, and caption and rectangle of two buttons. Picture buttons add the Info caption
        // and rectangle, three pictures and the transparency flag, which makes sixteen.
        EXPECT_EQ(head.read.size(), project.pictureButtons ? 16u : 10u);
        EXPECT_EQ(head.caption, project.caption);
        EXPECT_EQ(head.path, project.path);
        EXPECT_EQ(head.instCaption, project.install.caption);
        EXPECT_EQ(head.konecRect.left, project.exit.rect.left);
        EXPECT_EQ(head.mainPicture.width, static_cast<int32_t>(project.mainPicture.width));
        // Equal sizes mean that the pixel data was read whole and not cut short.
        EXPECT_EQ(head.mainPicture.bits.size(), head.mainPicture.fullBitsSize);
        // These fields exist only in the long form of the stream.
        if (project.pictureButtons) {
            EXPECT_EQ(head.infoCaption, project.info->caption);
            EXPECT_EQ(head.instPicture.height, 24);
            EXPECT_EQ(head.konecPicture.bits.size(), head.konecPicture.fullBitsSize);
            EXPECT_EQ(head.transparentButtons, 1);
        }
    }
}

// The smallest form of HEAD: no button pictures, no Info button, and a directory to offer in place
// of a registry location.
TEST_F(ProjectFixture, PlainButtonsWithoutInfoAskingForThePath) {
    std::string text = Replace(kProject,
                               "locate = \"registry\"\n"
                               "registry_key = 'SOFTWARE\\Maker\\Game'\n"
                               "registry_value = \"Path\"\n",
                               "locate = \"ask\"\ndefault_dir = 'C:\\Hry\\Hra'\n");
    text = Replace(text, "pictures = true\ntransparent = true\n", "");
    text = text.substr(0, text.find("[buttons.info]"));
    text = Replace(text, "picture = \"pics/install.png\"\n", "");
    text = Replace(text, "picture = \"pics/exit.bmp\"\n", "");
    const TProject project = Parse(text);
    EXPECT_TRUE(project.warnings.empty());
    const TBytes head = WriteHeadStream(project);
    // The first field is 1 for asking and 0 for the registry.
    EXPECT_EQ(head[0], 1);
    // Fields 1 to 10 only: flags, two captions, two rectangles, nothing after.
    const size_t expected = 2 + 2 + project.caption.size() + project.mainPicture.bmp.size() + 2 +
                            project.path.size() + 2 + (2 + 11 + 16) + (2 + 6 + 16);
    // The sum counts 2 bytes for the mode, a 2-byte length for each string, 2 bytes for the two
    // flags, and 16 for each rectangle. The captions "&Instalovat" and "&Konec" have 11 and 6
    // characters. The main picture adds its bare size, having no length in front.
    EXPECT_EQ(head.size(), expected);
}

// Each case makes one mistake in a valid project and expects the message to name the line and the
// key or value at fault.
TEST_F(ProjectFixture, MistakesNameTheirLine) {
    struct TCase {
        const char* what;
        std::string text;
        // Line the message has to start with, or 0 where it names the file without a line.
        int line;
        // Fragment of the message. The TOML syntax case leaves it empty, so there only the line is
        // checked and the wording is left to the TOML parser.
        const char* message;
    };
    const std::vector<TCase> cases = {
        {"TOML syntax", Replace(kProject, "pictures = true", "pictures = "), 9, ""},
        {"missing caption",
         Replace(kProject,
                 "caption = \"\xC4\x8C"
                 "e\xC5\xA1tina\"\n",
                 "\n"),
         0, "missing key 'caption'"},
        {"missing button key", Replace(kProject, "caption = \"&Konec\"\n", ""), 15,
         "missing key 'buttons.exit.caption'"},
        {"missing table", Replace(kProject, "[buttons.exit]", "[buttons.extra]"), 0,
         "missing key 'buttons.exit'"},
        // A near miss is taken for the key meant, and named at its line.
        {"misspelt table", Replace(kProject, "[buttons.exit]", "[buttons.exot]"), 15,
         "missing key 'buttons.exit'; is 'exot' here a typo of 'exit'?"},
        {"misspelt key",
         Replace(kProject, "rect = [230, 150, 80, 24]", "rekt = [230, 150, 80, 24]"), 17,
         "missing key 'buttons.exit.rect'; is 'rekt' here a typo of 'rect'?"},
        {"caption not a string", Replace(kProject, "caption = \"Info\"", "caption = 5"), 20,
         "must be a string"},
        {"flag not a boolean", Replace(kProject, "pictures = true", "pictures = \"yes\""), 9,
         "must be true or false"},
        {"rectangle of three", Replace(kProject, "[10, 150, 80, 24]", "[10, 150, 80]"), 13,
         "[left, top, width, height]"},
        {"rectangle of texts", Replace(kProject, "[10, 150, 80, 24]", "[10, 150, \"80\", 24]"), 13,
         "four whole numbers"},
        {"zero width", Replace(kProject, "[230, 150, 80, 24]", "[230, 150, 0, 24]"), 17,
         "width and height above 0"},
        {"negative left", Replace(kProject, "[230, 150, 80, 24]", "[-5, 150, 80, 24]"), 17,
         "left and top of 0 or more"},
        {"missing picture file", Replace(kProject, "pics/exit.bmp", "pics/gone.bmp"), 18,
         "'pics/gone.bmp' cannot be read"},
        {"broken picture", Replace(kProject, "pics/exit.bmp", "pics/broken.bmp"), 18,
         "picture 'pics/broken.bmp'"},
        {"caption outside Windows-1250", Replace(kProject, "&Konec", "\xE7\xB5\x82\xE4\xBA\x86"),
         16, "U+7D42"},
        {"unknown locate", Replace(kProject, "\"registry\"", "\"regedit\""), 3,
         "one of \"registry\", \"ask\""},
        {"value name with a backslash", Replace(kProject, "\"Path\"", "'In\\Path'"), 5,
         "cannot hold a backslash"},
        {"key with a trailing backslash", Replace(kProject, "Game'", "Game\\'"), 4,
         "without a backslash at either end"},
        {"empty pattern", kProject + "[files]\nexclude = [\"*.bak\", \"\"]\n", 24,
         "'files.exclude': pattern '': an empty pattern"},
        {"patterns not in an array", kProject + "[files]\ninclude = \"Data/\"\n", 24,
         "must be an array of patterns"},
        {"game directory too long", kProject + "[files]\ngame_dir_length = 300\n", 24, "from 3"},
        {"registry place of an unknown root",
         kProject + "[[game.registry]]\nroot = \"HKCR\"\nkey = 'A\\B'\nvalue = \"V\"\n", 24,
         "'game.registry.root' must be one of \"HKLM\", \"HKCU\""},
        {"registry place without a key",
         kProject + "[[game.registry]]\nroot = \"HKLM\"\nvalue = \"V\"\n", 23,
         "missing key 'game.registry.key'"},
        {"registry place key ending in a backslash",
         kProject + "[[game.registry]]\nroot = \"HKLM\"\nkey = 'A\\B\\'\nvalue = \"V\"\n", 25,
         "'game.registry.key' must be a key path"},
        {"registry places not tables",
         Replace(kProject, "registry_value = \"Path\"\n",
                 "registry_value = \"Path\"\nregistry = [\"SOFTWARE\"]\n"),
         6, "must be a list of places"},
        {"ask_when_missing not a flag",
         Replace(kProject, "registry_value = \"Path\"\n",
                 "registry_value = \"Path\"\nask_when_missing = 1\n"),
         6, "'game.ask_when_missing' must be true or false"},
        {"versions not tables", "versions = [\"a\"]\n" + kProject, 1, "'versions' must be tables"},
        {"version without a tree", kProject + "[[versions]]\nname = \"1.0\"\n", 23,
         "missing key 'versions.old'"},
        {"version without a name", kProject + "[[versions]]\nold = \"a\"\n", 23,
         "missing key 'versions.name'"},
        {"version of an empty name", kProject + "[[versions]]\nold = \"a\"\nname = \"\"\n", 25,
         "'versions.name' is empty"},
        {"two versions of one name",
         kProject + "[[versions]]\nold = \"a\"\nname = \"1.0\"\n[[versions]]\nold = \"b\"\n"
                    "name = \"1.0\"\n",
         28, "two versions are named '1.0'"},
    };
    for (const TCase& c : cases) {
        try {
            Parse(c.text);
            // Reached only if Parse did not throw.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const EProjectError& e) {
            const std::string where =
                c.line ? "p.toml:" + std::to_string(c.line) + ": " : std::string("p.toml");
            // rfind from position 0 matches only at the start, so a line number quoted further on
            // in the message does not count.
            EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

// The trees named here are not created by the fixture: parsing resolves the paths but does not
// need the directories to exist.
TEST_F(ProjectFixture, VersionsGiveTheirTreesAndNames) {
    const TProject project =
        Parse(kProject +
              "[[versions]]\nold = \"../hra-1.0\"\nname = \"1.0 CD\"\n"
              "[[versions]]\nold = \"hra-1.1\"\nname = \"1.1 digit\xC3\xA1ln\xC3\xAD\"\n");
    ASSERT_EQ(project.versions.size(), 2u);
    EXPECT_EQ(project.versions[0].name, "1.0 CD");
    EXPECT_EQ(project.versions[1].name, "1.1 digit\xE1ln\xED");  // Windows-1250
    // Relative paths are joined to the project's directory, not to the working directory, and are
    // kept in the order of the file.
    EXPECT_EQ(project.versions[1].old, dir_ / "hra-1.1");
    EXPECT_EQ(project.versions[0].old, dir_ / "../hra-1.0");  // relative to the project
    EXPECT_TRUE(project.warnings.empty());
}

TEST_F(ProjectFixture, FilesTableGivesTheRules) {
    // A key that is not given stays an empty optional, so it can be told from a given length.
    EXPECT_FALSE(Parse(kProject).gameDirLength.has_value());
    const TProject project =
        Parse(kProject +
              "[files]\ninclude = [\"Data/\", \"*.exe\"]\nexclude = ['Data\\Movies\\']\n"
              "game_dir_length = 25\n");
    EXPECT_EQ(project.include, (std::vector<std::string>{"Data/", "*.exe"}));
    // Patterns are kept as the author wrote them, backslashes included. The single quotes make
    // this a TOML literal string, in which a backslash is no escape.
    EXPECT_EQ(project.exclude, (std::vector<std::string>{"Data\\Movies\\"}));
    EXPECT_EQ(project.gameDirLength, 25u);
    EXPECT_TRUE(project.warnings.empty());
}

// Sends the registry places through the writer and back through the installer's own parsers, so
// both sides have to agree on the section's form.
TEST_F(ProjectFixture, RegistryPlacesBecomeTheRegl) {
    // HEAD alone: no EXT section.
    EXPECT_TRUE(WriteProjectSections(Parse(kProject)).empty());

    // The two places also show that a root may be given by its short or its long name, and that an
    // empty value name is allowed; in the registry it stands for the key's default value.
    const TProject project =
        Parse(Replace(kProject, "registry_value = \"Path\"\n",
                      "registry_value = \"Path\"\nask_when_missing = true\n"
                      "default_dir = 'C:\\Hry\\Maj\xC3\xA1k'\n") +
              "[[game.registry]]\nroot = \"HKLM\"\nkey = 'SOFTWARE\\GOG.com\\Games\\1'\n"
              "value = \"path\"\n"
              "[[game.registry]]\nroot = \"HKEY_CURRENT_USER\"\nkey = 'Software\\Valve'\n"
              "value = \"\"\n");
    // The warning is indexed only when the check fails, so an empty list is not accessed.
    EXPECT_TRUE(project.warnings.empty()) << project.warnings[0];
    EXPECT_EQ(project.path, "SOFTWARE\\Maker\\Game\\Path");  // HEAD keeps its location
    const TBytes ext = WriteProjectSections(project);
    const std::vector<TExtSection> sections = ParseExtSections(ext);
    ASSERT_EQ(sections.size(), 1u);
    const TGamePlaces places = ParseGamePlaces(sections[0].body);
    EXPECT_TRUE(places.askWhenMissing);
    // Converted to Windows-1250 like the captions: the UTF-8 pair C3 A1 becomes E1.
    EXPECT_EQ(places.offeredDirectory, "C:\\Hry\\Maj\xE1k");
    ASSERT_EQ(places.places.size(), 2u);
    EXPECT_EQ(places.places[0].root, TRegistryRoot::LocalMachine);
    EXPECT_EQ(places.places[0].keyPath, "SOFTWARE\\GOG.com\\Games\\1");
    EXPECT_EQ(places.places[0].valueName, "path");
    EXPECT_EQ(places.places[1].root, TRegistryRoot::CurrentUser);
    EXPECT_EQ(places.places[1].valueName, "");

    // The choice alone, with no place, is written too.
    const TProject asking = Parse(Replace(kProject, "registry_value = \"Path\"\n",
                                          "registry_value = \"Path\"\nask_when_missing = true\n"));
    const TBytes askExt = WriteProjectSections(asking);
    // Has to stop the test on failure, because the next line takes the first section without
    // checking that there is one.
    ASSERT_FALSE(askExt.empty());
    const TGamePlaces onlyAsk = ParseGamePlaces(ParseExtSections(askExt)[0].body);
    EXPECT_TRUE(onlyAsk.askWhenMissing);
    EXPECT_TRUE(onlyAsk.places.empty());
}

// These texts still give a project: Parse must not throw, and exactly one warning has to come out.
TEST_F(ProjectFixture, DoubtfulThingsAreWarnings) {
    struct TCase {
        const char* what;
        std::string text;
        const char* warning;
    };
    // The Exit button at 300 would end at 380, outside the width of 320. At [40, 160] it covers 40
    // to 120 and shares 40 to 90 with Install; it ends where Info begins at 120, and merely
    // touching is no overlap, so there is still one warning. That one concerns two buttons and
    // carries no line.
    const std::vector<TCase> cases = {
        {"misspelt key", Replace(kProject, "transparent = true", "transparant = true"),
         "p.toml:10: unknown key 'transparant' in [buttons] is ignored (did you mean "
         "'transparent'?)"},
        {"button outside the picture",
         Replace(kProject, "[230, 150, 80, 24]", "[300, 150, 80, 24]"),
         "p.toml:17: the exit button reaches outside the 320 x 200 main picture"},
        {"picture buttons overlapping",
         Replace(kProject, "[230, 150, 80, 24]", "[40, 160, 80, 24]"),
         "p.toml: the Install and Exit picture buttons overlap"},
        {"root key named", Replace(kProject, "'SOFTWARE", "'HKEY_LOCAL_MACHINE\\SOFTWARE"),
         "p.toml:4: 'game.registry_key' should not name the root key"},
        {"root key named in a place",
         kProject + "[[game.registry]]\nroot = \"HKLM\"\nkey = 'HKLM\\A'\nvalue = \"V\"\n",
         "p.toml:25: 'game.registry.key' should not name the root key: it is given by 'root'"},
        {"default directory without asking",
         Replace(kProject, "registry_value = \"Path\"\n",
                 "registry_value = \"Path\"\ndefault_dir = 'C:\\Hra'\n"),
         "p.toml:6: 'game.default_dir' is used only with locate = \"ask\" or ask_when_missing"},
        {"places in the path mode",
         Replace(kProject,
                 "locate = \"registry\"\nregistry_key = 'SOFTWARE\\Maker\\Game'\n"
                 "registry_value = \"Path\"\n",
                 "locate = \"ask\"\nask_when_missing = true\n"),
         "p.toml:4: 'game.ask_when_missing' is used only with locate = \"registry\""},
    };
    for (const TCase& c : cases) {
        const TProject project = Parse(c.text);
        // An assertion that ends the test, since the next line reads the first warning.
        ASSERT_EQ(project.warnings.size(), 1u) << c.what;
        // Only the start is compared, so a warning may say more than the table quotes.
        EXPECT_EQ(project.warnings[0].rfind(c.warning, 0), 0u) << project.warnings[0];
    }
}

// Covers both forms the encoder chooses between: a palette with 8 bits per pixel for few colours
// and 24 bits per pixel for many. The header fields are checked at their fixed offsets, then the
// picture is decoded and compared.
TEST(BitmapImage, EncodesTheFormsTheInstallerReads) {
    struct TCase {
        const char* what;
        TRgbImage image;
        uint16_t bits;
        // Five for the first picture: it is 5 pixels wide, so the column modulo 7 takes five
        // values. A 24-bit picture has no palette.
        uint32_t paletteEntries;
    } cases[] = {
        {"few colours", Solid(5, 3, 0x102030), 8, 5},
        {"many colours", TRgbImage{}, 24, 0},
    };
    cases[1].image.width = 17;
    cases[1].image.height = 20;
    cases[1].image.rgb.assign(17 * 20 * 3, 0);
    // Each of the 340 pixels gets a different colour, more than the 256 a palette of 8-bit indices
    // can hold. The width of 17 makes a row of 51 bytes, which needs padding.
    for (uint32_t i = 0; i < 17 * 20; ++i) cases[1].image.Set(i % 17, i / 17, i * 977);
    for (const TCase& c : cases) {
        const TBytes bmp = EncodeBmp(c.image);
        const auto u32 = [&](size_t at) {
            return uint32_t{bmp[at]} | uint32_t{bmp[at + 1]} << 8 | uint32_t{bmp[at + 2]} << 16 |
                   uint32_t{bmp[at + 3]} << 24;
        };
        EXPECT_EQ(bmp[0], 'B');
        // The size field of the info header, directly behind the 14-byte file header; 40 is the
        // plain BITMAPINFOHEADER.
        EXPECT_EQ(u32(14), 40u) << c.what;
        EXPECT_EQ(bmp[28] | bmp[29] << 8, c.bits) << c.what;
        EXPECT_EQ(u32(30), 0u) << c.what;                // no compression
        EXPECT_EQ(u32(46), c.paletteEntries) << c.what;  // biClrUsed
        // Rows are padded to a multiple of 4 bytes: 5 pixels at 8 bits take 8 bytes, 17 pixels at
        // 24 bits take 52. The pixel data is therefore 8 * 3 = 24 and 52 * 20 = 1040 bytes, and
        // the whole files have 54 + 20 + 24 = 98 and 54 + 1040 = 1094.
        const uint32_t row = (c.image.width * c.bits + 31) / 32 * 4;
        EXPECT_EQ(u32(34), row * c.image.height) << c.what;  // biSizeImage
        // The reader's length: headers, colour table, biSizeImage; nothing after.
        EXPECT_EQ(bmp.size(), 54 + 4 * c.paletteEntries + u32(34)) << c.what;
        // Decoding must undo the palette and the row padding and give back the same pixels.
        const TRgbImage back = DecodeImage(bmp);
        EXPECT_EQ(back.rgb, c.image.rgb) << c.what;
    }
    // A signature with almost nothing behind it must be refused with the image error, not read
    // past its end.
    EXPECT_THROW(DecodeImage(TBytes{'B', 'M', 0}), EImageError);
}

}  // namespace
}  // namespace lh::tool
