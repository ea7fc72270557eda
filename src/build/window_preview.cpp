/*
 * Paints the installer's main window into an RGB image from the fields of a HEAD, without using
 * Windows. DrawMainWindow starts from the design's pictures and buttons, applies the HEAD's fields
 * in the order they were read, works out the client size, and then paints from back to front:
 * frame, caption bar, pictures, push buttons. Pictures are decoded from DIB form first, since the
 * size of the main one decides the size of the window. Where the result needs explaining a note is
 * added; a picture the preview cannot draw, or a lit button the window does not have, raises
 * EImageError.
 */
#include "build/window_preview.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/byte_order.h"
#include "payload/text_cp1250.h"

namespace lh::tool {

namespace {

// The main window's design: its client size and where its pictures and push
// buttons lie before HEAD moves them.
constexpr int kDesignClientWidth = 211;
// The design's client size is used only when the HEAD has an error; otherwise the main picture
// decides.
constexpr int kDesignClientHeight = 181;
constexpr uint64_t kMaxPictureBytes = 64u << 20;  // larger pictures the installer leaves out
// A 1-bit picture within that limit could still hold half a billion pixels,
// more than a display bitmap of the installer would take.
constexpr uint64_t kMaxPreviewPixels = 64u << 20;
constexpr uint32_t kBiRgb = 0;
// Pixels are uncompressed here too, but masks say which bits hold red, green and blue.
constexpr uint32_t kBiBitFields = 3;

// The classic look's colours as Wine paints them.
constexpr uint32_t kFrameOuterLight = 0xE3E3E3;
// Colours are 0xRRGGBB throughout.
constexpr uint32_t kFrameOuterDark = 0x6A6A6A;
constexpr uint32_t kFrameLight = 0xFFFFFF;
constexpr uint32_t kFrameDark = 0xA6A6A6;
constexpr uint32_t kFrameFace = 0xF5F5F5;
constexpr uint32_t kCaptionColour = 0x3296FA;
constexpr uint32_t kCaptionText = 0x000000;
constexpr uint32_t kButtonFace = 0xF0F0F0;
constexpr uint32_t kButtonText = 0x000000;

// A picture control, placed relative to the client area. Width and height stay those of the design
// until a picture is loaded, and the window is sized from them even when the main picture has no
// bitmap. The key colour matters only while transparent is set.
struct TPictureState {
    int left = 0, top = 0, width = 0, height = 0;
    bool visible = false;
    bool transparent = false;
    std::optional<TRgbImage> bitmap;
    uint32_t key = 0;  // the bottom-left pixel
};

// The bitmap stays empty, so even a visible control draws nothing until Load gives it one.
TPictureState Design(int left, int top, int width, int height, bool visible) {
    TPictureState state;
    state.left = left;
    state.top = top;
    state.width = width;
    state.height = height;
    state.visible = visible;
    return state;
}

// Position and size are relative to the client area; DrawPushButton adds the place of that area in
// the window.
struct TPushButton {
    int left, top, width, height;
    std::string caption;  // Windows-1250
    bool visible = true;
};

// Cuts the bits under the mask out of a pixel and scales them to 0..255. With mask 0x7C00 and
// value 0x4000 the field is 16 in 5 bits; repeated it is 16 * 32 + 16 = 528 in 10 bits, and
// dropping the lowest 2 gives 132. A full field of 31 gives 255.
uint32_t Expand(uint32_t value, uint32_t mask) {
    // Without this an empty mask would keep the search for its lowest bit from ending properly.
    if (mask == 0) return 0;
    int shift = 0;
    while ((mask >> shift & 1) == 0) ++shift;
    // The run of set bits is measured up to bit 31, as shifting a 32-bit value by 32 is undefined.
    int bits = 0;
    while (shift + bits < 32 && (mask >> (shift + bits) & 1) != 0) ++bits;
    uint32_t v = (value & mask) >> shift;
    // A wider field keeps its top 8 bits: one of 10 bits is shifted down by 2.
    if (bits >= 8) return v >> (bits - 8);
    // Fewer than 8 bits: repeat them, as Windows widens 5 and 6 bits.
    uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
        out = out << bits | v;
        filled += bits;
    }
    return out >> (filled - 8);
}

// The picture as the installer's bitmap holds it after drawing the DIB onto
// black, top row first; nothing when the installer leaves the picture out.
std::optional<TRgbImage> DecodeDib(const THeadPicture& picture, std::vector<std::string>& notes,
                                   const char* what) {
    if (picture.Empty() || picture.width <= 0 || picture.height == 0) return std::nullopt;
    const int width = picture.width;
    // INT32_MIN has no positive counterpart, so abs would overflow; it becomes 0 here, which the
    // next check turns away.
    const int height = picture.height == INT32_MIN ? 0 : std::abs(picture.height);
    if (width > 32767 || height == 0 || height > 32767 || picture.fullBitsSize > kMaxPictureBytes) {
        notes.push_back(std::string("the ") + what +
                        " picture is too large for the installer, which leaves it out");
        return std::nullopt;
    }
    // A small byte count does not mean few pixels: 20000 x 20000 at 1 bit is 50 million bytes,
    // within the byte limit, but 400 million pixels. The check comes before the image is allocated
    // at 3 bytes a pixel.
    if (uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) >
        kMaxPreviewPixels) {
        throw EImageError(std::string("the ") + what + " picture is " + std::to_string(width) +
                          " x " + std::to_string(height) +
                          " pixels; the preview draws pictures of up to 64 million pixels");
    }
    // A core header has no compression field, so a size of 0 does not mark its pixels as packed.
    if (picture.fullBitsSize == 0 && !picture.core) {
        throw EImageError(std::string("the ") + what +
                          " picture is compressed (run-length or other packed pixels); the "
                          "preview draws only uncompressed ones");
    }
    TRgbImage image;
    image.width = static_cast<uint32_t>(width);
    image.height = static_cast<uint32_t>(height);
    // The image starts black, which is what the early return for an undrawable depth hands back.
    image.rgb.assign(size_t{image.width} * image.height * 3, 0);

