/*
 * Turns UTF-8 text into antialiased glyphs blended into an RGB image, with stb_truetype reading
 * the outlines. Text is decoded to code points, checked with FindMissing for characters the font
 * lacks, split into lines by WrapText and drawn one line at a time at a baseline the caller picks.
 * Width and Draw add up the same advances and kerning in font units, so a change to one has to be
 * made in the other. Unusable font data ends in EImageError, malformed UTF-8 in an empty optional.
 */
#include "build/text_drawing.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "build/tree_diff.h"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wcast-qual"
#endif
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

// Does no bounds check: the caller makes sure that at + count stays inside bytes. The bytes 01 02
// give 1 * 256 + 2 = 258; more than four would push the first ones out of the result.
uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) v = v << 8 | bytes[at + i];
    return v;
}

// stb_truetype trusts the table directory: every table it looks up must lie
// inside the file, or it reads past the end.
void CheckTables(const std::vector<uint8_t>& bytes, size_t start, const std::string& name) {
    const auto bad = [&](const std::string& what) {
        throw EImageError("'" + name + "' is no TrueType font lhpatch can use: " + what);
    };
    // The first test keeps the subtraction in the second from wrapping. The 12 bytes are the
    // header in front of the table records.
    if (start > bytes.size() || bytes.size() - start < 12) bad("the file is too short");
    const size_t tables = BigEndian(bytes, start + 4, 2);
    // Dividing the room left avoids a product that could overflow: 300 bytes with start 0 leave
    // room for (300 - 12) / 16 = 18 records.
    if ((bytes.size() - start - 12) / 16 < tables) bad("its table directory is cut short");
    for (size_t i = 0; i < tables; ++i) {
        const size_t record = start + 12 + i * 16;
        // Held in 64 bits so that the sum of two 32-bit values cannot wrap past the check. Offsets
        // count from the start of the file, not from start.
        const uint64_t offset = BigEndian(bytes, record + 8, 4);
        const uint64_t length = BigEndian(bytes, record + 12, 4);
        if (offset + length > bytes.size()) bad("a table lies outside the file");
    }
}

// Blends colour into one pixel with coverage 0..255.
void Blend(TRgbImage& image, int x, int y, uint32_t colour, uint32_t coverage) {
    // Clips pixel by pixel, so glyphs may hang over any edge of the image. The sign tests come
    // first because the casts would turn a negative coordinate into a huge one.
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= image.width ||
        static_cast<uint32_t>(y) >= image.height || coverage == 0) {
        return;
    }
    uint8_t* p = image.rgb.data() +
                 (size_t{static_cast<uint32_t>(y)} * image.width + static_cast<uint32_t>(x)) * 3;
    for (int k = 0; k < 3; ++k) {
        const uint32_t src = colour >> (16 - 8 * k) & 0xFF;
        // Adding 127 rounds to nearest: 255 over 0 with coverage 128 gives 32767 / 255 = 128.
        // Coverage 255 gives exactly src; anything above it would wrap 255 - coverage.
        p[k] = static_cast<uint8_t>((src * coverage + p[k] * (255 - coverage) + 127) / 255);
    }
}

}  // namespace

// Strict: one malformed sequence rejects the whole text, while empty text gives an empty string.
// The lead byte sets the length and the top bits, and each continuation byte adds six more: E2 82
// AC starts with 2, becomes 130, then 8364, which is U+20AC. C0 and C1 are refused as leads
// because they could only begin overlong forms.
std::optional<std::u32string> DecodeUtf8(std::string_view text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07u;
        } else {
            return std::nullopt;
        }
        // Must come before the continuation bytes are read, since a sequence may be cut off by the
        // end of the text.
        if (text.size() - i < length) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = c << 6 | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

// For messages: U+00E9 is encoded as C3 A9 and shown between quotes after its number.
std::string DescribeCodePoint(char32_t c) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
    std::string utf8;
    if (c < 0x80) {
        utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
        utf8 += static_cast<char>(0xC0 | c >> 6);
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        utf8 += static_cast<char>(0xE0 | c >> 12);
        utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        utf8 += static_cast<char>(0xF0 | c >> 18);
        utf8 += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        utf8 += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
    // Control characters are given by number alone, so that a line break or an escape never lands
    // in the message.
    if (c < 0x20 || c == 0x7F) return hex;
    return std::string(hex) + " '" + utf8 + "'";
}

// info keeps a pointer into bytes, so bytes must not be changed or reallocated once the font is
// initialised. The state lives on the heap, which keeps that pointer valid when a TFont is moved.
struct TFont::TState {
    std::vector<uint8_t> bytes;
    stbtt_fontinfo info{};
    int ascent = 0, descent = 0;

