// Opening an installer for lhpatch: reads the whole file into memory, finds
// the payload behind the last PE section and loads its streams.
//
// Every failure becomes an EToolError with a one-line message that names the
// file, what is wrong and where (a file offset), and the exit code to end with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "payload/lum_stream_col.h"

namespace lh::tool {

// A failure a subcommand reports as one line on the error stream.
class EToolError : public std::runtime_error {
public:
    EToolError(const std::string& message, int exitCode)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int ExitCode() const { return exitCode_; }

private:
    int exitCode_;
};

struct TInstaller {
    std::string path;
    uint64_t fileSize = 0;
    uint64_t payloadOffset = 0;  // file offset of the flag byte
    uint8_t flag = 0;
    // Payload bytes in the file, the flag included (the payload runs to the end).
    uint64_t storedSize = 0;
    // Length of the container: the declared size of a compressed payload, the
    // bytes behind the flag of a stored one.
    uint64_t containerSize = 0;
    TLumStreams streams;

    bool IsCompressed() const { return streams.Compressed(); }
};

// Throws EToolError (exit code kExitFailure) when the file cannot be read, is
// no PE image, or its payload is damaged.
TInstaller OpenInstaller(const std::string& path);

// A number as 0x... for offsets in messages.
std::string Hex(uint64_t v);

// An 8-bit name made printable: printable ASCII as is, a backslash doubled,
// every other byte as \xHH.
std::string EscapeName(const std::string& name);

}  // namespace lh::tool
