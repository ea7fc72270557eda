#include "payload/head_stream.h"

#include <algorithm>
#include <cstdlib>

#include "base/byte_order.h"
#include "base/corrupt_file.h"

namespace lh {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitFields = 3;

uint64_t Remaining(TStream& stream) {
    const int64_t size = stream.Size();
    const int64_t position = stream.Position();
    return position < size ? static_cast<uint64_t>(size - position) : 0;
}

// The fixed fields of HEAD and a bitmap's info header are trusted by the
// format; a stream too short for them can only come from a damaged payload.
void ReadOrCorrupt(TStream& stream, void* buffer, size_t count, const char* what) {
    if (stream.Read(buffer, count) != count) {
        throw ECorruptFile(kFileCorrupt, std::string("HEAD ends inside ") + what);
    }
}

std::vector<uint8_t> ReadBytes(TStream& stream, uint64_t count) {
    // The count comes from the file; refuse it before allocating.
    if (count > Remaining(stream)) throw EReadError();
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    stream.ReadBuffer(bytes.data(), bytes.size());
    return bytes;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Colour table entries when the header gives none: a full palette for the
// palette depths, nothing for the direct-colour ones.
uint32_t DefaultColours(uint16_t bitCount) {
    switch (bitCount) {
        case 1:
            return 2;
        case 4:
            return 16;
        case 8:
            return 256;
        default:
            return 0;
    }
}

uint64_t RowBytes(int32_t width, uint16_t bitCount) {
    const uint64_t w = static_cast<uint64_t>(std::llabs(static_cast<long long>(width)));
    return (w * bitCount + 31) / 32 * 4;
}

uint64_t AbsHeight(int32_t height) {
    return static_cast<uint64_t>(std::llabs(static_cast<long long>(height)));
}

// The fields of a bitmap's header that only the reading needs.
struct TBitmapHeader {
    uint16_t planes = 0;
    uint32_t sizeImage = 0;
    uint32_t clrUsed = 0;
};

// The rest of a bitmap's header after its 4-byte size: the core header, or
// an info header of headerSize bytes. Its bytes go to picture.info, its
// dimensions and format to picture.
TBitmapHeader ReadBitmapHeader(TStream& stream, uint32_t headerSize, THeadPicture& picture) {
    TBitmapHeader header;
    if (headerSize == kCoreHeaderSize) {
        uint8_t core[8];
        ReadOrCorrupt(stream, core, sizeof core, "a bitmap's core header");
        picture.info.insert(picture.info.end(), core, core + sizeof core);
        picture.core = true;
        picture.width = LoadU16(core);
        picture.height = LoadU16(core + 2);
        header.planes = LoadU16(core + 4);
        picture.bitCount = LoadU16(core + 6);
    } else {
        // A header shorter than BITMAPINFOHEADER (and not the core one) has no
        // defined layout to read the dimensions from.
        if (headerSize < kInfoHeaderSize) throw EStreamError(kBitmapNotValid);
        if (headerSize - 4 > Remaining(stream)) {
            throw ECorruptFile(kFileCorrupt, "HEAD ends inside a bitmap's info header");
        }
        std::vector<uint8_t> rest(headerSize - 4);
        stream.ReadBuffer(rest.data(), rest.size());
        Append(picture.info, rest);
        const uint8_t* h = picture.info.data();
        picture.width = LoadI32(h + 4);
        picture.height = LoadI32(h + 8);
        header.planes = LoadU16(h + 12);
        picture.bitCount = LoadU16(h + 14);
        picture.compression = LoadU32(h + 16);
        header.sizeImage = LoadU32(h + 20);
        header.clrUsed = LoadU32(h + 32);
    }
    return header;
}

}  // namespace

void ReadCountedString(TStream& stream, std::string& text) {
    text.clear();
    uint8_t count[2];
    stream.ReadBuffer(count, 2);
    const size_t n = LoadU16(count);
    text.resize(n);
    stream.ReadBuffer(text.data(), n);
}

THeadPicture ReadBitmapField(TStream& stream) {
    THeadPicture picture;
    if (Remaining(stream) == 0) return picture;

    uint8_t fileHeader[kFileHeaderSize];
    stream.ReadBuffer(fileHeader, sizeof fileHeader);
    // bfSize and bfOffBits are not trusted: the pixels follow the colour table.
    if (fileHeader[0] != 'B' || fileHeader[1] != 'M') throw EStreamError(kBitmapNotValid);

    uint8_t sizeField[4];
    ReadOrCorrupt(stream, sizeField, 4, "a bitmap's header size");
    const uint32_t headerSize = LoadU32(sizeField);
    picture.info.assign(sizeField, sizeField + 4);

    const TBitmapHeader header = ReadBitmapHeader(stream, headerSize, picture);
    if (header.planes != 1) throw EStreamError(kBitmapNotValid);

    const bool bitFields = picture.compression == kBiBitFields;
    if (headerSize == kInfoHeaderSize && bitFields &&
        (picture.bitCount == 16 || picture.bitCount == 32)) {
        Append(picture.info, ReadBytes(stream, 12));
    }

    const uint64_t colours =
        header.clrUsed != 0 ? header.clrUsed : DefaultColours(picture.bitCount);
    Append(picture.info, ReadBytes(stream, colours * (picture.core ? 3 : 4)));

    const uint64_t remaining = Remaining(stream);
    uint64_t pixelBytes = remaining;  // run-length and other packed data: the rest
    if (picture.compression == kBiRgb || bitFields) {
        picture.fullBitsSize =
            RowBytes(picture.width, picture.bitCount) * AbsHeight(picture.height);
        pixelBytes =
            std::min(header.sizeImage != 0 ? header.sizeImage : picture.fullBitsSize, remaining);
    }
    picture.bits = ReadBytes(stream, pixelBytes);
    return picture;
}

namespace {

class THeadReader {
public:
    THeadReader(TStream& stream, THead& head) : stream_(stream), head_(head) {}

