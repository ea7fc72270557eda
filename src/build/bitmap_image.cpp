/*
 * Decodes BMP or PNG bytes into a packed picture of three bytes per pixel, red first and top row
 * first, and encodes such a picture as BMP or PNG. The PNG work and the decoding are stb's, and
 * the two IMPLEMENTATION macros place that library's function bodies in this translation unit, so
 * no other unit linked with it may define them too. The BMP is written by hand, with a palette
 * when the colours allow it. Failures of stb surface as EImageError carrying a message.
 */
#include "build/bitmap_image.h"

#include <algorithm>
#include <map>

#include "base/byte_order.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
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
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace lh::tool {

namespace {}  // namespace

void TRgbImage::Set(uint32_t x, uint32_t y, uint32_t colour) {
    // y is widened to size_t before the multiplication, so a 64-bit build does not compute the
    // offset in 32 bits. Neither x nor y is checked against the picture's sides.
    uint8_t* p = rgb.data() + (size_t{y} * width + x) * 3;
    p[0] = static_cast<uint8_t>(colour >> 16);
    p[1] = static_cast<uint8_t>(colour >> 8);
    p[2] = static_cast<uint8_t>(colour);
}

uint32_t TRgbImage::Get(uint32_t x, uint32_t y) const {
    const uint8_t* p = rgb.data() + (size_t{y} * width + x) * 3;
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

TRgbImage DecodeImage(std::span<const uint8_t> file) {
    if (file.size() > static_cast<size_t>(INT32_MAX)) throw EImageError("file too large");
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels)) {
        throw EImageError(std::string("not a picture lhpatch can read (BMP or PNG): ") +
                          stbi_failure_reason());
    }
    // The sides come from the header alone and are checked before any pixel is decoded, so a small
    // file that claims a huge picture is refused without the memory for it.
    if (w <= 0 || h <= 0 || static_cast<uint32_t>(w) > kMaxPictureSide ||
        static_cast<uint32_t>(h) > kMaxPictureSide) {
        throw EImageError("picture of " + std::to_string(w) + " x " + std::to_string(h) +
                          " pixels; each side must be 1 to " + std::to_string(kMaxPictureSide));
    }
    // The final 4 asks for four bytes per pixel whatever the file holds, which is why the loop
    // below steps by 4 and ignores channels.
    stbi_uc* pixels =
        stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &channels, 4);
    if (!pixels) {
        throw EImageError(std::string("cannot decode the picture: ") + stbi_failure_reason());
    }
    TRgbImage image;
    image.width = static_cast<uint32_t>(w);
    image.height = static_cast<uint32_t>(h);
    const size_t count = size_t{image.width} * image.height;
    image.rgb.assign(count * 3, uint8_t{0});
    for (size_t i = 0; i < count; ++i) {
        image.rgb[i * 3] = pixels[i * 4];
        image.rgb[i * 3 + 1] = pixels[i * 4 + 1];
        image.rgb[i * 3 + 2] = pixels[i * 4 + 2];
        // Alpha is dropped, not blended: the colour bytes are kept as stored, and the flag records
        // that at least one pixel was not fully opaque.
        if (pixels[i * 4 + 3] != 255) image.hadAlpha = true;
    }
    stbi_image_free(pixels);
    return image;
}

std::vector<uint8_t> EncodeBmp(const TRgbImage& image) {
    const size_t count = size_t{image.width} * image.height;
    // The palette in colour order, so that equal pictures give equal bytes.
    std::map<uint32_t, uint8_t> palette;
    // Repeated colours leave the map unchanged. The scan stops as soon as a 257th colour is in,
    // and that size then selects 24-bit output.
    for (size_t i = 0; i < count && palette.size() <= 256; ++i) {
        palette.emplace(image.Get(static_cast<uint32_t>(i % image.width),
                                  static_cast<uint32_t>(i / image.width)),
                        0);
    }
    const bool indexed = palette.size() <= 256;
    uint8_t index = 0;
    // Slots follow the map's ascending key order, the same order in which the colour table is
    // written below. With 257 entries index wraps, but the slots are then not used.
    for (auto& [colour, slot] : palette) slot = index++;

    const uint32_t bits = indexed ? 8 : 24;
    // Rows are rounded up to a multiple of four bytes, as BMP requires. A width of 5 at 24 bits is
    // 120 bits: (120 + 31) / 32 = 4, times 4 gives 16 bytes, 15 of pixels and one of padding.
    const uint32_t rowBytes = (image.width * bits + 31) / 32 * 4;
    const uint32_t imageSize = rowBytes * image.height;
    const uint32_t paletteBytes = indexed ? static_cast<uint32_t>(palette.size()) * 4 : 0;
    // File header, info header and colour table: three colours give 14 + 40 + 12 = 66.
    const uint32_t pixelOffset = 14 + 40 + paletteBytes;

    std::vector<uint8_t> out;
    out.reserve(pixelOffset + imageSize);
    out.push_back('B');
    out.push_back('M');
    AppendU32(out, pixelOffset + imageSize);  // bfSize
    AppendU32(out, 0);                        // reserved
    AppendU32(out, pixelOffset);              // bfOffBits
    AppendU32(out, 40);                       // biSize
    AppendU32(out, image.width);
    AppendU32(out, image.height);  // positive: bottom-up
    AppendU16(out, 1);             // planes
    AppendU16(out, static_cast<uint16_t>(bits));
    AppendU32(out, 0);  // BI_RGB
    AppendU32(out, imageSize);
    AppendU32(out, 2835);  // 72 dpi
    AppendU32(out, 2835);
    AppendU32(out, indexed ? static_cast<uint32_t>(palette.size()) : 0);  // biClrUsed
    AppendU32(out, 0);                                                    // biClrImportant
    if (indexed) {
        for (const auto& [colour, slot] : palette) {
            out.push_back(static_cast<uint8_t>(colour));
            out.push_back(static_cast<uint8_t>(colour >> 8));
            out.push_back(static_cast<uint8_t>(colour >> 16));
            out.push_back(0);
        }
    }
    // The last picture row goes first, to match the positive height in the header. Testing before
    // decrementing lets the unsigned counter finish row 0 without wrapping.
    for (uint32_t row = image.height; row-- > 0;) {
        const size_t start = out.size();
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint32_t colour = image.Get(x, row);
            if (indexed) {
                out.push_back(palette[colour]);
            } else {
                out.push_back(static_cast<uint8_t>(colour));
                out.push_back(static_cast<uint8_t>(colour >> 8));
                out.push_back(static_cast<uint8_t>(colour >> 16));
            }
        }
        // Pads the row with zeros up to rowBytes, keeping the data in step with imageSize.
        out.resize(start + rowBytes, 0);
    }
    return out;
}

std::vector<uint8_t> EncodePng(const TRgbImage& image) {
    std::vector<uint8_t> out;
    const auto sink = [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(context);
        const auto* p = static_cast<const uint8_t*>(data);
        bytes->insert(bytes->end(), p, p + size);
    };
    // stb may deliver the file in several chunks, so the sink appends to out, which it reaches
    // through the context pointer. The stride is width * 3 because rgb has no padding between
    // rows.
    if (!stbi_write_png_to_func(sink, &out, static_cast<int>(image.width),
                                static_cast<int>(image.height), 3, image.rgb.data(),
                                static_cast<int>(image.width * 3))) {
        throw EImageError("cannot encode the picture as PNG");
    }
    return out;
}

}  // namespace lh::tool