    const uint8_t* info = picture.info.data();
    const uint16_t bits = picture.bitCount;
    const uint32_t headerSize = LoadU32(info);
    const bool bitFields = !picture.core && picture.compression == kBiBitFields;
    if (!picture.core && picture.compression != kBiRgb && !bitFields) {
        throw EImageError(std::string("the ") + what + " picture has compression " +
                          std::to_string(picture.compression) +
                          "; the preview draws only uncompressed ones");
    }
    const bool known =
        bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    // The black image keeps the picture's width and height, so the window is still sized for it.
    // Returning nothing would leave the design's size in place.
    if (!known || (bitFields && bits != 16 && bits != 32)) {
        notes.push_back(std::string("the ") + what + " picture has " + std::to_string(bits) +
                        " bits a pixel, which Windows does not draw: it shows black");
        return image;
    }
    // Colour masks: in the header from version 4 on, else right behind it.
    uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    // The defaults are 5 bits a colour for 16-bit pixels and 8 bits for 32-bit ones. Pixels of 24
    // bits or fewer than 16 do not use masks.
    if (bits == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0x00FF00;
        masks[2] = 0x0000FF;
    }
    size_t tableAt = headerSize;
    if (bitFields) {
        // Byte 40 serves both layouts: it is the first byte behind a 40-byte header and lies
        // inside a longer one.
        const size_t maskAt = 40;
        // When the header data ends too early for three masks, the defaults stay.
        if (picture.info.size() >= maskAt + 12) {
            for (size_t i = 0; i < 3; ++i) masks[i] = LoadU32(info + maskAt + 4 * i);
        }
        if (headerSize == 40) tableAt += 12;
    }
    // A core palette entry is blue, green, red; the other headers add a fourth byte, which is
    // ignored.
    const size_t entry = picture.core ? 3 : 4;
    std::vector<uint32_t> palette;
    // The palette is whatever entries fit in the header data, which may be fewer than the depth
    // can address; an index past its end is drawn black below.
    for (size_t at = tableAt; bits <= 8 && at + entry <= picture.info.size(); at += entry) {
        palette.push_back(uint32_t{info[at + 2]} << 16 | uint32_t{info[at + 1]} << 8 | info[at]);
    }

