// The installer's main window painted without Windows, for lhpatch preview:
// the HEAD as the installer's own reader delivers it, applied field by field
// as the main window applies it, and painted as it paints: a black client
// area, the main picture at its top-left corner, the lit picture of one
// button at its rectangle's corner (left out where it has the colour of its
// bottom-left pixel when the HEAD asks for transparency), around it the
// window's frame and caption bar.
//
// The client area is exact for pictures in the forms lhpatch writes
// (uncompressed 8 and 24 bits) and the other uncompressed ones (1, 4, 16 and
// 32 bits): pixel for pixel what the installer shows on a display of 24 or
// 32 bits, with the frame metrics of Windows' classic look (3-pixel frame,
// 19-pixel caption bar, also Wine's). The frame, the caption text and the
// push buttons (system controls, drawn in the system's font) are drawn in a
// likeness of that look only. Never reads or writes a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "build/bitmap_image.h"
#include "build/text_drawing.h"
#include "payload/head_stream.h"

namespace lh::tool {

enum class TLitButton { None, Install, Exit, Info };

struct TWindowPreview {
    TRgbImage window;  // the whole window, frame and caption bar included
    int clientLeft = 0, clientTop = 0, clientWidth = 0, clientHeight = 0;
    // What an author should know: a picture the installer leaves out, the
    // error box the installer shows before the window.
    std::vector<std::string> notes;
};

inline constexpr int kFrameWidth = 3;      // SM_CXDLGFRAME of the classic look
inline constexpr int kCaptionHeight = 19;  // SM_CYCAPTION, its bottom line included
// The smallest window the system makes (SM_CXMINTRACK, SM_CYMINTRACK under
// Wine; Windows versions take 112 to 136 for the width).
inline constexpr int kMinOuterWidth = 116;
inline constexpr int kMinOuterHeight = 27;

// Paints the main window. lit names the picture button under the pointer.
// Throws EImageError when lit names a button the window does not light up
// (push buttons, no Info button) or a picture is in a form the preview does
// not decode (run-length or other packed pixels).
TWindowPreview DrawMainWindow(const THead& head, TLitButton lit, const TFont& regular,
                              const TFont& bold);

}  // namespace lh::tool
