// Placeholder until the LH5 decoder lands: every compressed payload is
// reported as a corrupt bit stream.
#include "payload/corrupt_file.h"
#include "payload/lum_stream_routines.h"

namespace lh {

void DecodeBuffer(const uint8_t*, uint8_t*, size_t) {
    throw ECorruptFile(kCompressedFileCorrupt, "LH5 decoding is not available in this build");
}

}  // namespace lh