    // Pixels per font unit, chosen so that ascent minus descent spans px pixels.
    float Scale(int px) const { return stbtt_ScaleForPixelHeight(&info, static_cast<float>(px)); }
    int Glyph(char32_t c) const { return stbtt_FindGlyphIndex(&info, static_cast<int>(c)); }
};

TFont::TFont(std::vector<uint8_t> bytes, std::string name)
    : state_(std::make_unique<TState>()), name_(std::move(name)) {
    // Moved into place before stb_truetype sees the data, because info goes on pointing at it.
    state_->bytes = std::move(bytes);
    const std::vector<uint8_t>& data = state_->bytes;
    // The upper limit is there because stb_truetype works with int offsets.
    if (data.size() < 12 || data.size() > static_cast<size_t>(INT32_MAX)) {
        throw EImageError("'" + name_ + "' is no TrueType font lhpatch can use");
    }
    // Index 0 picks the first font of a collection and gives offset 0 for a plain font file; a
    // negative result means the format was not recognised.
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
    if (offset < 0) throw EImageError("'" + name_ + "' is no TrueType font lhpatch can use");
    CheckTables(data, static_cast<size_t>(offset), name_);
    if (!stbtt_InitFont(&state_->info, data.data(), offset)) {
        throw EImageError("'" + name_ + "' is no TrueType font lhpatch can use");
    }
    int lineGap = 0;
    stbtt_GetFontVMetrics(&state_->info, &state_->ascent, &state_->descent, &lineGap);
    // Scale divides by this height, so zero has to be refused here.
    if (state_->ascent - state_->descent <= 0) {
        throw EImageError("'" + name_ + "' gives its glyphs no height");
    }
}

// Defaulted here rather than where the class is declared, because destroying or replacing state_
// needs the complete TState.
TFont::~TFont() = default;
TFont::TFont(TFont&&) noexcept = default;
TFont& TFont::operator=(TFont&&) noexcept = default;

std::optional<char32_t> TFont::FindMissing(std::u32string_view text) const {
    for (const char32_t c : text) {
        if (c != U'\n' && state_->Glyph(c) == 0) return c;
    }
    return std::nullopt;
}

int TFont::Ascent(int px) const {
    return static_cast<int>(std::lround(static_cast<float>(state_->ascent) * state_->Scale(px)));
}

// Descent is negative in the font's metrics and is returned here as a positive distance below the
// baseline. With ascent 1900, descent -500 and px 24 the scale is 0.01, so Ascent gives 19 and
// Descent 5.
int TFont::Descent(int px) const {
    return static_cast<int>(std::lround(static_cast<float>(-state_->descent) * state_->Scale(px)));
}

int TFont::CapHeight(int px) const {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Without a box for 'H', three quarters of the ascent serves as an estimate.
    if (!stbtt_GetCodepointBox(&state_->info, 'H', &x0, &y0, &x1, &y1)) return Ascent(px) * 3 / 4;
    return static_cast<int>(std::lround(static_cast<float>(y1) * state_->Scale(px)));
}

// Sums advances, not inked pixels, and rounds once at the end, upwards, so that a fraction of a
// pixel still counts against a width limit. An empty line is 0 wide.
int TFont::Width(std::u32string_view line, int px) const {
    const float scale = state_->Scale(px);
    int units = 0;
    int previous = 0;
    for (const char32_t c : line) {
        const int glyph = state_->Glyph(c);
        // previous is 0 at the start of the line and after a missing glyph; neither takes kerning.
        if (previous != 0) units += stbtt_GetGlyphKernAdvance(&state_->info, previous, glyph);
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&state_->info, glyph, &advance, &bearing);
        units += advance;
        previous = glyph;
    }
    return static_cast<int>(std::ceil(static_cast<float>(units) * scale));
}

