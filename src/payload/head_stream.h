// The HEAD stream: the description of the installer's main window, and the
// counted string that every stream of the payload uses.
//
// HEAD is a run of little-endian fields with no gaps; which fields exist
// depends on the two flags ShowInfo and GraphicButtons read early in it:
//
//   1 path mode (int16)          9 Exit caption (counted string)
//   2 window caption (string)   10 Exit rectangle (4 x int32)
//   3 main picture (bitmap)     11 Info caption        only with ShowInfo
//   4 path (string)             12 Info rectangle      only with ShowInfo
//   5 ShowInfo (byte)           13 Info picture        GraphicButtons and ShowInfo
//   6 GraphicButtons (byte)     14 Install picture     only with GraphicButtons
//   7 Install caption (string)  15 Exit picture        only with GraphicButtons
//   8 Install rectangle         16 transparency (byte) only with GraphicButtons
//
// A bitmap field is a BMP file whose length comes from its own headers, not
// from bfSize (see ReadBitmapField). Bytes after the last present field are
// ignored.
//
// The window applies the fields in the order they are read and a bad picture
// stops it half way, so the reader hands back the prefix it managed to read
// together with the failure text. Nothing here draws or validates pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"

namespace lh {

inline constexpr char kBitmapNotValid[] = "Bitmap image is not valid";

// Reads a 16-bit unsigned count n and then n bytes, each one character,
// unchanged, into text (replacing it). Throws EReadError when the stream holds
// fewer bytes; text then holds nothing meaningful.
void ReadCountedString(TStream& stream, std::string& text);

// One picture as the bitmap field delivered it. An empty picture (the stream
// had ended before the field) has no info bytes.
struct THeadPicture {
    // The header from its size field on, the colour masks and the colour
    // table: a BITMAPINFO (or BITMAPCOREINFO when core is set).
    std::vector<uint8_t> info;
    // The pixel array as far as the stream held it; possibly shorter than
    // fullBitsSize.
    std::vector<uint8_t> bits;
    int32_t width = 0;
    int32_t height = 0;  // negative: top-down
    uint16_t bitCount = 0;
    uint32_t compression = 0;
    bool core = false;  // 12-byte OS/2 header
    // What the headers ask for: row length times |height| (or biSizeImage).
    // Zero for run-length and other packed pictures, whose bits are the rest
    // of the stream.
    uint64_t fullBitsSize = 0;

    bool Empty() const { return info.empty(); }
};

struct THeadRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

enum class THeadField : uint8_t {
    PathMode = 1,
    Caption,
    MainPicture,
    Path,
    ShowInfo,
    GraphicButtons,
    InstCaption,
    InstRect,
    KonecCaption,
    KonecRect,
    InfoCaption,
    InfoRect,
    InfoPicture,
    InstPicture,
    KonecPicture,
    TransparentButtons,
};

struct THead {
    int16_t pathMode = 0;
    std::string caption;
    THeadPicture mainPicture;
    std::string path;
    uint8_t showInfo = 0;
    uint8_t graphicButtons = 0;
    std::string instCaption;
    THeadRect instRect;
    std::string konecCaption;
    THeadRect konecRect;
    std::string infoCaption;
    THeadRect infoRect;
    THeadPicture infoPicture;
    THeadPicture instPicture;
    THeadPicture konecPicture;
    uint8_t transparentButtons = 0;

    // The fields read, in the order they were read.
    std::vector<THeadField> read;
    // Empty when every present field was read; otherwise the text of the
    // picture failure that stopped the reading ("Bitmap image is not valid"
    // or "Stream read error"). The field that failed is not in read.
    std::string error;
};

// Reads HEAD from the stream's position. A picture failure ends the reading
// and is reported in THead::error. A HEAD too short for a fixed field, a
// counted string or a bitmap's info header throws ECorruptFile("File is
// corrupt.") with a detail naming the field: such a payload is damaged.
THead ReadHead(TStream& stream);

// Reads one bitmap field at the stream's position (exposed for tests and the
// tool). Throws EReadError for a field that ends in its file header, colour
// masks or colour table, EStreamError(kBitmapNotValid) for a wrong signature
// or plane count or an impossible header size, and ECorruptFile when the info
// header is cut short.
THeadPicture ReadBitmapField(TStream& stream);

}  // namespace lh
