/*
 * Paints pictures in memory, pixel by pixel, with integer arithmetic on colours written as
 * 0xRRGGBB. DrawBackground creates the image; DrawHeading and DrawButton then blend text and
 * shapes into it, and CropImage copies a rectangle out of one. Blending reads the pixel already
 * there, so the order of calls decides what lies on top, and drawing the same translucent shape
 * twice makes it stronger. Text sizes are found by trying smaller and smaller fonts against the
 * room available, and the callers learn from the returned values whether the text fitted.
 */
#include "build/drawn_pictures.h"

#include <algorithm>

namespace lh::tool {

namespace {

// Taken once on each side of the title; the description is wrapped to three margins less than the
// width, so 600 pixels leave 552 for the title and 528 for the description.
constexpr int kMargin = 24;
constexpr int kTitleTop = 22;
constexpr int kTitlePx = 30;
constexpr int kTitleMinPx = 16;
constexpr int kDescriptionPx = 15;
constexpr int kDescriptionMinPx = 12;
constexpr int kCornerRadius = 7;

constexpr uint32_t kSkyTop = 0x2B4468;
constexpr uint32_t kSkyBottom = 0x0E1726;
constexpr uint32_t kGlow = 0x5A7EAE;
constexpr uint32_t kAccent = 0xE0B04A;
constexpr uint32_t kTitleColour = 0xFFFFFF;
constexpr uint32_t kDescriptionColour = 0xD3DCE8;

// The constants below fill this by position, so the order of the fields matters.
struct TButtonLook {
    uint32_t faceTop, faceBottom, border, text;
    int borderWidth;
};

constexpr TButtonLook kPrimary{0x3E9E4C, 0x1F6A2B, 0x0E3316, 0xFFFFFF, 1};
constexpr TButtonLook kPrimaryLit{0x6CD07A, 0x35A045, 0xFFE08A, 0xFFFFFF, 2};
constexpr TButtonLook kSecondary{0x54647F, 0x2F3A4F, 0x121826, 0xF0F3F8, 1};
constexpr TButtonLook kSecondaryLit{0x8396BC, 0x4F6089, 0xFFE08A, 0xFFFFFF, 2};

// k is 0 for red, 1 for green and 2 for blue: Channel(0x2B4468, 1) is 0x44.
uint32_t Channel(uint32_t colour, int k) { return colour >> (16 - 8 * k) & 0xFF; }

// a + (b - a) * t / 256, per channel.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t t) {
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t ca = Channel(a, k), cb = Channel(b, k);
        const uint32_t c = (ca * (256 - t) + cb * t + 128) >> 8;
        out |= c << (16 - 8 * k);
    }
    return out;
}

// alpha is 0 to 255, and 255 replaces the pixel exactly. Pixels outside the image are dropped, so
// shapes may hang over its edges; the signs are tested before the casts, which would turn negative
// values into huge ones.
void BlendPixel(TRgbImage& image, int x, int y, uint32_t colour, uint32_t alpha) {
    if (x < 0 || y < 0 || static_cast<uint32_t>(x) >= image.width ||
        static_cast<uint32_t>(y) >= image.height || alpha == 0) {
        return;
    }
    const auto ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
    const uint32_t under = image.Get(ux, uy);
    uint32_t out = 0;
    for (int k = 0; k < 3; ++k) {
        const uint32_t c =
            (Channel(colour, k) * alpha + Channel(under, k) * (255 - alpha) + 127) / 255;
        out |= c << (16 - 8 * k);
    }
    image.Set(ux, uy, out);
}

// Rounded down, found one binary digit at a time from the highest power of four. For 10: 16 is too
// large, 4 leaves 6 with r = 4, then 1 leaves 1 with r = 3, the result.
uint32_t SquareRoot(uint64_t v) {
    uint64_t r = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
        if (v >= r + bit) {
            v -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
    }
    return static_cast<uint32_t>(r);
}

