/*
 * Builds test input as byte vectors, from single little-endian fields up to whole PE images. The
 * container helpers are put together from the appenders and never compare a count or size with the
 * data, so a test can state false ones. The LH5 encoder sends its blocks through one bit writer,
 * which pads to a byte only at the very end. For PE images the caller fills a layout first; the
 * builder then sizes one zeroed buffer from it and stores the headers in place.
 */
#include "payload_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "base/byte_order.h"
#include "payload/container.h"

namespace lh::test {

void AppendU8(TBytes& out, uint8_t v) { out.push_back(v); }

void AppendU16(TBytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void AppendU32(TBytes& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void AppendStr(TBytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

TBytes Concat(const TBytes& a, const TBytes& b) {
    TBytes out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

TBytes ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    // The stream was opened at its end, so the position is the file size. A failed tellg gives -1
    // and ends in the same empty result as an empty file.
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    TBytes bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in) return {};
    return bytes;
}

void PutU16(TBytes& bytes, size_t at, uint16_t v) {
    // at() throws std::out_of_range rather than growing the vector; a field that straddles the end
    // has its low byte changed before the throw.
    bytes.at(at) = static_cast<uint8_t>(v);
    bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void PutU32(TBytes& bytes, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

TBytes ContainerHeader(int32_t count) {
    TBytes out(kSignature, kSignature + sizeof kSignature);
    AppendU32(out, static_cast<uint32_t>(count));
    return out;
}

TBytes RawEntry(const std::string& name, int32_t declaredSize, const std::string& data) {
    TBytes out;
    // Only the low 16 bits of the length are kept, so a name of 65536 bytes would be recorded with
    // length 0.
    AppendU16(out, static_cast<uint16_t>(name.size()));
    AppendStr(out, name);
    AppendU32(out, static_cast<uint32_t>(declaredSize));
    AppendStr(out, data);
    return out;
}

namespace {

// Collects bits most significant first.
class TBitWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = static_cast<uint8_t>((uint32_t{acc_} << 1) | ((value >> i) & 1u));
            if (++count_ == 8) Flush();
        }
    }
    // Pads with zero bits to a full byte, then moves the buffer out, so this is the last call on a
    // writer.
    TBytes Finish() {
        while (count_ != 0) Put(0, 1);
        return std::move(out_);
    }

private:
    void Flush() {
        out_.push_back(acc_);
        acc_ = 0;
        count_ = 0;
    }
    TBytes out_;
    uint8_t acc_ = 0;
    int count_ = 0;
};

}  // namespace

TBytes EncodeLiteralLh5(const TBytes& data) {
    // A block size of 0 means 65536 bytes, so empty input cannot be sent as a block and gets no
    // stream at all.
    if (data.empty()) return {};
    TBitWriter bits;
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(data.size() - pos, 65536);
        // Each block header takes 16+5+5+9+4+4 = 43 bits, so the literals are not byte-aligned: 3
        // bytes of data make 67 bits, padded to 9 bytes.
        bits.Put(static_cast<uint32_t>(n & 0xFFFF), 16);  // 65536 is sent as 0
        bits.Put(0, 5);                                   // pre-tree: single symbol...
        bits.Put(10, 5);   // ...10, a literal/length code length of 8
        bits.Put(256, 9);  // 256 literal/length lengths, all coded in no bits
        bits.Put(0, 4);    // position code: single symbol...
        bits.Put(0, 4);    // ...0
        for (size_t i = 0; i < n; ++i) bits.Put(data[pos + i], 8);
        pos += n;
    } while (pos < data.size());
    return bits.Finish();
}

TPeLayout ConsecutiveSections(uint32_t peOffset, size_t count) {
    TPeLayout layout;
    layout.peOffset = peOffset;
    for (size_t i = 0; i < count; ++i)
        layout.sections.push_back({static_cast<uint32_t>(0x400 + 0x200 * i), 0x200});
    return layout;
}

TBytes BuildPeImage(const TPeLayout& layout) {
    // 24 is the 4-byte signature plus the 20-byte COFF header. With the defaults the section table
    // starts at 128 + 24 + 224 = 376.
    const size_t tableStart = layout.peOffset + 24u + layout.optionalHeaderSize;
    size_t end = tableStart + 40 * layout.sections.size();
    for (const TPeSection& s : layout.sections)
        end = std::max<size_t>(end, size_t{s.rawPointer} + s.rawSize);
    // At least 0x40 bytes, so that the e_lfanew field at 0x3C fits whatever the layout.
    TBytes image(std::max<size_t>(end, 0x40), 0);
    image[0] = 'M';
    image[1] = 'Z';
    StoreU32(&image[0x3C], layout.peOffset);
    uint8_t* pe = &image[layout.peOffset];
    std::memcpy(pe, "PE\0\0", 4);
    StoreU16(pe + 4, 0x014C);  // i386
    StoreU16(pe + 6, static_cast<uint16_t>(layout.sections.size()));
    StoreU16(pe + 20, layout.optionalHeaderSize);
    // Each optional header field is written only if the declared size covers it; otherwise it
    // would land in the section table.
    if (layout.optionalHeaderSize >= 2) StoreU16(pe + 24, 0x010B);  // PE32 magic
    if (layout.optionalHeaderSize >= 96) StoreU32(pe + 24 + 92, layout.dataDirectoryCount);
    for (size_t i = 0; i < layout.sections.size(); ++i) {
        uint8_t* header = &image[tableStart + 40 * i];
        std::memcpy(header, ".sect", 5);
        StoreU32(header + 16, layout.sections[i].rawSize);
        StoreU32(header + 20, layout.sections[i].rawPointer);
    }
    return image;
}

}  // namespace lh::test
