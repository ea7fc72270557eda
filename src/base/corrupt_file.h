// ECorruptFile: the one exception of the payload readers.
//
// Its message is always one of the system's fixed texts ("File is corrupt.",
// "Compressed file is corrupt"); the installer never shows it, it shows its own
// Czech message instead. The detail says which check failed and where (an
// offset), for lhpatch's error lines and for tests; it never replaces the message.
#pragma once

#include <string>
#include <utility>

#include "base/error_base.h"

namespace lh {

inline constexpr char kFileCorrupt[] = "File is corrupt.";
inline constexpr char kCompressedFileCorrupt[] = "Compressed file is corrupt";

class ECorruptFile : public EError {
public:
    explicit ECorruptFile(const char* message, std::string detail = {})

        : EError(message), detail_(std::move(detail)) {}

    const std::string& Detail() const { return detail_; }

private:
    std::string detail_;
};

}  // namespace lh
