// ECorruptFile: the one exception of the payload readers.
//
// Its message is always one of the system's fixed texts ("File is corrupt.",
// "Compressed file is corrupt"); the installer never shows it, it shows its own
// Czech message instead. The detail says which check failed and where (an
// offset), for lhpatch's error lines and for tests; it never replaces the message.
// The installer's own build (LH_NO_ERROR_DETAIL) makes no details at all, and
// so carries none of the number formatting and string building they take.
#pragma once

#include <string>
#include <utility>

#include "base/error_base.h"

namespace lh {

inline constexpr char kFileCorrupt[] = "File is corrupt.";
inline constexpr char kCompressedFileCorrupt[] = "Compressed file is corrupt";

#ifdef LH_NO_ERROR_DETAIL
inline constexpr bool kErrorDetails = false;
#else
inline constexpr bool kErrorDetails = true;
#endif

class ECorruptFile : public EError {
public:
    explicit ECorruptFile(const char* message, std::string detail = {})

        : EError(message), detail_(std::move(detail)) {}

    const std::string& Detail() const { return detail_; }

private:
    std::string detail_;
};

// The detail makeDetail() returns, or none where details are not made (and
// makeDetail is never called).
template <typename MakeDetail>
std::string ErrorDetail(MakeDetail makeDetail) {
    if constexpr (kErrorDetails)
        return makeDetail();
    else
        return {};
}

// Throws ECorruptFile(message) with the detail makeDetail() returns.
template <typename MakeDetail>
[[noreturn]] void ThrowCorrupt(const char* message, MakeDetail makeDetail) {
    throw ECorruptFile(message, ErrorDetail(makeDetail));
}

}  // namespace lh
