// CRC-32 for the patch streams: the block checksum of base/crc32.h and the
// checksum of a whole file through the file layer.
#pragma once

#include <cstdint>
#include <string>

#include "base/crc32.h"

namespace lh {

// The CRC-32 of a whole file, read in 256 KiB blocks with reading and writing
// shared. An empty file gives 0. False when the file cannot be opened or read
// (crc is then meaningless); never throws.
bool FileCrc32(const std::string& path, uint32_t& crc);

}  // namespace lh