    // Rows are padded to whole groups of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
    // 32 = 4 groups, so 16 bytes of which 15 are used.
    const size_t rowBytes = (size_t{image.width} * bits + 31) / 32 * 4;
    // Bytes past the end of the pixel data read as 0, so a picture that is cut short still
    // decodes. In a palette picture that means colour 0 of the palette, which need not be black.
    const auto byteAt = [&](size_t offset) -> uint32_t {
        return offset < picture.bits.size() ? picture.bits[offset] : 0;
    };
    for (uint32_t row = 0; row < image.height; ++row) {
        // A positive height means the bottom row is stored first; a negative one means the top row
        // is.
        const uint32_t y = picture.height > 0 ? image.height - 1 - row : row;
        const size_t start = size_t{row} * rowBytes;
        for (uint32_t x = 0; x < image.width; ++x) {
            uint32_t colour = 0;
            if (bits <= 8) {
                const size_t bit = size_t{x} * bits;
                const uint32_t byte = byteAt(start + bit / 8);
                // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 3 starts
                // at bit 12: byte 1, shifted by 8 - 4 - 4 = 0, so its low half.
                const uint32_t index =
                    byte >> (8 - bits - static_cast<uint32_t>(bit % 8)) & ((1u << bits) - 1);
                colour = index < palette.size() ? palette[index] : 0;
            } else if (bits == 24) {
                const size_t at = start + size_t{x} * 3;
                // The three bytes are stored as blue, green, red.
                colour = byteAt(at + 2) << 16 | byteAt(at + 1) << 8 | byteAt(at);
            } else {
                const size_t at = start + size_t{x} * (bits / 8);
                uint32_t value = byteAt(at) | byteAt(at + 1) << 8;
                if (bits == 32) value |= byteAt(at + 2) << 16 | byteAt(at + 3) << 24;
                colour = Expand(value, masks[0]) << 16 | Expand(value, masks[1]) << 8 |
                         Expand(value, masks[2]);
            }
            image.Set(x, y, colour);
        }
    }
    return image;
}

// When nothing can be decoded the state keeps the size and bitmap it had, so a missing main
// picture leaves the design's size for the window.
void Load(TPictureState& state, const THeadPicture& picture, std::vector<std::string>& notes,
          const char* what) {
    std::optional<TRgbImage> image = DecodeDib(picture, notes, what);
    if (!image) return;
    state.width = static_cast<int>(image->width);
    state.height = static_cast<int>(image->height);
    // The image is top row first by now, so the last row is the bottom one. The key must be taken
    // before the image is moved away.
    state.key = image->Get(0, image->height - 1);
    state.bitmap = std::move(image);
}

// Draws into an image it does not own. The clip rectangle starts out empty, so nothing appears
// until Clip is called.
class TCanvas {
public:
    explicit TCanvas(TRgbImage& image) : image_(image) {}

    // Drawing stays inside the clip rectangle.
    void Clip(int left, int top, int width, int height) {
        clipLeft_ = left;
        clipTop_ = top;
        clipRight_ = left + width;
        clipBottom_ = top + height;
    }

    void Set(int x, int y, uint32_t colour) {
        // This is the only bounds check before the cast to unsigned, so the clip rectangle must
        // lie inside the image. Its right and bottom limits are exclusive.
        if (x < clipLeft_ || y < clipTop_ || x >= clipRight_ || y >= clipBottom_) return;
        image_.Set(static_cast<uint32_t>(x), static_cast<uint32_t>(y), colour);
    }

    void Fill(int left, int top, int width, int height, uint32_t colour) {
        for (int y = top; y < top + height; ++y) {
            for (int x = left; x < left + width; ++x) Set(x, y, colour);
        }
    }

    // A sunken or raised edge two pixels wide, as the classic look draws it.
    void Edge(int left, int top, int width, int height, uint32_t outerLight, uint32_t outerDark,
              uint32_t innerLight, uint32_t innerDark) {
        // Ring 0 is the outer line and ring 1 the one inside it. Light goes on the top and left,
        // dark on the bottom and right, which looks raised; swapped colours would look sunken.
        for (int ring = 0; ring < 2; ++ring) {
            const uint32_t light = ring == 0 ? outerLight : innerLight;
            const uint32_t dark = ring == 0 ? outerDark : innerDark;
            const int l = left + ring, t = top + ring;
            const int r = left + width - 1 - ring, b = top + height - 1 - ring;
            for (int x = l; x <= r; ++x) {
                Set(x, t, light);
                Set(x, b, dark);
            }
            for (int y = t; y <= b; ++y) {
                Set(l, y, light);
                Set(r, y, dark);
            }
            Set(r, t, dark);
            // The loop down the left side has just painted this corner light, so the dark line has
            // to be completed after it.
            Set(l, b, dark);
        }
    }

