// Pictures drawn from a project's texts and the window preview: Czech
// letters keep their marks, a drawn project gives a background with labelled
// buttons and lit faces whose corners show the background, its mistakes name
// their line, and the preview paints the client area as the installer does
// (pictures of every uncompressed form, transparency, lit buttons, the
// window's sizes). The preview's match with the real window is checked under
// Wine by the end-to-end run (tests/e2e/run-e2e.sh, the preview cases).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/byte_order.h"
#include "base/stream.h"
#include "build/bitmap_image.h"
#include "build/drawn_pictures.h"
#include "build/head_writer.h"
#include "build/project_file.h"
#include "build/text_drawing.h"
#include "build/tree_diff.h"
#include "build/window_preview.h"
#include "payload/head_stream.h"
#include "temp_dir.h"
#include "tool/tool_main.h"

namespace lh::tool {
namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<uint8_t>;

// The font is loaded on the first call and kept in a function-local static, so the tests that use
// it share one load and the returned reference stays valid. A load that throws leaves the static
// unset, and the next call tries again.
const TFont& Bold() {
    static const TFont font = LoadDefaultFont(true);
    return font;
}

const TFont& Regular() {
    static const TFont font = LoadDefaultFont(false);
    return font;
}

// Pixels take three bytes each, and size_t{w} widens the product before it is multiplied out. The
// zero fill alone would give black; the loop is what applies another colour, written as 0xRRGGBB.
TRgbImage Blank(uint32_t w, uint32_t h, uint32_t colour = 0) {
    TRgbImage image;
    image.width = w;
    image.height = h;
    image.rgb.assign(size_t{w} * h * 3, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) image.Set(x, y, colour);
    }
    return image;
}

// Rows of image that hold any pixel other than black.
std::vector<bool> InkedRows(const TRgbImage& image) {
    // A row's flag, once set, stays set: the || below stops asking for pixels as soon as one in
    // the row was not black.
    std::vector<bool> rows(image.height, false);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) rows[y] = rows[y] || image.Get(x, y) != 0;
    }
    return rows;
}

// Each word brings its own trailing space, six bytes in all, so Words(300) gives 1800 bytes that
// can be wrapped at any word.
std::string Words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "slovo ";
    return text;
}

TEST(TextDrawing, DecodesUtf8AndRefusesMalformedText) {
    // The literals are split before the "e" because a hex escape takes every hex digit that
    // follows; "\x8Ce" in one piece would be read as a single number. The text covers sequences of
    // one, two and four bytes.
    EXPECT_EQ(DecodeUtf8("\xC4\x8C"
                         "e\xC5\xA1tina \xF0\x9F\x8E\xAE"),
              std::u32string(U"\u010Ce\u0161tina \U0001F3AE"));
    // In order: a lead byte with nothing after it, an overlong NUL, an overlong slash, the
    // surrogate U+D800, U+110000 just past the last code point, a continuation byte without a
    // lead, and a lead byte followed by an ordinary character.
    for (const char* bad : {"\xC3", "\xC0\x80", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                            "a\x80", "\xC3\x28"}) {
        EXPECT_FALSE(DecodeUtf8(bad).has_value()) << bad;
    }
    EXPECT_EQ(DescribeCodePoint(U'\u010C'), "U+010C '\xC4\x8C'");
}

TEST(TextDrawing, RefusesFilesThatAreNoFont) {
    // The cut cases need a real font, so this test depends on DejaVu Sans being installed at this
    // path. A TrueType file starts with a 12-byte header and 16-byte table entries: 40 bytes keep
    // the first entry whole and end inside the second.
    const TBytes real = ReadWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const std::vector<std::pair<const char*, TBytes>> cases = {
        {"empty", {}},
        {"text", TBytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}},
        {"cut after the table directory", TBytes(real.begin(), real.begin() + 400)},
        {"cut inside the table directory", TBytes(real.begin(), real.begin() + 40)},
    };
    // The text case has 13 bytes, one more than the header needs, so it has to be refused for what
    // it holds and not only for its length.
    for (const auto& [what, bytes] : cases) {
        EXPECT_THROW(TFont(bytes, "f.ttf"), EImageError) << what;
    }
}

