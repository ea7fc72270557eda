// Lean replacements for a few pieces of the C++ runtime, linked into the
// installer only (never into lhpatch or the tests).
//
// With this toolchain every function of a runtime object that gets linked stays
// in the executable: the exception frame tables refer to all of them, so the
// linker's section collection keeps them alive. Each object pulled in for one
// symbol therefore costs its whole size, and two of them cost most of it:
//
// - The default terminate handler writes the demangled name of an uncaught
//   exception to stderr. The installer has no stderr, and that handler drags a
//   demangler and a printf in; every exception is caught at the window
//   procedures and the entry anyway, so this one only ends the process.
// - The library's std::__throw_* helpers (called by std::vector, std::string
//   and friends on impossible sizes and positions) make logic_error and
//   runtime_error objects, whose text lives in the old reference-counted
//   string; that string's object pulls the rest of the string and random
//   number code of the library after it, about 75 KB. Defining every helper of
//   that object here keeps it out (a helper missed would bring the object back
//   and fail the link with a duplicate definition, not silently grow it). The
//   texts are the library's own literals; what changes is the type: the
//   installer catches these only as std::exception.
#include <bits/functexcept.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

namespace __gnu_cxx {
void __verbose_terminate_handler();
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace {

// The library's logic_error and runtime_error families, text only. The text
// is always a string literal of the library, so it is not copied.
class ELibraryError final : public std::exception {
public:
    explicit ELibraryError(const char* text) noexcept : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};

}  // namespace

namespace std {

void __throw_bad_exception() { throw bad_exception(); }
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_bad_cast() { throw bad_cast(); }
void __throw_bad_typeid() { throw bad_typeid(); }
void __throw_logic_error(const char* text) { throw ELibraryError(text); }
void __throw_domain_error(const char* text) { throw ELibraryError(text); }
void __throw_invalid_argument(const char* text) { throw ELibraryError(text); }
void __throw_length_error(const char* text) { throw ELibraryError(text); }
void __throw_out_of_range(const char* text) { throw ELibraryError(text); }
// The format is left unexpanded: the numbers it would show matter to nobody
// who sees the installer's error box.
void __throw_out_of_range_fmt(const char* format, ...) { throw ELibraryError(format); }
void __throw_runtime_error(const char* text) { throw ELibraryError(text); }
void __throw_range_error(const char* text) { throw ELibraryError(text); }
void __throw_overflow_error(const char* text) { throw ELibraryError(text); }
void __throw_underflow_error(const char* text) { throw ELibraryError(text); }

}  // namespace std
