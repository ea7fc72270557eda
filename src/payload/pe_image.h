// Finding the payload behind the last section of a PE image.
//
// The section table is found through e_lfanew and SizeOfOptionalHeader, so the
// layout of any linker works (ours puts the PE header at 0x80). The payload
// starts at PointerToRawData + SizeOfRawData of the last section header.
//
// An installer signed after its payload was appended (Authenticode) carries
// the signature behind the payload: the certificate table, which data
// directory 4 of the optional header points at by file offset. The installer
// never needs it (it reads to the end of the file, and the container ignores
// what follows its entries, as the decoder ignores what follows the
// uncompressed size); lhpatch reports it and leaves it out of the payload's
// size.
#pragma once

#include <cstdint>
#include <optional>

#include "base/stream.h"

namespace lh {

// Returns the file offset where the payload starts and leaves the stream
// positioned there. Throws ECorruptFile("File is corrupt.") with a detail when
// the file is no PE image, is too short for its headers, or holds no byte
// behind the last section.
int64_t LocatePayload(TStream& exe);

struct TCertificateTable {
    uint64_t offset = 0;  // file offset (data directory 4 holds a file offset, not an RVA)
    uint64_t size = 0;
    bool inFile = false;  // the whole table lies inside the file
};

// The certificate table that data directory 4 names, or nothing when the
// image has none (the directory is absent, or its offset or size is 0). Reads
// the headers that LocatePayload reads and throws as it does; the stream's
// position is left anywhere.
std::optional<TCertificateTable> FindCertificateTable(TStream& exe);

}  // namespace lh