// Coverage 0..255 of the pixel (x, y) of a w x h rectangle with corners of
// radius r, from 4 x 4 samples.
uint32_t RoundedCoverage(int x, int y, int w, int h, int r) {
    // Lengths are in eighths of a pixel, which puts the four samples per axis at the odd offsets
    // 1, 3, 5 and 7.
    const int64_t radius = int64_t{r} * 8;
    int inside = 0;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const int64_t sx = int64_t{x} * 8 + int64_t{2} * i + 1;
            const int64_t sy = int64_t{y} * 8 + int64_t{2} * j + 1;
            // How far the sample lies beyond the centre of the nearest corner's arc; zero along
            // the straight parts, so only corners can lose samples. This needs r to be at most
            // half of w and h. With r = 7, pixel (1, 2) has 6 of 16 samples inside and gets 95.
            // With r = 0 every pixel gets 255.
            int64_t dx = 0, dy = 0;
            if (sx < radius) dx = radius - sx;
            if (sx > int64_t{w} * 8 - radius) dx = sx - (int64_t{w} * 8 - radius);
            if (sy < radius) dy = radius - sy;
            if (sy > int64_t{h} * 8 - radius) dy = sy - (int64_t{h} * 8 - radius);
            inside += dx * dx + dy * dy <= radius * radius;
        }
    }
    return static_cast<uint32_t>(inside * 255 / 16);
}

// Fills a rounded rectangle; row gives the colour of each of its rows.
template <typename F>
void FillRounded(TRgbImage& image, const TDrawnRect& r, int radius, F row, uint32_t alpha = 255) {
    for (int y = 0; y < r.height; ++y) {
        const uint32_t colour = row(y);
        for (int x = 0; x < r.width; ++x) {
            const uint32_t coverage = RoundedCoverage(x, y, r.width, r.height, radius);
            BlendPixel(image, r.left + x, r.top + y, colour, (coverage * alpha + 127) / 255);
        }
    }
}

TDrawnRect Inset(const TDrawnRect& r, int by) {
    // A rectangle too small for the inset ends with size 0, for which the fill loops do nothing.
    return {r.left + by, r.top + by, std::max(0, r.width - 2 * by), std::max(0, r.height - 2 * by)};
}

}  // namespace

TRgbImage DrawBackground(uint32_t width, uint32_t height, int footerTop) {
    TRgbImage image;
    image.width = width;
    image.height = height;
    image.rgb.assign(size_t{width} * height * 3, 0);
    // A soft light behind the title: brightest at its centre, gone at
    // radius, falling off with the square of the distance.
    const int64_t cx = width / 2;
    const int64_t cy = int64_t{height} * 22 / 100;
    // At least 1, since it is a divisor below.
    const int64_t radius = std::max<int64_t>(1, int64_t{width} * 60 / 100);
    for (uint32_t y = 0; y < height; ++y) {
        // Reaches exactly 256 in the last row, so the gradient ends on kSkyBottom; a single row
        // would divide by zero.
        const uint32_t sky = Mix(kSkyTop, kSkyBottom, height > 1 ? y * 256 / (height - 1) : 0);
        for (uint32_t x = 0; x < width; ++x) {
            // Stretching the vertical distance by half makes the light an ellipse, reaching two
            // thirds as far up and down as sideways.
            const int64_t dx = int64_t{x} - cx, dy = (int64_t{y} - cy) * 3 / 2;
            const int64_t d = SquareRoot(static_cast<uint64_t>(dx * dx + dy * dy));
            uint32_t colour = sky;
            if (d < radius) {
                // The weight is 150 of 256 at the centre and 37 at half the radius: for radius 360
                // and d = 180, 180 * 180 * 150 / 129600.
                const int64_t near = radius - d;
                colour =
                    Mix(sky, kGlow, static_cast<uint32_t>(near * near * 150 / (radius * radius)));
            }
            image.Set(x, y, colour);
        }
    }
    // A negative footerTop, or one at or below the image's bottom, gives a picture without a
    // footer.
    if (footerTop >= 0 && static_cast<uint32_t>(footerTop) < height) {
        for (uint32_t y = static_cast<uint32_t>(footerTop); y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                BlendPixel(image, static_cast<int>(x), static_cast<int>(y), 0x000000, 70);
            }
        }
        // Runs after the darkening so that the light edge lies on top of it.
        for (uint32_t x = 0; x < width; ++x) {
            BlendPixel(image, static_cast<int>(x), footerTop, 0xFFFFFF, 28);
        }
    }
    return image;
}