    void Picture(int left, int top, const TPictureState& picture) {
        if (!picture.visible || !picture.bitmap) return;
        const TRgbImage& bitmap = *picture.bitmap;
        for (uint32_t y = 0; y < bitmap.height; ++y) {
            for (uint32_t x = 0; x < bitmap.width; ++x) {
                const uint32_t colour = bitmap.Get(x, y);
                // Pixels of the key colour are skipped wherever they occur in the picture, and
                // what was painted earlier shows through.
                if (picture.transparent && colour == picture.key) continue;
                Set(left + static_cast<int>(x), top + static_cast<int>(y), colour);
            }
        }
    }

    // Drawing through this reference bypasses the clip rectangle, so whoever uses it has to limit
    // the area itself.
    TRgbImage& Image() { return image_; }

private:
    TRgbImage& image_;
    int clipLeft_ = 0, clipTop_ = 0, clipRight_ = 0, clipBottom_ = 0;
};

// One wchar_t can be taken as one character, because Windows-1250 has no characters that need a
// surrogate pair in UTF-16.
std::u32string Unicode(const std::string& cp1250) {
    const std::wstring wide = Cp1250ToUtf16(cp1250);
    std::u32string out;
    for (const wchar_t c : wide) out.push_back(static_cast<char32_t>(c));
    return out;
}

// A glyph the font lacks is drawn as a question mark, as a caption would
// show a character its font lacks.
std::u32string Printable(const TFont& font, std::u32string text) {
    // Each character is tested alone and replaced one for one, so the length of the text does not
    // change.
    for (char32_t& c : text) {
        if (font.FindMissing(std::u32string_view(&c, 1))) c = U'?';
    }
    return text;
}

// Draws a line of text clipped to a rectangle of the window: through a copy
// of that part, since glyphs clip only to the picture they are drawn into.
void DrawClippedText(TRgbImage& window, int left, int top, int width, int height, const TFont& font,
                     const std::u32string& text, int px, int x, int baseline, uint32_t colour) {
    // The rectangle is first cut to the window, since the copy below uses unsigned coordinates. If
    // nothing is left, no text is drawn.
    const int l = std::max(left, 0), t = std::max(top, 0);
    const int r = std::min(left + width, static_cast<int>(window.width));
    const int b = std::min(top + height, static_cast<int>(window.height));
    if (r <= l || b <= t) return;
    TRgbImage part;
    part.width = static_cast<uint32_t>(r - l);
    part.height = static_cast<uint32_t>(b - t);
    part.rgb.resize(size_t{part.width} * part.height * 3);
    // The part takes over what is already painted; otherwise the rectangle behind the letters
    // would come back black.
    for (uint32_t y = 0; y < part.height; ++y) {
        for (uint32_t cx = 0; cx < part.width; ++cx) {
            part.Set(cx, y,
                     window.Get(static_cast<uint32_t>(l) + cx, static_cast<uint32_t>(t) + y));
        }
    }
    // The part's top left corner is its origin, so the text position moves by the same amount.
    font.Draw(part, x - l, baseline - t, text, px, colour);
    for (uint32_t y = 0; y < part.height; ++y) {
        for (uint32_t cx = 0; cx < part.width; ++cx) {
            window.Set(static_cast<uint32_t>(l) + cx, static_cast<uint32_t>(t) + y,
                       part.Get(cx, y));
        }
    }
}

// A push button in a likeness of the classic look: its caption centred
// without the '&' that marks its key (Windows shows the underline only once
// the keyboard is used), all of it clipped to the client area.
void DrawPushButton(TCanvas& canvas, const TPushButton& button, const TFont& font, int offsetX,
                    int offsetY, int clientRight, int clientBottom) {
    const int left = offsetX + button.left, top = offsetY + button.top;
    canvas.Fill(left, top, button.width, button.height, kButtonFace);
    canvas.Edge(left, top, button.width, button.height, 0xFFFFFF, 0x000000, kButtonFace, 0xA0A0A0);
    std::u32string text;
    const std::u32string caption = Printable(font, Unicode(button.caption));
    for (size_t i = 0; i < caption.size(); ++i) {
        // A '&' is dropped and the character after it kept, whatever it is: "In&st" gives "Inst"
        // and "&&" gives "&". One at the very end has nothing to mark and stays.
        if (caption[i] == U'&' && i + 1 < caption.size()) ++i;
        text.push_back(caption[i]);
    }
    constexpr int kPx = 12;
    // A caption wider than the button gives a negative difference, so it starts left of the button
    // and loses about as much on either side.
    const int x = left + (button.width - font.Width(text, kPx)) / 2;
    // Capital letters are centred by their height: a button 25 high and capitals of 9 put the
    // baseline at (25 + 9) / 2 = 17, leaving 8 pixels above and 8 below.
    const int baseline = top + (button.height + font.CapHeight(kPx)) / 2;
    // The 2 pixels keep the text off the button's edge. The client limits are needed because the
    // text is drawn past the canvas and its clip rectangle.
    const int right = std::min(left + button.width - 2, clientRight);
    const int bottom = std::min(top + button.height - 2, clientBottom);
    DrawClippedText(canvas.Image(), left + 2, top + 2, right - left - 2, bottom - top - 2, font,
                    text, kPx, x, baseline, kButtonText);
}

}  // namespace