// The marks of Czech letters are drawn: Č and ů reach above the capital C
// and the small u, and a character the font lacks is found before drawing.
TEST(TextDrawing, CzechLettersKeepTheirMarks) {
    const TFont& font = Bold();
    // Each text is drawn white on black at the same place and size, so row numbers of different
    // letters can be compared directly.
    const auto rows = [&](const std::u32string& text) {
        TRgbImage image = Blank(60, 60);
        font.Draw(image, 10, 45, text, 30, 0xFFFFFF);
        return InkedRows(image);
    };
    // An empty drawing gives the row count, 60 here. A marked letter that drew nothing therefore
    // fails the comparisons below, since 60 plus the margin is never less than a row number.
    const auto firstInked = [](const std::vector<bool>& r) {
        for (size_t y = 0; y < r.size(); ++y) {
            if (r[y]) return y;
        }
        return r.size();
    };
    // The margins ask for a real mark and not a rounding difference: the capital must start at
    // least 3 rows higher than its plain letter, the small one at least 5.
    EXPECT_LT(firstInked(rows(U"\u010C")) + 2, firstInked(rows(U"C")));
    EXPECT_LT(firstInked(rows(U"\u016F")) + 4, firstInked(rows(U"u")));
    EXPECT_EQ(font.FindMissing(U"\u010Ce\u0161tina"), std::nullopt);
    // The result is the missing character itself, which lets the caller name it in a message.
    EXPECT_EQ(font.FindMissing(U"Hra \u4E2D"), U'\u4E2D');
    EXPECT_GT(font.Width(U"Instalovat", 20), font.Width(U"Konec", 20));
}

TEST(TextDrawing, WrapsBetweenWordsAndAtLineBreaks) {
    const TFont& font = Regular();
    // Widths are measured with the font under test, so the expected breaks do not depend on its
    // exact metrics.
    const int word = font.Width(U"aaaa", 15);
    struct TCase {
        std::u32string text;
        int width;
        std::vector<std::u32string> lines;
    } const cases[] = {
        {U"aaaa aaaa aaaa", word * 2 + font.Width(U" ", 15), {U"aaaa aaaa", U"aaaa"}},
        {U"aaaa aaaa", 1000, {U"aaaa aaaa"}},
        {U"aaaa\naaaa", 1000, {U"aaaa", U"aaaa"}},
        {U"aaaaaaaaaaaa b", word, {U"aaaaaaaaaaaa", U"b"}},
        {U"  aaaa   aaaa  ", word, {U"aaaa", U"aaaa"}},
    };
    // The first case has room for two words and the space between them, not for a third. A word
    // wider than the limit stays whole on a line of its own, and spaces at the ends or repeated
    // between words leave no trace in the lines.
    for (const TCase& c : cases) EXPECT_EQ(WrapText(font, c.text, 15, c.width), c.lines);
}

// Tests take the example project's text, change one spot in memory with With and parse the result.
// The project.toml on disk stays as written, while files a test adds under root_ can be named from
// the changed text.
class DrawnProjectFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(dir_.Path());
        WriteExampleProject(root_);
        // Binary mode keeps the bytes as they were written, so searches that include line breaks
        // match on every platform.
        std::ifstream in(root_ / "project.toml", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        example_ = text.str();
    }
    // The name p.toml is what the messages show before the line number; files named in the text
    // are looked up from root_.
    TProject Parse(const std::string& text) { return ParseProject(text, "p.toml", root_); }
    // The line of the example on which text begins, for messages.
    int LineOf(const std::string& text) const {
        // Counts in the unchanged example and takes the first occurrence. A test that inserts a
        // line after the found one has to add 1 itself. Text that is absent throws, as npos would
        // otherwise end up in the iterator arithmetic.
        const size_t at = example_.find(text);
        if (at == std::string::npos) throw std::logic_error("the example lacks " + text);
        return 1 + static_cast<int>(std::count(
                       example_.begin(), example_.begin() + static_cast<ptrdiff_t>(at), '\n'));
    }
    // Only the first occurrence is replaced, in a copy, so cases can be built from the same
    // example_ independently of each other. A missing text throws; otherwise a case would quietly
    // test the unchanged example.
    std::string With(const std::string& from, const std::string& to) const {
        std::string text = example_;
        const size_t at = text.find(from);
        if (at == std::string::npos) throw std::logic_error("the example lacks " + from);
        return text.replace(at, from.size(), to);
    }

    test::TTempDir dir_;
    fs::path root_;
    std::string example_;
};

