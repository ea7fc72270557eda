// The pictures lhpatch draws for a project that brings none of its own: a
// background (a dark blue gradient with a soft light behind the title and a
// footer band behind the buttons), the patch's title and a short description
// drawn into it, and picture buttons that carry their labels, each in its
// normal face (drawn into the background) and its lit face (the picture the
// installer shows under the pointer).
//
// Everything is integer arithmetic on RGB pixels except the glyphs, which
// text_drawing rasterises; the same texts and fonts give the same pixels on
// every machine. Never reads or writes a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build/bitmap_image.h"
#include "build/text_drawing.h"

namespace lh::tool {

struct TDrawnRect {
    int left = 0, top = 0, width = 0, height = 0;
};

// How the title and description came out.
struct THeadingFit {
    int titlePx = 0;              // the size the title was drawn at
    bool titleFits = true;        // false: wider than the window even at the smallest size
    size_t descriptionLines = 0;  // lines the description wraps to
    size_t linesDrawn = 0;        // of them, the lines that fit above textBottom
};

inline constexpr uint32_t kDefaultWindowWidth = 480;
inline constexpr uint32_t kDefaultWindowHeight = 300;

// The background of a window of width x height pixels; footerTop is where
// the band behind the buttons begins (none when it is at or below height).
TRgbImage DrawBackground(uint32_t width, uint32_t height, int footerTop);

// Draws the title (bold, centred, made smaller until it fits the width) and
// below it the description (regular, centred, wrapped), keeping both above
// textBottom. Either text may be empty.
THeadingFit DrawHeading(TRgbImage& image, const std::u32string& title,
                        const std::u32string& description, const TFont& regular, const TFont& bold,
                        int textBottom);

// Draws a button with its label into image at rect: its normal face, or its
// lit one. The primary button (Install) has a colour of its own, so that it
// is the one a player sees first. Returns false when the label does not fit
// the button even at the smallest size (it is drawn anyway, cut).
bool DrawButton(TRgbImage& image, const TDrawnRect& rect, const std::u32string& label, bool primary,
                bool lit, const TFont& bold);

// The part of image under rect; pixels outside image are black.
TRgbImage CropImage(const TRgbImage& image, const TDrawnRect& rect);

}  // namespace lh::tool