namespace {

// Lays out the title and description from top down and, with draw, draws
// them; returns where the block ends.
int LayOutHeading(TRgbImage& image, const std::u32string& title, const std::u32string& description,
                  const TFont& regular, const TFont& bold, int top, int textBottom, bool draw,
                  THeadingFit& fit) {
    const int width = static_cast<int>(image.width);
    int y = top;
    if (!title.empty()) {
        // Stops at kTitleMinPx even if the title is still too wide; it is then drawn over the
        // margins and titleFits is false.
        int px = kTitlePx;
        while (px > kTitleMinPx && bold.Width(title, px) > width - 2 * kMargin) --px;
        fit.titlePx = px;
        fit.titleFits = bold.Width(title, px) <= width - 2 * kMargin;
        const int baseline = y + bold.Ascent(px);
        const int left = (width - bold.Width(title, px)) / 2;
        y = baseline + bold.Descent(px) + 8;
        if (draw) {
            bold.Draw(image, left + 1, baseline + 2, title, px, 0x000000, 110);
            bold.Draw(image, left, baseline, title, px, kTitleColour);
            // A thin line in the accent colour under the title, fading
            // towards both ends.
            const int half =
                std::min(width / 2 - kMargin, std::max(60, bold.Width(title, px) / 2 + 20));
            for (int x = -half; x < half; ++x) {
                // Columns -1 and 0 both count as distance 0, which keeps the two halves symmetric.
                // In a very narrow image half is zero or less and the loop does not run, so the
                // division is never by zero.
                const int distance = x < 0 ? -x - 1 : x;
                const auto alpha = static_cast<uint32_t>(230 - distance * 230 / half);
                BlendPixel(image, width / 2 + x, y, kAccent, alpha);
            }
        }
        y += 14;
    }
    if (!description.empty()) {
        int px = kDescriptionPx;
        std::vector<std::u32string> lines;
        int lineHeight = 0;
        size_t room = 0;
        // Each size wraps the text anew, as smaller letters change both the line breaks and the
        // number of lines that fit. At the smallest size the loop ends regardless, and lines
        // beyond room are left out; fit then shows linesDrawn below descriptionLines.
        for (;; --px) {
            lines = WrapText(regular, description, px, width - 3 * kMargin);
            lineHeight = regular.Ascent(px) + regular.Descent(px) + px / 4;
            room = textBottom > y ? static_cast<size_t>((textBottom - y) / lineHeight) : 0;
            if (lines.size() <= room || px == kDescriptionMinPx) break;
        }
        fit.descriptionLines = lines.size();
        fit.linesDrawn = std::min(lines.size(), room);
        for (size_t i = 0; i < fit.linesDrawn; ++i) {
            if (draw) {
                const int baseline = y + regular.Ascent(px);
                const int left = (width - regular.Width(lines[i], px)) / 2;
                regular.Draw(image, left + 1, baseline + 1, lines[i], px, 0x000000, 90);
                regular.Draw(image, left, baseline, lines[i], px, kDescriptionColour);
            }
            // Advances without draw as well, so that measuring and drawing end at the same height.
            y += lineHeight;
        }
    }
    return y;
}

}  // namespace

