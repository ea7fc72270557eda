// Finding the payload behind the last section of a PE image.
//
// The section table is found through e_lfanew and SizeOfOptionalHeader, so the
// layout of any linker works (ours puts the PE header at 0x80). The payload
// starts at PointerToRawData + SizeOfRawData of the last section header.
#pragma once

#include <cstdint>

#include "payload/stream.h"

namespace lh {

// Returns the file offset where the payload starts and leaves the stream
// positioned there. Throws ECorruptFile("File is corrupt.") with a detail when
// the file is no PE image, is too short for its headers, or holds no byte
// behind the last section.
int64_t LocatePayload(TStream& exe);

}  // namespace lh
