// Text drawn into pictures at build time: TrueType fonts read with
// stb_truetype, lines of text measured, wrapped and blended into an RGB
// picture with anti-aliased edges, and the default fonts (DejaVu Sans and
// DejaVu Sans Bold, Debian's fonts-dejavu-core) found on the system.
//
// Texts are Unicode code points, decoded from the project's UTF-8; a
// character the font has no glyph for is an error, never a blank. The result
// depends only on the font file and the text: the rasteriser's arithmetic is
// IEEE single precision on every build (the Windows build compiles this file
// with SSE2), so lhpatch and lhpatch.exe draw the same pixels. Never writes a
// file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build/bitmap_image.h"

namespace lh::tool {

// The code points of UTF-8 text, or nothing when it is not well-formed.
std::optional<std::u32string> DecodeUtf8(std::string_view text);

// A code point for messages: "U+010C 'Č'".
std::string DescribeCodePoint(char32_t c);

class TFont {
public:
    // Reads a TrueType font (the first of a collection). name is for
    // messages. Throws EImageError when the bytes are no font stb_truetype
    // can use or a table lies outside the file.
    TFont(std::vector<uint8_t> bytes, std::string name);
    ~TFont();
    TFont(TFont&&) noexcept;
    TFont& operator=(TFont&&) noexcept;
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    const std::string& Name() const { return name_; }

    // The first character of text the font has no glyph for (line breaks
    // aside), if any.
    std::optional<char32_t> FindMissing(std::u32string_view text) const;

    // Pixels from the baseline up to the tallest ascender and down to the
    // lowest descender at a font size of px (the height of the font's
    // ascender-to-descender span).
    int Ascent(int px) const;
    int Descent(int px) const;
    // The height of a capital H above the baseline, for centring labels.
    int CapHeight(int px) const;

    // The advance width of one line, in whole pixels (rounded up).
    int Width(std::u32string_view line, int px) const;

    // Blends one line into image with its pen starting at x and its baseline
    // at y; glyphs are clipped to the image. alpha scales the coverage.
    void Draw(TRgbImage& image, int x, int baseline, std::u32string_view line, int px,
              uint32_t colour, uint32_t alpha = 255) const;

private:
    struct TState;
    std::unique_ptr<TState> state_;
    std::string name_;
};

// Breaks text into lines no wider than maxWidth: at line breaks ('\n') and
// between words; a single word wider than maxWidth keeps a line of its own.
std::vector<std::u32string> WrapText(const TFont& font, std::u32string_view text, int px,
                                     int maxWidth);

// The default fonts, DejaVu Sans (bold or regular): looked up in the
// directory that the environment variable LHPATCH_FONTS names, then in
// /usr/share/fonts/truetype/dejavu (Debian's fonts-dejavu-core) and, on
// Windows, in %WINDIR%\Fonts. Throws EImageError naming the file and where
// it was looked for.
TFont LoadDefaultFont(bool bold);

// The file name of a default font, for messages and documentation.
const char* DefaultFontFile(bool bold);

}  // namespace lh::tool
