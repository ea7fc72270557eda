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

TEST(TextCp1250, FaultDescriptions) {
    struct TCase {
        const char* utf8;
        const char* description;
    };
    const TCase cases[] = {
        {"a\xE4\xB8\xAD", "character U+4E2D '\xE4\xB8\xAD' has no Windows-1250 form"},
        {"\xC3\xA6", "character U+00E6 '\xC3\xA6' has no Windows-1250 form"},
        {"\xF0\x9F\x98\x80", "character U+1F600 '\xF0\x9F\x98\x80' has no Windows-1250 form"},
        {"ok\xFF", "malformed UTF-8 (byte 0xFF)"},
        {"\x0A\xC3", "malformed UTF-8 (byte 0xC3)"},
    };
    for (const auto& c : cases) {
        TCodePageFault fault;
        EXPECT_EQ(Utf8ToCp1250(c.utf8, &fault), std::nullopt);
        EXPECT_EQ(DescribeCodePageFault(fault), c.description);
    }
}

TEST(TextCp1250, EscapedFormKeepsEveryUtf16Text) {
    struct TCase {
        std::wstring text;
        std::string escaped;
    };
    const TCase cases[] = {
        {L"", ""},
        {L"C:\\Hry", "C:\\Hry"},
        // Czech letters keep their Windows-1250 bytes.
        {L"Maj\u00E1k P\u0159\u00EDb\u011Bh",
         "Maj\xE1k P\xF8\xED"
         "b\xEC"
         "h"},
        // What the code page lacks is escaped: Japanese, a-with-ring, U+FFFD.
        {L"\u65E5\u672C\\a",
         "\x1B"
         "65E5\x1B"
         "672C\\a"},
        {L"\u00E5\uFFFD",
         "\x1B"
         "00E5\x1B"
         "FFFD"},
        // The undefined bytes are the C1 controls of the same number.
        {L"\u0081\u0098", "\x81\x98"},
        // The escape character itself, and a lone surrogate.
        {L"\x1B\xD800",
         "\x1B"
         "001B\x1B"
         "D800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(Utf16ToCp1250Escaped(c.text), c.escaped);
        EXPECT_EQ(Cp1250EscapedToUtf16(c.escaped), c.text);
    }
    // Every byte but the escape is a character of its own.
    for (int b = 0; b < 256; ++b) {
        if (b == 0x1B) continue;
        const std::string one(1, static_cast<char>(b));
        const auto wide = Cp1250EscapedToUtf16(one);
        ASSERT_TRUE(wide.has_value()) << b;
        EXPECT_EQ(wide->size(), 1u) << b;
        EXPECT_EQ(Utf16ToCp1250Escaped(*wide), one) << b;
    }
    // A character past the Basic Multilingual Plane is its surrogate pair,
    // whichever width wchar_t has.
    const std::wstring emoji = sizeof(wchar_t) == 4 ? std::wstring(1, static_cast<wchar_t>(0x1F600))
                                                    : std::wstring{static_cast<wchar_t>(0xD83D),
                                                                   static_cast<wchar_t>(0xDE00)};
    EXPECT_EQ(Utf16ToCp1250Escaped(emoji),
              "\x1B"
              "D83D\x1B"
              "DE00");
}

TEST(TextCp1250, MalformedEscapesAreRefused) {
    const char* cases[] = {
        "\x1B",  // cut short
        "a\x1B"
        "65E",  // cut short
        "\x1B"
        "65e5",  // lower case: a second spelling
        "\x1B"
        "G000",  // no hex digit
        "\x1B"
        "005C",  // a backslash has its byte
        "\x1B"
        "010D",  // so has c-caron
        "\x1B"
        "0041",  // and A
    };
    for (const char* c : cases) EXPECT_EQ(Cp1250EscapedToUtf16(c), std::nullopt) << c;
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