TWindowPreview DrawMainWindow(const THead& head, TLitButton lit, const TFont& regular,
                              const TFont& bold) {
    TWindowPreview preview;
    std::vector<std::string>& notes = preview.notes;
    // The forms' design, then the HEAD's fields in the order they were read.
    TPictureState main = Design(0, 0, 161, 49, true);
    // The three button pictures start hidden and are shown only for a lit button.
    TPictureState info = Design(120, 64, 33, 25, false);
    TPictureState install = Design(120, 96, 33, 25, false);
    TPictureState exit = Design(120, 128, 33, 25, false);
    TPushButton instButton{16, 96, 75, 25, "Inst"};
    TPushButton exitButton{16, 128, 75, 25, "Konec"};
    TPushButton infoButton{16, 64, 75, 25, "Info"};
    std::string caption = "Cpt";
    using F = THeadField;
    const auto at = [](TPushButton& b, const THeadRect& r) {
        b.left = r.left;
        b.top = r.top;
        b.width = r.width;
        b.height = r.height;
    };
    // The order counts, because some fields build on values set by earlier ones. Fields that were
    // not read leave the design's values in place.
    for (const F field : head.read) {
        switch (field) {
            case F::Caption:
                caption = head.caption;
                break;
            case F::MainPicture:
                Load(main, head.mainPicture, notes, "main");
                break;
            case F::InstCaption:
                instButton.caption = head.instCaption;
                break;
            case F::InstRect:
                at(instButton, head.instRect);
                break;
            case F::KonecCaption:
                exitButton.caption = head.konecCaption;
                break;
            case F::KonecRect:
                at(exitButton, head.konecRect);
                break;
            case F::InfoCaption:
                infoButton.caption = head.infoCaption;
                break;
            case F::InfoRect:
                at(infoButton, head.infoRect);
                break;
            case F::InfoPicture:
                Load(info, head.infoPicture, notes, "Info");
                break;
            case F::InstPicture:
                Load(install, head.instPicture, notes, "Install");
                break;
            case F::KonecPicture:
                Load(exit, head.konecPicture, notes, "Exit");
                break;
            // The pictures take the places the push buttons have at this moment; a rectangle read
            // later moves its button but not the picture. Without this field the pictures stay
            // where the design put them, and opaque.
            case F::TransparentButtons:
                info.left = infoButton.left;
                info.top = infoButton.top;
                install.left = instButton.left;
                install.top = instButton.top;
                exit.left = exitButton.left;
                exit.top = exitButton.top;
                info.transparent = install.transparent = exit.transparent =
                    head.transparentButtons != 0;
                break;
            default:
                break;
        }
    }
    // A HEAD with an error counts as having push buttons, whatever graphicButtons says, so all
    // three of them stay visible in the design's client size.
    const bool pictureButtons = head.graphicButtons != 0 && head.error.empty();
    int clientWidth = kDesignClientWidth;
    int clientHeight = kDesignClientHeight;
    if (!head.error.empty()) {
        notes.push_back("the installer shows the error box '" + head.error +
                        "' first, then this window");
    } else {
        // The window is sized for a frame of 2 and a caption bar of 20 pixels;
        // the classic look's thicker ones take the difference from the picture.
        clientWidth = main.width + 4 - 2 * kFrameWidth;
        // The outer window comes to the picture's width plus 4 and height plus 24, whatever the
        // frame: a picture of 400 x 300 gives 404 x 324.
        clientHeight = main.height + 24 - 2 * kFrameWidth - kCaptionHeight;
        if (pictureButtons) {
            // With picture buttons the main picture stands alone unless one of them is lit.
            instButton.visible = exitButton.visible = infoButton.visible = false;
        } else {
            infoButton.visible = head.showInfo != 0;
            notes.push_back(
                "the push buttons are system controls in the system's font: the preview draws a "
                "likeness of them");
        }
    }
    if (lit != TLitButton::None) {
        if (!pictureButtons) {
            throw EImageError(
                "the window has push buttons, which do not light up: --lit needs picture "
                "buttons (buttons.pictures = true)");
        }
        if (lit == TLitButton::Info && head.showInfo == 0) {
            throw EImageError("the window has no Info button to light up");
        }
        // At most one of the pictures is shown, lying over the main picture.
        info.visible = lit == TLitButton::Info;
        install.visible = lit == TLitButton::Install;
        exit.visible = lit == TLitButton::Exit;
    }
    // A window smaller than the system allows is made that small.
    clientWidth = std::max(clientWidth, kMinOuterWidth - 2 * kFrameWidth);
    // The minimum is for the outer window, so the frame and caption bar are taken off before
    // comparing. Client area gained this way stays black where no picture covers it.
    clientHeight = std::max(clientHeight, kMinOuterHeight - 2 * kFrameWidth - kCaptionHeight);

    const int outerWidth = clientWidth + 2 * kFrameWidth;
    const int outerHeight = clientHeight + 2 * kFrameWidth + kCaptionHeight;
    TRgbImage& window = preview.window;
    window.width = static_cast<uint32_t>(outerWidth);
    window.height = static_cast<uint32_t>(outerHeight);
    window.rgb.assign(size_t{window.width} * window.height * 3, 0);
    TCanvas canvas(window);

    // The frame and caption bar lie outside the client area, so the clip is the whole window first
    // and is narrowed afterwards.
    canvas.Clip(0, 0, outerWidth, outerHeight);
    canvas.Fill(0, 0, outerWidth, outerHeight, kFrameFace);
    canvas.Edge(0, 0, outerWidth, outerHeight, kFrameOuterLight, kFrameOuterDark, kFrameLight,
                kFrameDark);
    // The bar is filled one row short of its height, which leaves a line of the face colour above
    // the client area.
    canvas.Fill(kFrameWidth, kFrameWidth, outerWidth - 2 * kFrameWidth, kCaptionHeight - 1,
                kCaptionColour);
    {
        constexpr int kPx = 13;
        const std::u32string text = Printable(bold, Unicode(caption));
        const int barWidth = outerWidth - 2 * kFrameWidth;
        const int baseline = kFrameWidth + (kCaptionHeight - 1 + bold.CapHeight(kPx)) / 2;
        // The text starts 3 pixels into the bar and is cut 2 pixels before its right end; a long
        // caption is simply cut off there.
        DrawClippedText(window, kFrameWidth, kFrameWidth, barWidth - 2, kCaptionHeight - 1, bold,
                        text, kPx, kFrameWidth + 3, baseline, kCaptionText);
    }
    // These give the place of the client area inside the window image, which includes the frame.
    preview.clientLeft = kFrameWidth;
    preview.clientTop = kFrameWidth + kCaptionHeight;
    preview.clientWidth = clientWidth;
    preview.clientHeight = clientHeight;

    // From here on pictures and buttons that reach past the client area cannot paint over the
    // frame.
    canvas.Clip(preview.clientLeft, preview.clientTop, clientWidth, clientHeight);
    canvas.Fill(preview.clientLeft, preview.clientTop, clientWidth, clientHeight, 0x000000);
    // The main picture comes first because it would cover the button pictures if drawn after them.
    for (const TPictureState* p : {&main, &info, &install, &exit}) {
        canvas.Picture(preview.clientLeft + p->left, preview.clientTop + p->top, *p);
    }
    // Push buttons are painted over all the pictures, and where they overlap each other the Info
    // button ends up on top.
    for (const TPushButton* b : {&instButton, &exitButton, &infoButton}) {
        if (b->visible) {
            DrawPushButton(canvas, *b, regular, preview.clientLeft, preview.clientTop,
                           preview.clientLeft + clientWidth, preview.clientTop + clientHeight);
        }
    }
    return preview;
}

}  // namespace lh::tool
