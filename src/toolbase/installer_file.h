// Opening an installer for lhpatch: finds the payload behind the last PE
// section and loads its streams, reading the file where it lies: a container
// larger than kHeldContainer is read through once to check it and then read
// again from the file as each stream is needed (payload/container.h), so the
// memory taken does not grow with the payload.
//
// Every failure becomes an EToolError with a one-line message that names the
// file, what is wrong and where (a file offset), and the exit code to end with.
//
// A signed installer has its certificate table behind the payload. The
// streams are loaded from the same bytes the installer reads (up to the end
// of the file: the container and the decoder ignore what lies behind them),
// so what lhpatch finds is what the installer will find; only the sizes it
// reports stop at the certificate table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "payload/container.h"
#include "payload/pe_image.h"
#include "toolbase/tool_error.h"

namespace lh::tool {

struct TInstaller {
    std::string path;
    uint64_t fileSize = 0;
    uint64_t payloadOffset = 0;  // file offset of the flag byte
    uint8_t flag = 0;
    // Payload bytes in the file, the flag included: up to the end of the file,
    // or of a signed installer up to its certificate table (the few zero bytes
    // that align the table to 8 bytes count as payload).
    uint64_t storedSize = 0;
    // Data directory 4 of a signed installer.
    std::optional<TCertificateTable> certificate;
    // The certificate table lies behind the payload, as signing an installer
    // whose payload is already appended leaves it. When it does not (the
    // payload was appended after signing, or the table lies outside the
    // file), the payload runs to the end of the file and the signature no
    // longer covers the file.
    bool certificateBehindPayload = false;
    // Length of the container: the declared size of a compressed payload, the
    // bytes behind the flag of a stored one.
    uint64_t containerSize = 0;
    TLumStreams streams;

    bool IsCompressed() const { return streams.Compressed(); }
};

// What OpenInstaller does with a container whose checksum (EXT's CSUM) does
// not match: refuse it as damaged, or load it for inspect to show.
enum class TChecksumCheck { Refuse, Report };

// Throws EToolError (exit code kExitFailure) when the file cannot be read, is
// no PE image, or its payload is damaged (with Refuse, a checksum that does
// not match counts as damage).
TInstaller OpenInstaller(const std::string& path, TChecksumCheck check = TChecksumCheck::Refuse);

// Throws the damaged-payload EToolError of OpenInstaller when the container's
// checksum does not match or its EXT is malformed.
void RequireIntactPayload(const TInstaller& installer);

// A number as 0x... for offsets in messages.
std::string Hex(uint64_t v);

// An 8-bit name made printable: printable ASCII as is, a backslash doubled,
// every other byte as \xHH.
std::string EscapeName(const std::string& name);

}  // namespace lh::tool
