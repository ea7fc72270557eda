#include "tool/embedded_stub.h"

#ifdef LH_HAVE_EMBEDDED_STUB
// The labels of embedded_stub.S. The names are given as they stand in the
// object file, so that the 32-bit Windows build's leading underscore for C
// names does not apply.
extern "C" const uint8_t lhEmbeddedStubBegin[] __asm__("lh_embedded_stub_begin");
extern "C" const uint8_t lhEmbeddedStubEnd[] __asm__("lh_embedded_stub_end");
#endif

namespace lh::tool {

std::span<const uint8_t> EmbeddedStub() {
#ifdef LH_HAVE_EMBEDDED_STUB
    return {lhEmbeddedStubBegin, lhEmbeddedStubEnd};
#else
    return {};
#endif
}

}  // namespace lh::tool
