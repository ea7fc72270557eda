// EError: the base of the system's own exceptions, a message and nothing more.
//
// It derives from std::exception, not from std::runtime_error: the library's
// runtime_error keeps its text in a reference-counted string of the old string
// ABI, and linking it drags that whole second string implementation (and what
// it pulls in) into the installer, which would then be a third larger. The
// message is copied once, when the exception is made.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace lh {

class EError : public std::exception {
public:
    explicit EError(std::string message) : message_(std::move(message)) {}
    explicit EError(const char* message) : message_(message) {}

    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace lh