// alpha scales the glyph's coverage and has to stay within 0..255 for Blend. Line breaks get no
// special treatment, so line should be a single line from WrapText.
void TFont::Draw(TRgbImage& image, int x, int baseline, std::u32string_view line, int px,
                 uint32_t colour, uint32_t alpha) const {
    const float scale = state_->Scale(px);
    // The pen advances in font units, so that rounding never accumulates.
    int units = 0;
    int previous = 0;
    std::vector<uint8_t> coverage;
    for (const char32_t c : line) {
        const int glyph = state_->Glyph(c);
        if (previous != 0) units += stbtt_GetGlyphKernAdvance(&state_->info, previous, glyph);
        const float pen = static_cast<float>(units) * scale;
        // A pen at 12.75 puts the glyph at pixel 12 and has it rasterised 0.75 to the right.
        // floor, unlike truncation, keeps the shift in 0..1 even if kerning makes the pen
        // negative.
        const float whole = std::floor(pen);
        const float shift = pen - whole;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBoxSubpixel(&state_->info, glyph, scale, scale, shift, 0.0f, &x0, &y0,
                                        &x1, &y1);
        const int w = x1 - x0;
        const int h = y1 - y0;
        // A space has an empty box: nothing is drawn, but its advance below still moves the pen.
        if (w > 0 && h > 0) {
            coverage.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
            stbtt_MakeGlyphBitmapSubpixel(&state_->info, coverage.data(), w, h, w, scale, scale,
                                          shift, 0.0f, glyph);
            const int left = x + static_cast<int>(whole) + x0;
            // y0 counts downwards from the baseline and is negative above it: baseline 20 and y0
            // -14 start the glyph at row 6.
            const int top = baseline + y0;
            for (int gy = 0; gy < h; ++gy) {
                for (int gx = 0; gx < w; ++gx) {
                    const uint32_t a = coverage[static_cast<size_t>(gy) * static_cast<size_t>(w) +
                                                static_cast<size_t>(gx)];
                    Blend(image, left + gx, top + gy, colour, (a * alpha + 127) / 255);
                }
            }
        }
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&state_->info, glyph, &advance, &bearing);
        units += advance;
        previous = glyph;
    }
}

// Greedy wrapping: each word joins the current line if the result still fits. Leading and trailing
// spaces are dropped and runs of spaces become one.
std::vector<std::u32string> WrapText(const TFont& font, std::u32string_view text, int px,
                                     int maxWidth) {
    std::vector<std::u32string> lines;
    size_t start = 0;
    // The <= lets the part after a final line break count as well: "a\n" gives "a" and an empty
    // line, and empty text gives one empty line.
    while (start <= text.size()) {
        const size_t end = std::min(text.find(U'\n', start), text.size());
        const std::u32string_view paragraph = text.substr(start, end - start);
        std::u32string line;
        size_t at = 0;
        while (at < paragraph.size()) {
            while (at < paragraph.size() && paragraph[at] == U' ') ++at;
            if (at == paragraph.size()) break;
            const size_t wordEnd = std::min(paragraph.find(U' ', at), paragraph.size());
            const std::u32string_view word = paragraph.substr(at, wordEnd - at);
            // The joined line is measured as a whole, since kerning around the space and rounding
            // make separate widths add up differently.
            std::u32string candidate =
                line.empty() ? std::u32string(word) : line + U" " + std::u32string(word);
            // A word too wide by itself is not broken: it gets its own line, which then exceeds
            // maxWidth.
            if (!line.empty() && font.Width(candidate, px) > maxWidth) {
                lines.push_back(std::move(line));
                line = std::u32string(word);
            } else {
                line = std::move(candidate);
            }
            at = wordEnd;
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

const char* DefaultFontFile(bool bold) { return bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf"; }

// Directories are tried in order, LHPATCH_FONTS first. The first one that holds the file decides:
// if that file cannot be read or used, the call throws instead of trying the next.
TFont LoadDefaultFont(bool bold) {
    std::vector<fs::path> dirs;
    if (const char* own = std::getenv("LHPATCH_FONTS"); own != nullptr && *own != '\0') {
        dirs.emplace_back(own);
    }
    dirs.emplace_back("/usr/share/fonts/truetype/dejavu");
#if defined(_WIN32)
    if (const char* windows = std::getenv("WINDIR"); windows != nullptr && *windows != '\0') {
        dirs.push_back(fs::path(windows) / "Fonts");
    }
#endif
    std::string looked;
    for (const fs::path& dir : dirs) {
        const fs::path file = dir / DefaultFontFile(bold);
        std::error_code ec;
        // With the error_code overload, a directory that cannot be examined counts as not having
        // the font instead of throwing.
        if (fs::is_regular_file(file, ec)) {
            try {
                return TFont(ReadWholeFile(file), file.string());
            } catch (const ETreeError&) {
                // Rethrown as EImageError so that an unreadable font is reported with the same
                // type as a missing or unusable one.
                throw EImageError("cannot read the font '" + file.string() + "'");
            }
        }
        looked += (looked.empty() ? "" : ", ") + dir.string();
    }
    throw EImageError(std::string("the font ") + DefaultFontFile(bold) + " is in none of " +
                      looked +
                      " (Debian: apt install fonts-dejavu-core; or set LHPATCH_FONTS to the "
                      "directory that holds it)");
}

}  // namespace lh::tool