    void Word(THeadField field, int16_t& to) {
        uint8_t b[2];
        ReadOrCorrupt(stream_, b, 2, "a fixed field");
        to = LoadI16(b);
        head_.read.push_back(field);
    }

    void Byte(THeadField field, uint8_t& to) {
        ReadOrCorrupt(stream_, &to, 1, "a fixed field");
        head_.read.push_back(field);
    }

    void String(THeadField field, std::string& to) {
        try {
            ReadCountedString(stream_, to);
        } catch (const EReadError&) {
            throw ECorruptFile(kFileCorrupt, "HEAD ends inside a counted string");
        }
        head_.read.push_back(field);
    }

    void Rect(THeadField field, THeadRect& to) {
        uint8_t b[16];
        ReadOrCorrupt(stream_, b, sizeof b, "a rectangle");
        to = THeadRect{LoadI32(b), LoadI32(b + 4), LoadI32(b + 8), LoadI32(b + 12)};
        head_.read.push_back(field);
    }

    // False when the picture failed; the failure text is then in head_.error.
    bool Picture(THeadField field, THeadPicture& to) {
        try {
            to = ReadBitmapField(stream_);
        } catch (const EStreamError& e) {
            head_.error = e.what();
            return false;
        }
        head_.read.push_back(field);
        return true;
    }

private:
    TStream& stream_;
    THead& head_;
};

}  // namespace

THead ReadHead(TStream& stream) {
    THead head;
    THeadReader r(stream, head);
    using F = THeadField;
    r.Word(F::PathMode, head.pathMode);
    r.String(F::Caption, head.caption);
    if (!r.Picture(F::MainPicture, head.mainPicture)) return head;
    r.String(F::Path, head.path);
    r.Byte(F::ShowInfo, head.showInfo);
    r.Byte(F::GraphicButtons, head.graphicButtons);
    r.String(F::InstCaption, head.instCaption);
    r.Rect(F::InstRect, head.instRect);
    r.String(F::KonecCaption, head.konecCaption);
    r.Rect(F::KonecRect, head.konecRect);
    if (head.showInfo != 0) {
        r.String(F::InfoCaption, head.infoCaption);
        r.Rect(F::InfoRect, head.infoRect);
    }
    if (head.graphicButtons != 0) {
        if (head.showInfo != 0 && !r.Picture(F::InfoPicture, head.infoPicture)) return head;
        if (!r.Picture(F::InstPicture, head.instPicture)) return head;
        if (!r.Picture(F::KonecPicture, head.konecPicture)) return head;
        r.Byte(F::TransparentButtons, head.transparentButtons);
    }
    return head;
}

}  // namespace lh