TEST_F(DrawnProjectFixture, ButtonsAreDrawnNormalIntoTheBackgroundAndLitApart) {
    const TProject project = Parse(example_);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(project.warnings.empty()) << project.warnings.front();
    const TRgbImage main = DecodeImage(project.mainPicture.bmp);
    ASSERT_EQ(main.width, 480u);
    ASSERT_EQ(main.height, 300u);
    // The info button is held in an optional, so &* takes the address of the button inside it and
    // lets the three share one loop.
    for (const TProjectButton* button : {&project.install, &project.exit, &*project.info}) {
        // Stops the test here, because the next lines dereference the picture.
        ASSERT_TRUE(button->picture.has_value());
        const TRgbImage lit = DecodeImage(button->picture->bmp);
        // The rectangle is in the main picture's coordinates: pixel (x, y) of the lit face lies
        // over (left + x, top + y) of the background.
        const TRect r = button->rect;
        ASSERT_EQ(lit.width, static_cast<uint32_t>(r.width));
        ASSERT_EQ(lit.height, static_cast<uint32_t>(r.height));
        // Its rounded corners show the background; its face differs from the
        // normal one nearly everywhere.
        for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{0, 0},
                                   {lit.width - 1, 0},
                                   {0, lit.height - 1},
                                   {lit.width - 1, lit.height - 1}}) {
            EXPECT_EQ(lit.Get(x, y),
                      main.Get(static_cast<uint32_t>(r.left) + x, static_cast<uint32_t>(r.top) + y))
                << button->caption;
        }
        // Adding the comparison counts 1 for every pixel that differs.
        size_t differ = 0;
        for (uint32_t y = 0; y < lit.height; ++y) {
            for (uint32_t x = 0; x < lit.width; ++x) {
                differ += lit.Get(x, y) != main.Get(static_cast<uint32_t>(r.left) + x,
                                                    static_cast<uint32_t>(r.top) + y);
            }
        }
        // More than eight tenths must differ. For a button of 124 x 34, which is 4216 pixels, the
        // count has to exceed 3372.
        EXPECT_GT(differ, size_t{lit.width} * lit.height * 8 / 10) << button->caption;
    }
    // The labels are in the pictures: another label changes that button only.
    const TProject other =
        Parse(With("caption = \"&Konec\"", "caption = \"&Zav\xC5\x99\xC3\xADt\""));
    const TRgbImage otherMain = DecodeImage(other.mainPicture.bmp);
    const TRect exit = project.exit.rect;
    for (uint32_t y = 0; y < main.height; ++y) {
        for (uint32_t x = 0; x < main.width; ++x) {
            // The right and bottom edges are exclusive: a button at left 30 with width 124 covers
            // columns 30 to 153.
            const bool inside = x >= static_cast<uint32_t>(exit.left) &&
                                x < static_cast<uint32_t>(exit.left + exit.width) &&
                                y >= static_cast<uint32_t>(exit.top) &&
                                y < static_cast<uint32_t>(exit.top + exit.height);
            if (!inside) {
                // An assertion and not an expectation, so that a shifted picture reports its first
                // wrong pixel instead of thousands.
                ASSERT_EQ(main.Get(x, y), otherMain.Get(x, y)) << x << "," << y;
            }
        }
    }
    // Without these two checks the loop above would also pass if the new caption were ignored and
    // nothing had changed at all.
    EXPECT_NE(other.exit.picture->bmp, project.exit.picture->bmp);
    EXPECT_NE(otherMain.rgb, main.rgb);
    // The same texts give the same bytes.
    EXPECT_EQ(WriteHeadStream(Parse(example_)), WriteHeadStream(project));
}

