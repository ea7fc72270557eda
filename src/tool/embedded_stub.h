// The installer stub that lhpatch carries inside itself, so that the one
// lhpatch file is all an author needs: lhpatch build takes it unless --stub
// names another. A build without the mingw-w64 toolchain carries none.
//
// The bytes are the bare stub as the build linked it, nothing behind its last
// section; they live in lhpatch's read-only data for the whole run.
#pragma once

#include <cstdint>
#include <span>

namespace lh::tool {

// The embedded stub; empty when this lhpatch was built without one.
std::span<const uint8_t> EmbeddedStub();

}  // namespace lh::tool