THeadingFit DrawHeading(TRgbImage& image, const std::u32string& title,
                        const std::u32string& description, const TFont& regular, const TFont& bold,
                        int textBottom) {
    // The block sits a third of the way down the room it leaves free.
    THeadingFit fit;
    // The first pass only measures. The second starts lower by a third of the free space, which
    // still leaves room for the lines counted here, so it settles on the same font sizes and line
    // breaks.
    const int bottom =
        LayOutHeading(image, title, description, regular, bold, kTitleTop, textBottom, false, fit);
    const int shift = textBottom > bottom ? (textBottom - bottom) / 3 : 0;
    fit = {};
    LayOutHeading(image, title, description, regular, bold, kTitleTop + shift, textBottom, true,
                  fit);
    return fit;
}

bool DrawButton(TRgbImage& image, const TDrawnRect& rect, const std::u32string& label, bool primary,
                bool lit, const TFont& bold) {
    const TButtonLook& look =
        primary ? (lit ? kPrimaryLit : kPrimary) : (lit ? kSecondaryLit : kSecondary);
    // Capped at half of each side, as RoundedCoverage needs.
    const int radius = std::min({kCornerRadius, rect.width / 2, rect.height / 2});
    // The border colour fills the whole button; the smaller face painted over it leaves the border
    // as a ring. Taking the border's width off the radius keeps both arcs around the same centres.
    FillRounded(image, rect, radius, [&](int) { return look.border; });
    const TDrawnRect face = Inset(rect, look.borderWidth);
    const int faceRadius = std::max(0, radius - look.borderWidth);
    FillRounded(image, face, faceRadius, [&](int y) {
        return Mix(look.faceTop, look.faceBottom,
                   face.height > 1 ? static_cast<uint32_t>(y * 256 / (face.height - 1)) : 0);
    });
    // A glossy upper half: the face's light falls from above.
    const TDrawnRect gloss{face.left, face.top, face.width, face.height / 2};
    FillRounded(
        image, gloss, faceRadius, [](int) { return 0xFFFFFFu; }, lit ? 34 : 22);
    // The highlight along the top edge leaves out the rounded corners.
    for (int x = faceRadius; x < face.width - faceRadius; ++x) {
        BlendPixel(image, face.left + x, face.top, 0xFFFFFF, lit ? 120 : 70);
    }

    int px = std::clamp(rect.height * 46 / 100, 10, 22);
    // Five pixels stay free on each side inside the border. The lit border is a pixel thicker, so
    // a label that just fits can come out smaller when lit.
    const int room = rect.width - 2 * look.borderWidth - 10;
    while (px > 9 && bold.Width(label, px) > room) --px;
    const int textWidth = bold.Width(label, px);
    const int left = rect.left + (rect.width - textWidth) / 2;
    // Centres the capitals: with a height of 40 and capitals of 12 the baseline is 26 below the
    // top, leaving 14 above and below.
    const int baseline = rect.top + (rect.height + bold.CapHeight(px)) / 2;
    bold.Draw(image, left, baseline + 1, label, px, 0x000000, lit ? 110 : 140);
    bold.Draw(image, left, baseline, label, px, look.text);
    // False if the label is too wide even at 9 pixels; it has been drawn all the same.
    return textWidth <= room;
}

// Parts of rect outside the image stay black: with left = -2 the first two columns are black and
// the third shows the source's column 0. A negative size gives an empty picture.
TRgbImage CropImage(const TRgbImage& image, const TDrawnRect& rect) {
    TRgbImage out;
    out.width = static_cast<uint32_t>(std::max(0, rect.width));
    out.height = static_cast<uint32_t>(std::max(0, rect.height));
    out.rgb.assign(size_t{out.width} * out.height * 3, 0);
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            const int64_t sx = int64_t{rect.left} + x, sy = int64_t{rect.top} + y;
            if (sx >= 0 && sy >= 0 && sx < image.width && sy < image.height) {
                out.Set(x, y, image.Get(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy)));
            }
        }
    }
    return out;
}

}  // namespace lh::tool
