// Windows-1250 conversions and the case rule for names.
#include "payload/text_cp1250.h"

#include <gtest/gtest.h>

#include <string>

namespace lh {
namespace {

TEST(TextCp1250, ToUtf8) {
    EXPECT_EQ(Cp1250ToUtf8("abc"), "abc");
    EXPECT_EQ(Cp1250ToUtf8("\x8A\x9A\xC8\xE8\xF8\xD8\xEC\xCC"),
              "\xC5\xA0\xC5\xA1\xC4\x8C\xC4\x8D\xC5\x99\xC5\x98\xC4\x9B\xC4\x9A");
    EXPECT_EQ(Cp1250ToUtf8("\x80\x81"), "\xE2\x82\xAC\xEF\xBF\xBD");
}

TEST(TextCp1250, EveryDefinedByteRoundTripsThroughUtf8AndUtf16) {
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const bool undefined = b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98;
        EXPECT_EQ(Utf8ToCp1250(Cp1250ToUtf8(one)),
                  undefined ? std::nullopt : std::optional<std::string>(one))
            << b;
        EXPECT_EQ(Cp1250ToUtf16(one).size(), 1u);
    }
    EXPECT_EQ(Cp1250ToUtf16("\xE8"), std::wstring(1, wchar_t{0x010D}));
    EXPECT_EQ(Cp1250ToUtf16("\x80"), std::wstring(1, wchar_t{0x20AC}));
}

TEST(TextCp1250, Utf8ThatHasNoWindows1250Form) {
    const char* cases[] = {
        "\xC3",              // cut short
        "\xC4\x41",          // bad continuation byte
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong '/'
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xFF",              // no such lead byte
        "\xE2\x82",          // cut short
        "\xC3\xA6",          // U+00E6 ae: not in the code page
        "\xEF\xBF\xBD",      // U+FFFD stands for no byte
        "\xF0\x9F\x98\x80",  // an emoji
    };
    for (const char* c : cases) EXPECT_EQ(Utf8ToCp1250(c), std::nullopt) << c;
    EXPECT_EQ(Utf8ToCp1250(""), std::string());
    EXPECT_EQ(Utf8ToCp1250("\\Hry\\\xC4\x8C"
                           "esk\xC3\xBD.txt"),
              "\\Hry\\\xC8"
              "esk\xFD.txt");
}

TEST(TextCp1250, CaseRule) {
    EXPECT_TRUE(Cp1250EqualNoCase("Data\\Sound.DAT", "data\\sound.dat"));
    EXPECT_TRUE(
        Cp1250EqualNoCase("\xC8"
                          "ESK\xDD",
                          "\xE8"
                          "esk\xFD"));                                       // Č/č, Ý/ý
    EXPECT_TRUE(Cp1250EqualNoCase("\x8A\x8E\xA5\xAF", "\x9A\x9E\xB9\xBF"));  // Š Ž Ą Ż
    EXPECT_FALSE(Cp1250EqualNoCase("\xD7", "\xF7"));  // × and ÷ are no letters
    EXPECT_FALSE(Cp1250EqualNoCase("a", "ab"));
    EXPECT_EQ(Cp1250ToUpper(0xDF), 0xDF);  // sharp s has no capital here
    EXPECT_EQ(Cp1250ToUpper(0xFF), 0xFF);
    EXPECT_EQ(Cp1250ToUpper('['), '[');
}

}  // namespace
}  // namespace lh