TEST_F(DrawnProjectFixture, MistakesNameTheirLine) {
    const TBytes garbage(100, 7);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a case below parses a project that names it.
    std::ofstream(root_ / "bad.ttf", std::ios::binary)
        .write(reinterpret_cast<const char*>(garbage.data()), 100);
    const std::string title =
        "title = \"\xC4\x8C"
        "e\xC5\xA1tina pro hru\"";
    // Cases that append a line after this one expect the mistake at LineOf(size) + 1. The label
    // case inserts its line before the rect, so the label takes over the number the rect had.
    const std::string size = "size = [480, 300]";
    struct TCase {
        const char* what;
        std::string text;
        int line;
        const char* message;
    } const cases[] = {
        {"a character the font lacks", With(title, "title = \"Hra \xE4\xB8\xAD\""), LineOf(title),
         "has no glyph for U+4E2D"},
        {"a size of nothing", With(size, "size = [0, 300]"), LineOf(size),
         "'window.size' must be [width, height]"},
        {"a size of three", With(size, "size = [1, 2, 3]"), LineOf(size), "[width, height]"},
        {"a missing font", With(size, size + "\nfont = \"gone.ttf\""), LineOf(size) + 1,
         "font 'gone.ttf' cannot be read"},
        {"a file that is no font", With(size, size + "\nbold_font = \"bad.ttf\""), LineOf(size) + 1,
         "no TrueType font"},
        {"a label that is no text", With("rect = [30,", "label = 3\nrect = [30,"),
         LineOf("rect = [30,"), "'buttons.install.label' must be a string"},
    };
    // The cases run on after a failure: an accepted project is recorded by ADD_FAILURE and the
    // loop continues. An exception of another type is not caught here and ends the test as failed.
    for (const TCase& c : cases) {
        try {
            Parse(c.text);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const EProjectError& e) {
            const std::string where = "p.toml:" + std::to_string(c.line) + ": ";
            // rfind with position 0 tests only the start of the string, so the message must begin
            // with the file and line, not merely contain them.
            EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << c.what << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
}

TEST_F(DrawnProjectFixture, DoubtfulThingsAreWarnings) {
    // The picture has the size of the example's window, so the buttons keep their places on it
    // when it replaces the drawn background.
    const TBytes picture = EncodeBmp(Blank(480, 300, 0x102030));
    std::ofstream(root_ / "back.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()),
               static_cast<std::streamsize>(picture.size()));
    const std::string size = "size = [480, 300]";
    // The replacement puts a new string after the equals sign and ends in #, which turns the old
    // value on the same line into a TOML comment.
    const std::string description = "description = ";
    const std::string install = "rect = [30, 248, 124, 34]";
    struct TCase {
        const char* what;
        std::string text;
        std::string warning;
    } const cases[] = {
        {"a size beside a picture", With(size, size + "\npicture = \"back.bmp\""),
         "p.toml:" + std::to_string(LineOf(size)) + ": 'window.size' is used only without"},
        {"a description too long", With(description, description + "\"" + Words(300) + "\" #"),
         "p.toml:" + std::to_string(LineOf(description)) + ": 'window.description' takes"},
        {"a label too wide", With(install, install + "\nlabel = \"Instalovat ted hned a rychle\""),
         "p.toml:" + std::to_string(LineOf(install) + 1) + ": the label of 'buttons.install'"},
        {"a label of a button with a picture file",
         With(install, install + "\nlabel = \"Go\"\npicture = \"back.bmp\""),
         "p.toml:" + std::to_string(LineOf(install) + 1) +
             ": 'buttons.install.label' is used only"},
    };
    for (const TCase& c : cases) {
        const TProject project = Parse(c.text);
        // Needed before warnings[0] is read below. Only the first warning is compared, and only
        // its beginning, so a case may cause further ones.
        ASSERT_FALSE(project.warnings.empty()) << c.what;
        EXPECT_EQ(project.warnings[0].rfind(c.warning, 0), 0u)
            << c.what << ": " << project.warnings[0];
    }
}

// A HEAD with the fields a window needs, its pictures given.
THead HeadOf(const TProject& project) {
    // Going through the written stream means the preview gets its fields as ReadHead delivers
    // them, not straight from the project. The position goes back to 0 after writing because
    // reading has to start at the first byte.
    const TBytes bytes = WriteHeadStream(project);
    TMemoryStream stream;
    stream.Write(bytes.data(), bytes.size());
    stream.SetPosition(0);
    return ReadHead(stream);
}

// Writes small pictures with known colours and builds projects around them, so a test can compute
// the expected colour of any client pixel and compare the preview exactly.
class PreviewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(dir_.Path());
        Put("main.bmp", EncodeBmp(Stripes(320, 200)));
        // The lit pictures: a key colour in their bottom-left pixel and
        // their left column, the rest a colour of their own.
        Put("install.bmp", EncodeBmp(Keyed(80, 24, 0xE02020)));
        Put("exit.bmp", EncodeBmp(Keyed(80, 24, 0xE0E020)));
    }
    // The file is closed when the statement ends, so it can be read as soon as Put returns.
    void Put(const std::string& name, const TBytes& bytes) {
        std::ofstream(root_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    static TRgbImage Stripes(uint32_t w, uint32_t h) {
        TRgbImage image = Blank(w, h);
        for (uint32_t y = 0; y < h; ++y) {
            // A grey that differs between any two neighbours, by 7 sideways and 3 downwards modulo
            // 256, so a picture placed one pixel off is noticed. At (10, 5) it is 70 + 15 = 85,
            // giving 0x555555.
            for (uint32_t x = 0; x < w; ++x) image.Set(x, y, (x * 7 + y * 3) % 256 * 0x010101u);
        }
        return image;
    }
    static TRgbImage Keyed(uint32_t w, uint32_t h, uint32_t colour) {
        TRgbImage image = Blank(w, h, colour);
        // Done after the fill, over the full height, so the bottom-left pixel that supplies the
        // key colour has it too.
        for (uint32_t y = 0; y < h; ++y) image.Set(0, y, 0xFF00FF);
        return image;
    }
    // Without pictures the buttons are push buttons, and the transparent argument then has no
    // effect because the setting is left out of the text.
    TProject Parse(bool transparent, bool pictures = true) {
        const std::string text =
            std::string(
                "caption = \"Okno\"\n[game]\nlocate = \"ask\"\n[window]\n"
                "picture = \"main.bmp\"\n[buttons]\npictures = ") +
            (pictures ? "true" : "false") +
            (pictures && transparent ? "\ntransparent = true" : "") +
            "\n[buttons.install]\ncaption = \"&Instalovat\"\nrect = [10, 150, 80, 24]\n" +
            (pictures ? "picture = \"install.bmp\"\n" : "") +
            "[buttons.exit]\ncaption = \"&Konec\"\nrect = [230, 150, 80, 24]\n" +
            (pictures ? "picture = \"exit.bmp\"\n" : "");
        return ParseProject(text, "p.toml", root_);
    }

    test::TTempDir dir_;
    fs::path root_;
};

TEST_F(PreviewFixture, ClientAreaIsTheMainPictureWithTheLitButtonOverIt) {
    const TRgbImage main = Stripes(320, 200);
    for (const bool transparent : {false, true}) {
        const TWindowPreview preview =
            DrawMainWindow(HeadOf(Parse(transparent)), TLitButton::Install, Regular(), Bold());
        // The window is the picture plus 4 x 24; the classic frame and
        // caption bar take 6 x 25 of it.
        ASSERT_EQ(preview.window.width, 324u);
        ASSERT_EQ(preview.window.height, 224u);
        // 324 - 6 = 318 and 224 - 25 = 199, so the last two columns and the last row of the 320 x
        // 200 picture are not visible.
        EXPECT_EQ(preview.clientWidth, 318);
        EXPECT_EQ(preview.clientHeight, 199);
        // The frame is 3 pixels on every side and the rest of the top is the caption bar: 3 + 318
        // + 3 = 324 across, 22 + 199 + 3 = 224 down.
        EXPECT_EQ(preview.clientLeft, 3);
        EXPECT_EQ(preview.clientTop, 22);
        for (int y = 0; y < preview.clientHeight; ++y) {
            for (int x = 0; x < preview.clientWidth; ++x) {
                const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
                uint32_t want = main.Get(ux, uy);
                // The install button's rectangle, columns 10 to 89 and rows 150 to 173. Its first
                // column holds the key colour: transparent, the stripes show through there;
                // otherwise the key colour itself is painted.
                if (x >= 10 && x < 90 && y >= 150 && y < 174) {
                    want = x == 10 ? (transparent ? want : 0xFF00FF) : 0xE02020;
                }
                ASSERT_EQ(preview.window.Get(ux + 3, uy + 22), want)
                    << x << "," << y << (transparent ? " transparent" : "");
            }
        }
    }
    // The loop lights only the install button; this shows that the exit button's picture is
    // painted as well.
    EXPECT_NE(DrawMainWindow(HeadOf(Parse(false)), TLitButton::Exit, Regular(), Bold()).window.rgb,
              DrawMainWindow(HeadOf(Parse(false)), TLitButton::None, Regular(), Bold()).window.rgb);
}

TEST_F(PreviewFixture, LitButtonsTheWindowDoesNotHaveAreRefused) {
    // Two reasons for refusal: first the project has buttons without pictures, so there is no lit
    // face to show; then it has pictures but no info button.
    EXPECT_THROW(
        DrawMainWindow(HeadOf(Parse(false, false)), TLitButton::Install, Regular(), Bold()),
        EImageError);
    EXPECT_THROW(DrawMainWindow(HeadOf(Parse(false)), TLitButton::Info, Regular(), Bold()),
                 EImageError);
    // Push buttons are drawn where HEAD puts them, over the picture.
    const TWindowPreview push =
        DrawMainWindow(HeadOf(Parse(false, false)), TLitButton::None, Regular(), Bold());
    // Client pixel (50, 160) lies inside the install button. The stripes have (350 + 480) % 256 =
    // 62 there, the grey 0x3E3E3E, which a button drawn on top must replace.
    EXPECT_NE(push.window.Get(3 + 50, 22 + 160), Stripes(320, 200).Get(50, 160));
}

// One picture field as a DIB: an info header, masks or a colour table,
// pixel rows of the given bytes.
THeadPicture Dib(uint16_t bits, int32_t width, int32_t height, const std::vector<uint32_t>& table,
                 TBytes pixels, uint32_t compression = 0) {
    // The values are stored twice, in the fields and in the header bytes of info. A test that
    // later changes a field leaves the header bytes as they were built here.
    THeadPicture p;
    p.width = width;
    p.height = height;
    p.bitCount = bits;
    p.compression = compression;
    // The 40 bytes of a BITMAPINFOHEADER, zeroed by the resize; only the members that matter are
    // then stored at their offsets, little-endian.
    p.info.resize(40);
    StoreU32(p.info.data(), 40);
    StoreU32(p.info.data() + 4, static_cast<uint32_t>(width));
    StoreU32(p.info.data() + 8, static_cast<uint32_t>(height));
    StoreU16(p.info.data() + 12, 1);
    StoreU16(p.info.data() + 14, bits);
    StoreU32(p.info.data() + 16, compression);
    // The number of colours is stored only for forms with a colour table. For 16 bits the table
    // holds channel masks, which are not counted as colours.
    if (bits <= 8) StoreU32(p.info.data() + 32, static_cast<uint32_t>(table.size()));
    for (const uint32_t t : table) {
        const size_t at = p.info.size();
        // The resize may move the buffer, so data() is asked again afterwards and no pointer is
        // kept across it.
        p.info.resize(at + 4);
        StoreU32(p.info.data() + at, t);  // masks, or B, G, R, 0
    }
    // Rows are rounded up to whole 32-bit units: 2 pixels of 24 bits are 48 bits, (48 + 31) / 32 =
    // 2 units, so 8 bytes.
    const uint64_t row = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    // Computed from the dimensions and not from the bytes given, so a case can hold fewer bytes
    // than it declares: the one with rows cut short declares 16 and holds 3. A negative height
    // counts by its absolute value.
    p.fullBitsSize = row * static_cast<uint64_t>(height < 0 ? -height : height);
    p.bits = std::move(pixels);
    return p;
}

TEST(WindowPreview, DecodesEveryUncompressedPictureForm) {
    // Two pixels side by side, 0x102030 and 0xC0FF08 mostly, in each form;
    // rows are padded to 4 bytes. The picture is two rows high: the first
    // row held, the one the test looks at, has the two colours.
    struct TCase {
        const char* what;
        THeadPicture picture;
        // Traces of the packed forms: 0x40 is 01 in its top two bits, index 0 left and 1 right;
        // 0x12 has the left index in the high half. In 5-6-5 the bytes E0 07 make 0x07E0, all
        // green, and 00 F8 make 0xF800, all red. An index past the table and pixels that are not
        // held both come out black.
        uint32_t left, right;
    } const cases[] = {
        {"1 bit", Dib(1, 2, 2, {0x102030, 0xC0FF08}, {0x40, 0, 0, 0, 0, 0, 0, 0}), 0x102030,
         0xC0FF08},
        {"4 bits", Dib(4, 2, 2, {0, 0x102030, 0xC0FF08}, {0x12, 0, 0, 0, 0, 0, 0, 0}), 0x102030,
         0xC0FF08},
        {"8 bits", Dib(8, 2, 2, {0, 0x102030, 0xC0FF08}, {1, 2, 0, 0, 0, 0, 0, 0}), 0x102030,
         0xC0FF08},
        {"an index past the table", Dib(8, 2, 2, {0x102030}, {0, 9, 0, 0, 0, 0, 0, 0}), 0x102030,
         0},
        {"24 bits",
         Dib(24, 2, 2, {}, {0x30, 0x20, 0x10, 0x08, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         0x102030, 0xC0FF08},
        {"32 bits",
         Dib(32, 2, 2, {}, {0x30, 0x20, 0x10, 0, 0x08, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         0x102030, 0xC0FF08},
        // 5-5-5: 0x7FFF is white; 0x001F full blue, widened by repeating bits.
        {"16 bits", Dib(16, 2, 2, {}, {0xFF, 0x7F, 0x1F, 0x00, 0, 0, 0, 0}), 0xFFFFFF, 0x0000FF},
        {"16 bits 5-6-5",
         Dib(16, 2, 2, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0x00, 0xF8, 0, 0, 0, 0}, 3), 0x00FF00,
         0xFF0000},
        {"rows cut short", Dib(24, 2, 2, {}, {0x30, 0x20, 0x10}), 0x102030, 0},
    };
    for (const TCase& c : cases) {
        THead head;
        // Only this field is marked as present, so the window has the picture and nothing over it.
        head.read = {THeadField::MainPicture};
        head.mainPicture = c.picture;
        TWindowPreview preview = DrawMainWindow(head, TLitButton::None, Regular(), Bold());
        // A picture of 2 x 2 gives the smallest window the system makes.
        ASSERT_EQ(preview.window.width, static_cast<uint32_t>(kMinOuterWidth)) << c.what;
        // By the sums for a larger picture this would be 2 + 24 - 25 = 1 row; the smallest window
        // leaves 2, so both rows of the picture can be checked.
        ASSERT_EQ(preview.clientHeight, 2) << c.what;
        // Bottom-up: the first row of pixels is the bottom one.
        EXPECT_EQ(preview.window.Get(3, 23), c.left) << c.what;
        // With the client area at (3, 22), window pixel (4, 23) is the second column of the second
        // row.
        EXPECT_EQ(preview.window.Get(4, 23), c.right) << c.what;
        EXPECT_EQ(preview.window.Get(5, 23), 0u) << c.what;  // black beside the picture

        // Only the field changes, the header bytes in info still say 2; the direction of the rows
        // has to follow the field.
        head.mainPicture.height = -2;  // top-down: the first row is the top one
        preview = DrawMainWindow(head, TLitButton::None, Regular(), Bold());
        EXPECT_EQ(preview.window.Get(3, 22), c.left) << c.what;
        EXPECT_EQ(preview.window.Get(4, 22), c.right) << c.what;
    }
    THead head;
    head.read = {THeadField::MainPicture};
    head.mainPicture = Dib(8, 2, 2, {0}, {});
    head.mainPicture.compression = 1;  // run-length
    // The 8 bytes Dib computed are the size of uncompressed rows, which says nothing about
    // run-length data.
    head.mainPicture.fullBitsSize = 0;
    EXPECT_THROW(DrawMainWindow(head, TLitButton::None, Regular(), Bold()), EImageError);
    // 1 bit a pixel: 16 MB of pixels the installer takes, 128 million pixels.
    head.mainPicture = Dib(1, 32000, 4000, {0, 0xFFFFFF}, {});
    // No pixels are held here, and the case with rows cut short shows that missing bytes alone are
    // accepted, so the refusal has to come from the dimensions. At three bytes a pixel the decoded
    // picture would take 384 million bytes.
    EXPECT_THROW(DrawMainWindow(head, TLitButton::None, Regular(), Bold()), EImageError);
}

TEST(PreviewCommand, WritesThePngOrSaysWhyNot) {
    test::TTempDir dir;
    const fs::path root(dir.Path());
    WriteExampleProject(root / "proj");
    const std::string project = (root / "proj" / "project.toml").string();
    // Runs the tool in this process. The arguments come by value, and the program name is inserted
    // before any c_str() is taken, because argv points into those strings and a later change to
    // the vector could leave it dangling.
    const auto run = [](std::vector<std::string> args, std::string& err) {
        args.insert(args.begin(), "lhpatch");
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::ostringstream out, errors;
        const int code = RunTool(static_cast<int>(argv.size()), argv.data(), out, errors);
        // Replaces the text of the previous run, so each check sees the errors of its own call
        // only.
        err = errors.str();
        return code;
    };
    std::string err;
    const std::string png = (root / "window.png").string();
    ASSERT_EQ(run({"preview", project, "-o", png, "--lit", "install"}, err), kExitOk) << err;
    const TRgbImage written = DecodeImage(ReadWholeFile(png));
    // The example's 480 x 300 picture plus 4 and 24 for the frame, as in the fixture above.
    EXPECT_EQ(written.width, 484u);
    EXPECT_EQ(written.height, 324u);
    // The temporary name beside the output must be gone after success.
    EXPECT_FALSE(fs::exists(png + ".lhpatch-tmp"));

    struct TCase {
        const char* what;
        std::vector<std::string> args;
        int code;
        const char* message;
    } const cases[] = {
        {"no such input",
         {"preview", (root / "gone.toml").string(), "-o", png},
         kExitFailure,
         "no such file"},
        {"a directory as output",
         {"preview", project, "-o", root.string()},
         kExitUsage,
         "is a directory"},
        {"an unknown button", {"preview", project, "-o", png, "--lit", "help"}, kExitUsage, "help"},
    };
    for (const TCase& c : cases) {
        // The exit code separates a failure while working, such as an input that does not exist,
        // from a command line that is wrong in itself. err is filled by the call before it is
        // streamed into the message.
        EXPECT_EQ(run(c.args, err), c.code) << c.what << ": " << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
}

}  // namespace
}  // namespace lh::tool
