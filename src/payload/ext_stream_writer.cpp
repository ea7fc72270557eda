// AppendExtSection, apart from the readers: the installer links the file of
// every function it calls whole, and it writes no EXT stream.
#include "base/byte_order.h"
#include "payload/ext_stream.h"

namespace lh {

void AppendExtSection(std::vector<uint8_t>& ext, TExtTag tag, std::span<const uint8_t> body) {
    ext.insert(ext.end(), tag.begin(), tag.end());
    AppendU32(ext, static_cast<uint32_t>(body.size()));
    ext.insert(ext.end(), body.begin(), body.end());
}

}  // namespace lh
