// Pictures for the installer's window: decoding what the author brings (BMP
// or PNG) and encoding the one BMP form the installer is given, an
// uncompressed bottom-up bitmap with a BITMAPINFOHEADER: 8 bits with a
// palette when the picture has at most 256 colours, else 24 bits; biSizeImage
// always set, so the picture's length never has to be worked out.
//
// Alpha is not carried: the installer's picture buttons are made transparent
// by the colour of their bottom-left pixel instead.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lh::tool {

class EImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An RGB picture, rows top to bottom, 3 bytes a pixel.
struct TRgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
    bool hadAlpha = false;  // the source had pixels that were not opaque

    void Set(uint32_t x, uint32_t y, uint32_t colour);  // colour 0xRRGGBB
    uint32_t Get(uint32_t x, uint32_t y) const;
};

inline constexpr uint32_t kMaxPictureSide = 16384;

// Decodes a BMP or PNG file's bytes (whatever stb_image reads). Throws
// EImageError with the reason.
TRgbImage DecodeImage(std::span<const uint8_t> file);

// Encodes the installer's BMP form (see above).
std::vector<uint8_t> EncodeBmp(const TRgbImage& image);

// Encodes a PNG (for the example project that lhpatch init writes).
std::vector<uint8_t> EncodePng(const TRgbImage& image);

}  // namespace lh::tool
